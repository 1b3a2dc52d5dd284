// Frame walk and basic fields of an ID3v2.4 tag, beside TagLib parsing the same tag bytes from memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_support.hpp"
#include "id3/id3.hpp"

namespace {

using bench::Bytes;
using bench::put_frame;
using bench::text_body;

Bytes basic_frames() {
  Bytes out;
  put_frame(out, "TIT2", text_body(3, "Ünïcode title of a fairly ordinary song"));
  put_frame(out, "TPE1", text_body(3, "Some Artist"));
  put_frame(out, "TALB", text_body(3, "Some Album"));
  put_frame(out, "TDRC", text_body(3, "2004-05-06"));
  put_frame(out, "TRCK", text_body(3, "3/12"));
  put_frame(out, "TCON", text_body(3, "Rock"));
  put_frame(out, "COMM", text_body(3, std::string("eng") + '\0' + "A comment with some words in it"));
  return out;
}

// 65,536 frames filling the 16 MiB limit: the basic fields, then user-defined text frames.
Bytes huge_tag() {
  constexpr std::size_t kFrames = 65536;
  constexpr std::size_t kLimit = 16777216;
  Bytes content = basic_frames();
  const std::size_t left = kLimit - content.size();
  const std::size_t rest = kFrames - 7;
  const std::size_t body = left / rest - 10;
  for (std::size_t i = 0; i < rest; ++i) {
    Bytes txxx = text_body(3, "key" + std::to_string(i));
    txxx.push_back(0);
    txxx.resize(body, 'v');
    put_frame(content, "TXXX", txxx);
  }
  content.resize(kLimit, 0);  // the remainder as padding
  return bench::tag_of(4, 0, content);
}

// A typical tag: the basic fields and a 300 KB cover.
Bytes cover_tag() {
  Bytes content = basic_frames();
  put_frame(content, "APIC", bench::cover_picture(300 * 1000));
  content.resize(content.size() + 2048, 0);
  return bench::tag_of(4, 0, content);
}

const Bytes& tag_for(int which) {
  static const Bytes huge = huge_tag();
  static const Bytes cover = cover_tag();
  return which == 0 ? huge : cover;
}

void BM_MarkwellWalk(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  for (auto _ : state) {
    auto walk = tesk::id3::id3_frame_walk(tesk::id3::view(tag));
    if (bench::refused(state, walk)) break;
    benchmark::DoNotOptimize(walk->fields.get("title").as_string().data());
    benchmark::DoNotOptimize(walk->frames.size());
  }
  bench::set_bytes_processed(state, tag.size());
}

void BM_TagLibParse(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  const TagLib::ByteVector data = bench::taglib_bytes(tag);
  for (auto _ : state) {
    bench::TagLibMemoryTag memory(data);
    const TagLib::ID3v2::Tag& parsed = memory.tag();
    benchmark::DoNotOptimize(parsed.title().size() + parsed.artist().size() + parsed.album().size() +
                             parsed.year() + parsed.track() + parsed.genre().size() + parsed.comment().size());
    benchmark::DoNotOptimize(parsed.frameList().size());
  }
  bench::set_bytes_processed(state, tag.size());
}

BENCHMARK_CAPTURE(BM_MarkwellWalk, tag_16MiB_65536_frames, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibParse, tag_16MiB_65536_frames, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MarkwellWalk, tag_300KB_cover, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibParse, tag_300KB_cover, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
