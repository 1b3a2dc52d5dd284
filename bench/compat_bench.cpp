// ID3v2.4 to ID3v2.3 conversion (walk, convert, report) of a typical tag and of tags up to 16 MiB and 65,536
// frames, beside TagLib parsing the same bytes and rendering them as ID3v2.3. Peak heap per conversion is counted
// by the replaced global allocator below.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "compat/compat.hpp"
#include "id3/id3.hpp"
#include "bench_support.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(void* p) {
  if (p == nullptr) return;
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Bytes = std::vector<std::uint8_t>;

// The benchmark tags are built with the library's own writers: what is measured is the conversion.
void put_frame(Bytes& out, std::string_view id, const Bytes& body) {
  const Bytes frame = tesk::id3::build_id3_frame(id, tesk::id3::view(body), {0, 0}, 4);
  out.insert(out.end(), frame.begin(), frame.end());
}

Bytes latin1_text(std::string_view text) {
  Bytes body{0};
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

Bytes with_header(const Bytes& content) { return tesk::compat::build_converted_tag(4, tesk::id3::view(content)).value(); }

// A typical tag: basic fields, a comment, lyrics, two custom fields and a 300 KB cover.
Bytes typical_tag() {
  Bytes content;
  put_frame(content, "TIT2", latin1_text("Title of a fairly ordinary song"));
  put_frame(content, "TPE1", latin1_text("Some Artist"));
  put_frame(content, "TALB", latin1_text("Some Album"));
  put_frame(content, "TDRC", latin1_text("2004-05-06"));
  put_frame(content, "TRCK", latin1_text("3/12"));
  put_frame(content, "TCON", latin1_text("17"));
  put_frame(content, "COMM", latin1_text(std::string("eng") + '\0' + "A comment with some words in it"));
  Bytes lyrics = latin1_text(std::string("eng") + '\0');
  for (int i = 0; i < 40; ++i) lyrics.insert(lyrics.end(), 40, static_cast<std::uint8_t>('a' + i % 26));
  put_frame(content, "USLT", lyrics);
  put_frame(content, "TXXX", latin1_text(std::string("CATALOGNUMBER") + '\0' + "CAT-001"));
  put_frame(content, "TXXX", latin1_text(std::string("BARCODE") + '\0' + "0123456789012"));
  Bytes apic{0};
  const std::string_view mime = "image/jpeg";
  apic.insert(apic.end(), mime.begin(), mime.end());
  apic.insert(apic.end(), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0});
  std::uint32_t x = 12345;
  while (apic.size() < 300 * 1000) {
    x = x * 1103515245u + 12345u;
    apic.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  put_frame(content, "APIC", apic);
  return with_header(content);
}

// frames custom text frames of 256 bytes each (65,536 of them fill 16 MiB), each with its own description.
Bytes custom_tag(std::size_t frames) {
  Bytes content;
  content.reserve(frames * 256);
  for (std::size_t i = 0; i < frames; ++i) {
    Bytes body = latin1_text("key" + std::to_string(i));
    body.push_back(0);
    body.resize(246, 'v');
    put_frame(content, "TXXX", body);
  }
  return with_header(content);
}

const tesk::json::Object& plan() {
  static const tesk::json::Object p{{"version", 3}, {"encoding", "latin1"}};
  return p;
}

void BM_MarkwellConvert(benchmark::State& state, const Bytes& tag) {
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto walk = tesk::id3::id3_frame_walk(tesk::id3::view(tag));
    if (!walk.ok()) {
      state.SkipWithError(walk.error().c_str());
      break;
    }
    auto result = tesk::compat::compat_convert(*walk, plan());
    if (!result.ok() || !result->tag) {
      state.SkipWithError(result.ok() ? "not ready" : result.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result->tag->data());
    peak = std::max(peak, g_peak.load() - base);
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

using bench::MemoryFile;

void BM_TagLibRenderV3(benchmark::State& state, const Bytes& tag) {
  const TagLib::ByteVector data(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned>(tag.size()));
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    TagLib::ByteVectorStream stream(data);
    MemoryFile file(&stream);
    TagLib::ID3v2::Tag parsed(&file, 0);
    const TagLib::ByteVector rendered = parsed.render(TagLib::ID3v2::v3);
    benchmark::DoNotOptimize(rendered.data());
    peak = std::max(peak, g_peak.load() - base);
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

const Bytes& typical() {
  static const Bytes tag = typical_tag();
  return tag;
}

const Bytes& custom(std::size_t frames) {
  static std::vector<std::pair<std::size_t, Bytes>> cache;
  for (const auto& [n, tag] : cache) {
    if (n == frames) return tag;
  }
  cache.emplace_back(frames, custom_tag(frames));
  return cache.back().second;
}

// Time and memory grow linearly with the number of frames.
void BM_MarkwellConvertFrames(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  BM_MarkwellConvert(state, custom(frames));
  state.SetComplexityN(state.range(0));
}

void BM_TagLibRenderV3Frames(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  BM_TagLibRenderV3(state, custom(frames));
  state.SetComplexityN(state.range(0));
}

BENCHMARK_CAPTURE(BM_MarkwellConvert, typical_tag, typical())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibRenderV3, typical_tag, typical())->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkwellConvertFrames)
    ->RangeMultiplier(4)
    ->Range(1024, 65536)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_TagLibRenderV3Frames)
    ->RangeMultiplier(4)
    ->Range(1024, 65536)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
