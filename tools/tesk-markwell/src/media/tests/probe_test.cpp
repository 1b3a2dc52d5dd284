// The media probe over real files: inspections never change a file (the stream refuses changes as the indexer's
// does, and the counts show none were tried), refused plans write nothing, and the driver's own options work.
#include <gtest/gtest.h>

#include <string>

#include "audio_fixtures.hpp"
#include "lib/json.hpp"
#include "support.hpp"

namespace tesk::media {
namespace {

namespace fs = std::filesystem;

struct ProbeRun {
  int status = -1;
  std::string report;  // standard output without its line feed
  std::string counts;  // standard error
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

ProbeRun probe(const test::TempDir& dir, const fs::path& file, const std::string& options) {
  const auto out = dir / "probe.out";
  const auto err = dir / "probe.err";
  ProbeRun result;
  result.status = test::run(std::string(MEDIA_PROBE) + " " + quoted(file.string()) + " " + options + " >" +
                            quoted(out.string()) + " 2>" + quoted(err.string()));
  result.report = test::text_of(test::read_file(out));
  result.counts = test::text_of(test::read_file(err));
  if (!result.report.empty() && result.report.back() == '\n') result.report.pop_back();
  return result;
}

bool same_file(const fs::path& a, const fs::path& b) {
  return test::run("cmp -s " + quoted(a.string()) + " " + quoted(b.string())) == 0;
}

// The audio files, made once for all tests of this program; the folder goes when the program ends.
const std::vector<test::AudioFixture>& audio_files() {
  static const test::TempDir dir;
  static const std::vector<test::AudioFixture> files = test::make_audio_fixtures(dir.path());
  return files;
}

std::string error(std::string_view message) { return R"({"ok":false,"error":")" + std::string(message) + "\"}"; }

TEST(MediaProbe, InspectionNeverWritesSetsLengthOrFlushes) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("mpcenc")) GTEST_SKIP() << "ffmpeg or mpcenc not installed";
  test::TempDir dir;
  auto files = audio_files();
  ASSERT_EQ(files.size(), test::kAudioFixtureCount);
  for (const auto& magic : test::container_magic_fixtures()) {
    const auto path = dir / ("magic-" + magic.container);
    test::write_file(path, magic.bytes);
    files.push_back({path.filename().string(), magic.container, path});
  }
  for (const auto& file : files) {
    const auto original = dir / "original";
    fs::copy_file(file.path, original, fs::copy_options::overwrite_existing);
    const ProbeRun run = probe(dir, file.path, "--count-ops");
    EXPECT_EQ(run.report.find('\n'), std::string::npos) << file.name;
    const auto report = json::read(run.report);
    ASSERT_TRUE(report.ok() && report->is_object()) << file.name << ": " << run.report;
    const json::Value& ok = report->as_object().get("ok");
    ASSERT_TRUE(ok.is_bool()) << file.name;
    EXPECT_EQ(run.status, ok.as_bool() ? 0 : 1) << file.name;
    EXPECT_NE(run.counts.find(" write=0 "), std::string::npos) << file.name << ": " << run.counts;
    EXPECT_NE(run.counts.find(" setlen=0 flush=0 "), std::string::npos) << file.name << ": " << run.counts;
    EXPECT_NE(run.counts.find(" bytes_written=0\n"), std::string::npos) << file.name << ": " << run.counts;
    EXPECT_TRUE(same_file(file.path, original)) << file.name;
  }
}

TEST(MediaProbe, RefusedPlansWriteNothing) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const auto& files = audio_files();
  auto path_of = [&](const std::string& name) {
    for (const auto& file : files) {
      if (file.name == name) return file.path;
    }
    ADD_FAILURE() << name << " was not made";
    return fs::path();
  };
  const struct {
    const char* file;
    const char* plan;
    const char* message;
  } cases[] = {
      {"tone.wav", R"({"title":"x","rating":"5"})", "Unknown metadata field"},
      {"tagged.mp3", "[]", "Edits must be an object"},
      {"bare.mp3", "[]", "Edits must be an object"},
  };
  for (const auto& c : cases) {
    const auto original = path_of(c.file);
    const auto copy = dir / (std::string("copy-") + c.file);
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    const ProbeRun run = probe(dir, copy, std::string("--count-ops --plan ") + quoted(c.plan));
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_EQ(run.report, error(c.message)) << c.file;
    EXPECT_NE(run.counts.find(" write=0 "), std::string::npos) << c.file << ": " << run.counts;
    EXPECT_NE(run.counts.find(" setlen=0 flush=0 "), std::string::npos) << c.file << ": " << run.counts;
    EXPECT_TRUE(same_file(copy, original)) << c.file;
  }
}

TEST(MediaProbe, DriverOptions) {
  test::TempDir dir;
  const auto wav = dir / "head.wav";
  test::write_file(wav, test::wav_head_bytes());
  const auto plan_file = dir / "plan.json";
  test::write_file(plan_file, std::string_view(R"({"title":"x","rating":"5"})"));

  EXPECT_EQ(probe(dir, wav, "--plan-file " + quoted(plan_file.string())).report, error("Unknown metadata field"));
  EXPECT_EQ(probe(dir, wav, "--max-io 1").report,
            error("The generic tag editor is not available in this build"));
  // The first call is the size query.
  EXPECT_EQ(probe(dir, wav, "--fail-at 1").report, error("Caller stream operation failed or was cancelled"));
  // The third call is the 16-byte read, whose failure only means no magic matched; later calls fail too.
  EXPECT_EQ(probe(dir, wav, "--fail-at 3").report, error("Caller stream operation failed or was cancelled"));

  for (const std::string options :
       {"", "--plan", "--plan x --plan y", "--max-io 0", "--fail-at x", "--bogus", "--plan-file /nonexistent/plan"}) {
    const std::string file = options.empty() ? "" : quoted(wav.string());
    const int status = test::run(std::string(MEDIA_PROBE) + " " + file + " " + options + " >/dev/null 2>&1");
    EXPECT_EQ(status, 2) << options;
  }
  EXPECT_EQ(probe(dir, dir / "missing.wav", "").status, 2);
}

}  // namespace
}  // namespace tesk::media
