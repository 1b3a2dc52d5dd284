/*
 * Table tests for the value-list parser, the custom-name check and the text helpers beneath them:
 * character counting, cutting, trimming, ASCII case folding and NUL joining. Each case pins either
 * acceptance or the exact refusal message, so a change in check order or wording shows up here.
 */
#include <gtest/gtest.h>

#include "checks/checks.hpp"

namespace tesk::checks {
namespace {

// Builds an array of count copies of text, used to sit just on and just past the count limit.
json::Value strings(std::size_t count, const std::string& text) {
  json::Array items(count, json::Value(text));
  return json::Value(std::move(items));
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// One parse_value_list case; an empty message means the value must be accepted.
struct ListCase {
  const char* name;
  json::Value value;
  std::string message;  // empty: accepted
};

TEST(ValueList, AcceptsOrRefusesWithExactMessage) {
  const std::string value_message = "Each value must contain 1\u20134096 characters and no NUL";
  // The cases follow the parser's order of checks: the whole value's type, then the count, then
  // each element's type and content. The two-byte case is 8,192 bytes but 4,096 characters, so the
  // limit counts characters. In the last case the empty string fails before the number is reached.
  const ListCase cases[] = {
      {"empty array", json::Array{}, ""},
      {"64 strings", strings(64, "a"), ""},
      {"65 strings", strings(65, "a"), "At most 64 values are supported"},
      {"not an array", json::Value("a"), "Values must be an array"},
      {"object", json::Object{}, "Values must be an array"},
      {"number element", json::Array{json::Value("a"), json::Value(1)}, "Values must be strings"},
      {"empty string", json::Array{json::Value("")}, value_message},
      {"NUL inside", json::Array{json::Value(std::string("a\0b", 3))}, value_message},
      {"NUL in a long value", json::Array{json::Value(repeat("x", 40) + std::string(1, '\0'))}, value_message},
      {"4,096 two-byte characters", json::Array{json::Value(repeat("\xC3\xA9", 4096))}, ""},
      {"4,097 characters", json::Array{json::Value(repeat("a", 4097))}, value_message},
      {"first failing element decides", json::Array{json::Value(""), json::Value(2)}, value_message},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_value_list(c.value);
    if (c.message.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.name << ": " << (parsed.ok() ? "" : parsed.error());
    } else {
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_EQ(parsed.error(), c.message) << c.name;
    }
  }
}

// Values are taken as given: the spaces around " b " survive and the order is not sorted.
TEST(ValueList, KeepsValuesUntrimmedAndInOrder) {
  const auto parsed = parse_value_list(json::Array{json::Value(" b "), json::Value("a")});
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, (std::vector<std::string>{" b ", "a"}));
}

TEST(CustomName, FollowsCharacterAndWhiteSpaceRules) {
  // A name fails when it is empty, when white space of any kind stands at either end, when it
  // holds a control character or DEL anywhere, or when it has more than 128 characters. 128
  // two-byte characters (256 bytes) still pass.
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"MOOD", true},
      {"", false},
      {" MOOD", false},
      {"MOOD ", false},
      {"MOOD\xE3\x80\x80", false},    // U+3000 ideographic space at the end
      {"\xC2\xA0MOOD", false},        // U+00A0 no-break space
      {"MO OD", true},                // inner spaces are fine
      {"MO\xC2\x85OD", false},        // U+0085 is a control character
      {"MO\x7FOD", false},
      {"MO\tOD", false},
      {"MO\xC2\xA0OD", true},         // U+00A0 inside is neither control nor surrounding
      {repeat("\xC3\xA9", 128), true},
      {repeat("\xC3\xA9", 129), false},
      {repeat("a", 128), true},
  };
  // Every refusal carries the same message, whatever rule failed.
  for (const auto& c : cases) {
    const auto status = validate_custom_name(c.name);
    EXPECT_EQ(status.ok(), c.ok) << c.name;
    if (!status.ok()) {
      EXPECT_EQ(status.error(),
                "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters");
    }
  }
}

TEST(CustomName, MessageUsesEnDash) {
  EXPECT_NE(kCustomNameMessage.find("1\xE2\x80\x93" "128"), std::string_view::npos);
  EXPECT_NE(kValueMessage.find("1\xE2\x80\x93" "4096"), std::string_view::npos);
}

TEST(TextHelpers, TrimCutAndCompare) {
  // Trimming removes white space at both ends, multi-byte kinds included, but keeps the inner
  // space of "a b". NUL is not white space, so the last text comes back whole.
  EXPECT_EQ(trim_white_space("\xE2\x80\x83 a b\t\xC2\x85"), "a b");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space(std::string("\0a", 2)), std::string("\0a", 2));  // U+0000 is not white space
  EXPECT_EQ(cut_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  // Around the limit in bytes and in characters: more bytes than the limit can still be few enough characters.
  const struct {
    std::string_view text;
    std::size_t max_chars;
    std::string_view cut;
  } cuts[] = {
      {"", 0, ""},          {"a", 0, ""},
      {"abc", 3, "abc"},    {"abcd", 3, "abc"},
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9"}, {"\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9"}, {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},
  };
  // Cutting counts lead bytes. With limit 1, two two-byte characters cut after byte 2. With limit
  // 2, "a", a four-byte character and "b" cut at byte 5, keeping the four-byte character whole.
  for (const auto& c : cuts) EXPECT_EQ(cut_chars(c.text, c.max_chars), c.cut) << c.text << " " << c.max_chars;
  // Only ASCII letters fold, so a non-ASCII letter never matches an ASCII one.
  EXPECT_TRUE(equals_ascii_ci("Barcode", "BARCODE"));
  EXPECT_FALSE(equals_ascii_ci("Barcod\xC3\xA9", "BARCODE"));
  // Splitting always gives at least one value, and two adjacent NULs give an empty value between
  // them.
  EXPECT_EQ(split_joined_values(""), std::vector<std::string>{""});
  EXPECT_EQ(split_joined_values(std::string("a\0\0b", 4)), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace tesk::checks
