#include <array>
#include <cstring>

#include "checks/checks.hpp"

namespace tesk::checks {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

// Two output characters per 12 input bits, so each table step writes two characters at once.
struct PairTable {
  std::array<char, 8192> pairs{};
  constexpr PairTable() {
    for (std::size_t i = 0; i < 4096; ++i) {
      pairs[2 * i] = kAlphabet[i >> 6];
      pairs[2 * i + 1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

inline void put_pair(char* out, std::uint32_t twelve_bits) {
  std::memcpy(out, &kPairs.pairs[2 * twelve_bits], 2);
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const std::uint8_t* in = bytes.data();
  char* o = out.data();
  std::size_t i = 0;
  // Six input bytes at a time from one eight-byte load.
  for (; i + 8 <= bytes.size(); i += 6) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | in[i + k];
    put_pair(o, static_cast<std::uint32_t>(v >> 52) & 0xFFF);
    put_pair(o + 2, static_cast<std::uint32_t>(v >> 40) & 0xFFF);
    put_pair(o + 4, static_cast<std::uint32_t>(v >> 28) & 0xFFF);
    put_pair(o + 6, static_cast<std::uint32_t>(v >> 16) & 0xFFF);
    o += 8;
  }
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    put_pair(o, v >> 12);
    put_pair(o + 2, v & 0xFFF);
    o += 4;
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (left == 2) v |= std::uint32_t{in[i + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (left == 2) *o++ = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  const auto invalid = [] { return fail("Invalid picture encoding"); };
  if (text.size() % 4 != 0) return invalid();
  if (text.empty()) return Bytes{};
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  const std::size_t full = padding ? text.size() - 4 : text.size();
  for (std::size_t i = 0; i < full; i += 4) {
    const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    if (((a | b | c | d) & 0x80) != 0) return invalid();
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    *o++ = static_cast<std::uint8_t>(v >> 16);
    *o++ = static_cast<std::uint8_t>(v >> 8);
    *o++ = static_cast<std::uint8_t>(v);
  }
  if (padding) {
    const std::size_t i = full;
    const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]];
    const std::uint8_t c = padding == 1 ? kDecode[in[i + 2]] : 0;
    if (((a | b | c) & 0x80) != 0) return invalid();
    // Canonical form: the bits the padding stands for must be zero.
    if (padding == 2 && (b & 0x0F) != 0) return invalid();
    if (padding == 1 && (c & 0x03) != 0) return invalid();
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6);
    *o++ = static_cast<std::uint8_t>(v >> 16);
    if (padding == 1) *o++ = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace tesk::checks
