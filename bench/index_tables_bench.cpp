// The index's table readers on tables shaped like a 100,000-track index (about 900,000 postings rows holding
// 1.9 million ordinals), beside a bare loop that only splits the same lines at tabs and parses the integers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <algorithm>
#include <malloc.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "fst/fst.hpp"
#include "lib/index_format.hpp"

namespace {

namespace fs = std::filesystem;
using tesk::indexer::ResourceAdmission;

constexpr std::uint32_t kTracks = 100000;
constexpr std::size_t kPostingRows = 900000;

struct IndexTables {
  fs::path dir;
  std::vector<std::uint8_t> keys;

  IndexTables() {
    dir = fs::temp_directory_path() / ("tesk-index-tables-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937_64 random(17);
    {
      std::ofstream tracks(dir / "tracks.tsv", std::ios::binary);
      tracks << "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
      for (std::uint32_t i = 0; i < kTracks; ++i) {
        const std::string artist = "Artist " + std::to_string(i / 10);
        const std::string title = "Title of song " + std::to_string(i);
        char stem[32];
        std::snprintf(stem, sizeof stem, "%06u", i);
        tracks << i << "\t/media/karaoke/" << stem << " " << artist << " - " << title << " [SC].mp3\t/media/karaoke/"
               << stem << ".cdg\t" << artist << "\t" << title << "\tSC\n";
      }
    }
    // Distinct keys in ascending order: two words from a 1,000-word vocabulary and a number.
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    entries.reserve(kPostingRows);
    for (std::size_t i = 0; i < kPostingRows; ++i) {
      char key[48];
      std::snprintf(key, sizeof key, "w%03zu w%03zu %zu", i / 900, (i / 9) % 100, i % 9);
      entries.emplace_back(key, 0);
    }
    std::sort(entries.begin(), entries.end());
    std::ofstream postings(dir / "postings.tsv", std::ios::binary);
    std::size_t ordinals = 0;
    for (std::size_t row = 0; row < entries.size(); ++row) {
      entries[row].second = row;
      postings << entries[row].first;
      // 1.9 million ordinals over 900,000 rows: two for most rows, three for every ninth.
      const std::size_t count = row % 9 == 0 ? 3 : 2;
      for (std::size_t k = 0; k < count; ++k) postings << '\t' << random() % kTracks;
      ordinals += count;
      postings << '\n';
    }
    auto built = tesk::fst::build_map(entries);
    if (!built.ok()) std::abort();
    keys = *built;
    std::fprintf(stderr, "postings rows %zu, ordinals %zu\n", entries.size(), ordinals);
    // Give the setup's freed memory back, so the readers do not pay for sorting through its fragments.
    entries = {};
    ::malloc_trim(0);
  }
  ~IndexTables() { fs::remove_all(dir); }
};

IndexTables& tables() {
  static IndexTables instance;
  return instance;
}

// What any reader must do at least: read the lines, split them at tabs and parse the numbers.
std::uint64_t bare_loop(const fs::path& path, bool skip_header, std::size_t numeric_from) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::uint64_t sum = 0;
  char* line = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  bool header = skip_header;
  while ((length = ::getline(&line, &capacity, file)) > 0) {
    if (header) {
      header = false;
      continue;
    }
    std::size_t field = 0;
    std::uint64_t value = 0;
    for (ssize_t i = 0; i < length; ++i) {
      const char c = line[i];
      if (c == '\t' || c == '\n') {
        if (field >= numeric_from) sum += value;
        value = 0;
        ++field;
      } else if (field >= numeric_from && c >= '0' && c <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
    }
  }
  std::free(line);
  std::fclose(file);
  return sum;
}

void BM_ReadPostingsTable(benchmark::State& state) {
  IndexTables& t = tables();
  auto map = tesk::fst::Map::open(t.keys);
  for (auto _ : state) {
    ResourceAdmission admission;
    auto postings = tesk::indexer::read_postings_table((t.dir / "postings.tsv").string(), *map, admission);
    if (!postings.ok()) {
      state.SkipWithError(postings.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(postings->ordinals.data());
  }
}
BENCHMARK(BM_ReadPostingsTable)->Unit(benchmark::kMillisecond);

void BM_BarePostingsLoop(benchmark::State& state) {
  IndexTables& t = tables();
  for (auto _ : state) benchmark::DoNotOptimize(bare_loop(t.dir / "postings.tsv", false, 1));
}
BENCHMARK(BM_BarePostingsLoop)->Unit(benchmark::kMillisecond);

void BM_ReadTracksTable(benchmark::State& state) {
  IndexTables& t = tables();
  {
    // One untimed read first: the first touch of the rows' memory is page faults of the operating system.
    ResourceAdmission admission;
    benchmark::DoNotOptimize(tesk::indexer::read_tracks_table((t.dir / "tracks.tsv").string(), "/media", admission));
  }
  for (auto _ : state) {
    ResourceAdmission admission;
    auto tracks = tesk::indexer::read_tracks_table((t.dir / "tracks.tsv").string(), "/media", admission);
    if (!tracks.ok()) {
      state.SkipWithError(tracks.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(tracks->data());
  }
}
BENCHMARK(BM_ReadTracksTable)->Unit(benchmark::kMillisecond);

void BM_BareTracksLoop(benchmark::State& state) {
  IndexTables& t = tables();
  for (auto _ : state) benchmark::DoNotOptimize(bare_loop(t.dir / "tracks.tsv", true, 0));
}
BENCHMARK(BM_BareTracksLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
