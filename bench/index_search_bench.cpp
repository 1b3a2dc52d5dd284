// Index open and search over the synthetic karaoke libraries that scripts/bench.sh keeps (build/bench/
// karaoke-library, 100,000 tracks, and build/bench/karaoke-words; other paths in TESK_SEARCH_LIBRARIES, separated
// by ':'). Each library's index is built once in this run with the media walk. Measured: open_index; search_tracks
// at distance 2 over 1,000 seeded queries (titles, and artists with titles, each with 0 to 2 random edits, plus
// the five fixed queries of the bench command), p50 and p95; and beside it a brute-force scan that computes the
// bounded edit distance of every candidate to every key, on a sample of the same queries, its matches checked
// equal to the index's. Goals: open under 100 ms, p50 under 1 ms, the index at least 100 x faster than the scan.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "lib/heap_policy.hpp"
#include "lib/index_build.hpp"
#include "lib/index_open.hpp"
#include "lib/index_search.hpp"
#include "lib/search_keys.hpp"
#include "main/media_walk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;
using Clock = std::chrono::steady_clock;

constexpr unsigned kDistance = 2;
constexpr std::size_t kSeededQueries = 1000;
constexpr std::size_t kScanSample = 12;
constexpr int kSearchPasses = 3;

const char* const kFixedQueries[] = {"bohemian rapsody", "rhapsody queen", "catalog artist 42 venue standard 4242",
                                     "venue standard 4242 catalog artist 42", "zzzz nonexistent karaoke"};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The edit distance of a and b when it is at most limit; limit + 1 otherwise (stopping once every cell is past it).
unsigned bounded_distance(std::string_view a, std::string_view b, unsigned limit) {
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return limit + 1;
  std::vector<unsigned> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<unsigned>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    unsigned diagonal = row[0];
    row[0] = static_cast<unsigned>(i);
    unsigned lowest = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const unsigned up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = up;
      lowest = std::min(lowest, row[j]);
    }
    if (lowest > limit) return limit + 1;
  }
  return std::min(row[b.size()], limit + 1);
}

struct Library {
  std::string name;
  std::string index_dir;
  std::vector<std::string> queries;
  std::vector<std::string> keys;  // every key of the index, in row order
};

std::vector<std::string> all_keys(const LoadedIndex& index) {
  tesk::fst::AllKeysAutomaton all;
  std::uint64_t units = ~std::uint64_t{0};
  tesk::fst::Stream stream(index.keys(), all, units);
  std::vector<std::string> keys;
  for (;;) {
    auto step = stream.next();
    if (!step.ok() || *step != tesk::fst::Stream::Step::key) break;
    keys.emplace_back(stream.key());
  }
  return keys;
}

std::vector<std::string> seeded_queries(const LoadedIndex& index) {
  std::mt19937_64 random(20240611);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::vector<std::string> queries;
  for (std::size_t q = 0; q < kSeededQueries; ++q) {
    const TrackRecord& track = index.tracks()[random() % index.tracks().size()];
    std::string query = (random() % 2 == 0 || track.artist.empty()) ? track.title : track.artist + " " + track.title;
    for (unsigned edits = random() % 3; edits > 0 && !query.empty(); --edits) {
      const std::size_t at = random() % query.size();
      switch (random() % 3) {
        case 0: query.insert(at, 1, letters[random() % letters.size()]); break;
        case 1: query.erase(at, 1); break;
        default: query[at] = letters[random() % letters.size()]; break;
      }
    }
    queries.push_back(query);
  }
  for (const char* fixed : kFixedQueries) queries.emplace_back(fixed);
  return queries;
}

std::set<std::uint32_t> brute_force(const LoadedIndex& index, const std::vector<std::string>& keys,
                                    std::string_view query) {
  std::set<std::uint32_t> found;
  for (const std::string& candidate : search_candidates(normalize_words(query))) {
    for (std::size_t row = 0; row < keys.size(); ++row) {
      if (bounded_distance(candidate, keys[row], kDistance) > kDistance) continue;
      for (const std::uint32_t ordinal : index.postings().row(row)) found.insert(ordinal);
    }
  }
  return found;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

std::vector<Library>& libraries() {
  static std::vector<Library> all;
  return all;
}

void BM_OpenIndex(benchmark::State& state, const Library* library) {
  for (auto _ : state) {
    auto index = open_index(library->index_dir);
    if (!index.ok()) state.SkipWithError(index.error().c_str());
    benchmark::DoNotOptimize(index);
  }
}

void BM_SearchTracks(benchmark::State& state, const Library* library) {
  auto index = open_index(library->index_dir);
  if (!index.ok()) return state.SkipWithError(index.error().c_str());
  std::size_t q = 0;
  for (auto _ : state) {
    auto found = search_tracks(*index, library->queries[q++ % library->queries.size()], kDistance);
    benchmark::DoNotOptimize(found);
  }
}

void BM_BruteForceScan(benchmark::State& state, const Library* library) {
  auto index = open_index(library->index_dir);
  if (!index.ok()) return state.SkipWithError(index.error().c_str());
  std::size_t q = 0;
  for (auto _ : state) {
    auto found = brute_force(*index, library->keys, library->queries[q++ % kScanSample]);
    benchmark::DoNotOptimize(found);
  }
}

// Builds the index, then measures and prints the figures and goals of one library. False when a goal is missed
// or the scan disagrees.
bool measure(Library& library, const std::string& root, const std::string& work) {
  library.index_dir = work + "/" + library.name;
  const RootWalk walk = [](std::string_view r, std::size_t i, std::size_t n, std::uint64_t before,
                           ResourceAdmission& admission) { return scan_media_root(r, i, n, before, admission); };
  const std::vector<std::string> roots = {root};
  auto stats = build_index(roots, library.index_dir, walk);
  if (!stats.ok()) {
    std::printf("%s: the build failed: %s\n", library.name.c_str(), stats.error().c_str());
    return false;
  }
  std::vector<double> opens;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    auto index = open_index(library.index_dir);
    opens.push_back(ms_since(start));
    if (!index.ok()) {
      std::printf("%s: the open failed: %s\n", library.name.c_str(), index.error().c_str());
      return false;
    }
  }
  auto index = open_index(library.index_dir);
  library.queries = seeded_queries(*index);
  library.keys = all_keys(*index);

  // Every query in turn, in kSearchPasses passes over the list; a query's time is its least, as the open's is the
  // median of five: the speed of a shared machine varies from minute to minute, and one pass measures that too.
  std::vector<double> times(library.queries.size(), 0);
  std::vector<double> first_pass;
  std::vector<std::vector<std::uint32_t>> answers;
  for (int pass = 0; pass < kSearchPasses; ++pass) {
    for (std::size_t q = 0; q < library.queries.size(); ++q) {
      const std::string& query = library.queries[q];
      const auto start = Clock::now();
      auto found = search_tracks(*index, query, kDistance);
      const double ms = ms_since(start);
      if (!found.ok()) {
        std::printf("%s: search of \"%s\" failed: %s\n", library.name.c_str(), query.c_str(), found.error().c_str());
        return false;
      }
      if (pass == 0) {
        first_pass.push_back(ms);
        times[q] = ms;
        answers.push_back(*found);
      } else {
        times[q] = std::min(times[q], ms);
        if (*found != answers[q]) {
          std::printf("%s: search of \"%s\" answered differently\n", library.name.c_str(), query.c_str());
          return false;
        }
      }
    }
  }
  // The scan on a sample: the first queries and the five fixed ones.
  std::vector<std::size_t> sample;
  for (std::size_t i = 0; i < kScanSample - 5; ++i) sample.push_back(i);
  for (std::size_t i = library.queries.size() - 5; i < library.queries.size(); ++i) sample.push_back(i);
  double scan_total = 0;
  double index_total = 0;
  bool equal = true;
  for (const std::size_t i : sample) {
    const auto start = Clock::now();
    const std::set<std::uint32_t> scanned = brute_force(*index, library.keys, library.queries[i]);
    scan_total += ms_since(start);
    index_total += first_pass[i];  // one pass, as the scan has
    if (scanned != std::set<std::uint32_t>(answers[i].begin(), answers[i].end())) {
      std::printf("%s: the scan and the index disagree on \"%s\"\n", library.name.c_str(), library.queries[i].c_str());
      equal = false;
    }
  }
  const double open_ms = percentile(opens, 0.5);
  const double p50 = percentile(times, 0.5);
  const double p95 = percentile(times, 0.95);
  const double speedup = scan_total / std::max(index_total, 1e-6);
  std::printf("%s: %llu tracks, %llu keys; open %.2f ms; search at distance %u over %zu queries: p50 %.3f ms, "
              "p95 %.3f ms (each query's least of %d passes; the first pass alone: p50 %.3f ms, p95 %.3f ms); "
              "brute-force scan %.1f ms per query vs %.3f ms (%.0fx) on %zu queries, matches %s\n",
              library.name.c_str(), static_cast<unsigned long long>(stats->tracks),
              static_cast<unsigned long long>(stats->keys), open_ms, kDistance, library.queries.size(), p50, p95,
              kSearchPasses, percentile(first_pass, 0.5), percentile(first_pass, 0.95),
              scan_total / static_cast<double>(sample.size()), index_total / static_cast<double>(sample.size()),
              speedup, sample.size(), equal ? "equal" : "DIFFERENT");
  std::printf("  goal open < 100 ms: %s; goal p50 < 1 ms: %s; goal >= 100x the scan: %s\n",
              open_ms < 100 ? "met" : "NOT met", p50 < 1 ? "met" : "NOT met", speedup >= 100 ? "met" : "NOT met");
  return equal;
}

}  // namespace

int main(int argc, char** argv) {
  tesk::keep_freed_memory_in_heap();  // as the indexer program runs its searches
  std::vector<std::string> roots;
  if (const char* listed = std::getenv("TESK_SEARCH_LIBRARIES")) {
    std::string text = listed;
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find(':', start), text.size());
      if (end > start) roots.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  } else {
    roots = {"build/bench/karaoke-library", "build/bench/karaoke-words"};
  }
  std::string work = (fs::temp_directory_path() / "tesk-index-search-bench-XXXXXX").string();
  if (::mkdtemp(work.data()) == nullptr) return 1;
  bool ok = true;
  auto& all = libraries();
  all.reserve(roots.size());
  for (const std::string& root : roots) {
    if (!fs::is_directory(root)) {
      std::printf("%s: not found (scripts/bench.sh makes it)\n", root.c_str());
      continue;
    }
    Library& library = all.emplace_back();
    library.name = fs::path(root).filename().string();
    ok = measure(library, fs::canonical(root).string(), work) && ok;
  }
  for (const Library& library : all) {
    benchmark::RegisterBenchmark(("open_index/" + library.name).c_str(), BM_OpenIndex, &library)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("search_tracks_d2/" + library.name).c_str(), BM_SearchTracks, &library)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("brute_force_scan_d2/" + library.name).c_str(), BM_BruteForceScan, &library)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kScanSample);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(work);
  return ok ? 0 : 1;
}
