#pragma once
// Lookup tables of the Unicode Character Database 17.0.0, generated at build time from the pinned data files in
// tools/tesk-core/data/unicode-17.0.0/. Every table is in strictly ascending code-point order; lookups are binary
// searches. Nothing here depends on the C library's locale.

#include <cstdint>
#include <span>

namespace tesk::unicode {

struct CombiningClassRow {
  std::uint32_t code_point;
  std::uint32_t combining_class;
};

struct DecompositionRow {
  std::uint32_t code_point;
  std::uint32_t mapped[4];  // the full canonical decomposition, padded with 0
};

struct CodePointMapRow {
  std::uint32_t code_point;
  std::uint32_t mapped;
};

struct CaseMappingRow {
  std::uint32_t code_point;
  std::uint32_t mapped[3];  // one to three code points, padded with 0
};

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;  // inclusive
};

// A full case mapping of one code point: one to three code points.
struct CaseMapping {
  std::uint32_t code_points[3];
  std::uint32_t size;
};

// Every code point whose canonical combining class is not 0.
std::span<const CombiningClassRow> combining_classes();
// Every code point with a canonical decomposition mapping, applied recursively; Hangul syllables are left to the
// algorithmic decomposition.
std::span<const DecompositionRow> canonical_decompositions();
// The simple case folding (statuses C and S of CaseFolding.txt).
std::span<const CodePointMapRow> simple_case_folds();
// The simple lowercase mapping of UnicodeData.txt.
std::span<const CodePointMapRow> simple_lowercase_mappings();
// Every code point of General_Category Lu.
std::span<const std::uint32_t> uppercase_letters();
// The full (default, unconditional) case mappings: UnicodeData.txt's simple mapping, replaced by the unconditional
// row of UnconditionalCasing.txt where there is one ('ß' upper-cases to "SS"). Only code points that change are listed.
std::span<const CaseMappingRow> full_lowercase_mappings();
std::span<const CaseMappingRow> full_uppercase_mappings();
// The code points of Alphabetic, of General_Category N* and of White_Space, as ascending ranges.
std::span<const CodePointRange> alphabetic_ranges();
std::span<const CodePointRange> numeric_ranges();
std::span<const CodePointRange> white_space_ranges();

std::uint32_t combining_class(std::uint32_t code_point);                    // 0 when absent
const DecompositionRow* canonical_decomposition(std::uint32_t code_point);  // nullptr when none
std::uint32_t simple_case_fold(std::uint32_t code_point);                   // the code point itself when none
std::uint32_t simple_lowercase(std::uint32_t code_point);                   // the code point itself when none
bool is_uppercase_letter(std::uint32_t code_point);                         // General_Category Lu
CaseMapping full_lowercase(std::uint32_t code_point);  // the code point itself when it has no mapping
CaseMapping full_uppercase(std::uint32_t code_point);
bool is_alphabetic(std::uint32_t code_point);
bool is_numeric(std::uint32_t code_point);  // General_Category Nd, Nl or No
bool is_white_space(std::uint32_t code_point);

}  // namespace tesk::unicode
