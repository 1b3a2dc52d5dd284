#include "lib/index_search.hpp"

#include <algorithm>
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
// caller then walks the candidates one by one, whose outcome (and sentence) is the search's.
template <class A>
std::optional<std::vector<std::uint64_t>> walk_together(const fst::Map& map, const std::vector<A>& automata,
                                                        std::uint64_t units, const SearchBudgets& budgets) {
  std::vector<const A*> each;
  each.reserve(automata.size());
  for (const A& automaton : automata) each.push_back(&automaton);
  // The keys come in ascending order, and an index numbers its rows in key order: the rows come ascending and
  // distinct, and need neither the set nor a sort. The set takes over at the first row that does not.
  std::vector<std::uint64_t> rows;
  std::optional<MatchedKeys> matched;
  fst::UnionStream<A> keys(map, each, units);
  for (;;) {
    auto step = keys.next();
    if (!step.ok() || *step == fst::StreamStep::exhausted) return std::nullopt;
    if (*step == fst::StreamStep::done) break;
    const std::uint64_t row = keys.value();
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
          rows = walk_together(index.keys(), *automata, budgets.transitions, budgets);
        }
      } else if (auto automata = edit_automata(candidates, distance, budgets)) {
        rows = walk_together(index.keys(), *automata, budgets.transitions, budgets);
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
    // Room for every distinct ordinal the rows can give, so that keeping one never moves the list.
    std::uint64_t listed = 0;
    for (const std::uint64_t row : rows) {
      if (row >= postings.rows() || listed >= track_count) break;
      listed += postings.row(static_cast<std::size_t>(row)).size();
    }
    std::vector<std::uint8_t> seen(track_count, 0);
    std::vector<std::uint32_t> ordinals;
    ordinals.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(listed, track_count)));
    std::uint8_t* const flags = seen.data();
    std::uint64_t visits = 0;
    // open_index refuses an index with an ordinal at or past its track count, so every ordinal has its flag.
    for (const std::uint64_t row : rows) {
      if (row >= postings.rows()) return fail("missing index posting");
      const std::span<const std::uint32_t> list = postings.row(static_cast<std::size_t>(row));
      // A row the budget ends inside is refused before any of it is visited: nothing visited reaches the caller.
      if (list.size() > budgets.posting_visits - visits) return fail(kSearchBudgetExceeded);
      visits += list.size();
      // A branch on the flag: most rows give either mostly new ordinals or mostly ones already kept.
      for (const std::uint32_t ordinal : list) {
        if (flags[ordinal] == 0) {
          flags[ordinal] = 1;
          ordinals.push_back(ordinal);
        }
      }
    }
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
