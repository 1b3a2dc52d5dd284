// ID3v2.4 to ID3v2.3 conversion (walk, convert, report) of a typical tag and of tags up to 16 MiB and 65,536
// frames, beside TagLib parsing the same bytes and rendering them as ID3v2.3. Peak heap per conversion is counted
// by the counting allocator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "compat/compat.hpp"
#include "counting_allocator.hpp"
#include "id3/id3.hpp"

namespace {

using bench::Bytes;
using bench::put_frame;

// Every frame body in this file is built here, so all of them share the same first argument to
// bench::text_body.
Bytes latin1_text(std::string_view text) { return bench::text_body(0, text); }

// A typical tag: basic fields, a comment, lyrics, two custom fields and a 300 KB cover.
Bytes typical_tag() {
  Bytes content;
  put_frame(content, "TIT2", latin1_text("Title of a fairly ordinary song"));
  put_frame(content, "TPE1", latin1_text("Some Artist"));
  put_frame(content, "TALB", latin1_text("Some Album"));
  put_frame(content, "TDRC", latin1_text("2004-05-06"));
  put_frame(content, "TRCK", latin1_text("3/12"));
  put_frame(content, "TCON", latin1_text("17"));
  // The body is a three-letter language, a NUL, then the text; building it from std::string keeps
  // the embedded '\0', which a plain string literal would end at.
  put_frame(content, "COMM", latin1_text(std::string("eng") + '\0' + "A comment with some words in it"));
  Bytes lyrics = latin1_text(std::string("eng") + '\0');
  // Forty runs of forty bytes each add 1,600 letters; i % 26 cycles a to z and then a to n.
  for (int i = 0; i < 40; ++i) lyrics.insert(lyrics.end(), 40, static_cast<std::uint8_t>('a' + i % 26));
  put_frame(content, "USLT", lyrics);
  // Two TXXX frames with different descriptions, so the converter sees repeated frame IDs that are
  // told apart by description.
  put_frame(content, "TXXX", latin1_text(std::string("CATALOGNUMBER") + '\0' + "CAT-001"));
  put_frame(content, "TXXX", latin1_text(std::string("BARCODE") + '\0' + "0123456789012"));
  // The picture body asks for 300,000 bytes, the 300 KB cover that dominates this tag's size.
  put_frame(content, "APIC", bench::cover_picture(300 * 1000));
  return bench::tag_of(4, 0, content);
}

// frames custom text frames of 256 bytes each (65,536 of them fill 16 MiB), each with its own description.
Bytes custom_tag(std::size_t frames) {
  Bytes content;
  // Reserving frames * 256 bytes up front, for example 65,536 * 256 = 16 MiB, keeps the vector
  // from regrowing while the tag is built.
  content.reserve(frames * 256);
  for (std::size_t i = 0; i < frames; ++i) {
    Bytes body = latin1_text("key" + std::to_string(i));
    body.push_back(0);
    // Pads the body with 'v' up to 246 bytes; the longest description, "key65535" and its NUL,
    // fits well inside that.
    body.resize(246, 'v');
    put_frame(content, "TXXX", body);
  }
  return bench::tag_of(4, 0, content);
}

// Built once and shared by every iteration, so constructing the plan is neither timed nor counted.
const tesk::json::Object& plan() {
  static const tesk::json::Object p{{"version", 3}, {"encoding", "latin1"}};
  return p;
}

// g_peak is reset to the live count at the start of each iteration, so each peak covers one walk
// and conversion; the largest of them is reported.
void BM_MarkwellConvert(benchmark::State& state, const Bytes& tag) {
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = bench::g_live.load();
    bench::g_peak.store(base);
    auto walk = tesk::id3::id3_frame_walk(tesk::id3::TagBytes::borrow(tag));
    if (bench::refused(state, walk)) break;
    auto result = tesk::compat::compat_convert(*walk, plan());
    if (bench::refused(state, result)) break;
    // A conversion that succeeds but yields no tag is treated as a failure, not measured.
    if (!result->tag) {
      state.SkipWithError("not ready");
      break;
    }
    benchmark::DoNotOptimize(result->tag->data());
    // Read while walk and result are still alive, so their memory is part of the peak.
    peak = std::max(peak, bench::g_peak.load() - base);
  }
  // Bytes are divided by 1,048,576 to give MiB.
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  bench::set_bytes_processed(state, tag.size());
}

void BM_TagLibRenderV3(benchmark::State& state, const Bytes& tag) {
  // The conversion to TagLib's byte vector is done once before the loop, so only the parse and the
  // render are timed.
  const TagLib::ByteVector data = bench::taglib_bytes(tag);
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = bench::g_live.load();
    bench::g_peak.store(base);
    bench::TagLibMemoryTag parsed(data);
    const TagLib::ByteVector rendered = parsed.tag().render(TagLib::ID3v2::v3);
    benchmark::DoNotOptimize(rendered.data());
    peak = std::max(peak, bench::g_peak.load() - base);
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  bench::set_bytes_processed(state, tag.size());
}

// A function-local static builds the typical tag once, on first use.
const Bytes& typical() {
  static const Bytes tag = typical_tag();
  return tag;
}

// Each frame count is built once and then found by a linear search of the few cached sizes.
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
  // The frame count is the N that the oN complexity fit is run against.
  state.SetComplexityN(state.range(0));
}

void BM_TagLibRenderV3Frames(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  BM_TagLibRenderV3(state, custom(frames));
  state.SetComplexityN(state.range(0));
}

// BENCHMARK_CAPTURE calls typical() when the benchmark runs, so the tag is built then and not
// during static initialisation.
BENCHMARK_CAPTURE(BM_MarkwellConvert, typical_tag, typical())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibRenderV3, typical_tag, typical())->Unit(benchmark::kMicrosecond);
// A multiplier of 4 over 1024 to 65536 runs 1,024, 4,096, 16,384 and 65,536 frames.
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
