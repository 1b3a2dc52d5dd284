/*
 * Tests lyrics_records_review, which turns the USLT and SYLT frames of a walked ID3 tag into JSON
 * records. Tags are built with test::TagBuilder from hex frame bodies, walked with
 * id3::id3_frame_walk and serialized with json::to_text, so the golden strings check member order
 * as well as values. Single-frame cases call the overload that takes a span and an explicit
 * version, so one frame can be checked under both version 3 and version 4. The cases cover the
 * decoded record shape, the opaque records that failed checks leave, duplicate identities, the
 * 64-record cap, and the cue count and text budgets.
 */
#include <gtest/gtest.h>

#include <string>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lyrics/lyrics.hpp"
#include "lyric_tag_builder.hpp"

namespace tesk::lyrics {
namespace {

using test::Bytes;
using test::concat;
using test::hex;

// When the walk fails it records the failure and returns "", so the golden comparison fails too
// instead of dereferencing an error.
std::string review_text(const Bytes& tag) {
  auto walk = id3::id3_frame_walk(id3::Bytes(tag));
  EXPECT_TRUE(walk.ok()) << (walk.ok() ? "" : walk.error());
  if (!walk.ok()) return "";
  return json::to_text(json::Value(lyrics_records_review(*walk)));
}

// Flags default to zero, so a frame is decoded unless a case sets them.
id3::Id3Frame frame(std::string id, const Bytes& body, std::array<std::uint8_t, 2> flags = {0, 0}) {
  id3::Id3Frame f;
  f.id = std::move(id);
  f.body = body;
  f.flags = flags;
  return f;
}

// The reason of the single record a lone frame yields, or "" for a record without one.
std::string reason_of(const id3::Id3Frame& f, int version) {
  // The version is given explicitly because there is no tag to supply it. In these tests, each
  // single lyric frame yields exactly one record at position 0.
  const json::Object review = lyrics_records_review(std::span<const id3::Id3Frame>(&f, 1), version);
  const json::Object& record = review.get("records").as_array().at(0).as_object();
  const json::Value& reason = record.get("reason");
  return reason.is_string() ? reason.as_string() : "";
}

TEST(LyricsReview, Version3FixtureMatchesGoldenRecords) {
  const Bytes tag =
      test::TagBuilder(3)
          .frame("TIT2", hex("00 74"))
          // UTF-16 lyrics with their own marks.
          .frame("USLT", hex("01 65 6E 67 FF FE 64 00 00 00 FF FE 68 00 69 00"))
          // The first cue text has no mark and takes the descriptor's; the second brings its own.
          .frame("SYLT", hex("01 45 4E 47 02 01 FF FE 78 00 00 00 61 00 00 00 00 00 03 E8 "
                             "FE FF 00 62 00 00 00 00 07 D0"))
          .frame("USLT", hex("00 65 6E 67 00 61"), {0x00, 0x40})
          .frame("USLT", hex("03 65 6E 67 00 61"))
          .frame("SYLT", hex("00 64 65 75 01 00 00 6C 61 00 00 00 00 0A"))
          .frame("SYLT", hex("00 64 65 75 02 07 00"))
          .build(16);
  // sourceIndex counts from the TIT2 frame at 0, so the lyric frames take 1 to 6, while
  // recordCount counts only the six lyric frames. The review stays writable even though four
  // records are read-only. Records that fail a decoding check carry only sourceIndex, kind,
  // readOnly and reason, whereas the MPEG-timestamp record keeps its decoded fields beside its
  // reason.
  EXPECT_EQ(review_text(tag),
            R"({"records":[)"
            R"({"kind":"plain","language":"eng","description":"d","sourceIndex":1,"readOnly":false,"text":"hi"},)"
            R"({"kind":"synchronized","language":"ENG","description":"x","sourceIndex":2,"readOnly":false,)"
            R"("timestampFormat":2,"contentType":1,"cues":[{"time":1000,"text":"a"},{"time":2000,"text":"b"}]},)"
            R"({"sourceIndex":3,"kind":"plain","readOnly":true,)"
            R"("reason":"Flagged lyrics are preserved without decoding"},)"
            R"({"sourceIndex":4,"kind":"plain","readOnly":true,)"
            R"("reason":"Lyrics encoding is not valid for this ID3 version"},)"
            R"({"kind":"synchronized","language":"deu","description":"","sourceIndex":5,"readOnly":true,)"
            R"("timestampFormat":1,"contentType":0,"cues":[{"time":10,"text":"la"}],)"
            R"("reason":"MPEG-frame timestamps require explicit time conversion"},)"
            R"({"sourceIndex":6,"kind":"synchronized","readOnly":true,)"
            R"("reason":"Unknown lyric timestamp format or content type"}],)"
            R"("writable":true,"limited":false,"recordCount":6})");
}

TEST(LyricsReview, Version4FixtureMatchesGoldenRecords) {
  const Bytes tag = test::TagBuilder(4)
                        // A text closed by a terminator decodes without it.
                        .frame("USLT", hex("03 78 78 78 C3 A9 00 C3 BC 0A 00"))
                        .frame("USLT", hex("03 78 78 78 C3 A9 00 7A"))
                        .frame("SYLT", hex("03 78 78 78 02 08 C3 A9 00"))
                        .frame("USLT", hex("02 65 6E 67 00 00 00 68"))
                        .frame("USLT", hex("03 65 6E 31 00"))
                        .frame("SYLT", hex("03 65 6E 67 02 00 00 61 00 00 00 03 E8 62 00 00 00 03 E8 "
                                           "63 00 00 00 03 84"))
                        // Duplicate identity replaces the MPEG reason in place.
                        .frame("SYLT", hex("00 66 72 61 01 00 00"))
                        .frame("SYLT", hex("00 66 72 61 01 00 00"))
                        .build();
  // No other frame comes first, so the first lyric frame has sourceIndex 0. The two plain records
  // share a language and a description, and both become read-only. The synchronized record with
  // that same identity stays writable, so duplicates are matched within one kind. The lowercase
  // language xxx is accepted and a language containing a digit is refused. Record 5 is opaque
  // because its cue times are unsorted; equal times alone are accepted, as the last test shows.
  EXPECT_EQ(
      review_text(tag),
      R"({"records":[)"
      R"({"kind":"plain","language":"xxx","description":"é","sourceIndex":0,"readOnly":true,"text":"ü\n",)"
      R"("reason":"Duplicate language/description records require explicit resolution"},)"
      R"({"kind":"plain","language":"xxx","description":"é","sourceIndex":1,"readOnly":true,"text":"z",)"
      R"("reason":"Duplicate language/description records require explicit resolution"},)"
      R"({"kind":"synchronized","language":"xxx","description":"é","sourceIndex":2,"readOnly":false,)"
      R"("timestampFormat":2,"contentType":8,"cues":[]},)"
      R"({"kind":"plain","language":"eng","description":"","sourceIndex":3,"readOnly":false,"text":"h"},)"
      R"({"sourceIndex":4,"kind":"plain","readOnly":true,)"
      R"("reason":"Use a three-letter language code, or XXX for unknown"},)"
      R"({"sourceIndex":5,"kind":"synchronized","readOnly":true,)"
      R"("reason":"Unsorted lyrics timestamps are preserved without editing"},)"
      R"({"kind":"synchronized","language":"fra","description":"","sourceIndex":6,"readOnly":true,)"
      R"("timestampFormat":1,"contentType":0,"cues":[],)"
      R"("reason":"Duplicate language/description records require explicit resolution"},)"
      R"({"kind":"synchronized","language":"fra","description":"","sourceIndex":7,"readOnly":true,)"
      R"("timestampFormat":1,"contentType":0,"cues":[],)"
      R"("reason":"Duplicate language/description records require explicit resolution"}],)"
      R"("writable":true,"limited":false,"recordCount":8})");
}

TEST(LyricsReview, NoLyricFramesGiveAnEmptyWritableReview) {
  // A tag with no lyric frame still gives the full review shape, with an empty records array and a
  // count of 0.
  EXPECT_EQ(review_text(test::TagBuilder(4).frame("TIT2", hex("03 61")).build()),
            R"({"records":[],"writable":true,"limited":false,"recordCount":0})");
}

TEST(LyricsReview, SixtyFiveLyricFramesGiveSixtyFourRecordsAndLimited) {
  test::TagBuilder builder(3);
  builder.frame("TIT2", hex("00 74"));
  // Each frame takes its loop index as its description, so no two share an identity and none
  // becomes read-only as a duplicate. TIT2 holds sourceIndex 0, so the 65 lyric frames take 1 to
  // 65.
  for (int i = 0; i < 65; ++i) {
    const std::string d = std::to_string(i);
    builder.frame(i % 2 ? "SYLT" : "USLT",
                  concat({hex(i % 2 ? "00 65 6E 67 02 00" : "00 65 6E 67"), test::bytes_of(d), hex("00")}));
  }
  auto walk = id3::id3_frame_walk(builder.build());
  ASSERT_TRUE(walk.ok()) << walk.error();
  const json::Object review = lyrics_records_review(*walk);
  const json::Array& records = review.get("records").as_array();
  // Only the first 64 lyric frames become records, so the last one kept is sourceIndex 64.
  // recordCount still counts all 65, and the cap makes writable false and limited true even though
  // that last record stays writable.
  ASSERT_EQ(records.size(), 64u);
  EXPECT_EQ(records.back().as_object().get("sourceIndex"), json::Value(64));
  EXPECT_EQ(records.back().as_object().get("readOnly"), json::Value(false));
  EXPECT_EQ(review.get("writable"), json::Value(false));
  EXPECT_EQ(review.get("limited"), json::Value(true));
  EXPECT_EQ(review.get("recordCount"), json::Value(65));
}

TEST(LyricsReview, FailedChecksGiveOpaqueRecordsWithTheirReasons) {
  // 1025 bytes is one past the 1024-byte descriptor limit named in the expected reason.
  const Bytes long_descriptor(1025, 'a');
  struct Case {
    const char* name;
    id3::Id3Frame f;
    int version;
    std::string reason;
  };
  // The descriptor and the text fail the same kind of check with different limits, 1024 and 65536.
  // The over-limit body is 279553 bytes: a five-byte head followed by 279548 text bytes.
  const Case cases[] = {
      {"grouping flag only", frame("USLT", hex("00 65 6E 67 00"), {0x00, 0x40}), 4,
       "Flagged lyrics are preserved without decoding"},
      {"status flag", frame("SYLT", hex("00 65 6E 67 02 00 00"), {0x40, 0x00}), 4,
       "Flagged lyrics are preserved without decoding"},
      {"USLT head cut", frame("USLT", hex("00 65 6E")), 4, "Truncated or over-limit lyrics frame"},
      {"SYLT head cut", frame("SYLT", hex("00 65 6E 67 02")), 4, "Truncated or over-limit lyrics frame"},
      {"body over limit", frame("USLT", concat({hex("00 65 6E 67 00"), Bytes(279548, 'a')})), 4,
       "Truncated or over-limit lyrics frame"},
      {"encoding 4", frame("USLT", hex("04 65 6E 67 00")), 4, "Lyrics encoding is not valid for this ID3 version"},
      {"UTF-16BE in v3", frame("USLT", hex("02 65 6E 67 00 00")), 3,
       "Lyrics encoding is not valid for this ID3 version"},
      {"language not UTF-8", frame("USLT", hex("00 65 FF 67 00")), 4, "Invalid lyric language"},
      {"language digit", frame("USLT", hex("00 65 6E 31 00")), 4,
       "Use a three-letter language code, or XXX for unknown"},
      {"no descriptor terminator", frame("USLT", hex("00 65 6E 67 61")), 4, "Missing text terminator"},
      {"UTF-16 descriptor without mark", frame("USLT", hex("01 65 6E 67 61 00 00 00")), 3,
       "UTF-16 ID3 text requires a BOM"},
      {"empty UTF-16 descriptor, cue without mark",
       frame("SYLT", hex("01 65 6E 67 02 00 00 00 61 00 00 00 00 00 00 01")), 3, "UTF-16 ID3 text requires a BOM"},
      {"descriptor of 1025 bytes", frame("USLT", concat({hex("00 65 6E 67"), long_descriptor, hex("00")})), 4,
       "Lyrics text must be at most 1024 UTF-8 bytes with no NUL"},
      {"NUL inside text", frame("USLT", hex("00 65 6E 67 00 61 00 62")), 4,
       "Lyrics text must be at most 65536 UTF-8 bytes with no NUL"},
      {"invalid UTF-8 text", frame("USLT", hex("03 65 6E 67 00 C3 28")), 4, "Invalid UTF-8 ID3 text"},
      {"timestamp format 3", frame("SYLT", hex("00 65 6E 67 03 00 00")), 4,
       "Unknown lyric timestamp format or content type"},
      {"content type 9 in v4", frame("SYLT", hex("00 65 6E 67 02 09 00")), 4,
       "Unknown lyric timestamp format or content type"},
      {"cue time cut", frame("SYLT", hex("00 65 6E 67 02 00 00 61 00 00 00 01")), 4, "Truncated lyrics timestamp"},
      {"cue without terminator", frame("SYLT", hex("00 65 6E 67 02 00 00 61")), 4, "Missing text terminator"},
  };
  for (const Case& c : cases) {
    const json::Object review = lyrics_records_review(std::span<const id3::Id3Frame>(&c.f, 1), c.version);
    const json::Object& record = review.get("records").as_array().at(0).as_object();
    // Comparing serialized text also checks member order: an opaque record holds exactly
    // sourceIndex 0, a kind taken from the frame ID, readOnly true and the reason, with no decoded
    // fields.
    EXPECT_EQ(json::to_text(json::Value(record)),
              json::to_text(json::Value(json::Object{{"sourceIndex", 0},
                                                     {"kind", c.f.id == "SYLT" ? "synchronized" : "plain"},
                                                     {"readOnly", true},
                                                     {"reason", c.reason}})))
        << c.name;
  }
}

// The same synchronized frame is refused under version 3 and accepted under version 4, so version
// 4 allows a wider range of content types. The last line shows that the encoding refused for
// version 3 above is decoded under version 4.
TEST(LyricsReview, ContentTypeLimitDependsOnVersion) {
  const id3::Id3Frame f = frame("SYLT", hex("00 65 6E 67 02 07 00"));
  EXPECT_EQ(reason_of(f, 3), "Unknown lyric timestamp format or content type");
  EXPECT_EQ(reason_of(f, 4), "");
  EXPECT_EQ(reason_of(frame("USLT", hex("02 65 6E 67 00 00 00 68")), 4), "");
}

// Builds a synchronized body of count cues. Each cue holds text_bytes copies of 'a', a NUL
// terminator and the bytes test::be32 gives for its index, so the cue texts total count times
// text_bytes.
Bytes cues(std::size_t count, std::size_t text_bytes) {
  Bytes body = hex("00 65 6E 67 02 00 00");
  for (std::size_t i = 0; i < count; ++i) {
    body.insert(body.end(), text_bytes, 'a');
    body.push_back(0);
    const Bytes time = test::be32(static_cast<std::uint32_t>(i));
    body.insert(body.end(), time.begin(), time.end());
  }
  return body;
}

TEST(LyricsReview, CueLimits) {
  // 4096 cues pass and 4097 are refused, so the cue cap includes 4096.
  EXPECT_EQ(reason_of(frame("SYLT", cues(4096, 1)), 4), "");
  EXPECT_EQ(reason_of(frame("SYLT", cues(4097, 1)), 4), "Lyrics exceed 4096 cues");
  // 16 cue texts of 4096 bytes fill the 65536-byte budget exactly; one more byte is too many.
  EXPECT_EQ(reason_of(frame("SYLT", cues(16, 4096)), 4), "");
  Bytes over = cues(16, 4096);
  // A seventeenth cue with one text byte brings the cue texts to 65537 bytes, one past the budget.
  over.insert(over.end(), {'a', 0, 0, 0, 0, 16});
  EXPECT_EQ(reason_of(frame("SYLT", over), 4), "Lyrics exceed 65536 text bytes");
  // A plain text of 65537 bytes fails with the text-length message rather than the synchronized
  // text budget message.
  EXPECT_EQ(reason_of(frame("USLT", concat({hex("00 65 6E 67 00"), Bytes(65537, 'a')})), 4),
            "Lyrics text must be at most 65536 UTF-8 bytes with no NUL");
}

TEST(LyricsReview, SourceIndexCountsEveryFrameAndEqualTimesAreSorted) {
  const Bytes tag = test::TagBuilder(4)
                        .frame("TIT2", hex("03 61"))
                        .frame("USLT", hex("03 65 6E 67 00"))
                        .frame("TPE1", hex("03 62"))
                        .frame("SYLT", hex("03 65 6E 67 02 00 00 61 00 00 00 03 E8 62 00 00 00 03 E8 "
                                           "63 00 00 00 07 D0"))
                        .build();
  // TIT2 at 0 and TPE1 at 2 take source indices too, so the lyric frames are 1 and 3 while
  // recordCount is 2. The two cues at time 1000 keep their frame order, a then b, so equal times
  // count as sorted.
  EXPECT_EQ(review_text(tag),
            R"({"records":[{"kind":"plain","language":"eng","description":"","sourceIndex":1,"readOnly":false,)"
            R"("text":""},{"kind":"synchronized","language":"eng","description":"","sourceIndex":3,"readOnly":false,)"
            R"("timestampFormat":2,"contentType":0,"cues":[{"time":1000,"text":"a"},{"time":1000,"text":"b"},)"
            R"({"time":2000,"text":"c"}]}],"writable":true,"limited":false,"recordCount":2})");
}

}  // namespace
}  // namespace tesk::lyrics
