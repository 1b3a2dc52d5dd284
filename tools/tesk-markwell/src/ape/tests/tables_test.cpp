/*
 * Checks the APE vocabulary tables and the conversion of single items into report entries. The
 * tables cover the order of the reserved-name list, the case-insensitive reserved-key check,
 * field-to-key mapping and cover-art key and type lookup. The conversions cover picture records
 * with their MIME, description, read-only state and sourceIndex, and custom and raw entries for
 * text, locator and binary items. A last test runs a full report and an edit through run_editor to
 * see how reserved items and the language field appear.
 */
#include <gtest/gtest.h>

#include "ape_fixture.hpp"
#include "checks/checks.hpp"

namespace tesk::ape::testing {
namespace {

// Builds an item whose read-only flag is off unless asked for.
ApeItem item(std::string key, ApeKind kind, Bytes value, bool read_only = false) {
  return ApeItem{std::move(key), kind, std::move(value), read_only};
}

// Base64 of the bytes, for comparing against the data member of picture records.
std::string b64(const Bytes& data) { return checks::base64_encode(ByteView(data.data(), data.size())); }

// Fixed indices pin the order of the reserved-name table, so any insertion or reordering breaks
// these checks.
TEST(ape_tables, VocabularyAndReservedNames) {
  const auto& reserved = reserved_ape_names();
  EXPECT_EQ(reserved[0], "Album");
  EXPECT_EQ(reserved[67], "UnsyncedLyrics");
  EXPECT_EQ(reserved[68], "Title");
  EXPECT_EQ(reserved[89], "Barcode");
  EXPECT_EQ(reserved[90], "Cover Art (Other)");
  EXPECT_EQ(reserved[110], "Cover Art (Publisher Logotype)");
  EXPECT_EQ(reserved[111], "ID3");
  EXPECT_EQ(reserved[114], "MP+");
  // The reserved check ignores case: lower-case and upper-case spellings of listed names count as
  // reserved.
  for (const auto name : {"artist", "ALBUMARTIST", "album artists", "cover art (front)", "oggs", "Mood", "tag"}) {
    EXPECT_TRUE(is_reserved_ape_key(name)) << name;
  }
  // Only whole names match, so a name with a suffix, or "Cover Art" without its bracketed type, is
  // not reserved.
  for (const auto name : {"MYKEY", "AlbumArtist2", "Cover Art"}) EXPECT_FALSE(is_reserved_ape_key(name)) << name;
  // A field can map to a key of its own spelling or to another key, and lyrics has no APE key,
  // given as an empty string.
  EXPECT_EQ(ape_key_for_field("language"), "language");
  EXPECT_EQ(ape_key_for_field("key"), "INITIALKEY");
  EXPECT_EQ(ape_key_for_field("lyrics"), "");
  EXPECT_EQ(ape_cover_art_key(3), "Cover Art (Front)");
  EXPECT_EQ(ape_cover_art_type("COVER ART (BACK)"), 4);
  // Of these three, only year is unknown to multi-value editing, matching the refusal in the edit
  // tests.
  EXPECT_FALSE(any_unknown_multi_value_field(json::read(R"({"title":[],"subtitle":[]})")->as_object()));
  EXPECT_TRUE(any_unknown_multi_value_field(json::read(R"({"title":[],"year":[]})")->as_object()));
}

TEST(ape_tables, PictureRecords) {
  const Bytes png = tiny_png();
  // Upper-case front-cover key, a description and a PNG.
  auto record = ape_picture_record(item("COVER ART (FRONT)", ApeKind::Binary, picture_value("desc", png)), 2);
  ASSERT_TRUE(record);
  EXPECT_EQ(report_text(*record), R"({"mime":"image/png","type":3,"description":"desc","data":")" + b64(png) +
                                      R"(","sourceIndex":2,"readOnly":false})");
  // A WebP image: the whole value as data, no MIME and no description.
  const Bytes webp_value = picture_value("d", bytes("RIFF\x10\0\0\0WEBPVP8 "));
  // When the value is not split into description and image, the whole value becomes the data.
  record = ape_picture_record(item("Cover Art (Back)", ApeKind::Binary, webp_value));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->get("mime").as_string(), "");
  EXPECT_EQ(record->get("description").as_string(), "");
  EXPECT_EQ(record->get("data").as_string(), b64(webp_value));
  // Fewer than 8 image bytes: no split.
  record = ape_picture_record(item("Cover Art (Back)", ApeKind::Binary, picture_value("d", bytes("\xFF\xD8\xFF"))));
  EXPECT_EQ(record->get("mime").as_string(), "");
  // A description that is not UTF-8: empty and read-only.
  record = ape_picture_record(item("Cover Art (Front)", ApeKind::Binary, picture_value("\xFF\xFE", png)));
  EXPECT_EQ(record->get("description").as_string(), "");
  EXPECT_TRUE(record->get("readOnly").as_bool());
  EXPECT_EQ(record->get("mime").as_string(), "image/png");
  // The item's own flag.
  record = ape_picture_record(item("Cover Art (Front)", ApeKind::Binary, picture_value("", png), true));
  EXPECT_TRUE(record->get("readOnly").as_bool());
  // Not pictures: a text item under a picture key, a binary item under another key.
  EXPECT_FALSE(ape_picture_record(item("Cover Art (Front)", ApeKind::Text, bytes("x"))));
  EXPECT_FALSE(ape_picture_record(item("Cover", ApeKind::Binary, picture_value("", png))));
  // sourceIndex counts pictures only.
  const json::Array list = ape_artwork_records({item("Title", ApeKind::Text, bytes("t")),
                                                item("Cover Art (Back)", ApeKind::Binary, picture_value("", png)),
                                                item("Cover Art (Front)", ApeKind::Text, bytes("t")),
                                                item("Cover Art (Front)", ApeKind::Binary, picture_value("", png))});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].as_object().get("sourceIndex").as_uint(), 0u);
  EXPECT_EQ(list[1].as_object().get("sourceIndex").as_uint(), 1u);
  EXPECT_EQ(list[1].as_object().get("type").as_uint(), 3u);
}

TEST(ape_tables, CustomAndRawEntries) {
  std::string seventy;
  // Builds 70 values, v0 through v69, joined by NULs. Only 64 are listed, and the entry is
  // reported read-only.
  for (int i = 0; i < 70; ++i) seventy += (i ? std::string(1, '\0') : "") + "v" + std::to_string(i);
  auto entry = ape_custom_entry(item("MYLIST", ApeKind::Text, bytes(seventy)), false);
  EXPECT_EQ(entry.get("values").as_array().size(), 64u);
  EXPECT_TRUE(entry.get("readOnly").as_bool());

  // An empty text item lists one empty value and is read-only.
  entry = ape_custom_entry(item("EMPTY", ApeKind::Text, {}), false);
  EXPECT_EQ(report_text(entry), R"({"key":"EMPTY","value":"","values":[""],"readOnly":true})");

  // A locator shows a placeholder as its value but lists its NUL-separated parts.
  entry = ape_custom_entry(item("LINK", ApeKind::Locator, bytes(std::string_view("http://a\0http://b", 17))), false);
  EXPECT_EQ(report_text(entry),
            R"({"key":"LINK","value":"[binary/locator]","values":["http://a","http://b"],"readOnly":true})");

  // A binary item shows the placeholder and lists no values.
  entry = ape_custom_entry(item("BLOB", ApeKind::Binary, bytes("\x01\x02")), false);
  EXPECT_EQ(report_text(entry), R"({"key":"BLOB","value":"[binary/locator]","values":[],"readOnly":true})");

  // A writable text item keeps the NUL inside value and splits it in values.
  entry = ape_custom_entry(item("MYKEY", ApeKind::Text, bytes(std::string_view("a\0b", 3))), false);
  EXPECT_EQ(report_text(entry), R"({"key":"MYKEY","value":"a\u0000b","values":["a","b"],"readOnly":false})");
  // Either the second argument or the item's own flag makes the entry read-only.
  EXPECT_TRUE(ape_custom_entry(item("MYKEY", ApeKind::Text, bytes("a")), true).get("readOnly").as_bool());
  EXPECT_TRUE(ape_custom_entry(item("MYKEY", ApeKind::Text, bytes("a"), true), false).get("readOnly").as_bool());

  // Raw entries take readOnly from the item's flag, and binary items show the placeholder.
  EXPECT_EQ(report_text(ape_raw_entry(item("Mood", ApeKind::Text, bytes("Calm"), true))),
            R"({"key":"Mood","value":"Calm","readOnly":true})");
  EXPECT_EQ(report_text(ape_raw_entry(item("X", ApeKind::Binary, bytes("Calm")))),
            R"({"key":"X","value":"[binary/locator]","readOnly":false})");
  const std::string long_text(1500, 'x');
  // A 1,500-character text value is cut to 1,024 characters in the raw entry.
  EXPECT_EQ(ape_raw_entry(item("Long", ApeKind::Text, bytes(long_text))).get("value").as_string().size(), 1024u);
}

TEST(ape_tables, ReportShowsReservedItemsOnlyInRawAndReplacesLanguage) {
  // Four items: a text item under a picture key, Mood, LANGUAGE and the custom MYKEY.
  const Bytes file = ape_file(ape_tag({text("Cover Art (Front)", "not a picture"), text("Mood", "Calm"),
                                       text("LANGUAGE", "fra"), text("MYKEY", "v")}));
  auto run = run_editor(file, "Ape", nullptr);
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  const json::Object& report = *run.result;
  // Only MYKEY is listed as custom, all four items appear in raw, and the text item under the
  // picture key gives no artwork.
  ASSERT_EQ(report.get("custom").as_array().size(), 1u);
  EXPECT_EQ(report.get("custom").as_array()[0].as_object().get("key").as_string(), "MYKEY");
  EXPECT_EQ(report.get("raw").as_array().size(), 4u);
  EXPECT_TRUE(report.get("artwork").as_array().empty());
  EXPECT_EQ(report.get("fields").as_object().get("language").as_string(), "fra");

  // The language edit drops the LANGUAGE item and appends one keyed "language", the spelling
  // ape_key_for_field gives.
  auto edit = run_editor(file, "Ape", R"({"language":"deu"})");
  ASSERT_TRUE(edit.result.ok()) << edit.result.error();
  EXPECT_EQ(list_items(edit.stream.data()),
            (Items{{"Cover Art (Front)", "not a picture"}, {"Mood", "Calm"}, {"MYKEY", "v"}, {"language", "deu"}}));
}

}  // namespace
}  // namespace tesk::ape::testing
