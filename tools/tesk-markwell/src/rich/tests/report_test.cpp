/*
 * Pins the JSON that build_id3_report produces for hand-made tags, down to key order, so any
 * change in order, limits or wording shows up as a text mismatch. Golden assembles the full
 * expected text from literal pieces, and each case overrides only the pieces its frames change:
 * fields, multiple values, raw frame records, artwork, custom records and warnings. Other cases
 * check single sections, such as warning order and its 128-item cap, the picture checks, size cuts
 * of values and records, and the custom read-only rules. The last cases cover the catalog helpers
 * find_canonical_field, frame_matches_field, frame_carries_field, id3_write_frame and
 * get_optional_object.
 */
#include <gtest/gtest.h>

#include <map>

#include "checks/checks.hpp"
#include "id3/id3.hpp"
#include "rich/rich.hpp"
#include "support.hpp"
#include "tag_bytes.hpp"

namespace tesk::rich {
namespace {

using namespace fixture;

// Renders the report to text, so whole reports compare as strings with key order included.
std::string report_text(const id3::Id3FrameWalk& walk) { return json::to_text(json::Value(build_id3_report(walk))); }

id3::Id3FrameWalk walk_of(const Bytes& tag) {
  auto walk = id3::id3_frame_walk(id3::Bytes(tag));
  EXPECT_TRUE(walk.ok()) << walk.error();
  // A failed walk is recorded as a test failure and replaced by an empty walk, so the case goes on
  // and fails on its comparison instead of reading a missing value.
  return walk.ok() ? std::move(walk).value() : id3::Id3FrameWalk{};
}

// The 22 field names in the report's key order; Golden::text loops over exactly 22, so adding a
// name means changing both.
const char* const kNames[] = {"title",     "artist",   "album",     "year",     "track",    "genre",
                              "comment",   "albumArtist", "composer", "conductor", "lyricist", "publisher",
                              "copyright", "language", "disc",      "isrc",     "key",      "bpm",
                              "grouping",  "subtitle", "catalog",   "barcode"};
// The twelve multi-value fields as JSON text, the default for version 4; version 3 cases replace
// it with [].
const char* const kAllMulti =
    R"(["title","artist","album","genre","albumArtist","composer","conductor","lyricist","publisher","language",)"
    R"("grouping","subtitle"])";

// The expected report, assembled from literal JSON pieces in the fixed key order. Cases override pieces.
struct Golden {
  // Also sets chaptersVersion and lyricsVersion, and customMultiple is true only for version 4.
  int version = 4;
  std::string multi_writable = kAllMulti;
  std::string custom_writable = "true";
  // JSON text, so a number is written as its digits, for example the tag's size.
  std::string audio_offset = "0";
  std::map<std::string, std::string> fields;    // name -> JSON value text, default ""
  std::map<std::string, std::string> multiple;  // name -> JSON array text, default []
  std::string artwork = "[]";
  std::string raw = "[]";
  std::string custom = "[]";
  std::string warnings = "[]";

  // Pieces are pasted in as raw JSON without checks, so every override must itself be valid JSON;
  // the chapter and lyric sections are always empty here.
  std::string text() const {
    const std::string v = std::to_string(version);
    std::string out = R"({"chaptersVersion":)" + v +
                      R"(,"chapters":[],"chaptersWritable":true,"chaptersLimited":false,"chapterRecordCount":0,)"
                      R"("chapterWarning":"","lyricsVersion":)" + v +
                      R"(,"lyrics":[],"lyricsWritable":true,"lyricsLimited":false,"lyricsRecordCount":0,)"
                      R"("customNameStyle":"id3","reservedCustomNames":["CATALOGNUMBER","BARCODE"],)"
                      R"("multiWritableFields":)" + multi_writable + R"(,"customWritable":)" + custom_writable +
                      R"(,"customMultiple":)" + (version == 4 ? "true" : "false") + R"(,"ok":true,"audioOffset":)" +
                      audio_offset + R"(,"fields":{)";
    // Names missing from the maps get "" in fields and [] in multiple, always in kNames order
    // whatever the maps hold.
    for (std::size_t i = 0; i < 22; ++i) {
      const auto it = fields.find(kNames[i]);
      out += std::string(i ? "," : "") + "\"" + kNames[i] + "\":" + (it == fields.end() ? "\"\"" : it->second);
    }
    out += R"(},"artwork":)" + artwork + R"(,"multiple":{)";
    for (std::size_t i = 0; i < 22; ++i) {
      const auto it = multiple.find(kNames[i]);
      out += std::string(i ? "," : "") + "\"" + kNames[i] + "\":" + (it == multiple.end() ? "[]" : it->second);
    }
    out += R"(},"raw":)" + raw + R"(,"custom":)" + custom + R"(,"warnings":)" + warnings + R"(,"writableFields":)";
    out += R"(["title","artist","album","year","track","genre","comment","albumArtist","composer","conductor",)"
           R"("lyricist","publisher","copyright","language","disc","isrc","key","bpm","grouping","subtitle",)"
           R"("catalog","barcode"]})";
    return out;
  }
};

TEST(RichReport, BufferWithoutTagGivesTheWholeExpectedText) {
  const std::string expected =
      R"({"chaptersVersion":4,"chapters":[],"chaptersWritable":true,"chaptersLimited":false,"chapterRecordCount":0,)"
      R"("chapterWarning":"","lyricsVersion":4,"lyrics":[],"lyricsWritable":true,"lyricsLimited":false,)"
      R"("lyricsRecordCount":0,"customNameStyle":"id3","reservedCustomNames":["CATALOGNUMBER","BARCODE"],)"
      R"("multiWritableFields":["title","artist","album","genre","albumArtist","composer","conductor","lyricist",)"
      R"("publisher","language","grouping","subtitle"],"customWritable":true,"customMultiple":true,"ok":true,)"
      R"("audioOffset":0,"fields":{"title":"","artist":"","album":"","year":"","track":"","genre":"","comment":"",)"
      R"("albumArtist":"","composer":"","conductor":"","lyricist":"","publisher":"","copyright":"","language":"",)"
      R"("disc":"","isrc":"","key":"","bpm":"","grouping":"","subtitle":"","catalog":"","barcode":""},"artwork":[],)"
      R"("multiple":{"title":[],"artist":[],"album":[],"year":[],"track":[],"genre":[],"comment":[],)"
      R"("albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],"copyright":[],"language":[],)"
      R"("disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],"subtitle":[],"catalog":[],"barcode":[]},"raw":[],)"
      R"("custom":[],"warnings":[],"writableFields":["title","artist","album","year","track","genre","comment",)"
      R"("albumArtist","composer","conductor","lyricist","publisher","copyright","language","disc","isrc","key",)"
      R"("bpm","grouping","subtitle","catalog","barcode"]})";
  // Bytes that are not a tag still walk without error, giving no frames and audioOffset 0.
  EXPECT_EQ(report_text(walk_of(test::bytes_of("not a tag"))), expected);
  EXPECT_EQ(Golden{}.text(), expected);  // the assembler of the cases below starts from the same text
}

TEST(RichReport, YearFromTyerAndTdrcInVersion3) {
  // Version 3 with both year frames: the field takes the TYER value, and multiple lists both
  // values in frame order.
  const Bytes tag = tag_bytes(3, {{"TYER", latin1("2001")}, {"TDRC", latin1("2002-05")}});
  Golden g;
  g.version = 3;
  g.multi_writable = "[]";
  g.audio_offset = std::to_string(tag.size());
  g.fields["year"] = R"("2001")";
  g.multiple["year"] = R"(["2001","2002-05"])";
  // Raw sizes are body lengths: an encoding byte plus "2001" gives 5, and plus "2002-05" gives 8.
  g.raw = R"([{"key":"TYER","bytes":5,"flags":[0,0]},{"key":"TDRC","bytes":8,"flags":[0,0]}])";
  g.warnings = R"(["year: 2 values; changing this field replaces them"])";
  EXPECT_EQ(report_text(walk_of(tag)), g.text());
}

TEST(RichReport, FlaggedFieldFrameIsNamedAndNotMultiWritable) {
  // The third and fourth members are the frame's two flag bytes, shown as raw flags [0,64]; the
  // last argument, 40, becomes audioOffset.
  const auto walk = hand_walk(4, {{"TPE2", utf8("Band"), 0, 0x40}, {"TIT2", utf8("Song")}}, 40);
  Golden g;
  // albumArtist drops out of the multi-writable list because its only frame is flagged.
  g.multi_writable = R"(["title","artist","album","genre","composer","conductor","lyricist","publisher",)"
                     R"("language","grouping","subtitle"])";
  g.audio_offset = "40";
  g.fields["title"] = R"("Song")";
  g.multiple["title"] = R"(["Song"])";
  g.raw = R"([{"key":"TPE2","bytes":5,"flags":[0,64]},{"key":"TIT2","bytes":5,"flags":[0,0]}])";
  g.warnings = R"(["albumArtist: flags prevent editing"])";
  EXPECT_EQ(report_text(walk), g.text());
}

TEST(RichReport, CommentsWithDescriptorsOnlyAreUnavailable) {
  // Comments that carry only the descriptors "a" and "b" fill no field; each is preserved and
  // warned about once.
  const Bytes tag = tag_bytes(4, {{"COMM", comment("a", "x")}, {"COMM", comment("b", "y")}});
  Golden g;
  g.audio_offset = std::to_string(tag.size());
  g.raw = R"([{"key":"COMM","bytes":7,"flags":[0,0]},{"key":"COMM","bytes":7,"flags":[0,0]}])";
  g.warnings = R"(["comment: Unavailable comment; preserved","comment: Unavailable comment; preserved"])";
  EXPECT_EQ(report_text(walk_of(tag)), g.text());
}

TEST(RichReport, SeveralReplaceableCommentsWarnLikeOtherFields) {
  // Editing comment replaces every COMM frame with an empty descriptor, so more than one is announced.
  const Bytes two = tag_bytes(4, {{"COMM", comment("", "first")}, {"COMM", comment(" ", "second")},
                                  {"COMM", comment("notes", "kept")}});
  const auto report = build_id3_report(walk_of(two));
  EXPECT_EQ(json::to_text(report.get("warnings")), R"(["comment: 2 values; changing this field replaces them"])");
  // Even with two replaceable comments, the field and multiple show only the first text.
  EXPECT_EQ(json::to_text(report.get("multiple").as_object().get("comment")), R"(["first"])");
  EXPECT_EQ(report.get("fields").as_object().get("comment").as_string(), "first");

  const Bytes one = tag_bytes(4, {{"COMM", comment("", "only")}, {"COMM", comment("notes", "kept")}});
  // One replaceable comment beside a described one raises no warning.
  EXPECT_EQ(json::to_text(build_id3_report(walk_of(one)).get("warnings")), "[]");
}

TEST(RichReport, UnreadablePictureBecomesPlaceholderInItsOwnKeyOrder) {
  // A non-ASCII byte in the MIME makes the picture unreadable.
  const Bytes tag = tag_bytes(4, {{"APIC", picture("image/\xFFpng", 3, "", png(2, 2))}});
  const auto report = build_id3_report(walk_of(tag));
  // The placeholder puts sourceIndex and readOnly first, unlike readable records, which put them
  // last.
  EXPECT_EQ(json::to_text(report.get("artwork")),
            R"([{"sourceIndex":0,"readOnly":true,"mime":"","type":0,"description":"Unsupported picture frame",)"
            R"("data":""}])");
  EXPECT_EQ(json::to_text(report.get("warnings")), R"(["Invalid picture MIME"])");
}

TEST(RichReport, UnreadablePictureWholeReport) {
  const Bytes tag = tag_bytes(4, {{"TIT2", utf8("T")}, {"APIC", picture("image/\xFFpng", 3, "", png(2, 2))}});
  Golden g;
  g.audio_offset = std::to_string(tag.size());
  g.fields["title"] = R"("T")";
  g.multiple["title"] = R"(["T"])";
  // sourceIndex 1 is the APIC frame's position in the tag, after TIT2.
  g.artwork = R"([{"sourceIndex":1,"readOnly":true,"mime":"","type":0,"description":"Unsupported picture frame",)"
              R"("data":""}])";
  // The TIT2 body is an encoding byte plus "T", so 2 bytes.
  g.raw = R"([{"key":"TIT2","bytes":2,"flags":[0,0]},{"key":"APIC","bytes":47,"flags":[0,0]}])";
  g.warnings = R"(["Invalid picture MIME"])";
  EXPECT_EQ(report_text(walk_of(tag)), g.text());
}

TEST(RichReport, WarningsComeByFieldThenPictureThenSections) {
  // Frames in an order unlike the catalog's, so the report's own order shows.
  std::vector<fixture::Frame> frames = {
      {"USLT", Bytes{3, 'e', 'n', 'g', 'f', 0, 'x'}, 0, 0x02},
      {"APIC", {}},
      {"TALB", {}},
      {"TXXX", user_text("CATALOGNUMBER", std::string("1\0" "2", 3))},
      {"TIT2", utf8(std::string("x\0y", 3))},
      {"TIT2", utf8("z"), 0, 0x40},
      {"APIC", picture("image/png", 3, "", png(2, 2)), 0x40, 0},
      {"CHAP", chapter("c1", 0xFFFFFFFF, 0xFFFFFFFF)},
      {"CHAP", chapter("c1", 0xFFFFFFFF, 0xFFFFFFFF)},
  };
  // These 64 frames, after the flagged lyric frame, make 65 lyric records, one over the inspection
  // limit.
  for (int i = 0; i < 64; ++i) {
    Bytes body{3, 'e', 'n', 'g'};
    const std::string description = "d" + std::to_string(i);
    body.insert(body.end(), description.begin(), description.end());
    body.insert(body.end(), {0, 'x'});
    frames.push_back({"USLT", body});
  }
  const auto walk = hand_walk(4, frames);
  const auto report = build_id3_report(walk);
  // The two CHAP frames share the id c1 and leave the chapters protected; the reason text is read
  // back from the report rather than spelled out.
  const std::string chapter_reason = report.get("chapterWarning").as_string();
  ASSERT_FALSE(chapter_reason.empty());
  const json::Value& lyric_reason = report.get("lyrics").as_array().at(0).as_object().get("reason");
  ASSERT_TRUE(lyric_reason.is_string());
  // Field warnings follow the catalog order, title before album before catalog, though TALB and
  // TXXX come before TIT2 among the frames. Within title, the flag warning precedes the value
  // count. Picture warnings follow in frame order, then chapters, then the lyric limit, then the
  // protected lyric record.
  const json::Array expected = {
      json::Value("title: flags prevent editing"),
      json::Value("title: 2 values; changing this field replaces them"),
      json::Value("album: Empty text; preserved"),
      json::Value("catalog: 2 values; changing this field replaces them"),
      json::Value("Empty picture"),
      json::Value("Flagged picture preserved without preview"),
      json::Value("Chapters protected: " + chapter_reason),
      json::Value("Lyrics inspection limited to 64 records; lyrics editing disabled"),
      json::Value("Lyrics: " + lyric_reason.as_string() + "; preserved"),
  };
  EXPECT_EQ(json::to_text(report.get("warnings")), json::to_text(json::Value(expected)));

  // The cut keeps the first 128 in that order: field warnings crowd out the later kinds.
  std::vector<fixture::Frame> crowded(130, fixture::Frame{"TALB", {}});
  crowded.push_back({"APIC", {}});
  const auto crowded_report = build_id3_report(hand_walk(4, crowded));
  const auto& cut = crowded_report.get("warnings").as_array();
  ASSERT_EQ(cut.size(), 128u);
  EXPECT_EQ(cut.back().as_string(), "album: Empty text; preserved");
}

TEST(RichReport, PictureChecksRunInOrder) {
  // The cases run from the flag check through an empty body, the MIME terminator and the type byte
  // to the description encoding. The last two differ by a BOM before the description, which moves
  // the failure from the BOM check to the missing terminator.
  const struct {
    fixture::Frame frame;
    const char* warning;
  } cases[] = {
      {{"APIC", picture("image/png", 3, "", png(2, 2)), 0, 0x01}, "Flagged picture preserved without preview"},
      {{"APIC", {}}, "Empty picture"},
      {{"APIC", bytes("\x03image/png")}, "Missing text terminator"},
      {{"APIC", Bytes{3, 'i', 0}}, "Missing picture type"},
      {{"APIC", Bytes{1, 'i', 0, 3, 'a', 0, 0, 0}}, "UTF-16 ID3 text requires a BOM"},
      {{"APIC", Bytes{1, 'i', 0, 3, 0xFF, 0xFE, 'a'}}, "Missing text terminator"},
  };
  for (const auto& c : cases) {
    // TIT2 comes first, so every placeholder has sourceIndex 1, and each case yields exactly one
    // warning.
    const auto report = build_id3_report(hand_walk(4, {{"TIT2", utf8("t")}, c.frame}));
    EXPECT_EQ(json::to_text(report.get("warnings")), std::string("[\"") + c.warning + "\"]") << c.warning;
    const auto& placeholder = report.get("artwork").as_array().at(0).as_object();
    EXPECT_EQ(placeholder.get("sourceIndex").as_uint(), 1u);
    EXPECT_EQ(placeholder.get("description").as_string(), "Unsupported picture frame");
  }
}

TEST(RichReport, ReadablePicturesBecomeArtworkRecords) {
  const Bytes image = png(300, 200);
  // The description " Front " comes back trimmed as "Front".
  const Bytes tag = tag_bytes(4, {{"APIC", picture("image/png", 3, " Front ", image)},
                                  {"APIC", picture("image/jpeg", 4, "", image)}});
  const auto report = build_id3_report(walk_of(tag));
  const std::string data = checks::base64_encode(id3::view(image));
  // The second record carries the same image yet is read-only, while the first is writable.
  EXPECT_EQ(json::to_text(report.get("artwork")),
            R"([{"mime":"image/png","type":3,"description":"Front","data":")" + data +
                R"(","sourceIndex":0,"readOnly":false},{"mime":"image/jpeg","type":4,"description":"","data":")" +
                data + R"(","sourceIndex":1,"readOnly":true}])");
}

TEST(RichReport, PictureDataOutlivesTheWalkAndTheCallersBytes) {
  const Bytes image = png(40, 40);
  const Bytes tag = tag_bytes(4, {{"TIT2", utf8("T")}, {"APIC", picture("image/png", 3, "d", image)}});
  std::string expected;
  {
    // borrow makes the walk refer to tag without holding a copy of its own.
    const auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(tag));
    ASSERT_TRUE(walk.ok());
    expected = report_text(*walk);
  }
  ASSERT_NE(expected.find(checks::base64_encode(id3::view(image))), std::string::npos);
  // The report of a walk that owns its bytes shares the picture with the walk; that of a borrowed walk copies it,
  // since the caller's bytes go when the call returns. Either report outlives both.
  json::Object shared;
  json::Object copied;
  {
    shared = build_id3_report(walk_of(tag));
    const Bytes callers = tag;
    const auto borrowed = id3::id3_frame_walk(id3::TagBytes::borrow(callers));
    ASSERT_TRUE(borrowed.ok());
    copied = build_id3_report(*borrowed);
  }
  EXPECT_EQ(json::to_text(json::Value(shared)), expected);
  EXPECT_EQ(json::to_text(json::Value(copied)), expected);
}

TEST(RichReport, ArtworkRecordOverEightMebibytesIsReadOnly) {
  Bytes big = png(100, 100);
  // The last argument passes through as sourceIndex.
  EXPECT_FALSE(build_artwork_record("image/png", 3, "", id3::view(big), 7).get("readOnly").as_bool());
  big.resize(8388608);  // exactly 8 MiB is still writable
  EXPECT_FALSE(build_artwork_record("image/png", 3, "", id3::view(big), 7).get("readOnly").as_bool());
  // One byte over 8 MiB makes the record read-only.
  big.resize(8388609);
  const auto record = build_artwork_record("image/png", 3, "", id3::view(big), 7);
  EXPECT_TRUE(record.get("readOnly").as_bool());
  EXPECT_EQ(record.get("sourceIndex").as_uint(), 7u);
}

TEST(RichReport, WarningsStopAt128) {
  // Encoding byte 7 is not a supported text encoding, so each of the 200 frames warns, and the
  // list stops at 128.
  std::vector<fixture::Frame> frames(200, fixture::Frame{"TIT2", Bytes{7, 'x'}});
  const auto report = build_id3_report(hand_walk(4, frames));
  const auto& warnings = report.get("warnings").as_array();
  ASSERT_EQ(warnings.size(), 128u);
  for (const auto& w : warnings) EXPECT_EQ(w.as_string(), "title: Unsupported ID3 text encoding; preserved");
}

TEST(RichReport, FrameAndCustomRecordLimits) {
  std::vector<fixture::Frame> frames;
  // With 600 custom frames, the raw and custom records are cut at 512, keeping K0 to K511, and the
  // cut alone does not disable custom editing.
  for (int i = 0; i < 600; ++i) frames.push_back({"TXXX", user_text("K" + std::to_string(i), "v")});
  const auto report = build_id3_report(walk_of(tag_bytes(4, frames)));
  EXPECT_EQ(report.get("raw").as_array().size(), 512u);
  const auto& custom = report.get("custom").as_array();
  ASSERT_EQ(custom.size(), 512u);
  EXPECT_EQ(json::to_text(custom[511]), R"({"key":"K511","value":"v","values":["v"],"readOnly":false})");
  EXPECT_TRUE(report.get("customWritable").as_bool());
}

TEST(RichReport, ValueCountAndLengthCuts) {
  std::string seventy;
  // 70 values, v0 to v69, separated by NUL bytes in one frame.
  for (int i = 0; i < 70; ++i) seventy += (i ? std::string(1, '\0') : std::string()) + "v" + std::to_string(i);
  const std::string long_value(5000, 'a');
  const Bytes tag = tag_bytes(4, {{"TPE1", utf8(seventy)}, {"TIT2", utf8(long_value)}});
  const auto report = build_id3_report(walk_of(tag));
  const auto& multiple = report.get("multiple").as_object();
  // multiple keeps 64 of the 70 values, while the warning still counts all 70.
  EXPECT_EQ(multiple.get("artist").as_array().size(), 64u);
  // A value in multiple is cut to 4096 characters, but fields keeps the full 5000.
  EXPECT_EQ(multiple.get("title").as_array().at(0).as_string(), std::string(4096, 'a'));
  EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), long_value);
  EXPECT_EQ(json::to_text(report.get("warnings")), R"(["artist: 70 values; changing this field replaces them"])");
  const std::string multi = json::to_text(report.get("multiWritableFields"));
  // Both cut fields leave the multi-writable list, while album, which has no frame, stays.
  EXPECT_EQ(multi.find("\"artist\""), std::string::npos);
  EXPECT_EQ(multi.find("\"title\""), std::string::npos);
  EXPECT_NE(multi.find("\"album\""), std::string::npos);
}

TEST(RichReport, CustomRecordsCutAndReadOnlyRules) {
  std::string many;
  // 70 values of 20 characters joined by 69 NULs make 1469 characters, more than the 1024 the
  // value is cut to.
  for (int i = 0; i < 70; ++i) many += (i ? std::string(1, '\0') : std::string()) + std::string(20, 'x');
  const auto report = build_id3_report(walk_of(tag_bytes(
      4, {{"TXXX", user_text("LIST", many)},
          {"TXXX", user_text("Barcode", "123")},
          {"TXXX", user_text("EMPTY", "")},
          {"TXXX", user_text(" PADDED", "v")},
          {"TXXX", user_text("PAIR", std::string("a\0b", 3))}})));
  const auto& custom = report.get("custom").as_array();
  ASSERT_EQ(custom.size(), 5u);
  const auto& list = custom[0].as_object();
  EXPECT_EQ(list.get("value").as_string().size(), 1024u);
  EXPECT_EQ(list.get("values").as_array().size(), 64u);
  EXPECT_TRUE(list.get("readOnly").as_bool());
  EXPECT_TRUE(custom[1].as_object().get("readOnly").as_bool());  // reserved name, any letter case
  EXPECT_EQ(report.get("fields").as_object().get("barcode").as_string(), "123");
  EXPECT_TRUE(custom[2].as_object().get("readOnly").as_bool());  // an empty value
  // A key with a leading space is kept as written but is read-only.
  EXPECT_EQ(json::to_text(custom[3]), R"({"key":" PADDED","value":"v","values":["v"],"readOnly":true})");
  // Two values in one custom frame are writable in version 4.
  EXPECT_FALSE(custom[4].as_object().get("readOnly").as_bool());

  // In version 3 a custom field holds one value only.
  const auto v3 = build_id3_report(walk_of(tag_bytes(3, {{"TXXX", user_text("PAIR", std::string("a\0b", 3))}})));
  EXPECT_TRUE(v3.get("custom").as_array().at(0).as_object().get("readOnly").as_bool());
}

TEST(RichReport, UnreadableOrFlaggedUserTextDisablesCustomEditing) {
  // A TXXX body of an encoding byte and "K" with no terminator cannot be read. It is left out of
  // custom without a warning, yet it turns custom editing off for the whole tag.
  const auto unreadable = build_id3_report(hand_walk(4, {{"TXXX", Bytes{3, 'K'}}, {"TXXX", user_text("A", "b")}}));
  EXPECT_FALSE(unreadable.get("customWritable").as_bool());
  EXPECT_EQ(unreadable.get("custom").as_array().size(), 1u);
  EXPECT_EQ(json::to_text(unreadable.get("warnings")), "[]");
  // A set second flag byte hides the record and also turns custom editing off.
  const auto flagged = build_id3_report(hand_walk(4, {{"TXXX", user_text("A", "b"), 0, 0x02}}));
  EXPECT_FALSE(flagged.get("customWritable").as_bool());
  EXPECT_TRUE(flagged.get("custom").as_array().empty());
}

TEST(RichReport, EmptyAndEncodingOnlyTextFrames) {
  // A TIT2 holding only its encoding byte reads as one empty value with no warning, but a TALB
  // with no body at all warns as empty text.
  const auto report = build_id3_report(hand_walk(4, {{"TIT2", Bytes{3}}, {"TALB", {}}}));
  EXPECT_EQ(json::to_text(report.get("multiple").as_object().get("title")), R"([""])");
  EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), "");
  EXPECT_EQ(json::to_text(report.get("warnings")), R"(["album: Empty text; preserved"])");
  // A title holding only an empty value is not offered for multi-value editing.
  EXPECT_EQ(json::to_text(report.get("multiWritableFields")).find("\"title\""), std::string::npos);
}

TEST(RichReport, MultipleValuesOfOneFrame) {
  // The values split at the NUL, and the field shows the first.
  const auto report = build_id3_report(walk_of(tag_bytes(4, {{"TPE1", utf8(std::string("A\0B", 3))}})));
  EXPECT_EQ(report.get("fields").as_object().get("artist").as_string(), "A");
  EXPECT_EQ(json::to_text(report.get("multiple").as_object().get("artist")), R"(["A","B"])");
  EXPECT_NE(json::to_text(report.get("multiWritableFields")).find("\"artist\""), std::string::npos);
  EXPECT_EQ(json::to_text(report.get("warnings")), R"(["artist: 2 values; changing this field replaces them"])");
}

TEST(RichReport, FieldMatchingRules) {
  const auto walk = hand_walk(4, {{"TXXX", user_text("catalogNumber", "1")},
                                  {"TYER", latin1("1999")},
                                  {"TDAT", latin1("0101")},
                                  {"TXXX", Bytes{3, 'C'}},
                                  {"PRIV", bytes("x")}});
  const auto& catalog = *find_canonical_field("catalog");
  const auto& year = *find_canonical_field("year");
  // The description "catalogNumber" matches catalog's custom name regardless of letter case, but
  // it does not match barcode.
  EXPECT_TRUE(frame_matches_field(walk.frames[0], catalog));
  EXPECT_FALSE(frame_matches_field(walk.frames[0], *find_canonical_field("barcode")));
  EXPECT_TRUE(frame_matches_field(walk.frames[1], year));
  // TDAT does not count as a year frame, and the unreadable TXXX matches no custom field.
  EXPECT_FALSE(frame_matches_field(walk.frames[2], year));
  EXPECT_FALSE(frame_matches_field(walk.frames[3], catalog));
  // PRIV, TDAT and the unreadable TXXX carry no field; only the custom catalog frame and TYER do.
  const bool carried[] = {true, true, false, false, false};
  for (std::size_t i = 0; i < walk.frames.size(); ++i) EXPECT_EQ(frame_carries_field(walk.frames[i]), carried[i]) << i;
}

TEST(RichReport, OptionalObjectMembers) {
  const json::Object plan{{"a", json::Object{{"x", 1}}}, {"b", nullptr}, {"c", 3}};
  // A member holding an object gives a non-null pointer to it.
  const auto a = get_optional_object(plan, "a");
  ASSERT_TRUE(a.ok());
  ASSERT_NE(*a, nullptr);
  EXPECT_EQ((*a)->get("x").as_uint(), 1u);
  // An absent key is not an error and gives a null pointer.
  const auto absent = get_optional_object(plan, "z");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, nullptr);
  // A null member counts as present and fails like any non-object, with the key named in the
  // message.
  EXPECT_EQ(get_optional_object(plan, "b").error(), "b must be an object");
  EXPECT_EQ(get_optional_object(plan, "c").error(), "c must be an object");
}

TEST(CanonicalCatalog, NamesFramesAndMultiValueFieldsInOrder) {
  std::string names, multi;
  // id3_identifier gives a frame id for most fields, and the custom name for catalog and barcode.
  for (const auto& f : kCanonicalFields) {
    names += std::string(f.name) + ":" + std::string(id3_identifier(f)) + " ";
    if (f.multi_value) multi += std::string(f.name) + " ";
  }
  EXPECT_EQ(names,
            "title:TIT2 artist:TPE1 album:TALB year:TDRC track:TRCK genre:TCON comment:COMM albumArtist:TPE2 "
            "composer:TCOM conductor:TPE3 lyricist:TEXT publisher:TPUB copyright:TCOP language:TLAN disc:TPOS "
            "isrc:TSRC key:TKEY bpm:TBPM grouping:TIT1 subtitle:TIT3 catalog:CATALOGNUMBER barcode:BARCODE ");
  EXPECT_EQ(multi,
            "title artist album genre albumArtist composer conductor lyricist publisher language grouping subtitle ");
  // year writes TYER for version 3 and TDRC for version 4, while reading takes either frame.
  EXPECT_EQ(id3_write_frame(*find_canonical_field("year"), 3), "TYER");
  EXPECT_EQ(id3_write_frame(*find_canonical_field("year"), 4), "TDRC");
  // Lookup by name is case-sensitive.
  EXPECT_EQ(find_canonical_field("Title"), nullptr);
}

}  // namespace
}  // namespace tesk::rich
