// File names from metadata: the document's preview request (the 22 standard fields and the karaoke provider, about
// 2 KB, as GCF) through filename_request beside structured_transcode of the same bytes, and the renderer alone
// over one value of 1 byte to 64 KiB (fitted to a linear curve).
#include <benchmark/benchmark.h>

#include <string>

#include "filename/filename.hpp"
#include "rich/catalog.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace {

// The preview request as the document sends it: its whole field map, values of typical lengths.
std::string preview_request_gcf() {
  tesk::json::Object fields;
  for (const auto& field : tesk::rich::kCanonicalFields) {
    std::string value = "Value of " + std::string(field.name);
    if (field.name == "comment") value = std::string(600, 'c');
    if (field.name == "title") value = "Night Bus (Extended Karaoke Version)";
    if (field.name == "artist") value = "The Lanterns";
    if (field.name == "track") value = "03/12";
    while (value.size() < 60) value += " and more";
    fields.append(field.name, std::move(value));
  }
  fields.append("karaokeProvider", " sc ");
  tesk::json::Object request;
  request.append("template", "%n - %a - %t [%p]");
  request.append("extension", "mp3");
  request.append("fields", std::move(fields));
  return tesk::structured_encode(tesk::json::Value(std::move(request)), 1).value();
}

void count_report(const std::uint8_t*, std::uint64_t report_len, const std::uint8_t*, std::uint64_t, void* ctx) {
  *static_cast<std::uint64_t*>(ctx) += report_len;
}

void count_bytes(const std::uint8_t*, std::uint64_t len, void* ctx) { *static_cast<std::uint64_t*>(ctx) += len; }

void BM_FilenameRequestPreview(benchmark::State& state) {
  const std::string gcf = preview_request_gcf();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    filename_request(reinterpret_cast<const std::uint8_t*>(gcf.data()), gcf.size(), count_report, &bytes);
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["request_bytes"] = static_cast<double>(gcf.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gcf.size()));
}

// The peer: the same bytes decoded and written again as compact JSON.
void BM_StructuredTranscodePreview(benchmark::State& state) {
  const std::string gcf = preview_request_gcf();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (!structured_transcode(reinterpret_cast<const std::uint8_t*>(gcf.data()), gcf.size(), 0, count_bytes, &bytes)) {
      state.SkipWithError("transcode refused the preview request");
      break;
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gcf.size()));
}

// One title of the given length under "%t"; past 4,096 bytes the name is refused as too long, after the same work.
void BM_FilenameRenderValueLength(benchmark::State& state) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  std::string title;
  const std::string words = "Night Bus \u00e9 ";
  while (title.size() + words.size() <= length) title += words;
  title.resize(length, 'x');
  tesk::json::Object fields;
  fields.append("title", std::move(title));
  tesk::json::Object request;
  request.append("template", "%t");
  request.append("fields", std::move(fields));
  const tesk::json::Value value(std::move(request));
  for (auto _ : state) {
    auto report = tesk::filename::filename_render(value);
    benchmark::DoNotOptimize(report);
  }
  state.SetComplexityN(static_cast<std::int64_t>(length));
}

BENCHMARK(BM_FilenameRequestPreview);
BENCHMARK(BM_StructuredTranscodePreview);
BENCHMARK(BM_FilenameRenderValueLength)->RangeMultiplier(4)->Range(1, 65536)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
