// The structured codec on report-like values: our JSON reader and writer beside nlohmann::ordered_json on the
// same 64 MiB text, and GCF through structured_encode (format 2: JSON text, GCF text and the read-back) and
// structured_decode at 8, 16, 32 and 64 MiB, so the growth with size can be read off.
//
// Every allocation is counted; "peak_x" is the most heap memory a run held beyond what existed before it,
// divided by the size of its input text.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_support.hpp"
#include "counting_allocator.hpp"
#include "report_fixture.hpp"
#include "gcf/gcf.hpp"
#include "lib/json.hpp"
#include "structured/structured.hpp"

namespace {

using tesk::json::Value;

constexpr std::size_t kMiB = 1024 * 1024;

struct Fixture {
  Value value;
  std::string json_text;
  std::string gcf_text;
};

// A report collection whose JSON text is about the given size. Only the latest one is kept, so the runs of one
// size do not pay for the memory of the others.
const Fixture& fixture(std::size_t bytes) {
  static std::map<std::size_t, Fixture> cache;
  auto found = cache.find(bytes);
  if (found != cache.end()) return found->second;
  cache.clear();
  Fixture f;
  f.value = bench::report_collection(bytes);
  f.json_text = tesk::json::to_text(f.value);
  auto gcf = tesk::gcf::write(f.value);
  if (gcf.ok()) f.gcf_text = std::move(*gcf);
  return cache.emplace(bytes, std::move(f)).first->second;
}

// Runs body under the allocation counter and reports throughput and peak memory over the input size. body
// returns false after marking the run failed, which ends the loop.
template <class Body>
void measured(benchmark::State& state, std::size_t input_bytes, Body body) {
  const std::size_t baseline = bench::g_live.load();
  bench::g_peak.store(baseline);
  for (auto _ : state) {
    if (!body()) break;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes));
  state.counters["input_MiB"] = static_cast<double>(input_bytes) / kMiB;
  state.counters["peak_x"] =
      static_cast<double>(bench::g_peak.load() - baseline) / static_cast<double>(input_bytes);
}

void BM_JsonDecode_Tesk(benchmark::State& state) {
  const Fixture& f = fixture(64 * kMiB);
  measured(state, f.json_text.size(), [&] {
    auto value = tesk::structured_decode(f.json_text, tesk::kTranscodeInputCap);
    if (bench::refused(state, value)) return false;
    benchmark::DoNotOptimize(value);
    return true;
  });
}

void BM_JsonDecode_NlohmannOrdered(benchmark::State& state) {
  const Fixture& f = fixture(64 * kMiB);
  measured(state, f.json_text.size(), [&] {
    auto value = nlohmann::ordered_json::parse(f.json_text);
    benchmark::DoNotOptimize(value);
    return true;
  });
}

void BM_JsonEncode_Tesk(benchmark::State& state) {
  const Fixture& f = fixture(64 * kMiB);
  measured(state, f.json_text.size(), [&] {
    auto text = tesk::structured_encode(f.value, 0);
    if (bench::refused(state, text)) return false;
    benchmark::DoNotOptimize(text);
    return true;
  });
}

void BM_JsonEncode_NlohmannOrdered(benchmark::State& state) {
  const Fixture& f = fixture(64 * kMiB);
  const auto value = nlohmann::ordered_json::parse(f.json_text);
  measured(state, f.json_text.size(), [&] {
    auto text = value.dump();
    benchmark::DoNotOptimize(text);
    return true;
  });
}

void BM_GcfEncodeAutomatic(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)) * kMiB);
  measured(state, f.json_text.size(), [&] {
    auto text = tesk::structured_encode(f.value, 2);
    if (bench::refused(state, text)) return false;
    if (text->substr(0, 3) != "GCF") {
      state.SkipWithError("automatic format did not choose GCF");
      return false;
    }
    benchmark::DoNotOptimize(text);
    return true;
  });
  state.counters["gcf_MiB"] = static_cast<double>(f.gcf_text.size()) / kMiB;
}

void BM_GcfDecode(benchmark::State& state) {
  // The GCF text itself is the given size; its JSON form is longer, so the cap is raised to let it through.
  // The GCF text is about 0.77 of the JSON text for these reports.
  const std::size_t target = static_cast<std::size_t>(state.range(0)) * kMiB;
  const Fixture& f = fixture(target / 100 * 130);
  measured(state, f.gcf_text.size(), [&] {
    auto value = tesk::structured_decode(f.gcf_text, 4 * f.gcf_text.size());
    if (bench::refused(state, value)) return false;
    benchmark::DoNotOptimize(value);
    return true;
  });
}

}  // namespace

BENCHMARK(BM_JsonDecode_Tesk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonDecode_NlohmannOrdered)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonEncode_Tesk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonEncode_NlohmannOrdered)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GcfEncodeAutomatic)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GcfDecode)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  bench::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
