#include "main/read_crew.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tesk::indexer {

ReadCrew::ReadCrew(unsigned threads, std::function<bool(unsigned)> work)
    : threads_(std::max(1u, threads)), work_(std::move(work)) {}

ReadCrew::~ReadCrew() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

unsigned ReadCrew::default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void ReadCrew::poke() {
  if (helpers_.empty()) {
    while (helpers_.size() + 1 < threads_) {
      try {
        const auto worker = static_cast<unsigned>(helpers_.size() + 1);
        helpers_.emplace_back([this, worker] { helper_loop(worker); });
      } catch (const std::system_error&) {
        break;  // fewer helpers: the owner still does every job that is left
      }
    }
  }
  pokes_.fetch_add(1);
  // A helper counts itself asleep before it looks at the pokes a last time, so one that missed this poke is seen.
  if (sleeping_.load() > 0) {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
}

void ReadCrew::helper_loop(unsigned worker) {
  while (true) {
    if (stopping_.load()) return;
    const std::size_t seen = pokes_.load();
    if (work_(worker)) continue;
    std::unique_lock lock(mutex_);
    sleeping_.fetch_add(1);
    wake_.wait(lock, [&] { return stopping_.load() || pokes_.load() != seen; });
    sleeping_.fetch_sub(1);
  }
}

}  // namespace tesk::indexer
