#pragma once
// The media dispatcher driven over files on disk by the benchmark programs: its answer reduced to ok and length,
// inspections in a timed loop, and edits whose written bytes are counted.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "tesk_markwell.h"

namespace tesk::bench {

struct Answer {
  bool ok = false;
  std::size_t length = 0;
};

inline void keep(const std::uint8_t* report, std::uint64_t length, const std::uint8_t*, std::uint64_t, void* context) {
  auto* answer = static_cast<Answer*>(context);
  answer->length = static_cast<std::size_t>(length);
  answer->ok = length > 6 && std::memcmp(report, "{\"ok\":f", 7) != 0;
}

// Inspects the file once per iteration through a read-only stream.
inline void inspect_through_dispatcher(benchmark::State& state, const std::filesystem::path& path) {
  test::FileStream file(path, test::FileStream::Access::ReadOnly);
  for (auto _ : state) {
    Answer answer;
    media_adapter_run(test::FileStream::callback, &file, nullptr, 0, keep, &answer);
    if (!answer.ok) state.SkipWithError("inspection failed");
    benchmark::DoNotOptimize(answer.length);
  }
}

struct Edit {
  bool ok = false;
  std::uint64_t written = 0;
};

// One edit of the file with the plan, counting the bytes written.
inline Edit edit_through_dispatcher(const std::filesystem::path& path, const std::string& plan) {
  test::FileStream file(path);
  test::CountingStream counted(test::FileStream::callback, &file);
  Answer answer;
  media_adapter_run(test::CountingStream::callback, counted.context(),
                    reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size(), keep, &answer);
  return {answer.ok, counted.counts().bytes_written};
}

// The file's pages reach the disk before timing starts, so an edit's flush waits only for its own bytes.
inline void flush_to_disk(const std::filesystem::path& path) {
  test::FileStream file(path);
  test::FileStream::callback(&file, 5, 0, nullptr, 0);
}

}  // namespace tesk::bench
