// The desktop program's inspections on large files, each beside the command a user would run instead, one run
// each: the DSDIFF audio identity of a 1 GB DSD file from scripts/dff_files.py (SHA-256 by OpenSSL, as the
// adapter's digest stands in for) beside `sha256sum` of the same file, and the elementary walk of a 200 MB AC-3
// file beside `ffprobe -count_packets`. The counters show the largest read each inspection asked for.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/dff.hpp"
#include "core/elementary.hpp"
#include "inspection_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tonewright::inspection;
using namespace tonewright::inspection::test;

// Both generated files live under this directory and are not removed at the end, so later runs
// reuse them instead of making them again.
const fs::path kFiles = INSPECTION_BENCH_FILES;
constexpr std::uint64_t kDsdSoundBytes = 1'000'000'000;
constexpr std::uint64_t kAc3Bytes = 200'000'000;
// Size of the ID3v2 tag written ahead of the AC-3 frames; the elementary walk is told to begin at
// this offset, and the file is grown to at most kAc3Bytes past it.
constexpr std::size_t kAc3TagBytes = 300;

// The 1 GB DSD file, made once and kept.
const fs::path& dsdFile() {
  // The function-local static runs the lambda once, on the first call; each benchmark calls this
  // before its timing loop, so making the file is never timed.
  static const fs::path path = [] {
    const fs::path file = kFiles / "dsd-1g.dff";
    if (!fs::exists(file)) {
      fs::create_directories(kFiles);
      // The script writes to a partial name that is renamed only after it succeeds, so an
      // interrupted run leaves no file that fs::exists would take as complete.
      const fs::path partial = kFiles / "dsd-1g.partial";
      const fs::path script = fs::path(TONEWRIGHT_SOURCE_DIR) / "scripts" / "dff_files.py";
      if (runCommand("python3 " + quoted(script) + " dsd " + quoted(partial) + " " + std::to_string(kDsdSoundBytes))
              .status != 0) {
        std::fprintf(stderr, "scripts/dff_files.py failed\n");
        // Every DSD benchmark needs this file, so a failed script ends the whole program rather
        // than one benchmark.
        std::exit(1);
      }
      fs::rename(partial, file);
    }
    return file;
  }();
  return path;
}

// 200 MB of AC-3 behind an ID3v2 tag: a minute ffmpeg encoded at 640 kbit/s, repeated.
const fs::path& ac3File() {
  static const fs::path path = [] {
    const fs::path file = kFiles / "ac3-200m.ac3";
    if (!fs::exists(file)) {
      fs::create_directories(kFiles);
      const fs::path minute = kFiles / "minute.ac3";
      if (runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 "
                     "-ac 2 -c:a ac3 -b:a 640k -f ac3 " + quoted(minute)).status != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
      }
      const Bytes stream = readFile(minute);
      Bytes all = id3v2Tag(kAc3TagBytes);
      while (all.size() + stream.size() <= kAc3Bytes + kAc3TagBytes) all.insert(all.end(), stream.begin(), stream.end());
      writeFile(kFiles / "ac3-200m.partial", all);
      fs::rename(kFiles / "ac3-200m.partial", file);
    }
    return file;
  }();
  return path;
}

// Each add feeds bytes into one OpenSSL SHA-256 context; hex finalizes that context, so no add may
// follow it.
class Sha256Sink final : public DigestSink {
 public:
  Sha256Sink() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~Sha256Sink() override { EVP_MD_CTX_free(context_); }
  void add(std::span<const std::uint8_t> bytes) override { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      // Each digest byte becomes two lowercase hex digits, high nibble first: 0x3c gives "3c", so
      // a 32-byte SHA-256 gives 64 characters.
      static constexpr char kDigits[] = "0123456789abcdef";
      out += kDigits[digest[i] >> 4];
      out += kDigits[digest[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* context_;
};

// Takes the same bytes as Sha256Sink but does no hashing, so its run shows the cost of reading and
// walking the file alone.
class NullSink final : public DigestSink {
 public:
  void add(std::span<const std::uint8_t> bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The least wall-clock seconds seen for each measurement; 0 means it has not run, and main
// compares a pair only when both are set.
struct Best {
  double identity = 0, sha256sum = 0, scan = 0, ffprobe = 0;
} best;

// A slot of 0 takes any value; otherwise the smaller one stays: from 0, a run of 2.5 s stores 2.5,
// and a later 3.1 s leaves it at 2.5.
void keepLeast(double& slot, double value) { slot = slot == 0 || value < slot ? value : slot; }

void Sha256sumOfTheDsdFile(benchmark::State& state) {
  const fs::path& file = dsdFile();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const Command run = runCommand("sha256sum " + quoted(file));
    keepLeast(best.sha256sum, seconds(start));
    if (run.status != 0) state.SkipWithError("sha256sum failed");
  }
  // The rate comes from the file size, as in the DFF identity benchmark on the same file, so the
  // two byte rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

template <class Sink>
void DffIdentityOfTheDsdFile(benchmark::State& state) {
  const fs::path& file = dsdFile();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    FileSource fileSource(fd);
    ProbeSource source(fileSource);
    Sink sink;
    std::string error;
    const bool ok = feedDffAudioIdentity(source, sink, nullptr, error);
    ::close(fd);
    // Only the SHA-256 run finalizes its digest and feeds best.identity, so main compares
    // sha256sum with a path that hashes too.
    if constexpr (std::is_same_v<Sink, Sha256Sink>) {
      benchmark::DoNotOptimize(sink.hex());
      keepLeast(best.identity, seconds(start));
    }
    if (!ok) state.SkipWithError(error.c_str());
    // The counters are rewritten on each iteration; with one iteration they hold that run's
    // figures.
    state.counters["largest_read"] = static_cast<double>(source.largestRead);
    state.counters["reads"] = static_cast<double>(source.reads);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void FfprobeCountPacketsOfTheAc3File(benchmark::State& state) {
  const fs::path& file = ac3File();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Prints only the packet count of the first audio stream, without a field name, so strtod
    // below reads it as a frame count comparable with the walk's.
    const Command run = runCommand("ffprobe -v error -count_packets -select_streams a:0 -show_entries "
                                   "stream=nb_read_packets -of csv=p=0 " + quoted(file));
    keepLeast(best.ffprobe, seconds(start));
    if (run.status != 0) state.SkipWithError("ffprobe failed");
    state.counters["frames"] = std::strtod(run.output.c_str(), nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void ElementaryScanOfTheAc3File(benchmark::State& state) {
  const fs::path& file = ac3File();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    FileSource fileSource(fd);
    ProbeSource source(fileSource);
    const ElementaryScanResult result = scanElementaryAudio(source, kAc3TagBytes, "AC3", nullptr);
    ::close(fd);
    keepLeast(best.scan, seconds(start));
    if (!result.scan.ok) state.SkipWithError(result.error.c_str());
    state.counters["frames"] = static_cast<double>(result.frames);
    state.counters["largest_read"] = static_cast<double>(source.largestRead);
    state.counters["reads"] = static_cast<double>(source.reads);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

// One run each, measured in real time, since sha256sum and ffprobe run as child processes whose
// CPU time the benchmark thread's timer would not count.
BENCHMARK(Sha256sumOfTheDsdFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DffIdentityOfTheDsdFile<Sha256Sink>)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DffIdentityOfTheDsdFile<NullSink>)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FfprobeCountPacketsOfTheAc3File)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ElementaryScanOfTheAc3File)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Leftover arguments the library did not recognise end the run with status 1 before anything is
  // measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // sha256sum's time over the identity's time: 2.0 s against 2.5 s prints 80%, just meeting the
  // goal; skipped when a filter left either benchmark out.
  if (best.identity > 0 && best.sha256sum > 0) {
    std::printf("DFF identity throughput: %.0f%% of sha256sum's (goal: at least 80%%)\n",
                100.0 * best.sha256sum / best.identity);
  }
  if (best.scan > 0 && best.ffprobe > 0) {
    // For example, ffprobe at 3.0 s and the walk at 0.25 s prints 12.0x.
    std::printf("AC-3 walk: %.1fx faster than ffprobe -count_packets (goal: at least 10x)\n", best.ffprobe / best.scan);
  }
  // The goals are only printed; the exit status does not depend on them.
  return 0;
}
