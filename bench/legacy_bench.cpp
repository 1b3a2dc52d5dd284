// Legacy parsing of a whole-tag-unsynchronised ID3v2.3 tag (a 1 MiB picture dense with FF bytes and 2,000 text
// frames) and of an ID3v2.2 tag at the 65,536-frame limit, and the review report of the first; beside TagLib
// parsing the same ID3v2.3 bytes and reading every frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_support.hpp"
#include "legacy/legacy.hpp"

namespace {

using bench::Bytes;
using bench::tag_of;

// After every 0xFF that comes before 0x00, before a byte of 0xE0 or more, or at the end, inserts a
// 0x00: FF E3 becomes FF 00 E3, while FF 41 stays as it is.
Bytes unsynchronise(const Bytes& in) {
  Bytes out;
  out.reserve(in.size() + in.size() / 4);
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || in[i + 1] >= 0xE0)) out.push_back(0);
  }
  return out;
}

Bytes unsync_tag() {
  Bytes frames;
  for (int i = 0; i < 2000; ++i) {
    bench::put_frame(frames, "TXXX", bench::text_body(0, "Comment number " + std::to_string(i)), 3);
  }
  Bytes picture = bench::text_body(0, "image/jpeg");
  picture.insert(picture.end(), {0, 3, 0});
  // Every third byte is 0xFF and the rest run from 0xE0 to 0xFE, so every 0xFF gets a zero
  // inserted: 349,526 insertions over 1,048,576 bytes.
  for (std::uint32_t i = 0; i < (1u << 20); ++i) picture.push_back(i % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(0xE0 + i % 31));
  bench::put_frame(frames, "APIC", picture, 3);
  // Version 3 with header flag 0x80, the ID3v2 unsynchronisation flag, over the frames as
  // unsynchronise altered them.
  return tag_of(3, 0x80, unsynchronise(frames));
}

Bytes max_frames_tag() {
  Bytes body;
  body.reserve(65536 * 7);
  // Each 7-byte ID3v2.2 frame is a 3-byte id, a 3-byte size of 1 and one byte of body; 65,536 of
  // them fill the reserved 458,752 bytes exactly.
  for (int i = 0; i < 65536; ++i) body.insert(body.end(), {'T', 'T', '1', 0, 0, 1, 'A'});
  return tag_of(2, 0, body);
}

const Bytes& unsync_bytes() {
  // Built once and shared by the parse, review and TagLib benchmarks, so all three work on the
  // same bytes.
  static const Bytes tag = unsync_tag();
  return tag;
}

void BM_MarkwellLegacyParseUnsync(benchmark::State& state) {
  const Bytes& tag = unsync_bytes();
  for (auto _ : state) {
    auto parsed = tesk::legacy::legacy_tag_parse(tesk::id3::TagBytes::borrow(tag));
    if (bench::refused(state, parsed)) break;
    benchmark::DoNotOptimize(parsed->frames.size());
  }
  bench::set_bytes_processed(state, tag.size());
}

void BM_MarkwellLegacyParseMaxFrames(benchmark::State& state) {
  const Bytes tag = max_frames_tag();
  for (auto _ : state) {
    auto parsed = tesk::legacy::legacy_tag_parse(tesk::id3::TagBytes::borrow(tag));
    if (bench::refused(state, parsed)) break;
    benchmark::DoNotOptimize(parsed->frames.size());
  }
  // Counts frames rather than bytes, so the rate reads as frames per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 65536));
}

void BM_MarkwellLegacyReview(benchmark::State& state) {
  const Bytes& tag = unsync_bytes();
  for (auto _ : state) {
    auto report = tesk::legacy::review_legacy(tesk::id3::view(tag));
    if (bench::refused(state, report)) break;
    benchmark::DoNotOptimize(report->size());
  }
  bench::set_bytes_processed(state, tag.size());
}

void BM_TagLibUnsyncTag(benchmark::State& state) {
  const Bytes& tag = unsync_bytes();
  const TagLib::ByteVector data = bench::taglib_bytes(tag);
  for (auto _ : state) {
    bench::TagLibMemoryTag parsed(data);
    std::size_t total = 0;
    // Summing every frame's size makes TagLib's run visit each parsed frame, as reading the whole
    // tag requires.
    for (TagLib::ID3v2::Frame* frame : parsed.tag().frameList()) total += frame->size();
    benchmark::DoNotOptimize(total);
  }
  bench::set_bytes_processed(state, tag.size());
}

BENCHMARK(BM_MarkwellLegacyParseUnsync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkwellLegacyParseMaxFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkwellLegacyReview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibUnsyncTag)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
