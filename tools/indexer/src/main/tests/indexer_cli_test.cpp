/*
 * Tests the indexer's command-line front: the option helpers, the error-line escaper, the report
 * writers, and the build, rebuild, search, prune-cache, bench and watch commands. Commands run two
 * ways. run_child forks and execs the built binary, with its standard output and error sent to
 * files in the test's temporary folder. run_here calls run_indexer_main in this process, with
 * temporary FILE streams and name_walk, a walk that takes artist and title from file names alone.
 * The IndexerProgram fixture gives each test a resolved base folder and checks that the process
 * admission counter ends where it started. PipedChild keeps a watch process alive and reads its
 * output line by line.
 */
#include "main/indexer_cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/admission.hpp"
#include "lib/bounded_read.hpp"
#include "lib/generations.hpp"
#include "lib/progress.hpp"
#include "main/indexer_commands.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

namespace fs = std::filesystem;

// Path of the indexer binary that run_child and PipedChild exec; it is also passed as the child's
// argv[0].
const std::string kBinary = TESK_INDEXER_BIN;

std::string text_of(const fs::path& path) { return test::text_of(test::read_file(path)); }

// std::getline splits at each line feed, so a trailing line feed adds no empty last element and ""
// gives an empty vector; for example "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program run as a child process with its two streams in files.
struct Program {
  // Stays -1 when the child did not exit normally, for instance when a signal killed it.
  int status = -1;
  std::string out;
  std::string err;
};

// Each call reuses child.out and child.err in the same folder and truncates them, so a call
// overwrites the output of the one before. Both files are read before returning, so calls made one
// after another in a test do not disturb each other's results.
Program run_child(const test::TempDir& dir, const std::vector<std::string>& args) {
  const std::string out = (dir / "child.out").string();
  const std::string err = (dir / "child.err").string();
  const pid_t pid = ::fork();
  // Child side: descriptors 1 and 2 are replaced by the two files before exec, so the program
  // writes straight into them.
  if (pid == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // The pointers come from strings that stay alive until execv replaces the process image;
    // const_cast is needed because execv takes char* const[].
    std::vector<char*> argv = {const_cast<char*>(kBinary.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv needs a null pointer to end the argument list.
    argv.push_back(nullptr);
    ::execv(kBinary.c_str(), argv.data());
    ::_exit(127);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  Program p;
  // WEXITSTATUS is read only after WIFEXITED confirms a normal exit; a signal death keeps the -1.
  p.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  p.out = text_of(out);
  p.err = text_of(err);
  return p;
}

// The songs of a root as "Artist - Title.mp3" names, read from the names alone; a root whose name holds
// "fail-walk" fails its walk.
RootWalk name_walk() {
  // The lambda ignores its two size_t arguments, its uint64_t argument and the admission object.
  // It walks the root recursively and keeps regular files whose extension is exactly ".mp3", which
  // is case-sensitive. It splits each stem at the first " - ": "Queen - Under Pressure.mp3" gives
  // artist "Queen" and title "Under Pressure", while a stem without the separator gives an empty
  // artist and the whole stem as its title.
  return [](std::string_view root, std::size_t, std::size_t, std::uint64_t,
            ResourceAdmission&) -> Result<std::vector<TrackRecord>> {
    // The name check runs before the folder is read, so even an empty "fail-walk" library fails,
    // as the bench test needs.
    if (root.find("fail-walk") != std::string_view::npos) return fail("walk failed");
    std::vector<TrackRecord> tracks;
    for (const auto& entry : fs::recursive_directory_iterator(std::string(root))) {
      if (!entry.is_regular_file() || entry.path().extension() != ".mp3") continue;
      const std::string stem = entry.path().stem().string();
      const auto dash = stem.find(" - ");
      TrackRecord track;
      // media_path is relative to the root, so a song in a subfolder keeps its folder part.
      track.media_path = entry.path().lexically_relative(std::string(root)).string();
      track.artist = dash == std::string::npos ? "" : stem.substr(0, dash);
      // dash + 3 skips the three characters of " - ".
      track.title = dash == std::string::npos ? stem : stem.substr(dash + 3);
      tracks.push_back(track);
    }
    return tracks;
  };
}

// The program run in this process, both streams in temporary files (or one file for both, to see their order).
struct InProcess {
  int status = -1;
  std::string out;
  std::string err;
};

// Progress state is reset before and after each run, so progress from one in-process run cannot
// carry into the next. argv[0] is fixed to "tesk_indexer". Both streams are temporary files that
// are read back after the run.
InProcess run_here(const std::vector<std::string>& args, bool one_stream = false) {
  reset_progress_for_tests();
  std::vector<std::string> argv = {"tesk_indexer"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::FILE* out = std::tmpfile();
  // With one_stream, standard error and standard output share one FILE, so p.out holds both in the
  // order they were written and p.err stays empty.
  std::FILE* err = one_stream ? out : std::tmpfile();
  InProcess p;
  p.status = run_indexer_main(argv, ConsoleStreams{stdin, out, err}, name_walk());
  p.out = test::stream_contents(out);
  // err is closed only when it is a separate FILE; in one-stream mode it is out, which is closed
  // below, and closing it twice would close the same FILE twice.
  if (!one_stream) {
    p.err = test::stream_contents(err);
    std::fclose(err);
  }
  std::fclose(out);
  reset_progress_for_tests();
  return p;
}

class IndexerProgram : public ::testing::Test {
 protected:
  // A fresh temporary folder for each test; every path a test builds starts from base.
  test::TempDir tmp;
  std::string base;
  std::uint64_t counter_before = 0;

  void SetUp() override {
    // base is the resolved form of the temporary path. The tests build paths from it and compare
    // them with paths the program prints back, such as the "Scanning folder" status and the
    // depth-limit message.
    base = fs::canonical(tmp.path()).string();
    // Snapshot of the process-wide admission counter. TearDown expects it to be back at this
    // value, so every in-process run must release each admission it takes.
    counter_before = process_admission_counter().load();
  }
  void TearDown() override {
    // The hooks are cleared here as well as inside tests, because an ASSERT that returns early
    // would otherwise leave a scripted clock or failing file ops installed for the next test.
    set_monotonic_clock(nullptr);
    set_generation_file_ops(nullptr);
    EXPECT_EQ(process_admission_counter().load(), counter_before);
  }
  // A library of empty files named "Artist - Title.mp3".
  std::string library(const std::string& name, const std::vector<std::string>& songs) {
    // The files are empty; name_walk reads only their names.
    const fs::path root = fs::path(base) / name;
    fs::create_directories(root);
    for (const std::string& song : songs) test::write_file(root / (song + ".mp3"), "");
    return root.string();
  }
  std::string queen_library() {
    return library("songs", {"Queen - Bohemian Rhapsody", "Queen - Under Pressure", "ABBA - Waterloo"});
  }
  // Every reading of the monotonic clock 1.5 ms after the one before.
  void scripted_clock() {
    // The counter starts at 0, so successive readings are 1,500,000, 3,000,000 and so on. Any
    // duration measured between two consecutive readings is therefore 1,500,000, which the reports
    // print as 1.500000 ms.
    set_monotonic_clock([now = std::uint64_t{0}]() mutable { return now += 1'500'000; });
  }
};

// find_option matches case-sensitively and the first occurrence wins. The argument after it is
// taken verbatim, even when it is empty or an option name. An option that is the last argument has
// no value and gives nullopt.
TEST(IndexerOptions, OptionLookupTakesTheFirstValue) {
  const Arguments args = {"build", "--out", "a", "--out", "b", "--query", "--out"};
  EXPECT_EQ(find_option(args, "--out"), "a");
  EXPECT_EQ(find_option(args, "--query"), "--out");  // a value is taken as it is, even an option name
  EXPECT_EQ(find_option({"build", "--out"}, "--out"), std::nullopt);
  EXPECT_EQ(find_option({"build", "--OUT", "x"}, "--out"), std::nullopt);
  EXPECT_EQ(find_option({"build", "--out", ""}, "--out"), "");
}

// Every occurrence counts, in order, with duplicates kept. Each position is checked on its own, so
// in {"--media-root", "--media-root", "b"} the second argument is both the first root and the
// option whose value is "b". A trailing option without a value adds nothing.
TEST(IndexerOptions, MediaRootsKeepOrderRepeatsAndRootsThatAreOptionNames) {
  EXPECT_EQ(collect_media_roots({"build", "--media-root", "a", "--media-root", "b"}),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(collect_media_roots({"build", "--media-root", "--media-root", "b"}),
            (std::vector<std::string>{"--media-root", "b"}));
  EXPECT_EQ(collect_media_roots({"build", "--media-root", "a", "--out", "o", "--media-root", "a"}),
            (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(collect_media_roots({"build", "--media-root"}).empty());
}

// Both parsers accept only decimal digits with an optional leading '+'. A sign alone, a minus, a
// space, letters or an empty value all fall back to the default: 300 for the interval and 2 for
// the distance. A value too large for the type also falls back: 4294967296 overflows the 32-bit
// distance, and 18446744073709551616 overflows the 64-bit interval. The interval never goes below
// 1, so "0" gives 1, while a distance of 0 stays 0.
TEST(IndexerOptions, NumbersAndTheirDefaults) {
  const struct {
    std::string text;
    std::uint64_t interval;
    std::uint32_t distance;
  } rows[] = {
      {"0", 1, 0},
      {"abc", 300, 2},
      {"x", 300, 2},
      {"-5", 300, 2},
      {"-1", 300, 2},
      {"", 300, 2},
      {"+", 300, 2},
      {"+7", 7, 7},
      {"9", 9, 9},
      {"7 ", 300, 2},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, 2},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), 2},
      {"18446744073709551616", 300, 2},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(interval_option({"watch", "--interval-seconds", row.text}), row.interval) << row.text;
    EXPECT_EQ(distance_option({"search", "--distance", row.text}), row.distance) << row.text;
  }
  // A missing option, or one given as the last argument, gives the default.
  EXPECT_EQ(interval_option({"watch"}), 300u);
  EXPECT_EQ(distance_option({"search", "--distance"}), 2u);
}

TEST(IndexerOptions, FailureLineEscapesQuotesBackslashesAndControls) {
  const struct {
    std::string message;
    std::string line;
  } rows[] = {
      {"--out is required", "Error: \"--out is required\"\n"},
      {"a \"b\" \\c", "Error: \"a \\\"b\\\" \\\\c\"\n"},
      {"t\tr\rn\n", "Error: \"t\\tr\\rn\\n\"\n"},
      {std::string("nul\0end", 7), "Error: \"nul\\0end\"\n"},
      {"\x01\x1b\x7f", "Error: \"\\u{1}\\u{1b}\\u{7f}\"\n"},
      {"c1 \xC2\x85 \xC2\xA0 é", "Error: \"c1 \\u{85} \xC2\xA0 é\"\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_line(row.message), row.line);
}

// The usage length is pinned, so any change to its text breaks this test. Usage goes to standard
// error with exit code 2. Only the first argument selects the command, and the match is
// case-sensitive, so "Build" fails, and so does an empty first argument followed by "build".
TEST_F(IndexerProgram, UsageForNoCommandAndForUnknownCommands) {
  EXPECT_EQ(kIndexerUsage.size(), 453u);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"Build"}, {"index"}, {"prune"}, {"", "build"}}) {
    const Program p = run_child(tmp, args);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, kIndexerUsage);
  }
}

// Checked by substring only: the tool name and version pair, and the command list in this exact
// order.
TEST_F(IndexerProgram, CapabilitiesAreAnsweredByTheAutomationFront) {
  const Program p = run_child(tmp, {"capabilities"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  EXPECT_NE(p.out.find("\"tool\":\"tesk-indexer\",\"version\":\"0.1.0\""), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("\"commands\":[\"capabilities\",\"data encode\",\"data decode\",\"data stats\",\"build\","
                       "\"watch\",\"search\",\"bench\"]"),
            std::string::npos)
      << p.out;
}

// Each row gives exit code 1, nothing on standard output and one error line. The rows also fix the
// order of the checks: search asks for --index before --query, and bench needs --media-root. An
// option left without a value counts as missing, and "rebuild" and "prune-cache" are accepted as
// commands.
TEST_F(IndexerProgram, MissingOptionsFailInCommandOrder) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"build", "--media-root", "x"}, "--out is required"},
      {{"build", "--out"}, "--out is required"},
      {{"rebuild", "--media-root", "x"}, "--out is required"},
      {{"watch"}, "--out is required"},
      {{"prune-cache"}, "--out is required"},
      {{"search", "--index", "i"}, "--query is required"},
      {{"search", "--query", "q"}, "--index is required"},
      {{"search"}, "--index is required"},
      {{"bench"}, "--media-root is required"},
      {{"bench", "--out", "x", "--media-root"}, "--media-root is required"},
  };
  for (const auto& row : rows) {
    const Program p = run_child(tmp, row.args);
    EXPECT_EQ(p.status, 1) << row.message;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "Error: \"" + row.message + "\"\n");
  }
}

// The output folder and its writer.lock exist after the failure, so the lock is taken before the
// roots are checked.
TEST_F(IndexerProgram, BuildWithoutRootsStillTakesTheLock) {
  const Program p = run_child(tmp, {"build", "--out", base + "/x/index"});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "Error: \"at least one --media-root is required\"\n");
  EXPECT_TRUE(fs::is_regular_file(fs::path(base) / "x" / "index" / "writer.lock"));
}

// A 1025-character query fails with the admission error while the index path does not exist. The
// same path with a short query fails with the ENOENT text instead, which shows the length check
// comes first.
TEST_F(IndexerProgram, AnOverlongQueryIsRefusedBeforeTheIndexIsOpened) {
  const Program p = run_child(tmp, {"search", "--index", base + "/nowhere", "--query", std::string(1025, 'a')});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "Error: \"index resource admission exceeded\"\n");
  const Program missing = run_child(tmp, {"search", "--index", base + "/nowhere", "--query", "abc"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: \"" + os_error_text(ENOENT) + "\"\n");
}

// The build report is one JSON line. scanMs is exactly 1.5 ms because of the scripted clock, and
// the other numbers are matched only by pattern.
TEST_F(IndexerProgram, BuildReportAndSearchReport) {
  const std::string songs = queen_library();
  scripted_clock();
  const InProcess built = run_here({"build", "--media-root", songs, "--out", base + "/index"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "");
  EXPECT_TRUE(std::regex_match(built.out, std::regex("\\{\"name\":\"tesk_indexer_build\",\"tracks\":3,\"keys\":[0-9]+,"
                                                     "\"indexBytes\":[0-9]+,\"scanMs\":1\\.500000,"
                                                     "\"buildMs\":[0-9]+\\.[0-9]{6},\"ok\":true\\}\n")))
      << built.out;

  // A fresh clock gives loadMs and searchMs 1.5 ms each. The query comes back lowercased, with its
  // punctuation dropped and its double space collapsed. The default distance of 2 lets the
  // misspelt "rapsody" find the song.
  scripted_clock();
  const InProcess found = run_here({"search", "--index", base + "/index", "--query", "Bohemian  RAPSODY!"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out,
            "{\n"
            "  \"name\": \"tesk_indexer_search\",\n"
            "  \"query\": \"bohemian rapsody\",\n"
            "  \"distance\": 2,\n"
            "  \"loadMs\": 1.500000,\n"
            "  \"searchMs\": 1.500000,\n"
            "  \"matches\": 1,\n"
            "  \"results\": [\n"
            "    {\"ordinal\": 1, \"label\": \"Queen - Bohemian Rhapsody\"}\n"
            "  ],\n"
            "  \"ok\": true\n"
            "}\n");

  // With no matches, "results" still opens and closes on lines of their own.
  const InProcess none = run_here({"search", "--index", base + "/index", "--query", "zzzz nothing", "--distance", "9"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("  \"distance\": 9,\n"), std::string::npos);
  EXPECT_NE(none.out.find("  \"matches\": 0,\n  \"results\": [\n  ],\n  \"ok\": true\n}\n"), std::string::npos)
      << none.out;

  // 1024 characters is the longest query accepted; one more is refused with exit code 1 and the
  // admission error.
  const InProcess longest = run_here({"search", "--index", base + "/index", "--query", std::string(1024, 'q')});
  EXPECT_EQ(longest.status, 0) << longest.err;
  const InProcess longer = run_here({"search", "--index", base + "/index", "--query", std::string(1025, 'q')});
  EXPECT_EQ(longer.status, 1);
  EXPECT_EQ(longer.err, "Error: \"index resource admission exceeded\"\n");
}

// The library holds 32 songs. At distance 0, "melody" matches the 30 "Band NN - Melody" songs but
// neither Zebra song. matches reports all 30, yet only 25 result lines are printed, and the
// expected lines pair ordinal n with band n for n from 1 to 25. The zero padding keeps "Band 01"
// to "Band 30" in numeric order by name.
TEST_F(IndexerProgram, SearchShowsTheFirstTwentyFiveOfThirtyMatches) {
  std::vector<std::string> songs = {"Aaa - Zebra", "Zzz - Zebra Crossing"};
  for (int i = 1; i <= 30; ++i) songs.push_back("Band " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " - Melody");
  const std::string root = library("many", songs);
  ASSERT_EQ(run_here({"build", "--media-root", root, "--out", base + "/index"}).status, 0);
  const InProcess p = run_here({"search", "--index", base + "/index", "--query", "melody", "--distance", "0"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.out.find("  \"matches\": 30,\n"), std::string::npos);
  const std::vector<std::string> lines = lines_of(p.out);
  std::vector<std::string> results;
  for (const std::string& line : lines) {
    // rfind with position 0 serves as a starts-with test.
    if (line.rfind("    {\"ordinal\": ", 0) == 0) results.push_back(line);
  }
  ASSERT_EQ(results.size(), 25u);
  for (std::size_t i = 0; i < 25; ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string band = "Band " + std::string(i + 1 < 10 ? "0" : "") + n;
    // Every printed result but the 25th ends with a comma.
    EXPECT_EQ(results[i], "    {\"ordinal\": " + n + ", \"label\": \"" + band + " - Melody\"}" + (i < 24 ? "," : ""));
  }
}

// An ordinal with no track behind it, 7 here against a single track, is labelled "track #7". A
// label is artist, " - " and title, with quotes and backslashes escaped. Times are printed with
// six decimals, so 0.0004 becomes 0.000400.
TEST(IndexerReports, LabelsOfOrdinalsBeyondTheTracksAndEscapedTexts) {
  TrackRecord track;
  track.artist = "A \"B\"";
  track.title = "C\\D";
  const std::string report = search_report("q", 2, 0.0004, 12.5, {0, 7}, {track});
  EXPECT_EQ(report,
            "{\n  \"name\": \"tesk_indexer_search\",\n  \"query\": \"q\",\n  \"distance\": 2,\n"
            "  \"loadMs\": 0.000400,\n  \"searchMs\": 12.500000,\n  \"matches\": 2,\n  \"results\": [\n"
            "    {\"ordinal\": 0, \"label\": \"A \\\"B\\\" - C\\\\D\"},\n"
            "    {\"ordinal\": 7, \"label\": \"track #7\"}\n  ],\n  \"ok\": true\n}\n");
}

// A sweep's lines on standard output: PROGRESS lines and then the one closing line.
void expect_one_block(const std::string& out, const std::string& closing) {
  // closing is compared as a prefix of the last line. Every earlier line must be a PROGRESS line,
  // so any other output inside the block fails the check.
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("PROGRESS\t{", 0), 0u) << lines[i];
  EXPECT_EQ(lines.back().rfind(closing, 0), 0u) << lines.back();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  // Only the folder's own entries are listed, by file name, without recursion.
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A rebuild writes PROGRESS lines, passing through 95 and 97 percent, then an UPDATED line, and
// logs a "published" summary on standard error. The second rebuild moves current.txt to a new
// generation and leaves only that one behind, with .staging empty. The root then holds exactly
// four entries. --interval-seconds is accepted by rebuild without changing this form.
TEST_F(IndexerProgram, RebuildTwicePublishesAndKeepsOneGeneration) {
  const std::string songs = queen_library();
  const std::string root = base + "/root";
  const InProcess first = run_here({"rebuild", "--media-root", songs, "--out", root});
  ASSERT_EQ(first.status, 0) << first.err;
  expect_one_block(first.out, "UPDATED\ttracks=3\tkeys=");
  EXPECT_NE(first.out.find("\"percent\":95,\"processed\":3,\"total\":3,\"status\":\"Replacing saved library cache\""),
            std::string::npos);
  EXPECT_NE(first.out.find("\"percent\":97,\"processed\":3,\"total\":3,\"status\":\"Removing previous cache files\""),
            std::string::npos);
  EXPECT_EQ(first.err.rfind("tesk-indexer: published 3 tracks, ", 0), 0u) << first.err;
  const std::string pointer = text_of(fs::path(root) / "current.txt");

  const InProcess second = run_here({"rebuild", "--media-root", songs, "--out", root, "--interval-seconds", "5"});
  ASSERT_EQ(second.status, 0) << second.err;
  expect_one_block(second.out, "UPDATED\ttracks=3\t");
  const std::string now = text_of(fs::path(root) / "current.txt");
  EXPECT_NE(now, pointer);
  ASSERT_TRUE(std::regex_match(now, std::regex("generations/[0-9]+\n")));
  // substr(12, size - 13) drops "generations/" (12 characters) and the final line feed: for
  // "generations/42\n", whose size is 15, it gives "42".
  EXPECT_EQ(names_in(fs::path(root) / "generations"), std::set<std::string>{now.substr(12, now.size() - 13)});
  EXPECT_TRUE(names_in(fs::path(root) / ".staging").empty());
  EXPECT_EQ(names_in(root), (std::set<std::string>{".staging", "current.txt", "generations", "writer.lock"}));

  const InProcess found = run_here({"search", "--index", root, "--query", "rhapsody queen", "--distance", "1"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find("\"label\": \"Queen - Bohemian Rhapsody\"}\n"), std::string::npos) << found.out;

  // prune-cache reports on standard output and keeps the generation that current.txt names.
  const InProcess pruned = run_here({"prune-cache", "--out", root});
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out, "Current media cache retained; obsolete generations removed\n");
  EXPECT_EQ(pruned.err, "");
}

// Runs the real binary, not name_walk, on MP3 files made by ffmpeg and sorted into one folder per
// artist. Two rebuild sweeps each leave exactly one generation and an empty .staging. Each sweep's
// first line is the scanning status for the single root, and the summary on standard error gives
// the time with three decimals.
TEST_F(IndexerProgram, AnFfmpegLibraryBuiltRebuiltAndSearchedByTheProgram) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path media = fs::path(base) / "media";
  for (const std::string song : {"Queen - Bohemian Rhapsody", "Queen - Under Pressure", "ABBA - Waterloo"}) {
    // The folder name is the song text up to its first space, so "ABBA - Waterloo" goes into
    // "ABBA".
    fs::create_directories(media / song.substr(0, song.find(' ')));
    ASSERT_TRUE(test::mp3_made(media / song.substr(0, song.find(' ')) / (song + ".mp3"), ""));
  }
  const Program built = run_child(tmp, {"build", "--media-root", media.string(), "--out", base + "/index"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "");
  EXPECT_TRUE(std::regex_match(built.out, std::regex("\\{\"name\":\"tesk_indexer_build\",\"tracks\":3,\"keys\":[0-9]+,"
                                                     "\"indexBytes\":[0-9]+,\"scanMs\":[0-9]+\\.[0-9]{6},"
                                                     "\"buildMs\":[0-9]+\\.[0-9]{6},\"ok\":true\\}\n")))
      << built.out;
  const Program found = run_child(tmp, {"search", "--index", base + "/index", "--query", "bohemian rapsody"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find("  \"matches\": 1,\n  \"results\": [\n    {\"ordinal\": 1, \"label\": \"Queen - Bohemian "
                           "Rhapsody\"}\n  ],\n"),
            std::string::npos)
      << found.out;

  const std::string root = base + "/root";
  for (int sweep = 0; sweep < 2; ++sweep) {
    const Program p = run_child(tmp, {"rebuild", "--media-root", media.string(), "--out", root});
    ASSERT_EQ(p.status, 0) << p.err;
    expect_one_block(p.out, "UPDATED\ttracks=3\t");
    EXPECT_EQ(p.out.rfind("PROGRESS\t{\"percent\":0,\"processed\":0,\"total\":0,\"status\":\"Scanning folder 1 of 1: " +
                              media.string() + "\"}\n",
                          0),
              0u);
    EXPECT_TRUE(std::regex_match(p.err, std::regex("tesk-indexer: published 3 tracks, [0-9]+ keys, [0-9]+ bytes in "
                                                   "[0-9]+\\.[0-9]{3} ms\n")))
        << p.err;
    EXPECT_EQ(names_in(fs::path(root) / "generations").size(), 1u);
    EXPECT_TRUE(names_in(fs::path(root) / ".staging").empty());
  }
  const std::string pointer = text_of(fs::path(root) / "current.txt");

  // A folder chain deeper than the walk goes: the sweep fails and the published generation stays.
  fs::path deep = fs::path(base) / "deep";
  // A chain of 65 nested "d" folders; the error message names the innermost one by its full path.
  for (int level = 0; level < 65; ++level) deep /= "d";
  fs::create_directories(deep);
  const Program failed = run_child(tmp, {"rebuild", "--media-root", base + "/deep", "--out", root});
  EXPECT_EQ(failed.status, 1);
  expect_one_block(failed.out, "FAILED");
  EXPECT_EQ(lines_of(failed.out).back(), "FAILED");
  const std::string message = "Media folder nesting exceeded the safe depth limit: " + deep.string();
  // Standard error gets two lines: the sweep log, then the escaped Error line carrying the same
  // message.
  EXPECT_EQ(failed.err, "tesk-indexer: index sweep failed: " + message + "\nError: \"" + message + "\"\n");
  // After the failure, current.txt still names the earlier generation, .staging is emptied and no
  // second generation appears.
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), pointer);
  EXPECT_TRUE(names_in(fs::path(root) / ".staging").empty());
  EXPECT_EQ(names_in(fs::path(root) / "generations").size(), 1u);
}

TEST_F(IndexerProgram, AFailedSweepLeavesThePublishedGeneration) {
  const std::string songs = queen_library();
  const std::string root = base + "/root";
  ASSERT_EQ(run_here({"rebuild", "--media-root", songs, "--out", root}).status, 0);
  const std::string pointer = text_of(fs::path(root) / "current.txt");

  const std::string broken = library("fail-walk", {"X - Y"});
  // Only the second root fails, yet the whole sweep fails with exit code 1. The missing "Replacing
  // saved library cache" status shows the sweep stopped before the replace step.
  const InProcess failed = run_here({"rebuild", "--media-root", songs, "--media-root", broken, "--out", root});
  EXPECT_EQ(failed.status, 1);
  expect_one_block(failed.out, "FAILED");
  EXPECT_EQ(lines_of(failed.out).back(), "FAILED");
  EXPECT_EQ(failed.err, "tesk-indexer: index sweep failed: walk failed\nError: \"walk failed\"\n");
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), pointer);
  EXPECT_TRUE(names_in(fs::path(root) / ".staging").empty());
  EXPECT_EQ(failed.out.find("Replacing saved library cache"), std::string::npos);
}

// remove_tree is made to fail, so the old generation cannot be deleted, yet the sweep still exits
// 0 and publishes. With both streams in one file the order is visible: the deferral notice, then
// UPDATED, then the "published" summary. Two generations remain on disk.
TEST_F(IndexerProgram, ACleanupFailureIsDeferredAndTheSweepStillPublishes) {
  const std::string songs = queen_library();
  const std::string root = base + "/root";
  ASSERT_EQ(run_here({"rebuild", "--media-root", songs, "--out", root}).status, 0);
  const std::string old = text_of(fs::path(root) / "current.txt").substr(12);
  struct FailingRemoval : GenerationFileOps {
    Status remove_tree(const std::string&) override { return fail("injected failure"); }
  } ops;
  // The failing ops must be in place only for the second rebuild; the first one, above, has
  // already cleaned up normally.
  set_generation_file_ops(&ops);
  const InProcess p = run_here({"rebuild", "--media-root", songs, "--out", root}, true);
  set_generation_file_ops(nullptr);
  EXPECT_EQ(p.status, 0);
  const std::vector<std::string> lines = lines_of(p.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "tesk-indexer: published cache; obsolete-cache cleanup deferred");
  EXPECT_EQ(lines[lines.size() - 2].rfind("UPDATED\ttracks=3\t", 0), 0u);
  EXPECT_EQ(lines.back().rfind("tesk-indexer: published 3 tracks", 0), 0u);
  EXPECT_EQ(names_in(fs::path(root) / "generations").size(), 2u);
}

TEST_F(IndexerProgram, PruneOfANewRootFails) {
  const InProcess p = run_here({"prune-cache", "--out", base + "/new"});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  // A root with no current.txt gives prune-cache nothing to keep, so it fails.
  EXPECT_EQ(p.err, "Error: \"missing current generation\"\n");
}

// TMPDIR points at an empty folder inside base, so the final is_empty check shows bench removes
// everything it writes there. A second --media-root naming no prepared folder neither fails the
// run nor changes the count of 3 tracks. A failing walk gives exit code 1 and the Error line.
TEST_F(IndexerProgram, BenchPrintsFiveQueriesAndLeavesNoFolder) {
  const std::string songs = queen_library();
  const std::string temp = base + "/tmp";
  fs::create_directories(temp);
  const char* before = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  // Both runs happen before TMPDIR is restored and all checks come after, so a failing ASSERT
  // cannot return while TMPDIR is still changed.
  const InProcess p = run_here({"bench", "--media-root", songs, "--media-root", "ignored"});
  const InProcess failed = run_here({"bench", "--media-root", library("fail-walk", {})});
  if (before != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_EQ(p.status, 0) << p.err;
  const std::vector<std::string> lines = lines_of(p.out);
  ASSERT_EQ(lines.size(), 16u) << p.out;
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "  \"name\": \"tesk_indexer_bench\",");
  EXPECT_EQ(lines[2], "  \"tracks\": 3,");
  EXPECT_EQ(lines[7], "  \"queries\": [");
  const char* names[] = {"typo", "reordered", "prefix", "title_artist", "miss"};
  const char* queries[] = {"bohemian rapsody", "rhapsody queen", "catalog artist 42 venue standard 4242",
                           "venue standard 4242 catalog artist 42", "zzzz nonexistent karaoke"};
  const int distances[] = {2, 1, 1, 1, 2};
  for (int i = 0; i < 5; ++i) {
    const std::regex row("    \\{\"name\": \"" + std::string(names[i]) + "\", \"query\": \"" + queries[i] +
                         "\", \"distance\": " + std::to_string(distances[i]) +
                         ", \"prefixMatches\": [0-9]+, \"fuzzyMatches\": [0-9]+, \"prefixMs\": [0-9]+\\.[0-9]{6}, "
                         "\"fuzzyMs\": [0-9]+\\.[0-9]{6}\\}" + (i < 4 ? "," : ""));
    EXPECT_TRUE(std::regex_match(lines[8 + i], row)) << lines[8 + i];
  }
  EXPECT_NE(lines[8].find("\"fuzzyMatches\": 1,"), std::string::npos);  // the typo finds the Queen title
  EXPECT_EQ(lines[13], "  ],");
  EXPECT_EQ(lines[14], "  \"ok\": true");
  EXPECT_EQ(lines[15], "}");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: \"walk failed\"\n");
  EXPECT_TRUE(fs::is_empty(temp));
}

// A child process of the program whose standard output is a pipe this test reads.
class PipedChild {
 public:
  // The child's standard output becomes the pipe's write end. Both original ends are closed after
  // dup2, and standard error goes to /dev/null, so only standard output is read. The parent closes
  // its copy of the write end; without that, fgetc would never see EOF after the child exits.
  explicit PipedChild(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      std::vector<char*> argv = {const_cast<char*>(kBinary.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(kBinary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
    // reader_ owns read_fd_ from here on: fclose closes the descriptor, and read_fd_ is not closed
    // separately.
    reader_ = ::fdopen(read_fd_, "r");
  }
  ~PipedChild() {
    // The pipe is closed before the child is killed and reaped.
    close_pipe();
    stop();
  }
  // The next line, without its line feed; empty at the end.
  std::string line() {
    std::string text;
    // Reads one byte at a time until a line feed or EOF; an empty line also gives "", so callers
    // treat "" as the end of output.
    for (int c; (c = std::fgetc(reader_)) != EOF && c != '\n';) text.push_back(static_cast<char>(c));
    return text;
  }
  void close_pipe() {
    // Safe to call twice, since reader_ is set to null. After this the child writes into a pipe
    // that no one reads.
    if (reader_ != nullptr) std::fclose(reader_);
    reader_ = nullptr;
  }
  // waitpid with WNOHANG returns 0 while the child is still running. If the child has exited, the
  // call reaps it and running returns false.
  bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void stop() {
    // Calling stop twice does nothing the second time, because pid_ is set to -1.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::FILE* reader_ = nullptr;
};

TEST_F(IndexerProgram, WatchWritesOneBlockPerSweep) {
  // An empty library with a one-second interval gives sweeps of 0 tracks and 0 keys.
  const std::string songs = library("songs", {});
  PipedChild watch({"watch", "--media-root", songs, "--out", base + "/root", "--interval-seconds", "1"});
  const auto start = std::chrono::steady_clock::now();
  int blocks = 0;
  std::vector<std::string> block;
  while (blocks < 3) {
    const std::string line = watch.line();
    // An empty line means the pipe reached EOF, that is, the watch ended.
    ASSERT_FALSE(line.empty()) << "the watch ended";
    block.push_back(line);
    if (line.rfind("PROGRESS\t", 0) == 0) continue;
    EXPECT_EQ(line.rfind("UPDATED\ttracks=0\tkeys=0\t", 0), 0u) << line;
    // Each block needs at least the scanning line, the 95 and 97 percent lines and the UPDATED
    // line that ended it.
    ASSERT_GE(block.size(), 3u);
    EXPECT_EQ(block[0], "PROGRESS\t{\"percent\":0,\"processed\":0,\"total\":0,\"status\":\"Scanning folder 1 of 1: " +
                            songs + "\"}");
    EXPECT_EQ(block[block.size() - 3],
              "PROGRESS\t{\"percent\":95,\"processed\":0,\"total\":0,\"status\":\"Replacing saved library cache\"}");
    EXPECT_EQ(block[block.size() - 2],
              "PROGRESS\t{\"percent\":97,\"processed\":0,\"total\":0,\"status\":\"Removing previous cache files\"}");
    block.clear();
    ++blocks;
  }
  // Three sweeps a second apart: the third cannot end before two intervals have passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_TRUE(watch.running());
}

TEST_F(IndexerProgram, WatchGoesOnAfterItsReaderCloses) {
  const std::string songs = library("songs", {});
  const std::string root = base + "/root";
  // The first UPDATED line shows that current.txt has been written before it is read.
  PipedChild watch({"watch", "--media-root", songs, "--out", root, "--interval-seconds", "1"});
  std::string line;
  do {
    line = watch.line();
  } while (!line.empty() && line.rfind("UPDATED", 0) != 0);
  ASSERT_FALSE(line.empty());
  const std::string first = text_of(fs::path(root) / "current.txt");
  watch.close_pipe();
  // The next sweeps write into a pipe nobody reads; they still publish.
  std::string now = first;
  // Polls every 100 ms for up to about six seconds for current.txt to change, which shows a later
  // sweep published without a reader on the pipe.
  for (int i = 0; i < 60 && now == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = text_of(fs::path(root) / "current.txt");
  }
  EXPECT_NE(now, first);
  // After a further 300 ms the watch must still be alive, not ended by writing to the closed pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(watch.running());
}

TEST_F(IndexerProgram, ALockHeldByAnotherProcessFailsTheSweep) {
  // flock -n holds writer.lock while a shell creates the ready file and sleeps for 30 seconds.
  // Both processes call setpgid, so the group exists whichever runs first, and kill(-holder) then
  // ends flock, the shell and sleep together, which frees the lock.
  if (!test::have_tool("flock")) GTEST_SKIP() << "flock(1) is not installed";
  const std::string songs = library("songs", {});
  const std::string root = base + "/root";
  fs::create_directories(root);
  const std::string ready = base + "/ready";
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::setpgid(0, 0);
    const std::string script = "echo > '" + ready + "'; exec sleep 30";
    ::execlp("flock", "flock", "-n", (root + "/writer.lock").c_str(), "sh", "-c", script.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(holder, holder);
  // Waits up to five seconds (500 × 10 ms) for the ready file, which means the lock is held.
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Program p = run_child(tmp, {"rebuild", "--media-root", songs, "--out", root});
  const Program built = run_child(tmp, {"build", "--media-root", songs, "--out", root});
  ::kill(-holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(p.status, 1);
  // Standard output is "FAILED" alone, with no PROGRESS lines, so a busy lock fails the sweep
  // before any scanning. Build also fails, and no .staging folder is created.
  EXPECT_EQ(p.out, "FAILED\n");
  EXPECT_EQ(p.err, "tesk-indexer: index sweep failed: index writer is busy\nError: \"index writer is busy\"\n");
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(built.err, "Error: \"index writer is busy\"\n");
  EXPECT_FALSE(fs::exists(fs::path(root) / ".staging"));
}

}  // namespace
}  // namespace tesk::indexer
