// The rich report and a title edit of an ID3v2.4 tag, beside TagLib reading the same bytes from memory, listing its
// properties and pictures, and making the same change and rendering the tag.
#include <benchmark/benchmark.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/tpropertymap.h>

#include <cstdint>
#include <string>

#include "bench_support.hpp"
#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "rich/rich.hpp"

namespace {

using bench::Bytes;
using bench::put_frame;
using bench::text_body;

// About twenty text frames of an ordinary release.
Bytes text_frames() {
  Bytes out;
  const char* const frames[][2] = {
      {"TIT2", "Ünïcode title of a fairly ordinary song"}, {"TPE1", "Some Artist"}, {"TALB", "Some Album"},
      {"TDRC", "2004-05-06"}, {"TRCK", "3/12"}, {"TCON", "Rock"}, {"TPE2", "Some Artist"}, {"TCOM", "A Composer"},
      {"TPE3", "A Conductor"}, {"TEXT", "A Lyricist"}, {"TPUB", "A Label"}, {"TCOP", "2004 A Label"},
      {"TLAN", "eng"}, {"TPOS", "1/2"}, {"TSRC", "USABC0400001"}, {"TKEY", "Am"}, {"TBPM", "120"},
      {"TIT1", "A Grouping"}, {"TIT3", "A Subtitle"}};
  for (const auto& [id, text] : frames) put_frame(out, id, text_body(3, text));
  put_frame(out, "COMM", text_body(3, std::string("eng") + '\0' + "A comment with some words in it"));
  return out;
}

const Bytes& tag_for(int which) {
  // A typical tag: the text frames, a 300 KB cover and some padding; or 16 MiB of frames: the text frames, then
  // user-defined text frames up to 65,536 frames in all.
  static const Bytes typical = bench::tag_with_cover(text_frames());
  static const Bytes huge = bench::tag_at_limits(text_frames(), 20);
  return which == 0 ? typical : huge;
}

// The work of an inspection: walk, report, compact text.
void BM_MarkwellReport(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  for (auto _ : state) {
    auto walk = tesk::id3::id3_frame_walk(tesk::id3::TagBytes::borrow(tag));
    if (bench::refused(state, walk)) break;
    const std::string text = tesk::json::to_text(tesk::json::Value(tesk::rich::build_id3_report(*walk)));
    benchmark::DoNotOptimize(text.data());
  }
  bench::set_bytes_processed(state, tag.size());
}

void BM_TagLibReport(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  const TagLib::ByteVector bytes = bench::taglib_bytes(tag);
  for (auto _ : state) {
    bench::TagLibMemoryTag parsed(bytes);
    const TagLib::PropertyMap properties = parsed.tag().properties();
    std::size_t picture_bytes = 0;
    for (const auto* frame : parsed.tag().frameList("APIC")) {
      const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
      if (picture != nullptr) picture_bytes += picture->picture().size() + picture->mimeType().size();
    }
    benchmark::DoNotOptimize(properties.size());
    benchmark::DoNotOptimize(picture_bytes);
  }
  bench::set_bytes_processed(state, tag.size());
}

void BM_MarkwellTitleEdit(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  const tesk::json::Object plan{{"title", "A new title"}};
  for (auto _ : state) {
    auto walk = tesk::id3::id3_frame_walk(tesk::id3::TagBytes::borrow(tag));
    if (bench::refused(state, walk)) break;
    auto rewritten = tesk::rich::apply_rich_edits(*walk, plan);
    if (bench::refused(state, rewritten)) break;
    benchmark::DoNotOptimize(rewritten->data());
  }
  bench::set_bytes_processed(state, tag.size());
}

void BM_TagLibTitleEdit(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  const TagLib::ByteVector bytes = bench::taglib_bytes(tag);
  for (auto _ : state) {
    bench::TagLibMemoryTag parsed(bytes);
    parsed.tag().setTitle("A new title");
    const TagLib::ByteVector rendered = parsed.tag().render();
    benchmark::DoNotOptimize(rendered.data());
  }
  bench::set_bytes_processed(state, tag.size());
}

BENCHMARK_CAPTURE(BM_MarkwellReport, typical_300k_cover, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibReport, typical_300k_cover, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MarkwellReport, huge_16mib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TagLibReport, huge_16mib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MarkwellTitleEdit, typical_300k_cover, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibTitleEdit, typical_300k_cover, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MarkwellTitleEdit, huge_16mib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TagLibTitleEdit, huge_16mib, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
