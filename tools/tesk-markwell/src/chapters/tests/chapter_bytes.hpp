/*
 * Builds raw ID3 chapter test input by hand. NUL-terminated IDs, CHAP and CTOC bodies and their
 * sub-frames are joined with the fixture's concat and framed by version, then wrapped into a tag
 * and walked. The parse and walk helpers turn a failure into a non-fatal expectation and return an
 * empty value, so the test keeps running and fails on its later comparisons.
 */
#pragma once
// Hand-built CHAP/CTOC bytes for the chapter tests, written without the library's own frame builder.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "chapters/chapters.hpp"
#include "id3/id3.hpp"
#include "id3_fixture.hpp"
#include "lib/json.hpp"
#include "support.hpp"

namespace tesk::chapters::testing {

using test::Bytes;
using test::bytes_of;
using test::hex;
namespace fx = test::id3fx;

inline Bytes cat(std::initializer_list<Bytes> parts) { return fx::concat(parts); }

// Element IDs are stored with a trailing zero byte, so "ch0" takes four bytes.
inline Bytes id_bytes(std::string_view id) {
  Bytes out = bytes_of(id);
  out.push_back(0);
  return out;
}

// A frame with a plain (v2.3) or syncsafe (v2.4) size; sub-frames of chapter frames use the same layout.
inline Bytes frame(int version, std::string_view id, const Bytes& body, std::uint8_t status = 0,
                   std::uint8_t format = 0) {
  // Only 4 selects the v2.4 frame; any other version gets the v2.3 layout.
  return version == 4 ? fx::v24_frame(id, body, status, format) : fx::v23_frame(id, body, status, format);
}
inline Bytes sub(int version, std::string_view id, const Bytes& body, std::uint8_t status = 0) {
  return frame(version, id, body, status);
}

// A Latin-1 title sub-frame with its terminator, as ffmpeg writes them in v2.3.
inline Bytes latin1_title(int version, std::string_view text) {
  // Encoding byte 0 (Latin-1), the text, then one zero terminator.
  return sub(version, "TIT2", cat({hex("00"), bytes_of(text), hex("00")}));
}

inline Bytes chap_body(std::string_view id, std::uint32_t start, std::uint32_t end, std::uint32_t start_offset,
                       std::uint32_t end_offset, const Bytes& subframes = {}) {
  // The element ID comes first, then four big-endian 32-bit fields: start time, end time, start
  // offset and end offset, then any sub-frames. With "ch0" the two offsets sit at bytes 12 to 19.
  return cat({id_bytes(id), fx::be32(start), fx::be32(end), fx::be32(start_offset), fx::be32(end_offset), subframes});
}

inline Bytes ctoc_body(std::string_view id, std::uint8_t flags, const std::vector<std::string>& children,
                       const Bytes& subframes = {}) {
  Bytes out = id_bytes(id);
  out.push_back(flags);
  // The child count is a single byte.
  out.push_back(static_cast<std::uint8_t>(children.size()));
  for (const auto& child : children) {
    const Bytes c = id_bytes(child);
    out.insert(out.end(), c.begin(), c.end());
  }
  out.insert(out.end(), subframes.begin(), subframes.end());
  return out;
}

inline id3::Id3FrameWalk walk_of(const Bytes& tag) {
  auto walk = id3::id3_frame_walk(id3::Bytes(tag));
  EXPECT_TRUE(walk.ok()) << (walk.ok() ? "" : walk.error());
  return walk.ok() ? std::move(walk).value() : id3::Id3FrameWalk{};
}

inline id3::Id3FrameWalk walk_frames(int version, std::initializer_list<Bytes> frames) {
  // Tag flags are 0, and the version is narrowed to the header's one byte.
  return walk_of(fx::tag(static_cast<std::uint8_t>(version), 0, fx::concat(frames)));
}

inline json::Value parse(std::string_view text) {
  auto value = json::read(text);
  EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error());
  return value.ok() ? std::move(value).value() : json::Value();
}

inline std::string text(const json::Value& value) { return json::to_text(value); }

}  // namespace tesk::chapters::testing
