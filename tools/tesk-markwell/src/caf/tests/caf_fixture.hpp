/*
 * Builds CAF files byte for byte and runs the library over them. Each file is a "caff" header with
 * version and flags, followed by chunks framed as a type, an 8-byte big-endian size and the data.
 * run_caf and parse wrap the bytes in a FakeStream behind a CallerStream and call
 * caf_container_edit or caf_parse. EditorCall keeps the stream, so a test can inspect both the
 * bytes afterwards and the calls made. unchanged_plan turns an inspection report back into an edit
 * that should change nothing.
 */
#pragma once
// Hand-built CAF bytes for the tests, written apart from the library's own chunk writer, and small runners that
// inspect or edit bytes through an in-memory stream that records every call.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caf/caf.hpp"
#include "lib/json.hpp"
#include "fake_stream.hpp"

namespace tesk::caf::testing {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, std::string>>;
using test::FakeStream;

// Appends the low `bytes` bytes of value, most significant first; put_be(out, 0x0102, 2) appends
// 01 02, and any higher bits are dropped.
inline void put_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

class CafBuilder {
 public:
  explicit CafBuilder(std::uint16_t version = 1, std::uint16_t flags = 0) {
    put_text(bytes_, "caff");
    put_be(bytes_, version, 2);
    put_be(bytes_, flags, 2);
  }

  // The size written need not match the data, so a test can build a chunk whose header disagrees
  // with its contents.
  CafBuilder& raw_chunk(std::string_view type, std::uint64_t stored_size, const Bytes& data) {
    put_text(bytes_, type);
    put_be(bytes_, stored_size, 8);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  CafBuilder& chunk(std::string_view type, const Bytes& data) { return raw_chunk(type, data.size(), data); }

  CafBuilder& desc(double rate = 44100.0, std::uint32_t bytes_per_packet = 4, std::uint32_t frames_per_packet = 1,
                   std::uint32_t channels = 2) {
    Bytes d;
    // The rate goes in as its IEEE bit pattern; the fields follow in CAF description order and end
    // with 16 bits per channel.
    put_be(d, std::bit_cast<std::uint64_t>(rate), 8);
    put_text(d, "lpcm");
    put_be(d, 0, 4);
    put_be(d, bytes_per_packet, 4);
    put_be(d, frames_per_packet, 4);
    put_be(d, channels, 4);
    put_be(d, 16, 4);
    return chunk("desc", d);
  }

  // The edit count and audio_bytes of audio; to_end writes the size as all ones.
  CafBuilder& data(std::size_t audio_bytes = 8, bool to_end = false) {
    // Four zero bytes of edit count come first, then audio bytes set to i * 7, so moved or damaged
    // audio shows up in byte comparisons.
    Bytes d(4 + audio_bytes, 0);
    for (std::size_t i = 4; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7);
    return raw_chunk("data", to_end ? ~std::uint64_t{0} : d.size(), d);
  }

  CafBuilder& pakt(std::int64_t packets = 1, std::int64_t frames = 1, std::int32_t priming = 0,
                   std::int32_t remainder = 0, std::size_t extra = 2) {
    Bytes d;
    // Negative arguments go in as two's complement; extra bytes of 0x11 follow the 24-byte header.
    put_be(d, static_cast<std::uint64_t>(packets), 8);
    put_be(d, static_cast<std::uint64_t>(frames), 8);
    put_be(d, static_cast<std::uint32_t>(priming), 4);
    put_be(d, static_cast<std::uint32_t>(remainder), 4);
    d.resize(d.size() + extra, 0x11);
    return chunk("pakt", d);
  }

  static Bytes info_data(const Entries& entries, std::string_view tail = "",
                         std::optional<std::uint32_t> count = std::nullopt) {
    Bytes d;
    // count can be set apart from entries.size() to build a header that disagrees with the
    // entries.
    put_be(d, count ? *count : entries.size(), 4);
    // Each entry is key, NUL, value, NUL; {{"title", "T"}} with no tail gives 4 + 6 + 2 = 12
    // bytes.
    for (const auto& [key, value] : entries) {
      put_text(d, key);
      d.push_back(0);
      put_text(d, value);
      d.push_back(0);
    }
    // tail goes in raw after the last entry.
    put_text(d, tail);
    return d;
  }
  CafBuilder& info(const Entries& entries, std::string_view tail = "",
                   std::optional<std::uint32_t> count = std::nullopt) {
    return chunk("info", info_data(entries, tail, count));
  }

  CafBuilder& append(std::string_view text) {
    // Appends bytes with no chunk header.
    put_text(bytes_, text);
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A plain file: description, an Information chunk holding entries, audio data.
inline Bytes caf_with(const Entries& entries, std::string_view tail = "") {
  return CafBuilder().desc().info(entries, tail).data().bytes();
}

inline json::Value plan(std::string_view text) {
  auto value = json::read(text);
  // A plan that fails to parse fails the test and yields a default Value, so the test can go on.
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(*value) : json::Value();
}

// One call of the editor over an in-memory copy of bytes.
struct EditorCall {
  // Starts as a failure, so an EditorCall that never ran cannot pass for a success.
  Result<json::Object> result = fail("not run");
  FakeStream stream;
  bool wrote() const {
    for (const auto& call : stream.calls()) {
      // Calls with op 1 or 4 count as writes.
      if (call.op == 1 || call.op == 4) return true;
    }
    return false;
  }
};

inline EditorCall run_caf(const Bytes& bytes, const json::Value* edits) {
  EditorCall run;
  run.stream = FakeStream(bytes);
  // The last argument is true only when there are edits, so an inspection opens the stream without
  // it.
  stream::CallerStream caller(FakeStream::callback, run.stream.context(), edits != nullptr);
  run.result = caf_container_edit(caller, edits);
  return run;
}

inline EditorCall inspect(const Bytes& bytes) { return run_caf(bytes, nullptr); }

inline EditorCall edit(const Bytes& bytes, std::string_view plan_text) {
  const json::Value edits = plan(plan_text);
  return run_caf(bytes, &edits);
}

inline Result<CafFile> parse(const Bytes& bytes) {
  FakeStream s(bytes);
  // Parsing passes false, as inspection does.
  stream::CallerStream caller(FakeStream::callback, s.context(), false);
  return caf_parse(caller);
}

// The entries of the first Information chunk as key/value pairs.
inline Entries entries_of(const CafFile& file) {
  Entries out;
  if (!file.information) return out;
  for (const auto& e : file.information->content.entries) out.emplace_back(e.key, e.value);
  return out;
}

inline std::string text(const json::Value& value) { return json::to_text(value); }

// What the desktop program sends back for a file it did not change: every shown text, empty lists, no pictures.
inline std::string unchanged_plan(const json::Object& report) {
  json::Object plan;
  // Copies every shown field text as it is, so the editor should find nothing to change.
  for (const auto& [name, value] : report.get("fields").as_object()) plan.append(name, value);
  plan.append("__values", json::Object());
  plan.append("__custom", json::Object());
  plan.append("__artwork", json::Array());
  return text(plan);
}

}  // namespace tesk::caf::testing
