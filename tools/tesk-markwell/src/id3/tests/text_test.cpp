// The ID3 text codecs, one byte table per operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id3/text.hpp"
#include "support.hpp"

namespace tesk::id3 {
namespace {

using test::hex;

// "!" followed by a message means a failure with that message.
template <class T>
std::string outcome(const Result<T>& r, std::string (*show)(const T&)) {
  // On success the show function renders the value, so each table cell is one string to compare.
  return r.ok() ? show(*r) : "!" + r.error();
}
std::string show_text(const std::string& s) { return s; }
// The count comes first, so "1[]" (one empty value) differs from "0[]". Joining with "|" lets
// "2[A|]" show a trailing empty value.
std::string show_list(const std::vector<std::string>& list) {
  std::string out = std::to_string(list.size()) + "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "|" : "") + list[i];
  return out + "]";
}

// One body in one encoding, with the result expected from the plain decoder and from the trimming
// decoder.
struct DecodeCase {
  std::uint8_t encoding;
  const char* bytes;
  std::string plain;    // id3_text_decode
  std::string trimmed;  // id3_text_decode_trimmed
};

// Only trailing NULs are dropped; a leading or inner NUL stays. Trimming removes white space at
// both ends, including A0, 85, U+3000, U+202F and U+2028, but not 0x1F. Encoding 1 needs a BOM in
// either byte order. Encoding 2 is big-endian without a BOM, so FE FF decodes as U+FEFF. Lone or
// reversed surrogates, overlong or truncated UTF-8, encoded surrogates and code points above
// U+10FFFF all fail. Encodings above 3 are refused.
TEST(TextDecode, ByteTable) {
  const std::string nul("\0", 1);
  const DecodeCase cases[] = {
      {0, "41 E9", "A\u00E9", "A\u00E9"},
      {0, "41 00 00", "A", "A"},
      {0, "20 41 20 00", " A ", "A"},
      {0, "00 41", nul + "A", nul + "A"},
      {0, "41 00 42 00", "A" + nul + "B", "A" + nul + "B"},
      {0, "", "", ""},
      {0, "A0 41 85", "\u00A0A\u0085", "A"},
      // White space only inside, or at one end only, and one-byte characters that are or are not white space.
      {0, "41 20 09 42", "A \tB", "A \tB"},
      {0, "41 0B", "A\v", "A"},
      {0, "0D 41", "\rA", "A"},
      {0, "41 1F", "A\x1f", "A\x1f"},
      {0, "41", "A", "A"},
      {3, "41 E3 80 80", "A\u3000", "A"},
      {3, "E3 80 80 41 E3 80 80 42", "\u3000A\u3000B", "A\u3000B"},
      {1, "FF FE 41 00", "A", "A"},
      {1, "FE FF 00 41", "A", "A"},
      {1, "FF FE", "", ""},
      {1, "FF FE 41 00 00 00 00 00", "A", "A"},
      {1, "FF FE 00 30 41 00 00 30", "\u3000A\u3000", "A"},
      {1, "41 00", "!UTF-16 ID3 text requires a BOM", "!UTF-16 ID3 text requires a BOM"},
      {1, "FF", "!UTF-16 ID3 text requires a BOM", "!UTF-16 ID3 text requires a BOM"},
      {1, "", "!UTF-16 ID3 text requires a BOM", "!UTF-16 ID3 text requires a BOM"},
      {1, "FF FE 41", "!Odd-length UTF-16 ID3 text", "!Odd-length UTF-16 ID3 text"},
      {1, "FF FE 00 D8", "!Invalid UTF-16 ID3 text", "!Invalid UTF-16 ID3 text"},
      {1, "FF FE 00 DC 00 D8", "!Invalid UTF-16 ID3 text", "!Invalid UTF-16 ID3 text"},
      {1, "FF FE 00 D8 41 00", "!Invalid UTF-16 ID3 text", "!Invalid UTF-16 ID3 text"},
      {1, "FF FE 3D D8 00 DE", "\U0001F600", "\U0001F600"},
      {1, "FE FF D8 3D DE 00", "\U0001F600", "\U0001F600"},
      {2, "FE FF 00 41", "\uFEFFA", "\uFEFFA"},
      {2, "00 41 00 E9", "A\u00E9", "A\u00E9"},
      {2, "00 41 00", "!Odd-length UTF-16 ID3 text", "!Odd-length UTF-16 ID3 text"},
      {2, "DC 00", "!Invalid UTF-16 ID3 text", "!Invalid UTF-16 ID3 text"},
      {3, "C3 A9 00", "\u00E9", "\u00E9"},
      {3, "C3 28", "!Invalid UTF-8 ID3 text", "!Invalid UTF-8 ID3 text"},
      {3, "ED A0 80", "!Invalid UTF-8 ID3 text", "!Invalid UTF-8 ID3 text"},
      {3, "C0 80", "!Invalid UTF-8 ID3 text", "!Invalid UTF-8 ID3 text"},
      {3, "E0 80 80", "!Invalid UTF-8 ID3 text", "!Invalid UTF-8 ID3 text"},
      {3, "F4 90 80 80", "!Invalid UTF-8 ID3 text", "!Invalid UTF-8 ID3 text"},
      {3, "41 E2 82", "!Invalid UTF-8 ID3 text", "!Invalid UTF-8 ID3 text"},
      {3, "F0 9F 98 80 00 00", "\U0001F600", "\U0001F600"},
      {3, "E2 80 AF 41 E2 80 A8", "\u202FA\u2028", "A"},
      {4, "41", "!Unsupported ID3 text encoding", "!Unsupported ID3 text encoding"},
      {255, "", "!Unsupported ID3 text encoding", "!Unsupported ID3 text encoding"},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.bytes);
    EXPECT_EQ(outcome(id3_text_decode(view(bytes), c.encoding), show_text), c.plain)
        << int(c.encoding) << ": " << c.bytes;
    EXPECT_EQ(outcome(id3_text_decode_trimmed(view(bytes), c.encoding), show_text), c.trimmed)
        << int(c.encoding) << ": " << c.bytes;
  }
}

// Version 4 writes encoding byte 03 followed by UTF-8. Versions 3 and 2 write 01, the BOM FF FE
// and UTF-16LE, so U+1F600 becomes the pair 3D D8 00 DE. No terminator is written.
TEST(TextEncode, Utf8ForVersion4AndMarkedUtf16Otherwise) {
  const struct {
    std::string text;
    int version;
    const char* bytes;
  } cases[] = {
      {"A", 4, "03 41"},
      {"A", 3, "01 FF FE 41 00"},
      {"", 3, "01 FF FE"},
      {" \u00E9 ", 4, "03 20 C3 A9 20"},
      {"\U0001F600", 3, "01 FF FE 3D D8 00 DE"},
      {"\u00E9\u20AC", 2, "01 FF FE E9 00 AC 20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::to_hex(encode_id3_text(c.text, c.version)), test::to_hex(hex(c.bytes))) << c.bytes;
    // What is written reads back unchanged.
    const auto body = encode_id3_text(c.text, c.version);
    // substr(1) skips the encoding byte, which is passed to the decoder as the encoding.
    EXPECT_EQ(*id3_text_decode(view(body).substr(1), body[0]), c.text);
  }
}

// The body is an encoding byte, three language bytes, a descriptor up to its terminator, then the
// text. For encodings 1 and 2 the terminator is a zero pair aligned to two-byte units counted from
// offset 4. So in 41 00 | 00 41 | 00 00, only the last pair ends the descriptor. Fewer than four
// bytes is truncated. Four bytes with no terminator is a missing terminator.
TEST(CommentDescriptor, ByteTable) {
  const struct {
    const char* body;
    std::string descriptor;  // hex, or "!message"
    std::string text;
  } cases[] = {
      {"00 65 6E 67 00 41", "", "41"},
      {"01 65 6E 67 FF FE 00 00 41 00", "FF FE", "41 00"},
      // The zero pair at an odd offset straddles two units and is no terminator.
      {"01 65 6E 67 41 00 00 41 00 00", "41 00 00 41", ""},
      {"02 65 6E 67 00 41 00 00", "00 41", ""},
      {"03 65 6E 67 64 00 C3 A9", "64", "C3 A9"},
      {"01 65 6E 67 00", "!Missing ID3 comment descriptor terminator", ""},
      {"00 65 6E 67 41", "!Missing ID3 comment descriptor terminator", ""},
      {"00 65 6E 67", "!Missing ID3 comment descriptor terminator", ""},
      {"00 65 6E", "!Truncated ID3 comment", ""},
  };
  for (const auto& c : cases) {
    const auto body = hex(c.body);
    const auto parts = parse_comment_descriptor(view(body));
    // A starts-with test that picks out the cases expected to fail.
    if (c.descriptor.rfind("!", 0) == 0) {
      ASSERT_FALSE(parts.ok()) << c.body;
      EXPECT_EQ("!" + parts.error(), c.descriptor) << c.body;
      continue;
    }
    ASSERT_TRUE(parts.ok()) << c.body << ": " << parts.error();
    EXPECT_EQ(test::to_hex(Bytes(parts->descriptor.begin(), parts->descriptor.end())),
              test::to_hex(hex(c.descriptor)))
        << c.body;
    EXPECT_EQ(test::to_hex(Bytes(parts->text.begin(), parts->text.end())), test::to_hex(hex(c.text))) << c.body;
  }
}

// An empty body is one empty value. One trailing terminator only ends the last value, while a
// second one adds an empty value. In UTF-16 a value without its own BOM reads in the byte order of
// the value before it. With a mark source, a body without a BOM takes the source's leading BOM,
// but the body's own BOM wins, and Latin-1 ignores the source.
TEST(TextValues, ByteTable) {
  const struct {
    std::uint8_t encoding;
    const char* body;
    const char* mark_source;  // nullptr: decode_text_values
    std::string values;
  } cases[] = {
      {0, "", nullptr, "1[]"},
      {0, "41 00", nullptr, "1[A]"},
      {0, "41 00 00", nullptr, "2[A|]"},
      {0, "41 00 42", nullptr, "2[A|B]"},
      {0, "00", nullptr, "1[]"},
      {3, "C3 A9 00 42 00", nullptr, "2[\u00E9|B]"},
      {1, "FF FE 41 00 00 00 42 00", nullptr, "2[A|B]"},
      {1, "FF FE 41 00 00 00 FE FF 00 42", nullptr, "2[A|B]"},
      {1, "FE FF 00 41 00 00 00 42", nullptr, "2[A|B]"},
      {1, "FF FE 41 00 00 00 42", nullptr, "!Odd-length UTF-16 ID3 text"},
      {1, "41 00 00 00 42 00", nullptr, "!UTF-16 ID3 text requires a BOM"},
      {1, "FF FE 41 00 00 00 00 00", nullptr, "2[A|]"},
      {2, "00 41 00 00 00 42", nullptr, "2[A|B]"},
      {4, "", nullptr, "!Unsupported ID3 text encoding"},
      {1, "41 00", "FF FE 44 00", "1[A]"},
      {1, "00 41", "FE FF 00 44", "1[A]"},
      {1, "41 00", "FF", "!UTF-16 ID3 text requires a BOM"},
      {1, "FE FF 00 41", "FF FE", "1[A]"},
      {0, "41 00 42", "FF FE", "2[A|B]"},
  };
  for (const auto& c : cases) {
    const auto body = hex(c.body);
    const auto list = c.mark_source ? decode_text_values_with_bom(view(body), c.encoding, view(hex(c.mark_source)))
                                    : decode_text_values(view(body), c.encoding);
    EXPECT_EQ(outcome(list, show_list), c.values) << int(c.encoding) << ": " << c.body;
  }
}

// The third argument supplies the BOM, so "42 00" reads as little-endian "B" when the first value
// began with FF FE. An empty value decodes to "" without any BOM, unlike the plain decoder.
TEST(TextValues, SingleValueInheritsTheFirstValuesMark) {
  const auto body = hex("FF FE 41 00 00 00 42 00");
  EXPECT_EQ(*decode_text_value(view(hex("42 00")), 1, view(body)), "B");
  EXPECT_EQ(decode_text_value(view(hex("42 00")), 1, view(hex("42 00"))).error(), "UTF-16 ID3 text requires a BOM");
  EXPECT_EQ(*decode_text_value(ByteView(), 1, ByteView()), "");
  EXPECT_EQ(decode_text_value(ByteView(), 4, ByteView()).error(), "Unsupported ID3 text encoding");
}

// Builds count one-byte values joined by single zeros with no trailing terminator; for example, 3
// gives v 00 v 00 v.
Bytes one_byte_values(std::size_t count) {
  Bytes body;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) body.push_back(0);
    body.push_back('v');
  }
  return body;
}

// The limit is 65537 values. A trailing terminator does not count as one more value, but a 65538th
// value fails.
TEST(TextValues, AtMost65537Values) {
  const auto most = decode_text_values(view(one_byte_values(65537)), 0);
  ASSERT_TRUE(most.ok()) << most.error();
  EXPECT_EQ(most->size(), 65537u);
  auto terminated = one_byte_values(65537);
  terminated.push_back(0);
  EXPECT_EQ(decode_text_values(view(terminated), 0)->size(), 65537u);
  EXPECT_EQ(decode_text_values(view(one_byte_values(65538)), 0).error(), "Too many text values");
}

// Accepts both a string view and a byte view, and an empty input holds no zero byte.
TEST(NulByte, FindsAnyZeroByte) {
  EXPECT_FALSE(contains_nul_byte(std::string_view("abc")));
  EXPECT_TRUE(contains_nul_byte(std::string_view("a\0b", 3)));
  EXPECT_FALSE(contains_nul_byte(std::string_view()));
  EXPECT_TRUE(contains_nul_byte(view(hex("61 00 62"))));
}

}  // namespace
}  // namespace tesk::id3
