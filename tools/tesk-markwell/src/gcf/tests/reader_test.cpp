/*
 * Checks gcf::read against fixed inputs by reading each text and comparing one string: the compact
 * JSON of the value on success, or the exact failure message on error. Most tests give only a
 * body, and expect_all puts the generic header line in front of it. HeaderLine writes whole texts,
 * header line included. The tests near the end build large inputs in code. They check that
 * repeated header fields, deep nesting, rows with many attachments and repeated long field names
 * are refused or read within a limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "gcf/gcf.hpp"

namespace tesk::gcf {
namespace {

// expect_all puts this line in front of every case body, so table bodies start at the first line
// after the header; HeaderLine and the nesting and size tests build their own first line.
const std::string kHeader = "GCF profile=generic\n";

// One row for expect_all; both strings are compared whole, so changing a single word of a failure
// message breaks every row that expects it.
struct ReadCase {
  const char* body;      // the text after the header line
  const char* expected;  // compact JSON of the value, or the failure message
};

// Turns success and failure into one string so that one table of pairs can cover both: the JSON
// text of the read value, or the error text.
std::string outcome(const std::string& text) {
  auto value = gcf::read(text);
  return value.ok() ? json::to_text(*value) : value.error();
}

// The body is streamed after a mismatch so a failing row can be found in the long tables.
void expect_all(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) EXPECT_EQ(outcome(kHeader + c.body), c.expected) << c.body;
}

// Empty input and input of only line breaks both count as empty, a tab after GCF does not separate
// it from the rest of the line, an unknown field such as version is accepted, CRLF endings read
// like LF, and a header with no newline and no body reads as an empty object.
TEST(GcfReader, HeaderLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "missing_header: empty input"},
      {"\r\n\n", "missing_header: empty input"},
      {"GCF", "missing_header: first line does not begin with GCF"},
      {"GCF\tprofile=generic\n", "missing_header: first line does not begin with GCF"},
      {"JSON profile=generic\n", "missing_header: first line does not begin with GCF"},
      {"GCF profile=generic junk\n", "malformed_header_field: junk"},
      {"GCF profile=generic profile=generic\n", "duplicate_header_field: profile"},
      {"GCF a=b\n", "missing_profile"},
      {"GCF profile=\n", "missing_profile"},
      {"GCF profile=other\n", "unknown_profile: other"},
      {"GCF profile=generic version=3\u3000x=1\r\nx=1\r\n", R"({"x":1})"},
      {"GCF profile=generic", "{}"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;
}

TEST(GcfReader, HeaderWithManyFieldsIsCheckedForRepeatsInOnePass) {
  // Hostile header lines may hold millions of fields; comparing each with all before it would never finish.
  std::string header = "GCF profile=generic";
  // Makes 300000 distinct fields f0 to f299999, so a check that compared each field with all
  // earlier ones would take about 4.5e10 comparisons.
  for (int i = 0; i < 300000; ++i) header += " f" + std::to_string(i) + "=1";
  EXPECT_EQ(outcome(header + "\nx=1\n"), R"({"x":1})");
  // The repeat is the last field on the line, so the check has to reach the very end before it can
  // find it.
  EXPECT_EQ(outcome(header + " f299999=2\nx=1\n"), "duplicate_header_field: f299999");
}

// A dash is null while the word null stays a string, +1 and 007 stay strings, -0 reads as 0, and
// 1e-400 becomes 0.0 instead of failing. In key = x the key drops its trailing space and the value
// keeps its leading one. A line starting with # is a comment only when it has no =. Each ## line
// opens an object whose members are indented two more spaces.
TEST(GcfReader, MembersAndScalars) {
  expect_all({
      {"", "{}"},
      {"x=", R"({"x":""})"},
      {"key = x", R"({"key":" x"})"},
      {"x=a=b", R"({"x":"a=b"})"},
      {"x=-\ny=true\nz=false\nw=null", R"({"x":null,"y":true,"z":false,"w":"null"})"},
      {"x=1.5e-7\ny=-0\nz=1E5\nw=+1\nv=007", R"({"x":1.5e-7,"y":0,"z":1e5,"w":"+1","v":"007"})"},
      {"x=-9223372036854775808\ny=18", R"({"x":-9223372036854775808,"y":18})"},
      {"x=1e-400", R"({"x":0.0})"},
      {"x=\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"", R"({"x":"a\"b\\c/d\b\f\n\r\té😀"})"},
      {"# a comment\n\nx=1\n    # indented comment\n#not a comment=2", R"({"x":1,"#not a comment":2})"},
      {"## o\n  a=1\n  ## p\n    b=2\nc=3", R"({"o":{"a":1,"p":{"b":2}},"c":3})"},
      {"## e\nx=1", R"({"e":{},"x":1})"},
      {"l[3]: a, \"b,c\" ,-", R"({"l":["a","b,c",null]})"},
      {"## l [+2]: 1,2", R"({"l":[1,2]})"},
      {"## l [0]\nm[0]:", R"({"l":[],"m":[]})"},
  });
}

// Leading whitespace sets the indentation, so a tab there is refused even on a comment line. After
// the first non-space character, a tab inside a value is kept as text, and a tab between the key
// and = is dropped like a space.
TEST(GcfReader, TabsBeforeTheFirstNonSpaceAreRefusedAndAfterItKept) {
  expect_all({
      {"\tx=1", "tab_indentation: tabs in leading whitespace"},
      {"x=1\n  \t# even a comment", "tab_indentation: tabs in leading whitespace"},
      {"x=\t1", "{\"x\":\"\\t1\"}"},
      {"x\t=1", R"({"x":1})"},
  });
}

// Inside quotes, =, [ and escaped quotes do not split key from value, in members, in section names
// or in field lists. A quoted key followed by text that is none of the known forms is refused, and
// the message shows the whole line escaped.
TEST(GcfReader, QuotedKeysAreFoundOutsideTheQuotes) {
  expect_all({
      {R"("a=b"=1)", R"({"a=b":1})"},
      {R"("a[b"=1)", R"({"a[b":1})"},
      {R"("a[b"[2]: x,y)", R"({"a[b":["x","y"]})"},
      {R"("q\"=" = 2)", R"({"q\"=":" 2"})"},
      {"## \"a b\" [1]: 1\n## \"c [d\"\n  x=1", R"({"a b":[1],"c [d":{"x":1}})"},
      {"## t [1]{\"x,y\",\"a=b\"=\"}\"}\n1", R"({"t":[{"x,y":1,"a=b":"}"}]})"},
      {"\"a\" x", "invalid_line: unexpected content in object body: \"\\\"a\\\" x\""},
  });
}

// Once the declared rows are read, a key=value or key[n]: line becomes a member of the enclosing
// object. A bare line instead counts as one row too many. A count that is too high shows up only
// when the next section begins, as in the last case.
TEST(GcfReader, MembersAfterATableBelongToTheObject) {
  expect_all({
      {"## t [1]{a}\n1\nafter=2", R"({"t":[{"a":1}],"after":2})"},
      {"## chapters [2]{id,title}\nc1|One\nc2|Two\nchaptersWritable=true\nchaptersLimited=false",
       R"({"chapters":[{"id":"c1","title":"One"},{"id":"c2","title":"Two"}],"chaptersWritable":true,)"
       R"("chaptersLimited":false})"},
      {"## custom [1]{name,value}\nmood|calm\nwarnings[1]: w",
       R"({"custom":[{"name":"mood","value":"calm"}],"warnings":["w"]})"},
      {"## m [2:]{key,a}\np|1\nq|2\nw[1]: x\ny=1", R"({"m":{"p":{"a":1},"q":{"a":2}},"w":["x"],"y":1})"},
      {"## t [1]{a}\n1\n2", "count_mismatch: declared count is fewer than the rows present"},
      {"## t [1]{a,b}\n1|2\n3|4", "count_mismatch: declared count is fewer than the rows present"},
      {"## t [3]{a}\n1\n2\n## u [0]", "count_mismatch: declared 3, got 2"},
  });
}

// A dash cell is null, while ~ is a missing cell that leaves the key out. {a=1} declares a
// constant column, which takes no cell in the rows. An @n row has ^ cells, whose values follow as
// .field lines. ^{a,b,c} gives an inline schema that later rows reuse for that field. An unnamed
// ## [2] makes the root an array, and [2:] makes a keyed map whose first column is the member key.
TEST(GcfReader, TabularRowsAndAttachments) {
  expect_all({
      {"## t [2]{a,b}\n1|-\n2|~", R"({"t":[{"a":1,"b":null},{"a":2}]})"},
      {"## t [2]{a=1,b,c=\"x}\"}\n-\n\"|\"", R"({"t":[{"a":1,"b":null,"c":"x}"},{"a":1,"b":"|","c":"x}"}]})"},
      {"## t [2]{n,o}\n@0 1|^\n.o {}\n    x=1\n@1 2|^\n  .o [2]: 1,2",
       R"({"t":[{"n":1,"o":{"x":1}},{"n":2,"o":[1,2]}]})"},
      {"## t [1]{a,b}\n@0 ^|^\n.b =x\n.a [1]\n    @0 =1", R"({"t":[{"a":[1],"b":"x"}]})"},
      // Inline schemas: an object line, and an array attachment.
      {"## t [2]{n,p}\n@0 1|^{a,b,c}\n1|~|3\n@1 2|^\n\".x\"|5|6",
       R"({"t":[{"n":1,"p":{"a":1,"c":3}},{"n":2,"p":{"a":".x","b":5,"c":6}}]})"},
      {"## t [2]{n,l}\n@0 1|^{a,b}\n.l [2]\n    1|~\n    2|3\n@1 2|^\n.l [1]\n    5|4",
       R"({"t":[{"n":1,"l":[{"a":1},{"a":2,"b":3}]},{"n":2,"l":[{"a":5,"b":4}]}]})"},
      {"## [2]{a}\n1\n2", R"([{"a":1},{"a":2}])"},
      {"## [2:]{k,a}\np|1\nq|~", R"({"p":{"a":1},"q":{}})"},
  });
}

TEST(GcfReader, NamedLinesAfterACompleteRowStayAttachmentsOfThatRow) {
  // The same rows at the root and inside an object: a named line after the last attachment never becomes a
  // member of the enclosing object.
  struct Case {
    const char* rows;
    const char* value;  // the table's value in the result, or the whole failure message
  };
  const Case cases[] = {
      {"## a [1]{x}\n@0 ^\n.x =1\n.x =2", "duplicate_attachment: x"},
      {"## a [1]{x}\n@0 ^\n.x =1\n  .x =2", "duplicate_attachment: x"},
      {"## a [1]{x}\n@0 ^\n.x =1\n.x=2", "duplicate_attachment: x"},
      {"## a [2]{x}\n@0 ^\n.x =1\n.x =2\n@1 ^\n.x =3", "duplicate_attachment: x"},
      {"## a [1]{x}\n@0 ^\n.x =1\n.z =1", "orphan_attachment: z"},
      {"## a [1]{x}\n@0 ^\n.x {}\n  .z =1", "orphan_attachment: z"},
      {"## a [1]{x,y}\n@0 ^|1\n.x =1\n.y =1", "orphan_attachment: y"},
      {"## a [1]{x}\n@0 ^\n.x =1\ny=1", R"([{"x":1}],"y":1)"},
      {"## a [1]{x}\n@0 ^\n.x {}\n    y=1\ny=1", R"([{"x":{"y":1}}],"y":1)"},
      {"## a [1]{x}\n@0 ^\ny=1", "missing inline schema for field: x"},
      {"## a [1]{x}\n@0 ^", "missing_attachment: x"},
      {"## a [1]{x,y}\n@0 ^|^\n.y =1", "missing_attachment: x"},
  };
  // Puts the prefix by in front of every line and ends each line with a newline. Because the loop
  // runs while start <= size, text without a final newline still emits its last line. Text that
  // ends in a newline would emit one more line holding only the prefix.
  auto indented = [](std::string text, const std::string& by) {
    std::string out;
    for (std::size_t start = 0; start <= text.size();) {
      // When no newline is left, find returns npos, and min clamps it to the end of the text.
      const std::size_t end = std::min(text.find('\n', start), text.size());
      out += by + text.substr(start, end - start) + "\n";
      start = end + 1;
    }
    return out;
  };
  // Each case runs twice: once at the root, and once indented two spaces under ## o, followed by a
  // sibling w=0. The failure message must be the same in both places, and a table value must come
  // out with w still a member of o.
  for (const Case& c : cases) {
    // Only table values start with [; every failure message here starts with a letter.
    const bool fails = c.value[0] != '[';
    EXPECT_EQ(outcome(kHeader + c.rows + "\n"), fails ? c.value : std::string(R"({"a":)") + c.value + "}") << c.rows;
    EXPECT_EQ(outcome(kHeader + "## o\n" + indented(c.rows, "  ") + "w=0\n"),
              fails ? c.value : std::string(R"({"o":{"a":)") + c.value + R"(},"w":0})")
        << "inside an object: " << c.rows;
  }
}

// Each @ line holds one item of any form, and the ids must count up from @0. A wrong id is
// reported by naming the id expected next. Fewer items than declared shows as count_mismatch at
// the end of input.
TEST(GcfReader, ExpandedItems) {
  expect_all({
      {"## m [4]\n@0 =1\n@1 {}\n  a=1\n@2 [2]: 2,3\n@3 [1]{b}\n  1\nz=0",
       R"({"m":[1,{"a":1},[2,3],[{"b":1}]],"z":0})"},
      {"## [2]\n@x =1\n@1 =2", "[1,2]"},
      {"## [2]\n@0 =1\n@5 =2", "invalid_item_id: expected @1, got @5"},
      {"## [3]\n@0 =1", "count_mismatch: declared 3, got 1"},
      {"## [1]\n@0 what", "invalid_line: unexpected content in expanded items: \"@0 what\""},
  });
}

// A count of [?] is counted while rows are read. A ##! counts= line, before or after the sections,
// gives the counts of the deferred sections in order. Both its number of entries and each value
// must match. A summary without a counts field counts as zero entries.
TEST(GcfReader, DeferredCountsAndTheSummary) {
  expect_all({
      {"## t [?]{a}\n1\n2\n3", R"({"t":[{"a":1},{"a":2},{"a":3}]})"},
      {"##! counts=2,1\n## t [?]{a}\n1\n2\n## l [?]: x", R"({"t":[{"a":1},{"a":2}],"l":["x"]})"},
      {"## t [?]{a}\n1\n2\n##! counts=3", "count_mismatch: section t declared 3 in summary, actual 2"},
      {"##! counts=1,2\n## t [?]: a", "count_mismatch: summary has 2 count entries but 1 deferred sections"},
      {"##! other=1\n## t [?]: a", "count_mismatch: summary has 0 count entries but 1 deferred sections"},
      {"##! counts=z\n## t [?]: a", "count_mismatch: invalid count value 'z'"},
      {"##! counts=2\n## m [?:]{k,a}\np|1\nq|2", R"({"m":{"p":{"a":1},"q":{"a":2}}})"},
  });
}

// A key must be unique across members and sections, and a line of spaces counts as content.
// Counts, field lists and keyed-map headers are checked before any row is read. ^ and ~ are
// refused everywhere except in tabular row cells.
TEST(GcfReader, Failures) {
  expect_all({
      {"=1\nx=2", "trailing_characters: extra lines after root scalar"},
      {"## [1]: a\nx=1", "count_mismatch: declared count is fewer than the rows present"},
      {"  x=1", "invalid_indent: indentation increases by more than one level"},
      {"## o\n    x=1", "invalid_indent: indentation increases by more than one level"},
      {"x=1\nx=2", "duplicate_key: x"},
      {"x=1\n## x", "duplicate_key: x"},
      {"a|b", "orphan_inline_attachment: a|b"},
      // A line of spaces only is not skipped.
      {"## o\n  \n  x=1", "invalid_line: unexpected content in object body: \"  \""},
      {"x=1\n   ", "invalid_indent: indentation increases by more than one level"},
      {"say \"x\"", "invalid_line: unexpected content in object body: \"say \\\"x\\\"\""},
      {"x[2]: a", "count_mismatch: declared 2, got 1"},
      {"x[2]: ", "count_mismatch: declared 2, got 0"},
      {"## x [2", "invalid_count"},
      {"## x [02]", "invalid_count: 02"},
      {"## x [a]", "invalid_count: a"},
      {"## x [0:]{k,a}", "keyed_map: zero count [0:] is invalid (an empty object is a \"## key\" line with no members)"},
      {"## x [1:]", "keyed_map: missing field declaration"},
      {"## x [1:]: a", "keyed_map: missing field declaration"},
      {"## x [1:]{k}\nq", "keyed_map: header must declare at least two fields"},
      {"## x [2:]{k,a}\nq|1\nq|2", "keyed_map: duplicate member key q"},
      {"## x [1:]{k,a}\n~|1", "keyed_map: row missing key column k"},
      {"## x [1]{a} y", "malformed_header_field: unexpected content after field declaration:  y"},
      {"## x [1]{a,b} group=a\n1|2", "grouped_section: grouped sections are not supported: group=a"},
      {"## x [1]{a", "invalid field declaration"},
      {"## x [1]{a,,b}", "invalid field declaration: "},
      {"## x [1]{1a}", "invalid field name: 1a"},
      {"## x [1]{@a}", "invalid field name: @a (an @ key column is valid only in a grouped section)"},
      {"## x [1]{a,a}", "duplicate_field_name: a"},
      {"## x [1]{a,b}\n1", "row_width_mismatch: expected 2 fields, got 1"},
      {"## x [1]{a}\n@0 ^\n.b =1", "orphan_attachment: b"},
      {"## x [1]{a,b,c}\n@0 ^|^|^\n.a =1\n.a =2", "duplicate_attachment: a"},
      {"## x [1]{a}\n@0 ^\n.a what", "invalid attachment form: .a what"},
      {"## x [1]{a}\n@0 ^\n1|2", "missing inline schema for field: a"},
      {"## x [1]{a}\n@0 ^{p,q}\n1", "inline_width_mismatch: a expected 2, got 1"},
      {"## x [1]{a}\n@0 ^", "missing_attachment: a"},
      {"## x [1]{a}\n@0 ^\nz=1", "missing inline schema for field: a"},
      {"## x [1]{a}\n@0 ^\n.a =^", "invalid_attachment_marker: ^ in non-tabular context"},
      {"## x [1]{a}\n@0 ^\n.a =~", "invalid_missing: ~ in non-tabular context"},
      {"=~", "invalid_missing: ~ outside tabular row cell"},
      {"x=^", "invalid_attachment_marker: ^ outside tabular row cell"},
      {"x[1]: ~", "invalid_missing: ~ outside tabular row cell"},
  });
}

TEST(GcfReader, QuotedStringFailures) {
  expect_all({
      {"x=\"abc", "unterminated_quote"},
      {"x=\"abc\\", "unterminated_quote"},
      {"x=\"a\"b", "trailing_characters: after closing quote"},
      {"x=\"\\q\"", "invalid_escape: unknown \\q"},
      {"x=\"\\\u00e9\"", "invalid_escape: unknown \\\u00e9"},
      {"x=\"\\u12\"", "invalid_escape: incomplete unicode"},
      {"x=\"\\u12zz\"", "invalid_escape: invalid unicode \\u12zz"},
      {"x=\"\\udc00\"", "invalid_surrogate: isolated low surrogate"},
      {"x=\"\\ud800\"", "invalid_surrogate: isolated high surrogate"},
      {"x=\"\\ud800x\"", "invalid_surrogate: expected low surrogate"},
      {"x=\"\\ud800\\u0041\"", "invalid_surrogate: invalid low surrogate \\u0041"},
      {"x=\"a\tb\"", "invalid_escape: unescaped control U+0009"},
  });
}

// Integers must fit int64 exactly. A float that overflows is refused, while an underflowing one
// reads as 0.0.
TEST(GcfReader, NumbersOutsideTheirRangeAreRefused) {
  const std::string tail =
      " is outside the canonical int64 domain [-9223372036854775808, 9223372036854775807]; model larger values as "
      "strings";
  // The temporary strings behind c_str() live to the end of the full expression, and that includes
  // the expect_all call, so the pointers stay valid while the cases run.
  expect_all({
      {"x=9223372036854775808", ("out_of_range: integer 9223372036854775808" + tail).c_str()},
      {"x=-9223372036854775809", ("out_of_range: integer -9223372036854775809" + tail).c_str()},
      {"x=1e400", "out_of_range: float 1e400 is outside the float64 domain"},
  });
}

// Each ## a line nests one object deeper, so 200 levels read and 400 pass the 256-level limit. The
// @0 [1] lines nest arrays through expanded items and must fail the same way, without recursing
// until the stack runs out.
TEST(GcfReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  auto nested = [](int levels) {
    std::string text = kHeader;
    // Line i has 2*i spaces, so the third line (i = 2) has four spaces and sits one level under
    // the second.
    for (int i = 0; i < levels; ++i) text += std::string(static_cast<std::size_t>(i) * 2, ' ') + "## a\n";
    return text;
  };
  EXPECT_TRUE(gcf::read(nested(200)).ok());
  EXPECT_EQ(outcome(nested(400)), "nesting_limit: values nest deeper than 256 levels");
  std::string items = kHeader + "## [1]\n";
  for (int i = 0; i < 400; ++i) items += std::string(static_cast<std::size_t>(i) * 2, ' ') + "@0 [1]\n";
  EXPECT_EQ(outcome(items), "nesting_limit: values nest deeper than 256 levels");
}

TEST(GcfReader, RowsWithManyAttachments) {
  // Attachments in reverse column order, on a row of many "^" cells.
  const int n = 3000;
  std::string fields, cells, attachments, expected;
  for (int i = 0; i < n; ++i) {
    fields += (i ? ",f" : "f") + std::to_string(i);
    cells += i ? "|^" : "^";
    // Attachment i names field n-1-i, so the first line is .f2999 =2999 and the last is .f0 =0.
    // The expected JSON still lists the fields in column order.
    attachments += ".f" + std::to_string(n - 1 - i) + " =" + std::to_string(n - 1 - i) + "\n";
    expected += (i ? ",\"f" : "\"f") + std::to_string(i) + "\":" + std::to_string(i);
  }
  EXPECT_EQ(outcome(kHeader + "## t [1]{" + fields + "}\n@0 " + cells + "\n" + attachments),
            "{\"t\":[{" + expected + "}]}");
}

TEST(GcfReader, RepeatedFieldNamesCannotBlowUpTheValue) {
  // Every row repeats a long field name and constant: a few bytes of text per row become hundreds of bytes.
  std::string text = kHeader + "## t [?]{" + std::string(200, 'k') + ",c=" + std::string(200, 'v') + "}\n";
  // 2000 one-cell rows come to about 4 KB of text. Each decoded row holds the 200-byte key and the
  // 200-byte constant, about 800000 bytes in all.
  for (int i = 0; i < 2000; ++i) text += "1\n";
  EXPECT_TRUE(gcf::read(text).ok());
  // The second argument is a byte limit on the decoded value. Without it the same text reads, and
  // 100000 is far below the decoded total.
  EXPECT_EQ(gcf::read(text, 100000).error(), "Decoded input exceeds byte limit");
}

}  // namespace
}  // namespace tesk::gcf
