#pragma once
// The rich tests' ID3 bytes, built on the shared test byte builder so reports and rewritten tags are never
// checked against the library's frame builder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"
#include "id3_fixture.hpp"

namespace tesk::rich::fixture {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
  std::string id;
  Bytes body;
  std::uint8_t status = 0;
  std::uint8_t format = 0;
};

inline Bytes frame_bytes(int version, const Frame& f) {
  return version == 4 ? test::id3fx::v24_frame(f.id, f.body, f.status, f.format)
                      : test::id3fx::v23_frame(f.id, f.body, f.status, f.format);
}

inline Bytes tag_bytes(int version, const std::vector<Frame>& frames, std::size_t padding = 0) {
  Bytes content;
  for (const auto& f : frames) {
    const Bytes b = frame_bytes(version, f);
    content.insert(content.end(), b.begin(), b.end());
  }
  content.insert(content.end(), padding, 0);
  return test::id3fx::tag(static_cast<std::uint8_t>(version), 0, content);
}

// A walk built by hand, for frames the strict walk refuses (flags, empty bodies). fields holds no comment.
inline id3::Id3FrameWalk hand_walk(int version, const std::vector<Frame>& frames, std::uint64_t extent = 0) {
  id3::Id3FrameWalk walk;
  walk.version = version;
  walk.extent = extent;
  for (const auto& f : frames) {
    id3::Id3Frame frame;
    frame.id = f.id;
    frame.body = f.body;
    frame.set_raw(id3::view(frame_bytes(version, f)));
    frame.flags = {f.status, f.format};
    walk.frames.push_back(std::move(frame));
  }
  return walk;
}

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Text bodies: Latin-1 (0) and UTF-8 (3) with values separated by zero bytes.
inline Bytes latin1(std::string_view text) { return test::id3fx::latin1_text(text); }
inline Bytes utf8(std::string_view text) {
  Bytes out{3};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
// A UTF-8 TXXX body: description, zero, values joined by zero.
inline Bytes user_text(std::string_view description, std::string_view joined_values) {
  Bytes out = utf8(description);
  out.push_back(0);
  out.insert(out.end(), joined_values.begin(), joined_values.end());
  return out;
}
// A Latin-1 COMM body with language eng.
inline Bytes comment(std::string_view descriptor, std::string_view text) {
  Bytes out{0, 'e', 'n', 'g'};
  out.insert(out.end(), descriptor.begin(), descriptor.end());
  out.push_back(0);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
// A Latin-1 APIC body.
inline Bytes picture(std::string_view mime, std::uint8_t type, std::string_view description, const Bytes& data) {
  Bytes out{0};
  out.insert(out.end(), mime.begin(), mime.end());
  out.push_back(0);
  out.push_back(type);
  out.insert(out.end(), description.begin(), description.end());
  out.push_back(0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A CHAP body: element identifier, its terminator, start and end time, start and end byte offset.
inline Bytes chapter(std::string_view id, std::uint32_t start_offset, std::uint32_t end_offset) {
  Bytes body(id.begin(), id.end());
  body.push_back(0);
  return test::id3fx::concat({body, test::id3fx::be32(0), test::id3fx::be32(1000), test::id3fx::be32(start_offset),
                              test::id3fx::be32(end_offset)});
}

// The header of a PNG image of the given size (enough for the picture checks).
inline Bytes png(std::uint32_t width, std::uint32_t height) {
  Bytes b{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
  return test::id3fx::concat({b, test::id3fx::be32(width), test::id3fx::be32(height), {8, 0, 0, 0, 0, 0, 0, 0, 0}});
}

}  // namespace tesk::rich::fixture
