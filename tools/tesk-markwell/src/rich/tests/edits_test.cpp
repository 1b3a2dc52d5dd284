/*
 * Drives apply_rich_edits end to end. Each test builds a tag with fixture helpers, walks it,
 * applies a JSON plan and walks the result again to check frame order, frame bytes or the error
 * message. The cases cover the fixed order of plan checks and the limits of each check, flagged
 * frames, members dropped because they restate the report, value lists, comments, years, custom
 * user text, artwork round trips, size bounds, padding and frame size encoding.
 */
#include <gtest/gtest.h>

#include "checks/checks.hpp"
#include "id3/id3.hpp"
#include "rich/rich.hpp"
#include "support.hpp"
#include "tag_bytes.hpp"

namespace tesk::rich {
namespace {

using namespace fixture;
using test::hex;

// A walk failure is recorded as a test failure and an empty walk is returned, so the calling test
// goes on instead of crashing.
id3::Id3FrameWalk walk_of(const Bytes& tag) {
  auto walk = id3::id3_frame_walk(id3::Bytes(tag));
  EXPECT_TRUE(walk.ok()) << walk.error();
  return walk.ok() ? std::move(walk).value() : id3::Id3FrameWalk{};
}

// Text that does not parse, or does not parse to an object, yields an empty plan after recording a
// failure.
json::Object plan_of(std::string_view text) {
  auto value = json::read(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() && value->is_object() ? value->as_object() : json::Object{};
}

// The frame identifiers of a tag, in order.
std::string ids_of(const Bytes& tag) {
  std::string ids;
  for (const auto& frame : walk_of(tag).frames) ids += (ids.empty() ? "" : ",") + frame.id;
  return ids;
}

// A failed apply is recorded and gives empty bytes, which then fail the caller's comparisons.
Bytes apply_ok(const id3::Id3FrameWalk& walk, std::string_view plan) {
  auto tag = apply_rich_edits(walk, plan_of(plan));
  EXPECT_TRUE(tag.ok()) << plan << ": " << tag.error();
  return tag.ok() ? std::move(tag).value() : Bytes{};
}

// "(no error)" makes an unexpected success show up as a message mismatch in EXPECT_EQ.
std::string apply_error(const id3::Id3FrameWalk& walk, const json::Object& plan) {
  auto tag = apply_rich_edits(walk, plan);
  return tag.ok() ? std::string("(no error)") : tag.error();
}

// Pads the PNG with zero bytes up to total_bytes; a total no larger than the image leaves it
// unchanged.
std::string png_base64(std::uint32_t w, std::uint32_t h, std::size_t total_bytes = 0) {
  Bytes image = png(w, h);
  if (total_bytes > image.size()) image.resize(total_bytes, 0);
  return checks::base64_encode(id3::view(image));
}

// Builds the JSON text of a complete new picture record; description and data are pasted in as
// they are.
std::string new_picture(std::string_view description, std::string data) {
  return R"({"mime":"image/png","type":3,"description":")" + std::string(description) + R"(","data":")" + data +
         R"("})";
}

// Each case pins the first error that the plan produces, which also pins the order in which checks
// run.
TEST(RichEdits, PlanReadingMessagesInCheckOrder) {
  const auto v4 = walk_of(tag_bytes(4, {{"TIT2", utf8("Old")}, {"TXXX", user_text("MOOD", "calm")}}));
  const auto v3 = walk_of(tag_bytes(3, {{"TIT2", latin1("Old")}}));
  std::string custom129 = R"({"__custom":{)";
  // 129 valid members, one over the limit of 128, so only the count can fail.
  for (int i = 0; i < 129; ++i) custom129 += (i ? "," : "") + std::string("\"N") + std::to_string(i) + "\":[\"v\"]";
  custom129 += "}}";
  // Frames that refuse edits of their fields, and custom editing as a whole.
  const auto flagged = hand_walk(4, {{"TPE2", utf8("Band"), 0, 0x40}, {"TXXX", user_text("K", "x"), 0x40, 0}});
  // 129 members that would each fail on their own: the count is checked before any name.
  std::string bad_names129 = R"({"__custom":{)";
  // Each name has a leading space and each value is a number, yet the count error is reported
  // first.
  for (int i = 0; i < 129; ++i) bad_names129 += (i ? "," : "") + std::string("\" N") + std::to_string(i) + "\":1";
  bad_names129 += "}}";
  // 65 values, one over the limit of 64.
  std::string values65 = R"({"__values":{"title":[)";
  for (int i = 0; i < 65; ++i) values65 += (i ? "," : "") + std::string("\"v\"");
  values65 += "]}}";
  // The message uses an en dash, so it is written as a Unicode escape.
  const std::string value_message = "Each value must contain 1\u20134096 characters and no NUL";
  const std::string name_message =
      "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters";
  const struct {
    const id3::Id3FrameWalk* walk;
    std::string plan;
    std::string message;
  } cases[] = {
      {&v4, R"({"Title":"x"})", "Unknown metadata field: Title"},
      {&v4, R"({"fields":{"title":"x"}})", "Unknown metadata field: fields"},
      {&v4, R"({"__dff":{}})", "Unknown metadata field: __dff"},
      {&v4, R"({"title":1,"Bogus":"x"})", "Metadata fields must be strings"},
      {&v4, R"({"title":"a\u0000b"})", "Invalid metadata text"},
      {&v4, R"({"title":")" + std::string(65537, 'x') + "\"}", "Invalid metadata text"},
      {&v4, R"({"__values":[]})", "__values must be an object"},
      {&v4, R"({"__values":{"title":"x"}})", "Values must be an array"},
      {&v4, R"({"__values":{"title":[1]}})", "Values must be strings"},
      {&v4, R"({"__values":{"title":[""]}})", value_message},
      {&v4, R"({"__values":{"year":["1","2"]}})", "year: multiple-value editing unavailable for this tag"},
      {&v4, R"({"__values":{"nope":[]}})", "nope: multiple-value editing unavailable for this tag"},
      {&v3, R"({"__values":{"title":["a"]}})", "title: multiple-value editing unavailable for this tag"},
      {&v4, R"({"__custom":[]})", "__custom must be an object"},
      {&v4, custom129, "At most 128 custom edits are supported"},
      {&v4, R"({"__custom":{" MOOD":["x"]}})", name_message},
      {&v4, R"({"__custom":{"Barcode":["x"]}})", "Use the dedicated field for catalog/barcode"},
      {&v4, R"({"__custom":{"catalognumber":[]}})", "Use the dedicated field for catalog/barcode"},
      {&v4, R"({"__custom":{"MOOD":"x"}})", "Values must be an array"},
      {&v3, R"({"__custom":{"MOOD":["a","b"]}})",
       "ID3v2.3 custom fields support one value; explicit conversion is required for lists"},
      {&v4, R"({"__artwork":{}})", "Artwork must be an array"},
      {&v4, R"({"__lyrics":{}})", "__lyrics must be an array"},
      {&v4, R"({"__chapters":{}})", "__chapters must be an array"},
      {&v4, R"({"__chapterRepair":{}})", "Chapter repair requires its complete approved target"},
      // Steps run in their fixed order whatever the plan's member order; within a member its own checks decide.
      {&v4, R"({"__values":[],"title":1})", "Metadata fields must be strings"},
      {&v4, R"({"__custom":[],"__values":[]})", "__values must be an object"},
      {&v4, R"({"__artwork":{},"__custom":[]})", "__custom must be an object"},
      {&v4, R"({"__chapters":{},"__lyrics":{},"__artwork":{}})", "Artwork must be an array"},
      {&v4, R"({"__chapters":{},"__lyrics":{}})", "__lyrics must be an array"},
      {&v4, R"({"__chapterRepair":{},"__lyrics":{}})", "__lyrics must be an array"},
      {&v4, bad_names129, "At most 128 custom edits are supported"},
      {&v4, R"({"__custom":{"Barcode":1}})", "Use the dedicated field for catalog/barcode"},
      {&v4, R"({"__custom":{"K\u0085":["v"]}})", name_message},
      {&v4, values65, "At most 64 values are supported"},
      {&v4, R"({"__values":{"title":[")" + std::string(4097, 'x') + "\"]}}", value_message},
      {&v3, R"({"__values":{"title":"x"}})", "Values must be an array"},
      {&v4, R"({"__values":{"year":[1]}})", "Values must be strings"},
      {&flagged, R"({"__artwork":{},"albumArtist":"x"})", "Flagged TPE2 cannot be edited"},
      {&flagged, R"({"albumArtist":"x","__custom":{"BARCODE":[]}})", "Use the dedicated field for catalog/barcode"},
      {&flagged, R"({"__custom":{"K":["x"]}})", "Opaque/flagged user text prevents custom editing; original preserved"},
      {&flagged, R"({"barcode":"1"})", "Flagged BARCODE cannot be edited"},
  };
  // The plan is cut to 80 characters in failure output because some plans are tens of kilobytes
  // long.
  for (const auto& c : cases) {
    EXPECT_EQ(apply_error(*c.walk, plan_of(c.plan)), c.message) << c.plan.substr(0, 80);
  }
  // 65 entries that are not picture records still fail on the count, which is checked before any
  // entry is read.
  json::Array many(65, json::Value(1));
  EXPECT_EQ(apply_error(v4, json::Object{{"__artwork", many}}), "At most 64 pictures are supported");
  // 128 custom edits are read.
  std::string custom128 = R"({"__custom":{)";
  for (int i = 0; i < 128; ++i) custom128 += (i ? "," : "") + std::string("\"N") + std::to_string(i) + "\":[\"v\"]";
  custom128 += "}}";
  // Exactly 128 custom edits pass, against the 129 that fail above.
  EXPECT_TRUE(apply_rich_edits(v4, plan_of(custom128)).ok());
  // A 65536-character title passes, against the 65537 that fail above.
  EXPECT_TRUE(apply_rich_edits(v4, plan_of(R"({"title":")" + std::string(65536, 'x') + "\"}")).ok());
  // And at the other limits: 128 accented characters in a custom name, 64 values of 4,096 characters.
  std::string accented128;
  // Each accented letter takes two bytes in UTF-8, so 128 of them pass only because the name limit
  // counts characters.
  for (int i = 0; i < 128; ++i) accented128 += "\u00e9";
  EXPECT_TRUE(apply_rich_edits(v4, plan_of(R"({"__custom":{")" + accented128 + R"(":["v"]}})")).ok());
  std::string values64 = R"({"__values":{"title":[)";
  // 64 values of 4096 characters pass, against 65 values, or one value of 4097 characters, that
  // fail above.
  for (int i = 0; i < 64; ++i) values64 += (i ? ",\"" : "\"") + std::string(4096, 'x') + "\"";
  values64 += "]}}";
  EXPECT_TRUE(apply_rich_edits(v4, plan_of(values64)).ok());
}

TEST(RichEdits, FlaggedFramesRefuseTheirFieldsOnly) {
  // The TPE2 frame and the TXXX frame each have a nonzero flag byte, in different positions; TIT2
  // has none.
  const auto walk = hand_walk(4, {{"TPE2", utf8("Band"), 0, 0x40},
                                  {"TXXX", user_text("OTHER", "x"), 0, 0x02},
                                  {"TIT2", utf8("Old")}});
  EXPECT_EQ(apply_error(walk, plan_of(R"({"albumArtist":"New"})")), "Flagged TPE2 cannot be edited");
  // A flagged user-text frame blocks catalog edits even though its name is OTHER.
  EXPECT_EQ(apply_error(walk, plan_of(R"({"catalog":"C1"})")), "Flagged CATALOGNUMBER cannot be edited");
  // The same flagged frame blocks every custom edit, even one that only removes a field.
  EXPECT_EQ(apply_error(walk, plan_of(R"({"__custom":{"MOOD":[]}})")),
            "Opaque/flagged user text prevents custom editing; original preserved");
  // The flagged field reports no value, so only its empty text is no edit; a changed title is fine.
  EXPECT_TRUE(apply_rich_edits(walk, plan_of(R"({"albumArtist":"","title":"New"})")).ok());
}

TEST(RichEdits, UnchangedMembersAreDropped) {
  // The input carries 64 bytes of padding and the expected output carries none.
  const Bytes input = tag_bytes(4, {{"TIT2", utf8("Song")}, {"TPE1", utf8(std::string("A\0B", 3))},
                                    {"TXXX", user_text("MOOD", "calm")}}, 64);
  const auto walk = walk_of(input);
  const Bytes unpadded = tag_bytes(4, {{"TIT2", utf8("Song")}, {"TPE1", utf8(std::string("A\0B", 3))},
                                       {"TXXX", user_text("MOOD", "calm")}});
  // Each plan restates the report: an empty plan, the same title with and without surrounding
  // white space, the same artist list, the same custom value together with the removal of a custom
  // field that does not exist, and an empty list object.
  for (const char* plan : {R"({})", R"({"title":"Song"})", R"({"title":"  Song\t"})",
                           R"({"__values":{"artist":["A","B"]}})", R"({"__custom":{"MOOD":["calm"],"NEW":[]}})",
                           R"({"__values":{}})"}) {
    EXPECT_EQ(apply_ok(walk, plan), unpadded) << plan;  // padding goes when the tag has no chapters
  }
}

TEST(RichEdits, EditedFieldMovesBehindUntouchedFrames) {
  const auto walk = walk_of(tag_bytes(4, {{"TPE1", utf8("A")}, {"TIT2", utf8("T")}, {"TALB", utf8("L")}}));
  // The title is trimmed before it is written, and the new frame goes after the frames the plan
  // left alone.
  const Bytes edited = apply_ok(walk, R"({"title":" New "})");
  EXPECT_EQ(ids_of(edited), "TPE1,TALB,TIT2");
  EXPECT_EQ(walk_of(edited).frames[2].raw(), hex("54 49 54 32 00 00 00 04 00 00 03 4E 65 77"));
  // An empty title removes the frame, as does a title of only white space, including the
  // ideographic space.
  EXPECT_EQ(ids_of(apply_ok(walk, R"({"title":""})")), "TPE1,TALB");
  EXPECT_EQ(ids_of(apply_ok(walk, R"({"title":" \u3000 "})")), "TPE1,TALB");
}

TEST(RichEdits, ChangedValuesListWinsAndComesLast) {
  const auto walk = walk_of(tag_bytes(4, {{"TPE1", utf8("A")}, {"TIT2", utf8("T")}}));
  // The changed artist list replaces the plain artist edit and is written last, after the edited
  // title.
  const Bytes edited = apply_ok(walk, R"({"artist":"Z","__values":{"artist":["X","Y"]},"title":"U"})");
  EXPECT_EQ(ids_of(edited), "TIT2,TPE1");
  // Two values are written into one frame, separated by a NUL.
  EXPECT_EQ(walk_of(edited).frames[1].body, utf8(std::string("X\0Y", 3)));
  // An unchanged list leaves the plain edit in force.
  const Bytes plain = apply_ok(walk, R"({"artist":"Z","__values":{"artist":["A"]}})");
  EXPECT_EQ(walk_of(plain).frames[1].body, utf8("Z"));
}

TEST(RichEdits, Version3TextFramesUseUtf16WithMark) {
  const auto walk = walk_of(tag_bytes(3, {{"TIT2", latin1("T")}}));
  // The plan writes a title, a comment and a year into a version 3 tag that holds only a title.
  const auto frames = walk_of(apply_ok(walk, R"({"title":"A","comment":"hi","year":"2004-05"})")).frames;
  ASSERT_EQ(frames.size(), 3u);
  // The expected bytes pin the complete rewritten title frame, header included.
  EXPECT_EQ(frames[0].raw(), hex("54 49 54 32 00 00 00 05 00 00 01 FF FE 41 00"));
  EXPECT_EQ(frames[1].body, hex("01 65 6E 67 FF FE 00 00 FF FE 68 00 69 00"));
  // In a version 3 tag the year is written as TYER.
  EXPECT_EQ(frames[2].id, "TYER");
  EXPECT_EQ(frames[2].body, hex("01 FF FE 32 00 30 00 30 00 34 00 2D 00 30 00 35 00"));
}

TEST(RichEdits, CommentReplacesOnlyTheCommentWithoutDescriptor) {
  // Only the COMM frame named "notes" has a descriptor with text; the other two have empty or
  // white-space descriptors.
  const auto walk = walk_of(tag_bytes(4, {{"COMM", comment("", "old")},
                                          {"COMM", comment("notes", "kept")},
                                          {"COMM", comment("  ", "old too")},
                                          {"TIT2", utf8("T")}}));
  const auto frames = walk_of(apply_ok(walk, R"({"comment":"new"})")).frames;
  ASSERT_EQ(frames.size(), 3u);
  // The described comment is kept in place; the other two are replaced by one new COMM frame
  // written last.
  EXPECT_EQ(frames[0].body, comment("notes", "kept"));
  EXPECT_EQ(frames[1].id, "TIT2");
  EXPECT_EQ(frames[2].body, hex("03 65 6E 67 00 6E 65 77"));
}

TEST(RichEdits, CommentWithUndecodableDescriptorEndsTheEdit) {
  // The body holds only an encoding byte and two language bytes, one short of the three-byte
  // language code, so the edit fails instead of dropping the frame.
  const auto walk = hand_walk(4, {{"COMM", Bytes{3, 'e', 'n'}}});
  EXPECT_EQ(apply_error(walk, plan_of(R"({"comment":"x"})")), "Truncated ID3 comment");
}

TEST(RichEdits, YearFramesPerVersion) {
  const auto v3 = walk_of(tag_bytes(3, {{"TYER", latin1("1999")}, {"TDAT", latin1("0101")}, {"TIME", latin1("1200")}}));
  // In version 3, only TYER is replaced and written last; TDAT and TIME stay.
  EXPECT_EQ(ids_of(apply_ok(v3, R"({"year":"2004"})")), "TDAT,TIME,TYER");
  const auto v4 = walk_of(tag_bytes(4, {{"TYER", latin1("1999")}, {"TDRC", latin1("1999")}, {"TIT2", utf8("T")}}));
  // In version 4, TYER is removed along with the old TDRC, and the year is written as TDRC after
  // TIT2.
  EXPECT_EQ(ids_of(apply_ok(v4, R"({"year":"2004"})")), "TIT2,TDRC");
}

TEST(RichEdits, CatalogAndCustomUserTextFrames) {
  // The custom names differ only in case: "mood" and "MOOD" are separate fields.
  const auto walk = walk_of(tag_bytes(4, {{"TXXX", user_text("catalognumber", "old")},
                                          {"TXXX", user_text("mood", "kept")},
                                          {"TXXX", user_text("MOOD", "old")}}));
  const auto frames = walk_of(apply_ok(walk, R"({"catalog":"C-1","__custom":{"MOOD":["a","b"]}})")).frames;
  ASSERT_EQ(frames.size(), 3u);
  // Lower-case "mood" is kept in place; the catalog frame is rewritten under the upper-case name
  // CATALOGNUMBER, and the MOOD list comes last.
  EXPECT_EQ(frames[0].body, user_text("mood", "kept"));
  EXPECT_EQ(frames[1].body, user_text("CATALOGNUMBER", "C-1"));
  EXPECT_EQ(frames[2].body, hex("03 4D 4F 4F 44 00 61 00 62"));
  // An empty list removes the custom field.
  EXPECT_EQ(ids_of(apply_ok(walk, R"({"__custom":{"MOOD":[],"mood":[]}})")), "TXXX");
  const auto v3 = walk_of(tag_bytes(3, {}));
  // The expected bytes pin how a version 3 tag encodes a new custom field.
  EXPECT_EQ(walk_of(apply_ok(v3, R"({"__custom":{"K":["v"]}})")).frames[0].body,
            hex("01 FF FE 4B 00 00 00 FF FE 76 00"));
}

TEST(RichEdits, ArtworkKeptMovedAndAdded) {
  const Bytes image = png(20, 10);
  const auto walk = walk_of(tag_bytes(4, {{"APIC", picture("image/png", 3, "front", image)},
                                          {"TIT2", utf8("T")},
                                          {"APIC", picture("image/png", 4, "back", image)}}));
  // The report's own artwork records are handed back as the plan.
  const json::Object report = build_id3_report(walk);
  const json::Array& artwork = report.get("artwork").as_array();
  json::Object plan{{"__artwork", artwork}};
  const Bytes input_frames = tag_bytes(4, {{"APIC", picture("image/png", 3, "front", image)},
                                           {"TIT2", utf8("T")},
                                           {"APIC", picture("image/png", 4, "back", image)}});
  auto kept = apply_rich_edits(walk, plan);
  ASSERT_TRUE(kept.ok());
  // Unchanged records rewrite the tag byte for byte; the input has no padding to drop.
  EXPECT_EQ(*kept, input_frames);

  plan.set("__artwork", json::Array{artwork[1], artwork[0]});
  auto moved = apply_rich_edits(walk, plan);
  ASSERT_TRUE(moved.ok());
  const auto moved_frames = walk_of(*moved).frames;
  // Reordered records move both pictures behind TIT2 with their original bytes, in the plan's
  // order.
  EXPECT_EQ(ids_of(*moved), "TIT2,APIC,APIC");
  EXPECT_EQ(moved_frames[1].raw(), walk.frames[2].raw());
  EXPECT_EQ(moved_frames[2].raw(), walk.frames[0].raw());

  // A record changed in its description is a new picture and must then be complete.
  json::Object changed = artwork[0].as_object();
  changed.set("description", "other");
  plan.set("__artwork", json::Array{json::Value(changed)});
  auto added = apply_rich_edits(walk, plan);
  ASSERT_TRUE(added.ok()) << added.error();
  const auto added_frames = walk_of(*added).frames;
  ASSERT_EQ(added_frames.size(), 2u);
  // The new body is the encoding byte 3, the MIME, a NUL, picture type 3, the description and a
  // NUL, followed by the image.
  Bytes expected_body = {3};
  for (char c : std::string("image/png")) expected_body.push_back(static_cast<std::uint8_t>(c));
  expected_body.insert(expected_body.end(), {0, 3, 'o', 't', 'h', 'e', 'r', 0});
  expected_body.insert(expected_body.end(), image.begin(), image.end());
  EXPECT_EQ(added_frames[1].body, expected_body);

  // Without a MIME, the new picture is incomplete and the edit fails.
  changed.erase("mime");
  plan.set("__artwork", json::Array{json::Value(changed)});
  EXPECT_EQ(apply_error(walk, plan), "Picture MIME required");
  // An empty artwork array removes every picture.
  plan.set("__artwork", json::Array{});
  EXPECT_EQ(ids_of(*apply_rich_edits(walk, plan)), "TIT2");
}

TEST(RichEdits, UnreadablePicturesAreKeptAndMovedByteForByte) {
  // A flagged picture and one with a bad MIME are reported as placeholders; handing them back keeps their frames.
  const auto walk = walk_of(tag_bytes(4, {{"APIC", picture("image/png", 3, "f", png(2, 2)), 0x40, 0},
                                          {"TIT2", utf8("T")},
                                          {"APIC", picture("image/\xFFpng", 3, "", png(2, 2))},
                                          {"APIC", picture("image/png", 4, "b", png(2, 2))}}));
  // Three pictures are reported, including the two placeholders.
  const json::Array artwork = build_id3_report(walk).get("artwork").as_array();
  ASSERT_EQ(artwork.size(), 3u);
  // The flagged picture comes first and is reported as a placeholder.
  ASSERT_EQ(artwork[0].as_object().get("description").as_string(), "Unsupported picture frame");
  auto kept = apply_rich_edits(walk, json::Object{{"__artwork", artwork}});
  ASSERT_TRUE(kept.ok()) << kept.error();
  const auto kept_frames = walk_of(*kept).frames;
  ASSERT_EQ(kept_frames.size(), 4u);
  // All four frames come back unchanged, so placeholders keep their frames.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(kept_frames[i].raw(), walk.frames[i].raw()) << i;

  // Reversing the records moves the untouched TIT2 first and the pictures after it in reverse
  // order.
  auto moved = apply_rich_edits(walk, json::Object{{"__artwork", json::Array{artwork[2], artwork[1], artwork[0]}}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  const auto moved_frames = walk_of(*moved).frames;
  ASSERT_EQ(moved_frames.size(), 4u);
  EXPECT_EQ(moved_frames[0].id, "TIT2");
  EXPECT_EQ(moved_frames[1].raw(), walk.frames[3].raw());
  EXPECT_EQ(moved_frames[2].raw(), walk.frames[2].raw());
  EXPECT_EQ(moved_frames[3].raw(), walk.frames[0].raw());
}

TEST(RichEdits, Version3PictureBody) {
  const Bytes image = png(4, 4);
  const auto walk = walk_of(tag_bytes(3, {}));
  const auto frames =
      walk_of(apply_ok(walk, R"({"__artwork":[)" + new_picture("A", checks::base64_encode(id3::view(image))) + "]}"))
          .frames;
  ASSERT_EQ(frames.size(), 1u);
  // The expected bytes pin how a version 3 tag encodes a new picture body, followed by the image
  // itself.
  Bytes expected = hex("01 69 6D 61 67 65 2F 70 6E 67 00 03 FF FE 41 00 00 00");
  expected.insert(expected.end(), image.begin(), image.end());
  EXPECT_EQ(frames[0].body, expected);
}

TEST(RichEdits, PictureTotalsAndTagBound) {
  const auto walk = walk_of(tag_bytes(4, {}));
  // Each "eight" picture is padded to 8388608 bytes, the per-picture limit, so two of them add up
  // to exactly 16 MiB of image data.
  const std::string eight = new_picture("", png_base64(10, 10, 8388608));
  const std::string small = new_picture("", png_base64(10, 10));
  // Two such pictures stay within the artwork total, but their frame headers and fields push the
  // tag past 16 MiB.
  EXPECT_EQ(apply_error(walk, plan_of(R"({"__artwork":[)" + eight + "," + eight + "]}")),
            "Rewritten tag exceeds 16 MiB");
  // A third, small picture pushes the new pictures past 16 MiB, and that total is checked before
  // the tag size.
  EXPECT_EQ(apply_error(walk, plan_of(R"({"__artwork":[)" + eight + "," + eight + "," + small + "]}")),
            "Artwork exceeds 16 MiB");
  // A kept picture does not count toward the new pictures' total, so the bound that fails is the tag's.
  const auto with_cover = walk_of(tag_bytes(4, {{"APIC", picture("image/png", 3, "", png(2, 2))}}));
  // A kept picture is handed back as the report's own record, serialized to JSON text.
  const std::string kept = json::to_text(build_id3_report(with_cover).get("artwork").as_array().at(0));
  EXPECT_EQ(apply_error(with_cover, plan_of(R"({"__artwork":[)" + kept + "," + eight + "," + eight + "]}")),
            "Rewritten tag exceeds 16 MiB");
}

TEST(RichEdits, FrameAreaOfExactly16MiBIsAccepted) {
  // One frame whose body fills the area to 16 MiB exactly, then one byte more.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    // 16777216 minus the 10-byte TXXX header and the 12-byte new TIT2 frame (10-byte header,
    // encoding byte, "A") leaves the TXXX body. Subtracting 5 more from the value's length brings
    // the TXXX body to exactly that size, as the test assumes of user_text.
    const std::size_t body = 16777216 - 10 - 12 + extra;  // TXXX header, new TIT2 frame of 12 bytes
    const auto walk = hand_walk(4, {{"TXXX", user_text("BIG", std::string(body - 5, 'x'))}});
    auto tag = apply_rich_edits(walk, plan_of(R"({"title":"A"})"));
    if (extra == 0) {
      ASSERT_TRUE(tag.ok()) << tag.error();
      // 16777226 is the 16 MiB frame area plus the 10-byte ID3v2 tag header.
      EXPECT_EQ(tag->size(), 16777226u);
    } else {
      // One more byte in the frame area makes the rewrite fail.
      EXPECT_EQ(tag.ok() ? std::string() : tag.error(), "Rewritten tag exceeds 16 MiB");
    }
  }
}

TEST(RichEdits, PaddingOnlyWithChapterFrames) {
  const Bytes chap_body = chapter("ch1", 0xFFFFFFFF, 0xFFFFFFFF);
  // The input has a chapter frame and 100 bytes of padding.
  const Bytes input = tag_bytes(4, {{"CHAP", chap_body}, {"TIT2", utf8("Title")}}, 100);
  const auto walk = walk_of(input);
  const Bytes same = apply_ok(walk, "{}");
  // An empty plan rewrites the input exactly, padding included.
  EXPECT_EQ(same, input);
  const Bytes shorter = apply_ok(walk, R"({"title":"T"})");
  // A shorter title is padded back to the input's size.
  EXPECT_EQ(shorter.size(), input.size());
  EXPECT_EQ(ids_of(shorter), "CHAP,TIT2");
  // A tag that outgrows the input gets no padding at all.
  const std::string long_title(300, 'L');
  // A 300-character title outgrows the input, so the output has no padding at all.
  EXPECT_EQ(apply_ok(walk, R"({"title":")" + long_title + "\"}"),
            tag_bytes(4, {{"CHAP", chap_body}, {"TIT2", utf8(long_title)}}));
  // The input decides: removing every chapter still pads back to the input's extent.
  const Bytes unchaptered = apply_ok(walk, R"({"__chapters":[]})");
  // The input's chapters decide the padding, so removing them all still pads to the input size.
  EXPECT_EQ(unchaptered.size(), input.size());
  EXPECT_EQ(ids_of(unchaptered), "TIT2");
  // A table of contents alone also counts.
  Bytes toc = bytes("toc");
  toc.insert(toc.end(), {0, 0x03, 1, 'c', 'h', '1', 0});
  const Bytes with_toc = tag_bytes(4, {{"CTOC", toc}, {"TIT2", utf8("Title")}}, 50);
  EXPECT_EQ(apply_ok(walk_of(with_toc), R"({"title":"T"})").size(), with_toc.size());
}

TEST(RichEdits, AppendFrameSizeEncodings) {
  Bytes v4, v3;
  const Bytes body(200, 0x41);
  // The frame size encoding depends on the version: a syncsafe size in version 4, a plain
  // big-endian size in version 3.
  append_id3_frame(v4, "TIT2", id3::view(body), 4);
  append_id3_frame(v3, "TIT2", id3::view(body), 3);
  // 200 is 1 × 128 + 72, so the syncsafe size bytes are 01 48.
  EXPECT_EQ(Bytes(v4.begin(), v4.begin() + 10), hex("54 49 54 32 00 00 01 48 00 00"));
  // In version 3 the size is plain big-endian, so 200 is written as C8.
  EXPECT_EQ(Bytes(v3.begin(), v3.begin() + 10), hex("54 49 54 32 00 00 00 C8 00 00"));
  // The output is the 10-byte frame header followed by the 200-byte body.
  EXPECT_EQ(v4.size(), 210u);
}

}  // namespace
}  // namespace tesk::rich
