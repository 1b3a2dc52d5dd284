// The prefix automaton and the Levenshtein DFA. A Levenshtein state is the row of edit distances between the
// bytes read so far and each prefix of the text, capped at distance + 1; only the window of entries within the
// distance is kept (at most 2 × distance + 1 wide), so equal windows are one state.
#include <deque>
#include <string>
#include <unordered_map>

#include "fst/fst.hpp"

namespace tesk::fst {

Automaton::State PrefixAutomaton::accept(State state, std::uint8_t byte) const {
  if (state < prefix_.size()) {
    return static_cast<std::uint8_t>(prefix_[state]) == byte ? state + 1 : prefix_.size() + 1;
  }
  return state;  // past the prefix every byte is accepted; the dead state stays dead
}

namespace {

constexpr unsigned kMaxDistance = 254;

struct Row {
  std::uint32_t low = 0;          // text position of values[0]
  std::vector<std::uint8_t> values;

  std::string key() const {
    std::string k(reinterpret_cast<const char*>(&low), sizeof low);
    k.append(values.begin(), values.end());
    return k;
  }
};

// The row after reading `byte`; an empty row when nothing is within the distance any more.
Row step(const Row& row, std::string_view text, std::uint8_t byte, unsigned distance) {
  const unsigned cap = distance + 1;
  const std::size_t n = text.size();
  auto old_at = [&](std::size_t i) -> unsigned {
    return i >= row.low && i - row.low < row.values.size() ? row.values[i - row.low] : cap;
  };
  Row next;
  std::vector<std::uint8_t> values;
  unsigned left = cap;  // the new value one position to the left
  const std::size_t old_end = row.low + row.values.size();
  std::size_t first = SIZE_MAX;
  for (std::size_t i = row.low; i <= n && (i <= old_end || left + 1 <= distance); ++i) {
    unsigned best = std::min(old_at(i) + 1, left + 1);
    if (i >= 1) best = std::min(best, old_at(i - 1) + (static_cast<std::uint8_t>(text[i - 1]) == byte ? 0u : 1u));
    best = std::min(best, cap);
    left = best;
    if (best <= distance && first == SIZE_MAX) first = i;
    if (first != SIZE_MAX) values.push_back(static_cast<std::uint8_t>(best));
  }
  while (!values.empty() && values.back() > distance) values.pop_back();
  if (values.empty()) return next;
  next.low = static_cast<std::uint32_t>(first);
  next.values = std::move(values);
  return next;
}

}  // namespace

Result<LevenshteinAutomaton> LevenshteinAutomaton::build(std::string_view text, unsigned distance,
                                                         std::size_t max_states) {
  if (distance > kMaxDistance) return Result<LevenshteinAutomaton>::fail("levenshtein distance above 254");
  if (text.size() > UINT32_MAX - 1) return Result<LevenshteinAutomaton>::fail("levenshtein text is too long");
  LevenshteinAutomaton automaton;
  // Class 0: every byte the text does not hold; they all move a state alike.
  std::vector<std::uint8_t> representative(1, 0);
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (automaton.byte_class_[byte] == 0) {
      automaton.byte_class_[byte] = static_cast<std::uint16_t>(representative.size());
      representative.push_back(byte);
    }
  }
  bool has_other = representative.size() < 257;
  if (has_other) {
    for (unsigned b = 0; b < 256; ++b) {
      if (automaton.byte_class_[b] == 0) {
        representative[0] = static_cast<std::uint8_t>(b);
        break;
      }
    }
  }
  const std::size_t classes = representative.size();
  automaton.class_count_ = classes;

  auto too_many = [&] {
    return Result<LevenshteinAutomaton>::fail("levenshtein automaton needs more than " + std::to_string(max_states) +
                                              " states");
  };
  std::unordered_map<std::string, std::uint32_t> ids;
  std::vector<Row> rows;
  // State 0 is dead: no prefix of the text is within the distance.
  rows.emplace_back();
  automaton.matches_.push_back(0);
  Row start;
  for (std::size_t i = 0; i <= std::min<std::size_t>(text.size(), distance); ++i) {
    start.values.push_back(static_cast<std::uint8_t>(i));
  }
  auto match_of = [&](const Row& row) -> std::uint8_t {
    const std::size_t n = text.size();
    return n >= row.low && n - row.low < row.values.size() && row.values[n - row.low] <= distance ? 1 : 0;
  };
  ids.emplace(start.key(), 1);
  automaton.matches_.push_back(match_of(start));
  rows.push_back(std::move(start));
  if (rows.size() > max_states) return too_many();
  automaton.next_.assign(2 * classes, 0);
  for (std::size_t s = 1; s < rows.size(); ++s) {
    for (std::size_t c = 0; c < classes; ++c) {
      if (c == 0 && !has_other) continue;
      Row next = step(rows[s], text, representative[c], distance);
      std::uint32_t id = 0;
      if (!next.values.empty()) {
        auto [it, added] = ids.emplace(next.key(), static_cast<std::uint32_t>(rows.size()));
        id = it->second;
        if (added) {
          if (rows.size() + 1 > max_states) return too_many();
          automaton.matches_.push_back(match_of(next));
          rows.push_back(std::move(next));
          automaton.next_.resize(rows.size() * classes, 0);
        }
      }
      automaton.next_[s * classes + c] = id;
    }
  }
  return automaton;
}

}  // namespace tesk::fst
