#pragma once
// Hand-built ID3v1 tails for the tests, independent of the library's own tail builder.

#include <cstdint>
#include <string_view>

#include "support.hpp"

namespace tesk::test {

struct TailFields {
  std::string_view title = {};
  std::string_view artist = {};
  std::string_view album = {};
  std::string_view year = {};
  std::string_view comment = {};  // raw bytes from offset 97, up to 30 of them
  int track = -1;            // byte 126 when >= 0 (with byte 125 = 0)
  std::uint8_t genre = 255;
};

inline Bytes build_tail(const TailFields& fields) {
  Bytes tail(128, 0);
  const auto put = [&](std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) tail[offset + i] = static_cast<std::uint8_t>(text[i]);
  };
  put(0, "TAG");
  put(3, fields.title);
  put(33, fields.artist);
  put(63, fields.album);
  put(93, fields.year);
  put(97, fields.comment);
  if (fields.track >= 0) {
    tail[125] = 0;
    tail[126] = static_cast<std::uint8_t>(fields.track);
  }
  tail[127] = fields.genre;
  return tail;
}

}  // namespace tesk::test
