/*
 * Checks the ID3v1 reader: review_id3v1_tail turns a tail of at most 128 bytes into a JSON report,
 * or fails on longer input. The tests pin four things: which buffers count as no tag, how each
 * field is decoded and trimmed, the order and text of warnings, and the exact key order of the
 * serialized report. A golden case reads the tail of a file written by ffmpeg. The genre table and
 * parse_id3v1_genre are tested on their own, including the boundaries at codes 191, 192 and 255.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id3v1/id3v1.hpp"
#include "support.hpp"
#include "id3v1_tail.hpp"

namespace tesk::id3v1 {
namespace {

using test::build_tail;
using test::Bytes;
using test::TailFields;

// The whole report for a buffer without a tag. It has no version, encoding or genreCode keys, and
// bytes is 0 even when 128 bytes were given.
constexpr std::string_view kAbsent = R"({"ok":true,"present":false,"bytes":0,"fields":{},"warnings":[]})";

// A failed report is recorded as a test failure and yields an empty string, so the caller's text
// comparison also fails instead of dereferencing an error.
std::string review_text(const Bytes& tail) {
  auto report = review_id3v1_tail(tail);
  EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error());
  return report.ok() ? json::to_text(*report) : std::string();
}

// Each case must give kAbsent. The cases are: no bytes, 127 bytes, the marker in lower case (so it
// is matched case-sensitively), the marker's third byte changed, and 128 zero bytes.
TEST(Id3v1Review, BuffersWithoutAFullTaggedTailAreAbsent) {
  Bytes tagged = build_tail({.title = "x"});
  Bytes lower = tagged;
  lower[0] = 't';
  lower[1] = 'a';
  lower[2] = 'g';
  Bytes tak = tagged;
  tak[2] = 'K';
  const std::vector<Bytes> cases = {Bytes(), Bytes(tagged.begin(), tagged.end() - 1), lower, tak, Bytes(128, 0)};
  for (const Bytes& tail : cases) EXPECT_EQ(review_text(tail), kAbsent) << tail.size();
}

// Up to 128 bytes a buffer is judged present or absent, but 129 bytes is an error rather than an
// absent tag.
TEST(Id3v1Review, MoreThan128BytesFails) {
  Bytes tail = build_tail({});
  tail.push_back(0);
  auto report = review_id3v1_tail(tail);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "ID3v1 tail must be at most 128 bytes");
}

struct ReviewCase {
  std::string name;
  Bytes tail;
  std::string version;
  std::string field;
  std::string value;
  std::vector<std::string> warnings;
};

// Overwrites bytes starting at offset in a copy of the tail. There is no bounds check, so offset
// plus the byte count must stay within the 128-byte tail.
Bytes with_bytes(Bytes tail, std::size_t offset, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), tail.begin() + static_cast<std::ptrdiff_t>(offset));
  return tail;
}

// Offsets used below: title at 3, artist at 33, album at 63, year at 93, bytes 125 and 126
// deciding the 1.1 track, genre at 127. Example: 0x93 0x41 0x93 in the album decodes each 0x93 as
// Latin-1 U+0093 (UTF-8 C2 93) and warns once for the field. The last case puts 0x90 0x00 0x31
// 0x00 at the year, giving "\xC2\x90" and three year warnings in the order after-NUL,
// control-range, nonstandard.
TEST(Id3v1Review, FieldTextsVersionsAndWarnings) {
  const Bytes plain = build_tail({});
  const std::string twenty_eight(28, 'C');
  const std::vector<ReviewCase> cases = {
      {"bytes 125 and 126 zero read as 1.0", build_tail({.comment = "Hi"}), "1.0", "comment", "Hi", {}},
      {"byte 125 zero, 126 zero: no track", build_tail({.comment = "Hi"}), "1.0", "track", "", {}},
      {"byte 125 space keeps both bytes in the comment",
       with_bytes(build_tail({.comment = twenty_eight}), 125, {0x20, 0x05}), "1.0", "comment",
       twenty_eight + " \x05", {}},
      {"1.1 track and a comment that ends at byte 125", build_tail({.comment = twenty_eight, .track = 9}), "1.1",
       "comment", twenty_eight, {}},
      {"1.1 track number", build_tail({.track = 9}), "1.1", "track", "9", {}},
      {"1.1 track 255", build_tail({.track = 255}), "1.1", "track", "255", {}},
      {"thirty spaces trim to nothing", build_tail({.title = std::string(30, ' ')}), "1.0", "title", "", {}},
      {"spaces after the NUL are padding", with_bytes(plain, 3, test::bytes_of("AB\0   ")), "1.0", "title", "AB",
       {}},
      {"other bytes after the NUL warn", with_bytes(plain, 3, test::bytes_of(std::string("AB\0C", 4))), "1.0",
       "title", "AB", {"title: bytes after NUL are retained only by Preserve"}},
      {"Latin-1 byte", with_bytes(plain, 33, {0xE9}), "1.0", "artist", "é", {}},
      {"control-range bytes warn once", with_bytes(plain, 63, {0x93, 0x41, 0x93}), "1.0", "album",
       "\xC2\x93" "A\xC2\x93", {"album: control-range bytes may use a legacy code page; decoded as Latin-1"}},
      {"leading spaces and tabs stay", with_bytes(plain, 3, test::bytes_of(" \tX ")), "1.0", "title", " \tX", {}},
      {"short year warns", build_tail({.year = "19  "}), "1.0", "year", "19",
       {"year: nonstandard year retained only by Preserve"}},
      {"blank year", build_tail({.year = "    "}), "1.0", "year", "", {}},
      {"NUL year", build_tail({}), "1.0", "year", "", {}},
      {"four-digit year", build_tail({.year = "2024"}), "1.0", "year", "2024", {}},
      {"no genre", build_tail({.genre = 255}), "1.0", "genre", "", {}},
      {"unknown genre code", build_tail({.genre = 200}), "1.0", "genre", "",
       {"genre: unknown code 200; retained only by Preserve"}},
      {"genre 192 is unknown", build_tail({.genre = 192}), "1.0", "genre", "",
       {"genre: unknown code 192; retained only by Preserve"}},
      {"genre 78", build_tail({.genre = 78}), "1.0", "genre", "Rock ’n’ Roll", {}},
      {"warnings in field order, then year, then genre",
       with_bytes(build_tail({.title = "T", .year = "1x", .comment = "c", .genre = 254}), 4,
                  {0x00, 0x80, 0x00}),
       "1.0", "title", "T",
       {"title: bytes after NUL are retained only by Preserve", "year: nonstandard year retained only by Preserve",
        "genre: unknown code 254; retained only by Preserve"}},
      {"after-NUL warning precedes the control-range warning of the same field",
       with_bytes(plain, 93, {0x90, 0x00, 0x31, 0x00}), "1.0", "year", "\xC2\x90",
       {"year: bytes after NUL are retained only by Preserve",
        "year: control-range bytes may use a legacy code page; decoded as Latin-1",
        "year: nonstandard year retained only by Preserve"}},
  };
  // Each case checks the version, one field, the full warning list, and that genreCode always
  // equals raw byte 127, even when the genre text is empty.
  for (const ReviewCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = review_id3v1_tail(c.tail);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->get("version"), json::Value(c.version));
    EXPECT_EQ(report->get("fields").as_object().get(c.field), json::Value(c.value));
    json::Array warnings(c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(report->get("warnings"), json::Value(warnings));
    EXPECT_EQ(report->get("genreCode"), json::Value(c.tail[127]));
  }
}

// Compared as text, so reordering keys in the report or in fields breaks this test.
TEST(Id3v1Review, PresentReportKeyOrder) {
  const Bytes tail = build_tail(
      {.title = "T", .artist = "A", .album = "B", .year = "1999", .comment = "C", .track = 3, .genre = 17});
  EXPECT_EQ(review_text(tail),
            R"({"ok":true,"present":true,"version":"1.1","encoding":"Latin-1","bytes":128,"genreCode":17,)"
            R"("fields":{"title":"T","artist":"A","album":"B","year":"1999","comment":"C","track":"3",)"
            R"("genre":"Rock"},"warnings":[]})");
}

// The expected report shows ffmpeg's tail giving a 1.1 track, genre code 255 with an empty genre
// name, and no warnings.
TEST(Id3v1Review, TailWrittenByFfmpegReadsAsGolden) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  test::TempDir dir;
  ASSERT_TRUE(test::make_mp3(dir / "song.mp3", "-write_id3v1 1 -metadata title=Song -metadata track=9"));
  const Bytes file = test::read_file(dir / "song.mp3");
  // The tail is taken as the file's last 128 bytes.
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(review_text(Bytes(file.end() - 128, file.end())),
            R"({"ok":true,"present":true,"version":"1.1","encoding":"Latin-1","bytes":128,"genreCode":255,)"
            R"("fields":{"title":"Song","artist":"","album":"","year":"","comment":"","track":"9","genre":""},)"
            R"("warnings":[]})");
}

// Codes 0 to 191 have names; 192 and 255 give the empty string. Every name except code 78 is pure
// ASCII.
TEST(Id3v1Genres, TableHoldsTheNamesByCode) {
  ASSERT_EQ(id3v1_genre_names.size(), 192u);
  EXPECT_EQ(id3v1_genre_name(0), "Blues");
  EXPECT_EQ(id3v1_genre_name(17), "Rock");
  EXPECT_EQ(id3v1_genre_name(78), "Rock \xE2\x80\x99n\xE2\x80\x99 Roll");
  EXPECT_EQ(id3v1_genre_name(133), "Negerpunk");
  EXPECT_EQ(id3v1_genre_name(191), "Psybient");
  EXPECT_EQ(id3v1_genre_name(192), "");
  EXPECT_EQ(id3v1_genre_name(255), "");
  for (std::size_t code = 0; code < id3v1_genre_names.size(); ++code) {
    if (code == 78) continue;
    for (char c : id3v1_genre_names[code]) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << code;
  }
}

// Accepted inputs: empty text (255), a name in any letter case, and decimal digits with any number
// of leading zeros, at most one plus and optional parentheses. Rejected inputs: an ASCII
// apostrophe in place of ’, a name in parentheses, trailing text, codes from 192 up, digit runs
// that overflow, a minus sign, a leading space, a doubled plus and an empty number.
TEST(Id3v1Genres, TextToCode) {
  const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> cases = {
      {"", 255},
      {"Rock", 17},
      {"rock", 17},
      {"17", 17},
      {"(17)", 17},
      {"+17", 17},
      {"(+17)", 17},
      {"0017", 17},
      {"00000000000000000000017", 17},
      {"99", 99},
      {"191", 191},
      {"(0)", 0},
      {"ROCK ’N’ ROLL", 78},
      {"Rock 'n' Roll", std::nullopt},
      {"(Rock)", std::nullopt},
      {"17Rock", std::nullopt},
      {"192", std::nullopt},
      {"255", std::nullopt},
      {"+255", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"()", std::nullopt},
      {"-17", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++17", std::nullopt},
      {" 17", std::nullopt},
      {"Rockabilly", std::nullopt},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(parse_id3v1_genre(text), code) << text;
}

}  // namespace
}  // namespace tesk::id3v1
