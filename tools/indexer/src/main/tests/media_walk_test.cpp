/*
 * Exercises the media walk that turns folders of karaoke files into track records, both directly
 * through scan_media_root and through build_index, which writes tracks.tsv into the fixture's
 * index folder. The MediaWalk fixture builds each tree inside a temporary folder at test time. It
 * canonicalizes that folder's path so expected paths match the ones the walk reports. At teardown
 * it checks that the process-wide admission counter is back where it began. Standalone tests pin
 * the pure helpers: extension lookup, the companion keys that pair media with CD+G files,
 * root-relative paths, component ordering and the CD+G packet heuristic. WalkProgress swaps in a
 * fake clock and a capturing writer to check the order, spacing and percents of progress lines.
 */
#include "main/media_walk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/index_build.hpp"
#include "lib/progress.hpp"
#include "lib/tests/index_readback.hpp"
#include "main/ascii_text.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

namespace fs = std::filesystem;

// CD+G packets: every packet a CD+G command with the given instruction.
test::Bytes cdg_packets(std::size_t count, std::uint8_t instruction = 1) {
  // Each packet is 24 bytes and all but its first two bytes stay zero, so cdg_packets(3) is 72
  // bytes with only offsets 0, 1, 24, 25, 48 and 49 set.
  test::Bytes bytes(count * 24, 0);
  for (std::size_t p = 0; p < count; ++p) {
    bytes[p * 24] = 0x49;  // command 9 with a bit the mask drops
    bytes[p * 24 + 1] = instruction;
  }
  return bytes;
}

// An UltraStar song text whose header tags give the artist and title that the fixture tree expects
// for f1/Song.txt, in place of the title Song that its file name would give.
const std::string kSong = "#TITLE:Ultra Title\n#ARTIST:Ultra Artist\n#MP3:Song.mp3\n#BPM:300\n: 0 4 5 la\nE\n";

// A root with every kind of file the walk meets, made at test time.
class MediaWalk : public ::testing::Test {
 protected:
  // Owns the temporary folder; everything the tests create lives under it and goes away with the
  // fixture.
  test::TempDir tmp;
  std::string base;
  std::uint64_t counter_before = 0;

  void SetUp() override {
    // fs::canonical resolves any symlink in the temp path, so expected paths built from base match
    // the resolved paths that the walk and the index report.
    base = fs::canonical(tmp.path()).string();
    // Remembered so that TearDown can demand that every admission made during the test gave its
    // bytes back to the process counter.
    counter_before = process_admission_counter().load();
  }
  void TearDown() override { EXPECT_EQ(process_admission_counter().load(), counter_before); }

  // Creates the folder and any parents under base and returns its absolute path; naming an
  // existing folder is harmless, since create_directories then does nothing.
  std::string dir(const std::string& name) {
    fs::create_directories(base + "/" + name);
    return base + "/" + name;
  }
  // Writes a file under base after creating its parent folders; the text overload defaults to one
  // byte, which is enough for a media file taken on its extension alone.
  void file(const std::string& path, std::string_view text = "x") { file(path, test::bytes_of(text)); }
  void file(const std::string& path, const test::Bytes& bytes) {
    fs::create_directories(fs::path(base + "/" + path).parent_path());
    test::write_file(base + "/" + path, bytes);
  }

  // The index output folder, inside the temp tree but outside every root the tests walk.
  fs::path out() const { return fs::path(base) / "index"; }

  // Runs a full build over the roots, scanning each one through scan_media_root under the given
  // limits; the lambda holds limits by reference, and limits stays alive until build returns.
  Result<BuildStats> build(const std::vector<std::string>& roots, const WalkLimits& limits = {}) {
    return build_index(roots, out().string(),
                       [&limits](std::string_view root, std::size_t i, std::size_t k, std::uint64_t before,
                                 ResourceAdmission& admission) {
                         return scan_media_root(root, i, k, before, admission, limits);
                       });
  }

  // Scans one root alone, as root 0 of 1, with before standing for the tracks that earlier roots
  // already gave. Each call gets a fresh ResourceAdmission from its default constructor. Track
  // paths come back relative to the root, whereas build writes absolute ones.
  Result<std::vector<TrackRecord>> walk(const std::string& root, const WalkLimits& limits = {},
                                        std::uint64_t before = 0) {
    ResourceAdmission admission;
    return scan_media_root(root, 0, 1, before, admission, limits);
  }
};

std::vector<std::string> media_paths(const std::vector<TrackRecord>& tracks) {
  std::vector<std::string> paths;
  for (const TrackRecord& t : tracks) paths.push_back(t.media_path);
  return paths;
}

// Every table row must be found both by its own extension and by the ASCII-uppercased one, and it
// must pair with CD+G files exactly when it is audio or video.
TEST(MediaExtensions, TableRowsCaseAndLength) {
  ASSERT_EQ(kMediaExtensions.size(), 14u);
  for (const MediaExtensionRow& row : kMediaExtensions) {
    std::string upper(row.extension);
    for (char& c : upper) c = ascii_upper(c);
    EXPECT_EQ(classify_media_extension(row.extension), row);
    EXPECT_EQ(classify_media_extension(upper), row);
    EXPECT_EQ(row.pairs_cdg, row.kind == MediaKind::Audio || row.kind == MediaKind::Video);
  }
  EXPECT_EQ(classify_media_extension("Mp3")->kind, MediaKind::Audio);
  EXPECT_EQ(classify_media_extension("WEBM")->kind, MediaKind::Video);
  EXPECT_EQ(classify_media_extension("zip")->kind, MediaKind::ZipBundle);
  EXPECT_EQ(classify_media_extension("txt")->kind, MediaKind::UltraStarSong);
  // Rejected names: empty, a leading dot, a trailing space, cdg itself, a prefix, a longer name
  // and non-ASCII bytes, so the lookup neither trims nor matches partially.
  for (std::string_view none : {"", ".mp3", "mp3 ", "cdg", "mp", "mp33", "m\xC3\xA4", "\xFF"})
    EXPECT_FALSE(classify_media_extension(none)) << none;
  // Only ASCII letters fold: the Kelvin sign is not a k, a dotless ı not an i.
  EXPECT_FALSE(classify_media_extension("m\xE2\x84\xAA" "v"));
  EXPECT_FALSE(classify_media_extension("av\xC4\xB1"));
  // Sixteen bytes or more are never looked up, whatever they hold.
  EXPECT_FALSE(classify_media_extension(std::string(16, 'a')));
}

// A companion key is the folder plus the stem folded for case and normalization, so media and CD+G
// files pair only inside one folder and only on the whole stem.
TEST(CompanionKeys, SameFolderAndFoldedStem) {
  const auto key = [](std::string_view path) {
    auto made = make_companion_key(path);
    EXPECT_TRUE(made.ok()) << path;
    return made.ok() ? *made : CompanionKey{};
  };
  EXPECT_EQ(key("/m/a/Song.mp3"), key("/m/a/SONG.cdg"));
  EXPECT_EQ(key("/m/a/Song.mp3").folder, "/m/a");
  EXPECT_EQ(key("/m/a/Song.mp3").stem, "song");
  EXPECT_EQ(key("/m/Caf\xC3\xA9.mp3"), key("/m/Cafe\xCC\x81.cdg"));  // precomposed é and e + combining acute
  // A file at the filesystem root keeps "/" as its folder, while a bare name gets an empty folder.
  EXPECT_EQ(key("/x.cdg").folder, "/");
  EXPECT_EQ(key("x.cdg").folder, "");
  // A name without an extension is its own stem, so an extensionless media file can still pair.
  EXPECT_EQ(key("/m/clip"), key("/m/clip.cdg"));
  EXPECT_EQ(key("/m/a.b.mp3").stem, "a.b");  // only the last extension goes
  EXPECT_FALSE(key("/m/a/Song.mp3") == key("/m/b/Song.cdg"));
  EXPECT_FALSE(key("/m/Song.mp3") == key("/m/Songs.cdg"));
  // Folders compare by components: "a" is a prefix of "a b" and sorts first, even though a space
  // byte is lower than a slash.
  EXPECT_TRUE(key("/m/a/z.cdg") < key("/m/a b/a.cdg"));  // folders by components
  // A non-UTF-8 name, a trailing slash that leaves no stem and an empty path all fail with the
  // same message.
  for (std::string_view bad : {"/m/\xFF.cdg", "/m/", ""}) {
    auto made = make_companion_key(bad);
    ASSERT_FALSE(made.ok()) << bad;
    EXPECT_EQ(made.error(), "invalid UTF-8 companion name");
  }
}

// Matching is by whole components. A trailing slash on the root and a doubled slash in the path
// are tolerated. "/mx" does not count as under "/m", and a path outside the root comes back
// unchanged.
TEST(MediaPaths, RelativeToTheRootByComponents) {
  EXPECT_EQ(relative_media_path("/m", "/m/a/b.mp3"), "a/b.mp3");
  EXPECT_EQ(relative_media_path("/m/", "/m//a/b.mp3"), "a/b.mp3");
  EXPECT_EQ(relative_media_path("/", "/a.mp3"), "a.mp3");
  EXPECT_EQ(relative_media_path("/m", "/m/AC\\DC - T.N.T.mp3"), "AC\\DC - T.N.T.mp3");  // a backslash stays
  EXPECT_EQ(relative_media_path("/m", "/mx/a.mp3"), "/mx/a.mp3");                       // not under the root
  EXPECT_EQ(relative_media_path("/m/a", "/m/b.mp3"), "/m/b.mp3");
}

TEST(MediaPaths, OrderByComponents) {
  // Plain byte comparison would put "A b.mp3" first, because a space is below a slash; comparing
  // component by component puts the folder "A" first, because it is a prefix of "A b".
  EXPECT_TRUE(precedes_by_path_components("/m/A/b.mp3", "/m/A b.mp3"));
  EXPECT_FALSE(precedes_by_path_components("/m/A b.mp3", "/m/A/b.mp3"));
  EXPECT_TRUE(precedes_by_path_components("/m/a", "/m/a.mp3"));
  // Case is not folded here: uppercase A precedes lowercase a.
  EXPECT_TRUE(precedes_by_path_components("/m/A.mp3", "/m/a.mp3"));
  EXPECT_TRUE(precedes_by_path_components("/m/\x7F", "/m/\xC3\xA9"));  // bytes unsigned
  // The ordering is strict: a path does not precede itself.
  EXPECT_FALSE(precedes_by_path_components("/m/a", "/m/a"));
}

TEST(CdgContent, CommandAndInstructionShares) {
  struct Case {
    const char* name;
    std::size_t commands;
    std::size_t with_instruction;
    std::size_t other;
    bool passes;
  };
  const Case cases[] = {
      {"all commands", 10, 10, 0, true},
      {"half commands", 5, 5, 5, true},
      {"under half commands", 4, 4, 5, false},
      {"a third with instructions", 3, 1, 0, true},
      {"under a third", 4, 1, 0, false},
      {"no instruction", 4, 0, 0, false},
      {"no packet", 0, 0, 0, false},
      {"only other", 0, 0, 3, false},
  };
  // Each case lays out with_instruction packets carrying instruction 38, then commands minus
  // with_instruction packets carrying instruction 3, which the loop below shows is not accepted,
  // then other 24-byte runs of 0x11. The table fixes the thresholds: 5 commands among 10 packets
  // pass, 4 among 9 fail, and 1 instructed packet among 3 commands passes but among 4 fails.
  for (const Case& c : cases) {
    test::Bytes packets = cdg_packets(c.with_instruction, 38);
    const test::Bytes plain = cdg_packets(c.commands - c.with_instruction, 3);
    packets.insert(packets.end(), plain.begin(), plain.end());
    packets.insert(packets.end(), c.other * 24, 0x11);
    EXPECT_EQ(looks_like_cdg_packets(packets), c.passes) << c.name;
  }
  // 0x41 and 0xC6 pass just as 1 and 6 do; they differ from those only in the top two bits.
  for (std::uint8_t instruction : {1, 2, 6, 20, 24, 30, 31, 38, 0x41, 0xC6})
    EXPECT_TRUE(looks_like_cdg_packets(cdg_packets(3, instruction))) << int(instruction);
  // These instructions are refused even though every packet is a command.
  for (std::uint8_t instruction : {0, 3, 4, 5, 7, 28, 39, 63}) EXPECT_FALSE(looks_like_cdg_packets(cdg_packets(3, instruction)));
}

// The whole karaoke fixture tree, built into an index.
// Every field of every track, one text per track.
std::vector<std::string> track_rows(const std::vector<TrackRecord>& tracks) {
  // Fields are joined with | so that a mismatch in any field shows up as one differing row.
  std::vector<std::string> rows;
  for (const TrackRecord& t : tracks)
    rows.push_back(std::to_string(t.ordinal) + "|" + t.media_path + "|" + t.cdg_path + "|" + t.artist + "|" + t.title +
                   "|" + t.provider);
  return rows;
}

TEST_F(MediaWalk, FixtureTreeGivesTheExpectedTracks) {
  // Skipped rather than failed when the tools that make the real MP3, WAV, MP4 and zip files are
  // absent.
  if (!test::have_tool("ffmpeg") || !test::have_tool("python3")) GTEST_SKIP() << "ffmpeg and python3 needed";
  const std::string root = dir("lib");
  dir("lib/f1");
  ASSERT_TRUE(test::mp3_made(root + "/f1/Song.mp3", ""));
  const std::string mp3 = root + "/f1/Song.mp3";
  // The CD+G file differs from Song.mp3 in the case of both its stem and its extension, yet still
  // pairs with it through the folded key.
  file("lib/f1/song.CDG", cdg_packets(40));
  file("lib/f1/Song.txt", kSong);
  // A deflated zip that holds both an MP3 and a CD+G member; it becomes the single track
  // f1/Song.zip, with no CD+G path of its own.
  test::write_file(tmp / "zip.py", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr('Song.mp3', bytes(range(256)) * 40)
    z.writestr('Song.cdg', bytes([9, 1, 0, 0]) * 600)
)");
  ASSERT_TRUE(test::command_succeeded("python3 '" + (tmp / "zip.py").string() + "' '" + root + "/f1/Song.zip'"));

  dir("lib/f2");
  // f2 holds two media files on one stem, and both rows pair with the same Song.cdg, so one CD+G
  // file can serve several media files.
  fs::copy_file(mp3, root + "/f2/Song.mp3");
  ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=8000:cl=mono -t 0.1 '" +
                                      root + "/f2/Song.wav'"));
  file("lib/f2/Song.cdg", cdg_packets(4));

  dir("lib/f3");
  fs::copy_file(mp3, root + "/f3/Song.mp3");
  file("lib/f3/Song.cdg", cdg_packets(4));
  file("lib/f3/Song.bin", cdg_packets(400));  // a packet stream under another name: the key turns ambiguous

  dir("lib/f4");
  // An MP4 file named clip with no extension; it is still taken, and it pairs with clip.cdg
  // through the extensionless key.
  ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=8000:cl=mono -t 0.1 "
                                      "-c:a aac -f mp4 '" + root + "/f4/clip'"));
  file("lib/f4/clip.cdg", cdg_packets(4));

  // These names test parsing. The split falls at the first " - ". A trailing " - " leaves no
  // artist and the title "Artist -". A leading [SC] becomes the provider. A backslash stays part
  // of the name, and only the last extension is stripped.
  for (const char* name : {"A - B - C.mp3", "Artist - .mp3", "[SC] Artist - Title.mp3", "Caf\xC3\xA9.mp3",
                           "AC\\DC - T.N.T.mp3"})
    fs::copy_file(mp3, root + "/" + name);
  // This spelling pairs with the precomposed Café MP3 through the normalized key.
  file("lib/Cafe\xCC\x81.cdg", cdg_packets(2));
  // The KARAOKE_PROVIDER tag wins over the bracket prefix and is uppercased: its row expects SF,
  // not SC.
  ASSERT_TRUE(test::mp3_made(root + "/[SC] X - Y.mp3", "-metadata KARAOKE_PROVIDER=sf"));
  // Neither file is a song or CD+G data, so neither appears among the rows.
  file("lib/notes.txt", "not a song");
  file("lib/random.dat", test::Bytes(100, 0x20));

  // A link to a folder of songs and a FIFO under a media name give nothing; the walk does not wait on the FIFO.
  dir("elsewhere");
  fs::copy_file(mp3, base + "/elsewhere/Linked Song.mp3");
  fs::create_directory_symlink(base + "/elsewhere", root + "/linked");
  // A file symlink under an .mp3 name is skipped just like the folder link; the rows hold neither
  // Link.mp3 nor Linked Song.mp3.
  fs::create_symlink(base + "/elsewhere/Linked Song.mp3", root + "/Link.mp3");
  for (const char* fifo : {"x.mp3", "x.zip", "x.txt", "x.cdg", "x"})
    ASSERT_EQ(::mkfifo((root + "/" + fifo).c_str(), 0600), 0);

  struct Row {
    std::string media, cdg, artist, title, provider;
  };
  // Rows follow the walk's order by components and unsigned bytes: the uppercase names first, then
  // the bracketed ones, then the lowercase folders f1 to f4; each row's index becomes its ordinal.
  const std::vector<Row> rows = {
      {"A - B - C.mp3", "", "A", "B - C", ""},
      {"AC\\DC - T.N.T.mp3", "", "AC\\DC", "T.N.T", ""},
      {"Artist - .mp3", "", "", "Artist -", ""},
      {"Caf\xC3\xA9.mp3", "Cafe\xCC\x81.cdg", "", "Caf\xC3\xA9", ""},
      {"[SC] Artist - Title.mp3", "", "Artist", "Title", "SC"},
      {"[SC] X - Y.mp3", "", "X", "Y", "SF"},
      {"f1/Song.mp3", "f1/song.CDG", "", "Song", ""},
      {"f1/Song.txt", "", "Ultra Artist", "Ultra Title", ""},
      {"f1/Song.zip", "", "", "Song", ""},
      {"f2/Song.mp3", "f2/Song.cdg", "", "Song", ""},
      {"f2/Song.wav", "f2/Song.cdg", "", "Song", ""},
      {"f3/Song.mp3", "", "", "Song", ""},
      {"f4/clip", "f4/clip.cdg", "", "clip", ""},
  };
  // The expected tracks.tsv is a header line, then one line per track: the ordinal, the absolute
  // media path, the absolute CD+G path or nothing, the artist and title passed through
  // escape_tsv_field, and the provider as it is.
  std::string expected = std::string(kTracksHeader) + "\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    expected += std::to_string(i) + "\t" + escape_tsv_field(root + "/" + r.media) + "\t" +
                escape_tsv_field(r.cdg.empty() ? "" : root + "/" + r.cdg) + "\t" + escape_tsv_field(r.artist) +
                "\t" + escape_tsv_field(r.title) + "\t" + r.provider + "\n";
  }
  // The same tracks whether the files are read in batches or one by one.
  for (const bool batch_reads : {false, true}) {
    SCOPED_TRACE(batch_reads ? "batch reads" : "file by file");
    WalkLimits limits;
    limits.batch_reads = batch_reads;
    // Both passes build into the same out() folder, so the read-back below sees the index that the
    // batch-read pass left.
    auto stats = build({root}, limits);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(text_of(out() / "tracks.tsv"), expected);
  }

  // Checks that every recorded media path and CD+G path opens as a file.
  const ReadBack index = read_index(out());
  ASSERT_EQ(index.tracks.size(), rows.size());
  for (const TrackRecord& track : index.tracks) {
    EXPECT_TRUE(std::ifstream(track.media_path).good()) << track.media_path;
    if (!track.cdg_path.empty()) {
      EXPECT_TRUE(std::ifstream(track.cdg_path).good()) << track.cdg_path;
    }
  }
}

// Hidden names are walked, extensions match in any case, and C.CdG pairs with c.mkv through the
// folded stem. In component order '.' sorts before 'A', everything inside A comes before "A
// b.mp3", and z.m4a comes last.
TEST_F(MediaWalk, WalkGivesPathsRelativeToTheRootInComponentOrder) {
  const std::string root = dir("r");
  for (const char* name : {"A b.mp3", "A/b.mp3", "A/a.MP3", ".hidden/s.ogg", ".dot.flac", "z.m4a", "A/sub/c.mkv"})
    file(std::string("r/") + name);
  file("r/A/sub/C.CdG", "x");
  auto tracks = walk(root);
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  EXPECT_EQ(media_paths(*tracks), (std::vector<std::string>{".dot.flac", ".hidden/s.ogg", "A/a.MP3", "A/b.mp3",
                                                            "A/sub/c.mkv", "A b.mp3", "z.m4a"}));
  // Ordinals number the tracks from 0 to size minus 1, in this order.
  for (std::uint32_t i = 0; i < tracks->size(); ++i) EXPECT_EQ((*tracks)[i].ordinal, i);
  EXPECT_EQ((*tracks)[4].cdg_path, "A/sub/C.CdG");
  // Only the extension is stripped from a name that starts with a dot, so .dot.flac gets the title
  // ".dot".
  EXPECT_EQ((*tracks)[0].title, ".dot");
}

// The link to r, the subfolder r/sub and r itself all reach the same two files. The index keeps
// one track for each file and reports it under r, not under the link.
TEST_F(MediaWalk, RootsOverlappingOrLinkedAreWalkedOnce) {
  const std::string root = dir("r");
  file("r/sub/x.mp3");
  file("r/y.mp3");
  fs::create_directory_symlink(root, base + "/link");
  auto stats = build({base + "/link", root + "/sub", root});
  ASSERT_TRUE(stats.ok()) << stats.error();
  const ReadBack index = read_index(out());
  ASSERT_EQ(index.tracks.size(), 2u);
  EXPECT_EQ(index.tracks[0].media_path, root + "/sub/x.mp3");
  EXPECT_EQ(index.tracks[1].media_path, root + "/y.mp3");
}

TEST_F(MediaWalk, NestingOf64LevelsIsReadAnd65Fails) {
  const std::string root = dir("r");
  std::string path = root;
  for (int level = 1; level <= 64; ++level) path += "/d";
  fs::create_directories(path);
  test::write_file(path + "/deep.mp3", "x");
  auto tracks = walk(root);
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  ASSERT_EQ(tracks->size(), 1u);
  // The relative path is "d/" 64 times plus "deep.mp3", so 128 + 8 = 136 bytes.
  EXPECT_EQ((*tracks)[0].media_path.size(), 64u * 2 + 8);

  // An empty folder one level deeper is enough to fail the walk, and the message names that
  // folder.
  fs::create_directory(path + "/e");
  tracks = walk(root);
  ASSERT_FALSE(tracks.ok());
  EXPECT_EQ(tracks.error(), "Media folder nesting exceeded the safe depth limit: " + path + "/e");
}

// Each case gets its own temp folder beside a valid ok.mp3. A skipped name must leave exactly
// ok.mp3 as the result, and a failing name must fail the whole walk.
TEST_F(MediaWalk, NamesThatAreNotUtf8) {
  struct Case {
    const char* name;
    bool folder;
    const char* message;  // null: skipped
  };
  // Folder, media and CD+G names that are not UTF-8 are errors; a bad name with an unrelated
  // extension, or with no extension, is skipped without an error.
  const Case cases[] = {
      {"bad\xFF", true, "invalid UTF-8 directory"},
      {"\xC3(.mp3", false, "invalid UTF-8 media path"},
      {"\xFF.cdg", false, "invalid UTF-8 CDG path"},
      {"\xFF.dat", false, nullptr},
      {"\xFF", false, nullptr},
  };
  for (const Case& c : cases) {
    test::TempDir one;
    const std::string root = fs::canonical(one.path()).string();
    test::write_file(root + "/ok.mp3", "x");
    if (c.folder)
      fs::create_directory(root + "/" + c.name);
    else
      test::write_file(root + "/" + c.name, "x");
    auto tracks = walk(root);
    if (c.message == nullptr) {
      ASSERT_TRUE(tracks.ok()) << tracks.error();
      EXPECT_EQ(media_paths(*tracks), std::vector<std::string>{"ok.mp3"});
    } else {
      ASSERT_FALSE(tracks.ok()) << c.message;
      EXPECT_EQ(tracks.error(), c.message);
    }
  }
}

// Each bound passes at its value and fails one past it.
TEST_F(MediaWalk, LoweredLimitsPassAtTheirValueAndFailOnePast) {
  const std::string root = dir("r");
  file("r/a/1.mp3");
  file("r/a/b/2.mp3");
  file("r/c/3.mp3");
  file("r/4.cdg");
  // Folders: r, a, a/b, c. Entries: a, c, 4.cdg, 1.mp3, b, 2.mp3, 3.mp3. At most two folders wait at once.
  struct Case {
    const char* name;
    // A pointer to member, so that one table can lower any of the WalkLimits counters.
    std::uint64_t WalkLimits::*field;
    std::uint64_t value;
    std::string message;
  };
  // For level, r is 0, a is 1 and a/b is 2, so a limit of 2 passes and a limit of 1 fails with a
  // message naming a/b.
  const Case cases[] = {
      {"folders", &WalkLimits::folders, 4, "Media folder exceeded the safe directory limit"},
      {"entries", &WalkLimits::entries, 7, "Media folder exceeded the safe entry limit"},
      {"pending", &WalkLimits::pending, 2, "index resource admission exceeded"},
      {"level", &WalkLimits::level, 2, "Media folder nesting exceeded the safe depth limit: " + root + "/a/b"},
  };
  for (const Case& c : cases) {
    WalkLimits limits;
    // Every other limit keeps its default, so only the lowered bound can cause the failure.
    limits.*c.field = c.value;
    auto tracks = walk(root, limits);
    EXPECT_TRUE(tracks.ok()) << c.name << ": " << tracks.error();
    limits.*c.field = c.value - 1;
    tracks = walk(root, limits);
    ASSERT_FALSE(tracks.ok()) << c.name;
    EXPECT_EQ(tracks.error(), c.message) << c.name;
  }
  // Candidates count with the tracks the earlier roots gave.
  WalkLimits limits;
  // The walk finds three MP3 candidates and does not count the CD+G file: 2 + 3 = 5 fits a limit
  // of 5, while 3 + 3 = 6 does not.
  limits.candidates = 5;
  EXPECT_TRUE(walk(root, limits, 2).ok());
  auto tracks = walk(root, limits, 3);
  ASSERT_FALSE(tracks.ok());
  EXPECT_EQ(tracks.error(), "index resource admission exceeded");

  // Memory: the bytes one walk reserves are enough, one byte less is refused.
  std::atomic<std::uint64_t> counter{0};
  std::uint64_t needed = 0;
  {
    // The first admission, made without a byte bound, measures what one walk reserves; all three
    // admissions share counter, and each block ends its admission before the next one is made.
    ResourceAdmission admission(counter);
    ASSERT_TRUE(scan_media_root(root, 0, 1, 0, admission).ok());
    needed = admission.reserved();
    // Folders 2n + 80, candidates 2n + 64, the CD+G file 4n + 256, 128 per candidate, then the track fields.
    EXPECT_GT(needed, 3u * 128 + 256);
  }
  {
    ResourceAdmission admission(counter, needed);
    EXPECT_TRUE(scan_media_root(root, 0, 1, 0, admission).ok());
  }
  // One byte short of the measured amount must fail with the admission message, which shows that
  // the measured figure is exact rather than a rough upper estimate.
  ResourceAdmission admission(counter, needed - 1);
  auto refused = scan_media_root(root, 0, 1, 0, admission);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "index resource admission exceeded");
}

// A root wider than the walk's look-ahead (a thousand entries, dozens of folders held open ahead): the tracks are
// the ones a file-by-file walk gives, and a bound crossed deep inside it fails with its own message while entries
// behind it are already being read.
TEST_F(MediaWalk, WideRootsGiveEveryTrackAndTheirFirstFailure) {
  const std::string root = dir("r");
  std::vector<std::string> expected;
  std::uint64_t entries = 0;
  // This makes 90 folders, f100 to f189. Each holds 12 MP3s, a CD+G for every third one (s = 0, 3,
  // 6, 9) and an empty subfolder: 1 + 12 + 4 + 1 = 18 entries per folder.
  for (int f = 0; f < 90; ++f) {
    const std::string folder = "f" + std::to_string(100 + f);
    ++entries;
    for (int s = 0; s < 12; ++s) {
      const std::string name = folder + "/A" + std::to_string(f) + " - T" + std::to_string(s);
      file("r/" + name + ".mp3");
      expected.push_back(name + ".mp3");
      ++entries;
      if (s % 3 == 0) {
        file("r/" + name + ".cdg", cdg_packets(1));
        ++entries;
      }
    }
    dir("r/" + folder + "/empty");
    ++entries;
  }
  for (int s = 0; s < 1500; ++s) {
    file("r/wide/" + std::to_string(10000 + s) + ".ogg");
    expected.push_back("wide/" + std::to_string(10000 + s) + ".ogg");
  }
  // Adding the wide folder itself and its 1500 files gives 90 × 18 + 1501 = 3121 entries in all.
  entries += 1 + 1500;
  std::sort(expected.begin(), expected.end());  // the names sort alike by bytes and by components

  WalkLimits file_by_file;
  file_by_file.batch_reads = false;
  // The file-by-file walk is the reference that the default batched walk must match field for
  // field.
  auto one_by_one = walk(root, file_by_file);
  ASSERT_TRUE(one_by_one.ok()) << one_by_one.error();
  auto tracks = walk(root);
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  ASSERT_EQ(media_paths(*tracks), expected);
  EXPECT_EQ(track_rows(*tracks), track_rows(*one_by_one));
  for (const TrackRecord& track : *tracks) {
    SCOPED_TRACE(track.media_path);
    const std::size_t s = track.media_path.find(" - T");
    if (s == std::string::npos) continue;
    // stoi reads the digits after " - T" and stops at ".mp3". For "f100/A0 - T9.mp3" it gives 9, a
    // multiple of 3, so a CD+G is expected.
    const bool paired = std::stoi(track.media_path.substr(s + 4)) % 3 == 0;
    const std::string stem = track.media_path.substr(0, track.media_path.size() - 4);
    EXPECT_EQ(track.cdg_path, paired ? stem + ".cdg" : "");
    // The title is T plus those digits; its length is the path length less " - T" and ".mp3", 4
    // bytes each. For "f100/A0 - T11.mp3", s is 7 and the title is T11.
    EXPECT_EQ(track.title, "T" + track.media_path.substr(s + 4, track.media_path.size() - s - 8));
  }

  struct Case {
    const char* name;
    std::uint64_t WalkLimits::*field;
    std::uint64_t value;
    std::string message;
  };
  // Folders are root, wide, 90 numbered and 90 empty, 182 in all. Candidates are 1080 MP3s plus
  // 1500 OGGs. Pending 91 is the root's subfolder count. The early entries case fails at both 50
  // and 49, so a bound crossed part-way still reports the entry message.
  const Case cases[] = {
      {"folders", &WalkLimits::folders, 1 + 1 + 90 * 2, "Media folder exceeded the safe directory limit"},
      {"entries", &WalkLimits::entries, entries, "Media folder exceeded the safe entry limit"},
      {"entries early", &WalkLimits::entries, 50, "Media folder exceeded the safe entry limit"},
      {"candidates", &WalkLimits::candidates, expected.size(), "index resource admission exceeded"},
      {"pending", &WalkLimits::pending, 91, "index resource admission exceeded"},
  };
  for (const Case& c : cases) {
    WalkLimits limits;
    limits.*c.field = c.value;
    const bool at_the_full_count = std::string(c.name) != "entries early";
    auto at = walk(root, limits);
    EXPECT_EQ(at.ok(), at_the_full_count) << c.name;
    limits.*c.field = c.value - 1;
    auto past = walk(root, limits);
    ASSERT_FALSE(past.ok()) << c.name;
    EXPECT_EQ(past.error(), c.message) << c.name;
  }
}

TEST_F(MediaWalk, FileTakenByHeaderOrRefusedByItsReader) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg needed";
  const std::string root = dir("r");
  ASSERT_TRUE(test::mp3_made(root + "/noext", "-f mp3"));          // MPEG audio without an extension
  file("r/bad.zip", cdg_packets(3));                          // refused as a bundle, taken as CD+G data
  file("r/notes.txt", "no song");                             // neither song nor packets
  file("r/packets.txt", cdg_packets(2));                      // no song, but CD+G data
  file("r/bad.mp4", "x");                                     // an extension row is enough
  auto tracks = walk(root);
  ASSERT_TRUE(tracks.ok()) << tracks.error();
  // Only bad.mp4 and the extensionless MPEG file become tracks; the .zip and .txt files that their
  // own readers refused do not.
  EXPECT_EQ(media_paths(*tracks), (std::vector<std::string>{"bad.mp4", "noext"}));
  // The bundle and the text file made CD+G files of the stems "bad" and "packets": "bad.mp4" pairs with the one.
  EXPECT_EQ((*tracks)[0].cdg_path, "bad.zip");
  // No CD+G file has the stem noext, so that track stays unpaired.
  EXPECT_EQ((*tracks)[1].cdg_path, "");
}

// The synthetic library of the benchmarks, small: every kind of file it makes becomes the track it should.
TEST_F(MediaWalk, SyntheticKaraokeLibraryBuilds) {
  if (!test::have_tool("python3")) GTEST_SKIP() << "python3 needed";
  const std::string root = base + "/library";
  ASSERT_TRUE(test::command_succeeded("python3 " TESK_SOURCE_DIR "/scripts/make_karaoke_library.py '" + root +
                                      "' --tracks 12 > /dev/null"));
  auto stats = build({root});
  ASSERT_TRUE(stats.ok()) << stats.error();
  const ReadBack index = read_index(out());
  // Eleven numbered MP3s, one bundle in place of the eighth, one UltraStar song, Queen and the tagged MP3.
  ASSERT_EQ(index.tracks.size(), 15u);
  std::map<std::string, const TrackRecord*> by_path;
  // Keys are the paths relative to root: the index holds absolute paths, so the root and its slash
  // are cut off.
  for (const TrackRecord& t : index.tracks) by_path[t.media_path.substr(root.size() + 1)] = &t;
  // A missing path is reported once and answered with a static empty record, so the checks that
  // follow fail on its fields instead of dereferencing end().
  const auto at = [&](const std::string& path) -> const TrackRecord& {
    static const TrackRecord none;
    const auto found = by_path.find(path);
    EXPECT_NE(found, by_path.end()) << path;
    return found == by_path.end() ? none : *found->second;
  };
  const TrackRecord& queen = at("Queen - Bohemian Rhapsody.mp3");
  EXPECT_EQ(queen.artist, "Queen");
  EXPECT_EQ(queen.title, "Bohemian Rhapsody");
  EXPECT_EQ(queen.cdg_path, root + "/Queen - Bohemian Rhapsody.cdg");
  // The tagged MP3 takes its provider from the tag, as in the fixture tree.
  EXPECT_EQ(at("[SC] Tagged Artist - Tagged Title.mp3").provider, "SF");
  const std::string first = "Catalog Artist 0/[SC] Catalog Artist 0 - Venue Standard 0";
  EXPECT_EQ(at(first + ".mp3").provider, "SC");
  EXPECT_EQ(at(first + ".mp3").cdg_path, root + "/" + first + ".cdg");
  EXPECT_EQ(at("Catalog Artist 5/Catalog Artist 5 - Venue Standard 5.mp3").title, "Venue Standard 5");
  EXPECT_EQ(at("Catalog Artist 7/Catalog Artist 7 - Venue Standard 7.zip").artist, "Catalog Artist 7");
  const std::string song = "Catalog Artist 3/Catalog Artist 3 - Venue Standard 3/";
  EXPECT_EQ(at(song + "song.txt").title, "Venue Standard 3");
  EXPECT_EQ(at(song + "song.txt").artist, "Catalog Artist 3");
  // The MP3 in the UltraStar song's folder has no CD+G path.
  EXPECT_EQ(at(song + "Catalog Artist 3 - Venue Standard 3.mp3").cdg_path, "");
}

// Progress lines of builds over real roots, on a clock that moves 60 ms at every reading.
class WalkProgress : public MediaWalk {
 protected:
  // One captured progress line: the raw text, the JSON fields parsed after the 9-byte "PROGRESS\t"
  // prefix, and the fake clock's time when the line was written.
  struct Line {
    std::string text;
    unsigned percent = 0;
    std::uint64_t processed = 0;
    std::uint64_t total = 0;
    std::string status;
    std::uint64_t at = 0;
  };
  std::vector<Line> lines;
  std::uint64_t now = 0;

  void SetUp() override {
    MediaWalk::SetUp();
    reset_progress_for_tests();
    // Every progress line lands in lines; a line without the prefix, or with JSON that does not
    // parse, fails the expectation but is still stored with its fields at their defaults.
    set_progress_writer([this](std::string_view text) {
      Line line;
      line.text = text;
      auto record = json::read(text.substr(9));
      EXPECT_TRUE(text.substr(0, 9) == "PROGRESS\t" && record.ok()) << text;
      if (record.ok()) {
        const auto& object = record->as_object();
        line.percent = static_cast<unsigned>(object.get("percent").as_uint());
        line.processed = object.get("processed").as_uint();
        line.total = object.get("total").as_uint();
        line.status = object.get("status").as_string();
      }
      line.at = now;
      lines.push_back(std::move(line));
    });
    // Each clock reading adds 60'000'000 ns and returns the new time, so every reading moves time
    // forward.
    set_monotonic_clock([this] { return now += 60'000'000; });
  }
  // Progress state, writer and clock are reset before the base TearDown runs its admission check,
  // so none of them carries into the next test.
  void TearDown() override {
    reset_progress_for_tests();
    set_progress_writer(nullptr);
    set_monotonic_clock(nullptr);
    MediaWalk::TearDown();
  }

  // rfind starting at position 0 can only match at the start, so this is a prefix test.
  static bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
};

TEST_F(WalkProgress, ThreeRootsInOrder) {
  std::vector<std::string> roots;
  for (int r = 0; r < 3; ++r) {
    roots.push_back(dir("r" + std::to_string(r)));
    for (int s = 0; s < 12 + 4 * r; ++s) file("r" + std::to_string(r) + "/sub/s" + std::to_string(s) + ".mp3");
  }
  ASSERT_TRUE(build(roots).ok());
  // Without enable_progress, the same build writes no line.
  EXPECT_TRUE(lines.empty());  // the switch is off

  enable_progress();
  auto stats = build(roots);
  ASSERT_TRUE(stats.ok()) << stats.error();
  std::size_t at = 0;
  std::uint64_t before = 0;
  unsigned last_percent = 0;
  for (const Line& line : lines) {
    EXPECT_GE(line.percent, last_percent) << line.text;
    last_percent = line.percent;
  }
  // Root i starts its walk at i*70/3 percent (0, 23, 46). Its metadata phase starts 20/3 = 6
  // points later (6, 29, 52), with the total set to the tracks so far: 12, 28 and then 48.
  for (std::uint64_t i = 0; i < 3; ++i) {
    const std::uint64_t candidates = 12 + 4 * i;
    const std::string folder = "folder " + std::to_string(i + 1) + " of 3";
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at].text, progress_line(static_cast<unsigned>(i * 70 / 3), before, 0,
                                            "Scanning " + folder + ": " + roots[i]));
    std::uint64_t last_at = lines[at].at;
    ++at;
    std::size_t walk_lines = 0;
    for (; at < lines.size() && starts(lines[at].status, "Scanning " + folder + " \u00b7 "); ++at, ++walk_lines) {
      // Walk lines are throttled to at least kProgressIntervalNs of fake time apart, and their
      // total stays 0 while the walk runs.
      EXPECT_GE(lines[at].at - last_at, kProgressIntervalNs);
      last_at = lines[at].at;
      EXPECT_EQ(lines[at].total, 0u);
      EXPECT_TRUE(lines[at].status.find(" entries checked") != std::string::npos) << lines[at].status;
    }
    EXPECT_GE(walk_lines, 2u);
    ASSERT_LT(at, lines.size());
    EXPECT_EQ(lines[at].text, progress_line(static_cast<unsigned>(i * 70 / 3 + 20 / 3), before, before + candidates,
                                            "Reading song metadata \u00b7 " + folder));
    ++at;
    std::size_t metadata_lines = 0;
    for (; at < lines.size() && lines[at].status == "Reading song metadata \u00b7 " + folder; ++at, ++metadata_lines) {
      EXPECT_GE(lines[at].at - last_at, kProgressIntervalNs);
      last_at = lines[at].at;
      EXPECT_EQ(lines[at].total, before + candidates);
      // Processed stays below the total within the phase; the next start line is what marks the
      // phase's end.
      EXPECT_LT(lines[at].processed, before + candidates);
    }
    EXPECT_GE(metadata_lines, 2u);
    before += candidates;
  }
  ASSERT_LT(at, lines.size());
  // After all roots come 70 percent for the search index, then exactly two last lines, at 85 and
  // 90, for the saves.
  EXPECT_EQ(lines[at++].text, progress_line(70, before, before, "Building search index"));
  std::size_t key_lines = 0;
  for (; at < lines.size() && lines[at].status == "Building search index"; ++at) ++key_lines;
  EXPECT_GE(key_lines, 1u);
  ASSERT_EQ(lines.size(), at + 2);
  EXPECT_EQ(lines[at].text, progress_line(85, before, before, "Saving song table"));
  EXPECT_EQ(lines[at + 1].text, progress_line(90, before, before, "Saving search index"));
}

// With one root the walk starts at 0 and metadata at 20; an empty root adds no throttled lines
// between these fixed ones.
TEST_F(WalkProgress, OneEmptyRoot) {
  enable_progress();
  const std::string root = dir("empty");
  ASSERT_TRUE(build({root}).ok());
  std::vector<std::string> texts;
  for (const Line& line : lines) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       progress_line(0, 0, 0, "Scanning folder 1 of 1: " + root),
                       progress_line(20, 0, 0, "Reading song metadata \u00b7 folder 1 of 1"),
                       progress_line(70, 0, 0, "Building search index"),
                       progress_line(85, 0, 0, "Saving song table"),
                       progress_line(90, 0, 0, "Saving search index"),
                   }));
}

// With 25 roots, 20/25 is 0 in integer arithmetic, so each metadata start equals its walk start;
// the last root starts at 24*70/25 = 67.
TEST_F(WalkProgress, TwentyFiveRootsStartTheirMetadataWhereTheirWalkStarted) {
  enable_progress();
  std::vector<std::string> roots;
  for (int r = 0; r < 25; ++r) roots.push_back(dir("r" + std::to_string(r)));
  ASSERT_TRUE(build(roots).ok());
  std::vector<unsigned> walk_starts;
  std::vector<unsigned> metadata_starts;
  for (const Line& line : lines) {
    if (starts(line.status, "Scanning folder ")) walk_starts.push_back(line.percent);
    if (starts(line.status, "Reading song metadata")) metadata_starts.push_back(line.percent);
  }
  ASSERT_EQ(walk_starts.size(), 25u);
  EXPECT_EQ(metadata_starts, walk_starts);
  EXPECT_EQ(walk_starts[24], 24u * 70 / 25);
}

// Root 2 of 2 starts at 1*70/2 = 35, with the first root's single track counted as processed; its
// invalid folder fails the build, and no line follows that start.
TEST_F(WalkProgress, AFailureEndsTheLines) {
  enable_progress();
  const std::string good = dir("a");
  const std::string bad = dir("b");
  file("a/s.mp3");
  dir("b/\xFF");
  auto stats = build({good, bad});
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error(), "invalid UTF-8 directory");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, progress_line(35, 1, 0, "Scanning folder 2 of 2: " + bad));
}

}  // namespace
}  // namespace tesk::indexer
