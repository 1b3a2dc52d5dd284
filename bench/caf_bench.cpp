// The CAF editor on a ≈100 MB file whose Information chunk grows: the whole tail behind the chunk moves once, so
// the bytes written through the callback stay within the file size plus twice the chunk size. A refused plan
// writes nothing. Counters: written_bytes (per edit), file_bytes, chunk_bytes, written_over_bound (goal ≤ 1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "caf/caf.hpp"
#include "counting_file.hpp"
#include "lib/json.hpp"

namespace {

using bench::CountingFile;

constexpr std::size_t kAudioBytes = std::size_t{100} << 20;

void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// Description, an Information chunk with a short title, then ≈100 MB of audio.
std::string make_file() {
  char path[] = "/tmp/caf-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  std::string head = "caff";
  put_be(head, 0x00010000, 4);
  head += "desc";
  put_be(head, 32, 8);
  put_be(head, 0x40E5888000000000ull, 8);  // 44100.0
  head += "lpcm";
  put_be(head, 0, 4);
  put_be(head, 4, 4);
  put_be(head, 1, 4);
  put_be(head, 2, 4);
  put_be(head, 16, 4);
  const std::string entries = std::string("title\0T\0", 8);
  head += "info";
  put_be(head, 4 + entries.size(), 8);
  put_be(head, 1, 4);
  head += entries;
  head += "data";
  put_be(head, 4 + kAudioBytes, 8);
  put_be(head, 0, 4);
  if (::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) std::abort();
  const std::vector<char> audio(1 << 20, 0x5A);
  for (std::size_t i = 0; i < kAudioBytes; i += audio.size()) {
    if (::write(fd, audio.data(), audio.size()) != static_cast<ssize_t>(audio.size())) std::abort();
  }
  ::close(fd);
  return path;
}

void BM_CafGrowInformation(benchmark::State& state) {
  const std::string path = make_file();
  CountingFile file;
  file.fd = ::open(path.c_str(), O_RDWR);
  tesk::stream::CallerStream stream(bench::serve, &file, true);
  std::uint64_t written = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t chunk_bytes = 0;
  std::size_t title_length = 1000;
  for (auto _ : state) {
    // Each edit asks for a longer title, so every iteration grows the chunk and moves the whole audio.
    const std::size_t length = title_length++;
    const std::string plan_text = "{\"title\":\"" + std::string(length, 'x') + "\"}";
    const tesk::json::Value plan = *tesk::json::read(plan_text);
    file.written = 0;
    auto report = tesk::caf::caf_container_edit(stream, &plan);
    if (!report) {
      state.SkipWithError(report.error().c_str());
      break;
    }
    written = file.written;
    struct stat st {};
    ::fstat(file.fd, &st);
    file_bytes = static_cast<std::uint64_t>(st.st_size);
    chunk_bytes = 12 + 4 + (5 + 1) + (length + 1);  // header, count, "title" NUL, value NUL
  }
  state.counters["written_bytes"] = static_cast<double>(written);
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  state.counters["chunk_bytes"] = static_cast<double>(chunk_bytes);
  state.counters["written_over_bound"] =
      static_cast<double>(written) / static_cast<double>(file_bytes + 2 * chunk_bytes);

  const tesk::json::Value refused = *tesk::json::read(R"({"title":"A,B"})");
  file.written = 0;
  if (tesk::caf::caf_container_edit(stream, &refused).ok()) state.SkipWithError("a comma title was accepted");
  state.counters["refused_written_bytes"] = static_cast<double>(file.written);
  ::close(file.fd);
  ::unlink(path.c_str());
}
BENCHMARK(BM_CafGrowInformation)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
