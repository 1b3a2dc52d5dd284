#include "lib/base64.hpp"

#include <array>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESK_BASE64_AVX2 1
#include <immintrin.h>
#endif

namespace tesk::base64 {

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

inline void put_pair(char* out, std::uint32_t twelve_bits) { std::memcpy(out, &kPairs.pairs[2 * twelve_bits], 2); }

#ifdef TESK_BASE64_AVX2

// 24 input bytes, 12 in each 128-bit lane, to 32 characters. Each group of three bytes is spread over a 32-bit
// word, the four 6-bit indices are moved to their own bytes by two multiplies, and the indices become characters
// by adding the offset of their alphabet range.
__attribute__((target("avx2"))) inline __m256i encode_vector(__m256i bytes) {
  const __m256i spread = _mm256_shuffle_epi8(
      bytes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7,
                              10, 9, 11, 10));
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003f03f0)),
                                         _mm256_set1_epi32(0x01000010));
  const __m256i indices = _mm256_or_si256(high, low);
  // Range number: 0 for 26..51, 1..10 for the digits, 11 for 62, 12 for 63, 13 for 0..25.
  __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
  range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, range));
}

__attribute__((target("avx2"))) inline __m256i load_24(const std::uint8_t* in) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Returns how many input bytes were encoded (a multiple of 24); the caller encodes the rest.
__attribute__((target("avx2"))) std::size_t encode_avx2(const std::uint8_t* in, std::size_t size, char* out) {
  std::size_t i = 0;
  // Each 24-byte step loads 28 bytes (two 16-byte loads 12 bytes apart), so stop while 4 bytes remain beyond it.
  for (; i + 52 <= size; i += 48, out += 64) {
    const __m256i a = encode_vector(load_24(in + i));
    const __m256i b = encode_vector(load_24(in + i + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
  }
  for (; i + 28 <= size; i += 24, out += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encode_vector(load_24(in + i)));
  }
  return i;
}

// Returns how many characters were decoded (a multiple of 32), or SIZE_MAX when a character is outside the
// alphabet. Each 32-character step stores 32 bytes of which 24 count, so it stops while fewer than 44 remain.
__attribute__((target("avx2"))) std::size_t decode_avx2(const char* in, std::size_t size, std::uint8_t* out) {
  // A character is valid when the classes of its low and high nibbles share no bit.
  const __m256i low_classes = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                               0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                               0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i high_classes = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                                0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04,
                                                0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a character to get its index, by high nibble ("/" shares its nibble with "+" and takes 1).
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                          -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                        10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  std::size_t i = 0;
  for (; i + 44 <= size; i += 32, out += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low_nibbles = _mm256_and_si256(text, nibble);
    const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(low_classes, low_nibbles),
                                             _mm256_shuffle_epi8(high_classes, high_nibbles));
    if (!_mm256_testz_si256(classes, classes)) return SIZE_MAX;
    const __m256i shift =
        _mm256_shuffle_epi8(shifts, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high_nibbles));
    const __m256i indices = _mm256_add_epi8(text, shift);
    // Pairs of 6-bit indices to 12 bits, pairs of those to 24 bits, then the three bytes of each word in order.
    const __m256i twelve = _mm256_maddubs_epi16(indices, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return i;
}

bool detect_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#else

bool detect_avx2() { return false; }

#endif

const bool kSupported = detect_avx2();
std::atomic<bool> g_vector_path{kSupported};

}  // namespace

bool vector_path_supported() { return kSupported; }
bool vector_path_active() { return g_vector_path.load(std::memory_order_relaxed); }
void set_vector_path(bool enabled) { g_vector_path.store(enabled && kSupported, std::memory_order_relaxed); }

void encode_portable(const std::uint8_t* in, std::size_t size, char* out) {
  std::size_t i = 0;
  // Six input bytes at a time from one eight-byte load.
  for (; i + 8 <= size; i += 6) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | in[i + k];
    put_pair(out, static_cast<std::uint32_t>(v >> 52) & 0xFFF);
    put_pair(out + 2, static_cast<std::uint32_t>(v >> 40) & 0xFFF);
    put_pair(out + 4, static_cast<std::uint32_t>(v >> 28) & 0xFFF);
    put_pair(out + 6, static_cast<std::uint32_t>(v >> 16) & 0xFFF);
    out += 8;
  }
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    put_pair(out, v >> 12);
    put_pair(out + 2, v & 0xFFF);
    out += 4;
  }
  const std::size_t left = size - i;
  if (left > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (left == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

void encode(const std::uint8_t* in, std::size_t size, char* out) {
  std::size_t done = 0;
#ifdef TESK_BASE64_AVX2
  if (vector_path_active()) done = encode_avx2(in, size, out);
#endif
  encode_portable(in + done, size - done, out + done / 3 * 4);
}

bool decode_groups_portable(const char* in, std::size_t size, std::uint8_t* out) {
  const auto* text = reinterpret_cast<const unsigned char*>(in);
  for (std::size_t i = 0; i < size; i += 4) {
    const std::uint8_t a = kDecode[text[i]], b = kDecode[text[i + 1]], c = kDecode[text[i + 2]],
                       d = kDecode[text[i + 3]];
    if (((a | b | c | d) & 0x80) != 0) return false;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    *out++ = static_cast<std::uint8_t>(v >> 16);
    *out++ = static_cast<std::uint8_t>(v >> 8);
    *out++ = static_cast<std::uint8_t>(v);
  }
  return true;
}

bool decode_groups(const char* in, std::size_t size, std::uint8_t* out) {
  std::size_t done = 0;
#ifdef TESK_BASE64_AVX2
  if (vector_path_active()) {
    done = decode_avx2(in, size, out);
    if (done == SIZE_MAX) return false;
  }
#endif
  return decode_groups_portable(in + done, size - done, out + done / 4 * 3);
}

}  // namespace tesk::base64
