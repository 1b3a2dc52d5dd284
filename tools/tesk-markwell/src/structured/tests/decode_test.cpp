/*
 * Tests how structured_decode picks between the GCF and JSON readers by the first word after
 * leading whitespace, how it applies the input cap and a cap on the decoded value's JSON length,
 * and that GCF values meet the same depth and object checks as JSON text.
 */
#include <gtest/gtest.h>

#include <string>

#include "structured/structured.hpp"

namespace tesk {
namespace {

// Gives the compact JSON text on success and the error message on failure, so each case compares a
// single string.
std::string decoded(std::string_view text, std::uint64_t cap = kTranscodeInputCap) {
  auto value = structured_decode(text, cap);
  return value.ok() ? json::to_text(*value) : value.error();
}

TEST(StructuredDecode, ChoosesTheGcfPathByTheFirstWord) {
  // Whitespace, even U+3000, is skipped before the first word; a header without profile=generic,
  // or with a refused word such as delta= or new_root=, is refused, and text not starting with GCF
  // goes to the JSON reader. The error index 22 counts from the text's start: the 20-byte header
  // line plus "x=".
  const std::pair<const char*, const char*> cases[] = {
      {"GCF profile=generic\nx=1\n", R"({"x":1})"},
      {"\n \u3000GCF profile=generic\nx=1", R"({"x":1})"},
      {"GCF version=2 profile=generic\r\nx=1\r\n", R"({"x":1})"},
      {" \n{\"x\":1}\n", R"({"x":1})"},
      {"GCF profile=graph\nx=1", "Expected a complete generic GCF snapshot"},
      {"GCF profile=generic delta=1\nx=1", "Expected a complete generic GCF snapshot"},
      {"GCF profile=generic new_root=a\nx=1", "Expected a complete generic GCF snapshot"},
      {"GCFX profile=generic\nx=1", "Expected a complete generic GCF snapshot"},
      {"GCF x=generic\nx=1", "Expected a complete generic GCF snapshot"},
      // Passes the word test (a tab separates words there) but not the reader's "GCF " rule.
      {"GCF\tprofile=generic\nx=1", "missing_header: first line does not begin with GCF"},
      {"GCF profile=generic\n\tx=1", "tab_indentation: tabs in leading whitespace"},
      {"GC", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"GCF profile=generic\nx=\xff", "invalid utf-8 sequence of 1 bytes from index 22"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decoded(text), expected) << text;
}

TEST(StructuredDecode, CapsTheInputAndTheDecodedJson) {
  // The JSON form is measured exactly: escapes, floats and negative integers included.
  const std::pair<std::string, std::string> cases[] = {
      {"GCF profile=generic\n## t [2]{a=xxxxxxxxxx,b}\n1\n2\n",
       R"({"t":[{"a":"xxxxxxxxxx","b":1},{"a":"xxxxxxxxxx","b":2}]})"},
      {"GCF profile=generic\n## t [3]{s=\"a\\nb\\u0001\\\"\",f=0.5,n}\n-3\n1e-7\n\"\u00e9\"\n",
       R"({"t":[{"s":"a\nb\u0001\"","f":0.5,"n":-3},{"s":"a\nb\u0001\"","f":0.5,"n":1e-7},)"
       R"({"s":"a\nb\u0001\"","f":0.5,"n":"é"}]})"},
  };
  for (const auto& [text, json_form] : cases) {
    // Each GCF text is shorter than its JSON form, so a cap between the two passes the input check
    // but fails the decoded-length check.
    ASSERT_LT(text.size(), json_form.size());
    EXPECT_EQ(decoded(text, json_form.size()), json_form);
    EXPECT_EQ(decoded(text, json_form.size() - 1), "Decoded input exceeds byte limit");
    EXPECT_EQ(decoded(text, text.size() - 1), "Structured input exceeds byte limit");
  }
}

TEST(StructuredDecode, GcfValuesPassThroughTheJsonReader) {
  // 127 nested arrays are accepted, 128 refused, whichever text they came in.
  auto nested = [](int levels) {
    std::string text = "GCF profile=generic\n## [1]\n";
    for (int i = 1; i < levels; ++i) text += std::string(static_cast<std::size_t>(i - 1) * 2, ' ') + "@0 [1]\n";
    text.back() = ':';
    text += " 1\n";
    return text;
  };
  // 127 levels stay under the JSON reader's limit; 128 are handed to that reader and refused with
  // its own message.
  EXPECT_TRUE(structured_decode(nested(127), kPlanCap).ok());
  EXPECT_EQ(decoded(nested(128)).substr(0, 24), "recursion limit exceeded");

  // An array is refused where an object is required, with the same message whether it arrived as
  // GCF or as JSON.
  auto object = structured_decode_object("GCF profile=generic\n## [1]: 1\n", kPlanCap);
  ASSERT_FALSE(object.ok());
  EXPECT_EQ(object.error().substr(0, 14), "invalid type: ");
  auto from_json = structured_decode_object("[1]", kPlanCap);
  ASSERT_FALSE(from_json.ok());
  EXPECT_EQ(from_json.error().substr(0, 14), "invalid type: ");
  auto plan = structured_decode_object("GCF profile=generic\ntitle=T\n", kPlanCap);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->get("title"), json::Value("T"));
}

}  // namespace
}  // namespace tesk
