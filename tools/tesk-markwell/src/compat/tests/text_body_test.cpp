/*
 * Tests the text encoders on single values, on terminated values and on whole text-frame bodies,
 * including how they refuse encoding 2 and any encoding above 3.
 */
#include <gtest/gtest.h>

#include "compat/compat.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

using test::hex;

struct EncodeCase {
  std::uint8_t encoding;
  std::string text;
  std::string expected;  // hex, or the failure sentence after "!"
};

// A code point above FFFF becomes a surrogate pair, and an empty UTF-16 text is only the mark.
// Latin-1 takes code points up to FF, and UTF-8 passes through byte for byte, a zero byte
// included.
TEST(TextBody, EncodesEachWritableEncodingAndRefusesTheOthers) {
  const std::vector<EncodeCase> cases{
      {1, "A", "FF FE 41 00"},
      {1, "\xF0\x9F\x98\x80", "FF FE 3D D8 00 DE"},
      {1, "", "FF FE"},
      {0, "\xC3\xA9", "E9"},
      {0, "\xE2\x82\xAC", "!Text is not representable in Latin-1"},
      {0, "\xC3\xBF", "FF"},
      {0, "\xC4\x80", "!Text is not representable in Latin-1"},
      {3, "\xE2\x82\xAC", "E2 82 AC"},
      {3, std::string("a\0b", 3), "61 00 62"},
      {2, "A", "!Invalid encoding"},
      {2, "", "!Invalid encoding"},
      {4, "A", "!Invalid encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.encoding));
    auto got = encode_text_value(c.encoding, c.text);
    if (c.expected[0] == '!') {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, hex(c.expected));
    }
  }
}

TEST(TextBody, TerminatedEmptyTextEndsWithTheEncodingsTerminator) {
  EXPECT_EQ(*encode_terminated_value(1, ""), hex("FF FE 00 00"));
  EXPECT_EQ(*encode_terminated_value(0, ""), hex("00"));
  EXPECT_EQ(*encode_terminated_value(3, ""), hex("00"));
  EXPECT_EQ(encode_terminated_value(2, "").error(), "Invalid encoding");
}

// The zero byte in the text becomes the UTF-16 terminator 00 00, while the mark appears once at
// the start. Joined values therefore share a single mark.
TEST(TextBody, JoinedValuesShareOneByteOrderMark) {
  auto body = build_text_body({3, 1}, std::string("A\0B", 3));
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, hex("01 FF FE 41 00 00 00 42 00"));
  EXPECT_EQ(*build_text_body({4, 3}, ""), hex("03"));
  EXPECT_EQ(build_text_body({4, 2}, "x").error(), "Invalid encoding");
}

}  // namespace
}  // namespace tesk::compat
