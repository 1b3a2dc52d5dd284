/*
 * Checks the JSON report that inspect_bytes builds from an M4A item list, using the ilst_tests.hpp
 * helpers to assemble boxes in memory and then compare report members. Most tests go through
 * report_of, which wraps the items in an M4A file, expects success and returns the report object.
 * Tests that need the error path or extra keys call inspect_bytes directly. The cases cover the
 * writable-field lists, multiple values and their warnings, track pairs, freeform custom records
 * with length limits, the cap on raw records, cover pictures, the read-only source state, and
 * ilst_container_edit against a scripted FakeStream.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ilst_tests.hpp"

namespace tesk::ilst {
namespace {

using namespace testing;

// Expected writableFields when nothing makes a field read only. The vectors are compared element
// by element, so the report must list these names in exactly this order.
const std::vector<std::string> kAllButPublisher = {
    "title", "artist",    "album", "year", "track", "genre",    "comment",  "albumArtist", "composer", "conductor",
    "lyricist", "copyright", "language", "disc", "isrc", "key", "bpm", "grouping", "subtitle", "catalog", "barcode"};

// On failure this records a non-fatal expectation failure and returns an empty object, so the
// calling test keeps running against that object instead of stopping at this point.
json::Object report_of(const Bytes& items) {
  auto report = inspect_bytes(m4a_with_items(items));
  EXPECT_TRUE(report.ok()) << report.error();
  return report ? std::move(report).value() : json::Object{};
}

// Callers use this only where the report is expected to hold at least one raw record.
const json::Object& first_raw(const json::Object& report) {
  return report.get("raw").as_array().at(0).as_object();
}

TEST(mp4_items, ReportOfAnEmptyItemList) {
  // The moov holds only an mvhd, so there is no ilst at all. The report must still carry every key
  // in kReportKeys, with empty lists.
  auto report = inspect_bytes(concat({box("ftyp", text_bytes("M4A ")), box("moov", box("mvhd", Bytes(100, 0)))}));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(keys_of(*report), kReportKeys);
  EXPECT_EQ(strings(report->get("writableFields")), kAllButPublisher);
  EXPECT_EQ(strings(report->get("multiWritableFields")),
            (std::vector<std::string>{"title", "artist", "album", "genre", "albumArtist", "composer", "conductor",
                                      "lyricist", "language", "grouping", "subtitle"}));
  for (const char* key : {"custom", "artwork", "raw", "warnings"}) EXPECT_TRUE(report->get(key).as_array().empty());
  // The reserved list has 80 names even though the file has no items.
  EXPECT_EQ(report->get("reservedCustomNames").as_array().size(), 80u);
  // Every field under multiple is present, but each one holds an empty array.
  for (const auto& [field, values] : report->get("multiple").as_object()) EXPECT_TRUE(values.as_array().empty());
}

TEST(mp4_items, TwoTitleValues) {
  // One title atom with two data children, so one native item carries two values.
  const auto report = report_of(box("\xa9nam", concat({data_box(1, text_bytes("a")), data_box(1, text_bytes("b"))})));
  EXPECT_EQ(json::to_text(report.get("multiple").as_object().get("title")), R"(["a","b"])");
  // The raw record keeps both values and both data types, sets value to the first one, and counts
  // two native values, yet stays writable.
  EXPECT_EQ(json::to_text(json::Value(first_raw(report))),
            R"({"key":"©nam","values":["a","b"],"value":"a","dataTypes":["Utf8","Utf8"],"nativeValueCount":2,)"
            R"("readOnly":false})");
  EXPECT_EQ(strings(report.get("warnings")),
            std::vector<std::string>{"title: multiple values; use Values to retain every entry"});
}

TEST(mp4_items, BpmHeldAsTextIsReadOnly) {
  // A bpm stored as text removes bpm from writableFields and adds a warning. The raw record itself
  // still reports readOnly false.
  const auto report = report_of(text_item("tmpo", "120"));
  const auto writable = strings(report.get("writableFields"));
  EXPECT_EQ(std::count(writable.begin(), writable.end(), "bpm"), 0);
  EXPECT_EQ(strings(report.get("warnings")),
            std::vector<std::string>{"bpm: unsupported/over-limit native data; read only"});
  EXPECT_FALSE(first_raw(report).get("readOnly").as_bool());
  // Type 21 with the two-byte payload 0,120 reads as 0*256+120 = 120, so bpm becomes writable
  // again and the list matches kAllButPublisher.
  const auto number = report_of(box("tmpo", data_box(21, Bytes{0, 120})));
  EXPECT_EQ(number.get("fields").as_object().get("bpm").as_string(), "120");
  EXPECT_EQ(json::to_text(number.get("multiple").as_object().get("bpm")), R"(["120"])");
  EXPECT_EQ(strings(number.get("writableFields")), kAllButPublisher);
  EXPECT_EQ(json::to_text(number.get("raw").as_array().at(0).as_object().get("dataTypes")), R"(["BeSignedInteger"])");
}

TEST(mp4_items, TrackPairs) {
  // Per the expected field, this payload yields track 3 of a total of 12, shown as "3/12". The
  // multiple list holds only the track number.
  const auto report = report_of(box("trkn", data_box(0, Bytes{0, 0, 0, 3, 0, 12, 0, 0})));
  EXPECT_EQ(report.get("fields").as_object().get("track").as_string(), "3/12");
  EXPECT_EQ(json::to_text(report.get("multiple").as_object().get("track")), R"(["3"])");
  EXPECT_EQ(first_raw(report).get("value").as_string(), "[non-text]");
  EXPECT_EQ(json::to_text(first_raw(report).get("dataTypes")), R"(["Reserved"])");
  EXPECT_TRUE(first_raw(report).get("readOnly").as_bool());
  EXPECT_EQ(strings(report.get("writableFields")), kAllButPublisher);
  // A zero track number empties both the field and the multiple list, even though a total of 12 is
  // present.
  const auto zero = report_of(box("trkn", data_box(0, Bytes{0, 0, 0, 0, 0, 12, 0, 0})));
  EXPECT_EQ(zero.get("fields").as_object().get("track").as_string(), "");
  EXPECT_TRUE(zero.get("multiple").as_object().get("track").as_array().empty());
  // An unknown type code is shown with its number, as Other(99).
  const auto other = report_of(box("xyzw", data_box(99, Bytes{1})));
  EXPECT_EQ(json::to_text(first_raw(other).get("dataTypes")), R"x(["Other(99)"])x");
}

TEST(mp4_items, CustomRecords) {
  // At 5000 characters the value exceeds both limits checked below: value is cut to 1024, the
  // values entry is cut to 4096, and the record becomes read only.
  const std::string long_value(5000, 'v');
  // All six items get raw records, but only five get custom records. The conductor item is not
  // among them.
  const auto report = report_of(concat({
      freeform_item("com.apple.iTunes", "MOODY", data_box(1, text_bytes("calm"))),
      freeform_item("com.apple.itunes", "MOODY", data_box(1, text_bytes("x"))),
      freeform_item("com.apple.iTunes", "", data_box(1, text_bytes("x"))),
      freeform_item("com.apple.iTunes", "conductor", data_box(1, text_bytes("known"))),
      freeform_item("com.apple.iTunes", "LONG", data_box(1, text_bytes(long_value))),
      freeform_item("org.example", "a:b", data_box(21, Bytes{7})),
  }));
  const auto& custom = report.get("custom").as_array();
  ASSERT_EQ(custom.size(), 5u);
  EXPECT_EQ(json::to_text(custom[0]),
            R"({"key":"MOODY","nativeKey":"----:com.apple.iTunes:MOODY","value":"calm","values":["calm"],)"
            R"("readOnly":false})");
  // A mean that differs only in letter case keeps the full native key as its key and stays
  // writable.
  EXPECT_EQ(custom[1].as_object().get("key").as_string(), "----:com.apple.itunes:MOODY");
  EXPECT_FALSE(custom[1].as_object().get("readOnly").as_bool());
  // An empty name gives an empty key and a read-only record.
  EXPECT_EQ(custom[2].as_object().get("key").as_string(), "");
  EXPECT_TRUE(custom[2].as_object().get("readOnly").as_bool());
  const auto& longest = custom[3].as_object();
  EXPECT_EQ(longest.get("value").as_string(), long_value.substr(0, 1024));
  EXPECT_EQ(longest.get("values").as_array().at(0).as_string(), long_value.substr(0, 4096));
  EXPECT_TRUE(longest.get("readOnly").as_bool());
  // Data that is not text gives the placeholder value, no values, and a read-only record.
  EXPECT_EQ(json::to_text(custom[4]),
            R"({"key":"----:org.example:a:b","nativeKey":"----:org.example:a:b","value":"[non-text]","values":[],)"
            R"("readOnly":true})");
  EXPECT_EQ(report.get("raw").as_array().size(), 6u);
}

TEST(mp4_items, OnlyTheFirst512AtomsHaveRawRecords) {
  Bytes items;
  // 599 comment atoms come before the title, which is therefore the 600th atom.
  for (int i = 0; i < 599; ++i) {
    const Bytes item = text_item("\xa9" "cmt", "c");
    items.insert(items.end(), item.begin(), item.end());
  }
  const Bytes title = text_item("\xa9nam", "late");
  items.insert(items.end(), title.begin(), title.end());
  const auto report = report_of(items);
  // Raw records stop at 512, but the late title is still parsed into fields.
  EXPECT_EQ(report.get("raw").as_array().size(), 512u);
  EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), "late");
}

Bytes covr_with(int pictures) {
  Bytes values;
  for (int i = 0; i < pictures; ++i) {
    // Each picture's payload ends with its index byte, so the pictures differ. The index is cast
    // to a byte, which is exact for the counts used here.
    const Bytes value = data_box(13, Bytes{0xFF, 0xD8, static_cast<std::uint8_t>(i)});
    values.insert(values.end(), value.begin(), value.end());
  }
  return box("covr", values);
}

TEST(mp4_items, CoverPicturesOfTheFirstCovrAtom) {
  // Only the first covr atom's 64 pictures are reported. The second atom's 3 pictures are left
  // out.
  const auto report = report_of(concat({covr_with(64), covr_with(3)}));
  const auto& artwork = report.get("artwork").as_array();
  ASSERT_EQ(artwork.size(), 64u);
  EXPECT_EQ(artwork[63].as_object().get("sourceIndex").as_uint(), 63u);
  EXPECT_EQ(artwork[0].as_object().get("mime").as_string(), "image/jpeg");
  // 65 pictures in one atom is an error, so 64 is the largest count accepted.
  EXPECT_EQ(inspect_bytes(m4a_with_items(covr_with(65))).error(), kTooManyPictures);
}

TEST(mp4_items, LocalizedValueMakesTheReportReadOnly) {
  // The first title's data box is built with locale 1. That makes the whole report read only, and
  // the second title adds a second value.
  auto report = inspect_bytes(m4a_with_items(concat({box("\xa9nam", data_box(1, text_bytes("T"), 1)),
                                                     text_item("\xa9nam", "U")})));
  ASSERT_TRUE(report.ok()) << report.error();
  // sourceReadOnly appears only in this state, so it is added after the standard keys.
  auto keys = kReportKeys;
  keys.push_back("sourceReadOnly");
  EXPECT_EQ(keys_of(*report), keys);
  EXPECT_TRUE(report->get("sourceReadOnly").as_bool());
  EXPECT_TRUE(report->get("writableFields").as_array().empty());
  EXPECT_TRUE(report->get("multiWritableFields").as_array().empty());
  EXPECT_FALSE(report->get("customWritable").as_bool());
  EXPECT_FALSE(report->get("artworkWritable").as_bool());
  const auto warnings = strings(report->get("warnings"));
  // The multiple-values warning comes before the read-only note.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "title: multiple values; use Values to retain every entry");
  EXPECT_EQ(warnings[1], kReadOnlyNote);
}

TEST(mp4_items, EditorAnswers) {
  // Two ilst boxes and a failing size query, for inspection; an empty plan answers the report and writes nothing.
  EXPECT_EQ(inspect_bytes(concat({m4a_with_items({}), box("ilst", {})})).error(), kOneIlst);
  FakeStream failing(m4a_with_items({}));
  // Returning -1 fails each call with operation code 3. Returning nullopt leaves every other call
  // to the fake's default behaviour.
  failing.script = [](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
    if (call.op == 3) return -1;
    return std::nullopt;
  };
  stream::CallerStream caller(FakeStream::callback, failing.context(), false);
  // With a null plan, the failing stream's error comes back unchanged.
  EXPECT_EQ(ilst_container_edit(caller, nullptr).error(), stream::kStreamFailed);
  FakeStream fake(m4a_with_items(text_item("\xa9nam", "T")));
  stream::CallerStream writable(FakeStream::callback, fake.context(), true);
  const json::Value plan{json::Object{}};
  EXPECT_TRUE(ilst_container_edit(writable, &plan).ok());
  // Checks that no call with operation code 1, 4 or 5 was recorded during the empty-plan edit.
  for (const auto& call : fake.calls()) EXPECT_TRUE(call.op != 1 && call.op != 4 && call.op != 5);
}

}  // namespace
}  // namespace tesk::ilst
