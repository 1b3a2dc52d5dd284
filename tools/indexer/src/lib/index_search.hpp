#pragma once
// Searching a loaded index: a normalised query and its sorted-word and word-pair forms are matched against the
// search keys by edit distance or by prefix, inside fixed work budgets; matched keys become track ordinals.
// An exhausted budget is a failure, never a shortened answer.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/index_open.hpp"
#include "lib/result.hpp"

namespace tesk::indexer {

inline constexpr const char* kSearchBudgetExceeded = "index search work budget exceeded";
inline constexpr std::size_t kMaxQueryBytes = 1024;
inline constexpr unsigned kMaxSearchDistance = 3;

// The work one query may do. The defaults are the index's fixed limits; tests lower them.
struct SearchBudgets {
  std::uint64_t transitions = 8'000'000;       // key map transitions per search_index call, all candidates
  std::size_t matched_keys = 500'000;          // distinct matched keys per search_index call
  std::uint64_t posting_visits = 2'000'000;    // posting entries visited per resolve_posting_tracks call
  std::size_t automaton_states = 10'000;       // states an edit-distance automaton may need
};

// The texts a normalised query is matched as: itself, its sorted-word key and its word pairs, ascending, distinct.
std::vector<std::string> search_candidates(std::string_view normalized);

// Ascending, distinct postings row numbers of the keys that match any candidate of the normalised text.
Result<std::vector<std::uint64_t>> search_index(const LoadedIndex& index, std::string_view normalized,
                                                unsigned distance, bool prefix, bool edit_distance,
                                                const SearchBudgets& budgets = {});

// The distinct track ordinals of the given rows, in the order they first appear.
Result<std::vector<std::uint32_t>> resolve_posting_tracks(const LoadedIndex& index,
                                                          const std::vector<std::uint64_t>& rows,
                                                          const SearchBudgets& budgets = {});

// The tracks within the distance of a raw query (at most 1,024 bytes, no NUL); an empty normalised query finds none.
Result<std::vector<std::uint32_t>> search_tracks(const LoadedIndex& index, std::string_view query, unsigned distance,
                                                 const SearchBudgets& budgets = {});

// The number of keys a raw query matches: by prefix, or else by edit distance.
Result<std::uint64_t> count_key_matches(const LoadedIndex& index, std::string_view query, unsigned distance,
                                        bool prefix, const SearchBudgets& budgets = {});

}  // namespace tesk::indexer
