/*
 * Checks that validate returns the exact expected error text for a table of valid and broken byte
 * strings. It also spot-checks is_white_space, skip_white_space and count_scalars on fixed inputs.
 * In each table row an empty message means the input must pass.
 */
#include "lib/utf8.hpp"

#include <gtest/gtest.h>

namespace tesk::utf8 {
namespace {

struct Case {
  std::string bytes;
  const char* message;  // empty when valid
};

class Utf8Validation : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8Validation, GivesExactMessage) {
  const auto status = validate(GetParam().bytes);
  // message is a C string, so it is wrapped before the emptiness test; on an unexpected failure
  // the streamed error text shows why.
  if (std::string(GetParam().message).empty()) {
    EXPECT_TRUE(status.ok()) << status.error();
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), GetParam().message);
  }
}

// The literal "a\xE2\x82" "A" is split so the hex escape cannot swallow the A. E2 82 is a valid
// prefix cut short by 'A', so that row expects 2 bytes from index 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Validation,
    ::testing::Values(Case{"", ""}, Case{"plain ascii text", ""}, Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""},
                      Case{"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Case{"abcdefgh\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 8"},
                      Case{"a\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 1"},
                      Case{"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
                      Case{"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
                      Case{"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Case{"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Case{"\xE0\x9F\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Case{"\x80", "invalid utf-8 sequence of 1 bytes from index 0"}));

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\0'}) EXPECT_FALSE(is_white_space(c));
  // U+3000 takes three bytes and the space and tab one each, so G, the first non-space scalar,
  // starts at byte 5.
  EXPECT_EQ(skip_white_space("\u3000 \tGCF"), 5u);
  // One byte for a, two for C3 A9 and four for the F0 sequence make 7 bytes but 3 scalars.
  EXPECT_EQ(count_scalars("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

}  // namespace
}  // namespace tesk::utf8
