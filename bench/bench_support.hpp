#pragma once
// Byte builders and TagLib glue shared by the benchmark programs. Header-only: each .cpp here is its own program.
// The tags are built by hand, never by the library's own frame writer, so what is measured is only the reading.

#include <benchmark/benchmark.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"

namespace bench {

using Bytes = std::vector<std::uint8_t>;

inline void put_syncsafe(Bytes& out, std::uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
}

inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// One frame with clear flags; its size is syncsafe in ID3v2.4 and a plain 32-bit number in ID3v2.3.
inline void put_frame(Bytes& out, std::string_view id, const Bytes& body, int version = 4) {
  put_text(out, id);
  if (version == 4) {
    put_syncsafe(out, static_cast<std::uint32_t>(body.size()));
  } else {
    put_u32(out, static_cast<std::uint32_t>(body.size()));
  }
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
}

// A text frame body: the encoding byte (0 Latin-1, 3 UTF-8), then the text.
inline Bytes text_body(std::uint8_t encoding, std::string_view text) {
  Bytes body{encoding};
  put_text(body, text);
  return body;
}

// The 10-byte tag header in front of the frames (or the unsynchronised frames).
inline Bytes tag_of(std::uint8_t version, std::uint8_t flags, const Bytes& content) {
  Bytes tag{'I', 'D', '3', version, 0, flags};
  put_syncsafe(tag, static_cast<std::uint32_t>(content.size()));
  tag.insert(tag.end(), content.begin(), content.end());
  return tag;
}

// An APIC body of `size` bytes: a front cover, "image/jpeg", a JPEG start, then noise that compresses like a photo.
inline Bytes cover_picture(std::size_t size) {
  Bytes apic{0};
  put_text(apic, "image/jpeg");
  apic.insert(apic.end(), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0});
  std::uint32_t x = 12345;
  while (apic.size() < size) {
    x = x * 1103515245u + 12345u;
    apic.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  return apic;
}

// The given frames, a 300 KB cover and 2 KiB of padding: a typical tag.
inline Bytes tag_with_cover(Bytes content) {
  put_frame(content, "APIC", cover_picture(300 * 1000));
  content.resize(content.size() + 2048, 0);
  return tag_of(4, 0, content);
}

// A tag at both limits, 16 MiB and 65,536 frames: the given leading frames (leading_frames of them), then
// user-defined text frames of one size, then padding up to 16 MiB.
inline Bytes tag_at_limits(Bytes content, std::size_t leading_frames) {
  constexpr std::size_t kFrames = 65536;
  constexpr std::size_t kLimit = 16777216;
  const std::size_t rest = kFrames - leading_frames;
  const std::size_t body = (kLimit - content.size()) / rest - 10;
  for (std::size_t i = 0; i < rest; ++i) {
    Bytes txxx = text_body(3, "key" + std::to_string(i));
    txxx.push_back(0);
    txxx.resize(body, 'v');
    put_frame(content, "TXXX", txxx);
  }
  content.resize(kLimit, 0);
  return tag_of(4, 0, content);
}

// The walk of a tag built here (over its own copy); the builders make well-formed tags, so a refusal is their
// fault and throws.
inline tesk::id3::Id3FrameWalk walk_of(const Bytes& tag) {
  return tesk::id3::id3_frame_walk(Bytes(tag)).value();
}

inline void set_bytes_processed(benchmark::State& state, std::size_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
}

// Marks the run as failed when a library call refused; the loop then stops.
template <class R>
bool refused(benchmark::State& state, const R& result) {
  if (result.ok()) return false;
  state.SkipWithError(result.error().c_str());
  return true;
}

// Marks the run as failed when an edit of the records sent back unchanged refused or made changes.
template <class R>
bool changed(benchmark::State& state, const R& changes) {
  if (refused(state, changes)) return true;
  if (changes->add.empty()) return false;
  state.SkipWithError("unexpected changes");
  return true;
}

inline TagLib::ByteVector taglib_bytes(const Bytes& bytes) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

// TagLib reads a tag through a File; this one serves bytes from memory and has no tag or audio of its own.
class MemoryFile : public TagLib::File {
 public:
  explicit MemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

// TagLib's ID3v2 tag parsed from bytes in memory, the way it parses one at the start of a file.
class TagLibMemoryTag {
 public:
  explicit TagLibMemoryTag(const TagLib::ByteVector& bytes) : stream_(bytes), file_(&stream_), tag_(&file_, 0) {}
  TagLib::ID3v2::Tag& tag() { return tag_; }

 private:
  TagLib::ByteVectorStream stream_;
  MemoryFile file_;
  TagLib::ID3v2::Tag tag_;
};

// The caller's stream over bytes in memory.
struct MemoryStream {
  const Bytes* bytes;
  std::uint64_t position = 0;

  static std::int64_t callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                               std::int64_t len) {
    auto* self = static_cast<MemoryStream*>(ctx);
    const std::uint64_t size = self->bytes->size();
    switch (op) {
      case 0: {
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(len),
                                                        self->position < size ? size - self->position : 0);
        std::memcpy(buffer, self->bytes->data() + self->position, n);
        self->position += n;
        return static_cast<std::int64_t>(n);
      }
      case 2:
        if (len != 0 || offset < 0) return -1;
        self->position = static_cast<std::uint64_t>(offset);
        return offset;
      case 3:
        return static_cast<std::int64_t>(size);
      default:
        return -1;
    }
  }
};

}  // namespace bench
