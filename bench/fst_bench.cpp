// The key map beside MARISA-trie (default configuration) on two key sets made in the run: the dictionary's words
// reduced to a-z and 0-9, and 1,000,000 seeded phrases of 2 to 6 such words. Build speed (keys/s), size, exact
// lookup of every key in shuffled order, and the distance-2 automaton's build and walk.
#include <benchmark/benchmark.h>
#include <marisa.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fst/fst.hpp"

namespace {

using Keys = std::vector<std::string>;

// Reads the system word list once, lowercases each line and keeps only ASCII letters and digits,
// so "Don't" becomes "dont", and drops lines left empty. Sorting and removing duplicates matter
// because two lines can reduce to the same key, and build_ours inserts keys in exactly this order
// with rising ranks.
const Keys& words() {
  static const Keys keys = [] {
    Keys out;
    std::ifstream in("/usr/share/dict/words");
    std::string line;
    while (std::getline(in, line)) {
      std::string word;
      for (const char c : line) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) word.push_back(lower);
      }
      if (!word.empty()) out.push_back(std::move(word));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return keys;
}

// Each phrase joins 2 to 6 words with single spaces: rng() % 5 gives 0 to 4, plus 2. The fixed
// seed gives every run the same set, and since repeated phrases are removed, the final count can
// fall below 1,000,000.
const Keys& phrases() {
  static const Keys keys = [] {
    const Keys& w = words();
    std::mt19937_64 rng(20261217);
    Keys out;
    out.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
      const int count = 2 + static_cast<int>(rng() % 5);
      std::string key;
      for (int j = 0; j < count; ++j) {
        if (j > 0) key.push_back(' ');
        key += w[rng() % w.size()];
      }
      out.push_back(std::move(key));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return keys;
}

// Argument 0 selects the word set and any other value selects the phrases; label tests the
// argument the same way.
const Keys& key_set(const benchmark::State& state) { return state.range(0) == 0 ? words() : phrases(); }

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "words" : "phrases"); }

// Each key's value is its position in the sorted set, so a lookup returns the key's rank. A failed
// insert or finish yields an empty vector, which BM_FstBuild then reports as 0 bytes.
std::vector<std::uint8_t> build_ours(const Keys& keys) {
  tesk::fst::VectorSink sink;
  tesk::fst::MapBuilder builder(sink);
  std::uint64_t rank = 0;
  for (const std::string& key : keys) {
    if (!builder.insert(key, rank++).ok()) return {};
  }
  if (!builder.finish().ok()) return {};
  return sink.take();
}

void build_marisa(const Keys& keys, marisa::Trie& trie) {
  marisa::Keyset keyset;
  for (const std::string& key : keys) keyset.push_back(key.data(), key.size());
  trie.build(keyset);
}

// Both lookup benchmarks visit keys in the same shuffled order because the seed is fixed. The
// pointers stay valid because they point into the static key sets.
std::vector<const std::string*> shuffled(const Keys& keys) {
  std::vector<const std::string*> order;
  order.reserve(keys.size());
  for (const std::string& key : keys) order.push_back(&key);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  return order;
}

void BM_FstBuild(benchmark::State& state) {
  const Keys& keys = key_set(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The counter keeps only the last build's size; every iteration builds the same keys.
    const std::vector<std::uint8_t> map = build_ours(keys);
    bytes = map.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
  state.counters["keys"] = static_cast<double>(keys.size());
  state.counters["bytes"] = static_cast<double>(bytes);
  label(state);
}

void BM_MarisaBuild(benchmark::State& state) {
  const Keys& keys = key_set(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    marisa::Trie trie;
    build_marisa(keys, trie);
    bytes = trie.io_size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
  state.counters["keys"] = static_cast<double>(keys.size());
  state.counters["bytes"] = static_cast<double>(bytes);
  label(state);
}

void BM_FstLookup(benchmark::State& state) {
  const Keys& keys = key_set(state);
  const std::vector<std::uint8_t> bytes = build_ours(keys);
  // The map is built once outside the timed loop, so only lookups are measured.
  auto map = tesk::fst::Map::open(bytes);
  if (!map) {
    state.SkipWithError(map.message().c_str());
    return;
  }
  const auto order = shuffled(keys);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const std::string* key : order) {
      auto found = map->get(*key);
      // A lookup counts as missing either when the result carries an error or when its optional
      // value is empty.
      if (!found || !found->has_value()) {
        state.SkipWithError("a key went missing");
        return;
      }
      // The values are ranks, so the sum only keeps the loop from being optimised away.
      sum += **found;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
  label(state);
}

void BM_MarisaLookup(benchmark::State& state) {
  const Keys& keys = key_set(state);
  marisa::Trie trie;
  build_marisa(keys, trie);
  const auto order = shuffled(keys);
  marisa::Agent agent;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const std::string* key : order) {
      agent.set_query(key->data(), key->size());
      if (!trie.lookup(agent)) {
        state.SkipWithError("a key went missing");
        return;
      }
      // This is the id MARISA assigned during its build, not our rank, so the two sums are not
      // comparable; each only keeps its loop live.
      sum += agent.key().id();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
  label(state);
}

// The query is misspelled on purpose, so matches come only through the distance-2 automaton.
constexpr const char* kTypo = "bohemian rapsody";

void BM_FstLevenshteinBuild(benchmark::State& state) {
  std::size_t states = 0;
  for (auto _ : state) {
    auto lev = tesk::fst::LevenshteinAutomaton::build(kTypo, 2);
    states = lev->state_count();
    benchmark::DoNotOptimize(states);
  }
  state.counters["states"] = static_cast<double>(states);
}

void BM_FstLevenshteinWalk(benchmark::State& state) {
  const Keys& keys = key_set(state);
  const std::vector<std::uint8_t> bytes = build_ours(keys);
  auto map = tesk::fst::Map::open(bytes);
  auto lev = tesk::fst::LevenshteinAutomaton::build(kTypo, 2);
  std::uint64_t matches = 0;
  std::uint64_t spent = 0;
  for (auto _ : state) {
    // The walk gets a budget of 8,000,000 units that the stream draws down as it works, so spent
    // below is the part used. The budget is reset every iteration.
    std::uint64_t units = 8'000'000;
    auto s = tesk::fst::stream(*map, *lev, units);
    matches = 0;
    // Counting stops at the first step that is not a key, at an error, or at the end of the
    // stream.
    for (auto step = s.next(); step && *step == tesk::fst::Stream::Step::key; step = s.next()) ++matches;
    spent = 8'000'000 - units;
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["transitions"] = static_cast<double>(spent);
  label(state);
}

// Arg(0) runs the word set and Arg(1) the phrase set.
BENCHMARK(BM_FstBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarisaBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FstLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarisaLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FstLevenshteinBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FstLevenshteinWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
