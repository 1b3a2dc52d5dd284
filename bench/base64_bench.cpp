// Base64 throughput of a 300 KB cover, the vectorised code beside the portable code, encoding and decoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base64.hpp"

namespace {

// Built once on first call by a linear congruential generator with a fixed seed, so every
// benchmark and every run hashes the same 300,000 bytes; each byte is bits 16 to 23 of the state.
const std::vector<std::uint8_t>& cover() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(300 * 1000);
    std::uint32_t x = 12345;
    for (auto& b : out) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
  }();
  return bytes;
}

void BM_Encode(benchmark::State& state, bool vector_path) {
  // The AVX2 rows are skipped with an error rather than run, so they never report the portable
  // path's speed under the vectorised name.
  if (vector_path && !tesk::base64::vector_path_supported()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  // The path choice is library-wide state, so it is set before timing and put back to the vector
  // path afterwards.
  tesk::base64::set_vector_path(vector_path);
  const auto& bytes = cover();
  // The output buffer is sized and allocated once outside the loop, so only the encoding itself is
  // timed.
  std::string text(tesk::base64::encoded_size(bytes.size()), '\0');
  for (auto _ : state) {
    tesk::base64::encode(bytes.data(), bytes.size(), text.data());
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  tesk::base64::set_vector_path(true);
  // Throughput counts the raw cover bytes, not the longer Base64 text, so encode and decode
  // figures compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Decode(benchmark::State& state, bool vector_path) {
  if (vector_path && !tesk::base64::vector_path_supported()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const auto& bytes = cover();
  std::string text(tesk::base64::encoded_size(bytes.size()), '\0');
  // The input text comes from the portable encoder before the path is chosen, so both decode rows
  // read identical text.
  tesk::base64::encode_portable(bytes.data(), bytes.size(), text.data());
  std::vector<std::uint8_t> out(bytes.size());
  tesk::base64::set_vector_path(vector_path);
  for (auto _ : state) {
    const bool ok = tesk::base64::decode_groups(text.data(), text.size(), out.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  tesk::base64::set_vector_path(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(BM_Encode, portable_300k, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Encode, avx2_300k, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Decode, portable_300k, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Decode, avx2_300k, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
