// The Ogg header rewrite on a 100 MB stream through the file stream callback: the comment packet grows by 300 KB
// (four header pages more, so every later page is renumbered) and shrinks back, one of each per iteration.
// Goal per rewrite: bytes written <= file size + 2 x the new header pages + the later pages' headers.
// Counters (per rewrite): bytes_written, goal, and the parts of the goal.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "ogg/ogg.hpp"

namespace {

namespace fs = std::filesystem;
namespace ogg = tesk::ogg;

constexpr std::uint32_t kSerial = 77;
constexpr std::uint64_t kFileSize = 100'000'000;

ogg::Bytes filled(std::size_t size, std::uint8_t seed) {
  ogg::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return bytes;
}

// Identification, comment and setup packets, then audio pages of about 4 KB up to the file size.
fs::path make_file() {
  const fs::path path = fs::temp_directory_path() / ("tesk-ogg-bench-" + std::to_string(::getpid()) + ".ogg");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto write = [&](const ogg::Bytes& page) {
    out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    return page.size();
  };
  std::uint64_t size = 0;
  const std::vector<ogg::Bytes> id = {filled(30, 1)};
  for (const auto& page : ogg::paginate_packets(id, kSerial, 0, ogg::kFlagFirst)) size += write(page);
  const std::vector<ogg::Bytes> headers = {filled(400, 2), filled(3000, 3)};
  std::uint32_t sequence = 1;
  for (const auto& page : ogg::paginate_packets(headers, kSerial, sequence)) {
    size += write(page);
    ++sequence;
  }
  const ogg::Bytes body = filled(16 * 250, 4);
  ogg::PageHeader audio;
  audio.serial = kSerial;
  audio.lacing.assign(16, 250);
  while (size < kFileSize) {
    audio.sequence = sequence++;
    audio.granule += 1024;
    if (size + 4096 * 2 >= kFileSize) audio.flags = ogg::kFlagLast;
    size += write(ogg::build_page(audio, body));
  }
  return path;
}

void BM_OggCommentGrowsAndShrinksBy300KB(benchmark::State& state) {
  const fs::path path = make_file();
  tesk::test::FileStream file(path);
  tesk::test::CountingStream counted(tesk::test::FileStream::callback, file.context());
  tesk::stream::CallerStream stream(tesk::test::CountingStream::callback, counted.context(), true);
  double goal = 0;
  double renumbered = 0;
  double rewrites = 0;
  for (auto _ : state) {
    for (const std::size_t comment : {std::size_t{300400}, std::size_t{400}}) {
      auto read = ogg::read_header_packets(stream, {}, [](auto) -> tesk::Result<std::size_t> { return 3; });
      if (!read) {
        state.SkipWithError(read.error().c_str());
        return;
      }
      const std::uint64_t size_before = fs::file_size(path);
      const std::uint64_t old_header_bytes = read->end - read->pages[1].offset;
      const std::vector<ogg::Bytes> packets = {filled(comment, 5), read->packets[2].bytes};
      auto done = ogg::rewrite_header_packets(stream, *read, packets);
      if (!done) {
        state.SkipWithError(done.error().c_str());
        return;
      }
      const std::uint64_t new_header_bytes = fs::file_size(path) + old_header_bytes - size_before;
      // Every audio page has 16 lacing values.
      goal += static_cast<double>(size_before + 2 * new_header_bytes + (27 + 16) * done->pages_renumbered);
      renumbered += static_cast<double>(done->pages_renumbered);
      rewrites += 1;
    }
  }
  state.counters["bytes_written"] = static_cast<double>(counted.counts().bytes_written) / rewrites;
  state.counters["goal"] = goal / rewrites;
  state.counters["pages_renumbered"] = renumbered / rewrites;
  state.SetBytesProcessed(static_cast<std::int64_t>(kFileSize * static_cast<std::uint64_t>(rewrites)));
  std::error_code ec;
  fs::remove(path, ec);
}

BENCHMARK(BM_OggCommentGrowsAndShrinksBy300KB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
