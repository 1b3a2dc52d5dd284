#pragma once
// Hand-built APEv2 tags, APE ("MAC ") files and TAK streams for the tests, written from the published layouts and
// apart from the library's own serialiser, and runners of the editor over in-memory streams.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ape/ape.hpp"
#include "fake_stream.hpp"
#include "lib/json.hpp"
#include "support.hpp"

namespace tesk::ape::testing {

using Bytes = std::vector<std::uint8_t>;
using test::FakeStream;

inline void put_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// flags: bit 0 read-only, bits 1-2 kind (0 text, 1 binary, 2 locator).
struct RawItem {
  std::string key;
  Bytes value;
  std::uint32_t flags = 0;
};
inline RawItem text(std::string key, std::string_view value, bool read_only = false) {
  return {std::move(key), bytes(value), read_only ? 1u : 0u};
}
inline RawItem binary(std::string key, Bytes value, bool read_only = false) {
  return {std::move(key), std::move(value), 2u | (read_only ? 1u : 0u)};
}
inline RawItem locator(std::string key, std::string_view value) { return {std::move(key), bytes(value), 4u}; }

struct TagShape {
  std::uint32_t flags = 0;  // footer flags besides the header bit
  bool header = true;
  std::optional<std::uint32_t> count;  // stored item count, when not the real one
  std::uint32_t version = 2000;
};

inline TagShape with_flags(std::uint32_t flags) {
  TagShape shape;
  shape.flags = flags;
  return shape;
}
inline TagShape with_count(std::uint32_t count) {
  TagShape shape;
  shape.count = count;
  return shape;
}
inline TagShape with_version(std::uint32_t version) {
  TagShape shape;
  shape.version = version;
  return shape;
}

inline Bytes ape_items(const std::vector<RawItem>& items) {
  Bytes out;
  for (const auto& item : items) {
    put_le(out, item.value.size(), 4);
    put_le(out, item.flags, 4);
    put_text(out, item.key);
    out.push_back(0);
    out.insert(out.end(), item.value.begin(), item.value.end());
  }
  return out;
}

inline Bytes ape_frame(std::uint32_t version, std::uint32_t size, std::uint32_t count, std::uint32_t flags) {
  Bytes out = bytes("APETAGEX");
  put_le(out, version, 4);
  put_le(out, size, 4);
  put_le(out, count, 4);
  put_le(out, flags, 4);
  out.resize(out.size() + 8, 0);
  return out;
}

inline Bytes ape_tag(const std::vector<RawItem>& items, const TagShape& shape = {}) {
  const Bytes body = ape_items(items);
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  const std::uint32_t count = shape.count.value_or(static_cast<std::uint32_t>(items.size()));
  const std::uint32_t flags = shape.flags | (shape.header ? 1u << 31 : 0u);
  Bytes out;
  if (shape.header) out = ape_frame(shape.version, size, count, flags | 1u << 29);
  out.insert(out.end(), body.begin(), body.end());
  return cat(out, ape_frame(shape.version, size, count, flags));
}

// An ID3v1 tail with a title.
inline Bytes id3v1_tail(std::string_view title = "Tail") {
  Bytes tail(128, 0);
  tail[0] = 'T';
  tail[1] = 'A';
  tail[2] = 'G';
  for (std::size_t i = 0; i < title.size(); ++i) tail[3 + i] = static_cast<std::uint8_t>(title[i]);
  tail[127] = 255;
  return tail;
}

// A minimal APE ("MAC ") file: descriptor-like head and filler frames, then what follows.
inline Bytes ape_file(const Bytes& after = {}) {
  Bytes out = bytes("MAC ");
  put_le(out, 3990, 2);
  out.resize(64, 0x11);
  for (int i = 0; i < 200; ++i) out.push_back(static_cast<std::uint8_t>(i * 13));
  return cat(out, after);
}

// CRC-24 of OpenPGP, bit by bit, kept apart from the library's.
inline std::uint32_t reference_crc24(const Bytes& data) {
  std::uint32_t crc = 0xB704CE;
  for (const std::uint8_t byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 23) & 1) != ((byte >> bit) & 1);
      crc = (crc << 1) & 0xFFFFFF;
      if (top) crc ^= 0x864CFB;
    }
  }
  return crc;
}

// A TAK stream from its blocks.
class TakBuilder {
 public:
  TakBuilder() { put_text(bytes_, "tBaK"); }

  // A block with its body; checked blocks get the CRC-24 of the body appended.
  TakBuilder& block(std::uint8_t type, Bytes body, bool with_crc) {
    if (with_crc) put_le(body, reference_crc24(body), 3);
    bytes_.push_back(type);
    put_le(bytes_, body.size(), 3);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return *this;
  }
  TakBuilder& info() { return block(1, Bytes(13, 0x42), true); }
  TakBuilder& padding(std::size_t n) { return block(5, Bytes(n, 0xEE), false); }
  TakBuilder& last_frame(std::uint64_t position, std::uint32_t size) {
    Bytes body;
    put_le(body, position, 5);
    put_le(body, size, 3);
    return block(7, body, true);
  }
  TakBuilder& end() {
    bytes_.insert(bytes_.end(), {0, 0, 0, 0});
    audio_start_ = bytes_.size();
    return *this;
  }
  TakBuilder& audio(std::size_t n, std::uint8_t seed = 7) {
    for (std::size_t i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(seed + i * 31));
    return *this;
  }
  TakBuilder& append(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  std::size_t audio_start() const { return audio_start_; }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t audio_start_ = 0;
};

// A valid stream: info, last frame ending the 100 audio bytes, audio, then tag and tail.
inline Bytes tak_stream(const Bytes& tag = {}, bool tail = false) {
  TakBuilder b;
  b.info().padding(5).last_frame(60, 40).end().audio(100).append(tag);
  if (tail) b.append(id3v1_tail());
  return b.bytes();
}

// One run of the editor over bytes.
struct EditorCall {
  FakeStream stream;
  Result<json::Object> result = fail("not run");
  bool wrote() const {
    for (const auto& call : stream.calls()) {
      if (call.op == 1 || call.op == 4) return true;
    }
    return false;
  }
};

inline EditorCall run_editor(const Bytes& file, std::string_view type, const char* plan_text) {
  EditorCall call{FakeStream(file), fail("not run")};
  stream::CallerStream caller(FakeStream::callback, call.stream.context(), plan_text != nullptr);
  std::optional<json::Value> plan;
  if (plan_text != nullptr) {
    auto parsed = json::read(plan_text);
    EXPECT_TRUE(parsed.ok()) << plan_text;
    if (parsed.ok()) plan = std::move(parsed).value();
  }
  call.result = ape_container_edit(caller, type, plan ? &*plan : nullptr);
  return call;
}

// The items of the file's APEv2 tag (before an ID3v1 tail), read with a small independent lister.
inline std::vector<std::pair<std::string, std::string>> list_items(const Bytes& file) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t end = file.size();
  const auto footer_at = [&](std::size_t at) {
    return at >= 32 && std::string(file.begin() + static_cast<long>(at) - 32, file.begin() + static_cast<long>(at) - 24) ==
                           "APETAGEX";
  };
  if (end >= 128 && file[end - 128] == 'T' && file[end - 127] == 'A' && file[end - 126] == 'G' && !footer_at(end)) {
    end -= 128;
  }
  if (!footer_at(end)) return out;
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at]) | file[at + 1] << 8 | file[at + 2] << 16 |
           static_cast<std::uint32_t>(file[at + 3]) << 24;
  };
  const std::uint32_t size = le32(end - 20);
  const std::uint32_t count = le32(end - 16);
  std::size_t at = end - size;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t length = le32(at);
    std::size_t key_end = at + 8;
    while (file[key_end] != 0) ++key_end;
    std::string key(file.begin() + static_cast<long>(at) + 8, file.begin() + static_cast<long>(key_end));
    std::string value(file.begin() + static_cast<long>(key_end) + 1,
                      file.begin() + static_cast<long>(key_end + 1 + length));
    out.emplace_back(std::move(key), std::move(value));
    at = key_end + 1 + length;
  }
  return out;
}

using Items = std::vector<std::pair<std::string, std::string>>;

inline std::string report_text(const json::Object& report) { return json::to_text(json::Value(report)); }

}  // namespace tesk::ape::testing

namespace tesk::ape::testing {

// A small valid PNG: signature and IHDR of a 1x1 image.
inline Bytes tiny_png() {
  return test::hex(
      "89504E470D0A1A0A0000000D4948445200000001000000010806000000"
      "1F15C4890000000D49444154789C6360000002000154A24F5D0000000049454E44AE426082");
}

// A picture item value: description, 0x00, image.
inline Bytes picture_value(std::string_view description, const Bytes& image) {
  Bytes out = bytes(description);
  out.push_back(0);
  return cat(out, image);
}

}  // namespace tesk::ape::testing
