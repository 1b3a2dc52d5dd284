/*
 * Tests lrc_parse and parse_lrc_timestamp. Each line must be metadata, one or more leading
 * timestamps with text, or blank. Timestamps become cues sorted stably by time, and metadata is
 * kept in file order, with any offset reported but never applied to the times. The refusal cases
 * pin each exact message, including the 1-based line number for malformed lines and every size and
 * count limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lrc/lrc.hpp"

namespace tesk::lrc {
namespace {

// Returns the cues member as JSON text. On a failed parse it records a test failure and returns an
// empty string.
std::string parsed_cues(std::string_view text) {
  auto report = lrc_parse(text);
  EXPECT_TRUE(report.ok()) << text << ": " << (report.ok() ? "" : report.error());
  return report.ok() ? json::to_text(report->get("cues")) : std::string();
}

// Returns the error sentence. A successful parse counts as a test failure and gives an empty
// string.
std::string parse_error(std::string_view text) {
  auto report = lrc_parse(text);
  EXPECT_FALSE(report.ok()) << text;
  return report.ok() ? std::string() : report.error();
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(LrcParse, TimedLines) {
  // Two fraction digits are hundredths (12.34 is 12340 ms), one digit is tenths (.5 is 500 ms),
  // and three digits are milliseconds. Several leading timestamps each make a cue with the same
  // text. Only timestamps at the very start count, so after a space or a non-time bracket the rest
  // is text. Repeated byte order marks and blank lines are skipped. The stable sort keeps b before
  // c at 2000.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[00:12.34]Hello", R"([{"time":12340,"text":"Hello"}])"},
      {"[0:05]x", R"([{"time":5000,"text":"x"}])"},
      {"[1:02.5]x", R"([{"time":62500,"text":"x"}])"},
      {"[00:01.05]x", R"([{"time":1050,"text":"x"}])"},
      {"[00:01.005]x", R"([{"time":1005,"text":"x"}])"},
      {"[00:00]", R"([{"time":0,"text":""}])"},
      {"[71582:47.295]max", R"([{"time":4294967295,"text":"max"}])"},
      {"[00:05.00][00:01.00]Hi", R"([{"time":1000,"text":"Hi"},{"time":5000,"text":"Hi"}])"},
      {"[00:01.00][chorus]Sing", R"([{"time":1000,"text":"[chorus]Sing"}])"},
      {"[00:01.00] [00:02.00] spaced", R"([{"time":1000,"text":" [00:02.00] spaced"}])"},
      {"[00:01.00]a <b> c", R"([{"time":1000,"text":"a <b> c"}])"},
      {"[00:01.00]a <0:2> b", R"([{"time":1000,"text":"a <0:2> b"}])"},
      {"[00:02.00]b\n[00:01.00]a\n[00:02.00]c",
       R"([{"time":1000,"text":"a"},{"time":2000,"text":"b"},{"time":2000,"text":"c"}])"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[00:01.00]after marks", R"([{"time":1000,"text":"after marks"}])"},
      {"\n\n[00:01.00]x\n\n", R"([{"time":1000,"text":"x"}])"},
      {"[00:01.00]日本語", R"([{"time":1000,"text":"日本語"}])"},
  };
  for (const auto& [text, cues] : cases) EXPECT_EQ(parsed_cues(text), cues) << text;
}

TEST(LrcParse, ReorderedTellsWhetherSortingMovedCues) {
  // Equal times in file order do not count as moved; only a sort that changes the order sets the
  // flag.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[00:05.00][00:01.00]Hi", true},
      {"[00:01.00]a\n[00:02.00]b", false},
      {"[00:01.00]a\n[00:01.00]b", false},
      {"[00:02.00]b\n[00:01.00]a", true},
  };
  for (const auto& [text, reordered] : cases) {
    auto report = lrc_parse(text);
    ASSERT_TRUE(report.ok()) << text;
    EXPECT_EQ(report->get("reordered"), json::Value(reordered)) << text;
  }
}

TEST(LrcParse, ReportWithMetadataAndOffset) {
  // Metadata after the cues is still collected, in file order. Values keep their leading space and
  // keys keep their case. "OFFSET" is still taken as the offset, yet the cue time stays 1000
  // because the offset is only reported.
  auto report = lrc_parse("[ar:Some Artist]\n[ti: x]\n[OFFSET:-250]\n[00:01.00]a\n[id:ar]\n");
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(json::to_text(*report),
            R"({"ok":true,"cues":[{"time":1000,"text":"a"}],"metadata":[{"key":"ar","value":"Some Artist"},)"
            R"({"key":"ti","value":" x"},{"key":"OFFSET","value":"-250"},{"key":"id","value":"ar"}],)"
            R"("offsetMs":-250,"offsetApplied":false,"reordered":false})");
}

TEST(LrcParse, OffsetValues) {
  const std::vector<std::pair<std::string, json::Value>> cases = {
      {"[offset:+500]", json::Value(500)},
      {"[Offset:2147483647]", json::Value(2147483647)},
      {"[offset:-2147483648]", json::Value(std::int64_t{-2147483648})},
      {"[al:x]", json::Value()},
  };
  for (const auto& [line, offset] : cases) {
    auto report = lrc_parse(line + "\n[00:01.00]x");
    ASSERT_TRUE(report.ok()) << line;
    EXPECT_EQ(report->get("offsetMs"), offset) << line;
    EXPECT_EQ(report->get("offsetApplied"), json::Value(false));
  }
}

TEST(LrcParse, CrLfReadsLikeLf) {
  const std::string lf = "[ar:A]\n[00:02.00]two\n\n[00:01.00]one\n";
  std::string crlf;
  // Every "\n" is replaced by "\r\n", so the two texts differ only in line endings and must give
  // identical reports.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = lrc_parse(lf);
  auto b = lrc_parse(crlf);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(json::to_text(*a), json::to_text(*b));
  // A CR at the very end of the last line goes as well.
  EXPECT_EQ(parsed_cues("[00:01.00]x\r"), R"([{"time":1000,"text":"x"}])");
}

TEST(LrcParse, Refusals) {
  const std::string offset = "LRC offset must be a signed 32-bit millisecond integer";
  const std::string line_break = "LRC text exceeds limits or contains an embedded line break/NUL";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[00:01.00]a\n[00:02.00]b\n[abc", "LRC line 3: missing closing bracket"},
      {"[00:01.00]a\r\n\r\n[00:02.00][00:03.00", "LRC line 3: missing closing bracket"},
      {"[00:60.00]x", "LRC line 1: expected a timestamp or metadata tag"},
      {"[00:01.00]a\nplain words", "LRC line 2: expected a timestamp or metadata tag"},
      {"[ar:x] tail", "LRC line 1: expected a timestamp or metadata tag"},
      {"[01:00:00]x", "LRC line 1: expected a timestamp or metadata tag"},
      {"[71582:47.296]x", "LRC line 1: expected a timestamp or metadata tag"},
      {"[123456789:00]x", "LRC line 1: expected a timestamp or metadata tag"},
      {"[00:60.00]", "Invalid LRC metadata key"},
      {"[00:12.]", "Invalid LRC metadata key"},
      {"[ke y:v]\n[00:01.00]x", "Invalid LRC metadata key"},
      {"[:v]\n[00:01.00]x", "Invalid LRC metadata key"},
      {"[" + std::string(65, 'k') + ":v]", "Invalid LRC metadata key"},
      {"[nocolon]", "Invalid LRC metadata"},
      {"[a:b[c]", "LRC metadata cannot contain brackets"},
      {"[a:" + std::string(1025, 'v') + "]", line_break},
      {"[ar:Artist]", "LRC needs 1–4096 timed lines"},
      {"", "LRC needs 1–4096 timed lines"},
      {"\xEF\xBB\xBF\r\n", "LRC needs 1–4096 timed lines"},
      {"[00:01.00]sing <00:01.50>word", "Enhanced word-timed LRC requires a separate reviewed conversion"},
      {"[00:01.00]a <b> <00:02>c", "Enhanced word-timed LRC requires a separate reviewed conversion"},
      {"[offset:1]\n[offset:2]\n[00:01.00]x", "Multiple LRC offsets require explicit resolution"},
      {"[offset: 5]\n[00:01.00]x", offset},
      {"[offset:5.0]\n[00:01.00]x", offset},
      {"[offset:2147483648]\n[00:01.00]x", offset},
      {"[offset:-2147483649]\n[00:01.00]x", offset},
      {"[offset:+]\n[00:01.00]x", offset},
      {"[00:01.00]a\rb", line_break},
      {"[00:01.00]" + std::string(65537, 't'), line_break},
      {std::string("[00:01.00]x\0", 12), "LRC exceeds 256 KiB or contains NUL"},
      {"[00:01.00]" + std::string(262144 - 10 + 1, 't'), "LRC exceeds 256 KiB or contains NUL"},
      {"[00:01.00]" + std::string(40000, 'a') + "\n[00:02.00]" + std::string(30000, 'b'),
       "LRC exceeds 65536 lyric text bytes"},
      {repeat("[00:00]", 4097) + "x", "Too many timestamps on one LRC line"},
      {repeat("[00:00]x\n", 4097), "At most 4096 LRC timed lines are supported"},
      {repeat("[00:00]", 4096) + "x\n[00:01]y", "At most 4096 LRC timed lines are supported"},
      {repeat("[ar:x]\n", 129) + "[00:01]y", "At most 128 LRC metadata tags are supported"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text.substr(0, 80);
}

TEST(LrcParse, ManyTimesOnALongLineCountTheTextEachTime) {
  // 4096 tags sharing a 60,000-byte text: refused by the total, without copying the text 4096 times.
  const std::string text = repeat("[00:00]", 4096) + std::string(60000, 'a');
  EXPECT_EQ(parse_error(text), "LRC exceeds 65536 lyric text bytes");
  // 4096 × 16 = 65536 meets the total exactly and is accepted, so the limit is inclusive. The
  // expected size is 4096 cue texts, each with a trailing comma, minus the last comma plus the two
  // array brackets, hence the + 1.
  EXPECT_EQ(parsed_cues(repeat("[00:00]", 4096) + std::string(16, 'a')).size(),
            4096 * std::string(R"({"time":0,"text":"aaaaaaaaaaaaaaaa"},)").size() + 1);
}

TEST(LrcTimestamp, Forms) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"00:12.34", 12340}, {"0:05", 5000},          {"1:02.5", 62500},      {"00:01.005", 1005},
      {"99999999:00", std::nullopt},                {"00000001:00", 60000}, {"000000001:00", std::nullopt},
      {"00:5", std::nullopt},                       {"00:005", std::nullopt}, {"00:60", std::nullopt},
      {"00:59.9999", std::nullopt},                 {"00:12.", std::nullopt}, {":12", std::nullopt},
      {"01:02:03", std::nullopt},                   {"a:12", std::nullopt},   {"00:1a", std::nullopt},
      {"+1:00", std::nullopt},                      {"", std::nullopt},       {"71582:47.295", 4294967295u},
      {"71582:47.296", std::nullopt},
  };
  for (const auto& [tag, time] : cases) EXPECT_EQ(parse_lrc_timestamp(tag), time) << tag;
}

}  // namespace
}  // namespace tesk::lrc
