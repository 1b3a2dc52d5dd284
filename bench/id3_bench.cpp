// Frame walk and basic fields of an ID3v2.4 tag, beside TagLib parsing the same tag bytes from memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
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

const Bytes& tag_for(int which) {
  // The basic fields, then user-defined text frames filling the 16 MiB limit with 65,536 frames; or the basic
  // fields and a 300 KB cover.
  static const Bytes huge = bench::tag_at_limits(basic_frames(), 7);
  static const Bytes cover = bench::tag_with_cover(basic_frames());
  return which == 0 ? huge : cover;
}

// The walk shares the tag's bytes, as a caller that keeps the frames past the read does; its frames borrow them.
void BM_MarkwellWalk(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  const auto shared = std::make_shared<const Bytes>(tag);
  for (auto _ : state) {
    auto walk = tesk::id3::id3_frame_walk(shared);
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
