#include "main/read_crew.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tesk::indexer {
namespace {

// Jobs laid out in steps the way the walk lays out its window: the owner publishes how far the jobs go, pokes the
// crew, and helps while it waits for the last one.
struct SteppedJobs {
  explicit SteppedJobs(std::size_t count) : done(count) {}

  bool work() {
    std::size_t job = claimed.load();
    while (true) {
      if (job >= listed.load()) return false;
      if (claimed.compare_exchange_weak(job, job + 1)) break;
    }
    done[job].fetch_add(1);
    if (std::this_thread::get_id() != owner) by_helpers.fetch_add(1);
    return true;
  }

  std::vector<std::atomic<int>> done;
  std::atomic<std::size_t> listed{0};
  std::atomic<std::size_t> claimed{0};
  std::atomic<std::size_t> by_helpers{0};
  std::thread::id owner = std::this_thread::get_id();
};

TEST(ReadCrew, EveryJobIsDoneOnceWhateverTheThreadCount) {
  for (const unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kJobs = 20000;
    SteppedJobs jobs(kJobs);
    {
      ReadCrew crew(threads, [&](unsigned) { return jobs.work(); });
      for (std::size_t step = 0; step < kJobs; step += 1000) {
        jobs.listed.store(step + 1000);
        crew.poke();
        // The owner takes jobs too, so it never waits on a helper that does not run.
        while (jobs.work()) {
        }
        while (jobs.done[step + 999].load() == 0) std::this_thread::yield();
      }
    }
    for (std::size_t i = 0; i < kJobs; ++i) ASSERT_EQ(jobs.done[i].load(), 1) << i;
    if (threads == 1) {
      EXPECT_EQ(jobs.by_helpers.load(), 0u);
    }
  }
}

// Each helper is told its own worker number, 1 to threads - 1, the same on every call: a worker's state (its
// ring) serves only the thread that made it.
TEST(ReadCrew, EachHelperKeepsItsOwnWorkerNumber) {
  constexpr unsigned kThreads = 4;
  SteppedJobs jobs(4000);
  std::mutex mutex;
  std::map<std::thread::id, std::set<unsigned>> numbers;
  {
    ReadCrew crew(kThreads, [&](unsigned worker) {
      {
        std::lock_guard lock(mutex);
        numbers[std::this_thread::get_id()].insert(worker);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      return jobs.work();
    });
    jobs.listed.store(4000);
    crew.poke();
    while (jobs.done[3999].load() == 0) std::this_thread::yield();
  }
  std::set<unsigned> seen;
  for (const auto& [thread, own] : numbers) {
    ASSERT_EQ(own.size(), 1u);
    const unsigned worker = *own.begin();
    EXPECT_GE(worker, 1u);
    EXPECT_LT(worker, kThreads);
    EXPECT_TRUE(seen.insert(worker).second) << worker;
  }
  EXPECT_EQ(seen.size(), kThreads - 1);
}

// A crew going away while jobs are still waiting stops its helpers after the job each has in hand.
TEST(ReadCrew, StopsWithJobsLeft) {
  std::atomic<std::size_t> calls{0};
  auto crew = std::make_unique<ReadCrew>(4, [&](unsigned) {
    calls.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return true;
  });
  crew->poke();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  crew.reset();
  const std::size_t after = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), after);
}

// Helpers that found nothing sleep until the next poke, and a poke wakes them.
TEST(ReadCrew, HelpersWakeForLaterJobs) {
  SteppedJobs jobs(64);
  jobs.owner = std::thread::id();  // every job done by a helper
  ReadCrew crew(3, [&](unsigned) { return jobs.work(); });
  crew.poke();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  jobs.listed.store(64);
  crew.poke();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (jobs.claimed.load() < 64 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(jobs.claimed.load(), 64u);
}

}  // namespace
}  // namespace tesk::indexer
