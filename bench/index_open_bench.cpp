// open_index alone, over indexes of the synthetic karaoke libraries, beside the floor of only reading the index's
// files whole. The indexes are those named in TESK_OPEN_INDEXES (index folders separated by ':'); without it each
// library of TESK_SEARCH_LIBRARIES (default build/bench/karaoke-library and build/bench/karaoke-words) is built
// once in this run with the media walk. The open and the floor are timed in interleaved rounds and printed as
// min and median with the machine's load beside them. Goal: open under 100 ms on the 100,000-track library.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/bounded_read.hpp"
#include "lib/index_build.hpp"
#include "lib/index_format.hpp"
#include "lib/index_open.hpp"
#include "main/media_walk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;

struct Index {
  std::string name;
  std::string dir;
};

std::vector<std::string> split_list(const char* text) {
  std::vector<std::string> items;
  const std::string all = text;
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t end = std::min(all.find(':', start), all.size());
    if (end > start) items.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// The least any open must do: read the four files whole.
bool read_files(const std::string& dir) {
  ResourceAdmission admission;
  bool ok = true;
  for (const auto& [name, limit] : {std::pair<const char*, std::uint64_t>{"manifest.json", kManifestLimit},
                                    {"keys.fst", kKeysFileLimit},
                                    {"postings.tsv", kPostingsFileLimit},
                                    {"tracks.tsv", kTracksFileLimit}}) {
    auto bytes = read_bounded_file(dir + "/" + name, limit, admission);
    ok = ok && bytes.ok();
    benchmark::DoNotOptimize(bytes);
  }
  return ok;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread) so far.
double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
}

// Minor page faults of the whole process so far: fresh memory the open touches.
double page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double load_average() {
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

// Interleaved rounds of the open and the floor; false when the open fails or misses the goal.
bool measure(const Index& index) {
  std::vector<double> opens;
  std::vector<double> open_cpu;
  std::vector<double> floors;
  std::vector<double> faults;
  std::size_t tracks = 0;
  std::size_t keys = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    const double cpu_before = cpu_ms();
    const double faults_before = page_faults();
    {
      auto opened = open_index(index.dir);
      if (!opened.ok()) {
        std::printf("%s: the open failed: %s\n", index.name.c_str(), opened.error().c_str());
        return false;
      }
      tracks = opened->tracks().size();
      keys = opened->postings().rows();
    }
    opens.push_back(ms_since(start));
    open_cpu.push_back(cpu_ms() - cpu_before);
    faults.push_back(page_faults() - faults_before);
    start = Clock::now();
    if (!read_files(index.dir)) return false;
    floors.push_back(ms_since(start));
  }
  const double open_median = median(opens);
  std::printf("%s: %zu tracks, %zu keys; open_index min %.2f ms, median %.2f ms (CPU of all threads: median %.2f "
              "ms; page faults: median %.0f); reading the files whole min %.2f ms, median %.2f ms; load %.2f\n",
              index.name.c_str(), tracks, keys, *std::min_element(opens.begin(), opens.end()), open_median,
              median(open_cpu), median(faults),
              *std::min_element(floors.begin(), floors.end()), median(floors), load_average());
  std::printf("  goal open < 100 ms: %s\n", open_median < 100 ? "met" : "NOT met");
  return true;
}

void BM_OpenIndex(benchmark::State& state, const Index* index) {
  for (auto _ : state) {
    auto opened = open_index(index->dir);
    if (!opened.ok()) state.SkipWithError(opened.error().c_str());
    benchmark::DoNotOptimize(opened);
  }
}

void BM_ReadFilesWhole(benchmark::State& state, const Index* index) {
  for (auto _ : state) {
    if (!read_files(index->dir)) state.SkipWithError("a file could not be read");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Index> indexes;
  std::string work;
  if (const char* listed = std::getenv("TESK_OPEN_INDEXES")) {
    for (const std::string& dir : split_list(listed)) indexes.push_back({fs::path(dir).filename().string(), dir});
  } else {
    const char* listed_roots = std::getenv("TESK_SEARCH_LIBRARIES");
    const std::vector<std::string> roots =
        listed_roots ? split_list(listed_roots)
                     : std::vector<std::string>{"build/bench/karaoke-library", "build/bench/karaoke-words"};
    work = (fs::temp_directory_path() / "tesk-index-open-bench-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) return 1;
    const RootWalk walk = [](std::string_view r, std::size_t i, std::size_t n, std::uint64_t before,
                             ResourceAdmission& admission) { return scan_media_root(r, i, n, before, admission); };
    for (const std::string& root : roots) {
      if (!fs::is_directory(root)) {
        std::printf("%s: not found (scripts/bench.sh makes it)\n", root.c_str());
        continue;
      }
      Index index{fs::path(root).filename().string(), work + "/" + fs::path(root).filename().string()};
      const std::vector<std::string> build_roots = {fs::canonical(root).string()};
      auto stats = build_index(build_roots, index.dir, walk);
      if (!stats.ok()) {
        std::printf("%s: the build failed: %s\n", index.name.c_str(), stats.error().c_str());
        continue;
      }
      indexes.push_back(index);
    }
  }
  bool ok = true;
  for (const Index& index : indexes) ok = measure(index) && ok;
  for (const Index& index : indexes) {
    benchmark::RegisterBenchmark(("open_index/" + index.name).c_str(), BM_OpenIndex, &index)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("read_files_whole/" + index.name).c_str(), BM_ReadFilesWhole, &index)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!work.empty()) fs::remove_all(work);
  return ok ? 0 : 1;
}
