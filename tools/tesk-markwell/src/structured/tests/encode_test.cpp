/*
 * Tests structured_encode's format codes: 0 writes JSON, 1 writes GCF or fails when the GCF would
 * not read back to the same value, 2 writes whichever is strictly shorter and takes JSON on a tie
 * or when GCF fails, and any other code is refused. The helpers make every check a single string
 * comparison. The last test sends 3000 generated values through GCF and back.
 */
#include <gtest/gtest.h>

#include <string>

#include "gcf/gcf.hpp"
#include "random_json.hpp"
#include "structured/structured.hpp"

namespace tesk {
namespace {

// Records a failure when the text is not valid JSON but still returns a default value, so the test
// goes on to its remaining expectations.
json::Value parse(std::string_view text) {
  auto value = json::read(text);
  EXPECT_TRUE(value.ok()) << value.error();
  return value.ok() ? *value : json::Value();
}

// A failed encode becomes "error: " followed by its message, so expected errors are checked with
// the same string comparison as output.
std::string encoded(const json::Value& value, std::uint32_t format) {
  auto text = structured_encode(value, format);
  return text.ok() ? *text : "error: " + text.error();
}

TEST(StructuredEncode, FormatsAndTheirChoices) {
  const json::Value table = parse(R"([{"name":"One","n":1},{"name":"Two","n":2},{"name":"Three","n":3}])");
  EXPECT_EQ(encoded(table, 0), R"([{"name":"One","n":1},{"name":"Two","n":2},{"name":"Three","n":3}])");
  // The GCF table is shorter than the JSON array, so format 2 below yields the same text.
  EXPECT_EQ(encoded(table, 1), "GCF profile=generic\n## [3]{name,n}\nOne|1\nTwo|2\nThree|3\n");
  EXPECT_EQ(encoded(table, 2), "GCF profile=generic\n## [3]{name,n}\nOne|1\nTwo|2\nThree|3\n");
  EXPECT_EQ(encoded(table, 3), "error: Unknown structured format");
  EXPECT_EQ(encoded(table, 0xFFFFFFFFu), "error: Unknown structured format");

  // The header line alone is longer than "{}".
  EXPECT_EQ(encoded(parse("{}"), 2), "{}");
  // Format 1 writes GCF even when it is longer: for an empty object, only the header line.
  EXPECT_EQ(encoded(parse("{}"), 1), "GCF profile=generic\n");

  // 1.0 comes back as the integer 1.
  EXPECT_EQ(encoded(parse(R"({"x":1.0})"), 1), "error: GCF output cannot round-trip exactly");
  // Format 2 answers with JSON where format 1 reports an error.
  EXPECT_EQ(encoded(parse(R"({"x":1.0})"), 2), R"({"x":1.0})");

  // One more than the largest int64, so GCF refuses it with the range message below.
  const json::Value big = parse(R"({"x":9223372036854775808})");
  EXPECT_EQ(encoded(big, 1),
            "error: out_of_range: integer 9223372036854775808 is outside the canonical int64 domain "
            "[-9223372036854775808, 9223372036854775807]; model larger values as strings");
  EXPECT_EQ(encoded(big, 2), R"({"x":9223372036854775808})");

  // Rows come back in declaration order; key order does not count in the read-back test.
  EXPECT_EQ(encoded(parse(R"({"t":[{"a":1,"b":2},{"b":3,"a":4}]})"), 1),
            "GCF profile=generic\n## t [2]{a,b}\n1|2\n4|3\n");
}

TEST(StructuredEncode, AutomaticFormatRefusesATie) {
  // Search for a value whose GCF and JSON texts are equally long: n integer members and a list of m strings.
  bool found = false;
  for (int n = 0; n < 30 && !found; ++n) {
    for (int m = 1; m < 30 && !found; ++m) {
      json::Object o;
      for (int i = 0; i < n; ++i) o.append("k" + std::to_string(i), json::Value(i));
      json::Array list;
      for (int i = 0; i < m; ++i) list.push_back(json::Value("s"));
      o.append("l", json::Value(std::move(list)));
      const json::Value value(std::move(o));
      const std::string json_text = json::to_text(value);
      const std::string gcf_text = *gcf::write(value);
      if (gcf_text.size() != json_text.size()) continue;
      found = true;
      // On a tie format 2 takes JSON, while format 1 still writes GCF.
      EXPECT_EQ(encoded(value, 2), json_text);
      EXPECT_EQ(encoded(value, 1), gcf_text);
    }
  }
  // Without a tie in the grid the expectations above would never run, so the search itself must
  // succeed.
  EXPECT_TRUE(found);
}

TEST(StructuredEncode, JsonThroughGcfAndBackIsEqualWheneverGcfSucceeds) {
  test::RandomJson random(7);
  int gcf_count = 0;
  for (int i = 0; i < 3000; ++i) {
    json::Value value = random.value();
    // Every tenth value gets a whole float, which GCF cannot carry.
    if (i % 10 == 0) value = json::Value(json::Array{value, json::Value(2.0)});
    const std::string json_text = json::to_text(value);
    auto input = structured_decode(json_text, kTranscodeInputCap);
    ASSERT_TRUE(input.ok()) << input.error();
    auto gcf_text = structured_encode(*input, 1);
    if (!gcf_text.ok()) {
      // The only accepted failure is the round-trip refusal, and only for the wrapped values
      // carrying 2.0.
      EXPECT_EQ(gcf_text.error(), "GCF output cannot round-trip exactly") << json_text;
      EXPECT_EQ(i % 10, 0) << json_text;
      continue;
    }
    ++gcf_count;
    auto back = structured_decode(*gcf_text, kTranscodeInputCap);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << *gcf_text;
    ASSERT_TRUE(*back == value) << json_text << "\n" << *gcf_text;
    auto automatic = structured_encode(value, 2);
    ASSERT_TRUE(automatic.ok());
    // GCF is chosen only when strictly shorter, so equal lengths give JSON.
    EXPECT_EQ(*automatic, gcf_text->size() < json_text.size() ? *gcf_text : json_text);
  }
  // 3000 values minus the 300 wrapped ones at i = 0, 10, ..., 2990 is 2700, so every wrapped value
  // must fail and every other must succeed.
  EXPECT_EQ(gcf_count, 2700);
}

}  // namespace
}  // namespace tesk
