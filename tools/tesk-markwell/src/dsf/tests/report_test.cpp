// The report: the tag's report with the container's keys set in place or appended, audioOffset swapped out, the
// layout's warnings appended, and everything locked on a read-only file.
#include <gtest/gtest.h>

#include "dsf_test_support.hpp"
#include "id3/id3.hpp"
#include "rich/rich.hpp"

namespace tesk::dsf {
namespace {

using namespace testing;
namespace fx = test::id3fx;

// The three layout warnings exactly as the report spells them, compared as whole strings:
// kWarnTotal comes from a declared size that disagrees with the file, kWarnOutside from a between
// region, and kWarnLegacy from the older tags below.
constexpr const char* kWarnLegacy = "Older/special DSF ID3 is read only; container conversion review remains pending";
constexpr const char* kWarnTotal = "Declared DSF size disagrees with physical file; metadata is read only";
constexpr const char* kWarnOutside = "Unmodeled DSF bytes outside Data/ID3 retained read only";

// A 1 × 1 PNG as far as the picture check looks: signature and IHDR.
Bytes png() {
  return test::hex("89504E470D0A1A0A 0000000D 49484452 00000001 00000001 0806000000 1F15C489");
}

// An APIC body: a zero text-encoding byte, the MIME type, then the MIME terminator, the
// picture-type byte and the empty description's terminator, followed by the image bytes.
Bytes apic(const Bytes& image) {
  Bytes body{0};
  for (char c : std::string("image/png")) body.push_back(static_cast<std::uint8_t>(c));
  body.insert(body.end(), {0, 3, 0});
  body.insert(body.end(), image.begin(), image.end());
  return body;
}

// A tag of three v2.3-style frames: a title, one TXXX pair (description MOOD, a NUL, value calm)
// and one picture; the read-only test relies on it giving exactly one artwork entry and one custom
// entry.
Bytes rich_tag() {
  Bytes txxx{0};
  for (char c : std::string("MOOD")) txxx.push_back(static_cast<std::uint8_t>(c));
  txxx.push_back(0);
  for (char c : std::string("calm")) txxx.push_back(static_cast<std::uint8_t>(c));
  return fx::tag(3, 0,
                 fx::concat({fx::v23_frame("TIT2", fx::latin1_text("Song")), fx::v23_frame("TXXX", txxx),
                             fx::v23_frame("APIC", apic(png()))}));
}

// Runs the editor on a built file with no edit: the run must succeed and must not write. On
// failure the soft EXPECTs record it and an empty object comes back instead of dereferencing the
// failed result.
json::Object inspect(const DsfShape& shape) {
  auto run = edit_bytes(test::dsffx::dsf_file(shape), nullptr);
  EXPECT_TRUE(run.report.ok()) << run.report.error();
  EXPECT_FALSE(run.wrote);
  return run.report.ok() ? *run.report : json::Object{};
}

// Steps on the tag's own report: keys set in place or appended, then the last key moved into audioOffset's place.
TEST(DsfReport, KeyOrderIsTheTagReportsWithAudioOffsetSwappedForTheLastKey) {
  const Bytes tag = rich_tag();
  const json::Object tag_report = rich::build_id3_report(id3::id3_frame_walk(id3::Bytes(tag)).value());
  // The expected order is built by hand: the tag report's keys first, then the five container
  // keys, each asserted absent from the tag report so it is appended rather than set in place.
  std::vector<std::string> expected = keys_of(tag_report);
  for (const char* key : {"format", "tagType", "sourceReadOnly", "requiresConversion", "artworkWritable"}) {
    ASSERT_FALSE(tag_report.contains(key)) << key;
    expected.push_back(key);
  }
  // The last appended key, artworkWritable, then takes audioOffset's slot and the tail shrinks by
  // one: a tag report keyed [k1, audioOffset, k2] gives [k1, artworkWritable, k2, format, tagType,
  // sourceReadOnly, requiresConversion].
  const auto at = std::find(expected.begin(), expected.end(), "audioOffset");
  ASSERT_NE(at, expected.end());
  *at = expected.back();
  expected.pop_back();

  const json::Object report = inspect(tagged(tag));
  EXPECT_EQ(keys_of(report), expected);
  EXPECT_EQ(report.get("format"), json::Value("Dsf"));
  EXPECT_EQ(report.get("tagType"), json::Value("Id3v2"));
  EXPECT_EQ(report.get("sourceReadOnly"), json::Value(false));
  EXPECT_EQ(report.get("requiresConversion"), json::Value(false));
  EXPECT_EQ(report.get("artworkWritable"), json::Value(true));
  // For a writable file the tag's fields and warnings pass through unchanged.
  EXPECT_EQ(report.get("fields"), tag_report.get("fields"));
  EXPECT_EQ(report.get("warnings"), tag_report.get("warnings"));
}

TEST(DsfReport, ReadOnlyFileLocksEveryWritableListAndEntry) {
  // A baseline first: the same tag in a consistent file gives writable entries and a non-empty
  // writableFields list, so every flip below comes from the size change.
  const json::Object writable = inspect(tagged(rich_tag()));
  ASSERT_EQ(writable.get("artwork").as_array().at(0).as_object().get("readOnly"), json::Value(false));
  ASSERT_EQ(writable.get("custom").as_array().at(0).as_object().get("readOnly"), json::Value(false));
  ASSERT_FALSE(writable.get("writableFields").as_array().empty());

  DsfShape shape = tagged(rich_tag());
  // A declared total size of 1 disagrees with the physical file, the one change that locks this
  // report.
  shape.totalSize = 1;
  const json::Object report = inspect(shape);
  EXPECT_EQ(report.get("sourceReadOnly"), json::Value(true));
  EXPECT_EQ(report.get("artworkWritable"), json::Value(false));
  EXPECT_EQ(report.get("writableFields"), json::Value(json::Array{}));
  EXPECT_EQ(report.get("multiWritableFields"), json::Value(json::Array{}));
  for (const char* key : {"customWritable", "lyricsWritable", "chaptersWritable"}) {
    EXPECT_EQ(report.get(key), json::Value(false)) << key;
  }
  for (const char* list : {"artwork", "custom"}) {
    ASSERT_EQ(report.get(list).as_array().size(), 1u) << list;
    EXPECT_EQ(report.get(list).as_array()[0].as_object().get("readOnly"), json::Value(true)) << list;
  }
  // The lock changes values, never the order.
  EXPECT_EQ(keys_of(report), keys_of(writable));
  // The list holds the size warning alone, so this tag adds no warnings of its own.
  EXPECT_EQ(report.get("warnings"), json::Value(json::Array{json::Value(kWarnTotal)}));
}

TEST(DsfReport, LayoutWarningsFollowTheTagsOwn) {
  DsfShape shape = tagged(rich_tag());
  shape.totalSize = 1;
  // A one-byte between region lies outside Data and ID3, so kWarnOutside follows kWarnTotal in
  // that order.
  shape.between = {1};
  const json::Object report = inspect(shape);
  EXPECT_EQ(report.get("warnings"), json::Value(json::Array{json::Value(kWarnTotal), json::Value(kWarnOutside)}));
}

TEST(DsfReport, OlderTagGetsTheLegacyReviewReadOnly) {
  // Two older tags: one of v2.2 frames, and one of v2.3 frames with 0x40 as its flags argument and
  // ten bytes ahead of its frame. Both come out read only with no audioOffset, yet
  // requiresConversion stays false, and the legacy warning must be the last one.
  for (const Bytes& tag : {fx::tag(2, 0, fx::v22_frame("TT2", fx::latin1_text("Old"))),
                           fx::tag(3, 0x40, fx::concat({Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0},
                                                       fx::v23_frame("TIT2", fx::latin1_text("X"))}))}) {
    const json::Object report = inspect(tagged(tag));
    EXPECT_FALSE(report.contains("audioOffset"));
    EXPECT_EQ(report.get("format"), json::Value("Dsf"));
    EXPECT_EQ(report.get("tagType"), json::Value("Id3v2"));
    EXPECT_EQ(report.get("sourceReadOnly"), json::Value(true));
    EXPECT_EQ(report.get("requiresConversion"), json::Value(false));
    EXPECT_EQ(report.get("artworkWritable"), json::Value(false));
    EXPECT_EQ(report.get("writableFields"), json::Value(json::Array{}));
    const json::Array& warnings = report.get("warnings").as_array();
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), json::Value(kWarnLegacy));
  }
}

TEST(DsfReport, NoPointerShowsAnEmptyWritableTag) {
  // A default shape has no ID3 pointer, so the report shows an empty frame walk's fields, stays
  // writable and carries no warnings.
  DsfShape shape;
  const json::Object report = inspect(shape);
  EXPECT_EQ(report.get("sourceReadOnly"), json::Value(false));
  EXPECT_EQ(report.get("artworkWritable"), json::Value(true));
  EXPECT_EQ(report.get("fields"), json::Value(rich::build_id3_report(id3::Id3FrameWalk{}).get("fields")));
  EXPECT_EQ(report.get("warnings"), json::Value(json::Array{}));
  EXPECT_FALSE(report.contains("audioOffset"));
}

}  // namespace
}  // namespace tesk::dsf
