/*
 * Tests the progress-line machinery: JSON string escaping, the tab-separated PROGRESS line and its
 * percent cap, the on/off switch, the percent each sweep stage reports, the 200 ms timer, and the
 * end-of-sweep lines. The ProgressLines fixture swaps the writer for a capture into a vector and
 * the clock for a hand-set counter. It resets progress state before and after each test, so a test
 * that calls enable_progress leaves the next one with the switch off.
 */
#include "lib/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/index_build.hpp"

namespace tesk::indexer {
namespace {

// Captures the lines and scripts the clock; leaves the process as it found it.
class ProgressLines : public ::testing::Test {
 protected:
  // Every line the writer receives, in the order written.
  std::vector<std::string> lines;
  // The value the scripted clock returns; tests move time only by changing it.
  std::uint64_t now_ns = 0;

  void SetUp() override {
    // Reset before installing the hooks so each test starts with the switch off, which
    // NothingIsWrittenWhileTheSwitchIsOff relies on.
    reset_progress_for_tests();
    set_progress_writer([this](std::string_view line) { lines.emplace_back(line); });
    set_monotonic_clock([this] { return now_ns; });
  }
  void TearDown() override {
    reset_progress_for_tests();
    // The hooks capture `this`, which dies with the fixture, so they are cleared here.
    set_progress_writer(nullptr);
    set_monotonic_clock(nullptr);
  }
};

TEST(JsonText, Escaping) {
  EXPECT_EQ(escape_json_text("a\"b\\c"), "a\\\"b\\\\c");
  EXPECT_EQ(escape_json_text(std::string("\b\t\n\f\r", 5)), "\\b\\t\\n\\f\\r");
  EXPECT_EQ(escape_json_text(std::string("\0\x01\x0b\x1f", 4)), "\\u0000\\u0001\\u000b\\u001f");
  EXPECT_EQ(escape_json_text("\x7f Caf\xc3\xa9 \xc2\xb7 /"), "\x7f Caf\xc3\xa9 \xc2\xb7 /");
  EXPECT_EQ(escape_json_text(""), "");
}

TEST_F(ProgressLines, NothingIsWrittenWhileTheSwitchIsOff) {
  report_progress(10, 1, 2, "x");
  report_key_stage_start(5);
  EXPECT_TRUE(lines.empty());
  enable_progress();
  report_progress(10, 1, 2, "x");
  EXPECT_EQ(lines, (std::vector<std::string>{"PROGRESS\t{\"percent\":10,\"processed\":1,\"total\":2,\"status\":\"x\"}\n"}));
}

TEST_F(ProgressLines, LineFormAndPercentCap) {
  // A percent of 120 is capped at 99 and 99 stays 99; the largest uint64 is printed in full and a
  // zero total is allowed.
  EXPECT_EQ(progress_line(120, 18446744073709551615u, 0, "C:\\a \"b\" \xc2\xb7"),
            "PROGRESS\t{\"percent\":99,\"processed\":18446744073709551615,\"total\":0,"
            "\"status\":\"C:\\\\a \\\"b\\\" \xc2\xb7\"}\n");
  EXPECT_EQ(progress_line(99, 0, 0, ""), "PROGRESS\t{\"percent\":99,\"processed\":0,\"total\":0,\"status\":\"\"}\n");
}

// Each stage of a sweep over one empty root reports a fixed percent: 0, 20, 70, 85, 90, 95, 97.
TEST_F(ProgressLines, OneEmptyRootSweep) {
  enable_progress();
  report_walk_start(0, 1, 0, "/media/k\"a\\raoke");
  report_metadata_start(0, 1, 0, 0);
  report_key_stage_start(0);
  report_table_write(0);
  report_key_file_write(0);
  report_publication(0);
  report_cleanup(0);
  const std::vector<std::string> expected = {
      "PROGRESS\t{\"percent\":0,\"processed\":0,\"total\":0,"
      "\"status\":\"Scanning folder 1 of 1: /media/k\\\"a\\\\raoke\"}\n",
      "PROGRESS\t{\"percent\":20,\"processed\":0,\"total\":0,"
      "\"status\":\"Reading song metadata \xc2\xb7 folder 1 of 1\"}\n",
      "PROGRESS\t{\"percent\":70,\"processed\":0,\"total\":0,\"status\":\"Building search index\"}\n",
      "PROGRESS\t{\"percent\":85,\"processed\":0,\"total\":0,\"status\":\"Saving song table\"}\n",
      "PROGRESS\t{\"percent\":90,\"processed\":0,\"total\":0,\"status\":\"Saving search index\"}\n",
      "PROGRESS\t{\"percent\":95,\"processed\":0,\"total\":0,\"status\":\"Replacing saved library cache\"}\n",
      "PROGRESS\t{\"percent\":97,\"processed\":0,\"total\":0,\"status\":\"Removing previous cache files\"}\n",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(ProgressLines, StagePercents) {
  enable_progress();
  // Root 1 of 3 after 10 tracks from root 0: 70*1/3 = 23; 20*5000/10000 = 10, /3 = 3.
  report_walk(1, 3, 5000, 10, 4);
  // The metadata stage of root 1 starts at 23 + 20/3 = 29; its total is 10 + 6 = 16.
  report_metadata_start(1, 3, 10, 6);
  report_metadata(1, 3, 10, 3, 6);  // 23 + 6 + (50*3/6)/3 = 37
  // With nothing to read, the metadata share is 0, so the percent falls back to 29 and the total
  // to 10.
  report_metadata(1, 3, 10, 0, 0);
  report_key_stage(7, 10);  // 70 + 7*15/10 = 80
  const std::vector<std::string> expected = {
      "PROGRESS\t{\"percent\":26,\"processed\":14,\"total\":0,"
      "\"status\":\"Scanning folder 2 of 3 \xc2\xb7 5000 entries checked\"}\n",
      "PROGRESS\t{\"percent\":29,\"processed\":10,\"total\":16,"
      "\"status\":\"Reading song metadata \xc2\xb7 folder 2 of 3\"}\n",
      "PROGRESS\t{\"percent\":37,\"processed\":13,\"total\":16,"
      "\"status\":\"Reading song metadata \xc2\xb7 folder 2 of 3\"}\n",
      "PROGRESS\t{\"percent\":29,\"processed\":10,\"total\":10,"
      "\"status\":\"Reading song metadata \xc2\xb7 folder 2 of 3\"}\n",
      "PROGRESS\t{\"percent\":80,\"processed\":7,\"total\":10,\"status\":\"Building search index\"}\n",
  };
  EXPECT_EQ(lines, expected);
}

// With 25 roots the walk's share of a root is 20/25 = 0 in integer maths, so metadata must start
// at the same percent the walk did.
TEST_F(ProgressLines, WithTwentyFiveRootsMetadataStartsWhereTheWalkStarted) {
  enable_progress();
  for (std::uint64_t i = 0; i < 25; ++i) {
    lines.clear();
    report_walk_start(i, 25, 0, "r");
    report_metadata_start(i, 25, 0, 0);
    ASSERT_EQ(lines.size(), 2u);
    // The text before the first comma is `PROGRESS\t{"percent":N`.
    const auto percent = [](const std::string& line) { return line.substr(0, line.find(',')); };
    EXPECT_EQ(percent(lines[0]), percent(lines[1])) << i;
  }
}

// due() turns true exactly 200,000,000 ns after start, not a nanosecond earlier, and a true answer
// restarts the period.
TEST_F(ProgressLines, TimerIsDueEvery200Milliseconds) {
  ProgressTimer timer;
  now_ns = 1'000'000'000;
  timer.start();
  now_ns += 199'999'999;
  EXPECT_FALSE(timer.due());
  now_ns += 1;
  EXPECT_TRUE(timer.due());  // and restarted
  now_ns += 100'000'000;
  EXPECT_FALSE(timer.due());
  now_ns += 100'000'000;
  EXPECT_TRUE(timer.due());
}

TEST(SweepLines, EndOfSweepForms) {
  // The fields are tracks, keys, index bytes, scan ms and build ms; times print with three
  // decimals, rounded, so 0.0004 gives 0.000 and 12.3456 gives 12.346.
  BuildStats stats{3, 42, 1234, 0.0004, 12.3456};
  EXPECT_EQ(updated_line(stats), "UPDATED\ttracks=3\tkeys=42\tindexBytes=1234\tscanMs=0.000\tbuildMs=12.346\n");
  EXPECT_EQ(published_line(stats), "tesk-indexer: published 3 tracks, 42 keys, 1234 bytes in 12.346 ms\n");
  EXPECT_EQ(sweep_failed_line("index resource admission exceeded"),
            "tesk-indexer: index sweep failed: index resource admission exceeded\n");
  EXPECT_EQ(kFailedLine, "FAILED\n");
  // fixed_decimals pads with zeros to the requested count of decimals.
  EXPECT_EQ(fixed_decimals(12.5, 6), "12.500000");
  EXPECT_EQ(fixed_decimals(1234.5, 3), "1234.500");
}

}  // namespace
}  // namespace tesk::indexer
