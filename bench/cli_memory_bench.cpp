// The heap the tesk_markwell commands hold, run in process on files written here, with every allocation counted.
//
// `legacy` on a typical file (an ID3v2.4 tag of text frames, a 300 KB cover and padding, then audio): the whole
// command (read, review, JSON text), and beside it the same steps one by one, so what remains can be told by
// buffer. Goal: peak ≤ tag size + Base64 size of the cover + 64 KiB ("goal_KiB"; "met" is 1 when the peak is
// within it).
//
// `data encode` of report collections of 8, 16 and 64 MiB of JSON: the whole command, from reading the file to the
// GCF text written to /dev/null. Goal: peak ≤ 4× the input ("peak_x"; "met"). `data decode` of the same inputs
// beside it: decoding holds the input text and the value at once, which no encoding can go below.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.hpp"
#include "bench_support.hpp"
#include "counting_allocator.hpp"
#include "legacy/legacy.hpp"
#include "markwell/tag_review.hpp"
#include "report_fixture.hpp"
#include "structured/structured.hpp"

namespace {

using bench::Bytes;
using bench::put_frame;
using bench::text_body;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;

// A file removed when the program ends.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/cli-memory-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Bytes typical_tag() {
  Bytes frames;
  const char* const texts[][2] = {{"TIT2", "Song number 1"}, {"TPE1", "Some Artist"}, {"TALB", "Some Album"},
                                  {"TDRC", "2004"},          {"TRCK", "1/200"},       {"TCON", "Rock"},
                                  {"TSSE", "Lavf59.27.100"}};
  for (const auto& [id, text] : texts) put_frame(frames, id, text_body(3, text));
  return bench::tag_with_cover(frames);
}

// The typical tag, then 64 KiB of MPEG audio frames (silence at 128 kbit/s, 44.1 kHz).
const TempFile& typical_file() {
  static const TempFile file([] {
    const Bytes tag = typical_tag();
    std::string bytes(tag.begin(), tag.end());
    while (bytes.size() < tag.size() + 64 * kKiB) {
      std::string frame(417, '\0');
      frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x90', frame[3] = '\x64';
      bytes += frame;
    }
    return bytes;
  }());
  return file;
}

// Runs body once under the allocation counter (it is deterministic, so one run shows the peak) and gives the most
// heap held beyond what existed before.
template <class Body>
std::size_t peak_of(Body body) {
  const std::size_t baseline = bench::g_live.load();
  bench::g_peak.store(baseline);
  body();
  return bench::g_peak.load() - baseline;
}

void BM_LegacyPeakHeap(benchmark::State& state) {
  const std::string& path = typical_file().path();
  const Bytes tag = typical_tag();
  // The Base64 text of the cover as the report carries it.
  std::size_t base64 = 0;
  {
    auto report = tesk::legacy::review_legacy(tesk::id3::view(tag));
    if (bench::refused(state, report)) return;
    base64 = report->get("artwork").as_array().at(0).as_object().get("data").as_string().size();
  }
  std::size_t whole = 0, review = 0, report_held = 0, text = 0;
  for (auto _ : state) {
    whole = peak_of([&] {
      auto run = tesk::markwell::run_tag_review({"legacy", path});
      if (run.code != 0) state.SkipWithError(run.err.c_str());
      benchmark::DoNotOptimize(run.out.data());
    });
    // The steps after the read, on a tag already in memory: the review itself, then the JSON text of its report.
    std::optional<tesk::json::Value> report;
    review = peak_of([&] { report.emplace(std::move(tesk::legacy::review_legacy(tesk::id3::view(tag)).value())); });
    report_held = bench::g_live.load();
    text = peak_of([&] { benchmark::DoNotOptimize(tesk::structured_encode(*report, 0)->data()); });
    report.reset();
    report_held -= bench::g_live.load();
  }
  const std::size_t goal = tag.size() + base64 + 64 * kKiB;
  state.counters["tag_KiB"] = static_cast<double>(tag.size()) / kKiB;
  state.counters["base64_KiB"] = static_cast<double>(base64) / kKiB;
  state.counters["peak_KiB"] = static_cast<double>(whole) / kKiB;
  state.counters["goal_KiB"] = static_cast<double>(goal) / kKiB;
  state.counters["review_peak_KiB"] = static_cast<double>(review) / kKiB;
  state.counters["report_KiB"] = static_cast<double>(report_held) / kKiB;
  state.counters["text_peak_KiB"] = static_cast<double>(text) / kKiB;
  state.counters["met"] = whole <= goal ? 1 : 0;
}

// The whole `data SUBCOMMAND FILE` in process on a report collection of range(0) MiB of JSON, output to /dev/null.
void data_peak_heap(benchmark::State& state, const char* subcommand) {
  const std::size_t target = static_cast<std::size_t>(state.range(0)) * kMiB;
  std::size_t input_bytes = 0;
  const TempFile input([&] {
    std::string text = tesk::json::to_text(bench::report_collection(target));
    input_bytes = text.size();
    return text;
  }());
  std::FILE* null = std::fopen("/dev/null", "wb");
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = peak_of([&] {
      const auto outcome = tesk::run_automation_command({"data", subcommand, input.path()}, "TeskMarkwell",
                                                        "0.20.0", {stdin, null, stderr});
      if (outcome.exit_code != 0) state.SkipWithError("the data command failed");
    });
  }
  std::fclose(null);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes));
  state.counters["input_MiB"] = static_cast<double>(input_bytes) / kMiB;
  state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(input_bytes);
  state.counters["met"] = peak <= 4 * input_bytes ? 1 : 0;
}

void BM_DataEncodePeakHeap(benchmark::State& state) { data_peak_heap(state, "encode"); }
// Decoding, the yardstick of encoding: the input text and the value it decodes to.
void BM_DataDecodePeakHeap(benchmark::State& state) { data_peak_heap(state, "decode"); }

}  // namespace

BENCHMARK(BM_LegacyPeakHeap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DataEncodePeakHeap)->Arg(8)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DataDecodePeakHeap)->Arg(8)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  bench::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
