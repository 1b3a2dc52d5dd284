#pragma once
// ID3v2 byte primitives: the 10-byte header and its two parsers, syncsafe integers, CRC-32, the ID3v2.3/2.4 frame
// layout and the frame walk every ID3 path starts with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::id3 {

inline constexpr std::uint64_t kMaxTagSize = 16777216;  // bytes after the header
inline constexpr std::size_t kMaxFrames = 65536;        // frames in one tag

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::basic_string_view<std::uint8_t>;

inline ByteView view(const Bytes& b) { return ByteView(b.data(), b.size()); }
inline ByteView view(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A parsed header: no tag (nullopt) or the tag's extent (header, size and footer). Failures are messages.
using HeaderParse = Result<std::optional<std::uint64_t>>;

HeaderParse id3_header_parse(ByteView bytes);      // strict: v2.3/v2.4, no flags
HeaderParse id3_header_parse_any(ByteView bytes);  // tolerant: v2.2-v2.4, flags, footer

Result<std::uint32_t> decode_syncsafe(ByteView bytes);
// The low 28 bits of value as a syncsafe integer: four 7-bit groups, the highest first.
std::array<std::uint8_t, 4> encode_syncsafe(std::uint32_t value);
std::uint32_t crc32_ieee(ByteView bytes);

// The 10-byte header of a frame as written for a target version (size syncsafe in 2.4, plain in 2.3).
std::array<std::uint8_t, 10> id3_frame_header(std::string_view id, std::size_t body_size,
                                              std::array<std::uint8_t, 2> flags, int target_version);

struct Id3Frame {
  std::string id;                       // four characters
  Bytes body;                           // the body bytes as stored
  std::array<std::uint8_t, 10> header{};  // the frame header as stored; header then body is the frame
  std::array<std::uint8_t, 2> flags{0, 0};

  // The stored frame kept as its header and body, so a large body is held once.
  std::size_t stored_size() const { return header.size() + body.size(); }
  void append_raw(Bytes& out) const;
  Bytes raw() const;
  // Takes a whole stored frame (header and body) apart.
  void set_raw(ByteView frame);
};

struct Id3FrameWalk {
  std::vector<Id3Frame> frames;
  json::Object fields;  // title, artist, album, year, track, genre, comment in first-occurrence order
  std::uint64_t extent = 0;
  int version = 4;
};

// What the lyric and chapter services return for an edit of a tag: positions (0-based, in the walk's frame list)
// of frames to leave out, and new frames in the order they are to be written.
struct NewFrame {
  std::string id;
  Bytes body;
};
struct FrameChanges {
  std::set<std::size_t> remove;
  std::vector<NewFrame> add;
};

Bytes build_id3_frame(std::string_view id, ByteView body, std::array<std::uint8_t, 2> flags, int target_version);

Result<Id3FrameWalk> id3_frame_walk(ByteView tag);

}  // namespace tesk::id3
