#pragma once
// A few threads that share the reads of independent files with the thread that owns the work. The owner lays out
// jobs and takes their results in its own order, so every decision that depends on order (counting, limits,
// reservations, progress lines, the first failure) stays on its thread; the helpers only do jobs.

#include <algorithm>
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
  // `work` does one job (or a few) and returns true, or returns false when no job is waiting; it must be safe to
  // call from several threads at once. It is told which worker calls it: the helpers are 1 to `threads` - 1, and
  // 0 is left to the owner, which calls its own work. Up to `threads` threads work in all, the owner's included;
  // the helpers start with the first poke.
  ReadCrew(unsigned threads, std::function<bool(unsigned worker)> work);
  // Stops the helpers; a job under way is finished first.
  ~ReadCrew();
  ReadCrew(const ReadCrew&) = delete;
  ReadCrew& operator=(const ReadCrew&) = delete;

  // New jobs are waiting: wakes the helpers that found none.
  void poke();

  unsigned threads() const { return threads_; }

  // The number of threads a walk uses: the machine's cores, at most four (on a busy machine more took longer).
  static unsigned default_threads();

 private:
  void helper_loop(unsigned worker);

  unsigned threads_;
  std::function<bool(unsigned)> work_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::size_t> pokes_{0};
  std::atomic<std::size_t> sleeping_{0};
  std::atomic<bool> stopping_{false};
};

// Claims up to `most` of the next jobs listed so far for the calling thread: the first one's number in `job` and how
// many, or 0 when every listed job is claimed already. `listed` is raised by the owner after a job is laid out;
// `claimed` is shared by every worker.
inline std::size_t claim_listed_jobs(std::atomic<std::size_t>& claimed, const std::atomic<std::size_t>& listed,
                                     std::size_t& job, std::size_t most) {
  job = claimed.load(std::memory_order_relaxed);
  while (true) {
    const std::size_t end = listed.load(std::memory_order_acquire);
    if (job >= end) return 0;
    const std::size_t count = std::min(most, end - job);
    if (claimed.compare_exchange_weak(job, job + count, std::memory_order_acq_rel)) return count;
  }
}

// Claims the next of the jobs listed so far: its number, or false when every listed job is claimed already.
inline bool claim_listed_job(std::atomic<std::size_t>& claimed, const std::atomic<std::size_t>& listed,
                             std::size_t& job) {
  return claim_listed_jobs(claimed, listed, job, 1) == 1;
}

}  // namespace tesk::indexer
