// The page CRC. With initial value 0 and no final XOR the CRC is linear over GF(2): the CRC of a message followed
// by k zero bytes is the CRC of the message times x^(8k) modulo the polynomial, which lets a page's CRC be moved
// to a changed header field without reading the page body.
#include <array>

#include "ogg/ogg.hpp"

namespace tesk::ogg {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();

// a * b modulo the polynomial, both of degree below 32.
std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (int bit = 31; bit >= 0; --bit) {
    product = (product & 0x80000000u) ? (product << 1) ^ kPolynomial : product << 1;
    if ((b >> bit) & 1u) product ^= a;
  }
  return product;
}

}  // namespace

std::uint32_t crc32_ogg(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  for (const std::uint8_t byte : bytes) crc = (crc << 8) ^ kTable[((crc >> 24) ^ byte) & 0xFFu];
  return crc;
}

std::uint32_t crc32_ogg_extend_zeros(std::uint32_t crc, std::uint64_t zeros) {
  std::uint32_t power = 1;        // x^0
  std::uint32_t square = 0x100;   // x^8: one zero byte
  for (; zeros != 0; zeros >>= 1) {
    if (zeros & 1u) power = multiply(power, square);
    square = multiply(square, square);
  }
  return multiply(crc, power);
}

}  // namespace tesk::ogg
