/*
 * Tests the strict Base64 codec. It checks known vectors in both directions, a round trip over
 * every byte value, and refusals of non-canonical text that all carry the same message.
 */
#include <gtest/gtest.h>

#include "checks/checks.hpp"
#include "support.hpp"

namespace tesk::checks {
namespace {

// Input lengths 0 to 5 cover no padding, one "=" and two "=".
TEST(Base64, EncodesWithPadding) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(id3::view(std::string_view(c.plain))), c.encoded);
    const auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded.ok()) << c.encoded;
    EXPECT_EQ(test::text_of(*decoded), c.plain);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  Bytes all;
  // Multiplying by 7, which is odd, cycles through all 256 byte values. 769 bytes leave one byte
  // over, so the encoding ends in "==".
  for (int i = 0; i < 256 * 3 + 1; ++i) all.push_back(static_cast<std::uint8_t>(i * 7));
  const auto decoded = base64_decode(base64_encode(id3::view(all)));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, all);
}

// The refused cases are a wrong length, wrong padding counts, non-zero bits under padding ("Zh==",
// "Zm9="), padding mid-text, white space and the URL-safe alphabet.
TEST(Base64, RefusesNonCanonicalText) {
  for (const char* text : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm8=Zm8=", "Z===", "=Zm8", "Zm 8", "Zm8\n",
                           "Zm-_", "Zm9v\r\n", "Z=g="}) {
    const auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error(), "Invalid picture encoding") << text;
  }
}

}  // namespace
}  // namespace tesk::checks
