// Chapter inspection at the record limit (509 titled chapters under two child tables and a top-level table, 512
// frames), the unchanged-list edit, and the graph check of a 512-deep chain; beside TagLib parsing the same tag
// bytes and reading every chapter and table frame.
#include <benchmark/benchmark.h>
#include <taglib/chapterframe.h>
#include <taglib/tableofcontentsframe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "chapters/chapters.hpp"
#include "id3/id3.hpp"

namespace {

using bench::Bytes;
using bench::put_frame;
using bench::put_u32;

// Element IDs are written as NUL-terminated strings, the form CHAP and CTOC bodies use.
void put_id(Bytes& out, const std::string& id) {
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0);
}

// The child count is a single byte, so a list passed here must hold at most 255 IDs.
Bytes toc_body(const std::string& id, std::uint8_t flags, const std::vector<std::string>& children) {
  Bytes body;
  put_id(body, id);
  body.push_back(flags);
  body.push_back(static_cast<std::uint8_t>(children.size()));
  for (const auto& child : children) put_id(body, child);
  return body;
}

// There are 509 chapters plus three tables, which makes the 512 frames; each chapter carries one
// embedded UTF-8 TIT2 frame.
Bytes chapter_tag() {
  constexpr int kChapters = 509;
  Bytes content;
  std::vector<std::string> first, second;
  for (int i = 0; i < kChapters; ++i) {
    const std::string id = "chapter-" + std::to_string(i);
    (i < 255 ? first : second).push_back(id);
    Bytes body;
    put_id(body, id);
    // Start and end times are in milliseconds, one minute per chapter; for example, chapter 2
    // spans 120000 to 180000.
    put_u32(body, static_cast<std::uint32_t>(i) * 60000);
    put_u32(body, static_cast<std::uint32_t>(i + 1) * 60000);
    // All-ones byte offsets are the ID3v2 chapter value for offsets that are not used.
    put_u32(body, 0xFFFFFFFF);
    put_u32(body, 0xFFFFFFFF);
    const std::string title = "Chapter number " + std::to_string(i) + " – ünïcode";
    put_frame(body, "TIT2", bench::text_body(3, title));
    put_frame(content, "CHAP", body);
  }
  // Flag 0x01 marks an ordered table; 0x03 also sets the top-level bit, so only "toc" is a root,
  // with the two parts as its children.
  put_frame(content, "CTOC", toc_body("part-1", 0x01, first));
  put_frame(content, "CTOC", toc_body("part-2", 0x01, second));
  put_frame(content, "CTOC", toc_body("toc", 0x03, {"part-1", "part-2"}));
  return bench::tag_of(4, 0, content);
}

const Bytes& tag_bytes() {
  static const Bytes tag = chapter_tag();
  return tag;
}

// Each run walks the raw tag bytes first, as TagLib parses them in its own loop, so both time the same work.
void BM_MarkwellChapterInspection(benchmark::State& state) {
  for (auto _ : state) {
    const auto tag = tesk::id3::id3_frame_walk(tesk::id3::TagBytes::borrow(tag_bytes()));
    if (bench::refused(state, tag)) break;
    const tesk::json::Object inspection = tesk::chapters::inspect_chapters(*tag);
    // This tag is well formed, so an inspection that is not writable means the graph check went
    // wrong and the run stops.
    if (!(inspection.get("writable") == tesk::json::Value(true))) {
      state.SkipWithError("graph not writable");
      break;
    }
    // Keeping the record count alive stops the inspection from being optimised away.
    benchmark::DoNotOptimize(inspection.get("records").as_array().size());
  }
  bench::set_bytes_processed(state, tag_bytes().size());
}

// The write path's usual case: the list sent back unchanged is compared with a fresh inspection.
void BM_MarkwellChapterEditUnchanged(benchmark::State& state) {
  // The reference records come from one inspection before timing, so the loop times only the walk
  // and the comparison with an unchanged list.
  const tesk::json::Value records = tesk::chapters::inspect_chapters(bench::walk_of(tag_bytes())).get("records");
  for (auto _ : state) {
    const auto tag = tesk::id3::id3_frame_walk(tesk::id3::TagBytes::borrow(tag_bytes()));
    if (bench::refused(state, tag)) break;
    // The run stops if the edit refuses or proposes additions for a list that matches the tag.
    if (bench::changed(state, tesk::chapters::edit_chapters(*tag, records))) break;
  }
  bench::set_bytes_processed(state, tag_bytes().size());
}

std::string chain_id(int i) {
  std::string id = std::to_string(i);
  id.insert(id.begin(), 't');  // not "t" + ...: GCC 12 warns falsely (-Wrestrict) on that form
  return id;
}

// The chain has 511 tables, each naming the next as its only child, with t0 as the single
// top-level table, so the graph is 512 elements deep.
void BM_MarkwellDeepTocChain(benchmark::State& state) {
  tesk::json::Array records;
  for (int i = 0; i < 511; ++i) {
    records.emplace_back(tesk::json::Object{{"kind", "toc"},
                                            {"elementId", chain_id(i)},
                                            {"topLevel", i == 0},
                                            {"children", tesk::json::Array{tesk::json::Value(chain_id(i + 1))}}});
  }
  // A chapter ends the chain, so the last table's child resolves to a real element.
  records.emplace_back(tesk::json::Object{{"kind", "chapter"}, {"elementId", "t511"}});
  for (auto _ : state) {
    if (!tesk::chapters::validate_toc_graph(records).ok()) {
      state.SkipWithError("chain refused");
      break;
    }
  }
}

void BM_TagLibChapters(benchmark::State& state) {
  const Bytes& tag = tag_bytes();
  // The TagLib byte vector is built once outside the loop, so the copy is not part of the timing.
  const TagLib::ByteVector data = bench::taglib_bytes(tag);
  for (auto _ : state) {
    // Constructing the tag parses every frame, so TagLib's parse is timed on each iteration.
    bench::TagLibMemoryTag parsed(data);
    std::size_t total = 0;
    for (TagLib::ID3v2::Frame* frame : parsed.tag().frameList()) {
      if (auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame)) {
        // Adding up fields from each chapter and table forces TagLib to produce them, matching
        // what the inspection reads.
        total += chapter->elementID().size() + chapter->startTime() + chapter->endTime();
        const auto& titles = chapter->embeddedFrameList("TIT2");
        // Only the first embedded TIT2 is read, since each chapter here holds exactly one.
        if (!titles.isEmpty()) total += titles.front()->toString().size();
      } else if (auto* toc = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame)) {
        total += toc->elementID().size() + toc->childElements().size() + (toc->isTopLevel() ? 1 : 0);
      }
    }
    benchmark::DoNotOptimize(total);
  }
  bench::set_bytes_processed(state, tag.size());
}

BENCHMARK(BM_MarkwellChapterInspection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkwellChapterEditUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkwellDeepTocChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagLibChapters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
