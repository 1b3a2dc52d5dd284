// Builds the index of one media root with the media walk, in this one process, and prints one line of figures:
// tracks, keys, indexBytes, scanMs, buildMs, keys per second, the peak RSS of the process (getrusage) and the most
// bytes the build held reserved in its admission record (the process-wide counter, sampled while it runs).
// Usage: index_build_run ROOT INDEX_DIR

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/heap_policy.hpp"
#include "lib/index_build.hpp"
#include "main/media_walk.hpp"

int main(int argc, char** argv) {
  tesk::keep_freed_memory_in_heap();  // as the indexer program runs
  using namespace tesk::indexer;
  if (argc != 3) {
    std::fprintf(stderr, "usage: index_build_run ROOT INDEX_DIR\n");
    return 2;
  }
  const std::vector<std::string> roots = {argv[1]};
  const RootWalk walk = [](std::string_view root, std::size_t i, std::size_t k, std::uint64_t before,
                           ResourceAdmission& admission) { return scan_media_root(root, i, k, before, admission); };

  // The build reserves and never gives back before it ends, so the counter's highest reading is what it held.
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> most_reserved{0};
  std::thread sampler([&] {
    while (running.load()) {
      const std::uint64_t now = process_admission_counter().load();
      if (now > most_reserved.load()) most_reserved.store(now);
      // Seldom enough not to compete with the build for a core: a reading missed near the end only makes the figure
      // lower, and the goal compares the peak RSS against it.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto stats = build_index(roots, argv[2], walk);
  running.store(false);
  sampler.join();
  if (!stats.ok()) {
    std::fprintf(stderr, "index_build_run: %s\n", stats.error().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("tracks %llu keys %llu indexBytes %llu scanMs %.1f buildMs %.1f keysPerSecond %.0f peakRssMiB %.1f "
              "reservedMiB %.1f\n",
              static_cast<unsigned long long>(stats->tracks), static_cast<unsigned long long>(stats->keys),
              static_cast<unsigned long long>(stats->index_bytes), stats->scan_ms, stats->build_ms,
              stats->build_ms > 0 ? static_cast<double>(stats->keys) * 1000.0 / stats->build_ms : 0.0,
              static_cast<double>(usage.ru_maxrss) / 1024.0,
              static_cast<double>(most_reserved.load()) / 1048576.0);
  return 0;
}
