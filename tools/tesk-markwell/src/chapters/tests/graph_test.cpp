// The table-of-contents graph rules on record lists as they arrive from JSON.

#include <gtest/gtest.h>

#include "chapter_bytes.hpp"

namespace tesk::chapters {
namespace {

using namespace testing;

// Checks the table-of-contents graph rules on record lists written as JSON text. graph_message
// parses the text, runs validate_toc_graph on the array and turns success into an empty string, so
// one table of rows can pair each input with its expected sentence. The rows cover each rule and
// which rule wins when several apply. Separate tests cover the 255-child limit and a 512-deep
// chain, with and without a closing ring.
std::string graph_message(std::string_view records) {
  const json::Value value = parse(records);
  const Status status = validate_toc_graph(value.as_array());
  return status.ok() ? "" : status.error();
}

// A readOnly record, a non-object entry and a non-string elementId all make the list opaque. A
// top-level table listed as a child counts as a repeat, while a table that is not top-level and
// lists itself is a cycle.
TEST(ChapterGraph, RulesInPassOrder) {
  struct Row {
    const char* records;
    const char* message;
  };
  // Each row holds a record list and the one sentence expected from it; an empty sentence means
  // the graph is accepted.
  const std::vector<Row> rows = {
      {R"([])", ""},
      {R"([{"elementId":"a","kind":"chapter"}])", ""},
      {R"([{"kind":"toc","elementId":"t","topLevel":true,"children":["a"]},{"kind":"chapter","elementId":"a"}])", ""},
      // A chapter listed by two tables is fine; one table listing it twice is not.
      {R"([{"kind":"toc","elementId":"t","topLevel":true,"children":["u","a"]},)"
       R"({"kind":"toc","elementId":"u","children":["a"]},{"kind":"chapter","elementId":"a"}])",
       ""},
      {R"([{"kind":"toc","elementId":"t","children":["a","a"]},{"kind":"chapter","elementId":"a"}])",
       "Repeated child or top-level TOC used as a child"},
      {R"([{"sourceIndex":0,"kind":"chapter","readOnly":true,"reason":"x"}])",
       "Opaque chapter identities prevent graph editing"},
      {R"([3])", "Opaque chapter identities prevent graph editing"},
      {R"([{"elementId":7}])", "Opaque chapter identities prevent graph editing"},
      {R"([{"elementId":""}])", "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {R"([{"elementId":"\u0100"}])", "Chapter IDs must use Latin-1 bytes"},
      {R"([{"kind":"chapter","elementId":"a"},{"kind":"toc","elementId":"a","children":["a"]}])",
       "Chapter and TOC IDs must be unique"},
      {R"([{"kind":"toc","elementId":"t","topLevel":true,"children":["a"]},)"
       R"({"kind":"toc","elementId":"u","topLevel":true,"children":["a"]},{"kind":"chapter","elementId":"a"}])",
       "Only one top-level TOC is allowed"},
      {R"([{"kind":"toc","elementId":"t"}])", "TOC children must be an array"},
      {R"([{"kind":"toc","elementId":"t","children":[]}])", "Each TOC needs 1\u2013255 children"},
      {R"([{"kind":"toc","elementId":"t","children":[1]}])", "TOC children must be IDs"},
      {R"([{"kind":"toc","elementId":"t","topLevel":true,"children":["t"]}])",
       "Repeated child or top-level TOC used as a child"},
      {R"([{"kind":"toc","elementId":"t","children":["t"]}])", "TOC graph contains a cycle"},
      {R"([{"kind":"toc","elementId":"A","children":["B"]},{"kind":"toc","elementId":"B","children":["A"]}])",
       "TOC graph contains a cycle"},
      {R"([{"kind":"toc","elementId":"t","children":["zz"]}])", "TOC references a missing chapter/TOC"},
      // The earliest pass decides: a missing child (pass 2) before a cycle (pass 3), a duplicate (pass 1) before
      // both.
      {R"([{"kind":"toc","elementId":"A","children":["B"]},{"kind":"toc","elementId":"B","children":["A","x"]}])",
       "TOC references a missing chapter/TOC"},
      {R"([{"kind":"toc","elementId":"A","children":["x"]},{"kind":"chapter","elementId":"A"}])",
       "Chapter and TOC IDs must be unique"},
  };
  // A failure prints the record text so the failing row can be found.
  for (const auto& row : rows) EXPECT_EQ(graph_message(row.records), row.message) << row.records;
}

// All 256 chapters exist and are distinct, so only the count rule can fail, one child past the 255
// a table may hold.
TEST(ChapterGraph, EveryChildListOf256IsRefused) {
  json::Array children;
  json::Array records;
  for (int i = 0; i < 256; ++i) {
    children.emplace_back("c" + std::to_string(i));
    records.emplace_back(json::Object{{"kind", "chapter"}, {"elementId", "c" + std::to_string(i)}});
  }
  records.emplace_back(json::Object{{"kind", "toc"}, {"elementId", "t"}, {"children", children}});
  EXPECT_EQ(validate_toc_graph(records).error(), "Each TOC needs 1\u2013255 children");
}

// A chain of 512 nested tables validates, and closing it into a ring is found, with no call depth to spare.
TEST(ChapterGraph, DeepChainNeedsNoRecursion) {
  // Tables t0 -> t1 -> ... -> t510, then either the chapter t511 or a table t511 that lists t0 again.
  const auto chain = [](bool ring) {
    json::Array records;
    for (int i = 0; i < 512; ++i) {
      const std::string id = "t" + std::to_string(i);
      // Without the ring, the last ID is a chapter and the loop stops, leaving 511 tables and one
      // chapter. With the ring, t511 is a table that lists t0 and closes a ring of 512 tables.
      if (i == 511 && !ring) {
        records.emplace_back(json::Object{{"kind", "chapter"}, {"elementId", id}});
        break;
      }
      const std::string next = i == 511 ? "t0" : "t" + std::to_string(i + 1);
      // Every table has topLevel false and exactly one child, so the two lists differ only in
      // their last record.
      records.emplace_back(json::Object{
          {"kind", "toc"}, {"elementId", id}, {"topLevel", false}, {"children", json::Array{json::Value(next)}}});
    }
    return records;
  };
  // The plain chain must pass even though no table in it is marked top-level.
  EXPECT_TRUE(validate_toc_graph(chain(false)).ok());
  EXPECT_EQ(validate_toc_graph(chain(true)).error(), "TOC graph contains a cycle");
}

}  // namespace
}  // namespace tesk::chapters
