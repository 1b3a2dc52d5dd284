#pragma once
// Byte builders shared by the stream tests: a reproducible pattern and the expected result of a range replacement.

#include <cstdint>
#include <vector>

namespace tesk::stream {

using Bytes = std::vector<std::uint8_t>;

// n pseudo-random bytes; different seeds give different bytes.
inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

// What replacing original[offset, offset + old_length) by replacement should leave: prefix, replacement, tail.
inline Bytes spliced(const Bytes& original, std::size_t offset, std::size_t old_length, const Bytes& replacement) {
  Bytes out(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(offset));
  out.insert(out.end(), replacement.begin(), replacement.end());
  out.insert(out.end(), original.begin() + static_cast<std::ptrdiff_t>(offset + old_length), original.end());
  return out;
}

}  // namespace tesk::stream
