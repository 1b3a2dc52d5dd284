/*
 * Tests the index format helpers: escaping TSV fields and the limits on their length, joining and
 * normalising index paths, strict parsing of unsigned integers, the manifest value checks, and
 * reading tracks.tsv. The TracksTable fixture writes each text into a temporary tracks.tsv and
 * reads it against media root "/m". The admission it uses counts on the fixture's own counter, so
 * the counter shows afterwards whether every reservation was given back. The last test compares
 * the read in parts with the plain read.
 */
#include "lib/index_format.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "support.hpp"

namespace tesk::indexer {
namespace {

TEST(TsvFields, EscapeAndUnescape) {
  const std::string text = "a\\b\tc\nd\re\\t";
  // Backslash doubles, and tab, newline and CR become \t, \n and \r. The two-character text \t at
  // the end therefore becomes \\t, and it reads back as a backslash and a t, not as a tab.
  EXPECT_EQ(escape_tsv_field(text), "a\\\\b\\tc\\nd\\re\\\\t");
  EXPECT_EQ(unescape_tsv_field(escape_tsv_field(text)), text);
  // An unknown escape and a backslash at the very end are kept as they stand.
  EXPECT_EQ(unescape_tsv_field("a\\qb"), "a\\qb");
  EXPECT_EQ(unescape_tsv_field("end\\"), "end\\");
  // The escaped backslash pair is decoded first, so the n that follows stays a plain letter.
  EXPECT_EQ(unescape_tsv_field("\\\\n"), "\\n");
  // The length counted is the length after escaping: the tab takes two bytes, so three characters
  // count 4.
  EXPECT_EQ(escaped_field_length("a\tb").value(), 4u);
  // The limit is 32768 escaped bytes: 16384 backslashes escape to exactly that, and one more goes
  // over.
  EXPECT_EQ(escaped_field_length(std::string(16384, '\\')).value(), 32768u);
  EXPECT_EQ(escaped_field_length(std::string(16385, '\\')).error(), "index resource admission exceeded");
  // The raw field limit is also 32768 bytes. The std::string built with an explicit length keeps
  // the embedded NUL, which is refused.
  EXPECT_EQ(check_index_field(std::string(32768, 'a')).ok(), true);
  EXPECT_EQ(check_index_field(std::string(32769, 'a')).error(), "index resource admission exceeded");
  EXPECT_EQ(check_index_field(std::string("a\0b", 3)).error(), "index field contains NUL");
}

TEST(IndexPaths, Normalisation) {
  struct Row {
    std::string base, path, expected;
  };
  // Worked cases: the path is joined onto the base and dot segments are resolved. A trailing slash
  // stays when the path ends in a directory, "." or "..". An empty path gives an empty result. A
  // relative base keeps ".." segments it cannot resolve. An absolute path ignores the base. ".."
  // above the root stays at the root.
  const Row rows[] = {
      {"/b", "n/..", "/b/"},
      {"/b", "n/m/..", "/b/n/"},
      {"/b", "x/", "/b/x/"},
      {"/b", "", ""},
      {"r", "..", "."},
      {"r", "../..", ".."},
      {"/b", "a/./c.mp3", "/b/a/c.mp3"},
      {"/b", "/abs//x/../y.mp3", "/abs/y.mp3"},
      {"/b/", "c.mp3", "/b/c.mp3"},
      {"/b", "a/b/.", "/b/a/b/"},
      {"/", "../../x", "/x"},
      {"/b", "dir\\name.mp3", "/b/dir\\name.mp3"},  // a backslash is part of a name here
      {"/b", "..", "/"},
  };
  for (const Row& row : rows) {
    auto normalised = normalize_index_path(row.base, row.path);
    ASSERT_TRUE(normalised.ok()) << row.path << ": " << normalised.error();
    EXPECT_EQ(*normalised, row.expected) << row.base << " + " << row.path;
  }
  // Invalid UTF-8 and an over-long path are refused with their own messages rather than
  // normalised.
  EXPECT_EQ(normalize_index_path("/b", "\xFF.mp3").error(), "index path is not UTF-8");
  EXPECT_EQ(normalize_index_path("/b", std::string(40000, 'a')).error(), "index resource admission exceeded");
}

TEST(IndexIntegers, ReadLeftToRight) {
  // A single leading plus and leading zeros are accepted, and the largest u32 value still fits.
  EXPECT_EQ(parse_index_u32("+7").value(), 7u);
  EXPECT_EQ(parse_index_u32("007").value(), 7u);
  EXPECT_EQ(parse_index_u32("4294967295").value(), 4294967295u);
  // Parsing stops at the first problem met going left to right, so the same kind of bad text can
  // give either message depending on where the fault lies.
  const std::pair<std::string, std::string> failures[] = {
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"1 ", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"++1", "invalid digit found in string"},
      {"4294967296", "number too large to fit in target type"},
      {"99999999999x", "number too large to fit in target type"},  // the overflowing digit comes first
      {"9x99999999999", "invalid digit found in string"},
  };
  for (const auto& [text, message] : failures) EXPECT_EQ(parse_index_u32(text).error(), message) << text;
}

TEST(Manifest, Rules) {
  // Parses a JSON literal; .value() assumes the text is valid JSON.
  auto value = [](const char* text) { return json::read(text).value(); };
  // The track count must be a plain non-negative JSON integer of at most 500000. Float forms,
  // strings and null are refused with the same message.
  EXPECT_EQ(check_manifest_track_count(value("12")).value(), 12u);
  EXPECT_EQ(check_manifest_track_count(value("500000")).value(), 500000u);
  for (const char* bad : {"12.0", "1e1", "-1", "\"12\"", "500001", "null"}) {
    EXPECT_EQ(check_manifest_track_count(value(bad)).error(), "invalid manifest track count") << bad;
  }
  // The key count must be a JSON number equal to the count passed in; the string "3" is refused
  // even though its text matches.
  EXPECT_TRUE(check_manifest_key_count(value("3"), 3).ok());
  EXPECT_EQ(check_manifest_key_count(value("\"3\""), 3).error(), "manifest key count disagrees");
  EXPECT_EQ(check_manifest_key_count(value("4"), 3).error(), "manifest key count disagrees");
  EXPECT_TRUE(check_manifest_schema(value("\"tesk.fst-index.v1\"")).ok());
  EXPECT_EQ(check_manifest_schema(value("\"tesk.fst-index.v2\"")).error(), "invalid index schema");
  EXPECT_EQ(manifest_media_root(value(R"({"mediaRoot":"/m"})")).value(), "/m");
  // mediaRoot must be a string holding something other than whitespace. A blank string, a number,
  // a missing member and a non-object are all refused alike.
  for (const char* bad : {R"({"mediaRoot":" \t\r\n"})", R"({"mediaRoot":1})", "{}", "[]"}) {
    EXPECT_EQ(manifest_media_root(value(bad)).error(), "missing mediaRoot in manifest") << bad;
  }
  std::string deep = "{\"a\":";
  for (int i = 0; i < 31; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i < 31; ++i) deep += "]";
  deep += "}";
  EXPECT_TRUE(check_manifest_depth(value(deep.c_str())).ok());  // the 1 is at depth 32
  // substr(5, size - 6) drops the leading {"a": and the closing brace, leaving the 31 brackets
  // around 1. Wrapping them in one more array puts the 1 one level deeper, which is refused.
  const std::string deeper = "{\"b\":[" + deep.substr(5, deep.size() - 6) + "]}";
  EXPECT_EQ(check_manifest_depth(value(deeper.c_str())).error(), "index resource admission exceeded");
}

// Each read writes the text to the same temporary file and reads it with a fresh admission on the
// shared counter.
class TracksTable : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::atomic<std::uint64_t> counter{0};

  Result<std::vector<TrackRecord>> read(std::string_view text) {
    test::write_file(dir / "tracks.tsv", text);
    // The admission lives only for this call, so whatever it reserved is given back when read
    // returns, whether or not the read succeeded.
    ResourceAdmission admission(counter);
    return read_tracks_table((dir / "tracks.tsv").string(), "/m", admission);
  }
};

// The two headers accepted: with and without the provider column.
constexpr std::string_view kHeader6 = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
constexpr std::string_view kHeader5 = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\n";

TEST_F(TracksTable, RowsAndProviders) {
  // The rows test these cases in turn: an absolute path with five fields; a "+1" ordinal with
  // relative paths joined onto /m, a padded lower-case provider and a CRLF ending; "002" with an
  // empty sixth field; and a last line of five fields with no newline.
  auto tracks = read(std::string(kHeader5) + "0\t/m/A - B [SC].mp3\t\tA\tB\n" +
                     "+1\tsub/c.mp3\tsub/c.cdg\tC\tD\t sf \r\n" + "002\t/m/e [SC].mp3\t\t\t\t\n" +
                     "3\t/m/only.mp3\t\t\t");
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  ASSERT_EQ(tracks->size(), 4u);
  EXPECT_EQ((*tracks)[0].provider, "SC");  // five fields: the bracketed code of the stem
  EXPECT_EQ((*tracks)[1].media_path, "/m/sub/c.mp3");
  EXPECT_EQ((*tracks)[1].cdg_path, "/m/sub/c.cdg");
  // The provider " sf " comes back trimmed and in upper case.
  EXPECT_EQ((*tracks)[1].provider, "SF");
  EXPECT_EQ((*tracks)[2].provider, "");  // six fields, empty provider: stays empty
  EXPECT_EQ((*tracks)[2].ordinal, 2u);
  EXPECT_EQ((*tracks)[3].title, "");
  EXPECT_EQ(counter.load(), 0u);  // released with the record
  // A header with no rows gives an empty table, even when the header has no trailing newline.
  EXPECT_TRUE(read(kHeader6)->empty());
  EXPECT_TRUE(read(std::string(kHeader5.substr(0, kHeader5.size() - 1)))->empty());
}

TEST_F(TracksTable, Failures) {
  const std::string h(kHeader6);
  // Among the refusals: a blank line before the header, rows of seven or three fields, a blank
  // row, an ordinal with a space or left empty, and an ordinal that differs from the row's
  // position. Also refused are an empty media path, two paths equal after normalisation, bad UTF-8
  // in a field, an oversize field, and a NUL.
  const std::pair<std::string, std::string> rows[] = {
      {"", "missing index track header"},
      {"\n" + h, "invalid index track header"},
      {"ordinal\tmedia_rel\n", "invalid index track header"},
      {h + "0\t/m/a.mp3\t\t\t\t\t\n", "invalid index track row"},
      {h + "0\t/m/a.mp3\t\t\n", "invalid index track row"},
      {h + "\n", "invalid index track row"},
      {h + "1 \t/m/a.mp3\t\t\t\n", "invalid digit found in string"},
      {h + "\t/m/a.mp3\t\t\t\n", "cannot parse integer from empty string"},
      {h + "1\t/m/a.mp3\t\t\t\n", "invalid index track ordinal or media path"},
      {h + "0\t\t\t\t\n", "invalid index track ordinal or media path"},
      {h + "0\t/m/a/./b.mp3\t\t\t\n1\t/m/a/b.mp3\t\t\t\n", "duplicate normalized media path"},
      {h + "0\t/m/x/../b.mp3\t\t\t\n1\t/m/b.mp3\t\t\t\n", "duplicate normalized media path"},
      {h + "0\t/m/a.mp3\t\ta\xFF\t\n", "stream did not contain valid UTF-8"},
      {h + "0\t/m/a.mp3\t\t" + std::string(32769, 'a') + "\t\n", "index resource admission exceeded"},
      {h + "0\t/m/a.mp3\t\t" + std::string("a\0", 2) + "\t\n", "index field contains NUL"},
  };
  for (const auto& [text, message] : rows) {
    auto tracks = read(text);
    ASSERT_FALSE(tracks.ok()) << text.substr(0, 80);
    EXPECT_EQ(tracks.error(), message) << text.substr(0, 80);
  }
  // No failed read leaves anything reserved.
  EXPECT_EQ(counter.load(), 0u);
}

// Read in parts beside the open, a table gives what the row-by-row read gives: the same rows with the same
// reservations, or the same failure. The parts are cut at even byte offsets, so with many parts they begin inside
// lines (and inside characters of two bytes), hold no line at all, or part two rows that are one path.
TEST_F(TracksTable, PartsGiveWhatRowsInTurnGive) {
  // The 120 rows have absolute paths in ascending order: the folder is i / 10 and the song number
  // is i, and each path holds the two-byte character Ä. Every third row has a cdg path. The artist
  // holds an escaped tab. Rows with i % 4 == 1 stop after the title, rows with i % 4 == 2 carry
  // provider " sf ", and every ninth row ends in CRLF.
  std::vector<std::string> rows;
  for (int i = 0; i < 120; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "/m/A%02d/\xC3\x84 song %03d [SC].mp3", i / 10, i);
    std::string row = std::to_string(i) + "\t" + path + "\t" + (i % 3 ? "" : "x.cdg") + "\tArt\\tist " +
                      std::to_string(i % 4) + "\tT\xC3\xA9tel";
    if (i % 4 != 1) row += i % 4 == 2 ? "\t sf " : "\t";
    rows.push_back(row + (i % 9 == 0 ? "\r\n" : "\n"));
  }
  // Builds a kHeader6 table with the listed rows replaced by the given lines.
  auto table = [&](std::vector<std::pair<int, std::string>> changes) {
    std::vector<std::string> changed = rows;
    for (const auto& [row, line] : changes) changed[static_cast<std::size_t>(row)] = line;
    std::string text(kHeader6);
    for (const std::string& line : changed) text += line;
    return text;
  };
  const std::string whole = table({});
  // The cases beyond the whole table are: the final newline dropped, the five-column header, a
  // wrong ordinal, seven fields, a blank line, a truncated Ä, a NUL, an oversize path in the last
  // row, a blank line before the header, and an empty file.
  const std::string cases[] = {
      whole,
      whole.substr(0, whole.size() - 1),
      std::string(kHeader5) + whole.substr(kHeader6.size()),
      table({{60, "60\ta60.mp3\t\t\t\n"}}),                              // a relative path, out of path order
      table({{60, rows[61]}, {61, rows[60]}}),                             // two rows swapped
      table({{60, "60\t/m/A05/../A06/\xC3\x84 song 061 [SC].mp3\t\t\t\n"}}),  // one path twice
      table({{0, "0\t/m/A11/./\xC3\x84 song 119 [SC].mp3\t\t\t\n"}}),         // the first and the last
      table({{60, "61\t/m/x.mp3\t\t\t\n"}}),
      table({{60, "60\t/m/x.mp3\t\t\t\t\t\n"}}),
      table({{60, "\n"}}),
      table({{60, "60\t/m/A06/\xC3\n"}}),
      table({{60, "60\t/m/A06/\xC3\x84 song 060 [SC].mp3\t\t" + std::string("a\0", 2) + "\t\n"}}),
      table({{119, "119\t/m/A11/" + std::string(40000, 'x') + "\t\t\t\n"}}),
      "\n" + whole,
      "",
  };
  const std::string path = (dir / "tracks.tsv").string();
  // The stop flag is never raised in this test.
  const std::atomic<bool> stop{false};
  for (const std::string& text : cases) {
    test::write_file(dir / "tracks.tsv", text);
    ResourceAdmission admission(counter);
    // The row-by-row read is the reference; its admission stays alive so its reserved() total can
    // be compared with each log.
    auto reference = read_tracks_table(path, "/m", admission);
    for (const std::size_t parts : {1, 2, 3, 7, 40}) {
      ReservationLog log;
      auto tracks = read_tracks_table_noting(path, "/m", 120, log, stop, parts);
      ASSERT_EQ(tracks.ok(), reference.ok()) << parts << " parts: " << text.substr(0, 80);
      // The total noted in the log must equal the reference's reservations even when both reads
      // fail.
      EXPECT_EQ(log.total(), admission.reserved()) << parts << " parts";
      if (!reference.ok()) {
        EXPECT_EQ(tracks.error(), reference.error()) << parts << " parts";
        continue;
      }
      ASSERT_EQ(tracks->size(), reference->size());
      for (std::size_t i = 0; i < tracks->size(); ++i) {
        const TrackRecord& a = (*tracks)[i];
        const TrackRecord& b = (*reference)[i];
        EXPECT_EQ(std::tie(a.ordinal, a.media_path, a.cdg_path, a.artist, a.title, a.provider),
                  std::tie(b.ordinal, b.media_path, b.cdg_path, b.artist, b.title, b.provider))
            << parts << " parts, row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tesk::indexer
