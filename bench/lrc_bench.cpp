// LRC reading and writing at the limits: 4096 cues and 128 metadata entries in a text near 256 KiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "lrc/lrc.hpp"

namespace {

std::string large_lrc() {
  std::string text;
  for (int i = 0; i < 128; ++i) text += "[k" + std::to_string(i) + ":" + std::string(900, 'v') + "]\n";
  // Written out of order, so the stable sort has work to do.
  for (int i = 4095; i >= 0; --i) {
    const int ms = i * 731;
    char tag[32];
    std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", ms / 60000, ms / 1000 % 60, ms % 1000 / 10);
    text += tag;
    text += "line of lyric\n";
  }
  return text;
}

void BM_LrcParse(benchmark::State& state) {
  const std::string text = large_lrc();
  for (auto _ : state) {
    auto report = tesk::lrc::lrc_parse(text);
    if (bench::refused(state, report)) break;
    benchmark::DoNotOptimize(report->size());
  }
  bench::set_bytes_processed(state, text.size());
}

void BM_LrcFormat(benchmark::State& state) {
  auto report = tesk::lrc::lrc_parse(large_lrc());
  if (bench::refused(state, report)) return;
  tesk::json::Object request;
  request.append("cues", report->get("cues"));
  request.append("metadata", report->get("metadata"));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = tesk::lrc::lrc_format(request);
    if (bench::refused(state, text)) break;
    bytes = text->size();
    benchmark::DoNotOptimize(bytes);
  }
  bench::set_bytes_processed(state, bytes);
}

BENCHMARK(BM_LrcParse);
BENCHMARK(BM_LrcFormat);

}  // namespace

BENCHMARK_MAIN();
