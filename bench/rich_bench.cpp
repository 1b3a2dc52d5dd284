// The rich report and a title edit of an ID3v2.4 tag, beside TagLib reading the same bytes from memory, listing its
// properties and pictures, and making the same change and rendering the tag.
#include <benchmark/benchmark.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "id3/id3.hpp"
#include "lib/base64.hpp"
#include "lib/json.hpp"
#include "lib/json_text.hpp"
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

// The least a report of a tag with a cover can cost: copy the cover out of the tag, encode it with the vectorised
// Base64 straight into a text of the report's size, and write the rest of that text around it once.
class ReportFloor {
 public:
  ReportFloor(const Bytes& tag, const std::string& report) : tag_(tag), size_(report.size()) {
    const std::string marker = "\"data\":\"";
    const std::size_t data = report.find(marker) + marker.size();
    const std::size_t end = report.find('"', data);
    const std::string sample = report.substr(data, 64);
    // The cover is the bytes whose Base64 begins the report's data; 48 bytes encode to the 64 characters sampled.
    std::string probe(64, '\0');
    for (std::size_t at = 0; at + 48 <= tag.size(); ++at) {
      tesk::base64::encode_portable(tag.data() + at, 48, probe.data());
      if (probe == sample) {
        cover_offset_ = at;
        break;
      }
    }
    cover_size_ = (end - data) / 4 * 3;
    while (tesk::base64::encoded_size(cover_size_) > end - data || cover_offset_ + cover_size_ > tag.size()) {
      --cover_size_;
    }
    head_ = report.substr(0, data);
    tail_ = report.substr(end);
  }

  void run() const {
    const Bytes cover(tag_.begin() + static_cast<std::ptrdiff_t>(cover_offset_),
                      tag_.begin() + static_cast<std::ptrdiff_t>(cover_offset_ + cover_size_));
    const std::unique_ptr<char[]> text(new char[size_]);
    std::memcpy(text.get(), head_.data(), head_.size());
    tesk::base64::encode(cover.data(), cover.size(), text.get() + head_.size());
    std::memcpy(text.get() + head_.size() + tesk::base64::encoded_size(cover.size()), tail_.data(), tail_.size());
    benchmark::DoNotOptimize(text.get());
    benchmark::ClobberMemory();
  }

 private:
  const Bytes& tag_;
  std::size_t size_;
  std::size_t cover_offset_ = 0;
  std::size_t cover_size_ = 0;
  std::string head_;
  std::string tail_;
};

// The report of a tag, its text written once into memory of its exact size. Given shared bytes, as a reader that
// keeps the tag it read does, the report shares the cover with the walk; given borrowed bytes, it copies the cover.
tesk::json::Text report_text(tesk::id3::TagBytes tag) {
  const auto walk = tesk::id3::id3_frame_walk(std::move(tag));
  auto text = tesk::json::write_text(tesk::json::Value(tesk::rich::build_id3_report(*walk)));
  if (!text.ok()) throw std::logic_error(text.error());
  return std::move(text).value();
}

// The thread's processor time in nanoseconds: on a loaded machine the wall clock also counts the time other
// programs ran.
std::int64_t thread_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The report and its floor timed in turn in each iteration, so both see the same load. Two ratios to the floor, each
// to be at most 1.5: the report of a tag handed over as shared bytes (no copy of the cover) and of a borrowed tag
// (the cover copied, as in the floor).
void BM_ReportAgainstFloor(benchmark::State& state) {
  const Bytes& tag = tag_for(0);
  const auto shared = std::make_shared<const Bytes>(tag);
  const ReportFloor floor(tag, std::string(report_text(tesk::id3::TagBytes(shared)).view()));
  std::int64_t report_time = 0, borrowed_time = 0, floor_time = 0;
  for (auto _ : state) {
    const auto start = thread_ns();
    const auto text = report_text(tesk::id3::TagBytes(shared));
    benchmark::DoNotOptimize(text.data());
    const auto middle = thread_ns();
    // Borrowed, as the flat entry point hands its caller's tag over: the report copies the cover, like the floor.
    const auto borrowed = report_text(tesk::id3::TagBytes::borrow(tag));
    benchmark::DoNotOptimize(borrowed.data());
    const auto later = thread_ns();
    floor.run();
    const auto end = thread_ns();
    report_time += middle - start;
    borrowed_time += later - middle;
    floor_time += end - later;
  }
  const auto us = [&](std::int64_t ns) { return static_cast<double>(ns) / 1000.0 / static_cast<double>(state.iterations()); };
  state.counters["report_us"] = us(report_time);
  state.counters["borrowed_us"] = us(borrowed_time);
  state.counters["floor_us"] = us(floor_time);
  state.counters["ratio"] = us(report_time) / us(floor_time);
  state.counters["borrowed_ratio"] = us(borrowed_time) / us(floor_time);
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
BENCHMARK(BM_ReportAgainstFloor)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
BENCHMARK_CAPTURE(BM_MarkwellReport, huge_16mib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TagLibReport, huge_16mib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MarkwellTitleEdit, typical_300k_cover, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibTitleEdit, typical_300k_cover, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MarkwellTitleEdit, huge_16mib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TagLibTitleEdit, huge_16mib, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
