// A proposed chapter list against the inspected records: frames to leave out, new frames and their exact bytes.

#include <gtest/gtest.h>

#include <functional>

#include "chapter_bytes.hpp"

namespace tesk::chapters {
namespace {

using namespace testing;

// Reduces a build result to "ID:hex body" or "error: message", so one string comparison checks the
// frame ID and every body byte.
std::string body_hex(const Result<id3::NewFrame>& frame) {
  return frame.ok() ? frame->id + ":" + test::to_hex(frame->body) : "error: " + frame.error();
}

TEST(ChapterFrameBuild, TocTitleBodiesMatchTheirLayout) {
  const json::Value toc =
      parse(R"({"kind":"toc","elementId":"toc","topLevel":true,"ordered":false,"children":["c1","c2"],)"
            R"("title":"Contents","titlePresent":true,"extraFrames":""})");
  // Expected v2.4 body: flags 0x02 (top level set, ordered clear) and a child count of 2, then the
  // two children. TIT2 follows with syncsafe size 9 (one encoding byte plus eight text bytes),
  // zero flags, encoding 3 (UTF-8) and no terminator.
  const Bytes v4 = cat({id_bytes("toc"), hex("02 02"), id_bytes("c1"), id_bytes("c2"), bytes_of("TIT2"),
                        hex("00 00 00 09 00 00 03"), bytes_of("Contents")});
  EXPECT_EQ(body_hex(build_chapter_frame(toc, nullptr, 4)), "CTOC:" + test::to_hex(v4));
}

TEST(ChapterFrameBuild, ChapterTitleInV23IsUtf16WithMark) {
  const json::Value chapter =
      parse(R"({"kind":"chapter","elementId":"ch0","startTime":0,"endTime":1000,"startOffset":null,"endOffset":null,)"
            R"("title":"Contents","titlePresent":true,"extraFrames":""})");
  // In v2.3 the title is UTF-16 with the FF FE mark: size 0x13 = 19 = 1 encoding byte + 2 mark
  // bytes + 8 characters × 2. End time 1000 is 00 00 03 E8, and the null offsets become FF FF FF
  // FF.
  const Bytes v3 = cat({id_bytes("ch0"), hex("00 00 00 00 00 00 03 E8 FF FF FF FF FF FF FF FF"), bytes_of("TIT2"),
                        hex("00 00 00 13 00 00 01 FF FE 43 00 6F 00 6E 00 74 00 65 00 6E 00 74 00 73 00")});
  EXPECT_EQ(body_hex(build_chapter_frame(chapter, nullptr, 3)), "CHAP:" + test::to_hex(v3));
}

TEST(ChapterFrameBuild, EmptyPresentTitleHoldsOnlyTheEncoding) {
  const json::Value chapter =
      parse(R"({"kind":"chapter","elementId":"c","startTime":5,"endTime":5,"startOffset":null,"endOffset":null,)"
            R"("title":"","titlePresent":true,"extraFrames":""})");
  // The ID c with its terminator, start and end time 5, and both offsets FF FF FF FF.
  const Bytes fixed = hex("63 00 00 00 00 05 00 00 00 05 FF FF FF FF FF FF FF FF");
  // A present but empty title still writes a TIT2: size 1 in v2.4 (the encoding byte only) and
  // size 3 in v2.3 (encoding 1 plus the mark).
  EXPECT_EQ(body_hex(build_chapter_frame(chapter, nullptr, 4)),
            "CHAP:" + test::to_hex(cat({fixed, bytes_of("TIT2"), hex("00 00 00 01 00 00 03")})));
  EXPECT_EQ(body_hex(build_chapter_frame(chapter, nullptr, 3)),
            "CHAP:" + test::to_hex(cat({fixed, bytes_of("TIT2"), hex("00 00 00 03 00 00 01 FF FE")})));
}

TEST(ChapterFrameBuild, RecordRulesHaveTheirSentences) {
  // A valid TOC with no title. Each row makes one change and expects that exact message, or "" for
  // success.
  const char* base = R"({"kind":"toc","elementId":"t","topLevel":false,"ordered":true,"children":["a"],)"
                     R"("title":"","titlePresent":false,"extraFrames":""})";
  struct Row {
    std::function<void(json::Object&)> change;
    std::string message;
  };
  // Limits the rows pin down: an empty children array breaks the 1–255 rule, and a TOC may not
  // carry chapter fields such as startTime. readOnly false passes but true is refused. A malformed
  // extraFrames string fails as an encoding error, while a well-formed one fails because new
  // records cannot add sub-frames. A present title of 65536 bytes passes, but 65537 bytes or an
  // embedded NUL exceeds the bounds.
  const std::vector<Row> rows = {
      {[](json::Object& r) { r.set("children", json::Array{json::Value(1)}); }, "TOC child must be an ID"},
      {[](json::Object& r) { r.set("children", json::Array{}); }, "Each TOC needs 1\u2013255 children"},
      {[](json::Object& r) { r.set("children", "a"); }, "TOC children must be an array"},
      {[](json::Object& r) { r.set("ordered", 1); }, "Chapter ordered must be boolean"},
      {[](json::Object& r) { r.set("kind", "toc2"); }, "Unknown chapter kind"},
      {[](json::Object& r) { r.erase("kind"); }, "Chapter kind must be a string"},
      {[](json::Object& r) { r.set("startTime", 0); }, "Unknown/protected chapter properties"},
      {[](json::Object& r) { r.set("readOnly", true); }, "Unknown/protected chapter properties"},
      {[](json::Object& r) { r.set("readOnly", false); }, ""},
      {[](json::Object& r) { r.set("extraFrames", "QQ="); }, "Invalid opaque chapter subframe encoding"},
      {[](json::Object& r) { r.set("extraFrames", "QQ=="); }, "New chapters cannot inject opaque subframes"},
      {[](json::Object& r) { r.set("title", "x"); }, "A named chapter needs titlePresent"},
      {[](json::Object& r) { r.set("title", std::string("a\0b", 3)); }, "Chapter title exceeds text bounds"},
      {[](json::Object& r) { r.set("title", std::string(65537, 'a')); }, "Chapter title exceeds text bounds"},
      {[](json::Object& r) {
         r.set("title", std::string(65536, 'a'));
         r.set("titlePresent", true);
       },
       ""},
      {[](json::Object& r) { r.erase("title"); }, "Chapter title must be a string"},
      {[](json::Object& r) { r.set("elementId", "\u20ac"); }, "Chapter IDs must use Latin-1 bytes"},
  };
  for (const auto& row : rows) {
    // Each row starts from a fresh parse of base, so changes never accumulate.
    json::Value record = parse(base);
    row.change(record.as_object());
    auto frame = build_chapter_frame(record, nullptr, 4);
    EXPECT_EQ(frame.ok() ? "" : frame.error(), row.message) << row.message;
  }
  // A record that is not an object is refused before any field is read.
  EXPECT_EQ(build_chapter_frame(json::Value(3), nullptr, 4).error(), "Chapter records must be objects");
}

// Source records as an inspection reports them: a chapter with a start byte offset, one with retained
// sub-frames, and the top-level table listing both.
constexpr const char* kSource =
    R"([{"sourceIndex":2,"readOnly":false,"elementId":"ch0","kind":"chapter","startTime":0,"endTime":1000,)"
    R"("startOffset":1234,"endOffset":null,"title":"One","titlePresent":true,"extraFrames":""},)"
    R"({"sourceIndex":3,"readOnly":false,"elementId":"ch1","kind":"chapter","startTime":1000,"endTime":2000,)"
    R"("startOffset":null,"endOffset":null,"title":"Two","titlePresent":true,)"
    R"("extraFrames":"V09BUgAAAAgAAGh0dHA6Ly94AAAAAA=="},)"
    R"({"sourceIndex":4,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,"ordered":true,)"
    R"("children":["ch0","ch1"],"title":"","titlePresent":false,"extraFrames":""}])";

// A fresh chapter with no sourceIndex and both offsets null; rows append it to stand for an added
// record.
constexpr const char* kNewChapter =
    R"({"kind":"chapter","elementId":"ch2","startTime":2000,"endTime":3000,"startOffset":null,"endOffset":null,)"
    R"("title":"Three","titlePresent":true,"extraFrames":""})";

// The outcome in one line: the removed ordinals and the new frame IDs, or the message.
std::string outcome(const Result<id3::FrameChanges>& changes) {
  if (!changes.ok()) return changes.error();
  std::string out = "remove";
  // Removed entries are listed by sourceIndex, so retitling ch1 (index 3) gives "remove 3".
  for (auto ordinal : changes->remove) out += " " + std::to_string(ordinal);
  out += "; add";
  for (const auto& frame : changes->add) out += " " + frame.id;
  return out;
}

TEST(ChapterEdits, ProposalRulesInOrder) {
  struct Row {
    const char* name;
    std::function<void(json::Array&)> change;
    std::string expected;
  };
  // Returns a reference to record i, so rows edit the proposal in place.
  const auto record = [](json::Array& list, std::size_t i) -> json::Object& { return list[i].as_object(); };
  // Key expectations: dropping ch1 while the TOC still lists it fails the graph check, and
  // clearing the list removes ordinals 2, 3 and 4. Moving ch0's start from 0 to 10 while it keeps
  // offset 1234 is refused until startOffset is null. A sourceIndex of 3.0 is refused although it
  // is integral. 4294967296 is 2^32, one past the uint32 range.
  const std::vector<Row> rows = {
      {"unchanged", [](json::Array&) {}, "remove; add"},
      {"members reordered",
       [&](json::Array& l) {
         // Moving title to the end of the member order must not count as a change.
         json::Object& r = record(l, 0);
         const json::Value title = r.get("title");
         r.erase("title");
         r.set("title", title);
       },
       "remove; add"},
      {"retitled", [&](json::Array& l) { record(l, 1).set("title", "Second"); }, "remove 3; add CHAP"},
      {"dropped chapter still listed", [](json::Array& l) { l.erase(l.begin() + 1); },
       "TOC references a missing chapter/TOC"},
      {"everything removed", [](json::Array& l) { l.clear(); }, "remove 2 3 4; add"},
      {"new chapter", [](json::Array& l) { l.push_back(parse(kNewChapter)); }, "remove; add CHAP"},
      {"new chapter with a numeric offset",
       [](json::Array& l) {
         l.push_back(parse(kNewChapter));
         // A new chapter may only carry null offsets; 0 is refused like any other number.
         l.back().as_object().set("startOffset", 0);
       },
       "Keep chapter byte offsets or explicitly clear them to use timestamps"},
      {"new chapter without endOffset",
       [](json::Array& l) {
         l.push_back(parse(kNewChapter));
         // A missing endOffset is refused just like a number, so null must be written out.
         l.back().as_object().erase("endOffset");
       },
       "Keep chapter byte offsets or explicitly clear them to use timestamps"},
      {"moved start keeping offset 1234", [&](json::Array& l) { record(l, 0).set("startTime", 10); },
       "Changing an indexed chapter time requires explicitly clearing its byte offset"},
      {"moved start clearing the offset",
       [&](json::Array& l) {
         record(l, 0).set("startTime", 10);
         // With the offset cleared, the moved chapter is rebuilt: ordinal 2 goes out and one CHAP
         // comes in.
         record(l, 0).set("startOffset", nullptr);
       },
       "remove 2; add CHAP"},
      {"offset changed to another number", [&](json::Array& l) { record(l, 0).set("startOffset", 1235); },
       "Keep chapter byte offsets or explicitly clear them to use timestamps"},
      {"record without elementId", [&](json::Array& l) { record(l, 1).erase("elementId"); },
       "Opaque chapter identities prevent graph editing"},
      {"sourceIndex 3.0", [&](json::Array& l) { record(l, 1).set("sourceIndex", 3.0); },
       "Invalid chapter source index"},
      {"sourceIndex -1", [&](json::Array& l) { record(l, 1).set("sourceIndex", -1); }, "Invalid chapter source index"},
      {"sourceIndex repeated", [&](json::Array& l) { record(l, 1).set("sourceIndex", 2); },
       "Repeated chapter source index"},
      {"sourceIndex unknown", [&](json::Array& l) { record(l, 1).set("sourceIndex", 9); },
       "Unknown chapter source index"},
      {"kind changed",
       [&](json::Array& l) {
         json::Object& r = record(l, 1);
         // Turning ch1 into a TOC strips its chapter fields so the record is a valid TOC; the
         // refusal comes from the kind change alone.
         for (const char* key : {"startTime", "endTime", "startOffset", "endOffset"}) r.erase(key);
         r.set("kind", "toc");
         r.set("topLevel", false);
         r.set("ordered", false);
         r.set("children", json::Array{json::Value("ch0")});
       },
       "Original chapter kind and opaque subframes must be retained"},
      {"retained sub-frames dropped", [&](json::Array& l) { record(l, 1).set("extraFrames", ""); },
       "Original chapter kind and opaque subframes must be retained"},
      {"readOnly set on an editable source", [&](json::Array& l) { record(l, 1).set("readOnly", true); },
       "Unknown/protected chapter properties"},
      {"new record marked readOnly",
       [](json::Array& l) {
         l.push_back(parse(kNewChapter));
         l.back().as_object().set("readOnly", true);
       },
       "Unknown/protected chapter properties"},
      {"end before start", [&](json::Array& l) { record(l, 1).set("endTime", 999); }, "Chapter end precedes its start"},
      {"time beyond 32 bits", [&](json::Array& l) { record(l, 1).set("endTime", 4294967296ull); },
       "Chapter endTime must be a uint32"},
      {"a record that is not an object", [](json::Array& l) { l.emplace_back("x"); },
       "Opaque chapter identities prevent graph editing"},
  };
  const json::Array source = parse(kSource).as_array();
  for (const auto& row : rows) {
    // Each row edits its own copy, and the unchanged source is passed alongside it for comparison.
    json::Array proposal = source;
    row.change(proposal);
    EXPECT_EQ(outcome(apply_chapter_edit_list(4, source, true, json::Value(proposal))), row.expected) << row.name;
  }
  // A proposal that is not an array is refused outright.
  EXPECT_EQ(outcome(apply_chapter_edit_list(4, source, true, json::Value(json::Object{}))),
            "__chapters must be an array");
}

TEST(ChapterEdits, OffsetsFollowTheirRules) {
  const json::Array source = parse(kSource).as_array();
  json::Array proposal = source;
  proposal[0].as_object().set("title", "Renamed");  // times untouched: the offset 1234 stays
  auto kept = apply_chapter_edit_list(4, source, true, json::Value(proposal));
  ASSERT_TRUE(kept.ok()) << kept.error();
  ASSERT_EQ(kept->add.size(), 1u);
  // Body bytes 12 to 19 are the two offsets: 1234 is 00 00 04 D2, and the null end offset stays FF
  // FF FF FF.
  EXPECT_EQ(test::to_hex(Bytes(kept->add[0].body.begin() + 12, kept->add[0].body.begin() + 20)),
            test::to_hex(hex("00 00 04 D2 FF FF FF FF")));

  proposal[0].as_object().set("startTime", 10);
  proposal[0].as_object().set("startOffset", nullptr);
  auto cleared = apply_chapter_edit_list(4, source, true, json::Value(proposal));
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // Bytes 4 to 19: start 10 (0A), end 1000 (03 E8), and both offsets now FF FF FF FF.
  EXPECT_EQ(test::to_hex(Bytes(cleared->add[0].body.begin() + 4, cleared->add[0].body.begin() + 20)),
            test::to_hex(hex("00 00 00 0A 00 00 03 E8 FF FF FF FF FF FF FF FF")));

  // A replaced chapter keeps its retained sub-frames after the new title.
  json::Array retitled = source;
  retitled[1].as_object().set("title", "");
  retitled[1].as_object().set("titlePresent", false);
  // A v2.3 rebuild with the title absent writes no TIT2, so the retained sub-frame bytes follow
  // the chapter fields directly.
  auto plain = apply_chapter_edit_list(3, source, true, json::Value(retitled));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(test::to_hex(plain->add[0].body),
            test::to_hex(cat({chap_body("ch1", 1000, 2000, 0xFFFFFFFF, 0xFFFFFFFF),
                              hex("57 4F 41 52 00 00 00 08 00 00"), bytes_of("http://x"), Bytes(4, 0)})));
}

TEST(ChapterEdits, ProtectedGraphOnlyAcceptsItsOwnRecords) {
  json::Array source = parse(kSource).as_array();
  // A read-only record with no elementId, which only the record itself can match.
  source.emplace_back(json::Object{{"sourceIndex", 5}, {"kind", "chapter"}, {"readOnly", true}, {"reason", "x"}});
  // Unchanged, even with writable false: nothing to do.
  EXPECT_EQ(outcome(apply_chapter_edit_list(4, source, false, json::Value(source))), "remove; add");
  // The same records in another order leave the shortcut and meet the writable rule.
  json::Array reversed(source.rbegin(), source.rend());
  EXPECT_EQ(outcome(apply_chapter_edit_list(4, source, false, json::Value(reversed))),
            "Chapter graph is protected or exceeds 512 records");

  // A writable source with a read-only record: it may stay as it is, but not change or go.
  const json::Value protected_record = source.back();
  json::Array writable_source = parse(kSource).as_array();
  writable_source.push_back(protected_record);
  json::Array without = parse(kSource).as_array();
  // The graph check sees the protected record first when it is proposed, so only its absence reaches the rules.
  EXPECT_EQ(outcome(apply_chapter_edit_list(4, writable_source, true, json::Value(without))),
            "Protected chapter cannot be removed");
  // A source whose read-only record carries an ID: editing it is refused, keeping it equal is fine.
  json::Array id_source = parse(kSource).as_array();
  // Marking ch1 read-only in the source protects it even though it has an ID.
  id_source[1].as_object().set("readOnly", true);
  json::Array edited = id_source;
  edited[1].as_object().set("title", "Other");
  // Setting readOnly false in the proposal does not lift the protection.
  edited[1].as_object().set("readOnly", false);
  EXPECT_EQ(outcome(apply_chapter_edit_list(4, id_source, true, json::Value(edited))),
            "Protected chapter cannot be edited");
  // The same records in another order, each unchanged, are accepted with nothing to do.
  json::Array reordered = {id_source[2], id_source[0], id_source[1]};
  EXPECT_EQ(outcome(apply_chapter_edit_list(4, id_source, true, json::Value(reordered))), "remove; add");

  json::Array too_many;
  // 513 new records pass the 512 cap by one, even though each record is valid alone.
  for (int i = 0; i < 513; ++i) too_many.push_back(parse(kNewChapter));
  EXPECT_EQ(outcome(apply_chapter_edit_list(4, parse(kSource).as_array(), true, json::Value(too_many))),
            "Chapter graph is protected or exceeds 512 records");
}

// edit_chapters reads the tag itself; the frames it builds parse back to the proposed records.
TEST(ChapterEdits, EditOfAWalkedTagRoundTrips) {
  // A v2.3 tag whose walk ordinals are 0 for TIT2, 1 for CTOC and 2 for CHAP. The CTOC flags 0x03
  // set both top level and ordered.
  const auto walk =
      walk_frames(3, {frame(3, "TIT2", hex("00 41")), frame(3, "CTOC", ctoc_body("toc", 0x03, {"ch0"})),
                      frame(3, "CHAP", chap_body("ch0", 0, 1000, 0xFFFFFFFF, 0xFFFFFFFF, latin1_title(3, "Intro")))});
  // Records come back in tag order, so index 0 is the TOC and index 1 is ch0.
  const json::Array records = inspect_chapters(walk).get("records").as_array();
  json::Array proposal = records;
  // A title outside Latin-1, with one character beyond the BMP, has to be written in a Unicode
  // encoding in v2.3.
  proposal[1].as_object().set("title", "\u00c9t\u00e9 \U0001F600");
  proposal.push_back(parse(kNewChapter));
  // Listing ch2 in the TOC changes the TOC itself, so it is rebuilt as well.
  proposal[0].as_object().set("children", json::Array{json::Value("ch0"), json::Value("ch2")});
  auto changes = edit_chapters(walk, json::Value(proposal));
  ASSERT_TRUE(changes.ok()) << changes.error();
  // Both source frames are replaced, and the new frames come in proposal order; the loop relies on
  // this to pair add[i] with proposal[i].
  EXPECT_EQ(outcome(changes), "remove 1 2; add CTOC CHAP CHAP");
  for (std::size_t i = 0; i < changes->add.size(); ++i) {
    // Wraps each new body as a frame with empty flags so the chapter parser can read it back.
    id3::Id3Frame built{changes->add[i].id, changes->add[i].body, {}, {0, 0}};
    auto reread = parse_chapter_frame(built, 0, 3);
    ASSERT_TRUE(reread.ok()) << reread.error();
    // sourceIndex and readOnly are removed from both sides, so only the chapter content is
    // compared.
    json::Object expected = proposal[i].as_object();
    expected.erase("sourceIndex");
    expected.erase("readOnly");
    reread->erase("sourceIndex");
    reread->erase("readOnly");
    EXPECT_EQ(json::Value(*reread), json::Value(expected)) << text(*reread);
  }
  // Proposing the inspected records unchanged yields no changes.
  EXPECT_EQ(outcome(edit_chapters(walk, json::Value(records))), "remove; add");
}

}  // namespace
}  // namespace tesk::chapters
