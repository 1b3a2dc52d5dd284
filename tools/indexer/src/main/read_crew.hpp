#pragma once
// A few threads that share the reads of independent files with the thread that owns the work. The owner lays out
// jobs and takes their results in its own order, so every decision that depends on order (counting, limits,
// reservations, progress lines, the first failure) stays on its thread; the helpers only do jobs.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tesk::indexer {

class ReadCrew {
 public:
  // `work` does one job and returns true, or returns false when no job is waiting; it must be safe to call from
  // several threads at once. Up to `threads` threads work in all, the owner's included; the helpers start with
  // the first poke.
  ReadCrew(unsigned threads, std::function<bool()> work);
  // Stops the helpers; a job under way is finished first.
  ~ReadCrew();
  ReadCrew(const ReadCrew&) = delete;
  ReadCrew& operator=(const ReadCrew&) = delete;

  // New jobs are waiting: wakes the helpers that found none.
  void poke();

  // The number of threads a walk uses: the machine's cores, at most four (on a busy machine more took longer).
  static unsigned default_threads();

 private:
  void helper_loop();

  unsigned threads_;
  std::function<bool()> work_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::size_t> pokes_{0};
  std::atomic<std::size_t> sleeping_{0};
  std::atomic<bool> stopping_{false};
};

// Claims the next of the jobs listed so far for the calling thread: its number, or false when every listed job is
// claimed already. `listed` is raised by the owner after a job is laid out; `claimed` is shared by every worker.
inline bool claim_listed_job(std::atomic<std::size_t>& claimed, const std::atomic<std::size_t>& listed,
                             std::size_t& job) {
  job = claimed.load(std::memory_order_relaxed);
  while (true) {
    if (job >= listed.load(std::memory_order_acquire)) return false;
    if (claimed.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel)) return true;
  }
}

}  // namespace tesk::indexer
