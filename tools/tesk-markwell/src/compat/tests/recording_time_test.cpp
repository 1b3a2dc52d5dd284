/*
 * Tests how a v2.4 recording timestamp maps to the v2.3 frames TYER, TDAT and TIME, and back.
 * convert_recording_timestamp splits a timestamp into id and text pairs, and
 * collect_timestamp_frames encodes those pairs as frames. merge_recording_time decides whether a
 * set of v2.3 frames can be joined into one timestamp. When they cannot, it returns nothing rather
 * than an error.
 */
#include <gtest/gtest.h>

#include "compat/compat.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

using namespace fixture;

// kPrecision marks a timestamp that is valid but would lose detail, so the reduce mode can still
// keep a prefix of it. kInvalid marks a value with no usable year, where reduce does not help.
constexpr std::string_view kPrecision = "ID3v2.3 cannot retain this timestamp's complete precision";
constexpr std::string_view kInvalid = "Invalid recording timestamp";

// "TYER=2004 TDAT=0605" style rendering of the pairs, or "!" and the sentence.
std::string render(const Result<TimestampPairs>& r) {
  // A failure renders as "!" plus the error, so one string comparison covers both success and
  // failure.
  if (!r.ok()) return "!" + r.error();
  std::string out;
  for (const auto& p : *r) out += (out.empty() ? "" : " ") + p.id + "=" + p.text;
  return out;
}

// TDAT is day then month, so 2004-05-06 gives 0605, and TIME is hour then minute. Seconds, a date
// that does not exist, a time out of range or a different separator all lose precision. With
// reduce, the longest valid prefix is kept instead. Year 0000 counts as a leap year. Fewer than
// four year digits, or a non-digit among the first four bytes, is invalid.
TEST(RecordingTime, SplitsTimestampsWithAndWithoutReduce) {
  struct Case {
    std::string value;
    std::string plain;
    std::string reduced;
  };
  const std::string precision = "!" + std::string(kPrecision);
  const std::string invalid = "!" + std::string(kInvalid);
  const std::vector<Case> cases{
      {"2004", "TYER=2004", "TYER=2004"},
      {"2004-05-06", "TYER=2004 TDAT=0605", "TYER=2004 TDAT=0605"},
      {"2004-05-06T07:08", "TYER=2004 TDAT=0605 TIME=0708", "TYER=2004 TDAT=0605 TIME=0708"},
      {"2004-05", precision, "TYER=2004"},
      {"2004-05-06T07:08:09", precision, "TYER=2004 TDAT=0605 TIME=0708"},
      {"2004-02-30", precision, "TYER=2004"},
      {"1900-02-29", precision, "TYER=1900"},
      {"2000-02-29", "TYER=2000 TDAT=2902", "TYER=2000 TDAT=2902"},
      {"2004-02-29", "TYER=2004 TDAT=2902", "TYER=2004 TDAT=2902"},
      {"0000-02-29", "TYER=0000 TDAT=2902", "TYER=0000 TDAT=2902"},
      {"2004-13-01", precision, "TYER=2004"},
      {"2004-05-00", precision, "TYER=2004"},
      {"2004-05-06T24:00", precision, "TYER=2004 TDAT=0605"},
      {"2004-05-06T23:60", precision, "TYER=2004 TDAT=0605"},
      {"2004-05-06 07:08", precision, "TYER=2004 TDAT=0605"},
      {"2004-05-06Z", precision, "TYER=2004 TDAT=0605"},
      {"2004\xC3\xA9", precision, "TYER=2004"},
      {"04", invalid, invalid},
      {"abcd", invalid, invalid},
      {"", invalid, invalid},
      {"200\xC3\xA9", invalid, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(render(convert_recording_timestamp(c.value, false)), c.plain);
    EXPECT_EQ(render(convert_recording_timestamp(c.value, true)), c.reduced);
  }
}

// The target {3, 1} means v2.3 in UTF-16. Each body is encoding byte 01, then the mark FF FE, then
// UTF-16LE digits. Encoding 2 fails the whole call rather than returning some of the frames.
TEST(RecordingTime, CollectsFramesInTheTargetEncodingOrFailsWhole) {
  const TimestampPairs pairs{{"TYER", "2004"}, {"TDAT", "0605"}};
  auto frames = collect_timestamp_frames(pairs, {3, 1});
  ASSERT_TRUE(frames.ok());
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0].id, "TYER");
  EXPECT_EQ((*frames)[0].body, test::hex("01 FF FE 32 00 30 00 30 00 34 00"));
  EXPECT_EQ((*frames)[1].id, "TDAT");
  EXPECT_EQ(collect_timestamp_frames(pairs, {3, 2}).error(), "Invalid encoding");
}

// TDAT and TIME are each four characters, DDMM and HHMM. The four-character year decides 29
// February by the Gregorian rule: 2400 is a leap year and 2100 is not.
TEST(RecordingTime, DayMonthAndHourMinuteChecks) {
  EXPECT_TRUE(is_valid_day_month("2004", "3101"));
  EXPECT_FALSE(is_valid_day_month("2004", "3102"));
  EXPECT_FALSE(is_valid_day_month("04", "0101"));
  EXPECT_FALSE(is_valid_day_month("2004", "101"));
  EXPECT_TRUE(is_valid_day_month("2400", "2902"));
  EXPECT_FALSE(is_valid_day_month("2100", "2902"));
  EXPECT_TRUE(is_valid_day_month("2004", "3112"));
  EXPECT_FALSE(is_valid_day_month("2004", "3104"));
  EXPECT_TRUE(is_valid_hour_minute("2359"));
  EXPECT_FALSE(is_valid_hour_minute("2460"));
  EXPECT_FALSE(is_valid_hour_minute("0760"));
  EXPECT_FALSE(is_valid_hour_minute("07:8"));
}

// Builds frames with v2.3 raw headers from id and body pairs.
std::vector<id3::Id3Frame> frames_of(std::initializer_list<std::pair<std::string_view, Bytes>> list) {
  std::vector<id3::Id3Frame> out;
  for (const auto& [id, body] : list) out.push_back(frame(id, body, 3));
  return out;
}

// The merged timestamp takes TYER's position (index 2), not the position of the earliest of the
// three frames. carrier, date and time hold frame indexes. Texts in Latin-1, UTF-16 and UTF-8
// merge alike.
TEST(RecordingTimeMerge, CombinesYearDateAndTimeAtTheYearsPosition) {
  auto frames = frames_of({{"TIT2", text_body(0, {"t"})},
                           {"TIME", text_body(1, {"0708"})},
                           {"TYER", text_body(0, {"2004"})},
                           {"TDAT", text_body(3, {"0605"})}});
  auto merged = merge_recording_time(frames, {});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->carrier, 2u);
  EXPECT_EQ(merged->date, 3u);
  EXPECT_EQ(merged->time, std::optional<std::size_t>(1));
  EXPECT_EQ(merged->text, "2004-05-06T07:08");

  // Once TIME is removed, the merged text stops at the date and no time index is kept.
  frames.erase(frames.begin() + 1);
  merged = merge_recording_time(frames, {});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->text, "2004-05-06");
  EXPECT_FALSE(merged->time.has_value());
}

TEST(RecordingTimeMerge, TerminatedDateStillMerges) {
  // A terminator after the TDAT text does not stop the merge.
  auto frames = frames_of({{"TYER", text_body(0, {"2004"})}, {"TDAT", cat({text_body(0, {"0605"}), {0}})}});
  auto merged = merge_recording_time(frames, {});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->text, "2004-05-06");
}

// In each case merge_recording_time declines with an empty optional, not an error. The cases are:
// a duplicate or impossible date part, a bad year or time, a missing year, an empty or undecodable
// date, or an explicit resolution on any involved frame's position.
TEST(RecordingTimeMerge, DeclinesWithoutFailing) {
  const Bytes year = text_body(0, {"2004"});
  const Bytes date = text_body(0, {"0605"});
  const Bytes time = text_body(0, {"0708"});
  struct Case {
    std::string name;
    std::vector<id3::Id3Frame> frames;
    json::Object resolutions;
  };
  std::vector<Case> cases{
      {"two TDAT", frames_of({{"TYER", year}, {"TDAT", date}, {"TDAT", date}}), {}},
      {"TDAT 3102", frames_of({{"TYER", year}, {"TDAT", text_body(0, {"3102"})}}), {}},
      {"TYER 04", frames_of({{"TYER", text_body(0, {"04"})}, {"TDAT", date}}), {}},
      {"TIME 2460", frames_of({{"TYER", year}, {"TDAT", date}, {"TIME", text_body(0, {"2460"})}}), {}},
      {"no TYER", frames_of({{"TDAT", date}}), {}},
      {"empty TDAT", frames_of({{"TYER", year}, {"TDAT", {}}}), {}},
      {"undecodable TDAT", frames_of({{"TYER", year}, {"TDAT", Bytes{1, '0', '6'}}}), {}},
      {"resolution on TYER", frames_of({{"TYER", year}, {"TDAT", date}}), {{"0", "first"}}},
      {"resolution on TDAT", frames_of({{"TYER", year}, {"TDAT", date}}), {{"1", "drop"}}},
      {"resolution on TIME", frames_of({{"TYER", year}, {"TDAT", date}, {"TIME", time}}), {{"2", "archive"}}},
  };
  // A flagged TDAT is not counted, so the only one is gone.
  cases.push_back({"flagged TDAT", {frame("TYER", year, 3), frame("TDAT", date, 3, 0, 0x40)}, {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(merge_recording_time(c.frames, c.resolutions).has_value());
  }
}

// With two TIME frames, year and date still merge but the time is left out. Once the second TIME
// has 0x80 in its first flag byte, it is not counted and the first one merges.
TEST(RecordingTimeMerge, TwoTimeFramesMergeTheDateAlone) {
  const Bytes time = text_body(0, {"0708"});
  auto frames = frames_of({{"TYER", text_body(0, {"2004"})}, {"TDAT", text_body(0, {"0605"})}, {"TIME", time},
                           {"TIME", time}});
  auto merged = merge_recording_time(frames, {});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->text, "2004-05-06");
  EXPECT_FALSE(merged->time.has_value());
  // A flagged second TIME is not counted: the first one takes part.
  frames[3] = frame("TIME", time, 3, 0x80, 0);
  merged = merge_recording_time(frames, {});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->text, "2004-05-06T07:08");
}

// A key names a position only in canonical decimal: "012" does not match 12, and "4" matches no
// listed position.
TEST(RecordingTimeMerge, ExplicitResolutionTestNeedsTheCanonicalDecimalKey) {
  const std::size_t positions[] = {3, 12};
  EXPECT_TRUE(has_explicit_resolution(positions, json::Object{{"12", "drop"}}));
  EXPECT_FALSE(has_explicit_resolution(positions, json::Object{{"012", "drop"}, {"4", "drop"}}));
}

}  // namespace
}  // namespace tesk::compat
