// In-place range replacement on a 100 MB file through the file stream callback: a 1 KiB growth and a 1 KiB shrink
// near the start of the file, beside a plain copy of the same tail with pread/pwrite. Each replacement moves the
// whole tail, so its time should stay close to the copy's (goal: at most 1.5 times).
// Counters: bytes_written per replacement, and tail_plus_new (plus the appended zeros of a growth) to compare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "stream/stream.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileSize = 100'000'000;
constexpr std::uint64_t kStart = 4096;
constexpr std::uint64_t kRange = 4096;
constexpr std::uint64_t kStep = 1024;

fs::path bench_folder() {
  static const fs::path folder = [] {
    const fs::path path = fs::temp_directory_path() / ("tesk-splice-bench-" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// A fresh file of the benchmark's size holding a byte pattern.
fs::path make_file(const char* name) {
  const fs::path path = bench_folder() / name;
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 9));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t left = kFileSize; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return path;
}

void splice_repeatedly(benchmark::State& state, bool grow) {
  const fs::path path = make_file(grow ? "grow.bin" : "shrink.bin");
  tesk::test::FileStream file(path);
  tesk::test::CountingStream counted(tesk::test::FileStream::callback, file.context());
  tesk::stream::CallerStream caller(tesk::test::CountingStream::callback, counted.context(), true);
  tesk::stream::MediaStream stream(caller);
  const std::vector<std::uint8_t> bytes(grow ? kRange + kStep : kRange - kStep, 0x5A);
  std::uint64_t expected = 0;
  std::uint64_t tail_bytes = 0;
  for (auto _ : state) {
    const std::uint64_t length = *stream.stream_len();
    tail_bytes += length - kStart - kRange;
    expected += length - kStart - kRange + bytes.size() + (grow ? kStep : 0);
    const auto done = tesk::stream::splice_stream_range(stream, kStart, kStart + kRange, bytes);
    if (!done.ok()) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["bytes_written"] = static_cast<double>(counted.counts().bytes_written) / runs;
  state.counters["tail_plus_new"] = static_cast<double>(expected) / runs;
  state.SetBytesProcessed(static_cast<std::int64_t>(tail_bytes));
  std::error_code ec;
  fs::remove(path, ec);
}

void BM_SpliceGrowBy1KiB(benchmark::State& state) { splice_repeatedly(state, true); }
void BM_SpliceShrinkBy1KiB(benchmark::State& state) { splice_repeatedly(state, false); }

// The baseline: the same tail read and written once into a second file, in pieces of the argument's size (the
// replacement's 64 KiB, and 1 MiB).
void BM_PlainTailCopy(benchmark::State& state) {
  const fs::path source_path = make_file("copy-source.bin");
  const fs::path target_path = make_file("copy-target.bin");
  const int source = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int target = ::open(target_path.c_str(), O_RDWR | O_CLOEXEC);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(state.range(0)));
  const std::uint64_t tail = kFileSize - kStart - kRange;
  for (auto _ : state) {
    for (std::uint64_t done = 0; done < tail;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), tail - done));
      const auto at = static_cast<off_t>(kStart + kRange + done);
      if (::pread(source, buffer.data(), n, at) != static_cast<ssize_t>(n) ||
          ::pwrite(target, buffer.data(), n, at + static_cast<off_t>(kStep)) != static_cast<ssize_t>(n)) {
        state.SkipWithError("copy failed");
        break;
      }
      done += n;
    }
  }
  state.counters["bytes_written"] = static_cast<double>(tail);
  state.SetBytesProcessed(static_cast<std::int64_t>(tail * state.iterations()));
  ::close(source);
  ::close(target);
  std::error_code ec;
  fs::remove(source_path, ec);
  fs::remove(target_path, ec);
}

BENCHMARK(BM_PlainTailCopy)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SpliceGrowBy1KiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SpliceShrinkBy1KiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_folder(), ec);
  return 0;
}
