/*
 * Runs the built tesk_markwell binary through the shell and checks its exit codes and exact output
 * streams. The cases are capabilities, data encode and decode, the standard-input cap, usage
 * errors, MP3 review and the GCF and auto round trips. One more test calls run_tag_review in
 * process with temporary-file streams. The tests that need ffmpeg skip when it is not installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "id3_fixture.hpp"
#include "review.hpp"
#include "support.hpp"

namespace tesk::cli {
namespace {

// TESK_MARKWELL_BIN gives the program's path. Every shell command wraps it in single quotes.
const std::string kBinary = TESK_MARKWELL_BIN;

// One run of the built program through the shell: exit code and both output streams.
struct Program {
  int code = -1;
  std::string out;
  std::string err;
};

// input_pipe is a shell prefix ending in "| ", so whatever it produces becomes the program's
// standard input. Both output streams are redirected to fixed files in dir, so each run overwrites
// the previous one's.
Program run_program(const test::TempDir& dir, const std::string& arguments, const std::string& input_pipe = "") {
  const std::string out = (dir / "stdout").string();
  const std::string err = (dir / "stderr").string();
  Program p;
  p.code = test::run(input_pipe + "'" + kBinary + "' " + arguments + " >'" + out + "' 2>'" + err + "'");
  p.out = test::text_of(test::read_file(out));
  p.err = test::text_of(test::read_file(err));
  return p;
}

// The error line report_failure writes for a usage error: the prefix, the usage text and a line
// feed.
const std::string kUsageLine = "Tesk Markwell: " + std::string(kUsageText) + "\n";

TEST(MarkwellProgram, Capabilities) {
  test::TempDir dir;
  const Program p = run_program(dir, "capabilities");
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.out,
            R"({"schemaVersion":1,"tool":"TeskMarkwell","version":"0.20.0","formats":["json","gcf","auto"],)"
            R"("commands":["capabilities","data encode","data decode","data stats","inspect","compatibility",)"
            R"("id3v1","legacy"],"maximumBytes":67108864,"dataCommandsReadOnly":true,"mediaCommandsReadOnly":true})"
            "\n");
  EXPECT_EQ(p.err, "");

  // The automation front refuses an extra argument itself. It answers in JSON on standard error,
  // not with the usage text.
  const Program extra = run_program(dir, "capabilities x");
  EXPECT_EQ(extra.code, 1);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err, "{\"schemaVersion\":1,\"status\":\"error\",\"message\":\"capabilities accepts only --format\"}\n");
}

TEST(MarkwellProgram, DataEncodeThenDecodeGivesTheCompactJsonBack) {
  test::TempDir dir;
  const std::string json = R"({"title":"Song","year":2024,"tracks":[{"n":1,"name":"One"},{"n":2,"name":"Two"}]})";
  test::write_file(dir / "f.json", json + "\n");
  const std::string out = (dir / "stdout").string();
  // The encoder's standard output is piped into the decoder, which reads "-" as standard input.
  // The JSON must come back compact and byte for byte identical.
  const int code = test::run("'" + kBinary + "' data encode '" + (dir / "f.json").string() + "' | '" + kBinary +
                             "' data decode - >'" + out + "'");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::text_of(test::read_file(out)), json + "\n");

  // GCF output already ends in a line feed and gets no second one.
  const Program encoded = run_program(dir, "data encode '" + (dir / "f.json").string() + "'");
  EXPECT_EQ(encoded.code, 0);
  EXPECT_EQ(encoded.out,
            "GCF profile=generic\ntitle=Song\nyear=2024\n## tracks [2]{n,name}\n1|One\n2|Two\n");
}

TEST(MarkwellProgram, DataInputCapOnStandardInput) {
  test::TempDir dir;
  // 67,108,865 spaces, one byte over the 67,108,864 maximumBytes that capabilities reports. The
  // cap therefore holds for piped input, not only for files.
  const Program p = run_program(dir, "data decode -", "head -c 67108865 /dev/zero | tr '\\0' ' ' | ");
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "{\"schemaVersion\":1,\"status\":\"error\",\"message\":\"Structured input exceeds byte limit\"}\n");
}

TEST(MarkwellProgram, FormatOptionBeforeTheSubcommandIsTheUsageMessage) {
  test::TempDir dir;
  test::write_file(dir / "f.json", "{}");
  // --format is accepted only after the subcommand and its file, so this order gets the data usage
  // message.
  const Program p = run_program(dir, "data --format gcf encode '" + (dir / "f.json").string() + "'");
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.err,
            "{\"schemaVersion\":1,\"status\":\"error\",\"message\":\"Usage: data encode|decode|stats FILE|- "
            "[--format json|gcf|auto]\"}\n");
}

TEST(MarkwellProgram, OtherCommandsGiveTheUsageText) {
  test::TempDir dir;
  // No command, a missing file, an extra argument, a wrongly cased command name, compatibility
  // without a plan, and legacy with an extra argument all get the plain usage line.
  for (const std::string arguments : {"", "inspect", "inspect a.mp3 x", "Capabilities", "compatibility a.mp3",
                                       "legacy a.mp3 p.json x --format gcf"}) {
    const Program p = run_program(dir, arguments);
    EXPECT_EQ(p.code, 1) << arguments;
    EXPECT_EQ(p.out, "") << arguments;
    EXPECT_EQ(p.err, kUsageLine) << arguments;
  }
  // The format value is case sensitive and may not be left out. Either mistake gets its own
  // message, not the usage text.
  for (const std::string arguments : {"inspect a.mp3 --format JSON", "inspect a.mp3 --format"}) {
    const Program p = run_program(dir, arguments);
    EXPECT_EQ(p.code, 1) << arguments;
    EXPECT_EQ(p.err, "Tesk Markwell: --format requires json, gcf or auto\n") << arguments;
  }
}

TEST(MarkwellProgram, ReviewsAnMp3AndSeparatesReportFromErrors) {
  test::TempDir dir;
  const auto mp3 = dir / "a.mp3";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  ASSERT_TRUE(test::mp3_made(mp3, "-id3v2_version 3 -metadata title=T -metadata artist=A"));
  const Program inspect = run_program(dir, "inspect '" + mp3.string() + "'");
  EXPECT_EQ(inspect.code, 0);
  EXPECT_EQ(inspect.out, "{\"title\":\"T\",\"artist\":\"A\"}\n");
  EXPECT_EQ(inspect.err, "");

  const Program missing = run_program(dir, "inspect '" + (dir / "none.mp3").string() + "'");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.substr(0, 15), "Tesk Markwell: ");

  // Two TIT2 frames leave a conversion choice open: the report is printed and the exit code is 2.
  using namespace test::id3fx;
  test::write_file(dir / "two.mp3",
                   tag(3, 0, concat({v23_frame("TIT2", latin1_text("A")), v23_frame("TIT2", latin1_text("B"))})));
  test::write_file(dir / "plan.json", "{\"version\":4}");
  const Program open = run_program(dir, "compatibility '" + (dir / "two.mp3").string() + "' '" +
                                            (dir / "plan.json").string() + "' --format auto");
  // Exit code 2 still prints the report on standard output. The error text is shown only if the
  // check fails.
  EXPECT_EQ(open.code, 2) << open.err;
  EXPECT_NE(open.out.find("ready"), std::string::npos);
}

TEST(MarkwellProgram, GcfAndAutoReportsDecodeBackToTheJsonReport) {
  test::TempDir dir;
  const auto mp3 = dir / "a.mp3";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  ASSERT_TRUE(test::mp3_made(mp3, "-id3v2_version 3 -metadata title=T -metadata artist=A -metadata album=B"));
  test::write_file(dir / "plan.json", "{\"version\":4}");
  const std::string file = "'" + mp3.string() + "'";
  const std::string plan = "'" + (dir / "plan.json").string() + "'";
  const std::string decoded = (dir / "decoded").string();
  // Each command's JSON output is the reference. Its gcf and auto forms, decoded again, must equal
  // it byte for byte.
  for (const std::string& command : {"inspect " + file, "legacy " + file, "id3v1 " + file,
                                     "compatibility " + file + " " + plan}) {
    const Program json = run_program(dir, command);
    ASSERT_EQ(json.code, 0) << command << ": " << json.err;
    for (const char* format : {"gcf", "auto"}) {
      const int code = test::run("'" + kBinary + "' " + command + " --format " + format + " | '" + kBinary +
                                 "' data decode - >'" + decoded + "'");
      EXPECT_EQ(code, 0) << command << " " << format;
      EXPECT_EQ(test::text_of(test::read_file(decoded)), json.out) << command << " " << format;
    }
  }
}

TEST(MarkwellCommandLine, RunsInProcessWithGivenStreams) {
  // The in, out and err files are shared by both calls below. The error stream therefore holds
  // only the usage line from the first call, and the output stream holds only the second call's
  // report.
  ConsoleStreams streams{std::tmpfile(), std::tmpfile(), std::tmpfile()};
  EXPECT_EQ(run_tag_review({"unknown", "x"}, streams), 1);
  EXPECT_EQ(run_tag_review({"capabilities", "--format", "auto"}, streams), 0);
  EXPECT_EQ(test::stream_contents(streams.err), kUsageLine);
  // With "auto" this report came out as GCF, because the output begins with the GCF header.
  EXPECT_EQ(test::stream_contents(streams.out).substr(0, 20), "GCF profile=generic\n");
  std::fclose(streams.in);
  std::fclose(streams.out);
  std::fclose(streams.err);
}

}  // namespace
}  // namespace tesk::cli
