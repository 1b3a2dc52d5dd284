/*
 * Drives the tag review command line through run_tag_review with argument lists, and checks the
 * exit code, standard output and standard error of each run. Each test writes its input files into
 * the fixture's temporary directory. Those files are built from the ID3 fixture helpers: a tag
 * made from the frame builders, followed by filler bytes, and in some tests an ID3v1 tail. The
 * cases cover the four commands, the placement and values of --format, plan size limits and
 * shapes, exit code 2 for unresolved choices, short and non-regular inputs, and that no run
 * changes its input files.
 */
#include "markwell/tag_review.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "id3_fixture.hpp"
#include "id3v1_tail.hpp"
#include "legacy/legacy.hpp"
#include "structured/structured.hpp"
#include "support.hpp"

namespace tesk::markwell {
namespace {

using namespace test::id3fx;
using test::Bytes;
using test::TempDir;

// The exact standard error text expected for every malformed command line; it is compared byte for
// byte, so any change to the tool's usage text must be made here too.
const std::string kUsage =
    "Tesk Markwell: Usage: tesk-markwell inspect <file.mp3>\n"
    "       tesk-markwell compatibility <file.mp3> <plan.json>\n"
    "       tesk-markwell id3v1 <file.mp3> [plan.json]\n"
    "       tesk-markwell legacy <file.mp3> [plan.json]\n"
    "Plans accept JSON/GCF; --format json|gcf|auto selects report output.\n"
    "Reviews are read-only; exit 2 means unresolved choices.\n";

// A v2.3 or v2.4 tag holding one Latin-1 TIT2 frame.
Bytes tag_with_title(int version, const std::string& title) {
  // Single-byte text, so the title's bytes appear unchanged in the tag and the tests can expect
  // the same string back in the reports.
  const Bytes body = latin1_text(title);
  // The frame builder follows the version, because v2.3 and v2.4 frames are encoded differently;
  // any version other than 4 gets a v2.3 frame.
  return tag(static_cast<std::uint8_t>(version), 0, version == 4 ? v24_frame("TIT2", body) : v23_frame("TIT2", body));
}

// A version 2 tag with its three-character frame id, which only the legacy command accepts.
Bytes v22_tag() { return tag(2, 0, v22_frame("TT2", latin1_text("Old"))); }

Bytes with_audio(Bytes tag) {
  // Appends 400 filler bytes that cycle through 0xFF down to 0xF9 (i = 0 gives 0xFF, i = 6 gives
  // 0xF9, i = 7 gives 0xFF again). A reader therefore has to stop at the tag's announced size
  // rather than at the end of the file.
  for (int i = 0; i < 400; ++i) tag.push_back(static_cast<std::uint8_t>(0xFF - (i % 7)));
  return tag;
}

// Each test gets its own TempDir, which lives as long as the test, so file names can be reused
// across tests.
class TagReview : public ::testing::Test {
 protected:
  // Writes the bytes under dir_, overwriting any earlier file of the same name, and returns the
  // path as the string argument run_tag_review takes.
  std::string file(const std::string& name, const Bytes& bytes) {
    const auto path = dir_ / name;
    test::write_file(path, bytes);
    return path.string();
  }
  // Text overload, used for plans.
  std::string file(const std::string& name, const std::string& text) { return file(name, test::bytes_of(text)); }
  TempDir dir_;
};

// A title-only v2.3 tag gives a compact one-line JSON object with exit 0 and nothing on standard
// error.
TEST_F(TagReview, InspectPrintsTheBasicFields) {
  const auto mp3 = file("a.mp3", with_audio(tag_with_title(3, "T")));
  const RunOutput run = run_tag_review({"inspect", mp3});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "{\"title\":\"T\"}\n");
  EXPECT_EQ(run.err, "");
}

// Skipped when ffmpeg is absent. Only the first 25 characters are compared
// ({"title":"T","artist":"A" with no closing brace), so any further keys the tool reports after
// these two do not fail the test.
TEST_F(TagReview, InspectOfAnMp3MadeByFfmpeg) {
  const auto path = dir_ / "made.mp3";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  ASSERT_TRUE(test::mp3_made(path, "-id3v2_version 3 -metadata title=T -metadata artist=A"));
  const RunOutput run = run_tag_review({"inspect", path.string()});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out.substr(0, 25), "{\"title\":\"T\",\"artist\":\"A\"");
}

// A file with no tag at all is not an error: the inspect command reports an empty object with exit
// 0.
TEST_F(TagReview, TaglessFilePrintsAnEmptyObject) {
  const RunOutput run = run_tag_review({"inspect", file("plain.mp3", with_audio({}))});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "{}\n");
}

// The same v2.2 file is refused by inspect (exit 1, empty standard output) but reviewed by legacy,
// whose report names the source version.
TEST_F(TagReview, StrictCommandsRefuseVersion2WhileLegacyReviewsIt) {
  const auto mp3 = file("old.mp3", with_audio(v22_tag()));
  const RunOutput inspect = run_tag_review({"inspect", mp3});
  EXPECT_EQ(inspect.code, 1);
  EXPECT_EQ(inspect.out, "");
  EXPECT_EQ(inspect.err, "Tesk Markwell: Unsupported ID3 version\n");
  const RunOutput legacy = run_tag_review({"legacy", mp3});
  EXPECT_EQ(legacy.code, 0) << legacy.err;
  EXPECT_NE(legacy.out.find("\"sourceVersion\":2"), std::string::npos) << legacy.out;
}

// Each usage case is refused with the full usage text: no command, a missing file, compatibility
// without a plan, an extra argument, too many arguments, --format given twice, and a command in
// the wrong case.
TEST_F(TagReview, ArgumentErrors) {
  const auto mp3 = file("a.mp3", with_audio(tag_with_title(3, "T")));
  const std::vector<std::vector<std::string>> usage_cases = {
      {},
      {"inspect"},
      {"compatibility", mp3},
      {"inspect", mp3, "x"},
      {"id3v1", mp3, "p", "x"},
      {"inspect", mp3, "--format", "json", "--format", "gcf"},
      {"Inspect", mp3},
  };
  for (const auto& args : usage_cases) {
    const RunOutput run = run_tag_review(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
  // Values of --format are checked separately and give their own sentence: the match is
  // case-sensitive, a missing value is refused, and a bad value placed before the command is still
  // reported as a format error rather than as usage.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"inspect", mp3, "--format", "JSON"}, std::vector<std::string>{"inspect", mp3, "--format"},
        std::vector<std::string>{"--format", "\xFF", "inspect", mp3}}) {
    const RunOutput run = run_tag_review(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Tesk Markwell: --format requires json, gcf or auto\n");
  }
}

// The option gives the same output whether it comes before or after the command's arguments, and
// GCF output starts with the letters GCF.
TEST_F(TagReview, FormatOptionMayStandAnywhere) {
  const auto mp3 = file("a.mp3", with_audio(tag_with_title(3, "T")));
  const RunOutput before = run_tag_review({"--format", "gcf", "inspect", mp3});
  const RunOutput after = run_tag_review({"inspect", mp3, "--format", "gcf"});
  EXPECT_EQ(before.code, 0);
  EXPECT_EQ(before.out, after.out);
  EXPECT_EQ(before.out.substr(0, 3), "GCF");
  // For legacy, both gcf and auto output are decoded back to a value and reprinted as JSON. The
  // result must equal the default JSON output, so every format carries the same report.
  for (const char* format : {"gcf", "auto"}) {
    const RunOutput run = run_tag_review({"legacy", mp3, "--format", format});
    ASSERT_EQ(run.code, 0) << run.err;
    const RunOutput json = run_tag_review({"legacy", mp3});
    // The trailing newline is dropped before decoding; the 64 MiB cap only bounds the decoder and
    // is well above the report's size.
    auto decoded = structured_decode(run.out.substr(0, run.out.size() - 1), 67108864);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(json::to_text(*decoded) + "\n", json.out);
  }
}

TEST_F(TagReview, PlanLimitsAndShapes) {
  const auto mp3 = file("a.mp3", with_audio(tag_with_title(3, "T")));
  // A plan at the limit is decoded (and then judged as JSON); one byte more is refused before decoding.
  const std::string at_limit = "{}" + std::string(33554432 - 2, ' ');
  // The at-limit plan may pass or fail later checks; only the absence of the size message is
  // required.
  const RunOutput decoded = run_tag_review({"compatibility", mp3, file("p1.json", at_limit)});
  EXPECT_EQ(decoded.err.find("exceeds"), std::string::npos) << decoded.err;
  const RunOutput over = run_tag_review({"compatibility", mp3, file("p2.json", at_limit + " ")});
  EXPECT_EQ(over.err, "Tesk Markwell: Compatibility plan exceeds 32 MiB\n");
  EXPECT_EQ(over.code, 1);

  // The id3v1 command has a smaller limit: "{}" plus spaces makes exactly 524288 bytes, or 512
  // KiB.
  const std::string v1_limit = "{}" + std::string(524288 - 2, ' ');
  const RunOutput v1_ok = run_tag_review({"id3v1", mp3, file("p3.json", v1_limit)});
  // Only the id3v1 run is expected to succeed here, because "{}" is read as a preserve plan.
  EXPECT_EQ(v1_ok.code, 0) << v1_ok.err;  // the preserve plan "{}" on a file without a tail
  EXPECT_NE(v1_ok.out.find(R"("action":"preserve")"), std::string::npos) << v1_ok.out;
  const RunOutput v1_over = run_tag_review({"id3v1", mp3, file("p4.json", v1_limit + " ")});
  EXPECT_EQ(v1_over.err, "Tesk Markwell: ID3v1 plan exceeds 512 KiB\n");
  // Legacy shares the 32 MiB limit but names itself in the message.
  const RunOutput legacy_over = run_tag_review({"legacy", mp3, file("p5.json", at_limit + " ")});
  EXPECT_EQ(legacy_over.err, "Tesk Markwell: Legacy plan exceeds 32 MiB\n");

  // A plan that is valid but not an object is refused with a different sentence by compatibility
  // than by legacy and id3v1.
  const auto array_plan = file("array.json", "[]");
  EXPECT_EQ(run_tag_review({"compatibility", mp3, array_plan}).err, "Tesk Markwell: Plan must be a JSON object\n");
  EXPECT_EQ(run_tag_review({"legacy", mp3, array_plan}).err, "Tesk Markwell: Plan must be an object\n");
  EXPECT_EQ(run_tag_review({"id3v1", mp3, array_plan}).err, "Tesk Markwell: Plan must be an object\n");
}

TEST_F(TagReview, UnresolvedChoicesPrintTheReportAndExit2) {
  // Two TIT2 frames leave a choice open in a conversion.
  const Bytes two_titles =
      tag(3, 0, concat({v23_frame("TIT2", latin1_text("A")), v23_frame("TIT2", latin1_text("B"))}));
  // Exit code 2 still prints the report on standard output, with ready false.
  const auto mp3 = file("two.mp3", with_audio(two_titles));
  const RunOutput run = run_tag_review({"compatibility", mp3, file("plan.json", "{\"version\":4}")});
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_NE(run.out.find("\"ready\":false"), std::string::npos) << run.out;

  // An ID3v1 sync that does not fit is not ready either.
  const auto v1 = file("v1.mp3", concat({with_audio(tag_with_title(3, "T")), test::build_tail({})}));
  // The title holds 31 characters, one more than the 30-byte ID3v1 title field, so the sync cannot
  // be carried out exactly and stays unresolved.
  const std::string plan =
      R"({"action":"sync","fields":{"title":["0123456789012345678901234567890"],"artist":[],"album":[],"year":[],"track":[],"genre":[],"comment":[]}})";
  const RunOutput sync = run_tag_review({"id3v1", v1, file("v1.json", plan)});
  EXPECT_EQ(sync.code, 2) << sync.err;
}

TEST_F(TagReview, Id3v1ReadsOnlyTheTail) {
  Bytes small(100, 'x');
  // 100 bytes cannot hold a 128-byte tail, so the command reports no tail with exit 0 rather than
  // failing.
  const RunOutput run = run_tag_review({"id3v1", file("short.mp3", small)});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("\"present\":false"), std::string::npos) << run.out;

  // Behind a leading tag and audio, the last 128 bytes are the tail.
  const auto tagged =
      file("tagged.mp3", concat({with_audio(tag_with_title(3, "Lead")), test::build_tail({.title = "Tail"})}));
  // The leading v2.3 title "Lead" must not leak into the tail report; only "Tail" from the last
  // 128 bytes is expected.
  const RunOutput tail = run_tag_review({"id3v1", tagged});
  EXPECT_EQ(tail.code, 0) << tail.err;
  EXPECT_NE(tail.out.find(R"("present":true)"), std::string::npos) << tail.out;
  EXPECT_NE(tail.out.find(R"("title":"Tail")"), std::string::npos) << tail.out;
}

TEST_F(TagReview, TruncatedTagIsJudgedByTheLibrary) {
  Bytes tag = tag_with_title(3, "Title");
  // The header still announces the full size, but the last 3 bytes of the frame data are gone and
  // no audio follows, so the announced tag runs past the end of the file.
  tag.resize(tag.size() - 3);
  const RunOutput run = run_tag_review({"inspect", file("cut.mp3", tag)});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Tesk Markwell: Truncated ID3 tag\n");
}

// A cover makes the tag hundreds of kilobytes: the commands must see exactly the tag's bytes, no more and no
// fewer, as a review of the same bytes in memory does.
TEST_F(TagReview, LargeTagIsReviewedAsTheBytesInMemory) {
  // Frame body: a MIME string, a few fixed bytes, then filler up to 300000 bytes, which makes the
  // tag far larger than any small read buffer.
  Bytes apic = latin1_text("image/png");
  apic.insert(apic.end(), {0, 3, 0});
  // Each filler byte is the top byte of i times a constant, so the bytes vary; the loop ends once
  // the body holds 300000 bytes.
  for (std::uint32_t i = 0; apic.size() < 300000; ++i) {
    apic.push_back(static_cast<std::uint8_t>(i * 2654435761u >> 24));
  }
  Bytes frames = v23_frame("TIT2", latin1_text("Covered"));
  const Bytes picture = v23_frame("APIC", apic);
  frames.insert(frames.end(), picture.begin(), picture.end());
  const Bytes tag_bytes = tag(3, 0, frames);
  const auto mp3 = file("cover.mp3", with_audio(tag_bytes));

  // The expected report is built in-process from tag_bytes alone, without audio. The command must
  // therefore read exactly the tag's bytes from the file to print the same text.
  auto report = legacy::review_legacy(id3::view(tag_bytes));
  ASSERT_TRUE(report.ok()) << report.error();
  std::string expected;
  ASSERT_TRUE(print_structured(json::Value(std::move(*report)), 0, expected).ok());
  const RunOutput legacy_run = run_tag_review({"legacy", mp3});
  EXPECT_EQ(legacy_run.code, 0) << legacy_run.err;
  EXPECT_EQ(legacy_run.out, expected);
  // The title must still be found when a large frame follows it.
  EXPECT_EQ(run_tag_review({"inspect", mp3}).out, "{\"title\":\"Covered\"}\n");
}

TEST_F(TagReview, ShortFilesAreJudgedFromWhatTheyHold) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* command;
    const char* out;
    const char* err;
  };
  // Each row gives the file bytes, the command and the exact expected output. The expected results
  // run as follows: an empty file inspects as {} but is refused by legacy; three or nine bytes are
  // too short for the 10-byte header; a full header with size 0 inspects as {}; a nonzero size
  // with no body bytes behind it is a truncated tag.
  const Case cases[] = {
      {"empty", {}, "inspect", "{}\n", ""},
      {"empty", {}, "legacy", "", "Tesk Markwell: Legacy review requires a leading ID3 tag\n"},
      {"magic", {'I', 'D', '3'}, "inspect", "", "Tesk Markwell: Truncated ID3 header\n"},
      {"nine", {'I', 'D', '3', 4, 0, 0, 0, 0, 0}, "inspect", "", "Tesk Markwell: Truncated ID3 header\n"},
      {"header", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, "inspect", "{}\n", ""},
      {"announced", {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0}, "inspect", "", "Tesk Markwell: Truncated ID3 tag\n"},
  };
  for (const Case& c : cases) {
    // Rows that share a name overwrite the same file before each run.
    const RunOutput run = run_tag_review({c.command, file(c.name, c.bytes)});
    EXPECT_EQ(run.out, c.out) << c.name << " " << c.command;
    EXPECT_EQ(run.err, c.err) << c.name << " " << c.command;
  }
}

// A FIFO would block a plain open or read until a writer appears; the command must refuse it by
// file type instead. A directory and a missing path are also refused, with their own system
// messages.
TEST_F(TagReview, NonRegularFilesAreRefusedNotWaitedOn) {
  const auto fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const RunOutput from_fifo = run_tag_review({"inspect", fifo.string()});
  EXPECT_EQ(from_fifo.code, 1);
  EXPECT_NE(from_fifo.err.find("is not a regular file"), std::string::npos);
  const RunOutput from_dir = run_tag_review({"legacy", dir_.path().string()});
  EXPECT_EQ(from_dir.code, 1);
  EXPECT_NE(from_dir.err.find("is a directory"), std::string::npos);
  const RunOutput missing = run_tag_review({"inspect", (dir_ / "none.mp3").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("No such file"), std::string::npos);
}

TEST_F(TagReview, RawPathBytesNeedNotBeUtf8) {
  // The byte 0xE9 on its own is not valid UTF-8, so the path must be passed to the filesystem as
  // raw bytes; this case also uses a v2.4 tag.
  const auto mp3 = file("caf\xE9.mp3", with_audio(tag_with_title(4, "T")));
  const RunOutput run = run_tag_review({"inspect", mp3});
  EXPECT_EQ(run.code, 0) << run.err;
}

TEST_F(TagReview, FilesAreLeftUntouched) {
  const auto mp3 = file("a.mp3", with_audio(tag_with_title(3, "T")));
  const auto plan = file("plan.json", "{\"version\":4}");
  // The stats are taken once, before all runs, so every run is compared with the original state,
  // not with the previous run.
  struct stat before_mp3 {}, before_plan {};
  ASSERT_EQ(::stat(mp3.c_str(), &before_mp3), 0);
  ASSERT_EQ(::stat(plan.c_str(), &before_plan), 0);
  const Bytes mp3_bytes = test::read_file(mp3), plan_bytes = test::read_file(plan);
  const std::vector<std::vector<std::string>> runs = {
      {"inspect", mp3},       {"legacy", mp3},       {"id3v1", mp3},
      {"compatibility", mp3, plan}, {"legacy", mp3, plan}, {"id3v1", mp3, plan},
      {"legacy", mp3, plan, "--format", "gcf"}};
  for (const auto& args : runs) {
    // The exit code is ignored, since some of these runs may legitimately end with 1 or 2; only
    // their effect on the files matters.
    run_tag_review(args);
    struct stat after_mp3 {}, after_plan {};
    ASSERT_EQ(::stat(mp3.c_str(), &after_mp3), 0);
    ASSERT_EQ(::stat(plan.c_str(), &after_plan), 0);
    EXPECT_EQ(test::read_file(mp3), mp3_bytes) << args[0];
    EXPECT_EQ(test::read_file(plan), plan_bytes) << args[0];
    // Besides equal contents, the modification time (to the nanosecond) and the size must not
    // change, which catches a rewrite of identical bytes.
    for (const auto& [before, after] : {std::pair{before_mp3, after_mp3}, std::pair{before_plan, after_plan}}) {
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << args[0];
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << args[0];
      EXPECT_EQ(after.st_size, before.st_size) << args[0];
    }
  }
}

}  // namespace
}  // namespace tesk::markwell
