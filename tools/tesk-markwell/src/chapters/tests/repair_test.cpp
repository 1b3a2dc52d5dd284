// Chapter repair: explicit removals, the rebuilt contents and the staged request that must match its review.

#include <gtest/gtest.h>

#include <algorithm>

#include "chapter_bytes.hpp"

namespace tesk::chapters {
namespace {

using namespace testing;

// Builds an inspected chapter record with no offsets and an empty, absent title. The end time is
// clamped to at least the start by std::max, so the default end of 0 gives a zero-length chapter.
json::Value chapter(std::uint64_t index, std::string_view id, std::uint32_t start, std::uint32_t end = 0) {
  return json::Object{{"sourceIndex", index},   {"readOnly", false},    {"elementId", id},
                      {"kind", "chapter"},      {"startTime", start},   {"endTime", std::max(start, end)},
                      {"startOffset", nullptr}, {"endOffset", nullptr}, {"title", ""},
                      {"titlePresent", false},  {"extraFrames", ""}};
}

// Builds an ordered TOC record whose children are element IDs. The IDs are copied into a JSON
// array in the given order.
json::Value toc(std::uint64_t index, std::string_view id, bool top_level, std::vector<std::string> children) {
  json::Array list;
  for (auto& c : children) list.emplace_back(c);
  return json::Object{{"sourceIndex", index},  {"readOnly", false}, {"elementId", id},  {"kind", "toc"},
                      {"topLevel", top_level}, {"ordered", true},   {"children", list}, {"title", ""},
                      {"titlePresent", false}, {"extraFrames", ""}};
}

// Gives count chapters with sourceIndex 0..count-1 and IDs "c0".."c{count-1}". All of them start
// at 0, so a rebuild keeps them in source order.
json::Array chapters(std::size_t count) {
  json::Array out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(chapter(i, "c" + std::to_string(i), 0));
  return out;
}

// Folds success into the report's JSON text and failure into its message, so one string comparison
// covers both outcomes.
std::string repair_outcome(const json::Array& source, std::string_view remove, bool rebuild) {
  auto report = repair_chapters(source, parse(remove), rebuild);
  return report.ok() ? text(*report) : report.error();
}

// Gives the elementId of each repaired record in output order. It assumes every record has a
// string elementId.
std::vector<std::string> ids_of(const json::Object& report) {
  std::vector<std::string> out;
  for (const auto& r : report.get("records").as_array()) out.push_back(r.as_object().get("elementId").as_string());
  return out;
}

// B starts at 0 and goes first, while A and C tie at 5000 and keep their source order. The old TOC
// names "missing", yet a rebuild drops it without that error, and the new table goes after the
// chapters.
TEST(ChapterRepair, RebuildOrdersByStartTimeStably) {
  const json::Array source = {chapter(0, "A", 5000), chapter(1, "B", 0), chapter(2, "C", 5000),
                              toc(3, "old", true, {"A", "missing"})};
  auto report = repair_chapters(source, json::Array{}, true);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(ids_of(*report), (std::vector<std::string>{"B", "A", "C", "tonewright-contents-1"}));
  EXPECT_EQ(text(report->get("records").as_array().back()),
            R"({"kind":"toc","elementId":"tonewright-contents-1","title":"Contents","titlePresent":true,)"
            R"("extraFrames":"","topLevel":true,"ordered":true,"children":["B","A","C"]})");
  // Each removal holds the source ordinal, the whole original record and a cause. Here the old TOC
  // is removed because the rebuild replaces it, not because it was listed.
  EXPECT_EQ(text(report->get("removed")),
            "[{\"sourceIndex\":3,\"record\":" + text(source[3]) +
                ",\"cause\":\"Contents reconstruction replaces the complete old TOC, including its nested "
                "metadata\"}]");
  EXPECT_EQ(report->get("rebuildContents"), json::Value(true));
}

// A table holds at most 255 children. 255 chapters fit one top-level table (256 records). 256
// chapters need child tables of 255 and 1 plus a top-level parent (256 + 3 = 259).
TEST(ChapterRepair, LargeRebuildsSplitIntoChildTables) {
  auto one = repair_chapters(chapters(255), json::Array{}, true);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->get("records").as_array().size(), 256u);
  EXPECT_EQ(one->get("records").as_array().back().as_object().get("children").as_array().size(), 255u);

  auto two = repair_chapters(chapters(256), json::Array{}, true);
  ASSERT_TRUE(two.ok()) << two.error();
  const json::Array& records = two->get("records").as_array();
  ASSERT_EQ(records.size(), 259u);
  // The generated tables follow the chapters: the child tables first, numbered in order, then the
  // top-level table last.
  const json::Object& first = records[256].as_object();
  const json::Object& second = records[257].as_object();
  const json::Object& top = records[258].as_object();
  EXPECT_EQ(first.get("elementId"), json::Value("tonewright-contents-1"));
  EXPECT_EQ(first.get("topLevel"), json::Value(false));
  EXPECT_EQ(first.get("children").as_array().size(), 255u);
  EXPECT_EQ(second.get("elementId"), json::Value("tonewright-contents-2"));
  EXPECT_EQ(text(second.get("children")), R"(["c255"])");
  EXPECT_EQ(top.get("elementId"), json::Value("tonewright-contents-3"));
  EXPECT_EQ(top.get("topLevel"), json::Value(true));
  EXPECT_EQ(text(top.get("children")), R"(["tonewright-contents-1","tonewright-contents-2"])");

  // 509 chapters need two child tables and one parent, 509 + 3 = 512, which is exactly the limit.
  // 510 chapters would need 513 records and are refused.
  auto full = repair_chapters(chapters(509), json::Array{}, true);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->get("records").as_array().size(), 512u);
  EXPECT_EQ(repair_outcome(chapters(510), "[]", true), "Rebuilt contents would exceed the 512-record limit");
}

// The kept chapter already uses "tonewright-contents-1", so the new table takes "-2". The old
// TOC's "-2" does not block it, because the rebuild removes that TOC.
TEST(ChapterRepair, GeneratedIdsAvoidKeptChaptersOnly) {
  const json::Array source = {chapter(0, "tonewright-contents-1", 0),
                              toc(1, "tonewright-contents-2", true, {"tonewright-contents-1"})};
  auto report = repair_chapters(source, json::Array{}, true);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(ids_of(*report), (std::vector<std::string>{"tonewright-contents-1", "tonewright-contents-2"}));
}

TEST(ChapterRepair, RulesInOrder) {
  // A read-only record carries no elementId. Only removing it lets graph editing proceed.
  const json::Value protected_record =
      json::Object{{"sourceIndex", 4}, {"kind", "chapter"}, {"readOnly", true}, {"reason", "x"}};
  const json::Array valid = {chapter(1, "a", 0), chapter(2, "b", 10), toc(3, "t", true, {"a", "b"})};
  json::Array with_protected = valid;
  with_protected.push_back(protected_record);
  struct Row {
    const char* name;
    json::Array source;
    const char* remove;
    bool rebuild;
    std::string expected;  // a message, or the element IDs of the repaired records and the removal causes
  };
  // Renders a report as the repaired IDs separated by spaces ("?" for a non-string ID), then "|",
  // then each removal as sourceIndex and the first 8 characters of its cause. For example,
  // "3:Contents" is the rebuild cause.
  const auto summary = [](const json::Array& source, const char* remove, bool rebuild) {
    auto report = repair_chapters(source, parse(remove), rebuild);
    if (!report.ok()) return report.error();
    std::string out;
    for (const auto& r : report->get("records").as_array()) {
      const json::Value& id = r.as_object().get("elementId");
      out += (id.is_string() ? id.as_string() : "?") + " ";
    }
    out += "|";
    for (const auto& r : report->get("removed").as_array()) {
      out += " " + std::to_string(r.as_object().get("sourceIndex").as_uint()) + ":" +
             r.as_object().get("cause").as_string().substr(0, 8);
    }
    return out;
  };
  // Without a rebuild, removing b leaves t dangling and fails, while a rebuild replaces t. A table
  // that is listed explicitly gets the explicit cause, not the rebuild cause. Removing everything
  // gives no records at all. Ordinals match sourceIndex values, so 9 is unknown. A sourceIndex
  // above 65535 or a non-object entry is refused as an invalid ordinal.
  const std::vector<Row> rows = {
      {"nothing to do", valid, "[]", false, "a b t |"},
      {"listed chapter removed", valid, "[2]", false, "TOC references a missing chapter/TOC"},
      {"listed chapter removed with rebuild", valid, "[2]", true, "a tonewright-contents-1 | 2:Explicit 3:Contents"},
      {"table named for removal", valid, "[3]", true, "a b tonewright-contents-1 | 3:Explicit"},
      {"protected removed", with_protected, "[4]", false, "a b t | 4:Explicit"},
      {"protected kept in a rebuild", with_protected, "[]", true,
       "Remove or resolve protected chapter records before rebuilding contents"},
      {"protected kept without rebuild", with_protected, "[]", false,
       "Opaque chapter identities prevent graph editing"},
      {"everything removed", valid, "[1,2,3]", true, "| 1:Explicit 2:Explicit 3:Explicit"},
      {"repeated ordinal", valid, "[3,3]", false, "Unknown or repeated repair removal ordinal"},
      {"unknown ordinal", valid, "[9]", false, "Unknown or repeated repair removal ordinal"},
      {"fractional ordinal", valid, "[3.0]", false, "Repair removals must be source ordinals"},
      {"negative ordinal", valid, "[-3]", false, "Repair removals must be source ordinals"},
      {"remove missing", valid, "null", false, "Repair removals must be an array of at most 512 source ordinals"},
      {"ordinal above 65535", {chapter(65536, "a", 0)}, "[]", false, "Invalid inspected chapter ordinal"},
      {"source entry not an object", {json::Value(1)}, "[]", false, "Invalid inspected chapter ordinal"},
      {"repeated source ordinal",
       {chapter(1, "a", 0), chapter(1, "b", 0)},
       "[]",
       false,
       "Invalid inspected repair source"},
      {"readOnly missing", {json::Object{{"sourceIndex", 1}}}, "[]", false, "Invalid inspected repair source"},
      {"duplicate IDs in a rebuild",
       {chapter(1, "a", 0), chapter(2, "a", 0)},
       "[]",
       true,
       "Choose which duplicate chapter ID to retain before rebuilding contents"},
      {"start time not a number",
       {json::Object{
           {"sourceIndex", 1}, {"readOnly", false}, {"kind", "chapter"}, {"elementId", "a"}, {"startTime", "0"}}},
       "[]",
       true,
       "Chapter startTime must be a uint32"},
      {"id missing in a rebuild",
       {json::Object{{"sourceIndex", 1}, {"readOnly", false}, {"kind", "chapter"}}},
       "[]",
       true,
       "Chapter elementId must be a string"},
  };
  // The row name is printed on a mismatch, so a failing rule can be found.
  for (const auto& row : rows) EXPECT_EQ(summary(row.source, row.remove, row.rebuild), row.expected) << row.name;

  // The list holds 513 copies of ordinal 1, yet the size message wins over the repeated-ordinal
  // message. The length check therefore runs first.
  json::Array remove_513;
  for (int i = 0; i < 513; ++i) remove_513.emplace_back(1);
  EXPECT_EQ(repair_chapters(valid, json::Value(remove_513), false).error(),
            "Repair removals must be an array of at most 512 source ordinals");
  // 513 source records are refused even without a rebuild.
  EXPECT_EQ(repair_outcome(chapters(513), "[]", false),
            "Repair requires all chapter records within the 512-record limit");
}

// The staged request: re-inspects the tag, re-runs the repair and insists on the approved target.
class RepairRequest : public ::testing::Test {
 protected:
  // A table that lists "ch1", which the tag does not hold (the chapter is "ch2").
  id3::Id3FrameWalk walk =
      walk_frames(4, {frame(4, "TIT2", hex("03 41")), frame(4, "CTOC", ctoc_body("toc", 0x03, {"ch0", "ch1"})),
                      frame(4, "CHAP", chap_body("ch0", 0, 10, 0xFFFFFFFF, 0xFFFFFFFF)),
                      frame(4, "CHAP", chap_body("ch2", 10, 20, 0xFFFFFFFF, 0xFFFFFFFF))});
  // The source is whatever inspection reports for this walk. The requests and targets below are
  // built from it, so they match the tag unless a test alters them.
  json::Value source = inspect_chapters(walk).get("records");

  // A reviewed request with no explicit removals. Only the rebuild choice varies between tests.
  json::Value request(bool rebuild = true) const {
    return json::Object{
        {"reviewed", true}, {"source", source}, {"remove", json::Array{}}, {"rebuildContents", rebuild}};
  }
  // The target the reviewer would have approved: the same repair with a rebuild. It dereferences
  // the result without checking it, so it relies on this source repairing cleanly.
  json::Value approved() const { return repair_chapters(source.as_array(), json::Array{}, true)->get("records"); }
};

// Walk frame 1 is the old CTOC (frame 0 is TIT2), and it is the only frame removed. The new CTOC
// lists ch0 and ch2 in start-time order. It embeds a TIT2 of size 9, which is one encoding byte
// plus the 8 bytes of "Contents".
TEST_F(RepairRequest, MatchingTargetReplacesTheTableOnly) {
  auto changes = parse_repair_request(walk, request(), approved());
  ASSERT_TRUE(changes.ok()) << changes.error();
  EXPECT_EQ(changes->remove, (std::set<std::size_t>{1}));
  ASSERT_EQ(changes->add.size(), 1u);
  EXPECT_EQ(changes->add[0].id, "CTOC");
  EXPECT_EQ(test::to_hex(changes->add[0].body),
            test::to_hex(cat({id_bytes("tonewright-contents-1"), hex("03 02"), id_bytes("ch0"), id_bytes("ch2"),
                              bytes_of("TIT2"), hex("00 00 00 09 00 00 03"), bytes_of("Contents")})));
}

TEST_F(RepairRequest, RefusalsInOrder) {
  const auto message = [&](const json::Value& repair, const json::Value& target) {
    auto changes = parse_repair_request(walk, repair, target);
    return changes.ok() ? std::string("ok") : changes.error();
  };
  // The shape check comes before anything else.
  EXPECT_EQ(message(json::Array{}, approved()), "Chapter repair must be an object");
  json::Value unreviewed = request();
  // reviewed must be true. Clearing it gets the same message as a missing key.
  unreviewed.as_object().set("reviewed", false);
  EXPECT_EQ(message(unreviewed, approved()),
            "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval");
  json::Value three = request();
  three.as_object().erase("remove");
  EXPECT_EQ(message(three, approved()),
            "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval");
  json::Value changed = request();
  // Dropping the last record makes the source differ from a fresh inspection of the walk.
  changed.as_object().set("source", json::Array(source.as_array().begin(), source.as_array().end() - 1));
  EXPECT_EQ(message(changed, approved()), "Chapter repair source is incomplete or changed; review again");
  json::Value bad_choice = request();
  // The string "true" is not accepted as a boolean.
  bad_choice.as_object().set("rebuildContents", "true");
  EXPECT_EQ(message(bad_choice, approved()), "Rebuild choice must be boolean");
  // Without a rebuild the old table still names ch1. Re-running the repair fails before any
  // comparison with the target.
  EXPECT_EQ(message(request(false), approved()), "TOC references a missing chapter/TOC");
  json::Value target = approved();
  // The result is compared with the whole target, so a changed title alone refuses it.
  target.as_array().back().as_object().set("title", "Other");
  EXPECT_EQ(message(request(), target), "Chapter repair differs from the approved complete target");

  // Member order inside the approved records does not matter.
  json::Value reordered = approved();
  // Moving "kind" to the end of the record keeps the same members. The comparison is by value,
  // regardless of key order.
  json::Object& last = reordered.as_array().back().as_object();
  const json::Value kind = last.get("kind");
  last.erase("kind");
  last.set("kind", kind);
  EXPECT_EQ(message(request(), reordered), "ok");
}

// A version-3 tag with 513 chapters. Even when inspection's own records are passed back as both
// source and target, the request is refused, so a tag past the limit is not repaired.
TEST(RepairRequestLimits, LimitedTagIsNeverRepaired) {
  Bytes frames;
  for (int i = 0; i < 513; ++i) {
    const Bytes f = frame(3, "CHAP", chap_body("c" + std::to_string(i), 0, 1, 0xFFFFFFFF, 0xFFFFFFFF));
    frames.insert(frames.end(), f.begin(), f.end());
  }
  const auto walk = walk_of(fx::tag(3, 0, frames));
  const json::Value records = inspect_chapters(walk).get("records");
  const json::Value repair =
      json::Object{{"reviewed", true}, {"source", records}, {"remove", json::Array{}}, {"rebuildContents", false}};
  EXPECT_EQ(parse_repair_request(walk, repair, records).error(),
            "Chapter repair source is incomplete or changed; review again");
}

}  // namespace
}  // namespace tesk::chapters
