/*
 * Turns the bytes of ID3 frame bodies into UTF-8 text and back. id3_text_decode handles the four
 * encodings named by the body's encoding byte and drops trailing U+0000; the trimmed variant also
 * strips white space at both ends. Multi-value bodies pass from decode_text_values_with_bom to
 * decode_text_values, which splits them with find_text_terminator and decodes each piece through
 * decode_text_value. A UTF-16 piece without its own byte-order mark gets one copied from the
 * body's start by with_mark_of. Every failure is returned as one of the fixed sentences below, and
 * no function keeps state between calls.
 */
#include "id3/text.hpp"

#include "lib/utf8.hpp"

namespace tesk::id3 {

namespace {

// Callers and tests compare these sentences exactly (the walk test expects several of them word
// for word), so rewording one changes reported errors.
constexpr const char* kUnsupportedEncoding = "Unsupported ID3 text encoding";
constexpr const char* kNeedsMark = "UTF-16 ID3 text requires a BOM";
constexpr const char* kOddLength = "Odd-length UTF-16 ID3 text";
constexpr const char* kInvalidUtf16 = "Invalid UTF-16 ID3 text";
constexpr const char* kInvalidUtf8 = "Invalid UTF-8 ID3 text";
constexpr const char* kTruncatedComment = "Truncated ID3 comment";
constexpr const char* kMissingTerminator = "Missing ID3 comment descriptor terminator";
constexpr const char* kTooManyValues = "Too many text values";

// The mark may come in either byte order. Fewer than two bytes can never hold one, so a one-byte
// body such as the lone encoding byte 01 has no mark.
bool starts_with_mark(ByteView bytes) {
  return bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

// An odd byte count fails before any unit is read. Each 2-byte unit gives at most 3 UTF-8 bytes,
// and a 4-byte surrogate pair gives 4, so reserving 1.5 times the input is always enough. A lone
// low surrogate, or a high surrogate not followed by a low one, fails. Worked pair: D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
Result<std::string> decode_utf16(ByteView bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return fail(kOddLength);
  auto unit_at = [&](std::size_t i) -> char32_t {
    return big_endian ? (char32_t{bytes[i]} << 8) | bytes[i + 1] : bytes[i] | (char32_t{bytes[i + 1]} << 8);
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t unit = unit_at(i);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(kInvalidUtf16);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The high surrogate is the last unit, so its partner is missing.
      if (i + 4 > bytes.size()) return fail(kInvalidUtf16);
      const char32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return fail(kInvalidUtf16);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Together with the loop's own step of 2, this skips both units of the pair.
      i += 2;
    }
    utf8::append(unit, out);
  }
  return out;
}

// The bytes with the two mark bytes at the start of mark_source put in front.
Bytes with_mark_of(ByteView mark_source, ByteView bytes) {
  Bytes marked;
  marked.reserve(bytes.size() + 2);
  marked.insert(marked.end(), mark_source.begin(), mark_source.begin() + 2);
  marked.insert(marked.end(), bytes.begin(), bytes.end());
  return marked;
}

// Each Latin-1 byte equals its code point, so it is appended directly. Bytes of 0x80 and above
// become two UTF-8 bytes, so the reserve is only a lower bound.
std::string latin1_to_utf8(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) utf8::append(b, out);
  return out;
}

// A text with nothing to trim, the usual case, is handed back as it is instead of copied.
std::string trim_white_space(std::string text) {
  // A text that begins and ends with a one-byte character other than white space keeps every character, and is
  // not walked character by character to find that out.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first < 0x80 && last < 0x80 && !utf8::is_white_space(first) && !utf8::is_white_space(last)) return text;
  }
  // end only moves to just past a non-white character, so an all-white text ends with end == start
  // and gives the empty string.
  const std::size_t start = utf8::skip_white_space(text);
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < text.size()) {
    if (!utf8::is_white_space(utf8::next(text, pos))) end = pos;
  }
  // Nothing was trimmed, so the moved-in string is returned rather than a substring copy.
  if (start == 0 && end == text.size()) return text;
  return text.substr(start, end - start);
}

}  // namespace

// For encoding 1 the mark picks the byte order: FE FF is big-endian, FF FE little-endian, and FF
// FE 41 00 decodes to "A". Encoding 2 is always big-endian and has no mark. Encoding 3 is only
// validated. Zeros inside the text are kept; the walk test relies on this to see "A\0B".
Result<std::string> id3_text_decode(ByteView bytes, std::uint8_t encoding) {
  std::string text;
  switch (encoding) {
    case 0:
      text = latin1_to_utf8(bytes);
      break;
    case 1: {
      if (!starts_with_mark(bytes)) return fail(kNeedsMark);
      // The two mark bytes are dropped before decoding, so the mark never reaches the text.
      auto decoded = decode_utf16(bytes.substr(2), bytes[0] == 0xFE);
      if (!decoded) return decoded;
      text = std::move(decoded).value();
      break;
    }
    case 2: {
      auto decoded = decode_utf16(bytes, true);
      if (!decoded) return decoded;
      text = std::move(decoded).value();
      break;
    }
    case 3: {
      const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!utf8::is_valid(raw)) return fail(kInvalidUtf8);
      text.assign(raw);
      break;
    }
    default:
      return fail(kUnsupportedEncoding);
  }
  // In UTF-8 a trailing zero byte is always the character U+0000.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Zeros are stripped before white space, so " Hi " followed by a zero comes out as "Hi". A zero
// with white space behind it is not trimmed, because U+0000 is not white space.
Result<std::string> id3_text_decode_trimmed(ByteView bytes, std::uint8_t encoding) {
  auto decoded = id3_text_decode(bytes, encoding);
  if (!decoded) return decoded;
  return trim_white_space(std::move(decoded).value());
}

// Version 4 gives encoding byte 3 followed by the raw UTF-8. Any other version gives encoding byte
// 1, the FF FE mark, then little-endian units. Each UTF-8 byte yields at most two output bytes, so
// 3 + 2 * size is always enough to reserve.
Bytes encode_id3_text(std::string_view text, int target_version) {
  Bytes out;
  if (target_version == 4) {
    out.reserve(text.size() + 1);
    out.push_back(3);
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }
  out.reserve(3 + text.size() * 2);
  // One byte at a time: GCC 12 misreads an initializer-list insert after reserve as an overflow.
  out.push_back(1);
  out.push_back(0xFF);
  out.push_back(0xFE);
  auto put_unit = [&out](char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t scalar = utf8::next(text, pos);
    if (scalar > 0xFFFF) {
      // Worked example: U+1F600 gives v = 0xF600, which is written as the units D83D and DE00. The
      // mask keeps v within the 20 bits that a pair can carry.
      const char32_t v = (scalar - 0x10000) & 0xFFFFF;
      put_unit(0xD800 + (v >> 10));
      put_unit(0xDC00 + (v & 0x3FF));
    } else {
      put_unit(scalar);
    }
  }
  return out;
}

// For UTF-16 only zero pairs that start at an even offset count, and even rounds the size down so
// bytes[i + 1] is always in range. For example, 41 00 00 42 has no terminator, because its zero
// pair starts at offset 1.
std::optional<std::size_t> find_text_terminator(ByteView bytes, std::uint8_t encoding) {
  if (terminator_unit(encoding) == 2) {
    const std::size_t even = bytes.size() & ~std::size_t{1};
    for (std::size_t i = 0; i < even; i += 2) {
      if (bytes[i] == 0 && bytes[i + 1] == 0) return i;
    }
    return std::nullopt;
  }
  const std::size_t at = bytes.find(std::uint8_t{0});
  if (at == ByteView::npos) return std::nullopt;
  return at;
}

// Byte 0 is the encoding and bytes 1-3 are the language; the descriptor starts at byte 4. A body
// with an empty descriptor splits at offset 0, and its text begins right after the 1- or 2-byte
// terminator.
Result<CommentParts> parse_comment_descriptor(ByteView body) {
  if (body.size() < 4) return fail(kTruncatedComment);
  const std::uint8_t encoding = body[0];
  const ByteView rest = body.substr(4);
  const auto at = find_text_terminator(rest, encoding);
  if (!at) return fail(kMissingTerminator);
  return CommentParts{rest.substr(0, *at), rest.substr(*at + terminator_unit(encoding))};
}

// An encoding of 4 or more fails even for an empty value. Any other empty value is "" without
// decoding, so an empty UTF-16 value needs no mark. A mark is borrowed only when the value lacks
// one and first_value starts with one.
Result<std::string> decode_text_value(ByteView value, std::uint8_t encoding, ByteView first_value) {
  if (encoding >= 4) return fail(kUnsupportedEncoding);
  if (value.empty()) return std::string();
  if (encoding == 1 && !starts_with_mark(value) && starts_with_mark(first_value)) {
    return id3_text_decode(view(with_mark_of(first_value, value)), encoding);
  }
  return id3_text_decode(value, encoding);
}

// A final terminator with nothing after it ends the list without adding an empty value: Latin-1
// "A\0B\0" gives ["A","B"], "A\0\0" gives ["A",""], and an empty body gives [""]. The count check
// runs only while bytes remain, so at most kMaxTextValues values come back. Each value is given
// the whole body as first_value, so later values inherit the body's leading mark.
Result<std::vector<std::string>> decode_text_values(ByteView body, std::uint8_t encoding) {
  std::vector<std::string> values;
  const std::size_t unit = terminator_unit(encoding);
  ByteView rest = body;
  while (true) {
    const auto at = find_text_terminator(rest, encoding);
    if (!at) {
      auto last = decode_text_value(rest, encoding, body);
      if (!last) return last.failure();
      values.push_back(std::move(last).value());
      return values;
    }
    auto value = decode_text_value(rest.substr(0, *at), encoding, body);
    if (!value) return value.failure();
    values.push_back(std::move(value).value());
    rest = rest.substr(*at + unit);
    if (rest.empty()) return values;
    if (values.size() == kMaxTextValues) return fail(kTooManyValues);
  }
}

// The mark is put in front of the whole body before it is split, so every value can then inherit
// it through decode_text_values.
Result<std::vector<std::string>> decode_text_values_with_bom(ByteView body, std::uint8_t encoding,
                                                             ByteView mark_source) {
  if (encoding == 1 && !starts_with_mark(body) && starts_with_mark(mark_source)) {
    return decode_text_values(view(with_mark_of(mark_source, body)), encoding);
  }
  return decode_text_values(body, encoding);
}

// One overload takes raw frame bytes and the other decoded text; both look for the first zero
// byte.
bool contains_nul_byte(ByteView bytes) { return bytes.find(std::uint8_t{0}) != ByteView::npos; }
bool contains_nul_byte(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

}  // namespace tesk::id3
