// The prefix automaton and the Levenshtein automaton. A Levenshtein state is the row of edit distances between the
// bytes read so far and each prefix of the text, capped at distance + 1; only the window of entries within the
// distance is kept (at most 2 × distance + 1 wide), so equal windows at one text position are one state.
//
// A window's move on a byte depends only on its entries, on which of its places hold that byte and on how much
// text is left, never on the rest of the text. Up to distance 3 every window and every such move fits in a table
// made once per distance; a text then needs only a bit set per byte. Larger distances build the DFA of the text.
#include <string>
#include <unordered_map>
#include <unordered_set>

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
constexpr unsigned kMaxWindowDistance = 3;

// The window after reading a byte. `values` are the entries at places 0..size−1, `left` the text bytes from the
// window's first place to the end, `same(k)` whether the text byte at place k is the byte read. False when nothing
// stays within the distance; else `out` is the new window and `shift` how far its first place moved.
template <class Same>
bool step_window(const std::uint8_t* values, std::size_t size, std::size_t left, unsigned distance, Same same,
                 std::vector<std::uint8_t>& out, std::size_t& shift) {
  const unsigned cap = distance + 1;
  auto old_at = [&](std::size_t k) -> unsigned { return k < size ? values[k] : cap; };
  out.clear();
  unsigned previous = cap;  // the new value one place to the left
  bool started = false;
  for (std::size_t k = 0; k <= left && (k <= size || previous + 1 <= distance); ++k) {
    unsigned best = std::min(old_at(k) + 1, previous + 1);
    if (k >= 1 && k - 1 < size) best = std::min(best, old_at(k - 1) + (same(k - 1) ? 0u : 1u));
    best = std::min(best, cap);
    previous = best;
    if (best <= distance && !started) {
      started = true;
      shift = k;
    }
    if (started) out.push_back(static_cast<std::uint8_t>(best));
  }
  while (!out.empty() && out.back() > distance) out.pop_back();
  return !out.empty();
}

detail::LevenshteinWindows make_windows(unsigned distance) {
  detail::LevenshteinWindows w;
  w.distance = distance;
  w.width = 2 * distance + 1;
  const unsigned rooms = distance + 2;
  std::vector<std::vector<std::uint8_t>> windows;
  std::unordered_map<std::string, std::uint32_t> ids;
  auto intern = [&](const std::vector<std::uint8_t>& window) {
    auto [it, added] = ids.emplace(std::string(window.begin(), window.end()), static_cast<std::uint32_t>(windows.size()));
    if (added) windows.push_back(window);
    return it->second;
  };
  std::vector<std::uint8_t> start;
  for (unsigned m = 0; m <= distance; ++m) {
    start.push_back(static_cast<std::uint8_t>(m));
    w.start.push_back(intern(start));
  }
  std::vector<std::uint8_t> out;
  for (std::size_t id = 0; id < windows.size(); ++id) {
    const std::vector<std::uint8_t> window = windows[id];  // a copy: interning may move the list
    const std::size_t size = window.size();
    w.next.resize((id + 1) * rooms << w.width, 0);
    for (unsigned room = 0; room < rooms; ++room) {
      const std::size_t left = size - 1 + room;  // the last room stands for every longer rest
      for (std::uint64_t held = 0; held < (std::uint64_t{1} << size); ++held) {
        if ((held >> left) != 0) continue;  // places past the text never hold a byte
        std::size_t shift = 0;
        const auto same = [held](std::size_t k) { return ((held >> k) & 1) != 0; };
        if (!step_window(window.data(), size, left, distance, same, out, shift)) continue;
        const std::uint32_t next = intern(out);
        w.next[((id * rooms + room) << w.width) | held] = static_cast<std::uint32_t>(shift << 16) | (next + 1);
      }
      // The text's places past the window change nothing.
      const std::size_t base = (id * rooms + room) << w.width;
      for (std::uint64_t held = std::uint64_t{1} << size; held < (std::uint64_t{1} << w.width); ++held) {
        w.next[base | held] = w.next[base | (held & ((std::uint64_t{1} << size) - 1))];
      }
    }
  }
  const std::size_t span = w.width + distance;
  for (std::size_t id = 0; id < windows.size(); ++id) {
    const std::size_t places = windows[id].size();
    for (std::size_t left = 0; left <= span; ++left) {
      // Fewer than places − 1 bytes left never happens: a window ends at the text's end at the latest.
      const std::size_t room = left + 1 < places ? 0 : std::min(left, places + distance) - (places - 1);
      w.base.push_back(static_cast<std::uint32_t>((id * rooms + room) << w.width));
    }
  }
  for (const auto& window : windows) {
    std::uint8_t mask = 0;
    for (std::size_t k = 0; k < window.size(); ++k) {
      if (window[k] <= distance) mask |= static_cast<std::uint8_t>(1u << k);
    }
    w.length.push_back(static_cast<std::uint8_t>(window.size()));
    w.match_mask.push_back(mask);
  }
  return w;
}

const detail::LevenshteinWindows& windows_for(unsigned distance) {
  switch (distance) {
    case 0: {
      static const detail::LevenshteinWindows w = make_windows(0);
      return w;
    }
    case 1: {
      static const detail::LevenshteinWindows w = make_windows(1);
      return w;
    }
    case 2: {
      static const detail::LevenshteinWindows w = make_windows(2);
      return w;
    }
    default: {
      static const detail::LevenshteinWindows w = make_windows(kMaxWindowDistance);
      return w;
    }
  }
}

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
  Row next;
  std::size_t shift = 0;
  const auto same = [&](std::size_t k) { return static_cast<std::uint8_t>(text[row.low + k]) == byte; };
  if (step_window(row.values.data(), row.values.size(), text.size() - row.low, distance, same, next.values, shift)) {
    next.low = static_cast<std::uint32_t>(row.low + shift);
  }
  return next;
}

}  // namespace

Result<LevenshteinAutomaton> LevenshteinAutomaton::build(std::string_view text, unsigned distance,
                                                         std::size_t max_states) {
  if (distance > kMaxDistance) return Result<LevenshteinAutomaton>::fail("levenshtein distance above 254");
  if (text.size() > UINT32_MAX - 1) return Result<LevenshteinAutomaton>::fail("levenshtein text is too long");
  LevenshteinAutomaton automaton;
  automaton.text_ = std::string(text);
  // Class 0: every byte the text does not hold; they all move a state alike.
  std::vector<std::uint8_t> representative(1, 0);
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (automaton.byte_class_[byte] == 0) {
      automaton.byte_class_[byte] = static_cast<std::uint16_t>(representative.size());
      representative.push_back(byte);
    }
  }
  const bool has_other = representative.size() < 257;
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
  automaton.has_other_ = has_other;

  auto too_many = [&] {
    return Result<LevenshteinAutomaton>::fail("levenshtein automaton needs more than " + std::to_string(max_states) +
                                              " states");
  };

  if (distance <= kMaxWindowDistance) {
    const detail::LevenshteinWindows& windows = windows_for(distance);
    automaton.windows_ = &windows;
    automaton.moves_ = windows.next.data();
    automaton.bases_ = windows.base.data();
    automaton.span_ = windows.width + windows.distance;
    automaton.length_ = text.size();
    // A move reads the places from its window's first to the widest window's last, the text's end included.
    const std::size_t stride = text.size() + 1;
    automaton.held_.assign(classes * stride, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t cls = automaton.byte_class_[static_cast<std::uint8_t>(text[i])];
      for (std::size_t k = 0; k < windows.width && k <= i; ++k) {
        automaton.held_[cls * stride + i - k] |= static_cast<std::uint8_t>(1u << k);
      }
    }
    const std::size_t first = windows.start[std::min<std::size_t>(text.size(), distance)];
    automaton.start_ = first + 1;
    // Every state is a text position and a window: count them only when that product could pass the limit.
    const std::size_t bound = 1 + (text.size() + 1) * windows.length.size();
    if (bound > max_states && automaton.count_window_states(max_states) > max_states) return too_many();
    return automaton;
  }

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

// The states reachable from the start, the dead one included, counted until they pass `limit`.
std::size_t LevenshteinAutomaton::count_window_states(std::size_t limit) const {
  std::unordered_set<State> seen{start_};
  std::vector<State> todo{start_};
  std::size_t count = 2;
  while (!todo.empty() && count <= limit) {
    const State state = todo.back();
    todo.pop_back();
    for (std::size_t c = has_other_ ? 0 : 1; c < class_count_ && count <= limit; ++c) {
      const State next = window_move(state, c);
      if (next != kDead && seen.insert(next).second) {
        ++count;
        todo.push_back(next);
      }
    }
  }
  return count;
}

std::size_t LevenshteinAutomaton::state_count() const {
  return windows_ == nullptr ? matches_.size() : count_window_states(SIZE_MAX);
}

}  // namespace tesk::fst
