/*
 * Decides from a file's leading bytes whether they start an ISO base media file or MPEG audio,
 * reading only inside the given span. The box sniffer walks top-level boxes from offset 0. It
 * skips free and skip boxes by their size fields until it meets a file type box, and then
 * file_type_box_accepted compares the brands in that box. The audio sniffer either jumps past an
 * ID3v2 header and tests one frame header there, or scans the early offsets for a frame header.
 */
#include "media_header/media_header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace tesk::media_header {
namespace {

// These 16 bytes are the size, the type, the major brand and the minor version; the loop stops
// once fewer remain.
constexpr std::uint64_t kBoxHeaderNeeded = 16;
// Without an ID3v2 tag, frame headers are looked for in this many leading bytes.
constexpr std::uint64_t kFrameSearchWindow = 1028;

// Each brand is compared as four exact bytes, case and trailing spaces included, so "m4a " or
// "3gp4" is refused.
constexpr std::array<std::string_view, 8> kPlainBrands = {"qt  ", "M4A ", "M4B ", "M4P ", "M4V ",
                                                          "avc1", "MSNV", "dash"};

std::uint32_t read_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool same(const std::uint8_t* p, std::string_view text) { return std::memcmp(p, text.data(), text.size()) == 0; }

bool brand_accepted(const std::uint8_t* brand) {
  // Only three bytes are compared here, so any brand beginning "mp4" or "iso", such as "mp41" or
  // "iso9", is accepted.
  if (same(brand, "mp4") || same(brand, "iso")) return true;
  return std::any_of(kPlainBrands.begin(), kPlainBrands.end(), [&](std::string_view b) { return same(brand, b); });
}

bool file_type_box_accepted(std::span<const std::uint8_t> bytes, std::uint64_t n, std::uint32_t size) {
  const std::uint64_t length = bytes.size();
  // A size field of 1 announces a 64-bit size that is not needed: the brands are read to the end of the bytes.
  const std::uint64_t end = size == 1 ? length : std::min<std::uint64_t>(n + size, length);
  // A size below 16, including 0, gives an end before the minor version ends, so the box is
  // refused.
  if (end < n + kBoxHeaderNeeded) return false;
  if (brand_accepted(bytes.data() + n + 8)) return true;
  // Compatible brands start after the minor version. Only whole 4-byte groups that fit before end
  // are read, so a trailing group of 3 bytes is ignored.
  for (std::uint64_t at = n + 16; at + 4 <= end; at += 4) {
    if (brand_accepted(bytes.data() + at)) return true;
  }
  return false;
}

// The caller must leave at least 4 bytes from q. The masks refuse the reserved version value, a
// layer field of 0, bitrate indexes 0 and 15, and sampling index 3.
bool frame_header_at(std::span<const std::uint8_t> bytes, std::uint64_t q) {
  const std::uint8_t b0 = bytes[q], b1 = bytes[q + 1], b2 = bytes[q + 2];
  const unsigned bitrate_index = b2 >> 4;
  return b0 == 0xFF && b1 >= 0xE0 && (b1 & 0x18) != 0x08 && (b1 & 0x06) != 0 && bitrate_index >= 1 &&
         bitrate_index <= 14 && (b2 & 0x0C) != 0x0C;
}

}  // namespace

bool sniff_media_header(std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  std::uint64_t n = 0;
  // The check n <= length comes first because a box size can carry n past the end, where length -
  // n would wrap around.
  while (n <= length && length - n >= kBoxHeaderNeeded) {
    const std::uint32_t size = read_be32(bytes.data() + n);
    const std::uint8_t* type = bytes.data() + n + 4;
    // A file type box is judged before its size is checked, so a size of 1 or 0 still reaches
    // file_type_box_accepted.
    if (same(type, "ftyp")) return file_type_box_accepted(bytes, n, size);
    // Sizes below 8 would not move n past this header, so they are refused rather than looped on.
    if (size < 8) return false;
    if (!same(type, "free") && !same(type, "skip")) return false;
    n += size;
  }
  return false;
}

bool sniff_mpeg_audio(std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  if (length < 4) return false;
  // The bytes count as a tag only if both version bytes differ from 0xFF and all four size bytes
  // are below 0x80. Otherwise the plain scan below runs, and it can still find a frame that sits
  // behind the ID3 bytes.
  if (length >= 10 && same(bytes.data(), "ID3") && bytes[3] != 0xFF && bytes[4] != 0xFF && bytes[6] < 0x80 &&
      bytes[7] < 0x80 && bytes[8] < 0x80 && bytes[9] < 0x80) {
    // Each size byte gives 7 bits. For example, size bytes 0,0,0,6 end the tag at 16.
    const std::uint64_t tag_end = 10 + (std::uint64_t{bytes[6]} << 21 | std::uint64_t{bytes[7]} << 14 |
                                        std::uint64_t{bytes[8]} << 7 | bytes[9]);
    if (tag_end >= length) return true;  // the tag runs past the bytes at hand
    // Between 1 and 3 bytes after the tag cannot hold a frame header.
    if (length - tag_end < 4) return false;
    return frame_header_at(bytes, tag_end);
  }
  // Since q + 4 must fit in the window of 1,028 bytes, offsets 0 to 1,024 are tried; a frame at
  // 1,025 is missed.
  const std::uint64_t window = std::min(length, kFrameSearchWindow);
  for (std::uint64_t q = 0; q + 4 <= window; ++q) {
    if (frame_header_at(bytes, q)) return true;
  }
  return false;
}

}  // namespace tesk::media_header
