#pragma once
// A byte builder of the tests' own for ID3v2 tags and frames, so the walk is never checked against the library's
// frame builder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::id3::fixture {

using Bytes = std::vector<std::uint8_t>;

inline void put_syncsafe(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>((v >> 21) & 0x7F));
  out.push_back(static_cast<std::uint8_t>((v >> 14) & 0x7F));
  out.push_back(static_cast<std::uint8_t>((v >> 7) & 0x7F));
  out.push_back(static_cast<std::uint8_t>(v & 0x7F));
}

inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// One frame; the size field is syncsafe for version 4 and plain big-endian otherwise.
inline Bytes frame(int version, std::string_view id, const Bytes& body, std::uint8_t status = 0,
                   std::uint8_t format = 0) {
  Bytes out(id.begin(), id.end());
  const auto size = static_cast<std::uint32_t>(body.size());
  if (version == 4) {
    put_syncsafe(out, size);
  } else {
    put_be32(out, size);
  }
  out.push_back(status);
  out.push_back(format);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A Latin-1 text frame body.
inline Bytes latin1(std::string_view text) {
  Bytes out{0};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Header and content (frames, then padding zeros); size counts everything after the header.
inline Bytes tag(int version, const Bytes& content, std::size_t padding = 0, std::uint8_t flags = 0) {
  Bytes out{'I', 'D', '3', static_cast<std::uint8_t>(version), 0, flags};
  put_syncsafe(out, static_cast<std::uint32_t>(content.size() + padding));
  out.insert(out.end(), content.begin(), content.end());
  out.insert(out.end(), padding, 0);
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace tesk::id3::fixture
