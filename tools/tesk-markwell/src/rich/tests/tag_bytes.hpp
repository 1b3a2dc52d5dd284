#pragma once
// The rich tests' own ID3 byte builder, so reports and rewritten tags are never checked against the library's
// frame builder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"

namespace tesk::rich::fixture {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
  std::string id;
  Bytes body;
  std::uint8_t status = 0;
  std::uint8_t format = 0;
};

inline void put_size(Bytes& out, std::uint32_t v, bool syncsafe) {
  if (syncsafe) {
    for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::uint8_t>((v >> s) & 0x7F));
  } else {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  }
}

inline Bytes frame_bytes(int version, const Frame& f) {
  Bytes out(f.id.begin(), f.id.end());
  put_size(out, static_cast<std::uint32_t>(f.body.size()), version == 4);
  out.push_back(f.status);
  out.push_back(f.format);
  out.insert(out.end(), f.body.begin(), f.body.end());
  return out;
}

inline Bytes tag_bytes(int version, const std::vector<Frame>& frames, std::size_t padding = 0) {
  Bytes content;
  for (const auto& f : frames) {
    const Bytes b = frame_bytes(version, f);
    content.insert(content.end(), b.begin(), b.end());
  }
  content.insert(content.end(), padding, 0);
  Bytes out{'I', 'D', '3', static_cast<std::uint8_t>(version), 0, 0};
  put_size(out, static_cast<std::uint32_t>(content.size()), true);
  out.insert(out.end(), content.begin(), content.end());
  return out;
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
inline Bytes latin1(std::string_view text) {
  Bytes out{0};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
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
  for (const std::uint32_t v : {0u, 1000u, start_offset, end_offset}) put_size(body, v, false);
  return body;
}

// The header of a PNG image of the given size (enough for the picture checks).
inline Bytes png(std::uint32_t width, std::uint32_t height) {
  Bytes b{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
  put_size(b, width, false);
  put_size(b, height, false);
  for (int i = 0; i < 9; ++i) b.push_back(i == 0 ? 8 : 0);
  return b;
}

}  // namespace tesk::rich::fixture
