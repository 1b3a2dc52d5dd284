// DSF inspection and edits on a ≈100 MB file through a file callback that counts the bytes read and written,
// beside TagLib parsing the same ID3v2 tag bytes from memory. An inspection reads the 92-byte header and the
// region from the metadata pointer to the end, never the sound; a title edit writes the new tag, the bytes after
// it when they move, and the 16 header bytes; a plan that changes nothing and a refused plan write nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "counting_file.hpp"
#include "dsf/dsf.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Bytes;
using bench::CountingFile;
using bench::serve;

constexpr std::uint32_t kChannels = 2;
constexpr std::uint64_t kBlocks = 12207;  // per channel: 2 × 12,207 × 4,096 = 100,001,792 sound bytes
constexpr std::uint64_t kDataEnd = 92 + kChannels * kBlocks * 4096;
constexpr std::size_t kTrailingZeros = 4096;

// The frames ffmpeg writes for a tagged track, in ID3v2.4.
Bytes text_frames() {
  Bytes content;
  bench::put_frame(content, "TIT2", bench::text_body(3, "Typical Title"));
  bench::put_frame(content, "TPE1", bench::text_body(3, "Some Artist"));
  bench::put_frame(content, "TALB", bench::text_body(3, "An Album"));
  bench::put_frame(content, "TDRC", bench::text_body(3, "2024"));
  bench::put_frame(content, "TRCK", bench::text_body(3, "3/12"));
  bench::put_frame(content, "TCON", bench::text_body(3, "Classical"));
  Bytes txxx = bench::text_body(3, "MOOD");
  txxx.push_back(0);
  bench::put_text(txxx, "calm");
  bench::put_frame(content, "TXXX", txxx);
  bench::put_frame(content, "TSSE", bench::text_body(3, "Lavf59.27.100"));
  return content;
}

const Bytes& tag_for(int which) {
  static const Bytes typical = bench::tag_of(4, 0, text_frames());
  static const Bytes cover = bench::tag_with_cover(text_frames());
  return which == 0 ? typical : cover;
}

void put_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Header, silence, the tag, 4 KiB of zero bytes after it; total_size 0 writes the true length.
fs::path make_file(const std::string& name, const Bytes& tag, std::uint64_t total_size = 0) {
  const fs::path path = fs::temp_directory_path() / ("dsf_bench_" + name + ".dsf");
  const std::uint64_t length = kDataEnd + tag.size() + kTrailingZeros;
  Bytes header;
  bench::put_text(header, "DSD ");
  put_le(header, 28, 8);
  put_le(header, total_size != 0 ? total_size : length, 8);
  put_le(header, kDataEnd, 8);
  bench::put_text(header, "fmt ");
  put_le(header, 52, 8);
  for (std::uint64_t v : {1u, 0u, 2u, kChannels, 2822400u, 1u}) put_le(header, v, 4);
  put_le(header, kBlocks * 32768, 8);
  put_le(header, 4096, 4);
  put_le(header, 0, 4);
  bench::put_text(header, "data");
  put_le(header, 12 + kChannels * kBlocks * 4096, 8);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), out);
  const Bytes block(4096, 0x69);
  for (std::uint64_t i = 0; i < kChannels * kBlocks; ++i) std::fwrite(block.data(), 1, block.size(), out);
  std::fwrite(tag.data(), 1, tag.size(), out);
  const Bytes zeros(kTrailingZeros, 0);
  std::fwrite(zeros.data(), 1, zeros.size(), out);
  std::fclose(out);
  return path;
}

// The files, made on first use and removed when the program ends.
struct Sources {
  fs::path typical = make_file("typical", tag_for(0));
  fs::path cover = make_file("cover", tag_for(1));
  fs::path edited = make_file("edited", tag_for(0));
  fs::path read_only = make_file("read_only", tag_for(0), 1);
  ~Sources() {
    std::error_code ignored;
    for (const auto& path : {typical, cover, edited, read_only}) fs::remove(path, ignored);
  }
};

const Sources& sources() {
  static const Sources files;
  return files;
}

void BM_DsfInspect(benchmark::State& state, int which) {
  const fs::path& path = which == 0 ? sources().typical : sources().cover;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::uint64_t expected = 92 + tag_for(which).size() + kTrailingZeros;
  std::uint64_t read = 0;
  for (auto _ : state) {
    CountingFile file;
    file.fd = fd;
    tesk::stream::CallerStream stream(serve, &file, false);
    auto report = tesk::dsf::dsf_container_edit(stream, nullptr);
    if (bench::refused(state, report)) break;
    const std::string text = tesk::json::to_text(tesk::json::Value(*report));
    benchmark::DoNotOptimize(text.data());
    read = file.read;
  }
  ::close(fd);
  if (read != expected) state.SkipWithError("the inspection read more than the header and the tag region");
  state.counters["bytes_read"] = static_cast<double>(read);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
}

void BM_TagLibParseSameTag(benchmark::State& state, int which) {
  const TagLib::ByteVector bytes = bench::taglib_bytes(tag_for(which));
  for (auto _ : state) {
    bench::TagLibMemoryTag parsed(bytes);
    const TagLib::PropertyMap properties = parsed.tag().properties();
    benchmark::DoNotOptimize(properties.size());
    benchmark::DoNotOptimize(parsed.tag().frameList("APIC").size());
  }
  bench::set_bytes_processed(state, tag_for(which).size());
}

// One edit of the given file per iteration; returns the bytes written by the last one.
std::uint64_t edit(benchmark::State& state, const fs::path& path, const std::string& plan_json, bool expect_ok) {
  const auto plan = tesk::json::read(plan_json).value();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  CountingFile file;
  file.fd = fd;
  tesk::stream::CallerStream stream(serve, &file, true);
  auto report = tesk::dsf::dsf_container_edit(stream, &plan);
  ::close(fd);
  if (report.ok() != expect_ok) state.SkipWithError(report.ok() ? "edit succeeded" : report.error().c_str());
  return file.written;
}

// Titles of two lengths in turn, so every edit rewrites the tag and moves the zero bytes behind it.
void BM_DsfTitleEdit(benchmark::State& state) {
  const fs::path& path = sources().edited;
  std::uint64_t written = 0;
  std::uint64_t bound = 0;
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    written = edit(state, path, longer ? R"({"title":"A title long enough to grow the tag"})" : R"({"title":"T"})",
                   true);
    state.PauseTiming();
    const std::uint64_t new_tag = fs::file_size(path) - kDataEnd - kTrailingZeros;
    bound = 2 * (new_tag + kTrailingZeros) + 16;
    if (written > bound) state.SkipWithError("the edit wrote more than twice the tag and the bytes after it");
    state.ResumeTiming();
  }
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["write_bound"] = static_cast<double>(bound);
}

void BM_DsfNoChangePlan(benchmark::State& state) {
  std::uint64_t written = 0;
  for (auto _ : state) written += edit(state, sources().typical, R"({"title":"Typical Title","album":"An Album"})", true);
  if (written != 0) state.SkipWithError("a plan without changes wrote");
  state.counters["bytes_written"] = static_cast<double>(written);
}

void BM_DsfRefusedPlan(benchmark::State& state) {
  std::uint64_t written = 0;
  for (auto _ : state) written += edit(state, sources().read_only, R"({"title":"Changed"})", false);
  if (written != 0) state.SkipWithError("a refused plan wrote");
  state.counters["bytes_written"] = static_cast<double>(written);
}

}  // namespace

BENCHMARK_CAPTURE(BM_DsfInspect, typical, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibParseSameTag, typical, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DsfInspect, cover_300KB, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibParseSameTag, cover_300KB, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DsfTitleEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DsfNoChangePlan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DsfRefusedPlan)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
