// Fuzzes the key map. The first byte picks the mode. Even: the rest is opened as a map; a map that opens is walked
// whole, by prefix and by distance 1 under a budget, and every key a walk yields looks up to the value it gave; the
// joint walk of one automaton ends exactly as its single walk, and of two as their walks together when all end; a
// joint walk that keeps the walks below nodes (how far below, from the first byte) and gives them again ends
// exactly as the one that keeps nothing; one with room for few joint states (eight moves per byte kept below)
// ends as before or with its sentence after keys of the whole walk.
// Odd: the rest's lines (sorted, without repeats) are built into a map, which must reopen and answer as the list.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fst/fst.hpp"

namespace {

using tesk::fst::Automaton;
using tesk::fst::LevenshteinAutomaton;
using tesk::fst::Map;
using tesk::fst::Stream;

constexpr std::uint64_t kBudget = 20'000;

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

struct Walked {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  bool complete = false;
  std::string fault;  // the sentence of a walk that failed
  std::uint64_t units = 0;  // what is left of the budget
};

// One walk of stream `s` under the budget, checking order, the budget, and that each key looks up to the value the
// walk gave.
template <class S>
Walked walk_stream(const Map& map, S& s, std::uint64_t& units) {
  Walked out;
  for (;;) {
    auto step = s.next();
    if (units > kBudget) violated("a walk spent more units than it was given");
    out.units = units;
    if (!step) {
      if (step.message().empty()) violated("a failed walk has no sentence");
      out.fault = step.message();
      return out;
    }
    if (*step == tesk::fst::StreamStep::done) {
      out.complete = true;
      return out;
    }
    if (*step == tesk::fst::StreamStep::exhausted) {
      if (units != 0) violated("a walk ran out with units left");
      return out;
    }
    const std::string key(s.key());
    if (!out.entries.empty() && !(out.entries.back().first < key)) violated("walk keys are not strictly ascending");
    auto found = map.get(key);
    if (!found || !found->has_value() || **found != s.value()) violated("a walked key does not look up to its value");
    out.entries.emplace_back(key, s.value());
  }
}

Walked walk(const Map& map, const Automaton& automaton) {
  std::uint64_t units = kBudget;
  Stream s = tesk::fst::stream(map, automaton, units);
  return walk_stream(map, s, units);
}

Walked walk_one(const Map& map, const LevenshteinAutomaton& automaton) {
  std::uint64_t units = kBudget;
  tesk::fst::BasicStream<LevenshteinAutomaton> s(map, automaton, units);
  return walk_stream(map, s, units);
}

constexpr tesk::fst::UnionOptions kKeepNone{.reuse_below = SIZE_MAX};

template <class A>
Walked walk_joint(const Map& map, const std::vector<const A*>& automata, tesk::fst::UnionOptions options = kKeepNone) {
  std::uint64_t units = kBudget;
  tesk::fst::UnionStream<A> s(map, automata, units, options);
  return walk_stream(map, s, units);
}

bool same_end(const Walked& a, const Walked& b) {
  return a.entries == b.entries && a.fault == b.fault && a.units == b.units && a.complete == b.complete;
}

// The joint walk that keeps the walks below nodes at least `reuse_below` bytes below their parents, against the
// one that keeps nothing: the same keys, values, sentence and units left.
template <class A>
void compare_kept(const Map& map, const std::vector<const A*>& automata, std::size_t reuse_below) {
  const Walked walked = walk_joint(map, automata);
  if (!same_end(walk_joint(map, automata, tesk::fst::UnionOptions{.reuse_below = reuse_below}), walked)) {
    violated("the joint walk that keeps walks below nodes differs from the one that keeps none");
  }
  // Room for few joint states: the walk ends as before, or with its sentence after keys of the whole walk only.
  const Walked limited = walk_joint(map, automata, tesk::fst::UnionOptions{.max_joint_moves = 8 * reuse_below});
  if (limited.fault == tesk::fst::kTooManyJointStates) {
    if (limited.entries.size() > walked.entries.size() ||
        !std::equal(limited.entries.begin(), limited.entries.end(), walked.entries.begin())) {
      violated("a walk out of room for joint states gave keys the whole walk did not");
    }
  } else if (!same_end(limited, walked)) {
    violated("a walk with room enough for its joint states differs from the whole walk");
  }
}

// The joint walk against the single walks: of one automaton, the same keys, sentence and units left; of two that
// both end, the union of their keys and the units both spent.
void compare_joint(const Map& map, const LevenshteinAutomaton& first, const LevenshteinAutomaton& second,
                   std::size_t reuse_below) {
  const Walked alone = walk_one(map, first);
  const Walked joint = walk_joint<LevenshteinAutomaton>(map, {&first});
  if (!same_end(joint, alone)) violated("the joint walk of one automaton differs from its single walk");
  compare_kept<LevenshteinAutomaton>(map, {&first}, reuse_below);
  compare_kept<LevenshteinAutomaton>(map, {&first, &second}, reuse_below);
  const Walked other = walk_one(map, second);
  const Walked both = walk_joint<LevenshteinAutomaton>(map, {&first, &second});
  // Past the one budget they share, the joint walk may run out where the two walks did not.
  if (!alone.complete || !other.complete || (kBudget - alone.units) + (kBudget - other.units) > kBudget) return;
  if (!both.complete) violated("the joint walk of two ending walks does not end");
  std::vector<std::pair<std::string, std::uint64_t>> together = alone.entries;
  together.insert(together.end(), other.entries.begin(), other.entries.end());
  std::sort(together.begin(), together.end());
  together.erase(std::unique(together.begin(), together.end()), together.end());
  if (both.entries != together) violated("the joint walk of two gives other keys than their walks together");
  if (kBudget - both.units != (kBudget - alone.units) + (kBudget - other.units)) {
    violated("the joint walk of two spends other units than their walks together");
  }
}

void open_and_walk(const std::uint8_t* data, std::size_t size, std::size_t reuse_below) {
  auto map = Map::open(std::span<const std::uint8_t>(data, size));
  if (!map) return;
  const Walked all = walk(*map, tesk::fst::AllKeysAutomaton());
  const std::string probe = all.entries.empty() ? std::string("a") : all.entries.front().first.substr(0, 4);
  const Walked prefixed = walk(*map, tesk::fst::PrefixAutomaton(probe));
  auto lev = tesk::fst::LevenshteinAutomaton::build(probe, 1);
  if (!lev) violated("a short text has no distance-1 automaton");
  const Walked near = walk(*map, *lev);
  const std::string other = all.entries.empty() ? std::string("b") : all.entries.back().first.substr(0, 6);
  auto lev2 = tesk::fst::LevenshteinAutomaton::build(other, 2);
  if (!lev2) violated("a short text has no distance-2 automaton");
  compare_joint(*map, *lev, *lev2, reuse_below);
  const tesk::fst::PrefixAutomaton every(""), prefix(probe);
  compare_kept<tesk::fst::PrefixAutomaton>(*map, {&every}, reuse_below);
  compare_kept<tesk::fst::PrefixAutomaton>(*map, {&prefix, &every}, reuse_below);
  if (all.complete) {
    // A complete walk of every key is the model of the others.
    for (const auto& [key, value] : prefixed.entries) {
      if (key.compare(0, probe.size(), probe) != 0) violated("a prefix walk gave a key without the prefix");
      if (!std::binary_search(all.entries.begin(), all.entries.end(), std::make_pair(key, value))) {
        violated("a prefix walk gave a key the whole walk did not");
      }
    }
    for (const auto& entry : near.entries) {
      if (!std::binary_search(all.entries.begin(), all.entries.end(), entry)) {
        violated("a distance walk gave a key the whole walk did not");
      }
    }
  }
}

void build_and_compare(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::uint64_t> model;
  std::string line;
  std::uint64_t salt = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      salt = salt * 6364136223846793005ULL + line.size();
      model.emplace(line, salt);
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> entries(model.begin(), model.end());
  auto bytes = tesk::fst::build_map(entries, {256});
  if (!bytes) violated("sorted distinct keys were refused");
  auto map = Map::open(*bytes);
  if (!map) violated("a built map does not open");
  if (map->len() != entries.size()) violated("a built map counts its keys wrong");
  for (const auto& [key, value] : entries) {
    auto found = map->get(key);
    if (!found || !found->has_value() || **found != value) violated("a built key does not look up to its value");
  }
  std::uint64_t units = UINT64_MAX;
  const tesk::fst::AllKeysAutomaton every_key;
  Stream s = tesk::fst::stream(*map, every_key, units);
  std::size_t i = 0;
  for (auto step = s.next();; step = s.next()) {
    if (!step) violated("a built map fails its walk");
    if (*step != Stream::Step::key) break;
    if (i >= entries.size() || entries[i].first != s.key() || entries[i].second != s.value()) {
      violated("a built map walks differently from its keys");
    }
    ++i;
  }
  if (i != entries.size()) violated("a built map walks fewer keys than it holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    open_and_walk(data + 1, size - 1, 1 + data[0] / 2 % 32);
  } else {
    build_and_compare(data + 1, size - 1);
  }
  return 0;
}
