// The compatibility preview: the draft's edits first, chapter offsets moved, then the conversion under "__id3".

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "calls.hpp"
#include "id3_fixture.hpp"
#include "structured/structured.hpp"

namespace tesk::reviews::testing {
namespace {

using namespace test::id3fx;
using test::Bytes;

// The leading tag of a short ffmpeg MP3 carrying title "Old" and artist "Someone".
Bytes mp3_tag(const std::string& extra = "") {
  // The MP3 is written inside a temporary directory, so nothing but the returned leading-tag bytes
  // outlives this call.
  test::TempDir dir;
  // An empty result when ffmpeg fails lets each caller stop at its own ASSERT_FALSE(tag.empty())
  // instead of reading a missing file.
  if (!test::make_mp3(dir / "a.mp3", "-metadata title=Old -metadata artist=Someone " + extra)) return {};
  return leading_tag(test::read_file(dir / "a.mp3"));
}

// The identifiers of the change entries, in order.
std::vector<std::string> changed_frames(const json::Object& report) {
  std::vector<std::string> out;
  // This assumes the report carries a "changes" array of objects with a "frame" string; the error
  // reports of the failure cases have neither.
  for (const json::Value& change : report.get("changes").as_array()) {
    out.push_back(change.as_object().get("frame").as_string());
  }
  return out;
}

// Covers both target versions, 4 and 3: the edited title is converted, the untouched artist is
// carried over, and the returned bytes form one complete tag of the chosen version.
TEST(CompatibilityReview, ConvertsTheTagAsTheDraftLeavesIt) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const Bytes tag = mp3_tag();
  ASSERT_FALSE(tag.empty());
  const Bytes before = tag;
  for (int version : {4, 3}) {
    SCOPED_TRACE(version);
    // For version 4 this builds {"__id3":{"version":4},"title":"New"}: the plan first and the edit
    // after it.
    const std::string request = R"({"__id3":{"version":)" + std::to_string(version) + R"(},"title":"New"})";
    const test::Answer answer = compat(buf(tag), buf(request));
    const json::Object report = report_of(answer);
    ASSERT_EQ(text(report.get("ready")), "true") << answer.report;
    EXPECT_EQ(text(at(report, {"target", "fields", "title"})), R"("New")");
    EXPECT_EQ(text(at(report, {"target", "fields", "artist"})), R"("Someone")");
    EXPECT_EQ(text(report.get("targetVersion")), std::to_string(version));
    ASSERT_GE(answer.result.size(), 10u);
    EXPECT_EQ(test::text_of(Bytes(answer.result.begin(), answer.result.begin() + 3)), "ID3");
    // Byte 3 of an ID3v2 header is the major version, so it must equal the target version the plan
    // asked for.
    EXPECT_EQ(answer.result[3], version);
    // The syncsafe size in the header plus its 10 bytes must cover the whole result exactly, with
    // no bytes before or after the tag.
    EXPECT_EQ(claimed_length(answer.result), answer.result.size());
  }
  // The entry works on its own copy, so the caller's tag bytes are the same after both calls.
  EXPECT_EQ(tag, before);
}

// The source is a version 3 tag and the request holds nothing but the plan, so the conversion sees
// the unedited tag and title stays "Old".
TEST(CompatibilityReview, PlanAloneConvertsTheUneditedTag) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const Bytes tag = mp3_tag("-id3v2_version 3");
  ASSERT_FALSE(tag.empty());
  const test::Answer answer = compat(buf(tag), buf(std::string_view(R"({"__id3":{"version":4}})")));
  const json::Object report = report_of(answer);
  ASSERT_EQ(text(report.get("ready")), "true") << answer.report;
  EXPECT_EQ(text(report.get("sourceVersion")), "3");
  EXPECT_EQ(text(at(report, {"target", "fields", "title"})), R"("Old")");
  ASSERT_GE(answer.result.size(), 10u);
  EXPECT_EQ(answer.result[3], 4);
}

// The plan leaves the request by the last member moving into its place, which decides the order of the edits:
// edited frames are written in edit order behind the untouched ones.
TEST(CompatibilityReview, LastMemberTakesThePlaceOfThePlan) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const Bytes tag = mp3_tag();
  ASSERT_FALSE(tag.empty());
  struct Case {
    const char* request;
    std::vector<std::string> last_two;
  };
  // Plan at index 0: artist, the last member, moves into its place, so the edits run artist then
  // title. Plan last: it is simply dropped. Plan in the middle: artist takes index 1, which keeps
  // title before artist.
  const Case cases[] = {
      {R"({"__id3":{"version":4},"title":"New","artist":"Band"})", {"TPE1", "TIT2"}},
      {R"({"title":"New","artist":"Band","__id3":{"version":4}})", {"TIT2", "TPE1"}},
      {R"({"title":"New","__id3":{"version":4},"artist":"Band"})", {"TIT2", "TPE1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const json::Object report = report_of(compat(buf(tag), buf(std::string_view(c.request))));
    const std::vector<std::string> frames = changed_frames(report);
    ASSERT_GE(frames.size(), 2u);
    // Only the last two change entries are compared, because edited frames are written after every
    // untouched frame.
    EXPECT_EQ(std::vector<std::string>(frames.end() - 2, frames.end()), c.last_two);
  }
}

// Issue indexes and resolutions count the frames of the rewritten tag: the edited artist moves behind both titles.
TEST(CompatibilityReview, IndexesCountTheRewrittenFrames) {
  // In the rewritten tag the edited TPE1 goes behind both titles, so the frames become TIT2 "A" at
  // index 0, TIT2 "B" at index 1 and TPE1 "New" at index 2.
  const Bytes frames = concat({v24_frame("TPE1", latin1_text("Old")), v24_frame("TIT2", latin1_text("A")),
                               v24_frame("TIT2", latin1_text("B"))});
  const Bytes source = tag(4, 0, frames);

  const test::Answer unready = compat(buf(source), buf(std::string_view(R"({"__id3":{"version":4},"artist":"New"})")));
  const json::Object report = report_of(unready);
  EXPECT_EQ(text(report.get("ready")), "false") << unready.report;
  EXPECT_EQ(text(report.get("target")), "null");
  EXPECT_TRUE(unready.result.empty());
  const json::Array& issues = report.get("issues").as_array();
  ASSERT_EQ(issues.size(), 1u);
  // Index 1 names the second title, "B", in the rewritten order; in the source tag index 1 was the
  // first title.
  EXPECT_EQ(text(issues[0].as_object().get("index")), "1");
  EXPECT_EQ(text(issues[0].as_object().get("frame")), R"("TIT2")");
  EXPECT_EQ(changed_frames(report), (std::vector<std::string>{"TIT2", "TIT2", "TPE1"}));

  // Dropping index 1 removes "B", which is why the ready target's title is "A".
  const test::Answer ready = compat(
      buf(source), buf(std::string_view(R"({"__id3":{"version":4,"resolutions":{"1":"drop"}},"artist":"New"})")));
  const json::Object ready_report = report_of(ready);
  ASSERT_EQ(text(ready_report.get("ready")), "true") << ready.report;
  EXPECT_EQ(text(at(ready_report, {"target", "fields", "title"})), R"("A")");
  EXPECT_EQ(text(at(ready_report, {"target", "fields", "artist"})), R"("New")");
  EXPECT_FALSE(ready.result.empty());
}

TEST(CompatibilityReview, FailuresInTheOrderOfTheSteps) {
  const Bytes plain = tag(4, 0, v24_frame("TIT2", latin1_text("Old")));
  const Bytes flagged = tag(4, 0x80, v24_frame("TIT2", latin1_text("Old")));
  const Bytes v22 = tag(2, 0, v22_frame("TT2", latin1_text("Old")));
  // The expected message is taken from the decoder itself, so this case follows its wording
  // instead of repeating it.
  const std::string not_object = structured_decode_object("[]", kPlanCap).error();
  struct Case {
    const char* name;
    const Bytes& tag;
    const char* request;
    std::string message;
  };
  // The cases are listed in the order the entry checks them. The tag is walked before the request
  // is parsed, and edits are validated before the plan's type. Bad edits are reported in the order
  // left after the last member moves into the plan's place, so bogusB comes first.
  const Case cases[] = {
      {"the tag is walked before the request is read", flagged, "not a request{",
       "ID3 header flags are unsupported; original file was preserved"},
      {"only strict tags are walked", v22, R"({"__id3":{"version":4}})", "Unsupported ID3 version"},
      {"undecodable request", plain, "{", "EOF while parsing an object at line 1 column 1"},
      {"request that is no object", plain, "[]", not_object},
      {"no plan member", plain, R"({"version":4})", "Compatibility plan required"},
      {"plan member of another type", plain, R"({"__id3":4,"title":"New"})", "Compatibility plan must be an object"},
      {"an invalid edit comes before the plan's type", plain, R"({"__id3":4,"bogus":"x"})",
       "Unknown metadata field: bogus"},
      {"edits are read with the last member in the plan's place", plain,
       R"({"__id3":{"version":4},"bogusA":"x","bogusB":"y"})", "Unknown metadata field: bogusB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = compat(buf(c.tag), buf(std::string_view(c.request)));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.report, error_text(c.message));
    EXPECT_TRUE(answer.result.empty());
  }
}

// A chapter whose byte offset points into the tag cannot follow an edit that changes the tag's length.
TEST(CompatibilityReview, ChapterOffsetsAreMovedBeforeConverting) {
  // The CHAP body is the id "c1" and its terminator, start and end times of 0 and 1000, the start
  // byte offset, and an end offset of 0xFFFFFFFF, which ID3v2 uses for an unused offset.
  const auto chapter_tag = [](std::uint32_t start_offset) {
    const Bytes chap =
        concat({test::bytes_of("c1"), Bytes{0}, be32(0), be32(1000), be32(start_offset), be32(0xFFFFFFFF)});
    return tag(4, 0, concat({v24_frame("TIT2", latin1_text("Old")), v24_frame("CHAP", chap)}));
  };
  // "Longer title" is 12 bytes against the 3 of "Old", so the tag grows by 9 bytes.
  const std::string_view request = R"({"__id3":{"version":4},"title":"Longer title"})";
  // Offset 5 falls inside the tag, and an edit that changes the tag's length cannot move such an
  // offset, so the entry refuses it.
  const test::Answer inside = compat(buf(chapter_tag(5)), buf(request));
  EXPECT_EQ(inside.report, error_text("Chapter byte offset points inside original metadata"));
  EXPECT_TRUE(inside.result.empty());

  // Outside the tag it moves with the edit (9 more bytes of title) before the conversion sees the frame; archiving
  // the chapter keeps its rewritten bytes visible in the converted tag.
  const test::Answer moved =
      compat(buf(chapter_tag(1000)),
             buf(std::string_view(R"({"__id3":{"version":4,"resolutions":{"0":"archive"}},"title":"Longer title"})")));
  // Resolution "0" names the CHAP frame, which comes first once the edited title moves behind it.
  ASSERT_NE(moved.report.find(R"("ready":true)"), std::string::npos) << moved.report;
  // The id and both times are searched for, and the 4 bytes after them hold the start offset,
  // expected to be 1000 + 9 = 1009.
  const Bytes times = concat({test::bytes_of("c1"), Bytes{0}, be32(0), be32(1000)});
  const auto found = std::search(moved.result.begin(), moved.result.end(), times.begin(), times.end());
  ASSERT_NE(found, moved.result.end());
  ASSERT_GE(moved.result.end() - found, static_cast<std::ptrdiff_t>(times.size() + 4));
  EXPECT_EQ(
      Bytes(found + static_cast<std::ptrdiff_t>(times.size()), found + static_cast<std::ptrdiff_t>(times.size()) + 4),
      be32(1009));

  // Unedited, the same chapter is no obstacle: nothing moves.
  const test::Answer unedited = compat(buf(chapter_tag(5)), buf(std::string_view(R"({"__id3":{"version":4}})")));
  EXPECT_NE(unedited.report.find(R"("ok":true)"), std::string::npos) << unedited.report;
}

}  // namespace
}  // namespace tesk::reviews::testing
