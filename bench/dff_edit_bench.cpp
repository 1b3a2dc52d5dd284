// DSDIFF edits on a ≈100 MB DSD file through a file callback that counts the bytes written, beside copying the
// file once through the same callback. Growing an ID3 chunk behind the sound writes no sound bytes; growing one
// inside PROP (in front of the sound) moves the sound once; a refused plan writes nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "counting_file.hpp"
#include "dff/dff.hpp"

namespace {

namespace fs = std::filesystem;
using tesk::dff::Bytes;

constexpr std::uint64_t kSoundBytes = 100000000;

using bench::CountingFile;
using bench::serve;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
void add(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }
Bytes chunk(std::string_view id, const Bytes& data) { return tesk::dff::dff_write_chunk(id, tesk::id3::view(data)); }

Bytes be(std::uint64_t value, int width) {
  Bytes out(static_cast<std::size_t>(width));
  for (int i = width - 1; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
  return out;
}

// A v2.4 tag holding one title frame.
Bytes small_tag() {
  Bytes frame = bytes_of("TIT2");
  add(frame, {0, 0, 0, 6, 0, 0, 0});
  add(frame, bytes_of("Title"));
  Bytes tag = bytes_of("ID3");
  add(tag, {4, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(frame.size())});
  add(tag, frame);
  return tag;
}

// FVER, PROP (with the tag inside when in_prop), the DSD sound, and the tag at the end otherwise.
fs::path make_file(bool in_prop) {
  const fs::path path = fs::temp_directory_path() / (in_prop ? "dff_edit_bench_prop.dff" : "dff_edit_bench_root.dff");
  Bytes prop = bytes_of("SND ");
  add(prop, chunk("FS  ", be(2822400, 4)));
  Bytes chnl = be(2, 2);
  add(chnl, bytes_of("SLFTSRGT"));
  add(prop, chunk("CHNL", chnl));
  Bytes cmpr = bytes_of("DSD ");
  cmpr.push_back(14);
  add(cmpr, bytes_of("not compressed"));
  add(prop, chunk("CMPR", cmpr));
  if (in_prop) add(prop, chunk("ID3 ", small_tag()));
  Bytes head = chunk("FVER", {1, 5, 0, 0});
  add(head, chunk("PROP", prop));
  add(head, bytes_of("DSD "));
  add(head, be(kSoundBytes, 8));
  const Bytes tail = in_prop ? Bytes{} : chunk("ID3 ", small_tag());
  const std::uint64_t total = 16 + head.size() + kSoundBytes + tail.size();
  Bytes form = bytes_of("FRM8");
  add(form, be(total - 12, 8));
  add(form, bytes_of("DSD "));
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(form.data(), 1, form.size(), out);
  std::fwrite(head.data(), 1, head.size(), out);
  std::mt19937 random(7);
  Bytes block(1 << 20);
  for (std::uint64_t left = kSoundBytes; left > 0;) {
    for (auto& b : block) b = static_cast<std::uint8_t>(random());
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    std::fwrite(block.data(), 1, n, out);
    left -= n;
  }
  std::fwrite(tail.data(), 1, tail.size(), out);
  std::fclose(out);
  return path;
}

// The two source files, made on first use and removed when the program ends.
struct Sources {
  fs::path root = make_file(false);
  fs::path prop = make_file(true);
  ~Sources() {
    std::error_code ignored;
    fs::remove(root, ignored);
    fs::remove(prop, ignored);
  }
};

const fs::path& source(bool in_prop) {
  static const Sources sources;
  return in_prop ? sources.prop : sources.root;
}

// Edits a fresh copy of the source each iteration; only the edit is timed.
void run_edit(benchmark::State& state, bool in_prop, const char* plan_json, bool expect_ok) {
  const fs::path work = fs::temp_directory_path() / "dff_edit_bench_work.dff";
  auto plan = tesk::json::read(plan_json);
  std::uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(source(in_prop), work, fs::copy_options::overwrite_existing);
    CountingFile file;
    file.fd = ::open(work.c_str(), O_RDWR | O_CLOEXEC);
    state.ResumeTiming();
    tesk::stream::CallerStream stream(serve, &file, true);
    auto report = tesk::dff::dff_container_edit(stream, &*plan);
    state.PauseTiming();
    ::close(file.fd);
    if (report.ok() != expect_ok) state.SkipWithError(report.ok() ? "edit succeeded" : report.error().c_str());
    written = file.written;
    state.ResumeTiming();
  }
  fs::remove(work);
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(source(in_prop)));
}

const char* const kGrow = R"({"album":"An album title long enough to grow the tag"})";

void BM_GrowId3BehindTheSound(benchmark::State& state) { run_edit(state, false, kGrow, true); }
void BM_GrowId3InsideProp(benchmark::State& state) { run_edit(state, true, kGrow, true); }
void BM_RefusedPlan(benchmark::State& state) {
  run_edit(state, true, R"({"album":"x","__dff":{"native":"keep"}})", false);
}

// The yardstick: the whole file read and written once through the same callback, in 1 MiB blocks.
void BM_CopyThroughCallback(benchmark::State& state) {
  const fs::path work = fs::temp_directory_path() / "dff_edit_bench_copy.dff";
  Bytes block(1 << 20);
  std::uint64_t written = 0;
  for (auto _ : state) {
    CountingFile in;
    in.fd = ::open(source(true).c_str(), O_RDONLY | O_CLOEXEC);
    CountingFile out;
    out.fd = ::open(work.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    while (true) {
      const std::int64_t n = serve(&in, 0, 0, block.data(), static_cast<std::int64_t>(block.size()));
      if (n <= 0) break;
      serve(&out, 1, 0, block.data(), n);
    }
    ::close(in.fd);
    ::close(out.fd);
    written = out.written;
  }
  fs::remove(work);
  state.counters["bytes_written"] = static_cast<double>(written);
}

BENCHMARK(BM_CopyThroughCallback)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GrowId3BehindTheSound)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GrowId3InsideProp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RefusedPlan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
