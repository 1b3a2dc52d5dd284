/*
 * Tests read_ultrastar_header against a table of song texts and audio layouts, checks that only a
 * regular song file is read, and tests parse_note_integer and parse_decimal_field with row tables.
 * One tone.mp3 is made once for the whole suite. make_case then copies or links it into a fresh
 * folder per row and writes the song text beside it, so SetUpTestSuite must run before any
 * make_case call. Each accepted row is checked for trimmed title, artist and the canonical path of
 * its audio; each refused row only for an empty result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/ultrastar.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

namespace fs = std::filesystem;

// Two sung notes and the end mark, the note body every row uses unless it passes its own.
constexpr std::string_view kNotes = ": 0 4 5 Hel\n: 4 4 5 lo\nE\n";

// Rows testing note lines pass their own notes; rows that must have no notes at all use base()
// alone instead.
std::string song(std::string_view header, std::string_view notes = kNotes) {
  return std::string(header) + std::string(notes);
}

// Title, artist, audio name and tempo every row starts from; rows add or replace lines.
std::string base(std::string_view extra = "", std::string_view audio = "#MP3:song.mp3\n",
                 std::string_view bpm = "#BPM:300\n") {
  // The spaces around the title and the tab before the artist are there so the checks below can
  // expect "Hello World" and "Someone" trimmed. Passing audio or bpm replaces that line, for
  // example "#AUDIO:sub/song.mp3\n" in place of the #MP3 line; extra lines land after the tempo.
  return "#TITLE:  Hello World \n#ARTIST:\tSomeone\n" + std::string(audio) + std::string(bpm) + std::string(extra);
}

// Where the audio of a row lies, relative to the row's folder; the song is always song/song.txt.
enum class Audio { Beside, InSub, InParent, ThroughLink, Aac, Empty, Wav300MiB, Wav256MiB, BesideOgg };

class UltraStarFiles : public ::testing::Test {
 protected:
  // Runs once for the suite, so every row copies the same tone file rather than building its own.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    ASSERT_TRUE(test::make_mp3(*dir_ / "tone.mp3", ""));
  }
  // Resets the pointer as well, so nothing can reach the folder object after it is freed.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Makes the row's folder and returns the song's path.
  static fs::path make_case(const std::string& name, const std::string& text, Audio audio) {
    // Each row gets its own root, so rows never see each other's files. song/sub is made for every
    // row, which lets "audio is a folder" name an existing folder with no audio kind of its own.
    const fs::path root = *dir_ / name;
    fs::create_directories(root / "song" / "sub");
    const fs::path tone = *dir_ / "tone.mp3";
    switch (audio) {
      case Audio::Beside: fs::copy_file(tone, root / "song" / "song.mp3"); break;
      case Audio::InSub: fs::copy_file(tone, root / "song" / "sub" / "song.mp3"); break;
      case Audio::InParent: fs::copy_file(tone, root / "song.mp3"); break;
      // The link target is relative and resolves inside song/, so the audio stays in the song's
      // folder; the row still expects refusal, which means a linked audio file is refused as such.
      case Audio::ThroughLink:
        fs::copy_file(tone, root / "song" / "real.mp3");
        fs::create_symlink("real.mp3", root / "song" / "song.mp3");
        break;
      case Audio::Aac: fs::copy_file(tone, root / "song" / "song.aac"); break;
      // A zero-byte audio file, which the table expects to be refused.
      case Audio::Empty: test::write_file(root / "song" / "song.mp3", ""); break;
      // 300 << 20 is 314,572,800 bytes; with the 256 MiB case accepted, the size limit lies from
      // 256 MiB up to below 300 MiB.
      case Audio::Wav300MiB:
        test::write_file(root / "song" / "song.wav", "");
        fs::resize_file(root / "song" / "song.wav", 300ull << 20);
        break;
      case Audio::Wav256MiB:
        test::write_file(root / "song" / "song.wav", "");
        fs::resize_file(root / "song" / "song.wav", 256ull << 20);
        break;
      // Upper-case extension, which the table expects to be accepted as it stands.
      case Audio::BesideOgg: fs::copy_file(tone, root / "song" / "song.OGG"); break;
    }
    // The song is written after the audio and always at song/song.txt, which the returned path
    // relies on.
    test::write_file(root / "song" / "song.txt", text);
    return root / "song" / "song.txt";
  }

  // Shared by every test of the fixture; valid only between SetUpTestSuite and TearDownTestSuite.
  static test::TempDir* dir_;
};
test::TempDir* UltraStarFiles::dir_ = nullptr;

// size must be at least text.size(), or the subtraction below wraps. For a 100-byte text and a
// size of 262,144, the loop adds 99 x's plus a newline until the text reaches 262,100 bytes, since
// one more line would pass the size. Then 44 y bytes finish it with no newline.
std::string padded_to(std::string text, std::size_t size) {
  // Lines of 99 bytes after the end mark, then a last short line to reach the size exactly.
  while (text.size() + 100 <= size) text += std::string(99, 'x') + "\n";
  text += std::string(size - text.size(), 'y');
  return text;
}

// Each row names its song text, where its audio lies and the audio path expected when the song is
// accepted.
TEST_F(UltraStarFiles, AcceptsOnlyWellFormedSongsWhoseAudioLiesInTheirFolder) {
  struct Row {
    const char* name;
    std::string text;
    Audio audio;
    const char* accepted_audio;  // relative to the row's folder; null when the song is refused
  };
  // Generation 2 rows name their audio with #AUDIO, since "mp3 tag under v2" shows #MP3 is refused
  // there.
  const std::string v1 = "#VERSION:1.0.0\n";
  const std::string v2 = "#VERSION:2.0.0\n";
  const std::string v2_audio = "#AUDIO:song.mp3\n";
  const std::vector<Row> rows = {
      {"plain", song(base()), Audio::Beside, "song/song.mp3"},
      {"byte order mark", "\xEF\xBB\xBF" + song(base()), Audio::Beside, "song/song.mp3"},
      {"crlf lines", "#TITLE:  Hello World \r\n#ARTIST:Someone\r\n#MP3:song.mp3\r\n#BPM:300\r\n: 0 4 5 Hel\r\nE\r\n",
       Audio::Beside, "song/song.mp3"},
      {"latin-1", "#TITLE:Caf\xE9\n#ARTIST:Someone\n#MP3:song.mp3\n#BPM:300\n" + std::string(kNotes), Audio::Beside,
       nullptr},
      {"nul byte", song(base(std::string("#GENRE:a\0b\n", 11))), Audio::Beside, nullptr},
      // Tempo and timing by generation.
      {"bpm comma", song(base("", "#MP3:song.mp3\n", "#BPM:300,5\n")), Audio::Beside,
       "song/song.mp3"},
      {"bpm comma v1", song(v1 + base("", "#MP3:song.mp3\n", "#BPM:300,5\n")), Audio::Beside,
       "song/song.mp3"},
      {"bpm comma v2", song(v2 + v2_audio + "#TITLE:T\n#ARTIST:A\n#BPM:300,5\n"), Audio::Beside, nullptr},
      {"bpm point v2", song(v2 + v2_audio + "#TITLE:T\n#ARTIST:A\n#BPM:300.5\n"), Audio::Beside, "song/song.mp3"},
      {"bpm zero", song("#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n#BPM:0\n"), Audio::Beside, nullptr},
      {"bpm above limit", song("#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n#BPM:100000.5\n"), Audio::Beside, nullptr},
      // A beat lasts 0.15 ms here: notes of 4 beats round to one start and end, longer ones do not.
      {"bpm at limit", song("#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n#BPM:100000\n", ": 0 40 5 a\nE\n"), Audio::Beside,
       "song/song.mp3"},
      {"notes shorter than a millisecond", song("#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n#BPM:100000\n", ": 4 4 5 a\nE\n"),
       Audio::Beside, nullptr},
      {"bpm missing", song("#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n"), Audio::Beside, nullptr},
      {"negative gap", song(base("#GAP:-120\n")), Audio::Beside, "song/song.mp3"},
      {"negative gap v1", song(v1 + base("#GAP:-120\n")), Audio::Beside, nullptr},
      {"start 2.5 end 2500", song(base("#START:2.5\n#END:2500\n")), Audio::Beside, nullptr},
      {"start 2.5 end 2501", song(base("#START:2.5\n#END:2501\n")), Audio::Beside, "song/song.mp3"},
      {"start 2.5 ms end 3 v2", song(v2 + v2_audio + "#TITLE:T\n#ARTIST:A\n#BPM:300\n#START:2.5\n#END:3\n"),
       Audio::Beside, nullptr},
      {"start 2.5 ms end 4 v2", song(v2 + v2_audio + "#TITLE:T\n#ARTIST:A\n#BPM:300\n#START:2.5\n#END:4\n"),
       Audio::Beside, "song/song.mp3"},
      // Audio names.
      {"mp3 tag under v2", song(v2 + base()), Audio::Beside, nullptr},
      {"audio sub/", song(base("", "#AUDIO:sub/song.mp3\n")), Audio::InSub, "song/sub/song.mp3"},
      {"audio sub\\", song(base("", "#AUDIO:sub\\song.mp3\n")), Audio::InSub, "song/sub/song.mp3"},
      {"audio ../", song(base("", "#AUDIO:../song.mp3\n")), Audio::InParent, nullptr},
      {"audio sub/../", song(base("", "#AUDIO:sub/../song.mp3\n")), Audio::Beside, nullptr},
      {"audio drive", song(base("", "#AUDIO:C:song.mp3\n")), Audio::Beside, nullptr},
      {"audio absolute", song(base("", "#AUDIO:/song.mp3\n")), Audio::Beside, nullptr},
      {"audio backslash first", song(base("", "#AUDIO:\\song.mp3\n")), Audio::Beside, nullptr},
      {"audio through link", song(base()), Audio::ThroughLink, nullptr},
      {"audio missing", song(base("", "#MP3:other.mp3\n")), Audio::Beside, nullptr},
      {"audio aac", song(base("", "#MP3:song.aac\n")), Audio::Aac, nullptr},
      {"audio empty", song(base()), Audio::Empty, nullptr},
      {"audio 300 MiB", song(base("", "#MP3:song.wav\n")), Audio::Wav300MiB, nullptr},
      {"audio 256 MiB", song(base("", "#MP3:song.wav\n")), Audio::Wav256MiB, "song/song.wav"},
      {"audio extension case", song(base("", "#MP3:song.OGG\n")), Audio::BesideOgg, "song/song.OGG"},
      {"audio is a folder", song(base("", "#MP3:sub\n")), Audio::Beside, nullptr},
      // Relative mode.
      {"relative no", song(base("#RELATIVE:no\n")), Audio::Beside, "song/song.mp3"},
      {"relative YES", song(base("#RELATIVE:YES\n")), Audio::Beside, "song/song.mp3"},
      {"relative yes v1", song(v1 + base("#RELATIVE:yes\n")), Audio::Beside, nullptr},
      {"relative maybe", song(base("#RELATIVE:maybe\n")), Audio::Beside, nullptr},
      {"relative shift", song(base("#RELATIVE:yes\n"), ": 0 4 5 a\n: 4 4 5 b\n- 16 16\n: 0 4 5 c\nE\n"),
       Audio::Beside, "song/song.mp3"},
      {"relative one number", song(base("#RELATIVE:yes\n"), ": 0 4 5 a\n- 16\n: 0 4 5 c\nE\n"), Audio::Beside,
       nullptr},
      // At 50 ms a beat a day ends at beat 1,728,000: the shift counts towards it.
      {"relative shift within a day", song(base("#RELATIVE:yes\n"), ": 0 4 5 a\n- 4 1000000\n: 700000 4 5 c\nE\n"),
       Audio::Beside, "song/song.mp3"},
      {"relative shift past a day", song(base("#RELATIVE:yes\n"), ": 0 4 5 a\n- 4 1000000\n: 1000000 4 5 c\nE\n"),
       Audio::Beside, nullptr},
      {"relative not on", song(base(), ": 0 4 5 a\n- 16 16\nE\n"), Audio::Beside, nullptr},
      // Header lines.
      {"comment without colon", song(base("#COMMENT\n")), Audio::Beside, nullptr},
      {"empty tag", song(base("#:x\n")), Audio::Beside, nullptr},
      {"empty genre", song(base("#GENRE:\n")), Audio::Beside, "song/song.mp3"},
      {"tag twice", song(base("#title:Again\n")), Audio::Beside, nullptr},
      {"empty value then value", song("#TITLE:\n" + base()), Audio::Beside, "song/song.mp3"},
      {"no title", song("#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n"), Audio::Beside, nullptr},
      {"version 1.0", song("#VERSION:1.0\n" + base()), Audio::Beside, nullptr},
      {"version 3.0.0", song("#VERSION:3.0.0\n" + base()), Audio::Beside, nullptr},
      {"version 1.+1.0", song("#VERSION:1.+1.0\n" + base()), Audio::Beside, nullptr},
      {"version 1.-1.0", song("#VERSION:1.-1.0\n" + base()), Audio::Beside, nullptr},
      {"version 1.-0.0", song("#VERSION:1.-0.0\n" + base()), Audio::Beside, "song/song.mp3"},
      // Note lines.
      {"no syllable", song(base(), ": 0 4 5\nE\n"), Audio::Beside, nullptr},
      {"zero duration", song(base(), ": 0 0 5 x\nE\n"), Audio::Beside, nullptr},
      {"plus sign", song(base(), ": +1 4 5 x\nE\n"), Audio::Beside, nullptr},
      {"other type", song(base(), "X 0 4 5 x\nE\n"), Audio::Beside, nullptr},
      {"other type v2", song(v2 + v2_audio + "#TITLE:T\n#ARTIST:A\n#BPM:300\n", "X 0 4 5 x\nE\n"), Audio::Beside,
       "song/song.mp3"},
      {"hash note", song(base(), ": 0 4 5 a\n# 8 2 3 x\nE\n"), Audio::Beside, nullptr},
      {"hash note v2", song(v2 + v2_audio + "#TITLE:T\n#ARTIST:A\n#BPM:300\n", ": 0 4 5 a\n# 8 2 3 x\nE\n"),
       Audio::Beside,
       "song/song.mp3"},
      {"every classic type", song(base(), ": 0 1 5 a\n* 1 1 5 b\nF 2 1 5 c\nR 3 1 5 d\nG 4 1 5 e\nE\n"),
       Audio::Beside, "song/song.mp3"},
      {"earlier in phrase", song(base(), ": 4 4 5 a\n: 0 4 5 b\nE\n"), Audio::Beside, nullptr},
      {"earlier after break", song(base(), ": 4 4 5 a\n- 8\n: 0 4 5 b\nE\n"), Audio::Beside, "song/song.mp3"},
      {"break with trailing text", song(base(), ": 4 4 5 a\n- 8 x\nE\n"), Audio::Beside, nullptr},
      {"only end", song(base(), "E\n"), Audio::Beside, nullptr},
      {"no notes at all", base(), Audio::Beside, nullptr},
      {"end mark stops reading", song(base(), ": 0 4 5 a\nE\nnot a note line\n"), Audio::Beside, "song/song.mp3"},
      {"b line", song(base(), ": 0 4 5 a\nB 32 300\nE\n"), Audio::Beside, nullptr},
      {"negative beat", song(base(), ": -4 4 5 a\nE\n"), Audio::Beside, "song/song.mp3"},
      {"negative beat v1", song(v1 + base(), ": -4 4 5 a\nE\n"), Audio::Beside, nullptr},
      {"note past a day", song(base(), ": 10000000 4 5 a\nE\n"), Audio::Beside, nullptr},
      {"note integer past limit", song(base(), ": 10000001 4 5 a\nE\n"), Audio::Beside, nullptr},
      {"player lines", song(base(), "P1\n: 0 4 5 a\nP2\n: 0 4 5 b\nE\n"), Audio::Beside, "song/song.mp3"},
      {"player without tag v1", song(v1 + base(), "P1\n: 0 4 5 a\nE\n"), Audio::Beside, nullptr},
      {"player with tag v1", song(v1 + base("#P1:Singer\n"), "P1\n: 0 4 5 a\nE\n"), Audio::Beside,
       "song/song.mp3"},
      {"player zero", song(base(), "P0\n: 0 4 5 a\nE\n"), Audio::Beside, nullptr},
      // Players keep their own phrases: player 2 may start earlier than player 1's last note.
      {"players apart", song(base(), "P1\n: 8 4 5 a\nP2\n: 0 4 5 b\nE\n"), Audio::Beside, "song/song.mp3"},
      // Sizes.
      {"file 262,144 bytes", padded_to(song(base()), 262144), Audio::Beside, "song/song.mp3"},
      {"file 262,145 bytes", padded_to(song(base()), 262145), Audio::Beside, nullptr},
      {"line 8,192 bytes", song(base()) + std::string(8192, 'z'), Audio::Beside, "song/song.mp3"},
      {"line 8,193 bytes", song(base()) + std::string(8193, 'z'), Audio::Beside, nullptr},
  };
  // Row i is written to folder case<i>, and the expected audio path below is rebuilt from the same
  // name.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const fs::path path = make_case("case" + std::to_string(i), row.text, row.audio);
    const auto result = read_ultrastar_header(path.string());
    // A refused row checks nothing but the missing result.
    if (!row.accepted_audio) {
      EXPECT_FALSE(result.has_value());
      continue;
    }
    ASSERT_TRUE(result.has_value());
    // Rows built on base() carry the padded title and expect it trimmed; every other row uses the
    // short title T. "empty value then value" shows an empty first #TITLE does not count as the
    // tag given twice.
    EXPECT_EQ(result->title, row.text.find("#TITLE:  Hello") != std::string::npos ? "Hello World" : "T");
    // The crlf row writes the artist without the tab, so both spellings map to "Someone".
    EXPECT_EQ(result->artist, row.text.find("#ARTIST:\tSomeone") != std::string::npos ||
                                      row.text.find("#ARTIST:Someone") != std::string::npos
                                  ? "Someone"
                                  : "A");
    // Compared against the canonical path, so links in the temporary folder's own path resolve the
    // same way. The backslash row expecting song/sub/song.mp3 shows a backslash is read as a
    // folder separator.
    EXPECT_EQ(result->audio, fs::canonical(*dir_ / ("case" + std::to_string(i)) / row.accepted_audio).string());
  }
}

// The same good song is refused when reached through a link, as a folder, when missing, or as a
// fifo.
TEST_F(UltraStarFiles, OnlyARegularSongFileIsRead) {
  const fs::path song_path = make_case("kinds", song(base()), Audio::Beside);
  ASSERT_TRUE(read_ultrastar_header(song_path.string()).has_value());
  // The link points at a regular song, yet reading through it is refused.
  fs::create_symlink("song.txt", song_path.parent_path() / "link.txt");
  EXPECT_FALSE(read_ultrastar_header((song_path.parent_path() / "link.txt").string()).has_value());
  EXPECT_FALSE(read_ultrastar_header(song_path.parent_path().string()).has_value());
  EXPECT_FALSE(read_ultrastar_header((song_path.parent_path() / "missing.txt").string()).has_value());
  const fs::path fifo = song_path.parent_path() / "fifo.txt";
  // No writer ever opens the fifo, so a reader that opened it blocking could hang; the five-second
  // bound checks that it returns promptly.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_ultrastar_header(fifo.string()).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // A song in the working folder names its parent "."; a relative path resolves like an absolute one.
  const fs::path here = fs::current_path();
  // The working folder is process-wide, so it is put back before any assertion can end the test
  // early and leave it changed.
  fs::current_path(song_path.parent_path());
  const auto relative = read_ultrastar_header("song.txt");
  fs::current_path(here);
  ASSERT_TRUE(relative.has_value());
  // The result names an absolute canonical path even though the song was given as a bare file
  // name.
  EXPECT_EQ(relative->audio, fs::canonical(song_path.parent_path() / "song.mp3").string());
}

// Leading spaces and tabs are skipped, and a plus sign is refused. So is a digit run followed by a
// non-blank, a value beyond 10,000,000 in size, or an overflowing run. Leading zeros are allowed,
// so "007" gives 7.
TEST(UltraStarNumbers, NoteIntegers) {
  struct Row {
    std::string_view text;
    std::optional<std::int64_t> value;
    std::string_view rest;
  };
  const Row rows[] = {
      {"12 4", 12, " 4"},         {" \t-7\tx", -7, "\tx"},      {"10000000", 10000000, ""},
      {"-10000000", -10000000, ""}, {"10000001", std::nullopt, ""}, {"+1", std::nullopt, ""},
      {"", std::nullopt, ""},      {"   ", std::nullopt, ""},     {"-", std::nullopt, ""},
      {"1x", std::nullopt, ""},    {"99999999999999999999", std::nullopt, ""}, {"007", 7, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string_view cursor = row.text;
    EXPECT_EQ(parse_note_integer(cursor), row.value);
    // On success the cursor stops right after the digits, leaving what follows, blank included; on
    // failure it is left exactly as given.
    if (row.value) EXPECT_EQ(cursor, row.rest);
    else EXPECT_EQ(cursor, row.text);
  }
}

// The first flag lets a comma stand for the decimal point, and the second allows a leading minus.
// Neither allows blanks, a plus sign, an exponent, a second point or a minus inside the number.
TEST(UltraStarNumbers, DecimalFields) {
  struct Row {
    std::string_view text;
    bool comma, minus;
    std::optional<double> value;
  };
  const Row rows[] = {
      {"300,5", true, false, 300.5}, {"300,5", false, false, std::nullopt}, {"300.5", false, false, 300.5},
      {"5.", false, false, 5.0},     {".5", false, false, 0.5},            {".", false, false, std::nullopt},
      {"", true, true, std::nullopt}, {"-120", true, true, -120.0},        {"-120", true, false, std::nullopt},
      {"1-2", true, true, std::nullopt}, {"--1", true, true, std::nullopt}, {"1.2.3", true, true, std::nullopt},
      {"1,2.3", true, true, std::nullopt}, {"1e5", true, true, std::nullopt}, {" 1", true, true, std::nullopt},
      {"+1", true, true, std::nullopt}, {"-", true, true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_decimal_field(row.text, row.comma, row.minus), row.value);
  }
  // A 1 followed by 400 zeros lies beyond the range of a double and is refused.
  EXPECT_EQ(parse_decimal_field("1" + std::string(400, '0'), false, false), std::nullopt);
  const std::string tiny = "0." + std::string(400, '0') + "1";
  // A value too small for a double is not refused but read as zero.
  EXPECT_EQ(parse_decimal_field(tiny, false, false), 0.0);
}

}  // namespace
}  // namespace tesk::indexer
