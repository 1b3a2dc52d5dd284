// File names from metadata: the document's preview request (the 22 standard fields and the karaoke provider, about
// 2 KB, as GCF) through filename_request beside structured_transcode of the same bytes, and the renderer alone
// over one value of 1 byte to 64 KiB (fitted to a linear curve). The smart form with a regular-expression rule
// beside its template form plus one bare RE2 GlobalReplace, and a backtracking trap over names of 64 to 1,024 bytes.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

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

// The smart form as the rename review sends it for one file: a format, a regular-expression rule, case, a prefix and
// numbering. Its peer does the work the rules cannot avoid: the same format as a template-form request, and one
// bare RE2 GlobalReplace of the same pattern over the same name, the pattern compiled each time as the rules do.
constexpr const char* kSmartPattern = "(\\d+)\\s*-\\s*";
const std::string kSmartFields = R"~({"artist":"The Lanterns","title":"03 - Night Bus (Extended Karaoke Version)"})~";

std::string smart_request() {
  return R"~({"action":"smart","name":"take 03.flac","rules":{"template":"%a - %t","find":")~" +
         std::string("(\\\\d+)\\\\s*-\\\\s*") +
         R"~(","replace":"[$1] ","regex":true,"case":"title","prefix":"KTV ","numberSide":"prefix",)~"
         R"~("numberSeparator":". ","numberWidth":3},"fields":)~" +
         kSmartFields + R"~(,"index":41})~";
}

std::string smart_template_form() {
  return R"~({"template":"%a - %t","extension":"flac","fields":)~" + kSmartFields + "}";
}

void keep_report(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t*, std::uint64_t, void* ctx) {
  static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(report), report_len);
}

void BM_SmartRequest(benchmark::State& state) {
  const std::string request = smart_request();
  std::string report;
  filename_request(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), keep_report, &report);
  if (report != R"~({"ok":true,"filename":"042. KTV The Lanterns - [03] Night Bus (Extended Karaoke Version).flac"})~") {
    state.SkipWithError(report.c_str());
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    filename_request(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), count_report, &bytes);
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_SmartPeerTemplateAndGlobalReplace(benchmark::State& state) {
  const std::string request = smart_template_form();
  const std::string name = "The Lanterns - 03 - Night Bus (Extended Karaoke Version)";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    filename_request(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), count_report, &bytes);
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    RE2 pattern(kSmartPattern, options);
    std::string text = name;
    bytes += static_cast<std::uint64_t>(RE2::GlobalReplace(&text, pattern, "[\\1] "));
    bytes += text.size();
  }
  benchmark::DoNotOptimize(bytes);
}

// A pattern that makes backtracking engines take exponential time, over names of 64 to 1,024 bytes ('a' run and
// ".mp3"); nothing matches, so the whole name is searched (fitted to a linear curve).
void BM_SmartPathologicalNameLength(benchmark::State& state) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  const std::string request = R"~({"action":"smart","name":")~" + std::string(length - 4, 'a') +
                              R"~(.mp3","rules":{"find":"(a*)*b","replace":"-","regex":true}})~";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    filename_request(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), count_report, &bytes);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetComplexityN(static_cast<std::int64_t>(length));
}

BENCHMARK(BM_SmartRequest);
BENCHMARK(BM_SmartPeerTemplateAndGlobalReplace);
BENCHMARK(BM_SmartPathologicalNameLength)->RangeMultiplier(2)->Range(64, 1024)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
