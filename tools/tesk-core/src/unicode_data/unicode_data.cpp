/*
 * Answers Unicode property lookups from the sorted arrays in unicode_tables.inc, which the
 * generator writes. The accessors expose each array as a span. The lookups binary-search those
 * spans, so they depend on the generator's strictly ascending, duplicate-free order. A code point
 * without a row gets a default: class 0, itself as mapping, a null decomposition, or false.
 */
#include "unicode_data/unicode_data.hpp"

#include <algorithm>
#include <iterator>

namespace tesk::unicode {
namespace {

#include "unicode_tables.inc"

// lower_bound returns the first row whose code point is not below the one sought; it is a match
// only if equal, otherwise the result is nullptr.
template <class Row>
const Row* find_row(std::span<const Row> rows, std::uint32_t code_point) {
  const auto found = std::lower_bound(rows.begin(), rows.end(), code_point,
                                      [](const Row& row, std::uint32_t c) { return row.code_point < c; });
  return found != rows.end() && found->code_point == code_point ? &*found : nullptr;
}

// A code point without a row maps to itself, so callers never see "no mapping".
std::uint32_t mapped_or_self(std::span<const CodePointMapRow> rows, std::uint32_t code_point) {
  const CodePointMapRow* row = find_row(rows, code_point);
  return row ? row->mapped : code_point;
}

// A missing row gives the code point itself with size 1. For a found row, size counts the leading
// non-zero slots: the row {0x53,0x53,0} gives size 2.
CaseMapping full_mapping(std::span<const CaseMappingRow> rows, std::uint32_t code_point) {
  const CaseMappingRow* row = find_row(rows, code_point);
  if (!row) return CaseMapping{{code_point, 0, 0}, 1};
  CaseMapping mapping{{row->mapped[0], row->mapped[1], row->mapped[2]}, 1};
  while (mapping.size < 3 && mapping.code_points[mapping.size] != 0) ++mapping.size;
  return mapping;
}

// upper_bound finds the first range starting after the code point, so only the range before it can
// contain it. With the ranges {9,13} and {32,32}, the code point 10 stops at {32,32}, the range
// before is {9,13}, and 10 <= 13 holds. The code point 0 stops at begin, so the result is false.
bool in_ranges(std::span<const CodePointRange> ranges, std::uint32_t code_point) {
  const auto found = std::upper_bound(ranges.begin(), ranges.end(), code_point,
                                      [](std::uint32_t c, const CodePointRange& range) { return c < range.first; });
  return found != ranges.begin() && code_point <= std::prev(found)->last;
}

}  // namespace

// Each accessor returns a view over its static array; nothing is copied.
std::span<const CombiningClassRow> combining_classes() { return kCombiningClasses; }
std::span<const DecompositionRow> canonical_decompositions() { return kCanonicalDecompositions; }
std::span<const CodePointMapRow> simple_case_folds() { return kSimpleCaseFolds; }
std::span<const CodePointMapRow> simple_lowercase_mappings() { return kSimpleLowercase; }
std::span<const std::uint32_t> uppercase_letters() { return kUppercaseLetters; }

std::span<const CaseMappingRow> full_lowercase_mappings() { return kFullLowercase; }
std::span<const CaseMappingRow> full_uppercase_mappings() { return kFullUppercase; }
std::span<const CodePointRange> alphabetic_ranges() { return kAlphabetic; }
std::span<const CodePointRange> numeric_ranges() { return kNumeric; }
std::span<const CodePointRange> white_space_ranges() { return kWhiteSpace; }

std::uint32_t combining_class(std::uint32_t code_point) {
  const CombiningClassRow* row = find_row(combining_classes(), code_point);
  return row ? row->combining_class : 0;
}

const DecompositionRow* canonical_decomposition(std::uint32_t code_point) {
  return find_row(canonical_decompositions(), code_point);
}

std::uint32_t simple_case_fold(std::uint32_t code_point) { return mapped_or_self(simple_case_folds(), code_point); }

std::uint32_t simple_lowercase(std::uint32_t code_point) {
  return mapped_or_self(simple_lowercase_mappings(), code_point);
}

// uppercase_letters holds bare sorted code points rather than rows, so std::binary_search is
// enough here instead of find_row.
bool is_uppercase_letter(std::uint32_t code_point) {
  const auto letters = uppercase_letters();
  return std::binary_search(letters.begin(), letters.end(), code_point);
}

CaseMapping full_lowercase(std::uint32_t code_point) { return full_mapping(full_lowercase_mappings(), code_point); }
CaseMapping full_uppercase(std::uint32_t code_point) { return full_mapping(full_uppercase_mappings(), code_point); }
bool is_alphabetic(std::uint32_t code_point) { return in_ranges(alphabetic_ranges(), code_point); }
bool is_numeric(std::uint32_t code_point) { return in_ranges(numeric_ranges(), code_point); }
bool is_white_space(std::uint32_t code_point) { return in_ranges(white_space_ranges(), code_point); }

}  // namespace tesk::unicode
