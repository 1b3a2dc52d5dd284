/*
 * Decides whether picture bytes are a PNG or JPEG within the size limits, and reads a new artwork
 * entry from JSON. picture_image_acceptable chooses png_size or jpeg_size by exact MIME match.
 * Each helper reads only header bytes into a Size and returns false on any structural problem, and
 * the caller then applies the side and pixel limits. parse_artwork_entry checks the MIME, type,
 * description and data in that order. It then decodes the data with the strict Base64 decoder,
 * bounds the decoded size and calls picture_image_acceptable.
 */
#include "checks/checks.hpp"

namespace tesk::checks {

namespace {

// Big-endian reads. Callers must ensure the bytes at `at` onward exist.
std::uint32_t be16(ByteView b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be32(ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 24 bytes cover the 8-byte signature, the chunk length, the chunk type and the two 4-byte
// dimensions. IHDR must be the first chunk.
bool png_size(ByteView b, Size& size) {
  static constexpr std::uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 24) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (b[i] != kSignature[i]) return false;
  }
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return false;
  size.width = be32(b, 16);
  size.height = be32(b, 20);
  return true;
}

// Among C0..CF, C4, C8 and CC are not frame headers, so a Huffman table (C4) is skipped over.
bool is_frame_header(std::uint8_t marker) {
  return (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks marker segments from after SOI until it finds the first frame header. Every read is
// bounded by b.size(), and any malformed or out-of-range segment returns false.
bool jpeg_size(ByteView b, Size& size) {
  if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::size_t pos = 2;
  while (true) {
    if (pos + 4 > b.size() || b[pos] != 0xFF) return false;
    while (pos < b.size() && b[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return false;
    const std::size_t m = pos;
    const std::uint8_t marker = b[m];
    if (marker == 0xD9 || marker == 0xDA) return false;  // end of image or scan before any frame header
    // TEM (01) and restart markers (D0..D7) have no length field.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos = m + 1;
      continue;
    }
    // The two length bytes at m+1 and m+2 must exist.
    if (m + 2 >= b.size()) return false;
    const std::uint32_t length = be16(b, m + 1);
    if (length < 2) return false;
    // The length counts its own two bytes. A marker at 3 with length 17 gives next = 21.
    const std::size_t next = m + 1 + length;
    if (next > b.size()) return false;
    // The whole segment must fit, and the length must be at least 8 so that the height and width
    // bytes lie inside it. Shorter frame headers are skipped.
    if (is_frame_header(marker) && length >= 8) {
      size.height = be16(b, m + 4);
      size.width = be16(b, m + 6);
      return true;
    }
    pos = next;
  }
}

}  // namespace

bool picture_image_acceptable(ByteView bytes, std::string_view mime) {
  Size size;
  if (mime == "image/png") {
    if (!png_size(bytes, size)) return false;
  } else if (mime == "image/jpeg") {
    if (!jpeg_size(bytes, size)) return false;
  } else {
    return false;
  }
  // The pixel product is taken in 64 bits. 4096×3906 = 15,998,976 passes, and 4000×4001 =
  // 16,004,000 fails.
  if (size.width < 1 || size.width > kMaxPictureSide || size.height < 1 || size.height > kMaxPictureSide) return false;
  return std::uint64_t{size.width} * size.height <= kMaxPicturePixels;
}

// For a non-object entry, member returns a static null value, so such an entry fails at the first
// check, "Picture MIME required".
Result<NewPicture> parse_artwork_entry(const json::Value& entry) {
  static const json::Value kNone;
  const auto member = [&](std::string_view key) -> const json::Value& {
    return entry.is_object() ? entry.as_object().get(key) : kNone;
  };
  const auto& mime = member("mime");
  if (!mime.is_string()) return fail("Picture MIME required");
  const auto& type = member("type");
  if (!type.is_uint() || type.as_uint() > kMaxPictureType) return fail("Invalid picture type");
  const auto& description = member("description");
  if (!description.is_string()) return fail("Picture description required");
  if (description.as_string().size() > kMaxPictureDescriptionBytes || contains_nul(description.as_string())) {
    return fail("Invalid picture description");
  }
  const auto& data = member("data");
  // The text length is capped before decoding. 12,582,912 characters decode to at most 9,437,184
  // bytes, which is still checked against the 8 MiB limit.
  if (!data.is_string() || data.as_string().size() > kMaxPictureBase64) return fail("Picture exceeds bounds");
  auto decoded = base64_decode(data.as_string());
  if (!decoded.ok()) return decoded.failure();
  if (decoded->size() > kMaxPictureBytes || !picture_image_acceptable(id3::view(*decoded), mime.as_string())) {
    return fail(std::string(kPictureLimitsMessage));
  }
  // The type was checked to be at most 20, so it fits in the byte.
  return NewPicture{mime.as_string(), static_cast<std::uint8_t>(type.as_uint()), description.as_string(),
                    std::move(decoded).value()};
}

}  // namespace tesk::checks
