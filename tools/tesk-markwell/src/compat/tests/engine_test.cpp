/*
 * Tests compat_convert, which takes the frame walk of a whole tag and a JSON plan and returns a
 * report object, plus the converted tag bytes when the conversion is ready. The plan gives a
 * target "version", optionally an "encoding", and "resolutions" keyed by the source frame index as
 * a string. walk_of and convert_ok build walks from raw frame bytes and parse plans, so each test
 * writes only frames and plan text. The tests cover the report's key order and counters, duplicate
 * detection, choices found by trial, merging of date frames, archiving into PRIV and restoring
 * from it, and the cut review text. They also cover the helpers review_text, text_frame_key and
 * build_converted_tag.
 */
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "compat/compat.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

using namespace fixture;

// Wraps the frames in a tag header of the given version and walks it. A failed walk is recorded
// without stopping the test and yields an empty walk.
id3::Id3FrameWalk walk_of(int version, const Bytes& frames) {
  auto walk = id3::id3_frame_walk(tag_bytes(version, frames));
  EXPECT_TRUE(walk.ok()) << walk.error();
  return walk.ok() ? std::move(*walk) : id3::Id3FrameWalk{};
}

// On a failed conversion, returns a default CompatibilityResult after recording the error, so
// later expectations fail instead of reading an error value.
CompatibilityResult convert_ok(const id3::Id3FrameWalk& walk, std::string_view plan) {
  auto parsed = json::read(plan, json::Expect::Object);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  auto result = compat_convert(walk, parsed->as_object());
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? std::move(*result) : CompatibilityResult{};
}

const json::Value& at(const json::Object& report, std::string_view key) { return report.get(key); }


// A v2.3 target with no "encoding" in the plan reports "utf16". The change's "bytes" of 5 is the
// source body: one encoding byte plus "Song".
TEST(CompatConvert, ReportHasItsNineteenKeysInOrder) {
  auto result = convert_ok(walk_of(4, frame_bytes("TIT2", text_body(0, {"Song"}), 4)), R"({"version":3})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : result.report) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "ready", "sourceVersion", "targetVersion", "encoding",
                                            "encodingScope", "frameCount", "unresolved", "limitedConversions",
                                            "archives", "discarded", "restored", "issueCount", "page", "pageSize",
                                            "issues", "changeCount", "changes", "target"}));
  EXPECT_EQ(at(result.report, "encoding"), json::Value("utf16"));
  EXPECT_EQ(at(result.report, "encodingScope"),
            json::Value("Converted text only; opaque and restored frames retain their original bytes"));
  EXPECT_TRUE(at(result.report, "target").is_object());
  ASSERT_TRUE(result.tag.has_value());
  // The title written again in UTF-16 for ID3v2.3, with a plain frame size.
  EXPECT_EQ(*result.tag, tag_bytes(3, frame_bytes("TIT2", cat({{1}, u16bom("Song")}), 3)));
  EXPECT_EQ(json::to_text(at(result.report, "changes")),
            R"([{"index":0,"frame":"TIT2","output":["TIT2"],"action":"auto","note":"","text":"Song",)"
            R"("reviewLimited":false,"bytes":5}])");
}

// An empty walk still yields a 10-byte header with version byte 3 and size zero. The report gives
// 4 as the source version.
TEST(CompatConvert, NoTagConvertsToAnEmptyTag) {
  auto result = convert_ok(id3::Id3FrameWalk{}, R"({"version":3})");
  ASSERT_TRUE(result.tag.has_value());
  EXPECT_EQ(*result.tag, test::hex("49 44 33 03 00 00 00 00 00 00"));
  EXPECT_EQ(at(result.report, "ready"), json::Value(true));
  EXPECT_EQ(at(result.report, "sourceVersion"), json::Value(4));
}

// With both frames dropped, only a v2.4 header of size zero is left. The APIC drop reports its
// 1-byte body as review text and an empty output list.
TEST(CompatConvert, EveryFrameDroppedLeavesTheHeaderAlone) {
  auto walk = walk_of(3, cat({frame_bytes("TIT2", text_body(0, {"a"}), 3), frame_bytes("APIC", u8("x"), 3)}));
  auto result = convert_ok(walk, R"({"version":4,"resolutions":{"0":"drop","1":"drop"}})");
  ASSERT_TRUE(result.tag.has_value());
  EXPECT_EQ(*result.tag, test::hex("49 44 33 04 00 00 00 00 00 00"));
  EXPECT_EQ(at(result.report, "discarded"), json::Value(2));
  const auto& change = at(result.report, "changes").as_array()[1].as_object();
  EXPECT_EQ(json::to_text(change),
            R"({"index":1,"frame":"APIC","output":[],"action":"drop","note":"Explicitly discarded",)"
            R"("text":"1 encoded bytes; original raw frame","reviewLimited":false,"bytes":1})");
}

// Only the later TIT2 is the issue, at index 1; its "bytes" 2 is the encoding byte plus "B". While
// an issue is open, no tag is produced and "target" is null.
TEST(CompatConvert, DuplicateTextFrameIsAnIssueWithoutBytes) {
  auto walk = walk_of(4, cat({frame_bytes("TIT2", text_body(3, {"A"}), 4), frame_bytes("TIT2", text_body(3, {"B"}), 4)}));
  auto result = convert_ok(walk, R"({"version":4})");
  EXPECT_FALSE(result.tag.has_value());
  EXPECT_EQ(at(result.report, "ready"), json::Value(false));
  EXPECT_TRUE(at(result.report, "target").is_null());
  EXPECT_EQ(at(result.report, "unresolved"), json::Value(1));
  EXPECT_EQ(at(result.report, "issueCount"), json::Value(1));
  EXPECT_EQ(json::to_text(at(result.report, "issues")),
            R"([{"index":1,"frame":"TIT2","reason":"Conversion would produce a duplicate text frame",)"
            R"("choices":["archive","drop"],"selected":"auto","text":"B","reviewLimited":false,"bytes":2}])");
  const auto& change = at(result.report, "changes").as_array()[1].as_object();
  EXPECT_EQ(change.get("output"), json::Value(json::Array{}));

  // Dropping the second one makes the conversion ready.
  auto resolved = convert_ok(walk, R"({"version":4,"resolutions":{"1":"drop"}})");
  EXPECT_TRUE(resolved.tag.has_value());
}

// The key is the decoded description, so "a" in UTF-8 and "a" in UTF-16 collide at index 2 despite
// their different encodings, while "b" does not.
TEST(CompatConvert, CustomTextFramesAreUniqueByDescription) {
  auto walk = walk_of(4, cat({frame_bytes("TXXX", cat({{3}, u8("a"), {0}, u8("1")}), 4),
                              frame_bytes("TXXX", cat({{0}, u8("b"), {0}, u8("2")}), 4),
                              frame_bytes("TXXX", cat({{1}, u16bom("a"), {0, 0}, u16bom("3")}), 4)}));
  auto result = convert_ok(walk, R"({"version":4})");
  ASSERT_EQ(at(result.report, "issueCount"), json::Value(1));
  EXPECT_EQ(at(result.report, "issues").as_array()[0].as_object().get("index"), json::Value(2));
}

// Each offered choice is a resolution that converts the frame when tried. "archive" and "drop"
// always lead the list.
TEST(CompatConvert, ChoicesAreFoundByTrialAgainstEarlierFramesOnly) {
  // TPE1 "North/South" from 2.3 to 2.4: "literal" and "split" convert it; "first" keeps the slash refusal.
  auto walk = walk_of(3, cat({frame_bytes("TPE1", text_body(0, {"North/South"}), 3)}));
  auto result = convert_ok(walk, R"({"version":4})");
  const auto& issue = at(result.report, "issues").as_array()[0].as_object();
  EXPECT_EQ(issue.get("choices"), json::Value(json::Array{"archive", "drop", "literal", "split"}));

  // A later TIT2 does not stop the first from converting; the earlier one stops every trial of the second.
  auto dates = walk_of(4, cat({frame_bytes("TDRC", text_body(3, {"2004-05"}), 4),
                               frame_bytes("TDRC", text_body(3, {"2005", "2006"}), 4)}));
  auto down = convert_ok(dates, R"({"version":3})");
  const auto& issues = at(down.report, "issues").as_array();
  ASSERT_EQ(issues.size(), 2u);
  // The first TDRC has one value at month precision, so only "reduce" is added. The second has two
  // values, so "first" and "reduce" both convert it.
  EXPECT_EQ(issues[0].as_object().get("choices"), json::Value(json::Array{"archive", "drop", "reduce"}));
  EXPECT_EQ(issues[0].as_object().get("reason"),
            json::Value("ID3v2.3 cannot retain this timestamp's complete precision"));
  EXPECT_EQ(issues[1].as_object().get("choices"), json::Value(json::Array{"archive", "drop", "first", "reduce"}));

  // After reducing index 0 and dropping index 1, one TYER remains, written in UTF-16 with a BOM
  // because the plan names no encoding.
  auto resolved = convert_ok(dates, R"({"version":3,"resolutions":{"0":"reduce","1":"drop"}})");
  ASSERT_TRUE(resolved.tag.has_value());
  EXPECT_EQ(*resolved.tag, tag_bytes(3, frame_bytes("TYER", cat({{1}, u16bom("2004")}), 3)));
  const auto& change = at(resolved.report, "changes").as_array()[0].as_object();
  EXPECT_EQ(change.get("note"),
            json::Value("Only the first timestamp is retained at the target version's supported precision"));
}

// The trial for the first title looks only at earlier frames, so "first" is offered. Choosing it
// leaves "A" to collide with the later "C", and the report then shows the duplicate instead.
TEST(CompatConvert, LaterFramesDoNotLimitTheChoices) {
  // The first title's "first" trial is offered although the later title would then collide with it.
  auto walk = walk_of(4, cat({frame_bytes("TIT2", text_body(3, {"A", "B"}), 4),
                              frame_bytes("TIT2", text_body(3, {"C"}), 4)}));
  auto result = convert_ok(walk, R"({"version":3})");
  const auto& issues = at(result.report, "issues").as_array();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].as_object().get("reason"), json::Value("ID3v2.3 cannot represent this ordered value list"));
  EXPECT_EQ(issues[0].as_object().get("choices"), json::Value(json::Array{"archive", "drop", "first"}));
  auto chosen = convert_ok(walk, R"({"version":3,"resolutions":{"0":"first"}})");
  EXPECT_EQ(at(chosen.report, "issues").as_array()[0].as_object().get("reason"),
            json::Value("Conversion would produce a duplicate text frame"));
}

// The three v2.3 frames become one TDRC: "2004", then TDAT "0605" read as day 06 and month 05,
// then TIME "0708", giving "2004-05-06T07:08". TDRC is written in UTF-8 (encoding byte 3) with no
// encoding in the plan. Only TYER's change carries output, text and bytes; TDAT and TIME get short
// "merge" entries.
TEST(CompatConvert, MergesYearDateAndTimeIntoOneRecordingTime) {
  auto walk = walk_of(3, cat({frame_bytes("TYER", text_body(0, {"2004"}), 3),
                              frame_bytes("TDAT", text_body(0, {"0605"}), 3),
                              frame_bytes("TIME", text_body(0, {"0708"}), 3)}));
  auto result = convert_ok(walk, R"({"version":4})");
  ASSERT_TRUE(result.tag.has_value());
  EXPECT_EQ(*result.tag, tag_bytes(4, frame_bytes("TDRC", cat({{3}, u8("2004-05-06T07:08")}), 4)));
  EXPECT_EQ(at(result.report, "changeCount"), json::Value(3));
  EXPECT_EQ(json::to_text(at(result.report, "changes")),
            R"([{"index":0,"frame":"TYER","output":["TDRC"],"action":"auto","note":"","text":"2004",)"
            R"("reviewLimited":false,"bytes":5},)"
            R"({"index":1,"frame":"TDAT","action":"merge","note":"Date/time combined into TDRC; content retained"},)"
            R"({"index":2,"frame":"TIME","action":"merge","note":"Date/time combined into TDRC; content retained"}])");

  // A resolution on any of them declines the merge: TDAT and TIME then have no ID3v2.4 frame.
  auto declined = convert_ok(walk, R"({"version":4,"resolutions":{"2":"drop"}})");
  EXPECT_EQ(at(declined.report, "unresolved"), json::Value(1));
  EXPECT_EQ(at(declined.report, "issues").as_array()[0].as_object().get("frame"), json::Value("TDAT"));
}

TEST(CompatConvert, ArchiveRoundTripRestoresTheOriginalFrame) {
  const Bytes tdrl = frame_bytes("TDRL", text_body(3, {"2004-05-06"}), 4);
  auto walk = walk_of(4, cat({frame_bytes("TIT2", text_body(3, {"Song"}), 4), tdrl}));
  auto down = convert_ok(walk, R"({"version":3})");
  EXPECT_EQ(at(down.report, "issues").as_array()[0].as_object().get("reason"),
            json::Value("Frame has no supported representation in the target version"));

  // The archive goes into a PRIV frame. The change's "bytes" 11 is the encoding byte plus the 10
  // characters of "2004-05-06".
  auto archived = convert_ok(walk, R"({"version":3,"resolutions":{"1":"archive"}})");
  ASSERT_TRUE(archived.tag.has_value());
  EXPECT_EQ(at(archived.report, "archives"), json::Value(1));
  EXPECT_EQ(json::to_text(at(archived.report, "changes").as_array()[1]),
            R"({"index":1,"frame":"TDRL","output":["PRIV"],"action":"archive",)"
            R"("note":"Original bytes retained privately; other players cannot use this archived field",)"
            R"("text":"2004-05-06","reviewLimited":false,"bytes":11})");

  auto back_walk = id3::id3_frame_walk(id3::Bytes(*archived.tag));
  ASSERT_TRUE(back_walk.ok());
  // Converting the archived tag back to v2.4 restores TDRL exactly as the original frame bytes,
  // not re-encoded.
  auto back = convert_ok(*back_walk, R"({"version":4})");
  ASSERT_TRUE(back.tag.has_value());
  EXPECT_EQ(at(back.report, "restored"), json::Value(1));
  EXPECT_EQ(*back.tag, tag_bytes(4, cat({frame_bytes("TIT2", text_body(3, {"Song"}), 4), tdrl})));
  const auto& change = at(back.report, "changes").as_array()[1].as_object();
  EXPECT_EQ(change.get("output"), json::Value(json::Array{"TDRL"}));
  EXPECT_EQ(change.get("note"),
            json::Value("Original frame restored from private archive; original encoding retained"));

  // Converting to ID3v2.3 again leaves the archive for the other version alone.
  auto same = convert_ok(*back_walk, R"({"version":3})");
  EXPECT_EQ(at(same.report, "restored"), json::Value(0));
  EXPECT_EQ(same.tag, archived.tag);
}

// The archive body is the owner string, a zero byte, a four-character marker, the source version
// byte 4, and then the whole original frame. The restored "Old" title collides with the live "New"
// one. It is still counted as restored, and the duplicate is raised as an issue.
TEST(CompatConvert, RestoredArchiveStillCountsWhenItDuplicates) {
  const Bytes tit2 = frame_bytes("TIT2", text_body(3, {"Old"}), 4);
  const Bytes archive_body = cat({u8("org.tesk.tonewright.id3.original"), {0}, u8("TTW1"), {4}, tit2});
  auto walk = walk_of(4, cat({frame_bytes("TIT2", text_body(3, {"New"}), 4), frame_bytes("PRIV", archive_body, 4)}));
  auto result = convert_ok(walk, R"({"version":4})");
  EXPECT_EQ(at(result.report, "restored"), json::Value(1));
  const auto& issue = at(result.report, "issues").as_array()[0].as_object();
  EXPECT_EQ(issue.get("reason"), json::Value("Conversion would produce a duplicate text frame"));
  EXPECT_EQ(issue.get("choices"), json::Value(json::Array{"archive", "drop"}));
  EXPECT_EQ(at(result.report, "changes").as_array()[1].as_object().get("note"),
            json::Value("Original frame restored from private archive; original encoding retained"));
}

// CHAP body: element ID "c1", its terminator, and 16 zero bytes for the four 4-byte start/end time
// and offset fields.
TEST(CompatConvert, RestoredChapterNeedsReview) {
  const Bytes chap = frame_bytes("CHAP", cat({u8("c1"), {0}, Bytes(16, 0)}), 3);
  const Bytes archive_body = cat({u8("org.tesk.tonewright.id3.original"), {0}, u8("TTW1"), {3}, chap});
  auto walk = walk_of(4, frame_bytes("PRIV", archive_body, 4));
  auto result = convert_ok(walk, R"({"version":3})");
  const auto& issue = at(result.report, "issues").as_array()[0].as_object();
  EXPECT_EQ(issue.get("reason"),
            json::Value("Chapter archive restoration requires explicit timing, offset and TOC review"));
  EXPECT_EQ(issue.get("choices"), json::Value(json::Array{"archive", "drop"}));
  EXPECT_EQ(at(result.report, "restored"), json::Value(0));
  // Archiving it again keeps the one archive level.
  auto kept = convert_ok(walk, R"({"version":3,"resolutions":{"0":"archive"}})");
  ASSERT_TRUE(kept.tag.has_value());
  // Archiving an archive again reuses the same PRIV body under a v2.3 header rather than nesting
  // it.
  EXPECT_EQ(*kept.tag, tag_bytes(3, frame_bytes("PRIV", archive_body, 3)));
}

// Each title is 70000 characters. Review text is cut to 65536 and flagged reviewLimited in every
// plan. limitedConversions counts only frames still being converted: 2, then 2 with "first", 1
// once index 0 is dropped, and 0 once one is archived and the other dropped.
TEST(CompatConvert, ReviewTextIsCutAndCountedUnlessDroppedOrArchived) {
  const std::string long_title(70000, 'x');
  const Bytes big = frame_bytes("TIT2", cat({{0}, u8(long_title)}), 4);
  auto walk = walk_of(4, cat({big, frame_bytes("TIT3", cat({{0}, u8(long_title)}), 4)}));
  for (const auto& [plan, limited] : std::vector<std::pair<std::string, int>>{
           {R"({"version":4})", 2},
           {R"({"version":4,"resolutions":{"0":"first"}})", 2},
           {R"({"version":4,"resolutions":{"0":"drop"}})", 1},
           {R"({"version":4,"resolutions":{"0":"archive","1":"drop"}})", 0}}) {
    SCOPED_TRACE(plan);
    auto result = convert_ok(walk, plan);
    EXPECT_EQ(at(result.report, "limitedConversions"), json::Value(limited));
    const auto& change = at(result.report, "changes").as_array()[0].as_object();
    EXPECT_EQ(change.get("text").as_string(), std::string(65536, 'x'));
    EXPECT_EQ(change.get("reviewLimited"), json::Value(true));
  }
}

// Review text joins the description and values with newlines. When a body cannot be read as text,
// it falls back to the body's byte count. That gives 3 for the 3-byte COMM, 3 for the TIT2 with
// encoding 1 and a 2-byte value, 1000 for APIC and 0 for an empty body.
TEST(CompatConvert, ReviewTexts) {
  const std::vector<std::pair<id3::Id3Frame, std::string>> cases{
      {frame("TXXX", cat({{0}, u8("d"), {0}, u8("a"), {0}, u8("b")})), "d\na\nb"},
      {frame("TXXX", cat({{1}, u16bom("d"), {0, 0}, u16("v")})), "d\nv"},
      {frame("COMM", cat({{0}, u8("eng"), u8("d"), {0}, u8("text")})), "d\ntext"},
      {frame("USLT", cat({{1}, u8("eng"), u16bom("d"), {0, 0}, u16("l")})), "d\nl"},
      {frame("COMM", Bytes{0, 'e', 'n'}), "3 encoded bytes; original raw frame"},
      {frame("TPE1", text_body(1, {"A", "B"})), "A\nB"},
      {frame("IPLS", text_body(0, {"mix", "B"})), "mix\nB"},
      {frame("TIT2", cat({{1}, u16("A")})), "3 encoded bytes; original raw frame"},
      {frame("TIT2", cat({{1}, u16bom("A"), {0, 0}, u16("B")})), "A\nB"},
      {frame("APIC", Bytes(1000, 7)), "1000 encoded bytes; original raw frame"},
      {frame("TIT2", {}), "0 encoded bytes; original raw frame"},
  };
  for (const auto& [f, expected] : cases) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(review_text(f), expected);
  }
}

// Text frames are keyed by ID, and TXXX by "TXXX:" plus its decoded description. An unterminated
// TXXX, a COMM and a PRIV get no key.
TEST(CompatConvert, TextFrameKeys) {
  EXPECT_EQ(text_frame_key("TIT2", id3::view(frame_bytes("TIT2", {0}, 4))), "TIT2");
  EXPECT_EQ(text_frame_key("IPLS", id3::view(frame_bytes("IPLS", {0}, 3))), "IPLS");
  EXPECT_EQ(text_frame_key("TXXX", id3::view(frame_bytes("TXXX", cat({{1}, u16bom("d"), {0, 0}}), 4))), "TXXX:d");
  EXPECT_FALSE(text_frame_key("TXXX", id3::view(frame_bytes("TXXX", cat({{0}, u8("d")}), 4))).has_value());
  EXPECT_FALSE(text_frame_key("COMM", id3::view(frame_bytes("COMM", {0}, 4))).has_value());
  EXPECT_FALSE(text_frame_key("PRIV", id3::view(frame_bytes("PRIV", {0}, 4))).has_value());
}

// A 1-byte body gets a 10-byte header with version 3 and size 1 in its last byte. One byte over
// kMaxTagSize is refused.
TEST(CompatConvert, ConvertedTagBound) {
  EXPECT_EQ(build_converted_tag(3, id3::view(test::hex("41"))).value(), test::hex("49 44 33 03 00 00 00 00 00 01 41"));
  const Bytes big(id3::kMaxTagSize + 1, 0);
  EXPECT_EQ(build_converted_tag(4, id3::view(big)).error(), "Converted ID3 tag exceeds 16 MiB");
}

}  // namespace
}  // namespace tesk::compat
