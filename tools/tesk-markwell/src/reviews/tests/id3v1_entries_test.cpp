// The ID3v1 review entry and the secondary-tag plan, whose sync fields come from the leading tag as the draft
// leaves it.

#include <gtest/gtest.h>

#include <string>

#include "calls.hpp"
#include "id3_fixture.hpp"
#include "id3v1_tail.hpp"
#include "structured/structured.hpp"

namespace tesk::reviews::testing {
namespace {

using namespace test::id3fx;
using test::Bytes;
using test::bytes_of;
using test::hex;

// A present ID3v1.1 tail: title "Old", track 3, genre 17.
Bytes v1_tail() { return test::build_tail({.title = "Old", .track = 3, .genre = 17}); }

// The source values the plan report shows for one field, as compact JSON.
std::string source_of(const json::Object& report, std::string_view field) {
  // The first change entry for the field is used. "missing" differs from any JSON text, so an
  // absent field fails the comparison visibly.
  for (const json::Value& change : report.get("changes").as_array()) {
    if (change.as_object().get("field").as_string() == field) return text(change.as_object().get("source"));
  }
  return "missing";
}

// Turns a literal into a string_view so buf takes it as request text.
std::string_view sv(const char* text) { return text; }

// ---- id3v1_review ---------------------------------------------------------------------------------------------

TEST(Id3v1Review, WithoutPlanAnswersTheTailReview) {
  // With no plan the answer is only the tail review: no "ready" member and no result bytes.
  const Bytes tail = v1_tail();
  const test::Answer answer = review(buf(tail), kAbsent);
  const json::Object report = report_of(answer);
  EXPECT_EQ(text(report.get("present")), "true");
  EXPECT_EQ(text(report.get("version")), R"("1.1")");
  EXPECT_EQ(text(at(report, {"fields", "title"})), R"("Old")");
  EXPECT_FALSE(report.contains("ready"));
  EXPECT_TRUE(answer.result.empty());
}

TEST(Id3v1Review, PlanMustBeAnObject) {
  const Bytes tail = v1_tail();
  // Only a JSON object is a plan; an array or a bare string is refused with the same message.
  EXPECT_EQ(review(buf(tail), buf(sv("[]"))).report, error_text("ID3v1 plan must be an object"));
  EXPECT_EQ(review(buf(tail), buf(sv("\"sync\""))).report, error_text("ID3v1 plan must be an object"));

  // An empty plan object means preserve, and the result is the tail exactly as given.
  const test::Answer preserved = review(buf(tail), buf(sv("{}")));
  const json::Object report = report_of(preserved);
  EXPECT_EQ(text(report.get("action")), R"("preserve")");
  EXPECT_EQ(preserved.result, tail);

  // A plan failure of the plan application reaches the caller as it is.
  EXPECT_EQ(review(buf(tail), buf(sv(R"({"action":"Sync"})"))).report,
            error_text("ID3v1 action must be preserve, sync or remove"));
}

TEST(Id3v1Review, SyncBuildsTheTailFromTheGivenFields) {
  // The tail is empty, so nothing is removed and sync builds a fresh 128-byte block. Empty lists
  // stand for fields with no value.
  const test::Answer answer =
      review(kEmpty, buf(sv(R"({"action":"sync","fields":{"title":"New","artist":[],"album":[],"year":"2024",)"
                            R"("track":"7","genre":"Rock","comment":[]}})")));
  const json::Object report = report_of(answer);
  ASSERT_EQ(text(report.get("ready")), "true") << answer.report;
  EXPECT_EQ(text(report.get("removedBytes")), "0");
  ASSERT_EQ(answer.result.size(), 128u);
  // The block starts with "TAG", followed at once by the 30-byte title field, whose first bytes
  // are "New".
  EXPECT_EQ(test::text_of(Bytes(answer.result.begin(), answer.result.begin() + 6)), "TAGNew");
  // Byte 126 is the ID3v1.1 track byte, and byte 127 the genre, where "Rock" becomes 17 in the
  // standard ID3v1 genre list.
  EXPECT_EQ(answer.result[126], 7);
  EXPECT_EQ(answer.result[127], 17);
}

// ---- secondary_tag_plan ---------------------------------------------------------------------------------------

// The leading tag and the tail of an ffmpeg MP3 carrying both.
struct Mp3 {
  Bytes lead, tail;
};
// ffmpeg writes an ID3v2.3 leading tag and an ID3v1 tail, and an empty result tells the caller
// ffmpeg failed.
Mp3 mp3_with_both_tags() {
  test::TempDir dir;
  if (!test::make_mp3(dir / "b.mp3", "-id3v2_version 3 -write_id3v1 1 -metadata title=Old -metadata artist=Someone"))
    return {};
  const Bytes file = test::read_file(dir / "b.mp3");
  // The ID3v1 tail is taken as the last 128 bytes of the file, where ffmpeg appends it.
  return {leading_tag(file), last_128(file)};
}

// "original" shows the existing tail, while "target" and the sync sources come from the leading
// tag after the draft's title edit. The untouched artist "Someone" also reaches the target.
TEST(SecondaryTagPlan, SyncFollowsTheDraftedLeadingTag) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const Mp3 mp3 = mp3_with_both_tags();
  ASSERT_FALSE(mp3.lead.empty());
  ASSERT_EQ(test::text_of(Bytes(mp3.tail.begin(), mp3.tail.begin() + 3)), "TAG");
  const Mp3 before = mp3;

  const test::Answer answer =
      secondary(buf(mp3.lead), buf(mp3.tail), buf(sv(R"({"title":"New","__id3v1":{"action":"sync"}})")));
  const json::Object report = report_of(answer);
  ASSERT_EQ(text(report.get("ready")), "true") << answer.report;
  EXPECT_EQ(text(at(report, {"original", "fields", "title"})), R"("Old")");
  EXPECT_EQ(text(at(report, {"target", "fields", "title"})), R"("New")");
  EXPECT_EQ(text(at(report, {"target", "fields", "artist"})), R"("Someone")");
  // The existing 128-byte tail is counted as removed because the new block replaces it.
  EXPECT_EQ(text(report.get("removedBytes")), "128");
  EXPECT_EQ(source_of(report, "title"), R"(["New"])");
  ASSERT_EQ(answer.result.size(), 128u);
  EXPECT_EQ(test::text_of(Bytes(answer.result.begin(), answer.result.begin() + 6)), "TAGNew");
  // Neither input buffer is changed by the in-memory draft application.
  EXPECT_EQ(mp3.lead, before.lead);
  EXPECT_EQ(mp3.tail, before.tail);

  // Remove: the draft is still applied to the leading tag, the tail goes.
  const test::Answer removed =
      secondary(buf(mp3.lead), buf(mp3.tail), buf(sv(R"({"title":"New","__id3v1":{"action":"remove"}})")));
  const json::Object removed_report = report_of(removed);
  EXPECT_EQ(text(removed_report.get("action")), R"("remove")") << removed.report;
  EXPECT_EQ(text(removed_report.get("removedBytes")), "128");
  EXPECT_EQ(text(at(removed_report, {"target", "present"})), "false");
  EXPECT_TRUE(removed.result.empty());
  EXPECT_EQ(mp3.lead, before.lead);
}

// The staged conversion is refused before the lead is walked. The walk comes before the draft, and
// the draft before the tail plan's type, so one plan can fail three ways depending on the lead and
// the other members.
TEST(SecondaryTagPlan, FailuresInTheOrderOfTheSteps) {
  const Bytes lead = tag(4, 0, v24_frame("TIT2", latin1_text("Old")));
  const Bytes flagged = tag(4, 0x80, v24_frame("TIT2", latin1_text("Old")));
  const Bytes tail = v1_tail();
  struct Case {
    const char* name;
    const Bytes& lead;
    const char* plan;
    std::string message;
  };
  // Unlike the compatibility entry, removing "__id3v1" keeps the draft's member order, so bogusA
  // is reported first even with the tail plan at index 0.
  const Case cases[] = {
      {"no staged tail plan", lead, R"({"title":"New"})", "Secondary-tag plan required"},
      {"staged conversion, even before a bad lead", flagged, R"({"__id3":{"version":3},"__id3v1":{}})",
       "Save or clear ID3v2 conversion before secondary-tag review"},
      {"lead refused by the walk", flagged, R"({"__id3v1":"sync"})",
       "ID3 header flags are unsupported; original file was preserved"},
      {"draft refused before the tail plan's type", lead, R"({"__id3v1":"sync","bogus":"x"})",
       "Unknown metadata field: bogus"},
      {"draft refused even for remove", lead, R"({"__id3v1":{"action":"remove"},"bogus":"x"})",
       "Unknown metadata field: bogus"},
      {"draft keeps its order without the tail plan", lead, R"({"__id3v1":{},"bogusA":"x","bogusB":"y"})",
       "Unknown metadata field: bogusA"},
      {"tail plan of another type", lead, R"({"__id3v1":"sync"})", "Secondary-tag plan must be an object"},
      {"fields given with sync", lead, R"({"__id3v1":{"action":"sync","fields":{}}})",
       "Draft review obtains fields from the actual leading tag"},
      {"fields given with remove", lead, R"({"__id3v1":{"action":"remove","fields":{}}})",
       "Draft review obtains fields from the actual leading tag"},
      {"action checked by the plan application", lead, R"({"__id3v1":{"action":"Sync"}})",
       "ID3v1 action must be preserve, sync or remove"},
      {"sync fields are not added for other actions", lead, R"({"__id3v1":{"version":"1.0"}})",
       "Preserve/remove accepts only its action"},
      {"plan that is no object", lead, "[]", structured_decode_object("[]", kPlanCap).error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = secondary(buf(c.lead), buf(tail), buf(sv(c.plan)));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.report, error_text(c.message));
    EXPECT_TRUE(answer.result.empty());
  }
}

// Sync reads every value of the frames that feed each field, from hand-built tags.
TEST(SecondaryTagPlan, SourceFieldsComeFromTheLeadingTagFrames) {
  // A COMM body is the encoding byte, a three-letter language, then the descriptor, its terminator
  // and the text, as the caller gives them.
  const auto comm = [](std::uint8_t encoding, std::string_view language, const Bytes& descriptor_and_text) {
    return v24_frame("COMM", concat({Bytes{encoding}, bytes_of(language), descriptor_and_text}));
  };
  struct Case {
    const char* name;
    Bytes frames;
    const char* field;
    const char* source;
  };
  // Only comments with an empty descriptor feed the ID3v1 comment. Each language counts as its own
  // value, and a value is never trimmed or split by this entry.
  const Case cases[] = {
      {"a comment with a descriptor feeds nothing",
       concat({comm(0, "eng", concat({bytes_of("note"), Bytes{0}, bytes_of("skip")})),
               comm(0, "eng", concat({Bytes{0}, bytes_of("keep")}))}),
       "comment", R"(["keep"])"},
      {"a descriptor of one space is not empty here",
       comm(0, "eng", concat({bytes_of(" "), Bytes{0}, bytes_of("skip")})), "comment", "[]"},
      {"two languages without descriptors are two values",
       concat(
           {comm(0, "eng", concat({Bytes{0}, bytes_of("one")})), comm(0, "deu", concat({Bytes{0}, bytes_of("two")}))}),
       "comment", R"(["one","two"])"},
      {"UTF-16 comment text with its own mark", comm(1, "eng", hex("FF FE 00 00 FE FF 00 6B")), "comment", R"(["k"])"},
      {"Latin-1 title ending in two zero bytes", v24_frame("TIT2", hex("00 53 6F 6E 67 00 00")), "title",
       R"(["Song",""])"},
      {"years from TDRC and TYER as they stand",
       concat({v24_frame("TYER", latin1_text("1999")), v24_frame("TDRC", latin1_text("2024-05-17"))}), "year",
       R"(["1999","2024-05-17"])"},
      {"no frame feeds the field", v24_frame("TIT2", latin1_text("Song")), "artist", "[]"},
      {"every value of a multi-value frame", v24_frame("TPE1", hex("03 41 00 42")), "artist", R"(["A","B"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes lead = tag(4, 0, c.frames);
    // An empty tail makes this a pure sync from the leading tag; only the change sources are
    // checked, not readiness.
    const test::Answer answer = secondary(buf(lead), kEmpty, buf(sv(R"({"__id3v1":{"action":"sync"}})")));
    const json::Object report = report_of(answer);
    ASSERT_EQ(text(report.get("ok")), "true") << answer.report;
    EXPECT_EQ(source_of(report, c.field), c.source);
  }
}

// Two title values ("Song" and the empty one after the final terminator) leave the plan unready
// until a resolution picks one.
TEST(SecondaryTagPlan, SeveralSourceValuesNeedFirstValue) {
  const Bytes lead = tag(4, 0, v24_frame("TIT2", hex("00 53 6F 6E 67 00 00")));
  const test::Answer unready = secondary(buf(lead), kEmpty, buf(sv(R"({"__id3v1":{"action":"sync"}})")));
  const json::Object report = report_of(unready);
  EXPECT_EQ(text(report.get("ready")), "false") << unready.report;
  EXPECT_EQ(text(report.get("issues")),
            R"([{"field":"title","reasons":["Multiple values require First Value or an explicit replacement"]}])");
  EXPECT_TRUE(unready.result.empty());

  const test::Answer ready =
      secondary(buf(lead), kEmpty, buf(sv(R"({"__id3v1":{"action":"sync","resolutions":{"title":["first"]}}})")));
  const json::Object ready_report = report_of(ready);
  ASSERT_EQ(text(ready_report.get("ready")), "true") << ready.report;
  EXPECT_EQ(text(at(ready_report, {"target", "fields", "title"})), R"("Song")");
}

// A full date cannot fill the four-byte ID3v1 year, so the plan stays unready. The "year"
// resolution keeps only the leading "2024".
TEST(SecondaryTagPlan, ARecordingDateNeedsYearOnly) {
  const Bytes lead = tag(4, 0, v24_frame("TDRC", latin1_text("2024-05-17")));
  const json::Object unready = report_of(secondary(buf(lead), kEmpty, buf(sv(R"({"__id3v1":{"action":"sync"}})"))));
  EXPECT_EQ(text(unready.get("ready")), "false");
  const json::Object ready = report_of(
      secondary(buf(lead), kEmpty, buf(sv(R"({"__id3v1":{"action":"sync","resolutions":{"year":["year"]}}})"))));
  EXPECT_EQ(text(at(ready, {"target", "fields", "year"})), R"("2024")");
}

// Bytes without an ID3v2 header are an empty tag: only the draft feeds the tail.
TEST(SecondaryTagPlan, LeadWithoutTagTakesOnlyTheDraft) {
  // The bytes start like MPEG audio instead of "ID3", so they are read as a lead with no tag, just
  // like zero bytes.
  const Bytes not_a_tag = bytes_of("\xFF\xFB\x90\x00 audio");
  for (const Bytes& lead : {Bytes{}, not_a_tag}) {
    SCOPED_TRACE(lead.size());
    const test::Answer answer =
        secondary(buf(lead), kAbsent, buf(sv(R"({"title":"Draft","__id3v1":{"action":"sync"}})")));
    const json::Object report = report_of(answer);
    ASSERT_EQ(text(report.get("ready")), "true") << answer.report;
    EXPECT_EQ(text(at(report, {"original", "present"})), "false");
    EXPECT_EQ(text(report.get("removedBytes")), "0");
    // All seven ID3v1 fields are always listed, with empty strings for those the draft does not
    // give.
    EXPECT_EQ(text(at(report, {"target", "fields"})),
              R"({"title":"Draft","artist":"","album":"","year":"","comment":"","track":"","genre":""})");
    EXPECT_EQ(answer.result.size(), 128u);
  }
}

// A hostile tag can hold millions of empty values; the plan refuses more than 64 for a field all the same.
TEST(SecondaryTagPlan, TooManySourceValuesAreRefused) {
  Bytes frames;
  for (int i = 0; i < 4; ++i) {
    // Encoding byte 0 followed by zero bytes: each zero closes one empty value, giving close to
    // 80,000 values over four frames.
    Bytes body(20000, 0);  // Latin-1, then 19,999 empty values
    frames = concat({frames, v24_frame("TIT2", body)});
  }
  const test::Answer answer = secondary(buf(tag(4, 0, frames)), kEmpty, buf(sv(R"({"__id3v1":{"action":"sync"}})")));
  EXPECT_EQ(answer.report, error_text("Fields must be strings or lists of at most 64 strings"));

  // 64 values are accepted: 63 terminators after the encoding byte close 63 values, the rest is the 64th.
  Bytes body(65, 0);
  body.back() = 'x';
  const json::Object report = report_of(
      secondary(buf(tag(4, 0, v24_frame("TALB", body))), kEmpty, buf(sv(R"({"__id3v1":{"action":"sync"}})"))));
  EXPECT_EQ(text(report.get("ok")), "true");
  // Change index 2 is album, going by the order title, artist, album of the change entries.
  EXPECT_EQ(report.get("changes").as_array()[2].as_object().get("source").as_array().size(), 64u);
}

}  // namespace
}  // namespace tesk::reviews::testing
