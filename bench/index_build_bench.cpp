// The index build over 100,000 track records shaped like a karaoke library ("Catalog Artist {i mod 1000} - Venue
// Standard {i}", every fourth with a CD+G path and a provider), as the walk of one root hands them over. Reports
// tracks, keys, indexBytes, keys per second, the bytes the build's admission record reserved (worked out from the
// files it wrote) and the process's peak RSS.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/index_build.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;

constexpr std::uint32_t kTracks = 100000;

std::vector<TrackRecord> library() {
  std::vector<TrackRecord> records;
  records.reserve(kTracks + 1);
  for (std::uint32_t i = 0; i < kTracks; ++i) {
    TrackRecord record;
    const std::string artist = "Catalog Artist " + std::to_string(i % 1000);
    const std::string title = "Venue Standard " + std::to_string(i);
    const std::string folder = "disc" + std::to_string(i / 250) + "/";
    record.media_path = folder + artist + " - " + title + ".mp3";
    if (i % 4 == 0) {
      record.cdg_path = folder + artist + " - " + title + ".cdg";
      record.provider = "SC";
    }
    record.artist = artist;
    record.title = title;
    records.push_back(std::move(record));
  }
  TrackRecord queen;
  queen.media_path = "Queen - Bohemian Rhapsody.mp3";
  queen.artist = "Queen";
  queen.title = "Bohemian Rhapsody";
  records.push_back(std::move(queen));
  return records;
}

// What the build reserved: its first block, each track's share and each key's and posting's share.
std::uint64_t reserved_bytes(const fs::path& dir) {
  std::uint64_t reserved = kBuildReservation;
  std::ifstream tracks(dir / "tracks.tsv");
  std::string line;
  std::getline(tracks, line);
  while (std::getline(tracks, line)) {
    const auto start = line.find('\t') + 1;
    reserved += 2 * (line.find('\t', start) - start) + 384;
  }
  std::ifstream postings(dir / "postings.tsv");
  while (std::getline(postings, line)) {
    const auto tab = line.find('\t');
    reserved += 2 * tab + 136;
    for (auto at = line.find('\t', tab + 1); at != std::string::npos; at = line.find('\t', at + 1)) reserved += 8;
  }
  return reserved;
}

void BM_BuildIndex(benchmark::State& state) {
  const fs::path base = fs::temp_directory_path() / ("tesk-index-build-bench-" + std::to_string(::getpid()));
  fs::create_directories(base / "root");
  const std::vector<TrackRecord> records = library();
  const RootWalk walk = [&](std::string_view, std::size_t, std::size_t, std::uint64_t,
                            ResourceAdmission&) -> tesk::Result<std::vector<TrackRecord>> { return records; };
  const std::vector<std::string> roots = {(base / "root").string()};
  BuildStats stats;
  for (auto _ : state) {
    auto built = build_index(roots, (base / "index").string(), walk);
    if (!built.ok()) {
      state.SkipWithError(built.error().c_str());
      break;
    }
    stats = *built;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["tracks"] = static_cast<double>(stats.tracks);
  state.counters["keys"] = static_cast<double>(stats.keys);
  state.counters["indexBytes"] = static_cast<double>(stats.index_bytes);
  state.counters["scanMs"] = stats.scan_ms;
  state.counters["buildMs"] = stats.build_ms;
  state.counters["keysPerSecond"] = static_cast<double>(stats.keys) * 1000.0 / stats.build_ms;
  state.counters["reservedMiB"] = static_cast<double>(reserved_bytes(base / "index")) / 1048576.0;
  state.counters["peakRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  fs::remove_all(base);
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
