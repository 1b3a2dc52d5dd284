#pragma once
// Small helpers of the map tests: a whole walk gathered into a list, and a brute-force edit distance.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fst/fst.hpp"

namespace tesk::fst::test {

using Entries = std::vector<std::pair<std::string, std::uint64_t>>;

struct Walk {
  Entries entries;
  bool exhausted = false;
  std::string fault;  // the stream's sentence, when it stopped on damage
};

// Every step of a stream of any kind, until it ends.
template <class S>
Walk drain(S& s) {
  Walk out;
  for (;;) {
    Result<StreamStep> step = s.next();
    if (!step) {
      out.fault = step.message();
      return out;
    }
    if (*step == StreamStep::done) return out;
    if (*step == StreamStep::exhausted) {
      out.exhausted = true;
      return out;
    }
    out.entries.emplace_back(std::string(s.key()), s.value());
  }
}

inline Walk walk(const Map& map, const Automaton& automaton,
                 std::uint64_t& units) {
  Stream s = stream(map, automaton, units);
  return drain(s);
}

// The walk that calls the automaton's own moves.
template <class A>
Walk walk_typed(const Map& map, const A& automaton, std::uint64_t& units) {
  BasicStream<A> s(map, automaton, units);
  return drain(s);
}

// One walk for several automata.
template <class A>
Walk walk_union(const Map& map, const std::vector<const A*>& automata, std::uint64_t& units,
                UnionOptions options = {}) {
  UnionStream<A> s(map, automata, units, options);
  return drain(s);
}

// The joint walk that keeps the walk below every node it can, and the one that keeps none.
inline constexpr UnionOptions kKeepAll{.reuse_below = 1};
inline constexpr UnionOptions kKeepNone{.reuse_below = std::numeric_limits<std::size_t>::max()};

inline Walk walk(const Map& map, const Automaton& automaton) {
  std::uint64_t units = std::numeric_limits<std::uint64_t>::max();
  return walk(map, automaton, units);
}

// Single-byte insertions, deletions and substitutions; no transpositions.
inline unsigned edit_distance(std::string_view a, std::string_view b) {
  std::vector<unsigned> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<unsigned>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    unsigned diagonal = row[0];
    row[0] = static_cast<unsigned>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const unsigned above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

inline std::vector<std::uint8_t> must_build(const Entries& entries, BuilderOptions options = {1024}) {
  Result<std::vector<std::uint8_t>> bytes = build_map(entries, options);
  if (!bytes) return {};
  return std::move(*bytes);
}

}  // namespace tesk::fst::test
