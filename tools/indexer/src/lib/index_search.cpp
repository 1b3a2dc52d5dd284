#include "lib/index_search.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "lib/search_keys.hpp"

namespace tesk::indexer {

namespace {

// The matched rows of one call, refused past the budget: a hash set with open addressing, since a query may match
// thousands of keys and a node per row would cost an allocation each.
class MatchedKeys {
 public:
  explicit MatchedKeys(std::size_t limit) : limit_(limit), slots_(64, kEmpty) {}
  Status insert(std::uint64_t row) {
    if (row == kEmpty) {  // the one value the slots cannot hold; only a damaged map yields it
      if (holds_empty_value_) return {};
      if (count_ >= limit_) return fail(kSearchBudgetExceeded);
      holds_empty_value_ = true;
      ++count_;
      return {};
    }
    std::size_t at = slot_of(row);
    if (slots_[at] == row) return {};
    if (count_ >= limit_) return fail(kSearchBudgetExceeded);
    if (2 * (count_ + 1) > slots_.size()) {
      grow();
      at = slot_of(row);
    }
    slots_[at] = row;
    ++count_;
    return {};
  }
  std::vector<std::uint64_t> sorted() const {
    std::vector<std::uint64_t> rows;
    rows.reserve(count_);
    for (const std::uint64_t slot : slots_) {
      if (slot != kEmpty) rows.push_back(slot);
    }
    std::sort(rows.begin(), rows.end());
    if (holds_empty_value_) rows.push_back(kEmpty);
    return rows;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  // The slot holding `row`, or the empty slot where it belongs.
  std::size_t slot_of(std::uint64_t row) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>((row * 0x9E3779B97F4A7C15ULL) >> 20) & mask;
    while (slots_[at] != kEmpty && slots_[at] != row) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (const std::uint64_t slot : old) {
      if (slot != kEmpty) slots_[slot_of(slot)] = slot;
    }
  }
  std::size_t limit_;
  std::size_t count_ = 0;
  bool holds_empty_value_ = false;
  std::vector<std::uint64_t> slots_;  // a power of two long, at most half full
};

template <class A>
Status walk(const fst::Map& map, const A& automaton, std::uint64_t& units, MatchedKeys& matched) {
  fst::BasicStream<A> keys(map, automaton, units);
  for (;;) {
    auto step = keys.next();
    if (!step.ok()) return fail(step.message());
    if (*step == fst::StreamStep::done) return {};
    if (*step == fst::StreamStep::exhausted) return fail(kSearchBudgetExceeded);
    TESK_TRY(matched.insert(keys.value()));
  }
}

// One walk of the map for every candidate at once, the same units charged. Nothing when it does not succeed: the
// caller then walks the candidates one by one, whose outcome (and sentence) is the search's. Each row's place in
// the postings is asked for as the row arrives, so that resolving the rows afterwards finds the places near.
template <class A>
std::optional<std::vector<std::uint64_t>> walk_together(const fst::Map& map, const Postings& postings,
                                                        const std::vector<A>& automata, std::uint64_t units,
                                                        const SearchBudgets& budgets) {
  std::vector<const A*> each;
  each.reserve(automata.size());
  for (const A& automaton : automata) each.push_back(&automaton);
  // The keys come in ascending order, and an index numbers its rows in key order: the rows come ascending and
  // distinct, and need neither the set nor a sort. The set takes over at the first row that does not.
  std::vector<std::uint64_t> rows;
  std::optional<MatchedKeys> matched;
  fst::UnionStream<A> keys(map, each, units, fst::UnionOptions{.keys = false});
  for (;;) {
    auto step = keys.next();
    if (!step.ok() || *step == fst::StreamStep::exhausted) return std::nullopt;
    if (*step == fst::StreamStep::done) break;
    const std::uint64_t row = keys.value();
    if (row < postings.rows()) __builtin_prefetch(postings.offsets.data() + row);
    if (!matched) {
      if (rows.empty() || row > rows.back()) {
        if (rows.size() >= budgets.matched_keys) return std::nullopt;
        rows.push_back(row);
        continue;
      }
      matched.emplace(budgets.matched_keys);
      for (const std::uint64_t earlier : rows) (void)matched->insert(earlier);
    }
    if (!matched->insert(row).ok()) return std::nullopt;
  }
  if (matched) return matched->sorted();
  return rows;
}

// The candidates' automata of one kind; nothing when an edit-distance automaton is refused.
std::optional<std::vector<fst::PrefixAutomaton>> prefix_automata(const std::vector<std::string>& candidates) {
  std::vector<fst::PrefixAutomaton> automata;
  automata.reserve(candidates.size());
  for (const std::string& candidate : candidates) automata.emplace_back(candidate);
  return automata;
}

std::optional<std::vector<fst::LevenshteinAutomaton>> edit_automata(const std::vector<std::string>& candidates,
                                                                   unsigned distance, const SearchBudgets& budgets) {
  std::vector<fst::LevenshteinAutomaton> automata;
  automata.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    auto automaton = fst::LevenshteinAutomaton::build(candidate, std::min(distance, kMaxSearchDistance),
                                                      budgets.automaton_states);
    if (!automaton.ok()) return std::nullopt;
    automata.push_back(std::move(*automaton));
  }
  return automata;
}

// The tracks a search keeps: one flag per track, and the kept ordinals written in order into room already made
// for all of them.
struct Keeper {
  std::uint8_t* flags;
  std::uint32_t* out;

  // Keeps the ordinals of a row in order, each not kept before. A branch on the flag: most rows give either mostly
  // new ordinals or mostly ones already kept.
  void keep_row(const std::uint32_t* row, std::size_t count) {
    for (const std::uint32_t* at = row; at != row + count; ++at) {
      if (flags[*at] == 0) {
        flags[*at] = 1;
        *out++ = *at;
      }
    }
  }

  // Keeps the tracks [first, end) in order, each not kept before; the flags are read eight at a time.
  void keep_range(std::size_t first, std::size_t end) {
    constexpr std::uint64_t kAllKept = 0x0101010101010101ULL;
    std::size_t at = first;
    for (; end - at >= 8; at += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, flags + at, sizeof eight);
      if (eight == kAllKept) continue;
      if (eight == 0) {
        std::memcpy(flags + at, &kAllKept, sizeof kAllKept);
        for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<std::uint32_t>(at + k);
        out += 8;
        continue;
      }
      keep_one_by_one(at, at + 8);
    }
    keep_one_by_one(at, end);
  }

  void keep_one_by_one(std::size_t first, std::size_t end) {
    for (std::size_t at = first; at < end; ++at) {
      if (flags[at] == 0) {
        flags[at] = 1;
        *out++ = static_cast<std::uint32_t>(at);
      }
    }
  }

  // keep_row for a row whose ordinals strictly ascend. A stretch whose last ordinal is as far from its first as the
  // stretch is long lists every track between them, so its ordinals need not be read: a row that names many
  // tracks names them mostly side by side (a folder's tracks are numbered in a run). Other stretches are halved
  // until they are short.
  void keep_ascending(const std::uint32_t* row, std::size_t count) {
    constexpr std::size_t kShort = 32;
    if (count < kShort) return keep_row(row, count);
    if (row[count - 1] - row[0] == count - 1) return keep_range(row[0], std::size_t{row[0]} + count);
    const std::size_t half = count / 2;
    keep_ascending(row, half);
    keep_ascending(row + half, count - half);
  }
};

Status check_query(std::string_view query) {
  if (query.size() > kMaxQueryBytes || query.find('\0') != std::string_view::npos) return fail(kAdmissionExceeded);
  return {};
}

}  // namespace

std::vector<std::string> search_candidates(std::string_view normalized) {
  std::vector<std::string> candidates{std::string(normalized), make_sorted_word_key(normalized)};
  for (std::string& pair : make_word_pair_keys(normalized)) candidates.push_back(std::move(pair));
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

Result<std::vector<std::uint64_t>> search_index(const LoadedIndex& index, std::string_view normalized,
                                                unsigned distance, bool prefix, bool edit_distance,
                                                const SearchBudgets& budgets) {
  try {
    const std::vector<std::string> candidates = search_candidates(normalized);
    // One mode: every candidate in one walk. A walk that does not succeed (or a refused automaton) leaves the
    // answer to the walks one by one below, so the outcome is theirs whatever the map holds.
    if (prefix != edit_distance) {
      std::optional<std::vector<std::uint64_t>> rows;
      if (prefix) {
        if (auto automata = prefix_automata(candidates)) {
          rows = walk_together(index.keys(), index.postings(), *automata, budgets.transitions, budgets);
        }
      } else if (auto automata = edit_automata(candidates, distance, budgets)) {
        rows = walk_together(index.keys(), index.postings(), *automata, budgets.transitions, budgets);
      }
      if (rows) return std::move(*rows);
    }
    std::uint64_t units = budgets.transitions;
    MatchedKeys matched(budgets.matched_keys);
    for (const std::string& candidate : candidates) {
      if (prefix) {
        const fst::PrefixAutomaton automaton(candidate);
        TESK_TRY(walk(index.keys(), automaton, units, matched));
      }
      if (edit_distance) {
        auto automaton = fst::LevenshteinAutomaton::build(candidate, std::min(distance, kMaxSearchDistance),
                                                          budgets.automaton_states);
        if (!automaton.ok()) return fail(kSearchBudgetExceeded);
        TESK_TRY(walk(index.keys(), *automaton, units, matched));
      }
    }
    return matched.sorted();
  } catch (const std::bad_alloc&) {
    return fail(kAdmissionExceeded);
  }
}

Result<std::vector<std::uint32_t>> resolve_posting_tracks(const LoadedIndex& index,
                                                          const std::vector<std::uint64_t>& rows,
                                                          const SearchBudgets& budgets) {
  try {
    const Postings& postings = index.postings();
    const std::size_t track_count = index.tracks().size();
    // Room for every distinct ordinal the rows can give: the kept ones are written straight into it. The rows lie
    // far apart: each row's ends are asked for here, all at once, so that the visits below find them near.
    std::uint64_t listed = 0;
    for (const std::uint64_t row : rows) {
      if (row >= postings.rows()) break;
      const std::span<const std::uint32_t> list = postings.row(static_cast<std::size_t>(row));
      if (!list.empty()) {
        __builtin_prefetch(list.data());
        __builtin_prefetch(&list.back());
      }
      if (listed < track_count) listed += list.size();
    }
    std::vector<std::uint8_t> seen(track_count, 0);
    std::vector<std::uint32_t> ordinals(static_cast<std::size_t>(std::min<std::uint64_t>(listed, track_count)));
    Keeper keeper{seen.data(), ordinals.data()};
    std::uint64_t visits = 0;
    // open_index refuses an index with an ordinal at or past its track count, so every ordinal has its flag.
    for (const std::uint64_t row : rows) {
      if (row >= postings.rows()) return fail("missing index posting");
      const std::span<const std::uint32_t> list = postings.row(static_cast<std::size_t>(row));
      // A row the budget ends inside is refused before any of it is visited: nothing visited reaches the caller.
      if (list.size() > budgets.posting_visits - visits) return fail(kSearchBudgetExceeded);
      visits += list.size();
      if (postings.rows_ascend) {
        keeper.keep_ascending(list.data(), list.size());
      } else {
        keeper.keep_row(list.data(), list.size());
      }
    }
    ordinals.resize(static_cast<std::size_t>(keeper.out - ordinals.data()));
    return ordinals;
  } catch (const std::bad_alloc&) {
    return fail(kAdmissionExceeded);
  }
}

Result<std::vector<std::uint32_t>> search_tracks(const LoadedIndex& index, std::string_view query, unsigned distance,
                                                 const SearchBudgets& budgets) {
  TESK_TRY(check_query(query));
  const std::string normalized = normalize_words(query);
  if (normalized.empty()) return std::vector<std::uint32_t>{};
  auto rows = search_index(index, normalized, distance, false, true, budgets);
  if (!rows.ok()) return rows.failure();
  return resolve_posting_tracks(index, *rows, budgets);
}

Result<std::uint64_t> count_key_matches(const LoadedIndex& index, std::string_view query, unsigned distance,
                                        bool prefix, const SearchBudgets& budgets) {
  TESK_TRY(check_query(query));
  const std::string normalized = normalize_words(query);
  if (normalized.empty()) return std::uint64_t{0};
  auto rows = search_index(index, normalized, distance, prefix, !prefix, budgets);
  if (!rows.ok()) return rows.failure();
  return static_cast<std::uint64_t>(rows->size());
}

}  // namespace tesk::indexer
