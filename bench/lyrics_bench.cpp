// Lyric review and the unchanged-list edit at the limits (64 SYLT frames of 4096 cues, 64 USLT frames of 64 KB),
// beside TagLib parsing the same tag bytes and reading every lyric frame.
#include <benchmark/benchmark.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <cstdint>
#include <string>

#include "bench_support.hpp"
#include "id3/id3.hpp"
#include "lyrics/lyrics.hpp"

namespace {

using bench::Bytes;
using bench::put_text;

Bytes lyric_tag(bool synchronized) {
  Bytes content;
  for (int i = 0; i < 64; ++i) {
    Bytes body = bench::text_body(3, "eng");
    if (synchronized) body.insert(body.end(), {2, 1});
    put_text(body, "lyrics " + std::to_string(i));
    body.push_back(0);
    if (synchronized) {
      for (std::uint32_t cue = 0; cue < 4096; ++cue) {
        put_text(body, "line " + std::to_string(cue) + " ünï");
        body.push_back(0);
        bench::put_u32(body, cue * 250);
      }
    } else {
      while (body.size() < 65000) put_text(body, "a line of plain lyrics with ünïcode\n");
    }
    bench::put_frame(content, synchronized ? "SYLT" : "USLT", body);
  }
  return bench::tag_of(4, 0, content);
}

const Bytes& tag_for(std::int64_t synchronized) {
  static const Bytes plain = lyric_tag(false);
  static const Bytes synced = lyric_tag(true);
  return synchronized ? synced : plain;
}

// Each run walks the raw tag bytes first, as TagLib parses them in its own loop, so both time the same work.
void BM_MarkwellLyricsReview(benchmark::State& state) {
  const Bytes& tag = tag_for(state.range(0));
  for (auto _ : state) {
    const auto walk = tesk::id3::id3_frame_walk(tesk::id3::TagBytes::borrow(tag));
    if (bench::refused(state, walk)) break;
    const tesk::json::Object review = tesk::lyrics::lyrics_records_review(*walk);
    benchmark::DoNotOptimize(review.get("records").as_array().size());
  }
  bench::set_bytes_processed(state, tag.size());
}

// The write path's usual case: the list sent back unchanged is compared record by record with a fresh review.
void BM_MarkwellLyricsEditUnchanged(benchmark::State& state) {
  const Bytes& tag = tag_for(state.range(0));
  const tesk::json::Value records = tesk::lyrics::lyrics_records_review(bench::walk_of(tag)).get("records");
  for (auto _ : state) {
    const auto walk = tesk::id3::id3_frame_walk(tesk::id3::TagBytes::borrow(tag));
    if (bench::refused(state, walk)) break;
    if (bench::changed(state, tesk::lyrics::edit_lyrics(*walk, records))) break;
  }
  bench::set_bytes_processed(state, tag.size());
}

void BM_TagLibLyrics(benchmark::State& state) {
  const Bytes& tag = tag_for(state.range(0));
  const TagLib::ByteVector data = bench::taglib_bytes(tag);
  for (auto _ : state) {
    bench::TagLibMemoryTag parsed(data);
    std::size_t total = 0;
    for (TagLib::ID3v2::Frame* frame : parsed.tag().frameList()) {
      if (auto* synced = dynamic_cast<TagLib::ID3v2::SynchronizedLyricsFrame*>(frame)) {
        for (const auto& cue : synced->synchedText()) total += cue.text.size() + cue.time;
        total += synced->description().size() + synced->language().size();
      } else if (auto* plain = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
        total += plain->text().size() + plain->description().size() + plain->language().size();
      }
    }
    benchmark::DoNotOptimize(total);
  }
  bench::set_bytes_processed(state, tag.size());
}

BENCHMARK(BM_MarkwellLyricsReview)->Arg(0)->Arg(1)->ArgNames({"synchronized"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkwellLyricsEditUnchanged)->Arg(0)->Arg(1)->ArgNames({"synchronized"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibLyrics)->Arg(0)->Arg(1)->ArgNames({"synchronized"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
