#pragma once
// Hand-built ID3 bytes for the conversion tests, independent of the library's own frame and text writers.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"
#include "id3_fixture.hpp"

namespace tesk::compat::fixture {

using test::Bytes;

using test::id3fx::concat;

inline Bytes cat(std::initializer_list<Bytes> parts) { return concat(parts); }

inline Bytes u8(std::string_view text) { return Bytes(text.begin(), text.end()); }

// UTF-16LE of an ASCII text, without mark.
inline Bytes u16(std::string_view ascii_text) {
  Bytes out;
  for (char c : ascii_text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}
// FF FE and UTF-16LE of an ASCII text.
inline Bytes u16bom(std::string_view ascii_text) { return cat({{0xFF, 0xFE}, u16(ascii_text)}); }

inline Bytes frame_bytes(std::string_view id, const Bytes& body, int version, std::uint8_t f0 = 0,
                         std::uint8_t f1 = 0) {
  return version == 4 ? test::id3fx::v24_frame(id, body, f0, f1) : test::id3fx::v23_frame(id, body, f0, f1);
}

inline Bytes tag_bytes(int version, const Bytes& frames) {
  return test::id3fx::tag(static_cast<std::uint8_t>(version), 0, frames);
}

// An Id3Frame as the walk would deliver it.
inline id3::Id3Frame frame(std::string_view id, const Bytes& body, int version = 4, std::uint8_t f0 = 0,
                           std::uint8_t f1 = 0) {
  id3::Id3Frame f;
  f.id = std::string(id);
  f.body = body;
  f.set_raw(id3::view(frame_bytes(id, body, version, f0, f1)));
  f.flags = {f0, f1};
  return f;
}

// A text frame body in Latin-1 (0), UTF-8 (3) or UTF-16 with mark (1), values separated by terminators.
inline Bytes text_body(std::uint8_t encoding, std::initializer_list<std::string_view> values) {
  Bytes out{encoding};
  bool first = true;
  for (auto v : values) {
    if (!first) {
      out.push_back(0);
      if (encoding == 1) out.push_back(0);
    }
    const Bytes b = encoding == 1 ? u16bom(v) : u8(v);
    out.insert(out.end(), b.begin(), b.end());
    first = false;
  }
  return out;
}

}  // namespace tesk::compat::fixture
