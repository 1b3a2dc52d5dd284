/*
 * Turns UTF-8 text into ID3 text bytes: Latin-1 for encoding 0, UTF-16LE after an FF FE mark for
 * encoding 1, and unchanged bytes for encoding 3. encode_terminated_value and build_text_body both
 * call encode_text_value. The first then appends the terminator, and the second puts the encoding
 * byte in front.
 */
#include "compat/compat.hpp"
#include "lib/utf8.hpp"

namespace tesk::compat {

Result<Bytes> encode_text_value(std::uint8_t encoding, std::string_view text) {
  Bytes out;
  std::size_t pos = 0;
  switch (encoding) {
    case 0:
      out.reserve(text.size());
      while (pos < text.size()) {
        const char32_t c = utf8::next(text, pos);
        // The encoder walks code points, not bytes, so two-byte UTF-8 up to U+00FF becomes one
        // byte. For example, C3 A9 becomes E9.
        if (c > 0xFF) return fail("Text is not representable in Latin-1");
        out.push_back(static_cast<std::uint8_t>(c));
      }
      return out;
    case 1: {
      out.reserve(2 + 2 * text.size());
      out.push_back(0xFF);
      out.push_back(0xFE);
      const auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
      };
      while (pos < text.size()) {
        const std::uint32_t c = utf8::next(text, pos);
        if (c > 0xFFFF) {
          // For U+1F600, c - 0x10000 = 0xF600. The high unit is 0xD800 + 0x3D = 0xD83D and the low
          // unit is 0xDC00 + 0x200 = 0xDE00, written as 3D D8 00 DE.
          unit(0xD800 + ((c - 0x10000) >> 10));
          unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          unit(c);
        }
      }
      return out;
    }
    case 3:
      return Bytes(text.begin(), text.end());
    default:
      // UTF-16BE is read but never written; bytes above 3 are no encoding at all.
      return fail("Invalid encoding");
  }
}

Result<Bytes> encode_terminated_value(std::uint8_t encoding, std::string_view text) {
  auto bytes = encode_text_value(encoding, text);
  if (!bytes) return bytes;
  bytes->push_back(0);
  // UTF-16 needs a two-byte terminator; the other encodings use a single zero byte.
  if (encoding == 1) bytes->push_back(0);
  return bytes;
}

Result<Bytes> build_text_body(const ConversionTarget& target, std::string_view text) {
  auto encoded = encode_text_value(target.encoding, text);
  if (!encoded) return encoded;
  Bytes body;
  body.reserve(1 + encoded->size());
  body.push_back(target.encoding);
  body.insert(body.end(), encoded->begin(), encoded->end());
  return body;
}

}  // namespace tesk::compat
