/*
 * Checks the JSON report that inspecting a CAF file produces, along with two helpers behind it.
 * Files built with CafBuilder or caf_with go through inspect, which must succeed and write
 * nothing. The report's fields, multiple, writable lists, custom and raw records and warnings are
 * then compared with expected values. Along the way the tests cover the rules on aliases, comma
 * splitting, length limits, record counts, read-only sources and undecodable bytes. The last two
 * tests call caf_check_custom_name and caf_split_value directly.
 */
#include <gtest/gtest.h>

#include "caf_fixture.hpp"

namespace tesk::caf::testing {
namespace {

// The 22 standard fields in report order; writableFields lists them in this order, less any field
// that has become read only.
const char* const kFieldNames[] = {"title",    "artist",   "album",     "year",     "track",     "genre",
                                   "comment",  "albumArtist", "composer", "conductor", "lyricist", "publisher",
                                   "copyright", "language", "disc",      "isrc",     "key",       "bpm",
                                   "grouping", "subtitle", "catalog",   "barcode"};
// The 12 fields that take several values, in the order multiWritableFields lists them.
const char* const kMultiNames[] = {"title",    "artist",    "album",    "genre",    "albumArtist", "composer",
                                   "conductor", "lyricist", "publisher", "language", "grouping",    "subtitle"};

// Builds a JSON array of plain strings with no escaping, e.g. {"a","b"} gives ["a","b"]; it only
// suits names without quotes or backslashes.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ",\"" : "\"") + names[i] + "\"";
  return out + "]";
}

// Inspects without edits and expects no write; on failure it returns an empty object, so the later
// lookups run on an empty report instead of on an error result.
json::Object report_of(const Bytes& bytes) {
  EditorCall run = inspect(bytes);
  EXPECT_TRUE(run.result.ok()) << run.result.error();
  EXPECT_FALSE(run.wrote());
  return run.result.ok() ? *run.result : json::Object();
}

std::vector<std::string> names_in(const json::Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.as_array()) out.push_back(v.as_string());
  return out;
}

// kFieldNames in order with the given names removed: the expected writableFields when just those
// fields are read only.
std::vector<std::string> all_fields_but(std::initializer_list<std::string> missing) {
  std::vector<std::string> out;
  for (const char* name : kFieldNames) {
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) out.emplace_back(name);
  }
  return out;
}

TEST(CafReport, FileWithoutInformationGivesTheWholeExpectedText) {
  std::string fields = "{";
  std::string multiple = "{";
  std::vector<std::string> all;
  for (const char* name : kFieldNames) {
    // A comma goes before every item but the first, which is detected by all still being empty on
    // the first pass.
    fields += std::string(all.empty() ? "" : ",") + "\"" + name + "\":\"\"";
    multiple += std::string(all.empty() ? "" : ",") + "\"" + name + "\":[]";
    all.emplace_back(name);
  }
  fields += "}";
  multiple += "}";
  // Comparing the whole text pins the key order, the mixed-case reserved custom names, the
  // separator and both picture sentences for a file holding only a description and data.
  const std::string expected =
      "{\"ok\":true,\"format\":\"Caf\",\"tagType\":\"CafInfo\",\"fields\":" + fields + ",\"multiple\":" + multiple +
      ",\"writableFields\":" + quoted_list(all) + ",\"multiWritableFields\":" +
      quoted_list({std::begin(kMultiNames), std::end(kMultiNames)}) +
      ",\"customNameStyle\":\"caf\",\"reservedCustomNames\":[\"title\",\"artist\",\"album\",\"year\",\"date\","
      "\"track number\",\"track\",\"tracknumber\",\"genre\",\"comments\",\"comment\",\"ALBUMARTIST\",\"composer\","
      "\"CONDUCTOR\",\"lyricist\",\"PUBLISHER\",\"copyright\",\"LANGUAGE\",\"DISCNUMBER\",\"ISRC\",\"key signature\","
      "\"tempo\",\"GROUPING\",\"SUBTITLE\",\"CATALOGNUMBER\",\"BARCODE\"],\"custom\":[],\"customWritable\":true,"
      "\"customMultiple\":true,\"artwork\":[],\"artworkWritable\":false,\"artworkWarning\":\"CAF has no standard "
      "embedded-picture field. Other chunks remain preserved.\",\"raw\":[],\"warnings\":[\"CAF has no standard "
      "embedded-picture field; other chunks are preserved\"],\"sourceReadOnly\":false,\"valueSeparator\":\",\"}";
  EXPECT_EQ(text(report_of(CafBuilder().desc().data().bytes())), expected);
}

TEST(CafReport, YearFromDateAndConflictingAliases) {
  const json::Object date_only = report_of(caf_with({{"date", "1999"}}));
  EXPECT_EQ(date_only.get("fields").as_object().get("year").as_string(), "1999");
  EXPECT_EQ(names_in(date_only.get("writableFields")).size(), 22u);

  const json::Object both = report_of(caf_with({{"date", "1999"}, {"year", "2001"}}));
  // When date and year are both present, year shows the date value; year then leaves the writable
  // list and gains a read-only warning.
  EXPECT_EQ(both.get("fields").as_object().get("year").as_string(), "1999");
  EXPECT_EQ(names_in(both.get("writableFields")), all_fields_but({"year"}));
  EXPECT_EQ(names_in(both.get("warnings")),
            (std::vector<std::string>{std::string(kPictureSentence), "year: native CAF values are read only"}));
}

TEST(CafReport, CommasSplitOnlyMultiValueFields) {
  // Artist splits at its comma and keeps the space. The comments key feeds the comment field
  // unsplit. Album's "p,,q" gives an empty middle piece, which makes album read only.
  const json::Object r = report_of(caf_with({{"artist", "A, B"}, {"comments", "x,y"}, {"album", "p,,q"}}));
  const auto& fields = r.get("fields").as_object();
  const auto& multiple = r.get("multiple").as_object();
  EXPECT_EQ(fields.get("artist").as_string(), "A");
  EXPECT_EQ(text(multiple.get("artist")), R"(["A"," B"])");
  EXPECT_EQ(fields.get("comment").as_string(), "x,y");
  EXPECT_EQ(text(multiple.get("comment")), R"(["x,y"])");
  EXPECT_EQ(text(multiple.get("album")), R"(["p","","q"])");
  EXPECT_EQ(names_in(r.get("writableFields")), all_fields_but({"album"}));
  // The picture warning comes first; for each field, the read-only warning comes before the comma
  // warning.
  EXPECT_EQ(names_in(r.get("warnings")),
            (std::vector<std::string>{std::string(kPictureSentence),
                                      "artist: comma-separated values; use Values to keep every entry",
                                      "album: native CAF values are read only",
                                      "album: comma-separated values; use Values to keep every entry"}));
}

TEST(CafReport, MidiChunkMakesKeyAndTempoReadOnlyEvenWithoutEntries) {
  // The midi chunk alone, with no key or tempo entries, removes key and bpm from the writable
  // fields; its own warning comes before the picture warning.
  const json::Object r = report_of(CafBuilder().desc().chunk("midi", Bytes(6, 0)).data().bytes());
  EXPECT_EQ(names_in(r.get("writableFields")), all_fields_but({"key", "bpm"}));
  EXPECT_EQ(names_in(r.get("warnings")),
            (std::vector<std::string>{"MIDI takes precedence over CAF key/tempo text; those fields are read only",
                                      std::string(kPictureSentence), "key: native CAF values are read only",
                                      "bpm: native CAF values are read only"}));
}

TEST(CafReport, PrivateCustomAndFieldEntriesGetTheirRecords) {
  const json::Object r =
      report_of(caf_with({{".secret", "hidden"}, {"MOOD", "Calm"}, {"mood", "calm"}, {"Release date", "2001"},
                          {"title", "T"}}));
  // The private key's value is hidden but its size is still its 6 bytes. Lowercase "mood" fails
  // the uppercase rule, and "Release date" hits the protected date name. A standard field such as
  // title has a raw record marked read only.
  EXPECT_EQ(text(r.get("raw")),
            R"([{"key":".secret","value":"[private CAF value retained]","size":6,"readOnly":true},)"
            R"({"key":"MOOD","value":"Calm","size":4,"readOnly":false},)"
            R"({"key":"mood","value":"calm","size":4,"readOnly":true},)"
            R"({"key":"Release date","value":"2001","size":4,"readOnly":true},)"
            R"({"key":"title","value":"T","size":1,"readOnly":true}])");
  // Custom records leave out the private key and standard fields such as title.
  EXPECT_EQ(text(r.get("custom")),
            R"([{"key":"MOOD","value":"Calm","values":["Calm"],"readOnly":false},)"
            R"({"key":"mood","value":"calm","values":["calm"],"readOnly":true},)"
            R"({"key":"Release date","value":"2001","values":["2001"],"readOnly":true}])");
}

TEST(CafReport, CustomRecordsFollowTheValueListRule) {
  const std::string long_piece(4097, 'v');
  // TAGS splits into two values and stays writable, and GAP's empty piece makes it read only.
  // EMPTY gives no values but stays writable. LONG, at 4097 bytes, is cut to 1024 and becomes read
  // only.
  const json::Object r =
      report_of(caf_with({{"TAGS", "a,b"}, {"GAP", "a,,b"}, {"EMPTY", ""}, {"LONG", long_piece}}));
  EXPECT_EQ(text(r.get("custom")),
            R"([{"key":"TAGS","value":"a,b","values":["a","b"],"readOnly":false},)"
            R"({"key":"GAP","value":"a,,b","values":["a","","b"],"readOnly":true},)"
            R"({"key":"EMPTY","value":"","values":[],"readOnly":false},)"
            R"({"key":"LONG","value":")" +
                std::string(1024, 'v') + R"(","values":[")" + std::string(1024, 'v') + R"("],"readOnly":true}])");
}

TEST(CafReport, LongTitleIsCutInFieldsAndRecordsAndIsNotWritable) {
  std::string title;
  for (int i = 0; i < 70000; ++i) title += (i % 2) ? "\xC3\xA9" : "a";  // two-byte characters count once
  const json::Object r = report_of(caf_with({{"title", title}}));
  const std::string& shown = r.get("fields").as_object().get("title").as_string();
  // The field keeps 65536 characters: 32768 pairs of one 1-byte and one 2-byte character, which is
  // 98304 bytes.
  EXPECT_EQ(shown, title.substr(0, 65536 / 2 * 3));
  const auto& record = r.get("raw").as_array().at(0).as_object();
  // Records are cut at 1024 characters: 512 pairs, or 1536 bytes.
  EXPECT_EQ(record.get("value").as_string(), title.substr(0, 1024 / 2 * 3));
  // The size still reports the full length: 35000 one-byte plus 35000 two-byte characters, 105000
  // bytes.
  EXPECT_EQ(record.get("size").as_uint(), title.size());
  EXPECT_EQ(names_in(r.get("writableFields")), all_fields_but({"title"}));
}

TEST(CafReport, RecordsCoverTheFirst512EntriesOnly) {
  Entries entries;
  // 600 custom entries plus a title make 601; only the first 512 entries get raw and custom
  // records, ending at K511, yet the late title still fills its field.
  for (int i = 0; i < 600; ++i) entries.emplace_back("K" + std::to_string(i), "v");
  entries.emplace_back("title", "late");
  const json::Object r = report_of(caf_with(entries));
  EXPECT_EQ(r.get("raw").as_array().size(), 512u);
  EXPECT_EQ(r.get("custom").as_array().size(), 512u);
  EXPECT_EQ(r.get("custom").as_array().back().as_object().get("key").as_string(), "K511");
  // Later entries still carry their fields.
  EXPECT_EQ(r.get("fields").as_object().get("title").as_string(), "late");
}

TEST(CafReport, ReadOnlySourceHasNoWritableField) {
  const json::Object r = report_of(CafBuilder(1, 1).desc().info({{"MOOD", "x"}, {"title", "T"}}).data().bytes());
  std::vector<std::string> warnings{"Unknown CAF file flags; metadata read only", std::string(kPictureSentence)};
  // Every standard field gets its read-only warning, in kFieldNames order, after the flags and
  // picture warnings.
  for (const char* name : kFieldNames) warnings.push_back(std::string(name) + ": native CAF values are read only");
  EXPECT_EQ(names_in(r.get("warnings")), warnings);
  EXPECT_TRUE(r.get("writableFields").as_array().empty());
  EXPECT_TRUE(r.get("multiWritableFields").as_array().empty());
  EXPECT_FALSE(r.get("customWritable").as_bool());
  EXPECT_TRUE(r.get("sourceReadOnly").as_bool());
  for (const auto& list : {"raw", "custom"}) {
    for (const auto& record : r.get(list).as_array()) EXPECT_TRUE(record.as_object().get("readOnly").as_bool());
  }
}

TEST(CafReport, UndecodableEntriesShowPlaceholders) {
  const json::Object r = report_of(caf_with({{"\xFF", "x"}, {"NOTE", "\xC3"}}));
  // An undecodable key or value is shown as a placeholder, and the record is read only; the size
  // stays the value's own byte count.
  EXPECT_EQ(text(r.get("raw")),
            R"([{"key":"[invalid key]","value":"x","size":1,"readOnly":true},)"
            R"({"key":"NOTE","value":"[invalid UTF-8]","size":1,"readOnly":true}])");
}

struct NameCase {
  std::string name;
  std::string error;  // empty: accepted
};

TEST(CafCustomNames, NeedAnUppercaseCharacterAndAvoidProtectedNames) {
  // Names that pass the generic checks but lack an uppercase character, or that match a reserved,
  // private or date name, get this message.
  const std::string caf_rule = "CAF custom names need an uppercase character; reserved/private/date names are protected";
  // Empty names, names over 128 characters, and names with surrounding spaces or control
  // characters get this message, whatever their case.
  const std::string generic = "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters";
  // " Mood" contains an uppercase letter yet fails with the generic message, and exactly 128
  // characters pass while 129 do not.
  const std::vector<NameCase> cases{
      {"Mood", ""},
      {"\xC3\x89T\xC3\x89", ""},            // ÉTÉ
      {"\xE2\x92\xB6" "bc", ""},             // Ⓐbc: Other_Uppercase
      {"\xE2\x85\xA0", ""},                  // Ⅰ, Roman numeral one
      {"\xF0\x9F\x85\xB0", ""},              // 🅰, negative squared A
      {"\xF0\x9F\x84\xB0", ""},              // U+1F130 squared A: the squared capitals run A to Z
      {"\xF0\x9F\x85\x89", ""},              // U+1F149 squared Z
      {"\xF0\x9F\x84\xAF", caf_rule},        // U+1F12F copyleft symbol, just before them
      {"\xF0\x9F\x85\x8A", caf_rule},        // U+1F14A squared HV, just after them
      {"\xD0\x96", ""},                      // Ж (Lu)
      {"mood", caf_rule},
      {"\xE2\x93\x90" "bc", caf_rule},       // ⓐbc: Other_Lowercase, not uppercase
      {"\xC3\xA9t\xC3\xA9", caf_rule},       // été
      {"123", caf_rule},
      {".Hidden", caf_rule},
      {"Take date", caf_rule},
      {"Take Date", ""},                     // only " date" in lowercase is protected
      {"ISRC", caf_rule},
      {"ALBUMARTIST", caf_rule},
      {"Title", ""},                         // reserved names compare byte for byte
      {" Mood", generic},
      {"Mo\tod", generic},
      {"", generic},
      {std::string(129, 'M'), generic},
      {std::string(128, 'M'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = caf_check_custom_name(c.name);
    // An accepted name maps to the empty string, so one comparison checks both the outcome and the
    // exact message.
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error);
  }
}

TEST(CafSplit, CommasOnlyForMultiValueAndNothingTrimmed) {
  using V = std::vector<std::string>;
  // Empty input gives an empty list either way, never a single empty string.
  EXPECT_EQ(caf_split_value("", true), V{});
  EXPECT_EQ(caf_split_value("", false), V{});
  EXPECT_EQ(caf_split_value("a, b", false), V{"a, b"});
  EXPECT_EQ(caf_split_value("a, b", true), (V{"a", " b"}));
  // Each comma separates a piece, so two commas give three empty pieces, and no piece is trimmed.
  EXPECT_EQ(caf_split_value(",,", true), (V{"", "", ""}));
}

}  // namespace
}  // namespace tesk::caf::testing
