/*
 * Tests of the ASF inspection report. Each test builds a small ASF file from fixture objects, runs
 * inspect on it and checks the JSON it returns: the fields, the lists of multiple values, the raw
 * attribute list, custom entries, artwork, warnings and which fields stay writable. file_of and
 * the short builders below wrap the fixture helpers, so a test names only the objects it needs.
 * report_of records a failed inspection as a test failure and hands back an empty object, so the
 * test goes on instead of stopping. The last test reads the file through read_asf_file and calls
 * native_field_values directly.
 */
#include <gtest/gtest.h>

#include "asf_tests.hpp"

namespace tesk::asf {
namespace {

using namespace tesk::asf::testing;
namespace fx = tesk::test::asffx;
using fx::AsfLayout;

// Adds the given objects after those of the minimal layout. All extension children go into one
// Header Extension placed last, and no extension is added when that list is empty.
Bytes file_of(std::vector<Bytes> children, std::vector<Bytes> extension_children = {}) {
  AsfLayout layout = AsfLayout::minimal();
  for (auto& child : children) layout.children.push_back(std::move(child));
  if (!extension_children.empty()) layout.children.push_back(fx::header_extension(extension_children));
  return layout.build();
}

// ecd and ml wrap records in an Extended Content Description or Metadata Library object.
// text_record stores type 0 with UTF-16 text.
Bytes ecd(std::vector<Bytes> records) { return fx::attribute_object(fx::ids::extended_content_description, records); }
Bytes ml(std::vector<Bytes> records) { return fx::attribute_object(fx::ids::metadata_library, records); }
Bytes text_record(std::string_view name, std::string_view text) { return fx::ecd_record(name, 0, fx::utf16(text)); }
// The stream is 0 unless given; the ScopedAttributes test shows that a nonzero stream makes the
// record scoped.
Bytes ml_text(std::string_view name, std::string_view text, std::uint16_t stream = 0) {
  return fx::metadata_record(0, stream, name, 0, fx::utf16(text));
}

// EXPECT_TRUE records the failure without ending the test, so the empty object lets the remaining
// checks run and report their own mismatches.
json::Object report_of(const Bytes& file) {
  auto report = inspect(file);
  EXPECT_TRUE(report.ok()) << report.error();
  return report.ok() ? *report : json::Object();
}

// field and multiple look a name up in the "fields" and "multiple" sub-objects of the report.
const json::Value& field(const json::Object& report, std::string_view name) {
  return report.get("fields").as_object().get(name);
}
const json::Value& multiple(const json::Object& report, std::string_view name) {
  return report.get("multiple").as_object().get(name);
}

// With no metadata at all, every report key appears in kReportKeys order and every field is
// writable and present.
TEST(AsfReport, EmptyHeaderGivesEveryKeyInOrderAndEverythingWritable) {
  const json::Object report = report_of(AsfLayout::minimal().build());
  EXPECT_EQ(keys_of(report), kReportKeys);
  EXPECT_EQ(strings(report.get("writableFields")), kFieldNames);
  EXPECT_EQ(keys_of(report.get("fields").as_object()), kFieldNames);
  // Custom entries may not use these names in any case; the CustomReadOnlyReasons test shows
  // wm/picture and WM/TRACK left out of the custom list.
  EXPECT_EQ(json::to_text(report.get("reservedCustomNames")),
            R"(["Title","Author","WM/AlbumTitle","WM/Year","WM/TrackNumber","WM/Genre","Description",)"
            R"("WM/AlbumArtist","WM/Composer","WM/Conductor","WM/Writer","WM/Publisher","Copyright",)"
            R"("WM/Language","WM/PartOfSet","WM/ISRC","WM/InitialKey","WM/BeatsPerMinute",)"
            R"("WM/ContentGroupDescription","WM/SubTitle","WM/CatalogNo","WM/Barcode","WM/Picture","WM/Track"])");
  EXPECT_EQ(json::to_text(report.get("multiWritableFields")),
            R"(["title","artist","album","genre","albumArtist","composer","conductor","lyricist","publisher",)"
            R"("language","grouping","subtitle"])");
  EXPECT_EQ(report.get("customNameStyle").as_string(), "asf");
  EXPECT_TRUE(report.get("customMultiple").as_bool());
  EXPECT_TRUE(report.get("customWritable").as_bool());
  EXPECT_TRUE(report.get("artworkWritable").as_bool());
}

TEST(AsfReport, ContentDescriptionTitleComesBeforeTheAttributeTitle) {
  // The ECD object stands before the Content Description: store order still puts the string first.
  const json::Object report =
      report_of(file_of({ecd({text_record("Title", "Second")}), fx::content_description("First", "")}));
  // The single field takes the first value in store order, and multiple keeps both. Title stays
  // writable; two values only add a warning.
  EXPECT_EQ(field(report, "title").as_string(), "First");
  EXPECT_EQ(strings(multiple(report, "title")), (std::vector<std::string>{"First", "Second"}));
  EXPECT_TRUE(contains(report.get("writableFields"), "title"));
  EXPECT_EQ(strings(report.get("warnings")),
            (std::vector<std::string>{"title: multiple values; use Values to retain every entry"}));
  // The first raw entry is the Content Description string, listed under its attribute name
  // "Title".
  EXPECT_EQ(report.get("raw").as_array()[0].as_object().get("key").as_string(), "Title");
  EXPECT_EQ(report.get("raw").as_array()[0].as_object().get("value").as_string(), "First");
}

// The same DWORD of 2020 is editable as a year but locks genre, a text field. The warnings list
// track before genre, although genre's record comes first.
TEST(AsfReport, NumericTypesAreEditableOnlyForNumericFields) {
  const json::Object report = report_of(
      file_of({ecd({fx::ecd_record("WM/Year", 3, fx::dword(2020)), fx::ecd_record("WM/Genre", 3, fx::dword(2020)),
                    fx::ecd_record("WM/TrackNumber", 2, fx::dword(1)),
                    fx::ecd_record("WM/PartOfSet", 4, fx::qword(7)),
                    fx::ecd_record("WM/BeatsPerMinute", 5, fx::word(120))})}));
  EXPECT_EQ(field(report, "year").as_string(), "2020");
  EXPECT_EQ(field(report, "genre").as_string(), "2020");
  EXPECT_EQ(field(report, "track").as_string(), "1");
  EXPECT_EQ(field(report, "disc").as_string(), "7");
  EXPECT_EQ(field(report, "bpm").as_string(), "120");
  EXPECT_TRUE(contains(report.get("writableFields"), "year"));
  EXPECT_TRUE(contains(report.get("writableFields"), "disc"));
  EXPECT_TRUE(contains(report.get("writableFields"), "bpm"));
  EXPECT_FALSE(contains(report.get("writableFields"), "genre"));
  EXPECT_FALSE(contains(report.get("writableFields"), "track"));  // BOOL never edits
  EXPECT_EQ(strings(report.get("warnings")),
            (std::vector<std::string>{"track: scoped/typed or over-limit ASF values; read only",
                                      "genre: scoped/typed or over-limit ASF values; read only"}));
}

// A record on stream 1 is kept out of fields and multiple values but still listed raw. Its size of
// 8 is "Alb" in UTF-16 with its terminator: 4 units of 2 bytes.
TEST(AsfReport, ScopedAttributesAreShownRawButNotAsFields) {
  const json::Object report = report_of(file_of({}, {ml({ml_text("WM/AlbumTitle", "Alb", 1)})}));
  EXPECT_EQ(field(report, "album").as_string(), "");
  EXPECT_TRUE(multiple(report, "album").as_array().empty());
  EXPECT_FALSE(contains(report.get("writableFields"), "album"));
  ASSERT_EQ(report.get("raw").as_array().size(), 1u);
  EXPECT_EQ(json::to_text(report.get("raw").as_array()[0]),
            R"({"key":"WM/AlbumTitle","value":"Alb","size":8,"dataType":0,"stream":1,"language":0,"readOnly":true})");
}

// Of 65 values, multiple keeps indices 0 to 63, so the last is G63. Going over the limit locks the
// field and also drops it from multiWritableFields.
TEST(AsfReport, SixtyFiveValuesShowSixtyFourAndLockTheField) {
  std::vector<Bytes> records;
  for (int i = 0; i < 65; ++i) records.push_back(ml_text("WM/Genre", "G" + std::to_string(i)));
  const json::Object report = report_of(file_of({}, {ml(records)}));
  ASSERT_EQ(multiple(report, "genre").as_array().size(), 64u);
  EXPECT_EQ(multiple(report, "genre").as_array()[63].as_string(), "G63");
  EXPECT_FALSE(contains(report.get("writableFields"), "genre"));
  EXPECT_FALSE(contains(report.get("multiWritableFields"), "genre"));
  EXPECT_EQ(strings(report.get("warnings")),
            (std::vector<std::string>{"genre: scoped/typed or over-limit ASF values; read only",
                                      "genre: multiple values; use Values to retain every entry"}));
}

// Custom names group without regard to case under the first spelling met, "MOOD". The values
// follow store order: Happy from the ECD, then Calm and Odd from the Metadata Library. The scoped
// "Odd" on stream 2 makes the whole entry read only. The Content Description's fifth string
// appears as a custom "Rating" entry and comes first, although the ECD object comes first in the
// file.
TEST(AsfReport, CustomNamesGroupIgnoringCaseUnderTheFirstSpelling) {
  const json::Object report = report_of(file_of({ecd({text_record("MOOD", "Happy")}), fx::content_description("", "", "", "", "PG")},
                                                {ml({ml_text("mood", "Calm"), ml_text("Mood", "Odd", 2)})}));
  EXPECT_EQ(json::to_text(report.get("custom")),
            R"([{"key":"Rating","values":["PG"],"value":"PG","readOnly":false},)"
            R"({"key":"MOOD","values":["Happy","Calm","Odd"],"value":"Happy","readOnly":true}])");
}

// Of 601 records, raw and custom both stop at 512, so the last custom key is Name511 and Name512
// is absent. The record "name3", which is the 601st, still groups under Name3.
TEST(AsfReport, CustomEntriesComeOnlyFromTheFirst512Attributes) {
  std::vector<Bytes> records;
  for (int i = 0; i < 600; ++i) records.push_back(text_record("Name" + std::to_string(i), "v"));
  records.push_back(text_record("name3", "again"));
  const json::Object report = report_of(file_of({ecd(records)}));
  EXPECT_EQ(report.get("raw").as_array().size(), 512u);
  const auto& custom = report.get("custom").as_array();
  ASSERT_EQ(custom.size(), 512u);
  EXPECT_EQ(custom.back().as_object().get("key").as_string(), "Name511");
  EXPECT_EQ(custom_entry(report, "Name512"), nullptr);
  // Values still come from every attribute of the name.
  EXPECT_EQ(json::to_text(custom_entry(report, "Name3")->get("values")), R"(["v","again"])");
}

// A leading space or a 129-character name makes an entry read only. Binary type 1 gives no values
// and the "[non-text]" placeholder. Reserved names are dropped in any case, which leaves four
// entries: padded, long, Blob and Fine.
TEST(AsfReport, CustomReadOnlyReasons) {
  const std::string long_name(129, 'n');
  const json::Object report = report_of(file_of({ecd({text_record(" padded", "x"), text_record(long_name, "x"),
                                                      fx::ecd_record("Blob", 1, Bytes{1, 2}),
                                                      text_record("wm/picture", "not a picture"),
                                                      text_record("WM/TRACK", "1"), text_record("Fine", "x")})}));
  EXPECT_TRUE(custom_entry(report, " padded")->get("readOnly").as_bool());
  EXPECT_TRUE(custom_entry(report, long_name)->get("readOnly").as_bool());
  EXPECT_EQ(json::to_text(*custom_entry(report, "Blob")),
            R"({"key":"Blob","values":[],"value":"[non-text]","readOnly":true})");
  EXPECT_FALSE(custom_entry(report, "Fine")->get("readOnly").as_bool());
  EXPECT_EQ(custom_entry(report, "wm/picture"), nullptr);
  EXPECT_EQ(custom_entry(report, "WM/TRACK"), nullptr);
  EXPECT_EQ(report.get("custom").as_array().size(), 4u);
}

// A value of 70,000 characters is cut to 65,536 in fields and 1,024 in raw, but kept whole in
// multiple.
TEST(AsfReport, FieldAndRawCuts) {
  const std::string long_text(70000, 'x');
  const json::Object report = report_of(file_of({}, {ml({ml_text("WM/Composer", long_text)})}));
  EXPECT_EQ(field(report, "composer").as_string().size(), 65536u);
  EXPECT_EQ(multiple(report, "composer").as_array()[0].as_string().size(), 70000u);
  EXPECT_EQ(report.get("raw").as_array()[0].as_object().get("value").as_string().size(), 1024u);
  EXPECT_FALSE(contains(report.get("writableFields"), "composer"));  // over 4,096 characters
}

// Builds a WM/Picture record of type 1 on stream 0 with a PNG media type, an empty description and
// the given picture type and data.
Bytes picture_record(std::uint8_t type, const Bytes& data) {
  return fx::metadata_record(0, 0, "WM/Picture", 1, fx::picture_value(type, "image/png", "", data));
}

// One picture over 64 fails the whole inspection with that message, and dropping one record makes
// it pass.
TEST(AsfReport, SixtyFivePicturesFailTheReport) {
  std::vector<Bytes> records(65, picture_record(3, Bytes{1}));
  auto report = inspect(file_of({}, {ml(records)}));
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "ASF exceeds 64 pictures");
  records.pop_back();
  EXPECT_TRUE(inspect(file_of({}, {ml(records)})).ok());
}

// The unknown type 21 gives a warning and keeps the picture out of artwork. The remaining picture
// reports its position, 1, among the source pictures, and artwork as a whole turns read only.
TEST(AsfReport, BrokenPictureUsesItsIndexAndLocksArtwork) {
  const json::Object report = report_of(file_of({}, {ml({picture_record(21, Bytes{1}), picture_record(3, Bytes{9})})}));
  EXPECT_EQ(strings(report.get("warnings")),
            (std::vector<std::string>{"WM/Picture: Unknown ASF picture type; retained without editing"}));
  ASSERT_EQ(report.get("artwork").as_array().size(), 1u);
  EXPECT_EQ(report.get("artwork").as_array()[0].as_object().get("sourceIndex").as_uint(), 1u);
  EXPECT_FALSE(report.get("artworkWritable").as_bool());
}

// Replaces the layout's first object with a File Properties object built from these arguments,
// which the report reads as a read-only source. Every writable list and flag empties, yet values
// such as the title are still reported.
TEST(AsfReport, ReadOnlySourceLocksEverything) {
  AsfLayout layout = AsfLayout::minimal();
  layout.children[0] = fx::file_properties(0, 2, 0);
  layout.children.push_back(ecd({text_record("MOOD", "Happy"), text_record("Title", "T")}));
  const json::Object report = report_of(layout.build());
  EXPECT_TRUE(report.get("sourceReadOnly").as_bool());
  EXPECT_TRUE(report.get("writableFields").as_array().empty());
  EXPECT_TRUE(report.get("multiWritableFields").as_array().empty());
  EXPECT_FALSE(report.get("customWritable").as_bool());
  EXPECT_FALSE(report.get("artworkWritable").as_bool());
  EXPECT_TRUE(custom_entry(report, "MOOD")->get("readOnly").as_bool());
  EXPECT_EQ(report.get("warnings").as_array().size(), 1u + 22u);
  EXPECT_EQ(field(report, "title").as_string(), "T");
}

// The file is read through a FakeStream behind a CallerStream.
TEST(AsfReport, NativeFieldValuesRules) {
  AsfLayout layout = AsfLayout::minimal();
  layout.children.push_back(fx::content_description("", "A1"));
  layout.children.push_back(ecd({text_record("author", "A2"), text_record("Author", ""), text_record("WM/Year", "")}));
  layout.children.push_back(fx::header_extension({ml({fx::metadata_record(0, 0, "WM/Year", 3, fx::dword(1999))})}));
  const Bytes file = layout.build();
  test::FakeStream fake(file);
  stream::CallerStream caller(&test::FakeStream::callback, fake.context(), false);
  auto parsed = read_asf_file(caller);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The name matches in any case. The Content Description author A1 comes before the ECD's A2, and
  // the empty "Author" value is left out.
  auto authors = native_field_values(parsed->objects, "AUTHOR", false);
  ASSERT_TRUE(authors.ok());
  EXPECT_EQ(*authors, (std::vector<std::string>{"A1", "A2"}));
  // The empty text WM/Year is skipped. With the last argument true, the Metadata Library DWORD
  // becomes "1999"; with false, the same lookup fails with the message below.
  auto year = native_field_values(parsed->objects, "WM/Year", true);
  ASSERT_TRUE(year.ok());
  EXPECT_EQ(*year, (std::vector<std::string>{"1999"}));
  EXPECT_EQ(native_field_values(parsed->objects, "WM/Year", false).error(),
            "Scoped/non-text native ASF values are read only");
}

}  // namespace
}  // namespace tesk::asf
