#pragma once
// Little-endian fixed-width numbers of the map format, shared by the builder and the reader.

#include <cstddef>
#include <cstdint>

namespace tesk::fst::detail {

inline std::uint64_t read_le(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// Bytes needed for v (0 for 0).
inline unsigned width_of(std::uint64_t v) {
  unsigned w = 0;
  while (v != 0) {
    ++w;
    v >>= 8;
  }
  return w;
}

}  // namespace tesk::fst::detail
