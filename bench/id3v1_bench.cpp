// Review of a 128-byte ID3v1.1 tail, beside TagLib reading the same tail from memory; and a full sync plan.
#include <benchmark/benchmark.h>
#include <taglib/id3v1tag.h>

#include <cstdint>
#include <string_view>

#include "bench_support.hpp"
#include "id3v1/id3v1.hpp"

namespace {

using bench::Bytes;

// Builds an ID3v1.1 tail: "TAG", then fields at fixed offsets (title 3, artist 33, album 63, year
// 93, comment 97). Byte 125 stays zero because the comment ends at 120, so byte 126 holds track 3
// and byte 127 the genre code.
Bytes sample_tail() {
  Bytes tail(128, 0);
  // Writes no terminator; the zero fill ends each field, and every text here is shorter than its
  // field.
  const auto put = [&](std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) tail[offset + i] = static_cast<std::uint8_t>(text[i]);
  };
  put(0, "TAG");
  put(3, "A fairly ordinary song title");
  put(33, "Some Artist");
  put(63, "Some Album Name");
  put(93, "2004");
  put(97, "A comment of some words");
  tail[126] = 3;
  tail[127] = 17;
  return tail;
}

void BM_MarkwellId3v1Review(benchmark::State& state) {
  const Bytes tail = sample_tail();
  for (auto _ : state) {
    auto report = tesk::id3v1::review_id3v1_tail(tail);
    if (bench::refused(state, report)) break;
    benchmark::DoNotOptimize(report->size());
  }
  bench::set_bytes_processed(state, tail.size());
}

// TagLib's ID3v1 reader over the tail bytes, without a file around them.
class TagLibId3v1 : public TagLib::ID3v1::Tag {
 public:
  // The base default constructor gives an empty tag, and TagLib's protected parse then fills it
  // from the 128 bytes.
  explicit TagLibId3v1(const TagLib::ByteVector& tail) { parse(tail); }
};

void BM_TagLibId3v1Read(benchmark::State& state) {
  const Bytes tail = sample_tail();
  const TagLib::ByteVector data = bench::taglib_bytes(tail);
  for (auto _ : state) {
    TagLibId3v1 tag(data);
    benchmark::DoNotOptimize(tag.title().size() + tag.artist().size() + tag.genre().size());
  }
  bench::set_bytes_processed(state, tail.size());
}

void BM_MarkwellId3v1Sync(benchmark::State& state) {
  const Bytes tail = sample_tail();
  // The plan is read once before the loop, so only applying it to the tail is timed. Its year and
  // track are longer than the tail's fixed fields.
  auto plan = tesk::json::read(
      R"({"action":"sync","fields":{"title":"A new title","artist":["Some Artist"],"album":"Some Album Name",)"
      R"("year":"2004-05-06","track":"3/12","genre":"Rock","comment":"A comment"},)"
      R"("resolutions":{"year":["year"],"track":["track"]}})",
      tesk::json::Expect::Object);
  // Returns rather than breaks because the timing loop has not started yet.
  if (bench::refused(state, plan)) return;
  for (auto _ : state) {
    auto answer = tesk::id3v1::apply_id3v1_plan(tail, plan->as_object());
    if (bench::refused(state, answer)) break;
    benchmark::DoNotOptimize(answer->result.data());
  }
}

BENCHMARK(BM_MarkwellId3v1Review);
BENCHMARK(BM_TagLibId3v1Read);
BENCHMARK(BM_MarkwellId3v1Sync);

}  // namespace

BENCHMARK_MAIN();
