#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "gcf/gcf.hpp"

namespace tesk::gcf {
namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::string_view kHeader = "GCF profile=generic\n";

Value parse(std::string_view json_text) {
  auto value = json::read(json_text);
  EXPECT_TRUE(value.ok()) << value.error();
  return value.ok() ? *value : Value();
}

std::string written(const Value& value) {
  auto text = gcf::write(value);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : std::string();
}

// The body of the GCF text of a JSON text (the header line is checked and removed).
std::string body_of(std::string_view json_text) {
  const std::string text = written(parse(json_text));
  EXPECT_EQ(text.substr(0, kHeader.size()), kHeader);
  return text.substr(std::min(text.size(), kHeader.size()));
}

TEST(GcfWriter, WorkedExampleIsWrittenByteForByteAndReadsBack) {
  const std::string json_text =
      R"({"title":"Song","year":2024,"tags":["a","b"],"tracks":[{"n":1,"name":"One","ok":true},)"
      R"({"n":2,"name":"Two","ok":true}]})";
  const std::string text = written(parse(json_text));
  EXPECT_EQ(text,
            "GCF profile=generic\n"
            "title=Song\n"
            "year=2024\n"
            "tags[2]: a,b\n"
            "## tracks [2]{n,name,ok=true}\n"
            "1|One\n"
            "2|Two\n");
  auto back = gcf::read(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(json::to_text(*back), json_text);  // the track keys in the order n, name, ok
}

TEST(GcfWriter, QuotingRule) {
  struct Case {
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"-", R"("-")"},
      {"true", R"("true")"},
      {"false", R"("false")"},
      {"007", R"("007")"},
      {"1.5", R"("1.5")"},
      {"1e5", R"("1e5")"},
      {"-3", R"("-3")"},
      {"+1", R"("+1")"},
      {"+.5", R"("+.5")"},
      {".5", R"(".5")"},
      {"@x", R"("@x")"},
      {"#x", R"("#x")"},
      {"-x", R"("-x")"},
      {"", R"("")"},
      {"^", R"("^")"},
      {"~", R"("~")"},
      {"^{a}", R"("^{a}")"},
      {"a|b", R"("a|b")"},
      {"a,b", R"("a,b")"},
      {" x", R"(" x")"},
      {"x ", R"("x ")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"\x01", R"("\u0001")"},
      {"x[1]: y", R"("x[1]: y")"},
      {"x[a b] :y", R"("x[a b] :y")"},
      {"no\u00a0break", "\"no\u00a0break\""},
      {"\u2028", "\"\u2028\""},
      {"\ufeffbom", "\"\ufeffbom\""},
      // Written bare.
      {"null", "null"},
      {"a b", "a b"},
      {"x[1]y:", "x[1]y:"},
      {"a]: b", "a]: b"},
      {"0x", "0x"},
      {"Infinity", "Infinity"},
      {"caf\u00e9", "caf\u00e9"},
      {"tab\x7f", "tab\x7f"},
      {"a=b", "a=b"},
      {".x", ".x"},
      {"^x", "^x"},
  };
  for (const Case& c : cases) {
    Object o;
    o.append("s", Value(c.value));
    EXPECT_EQ(written(Value(o)), std::string(kHeader) + "s=" + c.written + "\n") << c.value;
  }
}

TEST(GcfWriter, KeysAreBareOnlyWhenTheyAreWords) {
  EXPECT_EQ(body_of(R"({"_a1":1,"a b":2,"1a":3,"":4,"x=y":5})"),
            "_a1=1\n\"a b\"=2\n\"1a\"=3\n\"\"=4\n\"x=y\"=5\n");
}

TEST(GcfWriter, RootForms) {
  EXPECT_EQ(written(parse("{}")), "GCF profile=generic\n");
  EXPECT_EQ(body_of("[]"), "## [0]\n");
  EXPECT_EQ(body_of("null"), "=-\n");
  EXPECT_EQ(body_of("\"x\""), "=x\n");
  EXPECT_EQ(body_of("\"\""), "=\"\"\n");
  EXPECT_EQ(body_of("[1,\"a\",null]"), "## [3]: 1,a,-\n");
  EXPECT_EQ(body_of(R"([{"a":1},{"a":2}])"), "## [2]{a}\n1\n2\n");
  EXPECT_EQ(body_of(R"({"p":{"x":1},"q":{"x":2}})"), "## [2:]{key,x}\np|1\nq|2\n");
}

TEST(GcfWriter, NumberRule) {
  struct Case {
    Value value;
    const char* written;
  };
  const Case cases[] = {
      {Value(1.5e-7), "1.5e-7"},
      {Value(1e-7), "1e-7"},
      {Value(-1.25e-10), "-1.25e-10"},
      {Value(1e-6), "0.000001"},
      {Value(0.1), "0.1"},
      {Value(-2.5), "-2.5"},
      {Value(1.0), "1"},
      {Value(-0.0), "0"},
      {Value(1e15), "1000000000000000"},
      {Value(4503599627370495.5), "4503599627370495.5"},
      {Value(std::uint64_t{9223372036854775807u}), "9223372036854775807"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(0), "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(c.value), std::string(kHeader) + "=" + c.written + "\n") << c.written;
  }
}

TEST(GcfWriter, IntegersOutsideInt64AreRefusedBeforeWriting) {
  const std::string tail =
      " is outside the canonical int64 domain [-9223372036854775808, 9223372036854775807]; model larger values as "
      "strings";
  auto big = gcf::write(Value(std::uint64_t{9223372036854775808u}));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "out_of_range: integer 9223372036854775808" + tail);

  auto whole = gcf::write(Value(1e20));
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "out_of_range: integer 100000000000000000000" + tail);

  // The shortest digits that read back, not the float's exact binary value (99999999999999991611392).
  auto shortest = gcf::write(Value(1e23));
  ASSERT_FALSE(shortest.ok());
  EXPECT_EQ(shortest.error(), "out_of_range: integer 100000000000000000000000" + tail);
  auto negative = gcf::write(Value(-1.2345e30));
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error(), "out_of_range: integer -1234500000000000000000000000000" + tail);
  auto lowest = gcf::write(Value(-9223372036854777856.0));  // the float just below -2^63
  ASSERT_FALSE(lowest.ok());
  EXPECT_EQ(lowest.error(), "out_of_range: integer -9223372036854778000" + tail);

  // The first offending number in depth-first key order is the one named.
  auto first = gcf::write(parse(R"({"a":{"b":[1,18446744073709551615]},"c":9223372036854775808})"));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "out_of_range: integer 18446744073709551615" + tail);
}

TEST(GcfWriter, ArrayForms) {
  // Mixed items and arrays of empty objects take the expanded form.
  EXPECT_EQ(body_of(R"({"m":[1,{"a":1},[2,3],[],[{"b":1}]]})"),
            "## m [5]\n"
            "@0 =1\n"
            "@1 {}\n"
            "  a=1\n"
            "@2 [2]: 2,3\n"
            "@3 [0]\n"
            "@4 [1]{b}\n"
            "  1\n");
  EXPECT_EQ(body_of(R"({"e":[{},{}]})"), "## e [2]\n@0 {}\n@1 {}\n");
  EXPECT_EQ(body_of(R"({"e":[]})"), "## e [0]\n");
  EXPECT_EQ(body_of(R"({"l":[[1],[2]]})"), "## l [2]\n@0 [1]: 1\n@1 [1]: 2\n");
}

TEST(GcfWriter, ObjectMembers) {
  // One member whose value is an object is a nested body; two make a keyed map.
  EXPECT_EQ(body_of(R"({"m":{"a":{"x":1}}})"), "## m\n  ## a\n    x=1\n");
  EXPECT_EQ(body_of(R"({"m":{"a":{"x":1},"b":{"y":2}}})"), "## m [2:]{key,x,y}\na|1|~\nb|~|2\n");
  // The key column takes a new name when "key" is a field.
  EXPECT_EQ(body_of(R"({"m":{"a":{"key":1,"_key":2},"b":{"key":3}}})"),
            "## m [2:]{__key,key,_key}\na|1|2\nb|3|~\n");
  // Keys that all contain ">" do not make a keyed map, nor do members that are not all objects.
  EXPECT_EQ(body_of(R"({"m":{"a":{"x>y":1},"b":{"x>z":2}}})"), "## m\n  ## a\n    \"x>y\"=1\n  ## b\n    \"x>z\"=2\n");
  EXPECT_EQ(body_of(R"({"m":{"a":{},"b":{}}})"), "## m\n  ## a\n  ## b\n");
  EXPECT_EQ(body_of(R"({"e":{}})"), "## e\n");
}

TEST(GcfWriter, TabularConstants) {
  // One row: no constant columns.
  EXPECT_EQ(body_of(R"({"t":[{"a":1,"b":"x"}]})"), "## t [1]{a,b}\n1|x\n");
  // Two identical rows: every column but the last is constant.
  EXPECT_EQ(body_of(R"({"t":[{"a":1,"b":"x","c":null},{"a":1,"b":"x","c":null}]})"),
            "## t [2]{a=1,b=x,c}\n-\n-\n");
  // A constant string holding "}" or needing quotes is quoted.
  EXPECT_EQ(body_of(R"({"t":[{"a":"x}","b":"-","c":1},{"a":"x}","b":"-","c":2}]})"),
            "## t [2]{a=\"x}\",b=\"-\",c}\n1\n2\n");
  // Key order of the rows does not matter; the first-met order makes the columns.
  EXPECT_EQ(body_of(R"({"t":[{"a":1,"b":2},{"b":3,"a":1}]})"), "## t [2]{a=1,b}\n2\n3\n");
  // No constants inside expanded items.
  EXPECT_EQ(body_of(R"({"x":[1,[{"a":1},{"a":1}]]})"), "## x [2]\n@0 =1\n@1 [2]{a}\n  1\n  1\n");
}

TEST(GcfWriter, MissingCellsAndNullCells) {
  EXPECT_EQ(body_of(R"({"t":[{"a":1,"b":null},{"a":2}]})"), "## t [2]{a,b}\n1|-\n2|~\n");
}

TEST(GcfWriter, Attachments) {
  EXPECT_EQ(body_of(R"({"t":[{"n":1,"o":{"x":1}},{"n":2,"o":[1,2]},{"n":3,"o":[]}]})"),
            "## t [3]{n,o}\n"
            "@0 1|^\n"
            ".o {}\n"
            "    x=1\n"
            "@1 2|^\n"
            ".o [2]: 1,2\n"
            "@2 3|^\n"
            ".o [0]\n");
  // Nested sections inside attachments go two levels deeper than the row.
  EXPECT_EQ(body_of(R"({"t":[{"n":1,"o":[{"x":[1]},{"x":2}]},{"n":2}]})"),
            "## t [2]{n,o}\n"
            "@0 1|^\n"
            ".o [2]{x}\n"
            "    @0 ^\n"
            "    .x [1]: 1\n"
            "    2\n"
            "2|~\n");
}

TEST(GcfWriter, LinesAfterAttachmentsNeverBeginWithABareDot) {
  // A bare "." there would name one more attachment of the row above; elsewhere such strings stay bare. (Member
  // keys beginning with "." are always quoted.)
  struct Case {
    const char* json;
    const char* body;
  };
  const Case cases[] = {
      {R"({"t":[{"a":{},"b":".x"},{"a":".y","b":".z"},{"a":".w","b":1}]})",
       "## t [3]{a,b}\n@0 ^|.x\n.a {}\n\".y\"|.z\n.w|1\n"},
      {R"({"m":{"p":{"a":[]},".q":{"a":1}}})", "## m [2:]{key,a}\n@0 p|^\n.a [0]\n\".q\"|1\n"},
      {R"({"t":[{"a":{}}],".k":[1,2]})", "## t [1]{a}\n@0 ^\n.a {}\n\".k\"[2]: 1,2\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_of(c.json), c.body) << c.json;
    auto back = gcf::read(written(parse(c.json)));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, parse(c.json)) << c.json;
  }
}

TEST(GcfWriter, InlineSchemas) {
  // Objects of at least three scalar members with the same keys in the same order.
  EXPECT_EQ(body_of(R"({"t":[{"n":1,"p":{"a":1,"b":2,"c":".x"}},{"n":2,"p":null},{"n":3,"p":{"a":4,"b":5,"c":6}}]})"),
            "## t [3]{n,p}\n"
            "@0 1|^{a,b,c}\n"
            "1|2|.x\n"
            "2|-\n"
            "@2 3|^\n"
            "4|5|6\n");
  // Two keys are too few.
  EXPECT_EQ(body_of(R"({"t":[{"p":{"a":1,"b":2}},{"p":{"a":3,"b":4}}]})"),
            "## t [2]{p}\n@0 ^\n.p {}\n    a=1\n    b=2\n@1 ^\n.p {}\n    a=3\n    b=4\n");
  // Arrays of scalar objects with the same key union.
  EXPECT_EQ(body_of(R"({"t":[{"n":1,"l":[{"a":1},{"a":2,"b":3}]},{"n":2,"l":[{"a":5,"b":4}]},{"n":3}]})"),
            "## t [3]{n,l}\n"
            "@0 1|^{a,b}\n"
            ".l [2]\n"
            "    1|~\n"
            "    2|3\n"
            "@1 2|^\n"
            ".l [1]\n"
            "    5|4\n"
            "3|~\n");
  // The same union in another order keeps the general form.
  EXPECT_EQ(body_of(R"({"t":[{"l":[{"a":1,"b":2}]},{"l":[{"b":4,"a":5}]}]})"),
            "## t [2]{l}\n@0 ^\n.l [1]{a,b}\n    1|2\n@1 ^\n.l [1]{b,a}\n    4|5\n");
  // A first cell beginning with "." is quoted so the line cannot pass for a named attachment.
  EXPECT_EQ(body_of(R"({"t":[{"p":{"a":".x","b":2,"c":3}}]})"), "## t [1]{p}\n@0 ^{a,b,c}\n\".x\"|2|3\n");
}

TEST(GcfWriter, KeyedMapRowsUseTheTabularCells) {
  EXPECT_EQ(body_of(R"({"m":{"1":{"x":"a|b"},"b c":{"x":{"y":1}}}})"),
            "## m [2:]{key,x}\n"
            "\"1\"|\"a|b\"\n"
            "@1 b c|^\n"
            ".x {}\n"
            "    y=1\n");
}

TEST(GcfWriter, BoundedWriteGivesUpOnLongTexts) {
  const Value value = parse(R"({"a":"abcdefghij","b":"abcdefghij"})");
  auto full = write_bounded(value, 1000);
  ASSERT_TRUE(full.ok());
  ASSERT_TRUE(full->has_value());
  EXPECT_EQ(**full, "GCF profile=generic\na=abcdefghij\nb=abcdefghij\n");
  auto cut = write_bounded(value, (*full)->size() - 1);
  ASSERT_TRUE(cut.ok());
  EXPECT_FALSE(cut->has_value());
}

}  // namespace
}  // namespace tesk::gcf
