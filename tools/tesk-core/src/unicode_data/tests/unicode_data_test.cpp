/*
 * Tests for the lookups over the generated Unicode tables. They check the pinned row counts and
 * the strictly ascending order that the binary searches need. They also check that canonical
 * decompositions are fully expanded, and they test single-code-point properties, full case
 * mappings with their unconditional special rows, and the range-based Alphabetic, Numeric and
 * White_Space sets. Each expectation is a specific code point paired with its value in the pinned
 * data.
 */
#include "unicode_data/unicode_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tesk::unicode {
namespace {

TEST(UnicodeTables, HoldThePinnedRowCountsInStrictlyAscendingOrder) {
  // These counts equal the generator's kCombiningClassRows, kCanonicalDecompositionRows and
  // kSimpleCaseFoldRows, so a table from other data fails both at generation and here.
  EXPECT_EQ(combining_classes().size(), 968u);
  EXPECT_EQ(canonical_decompositions().size(), 2081u);
  EXPECT_EQ(simple_case_folds().size(), 1512u);
  // Taking a key extractor lets one check serve both row structs and the plain code-point array;
  // the strict `<` also rejects a repeated code point.
  auto ascending = [](auto rows, auto key) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (!(key(rows[i - 1]) < key(rows[i]))) return false;
    }
    return true;
  };
  EXPECT_TRUE(ascending(combining_classes(), [](const auto& r) { return r.code_point; }));
  EXPECT_TRUE(ascending(canonical_decompositions(), [](const auto& r) { return r.code_point; }));
  EXPECT_TRUE(ascending(simple_case_folds(), [](const auto& r) { return r.code_point; }));
  EXPECT_TRUE(ascending(simple_lowercase_mappings(), [](const auto& r) { return r.code_point; }));
  EXPECT_TRUE(ascending(uppercase_letters(), [](std::uint32_t c) { return c; }));
}

// A row keeps four slots, and the generator pads the unused ones with 0, so zeros are dropped; a
// code point without a row gives an empty vector.
std::vector<std::uint32_t> decomposition_of(std::uint32_t c) {
  const DecompositionRow* row = canonical_decomposition(c);
  if (!row) return {};
  std::vector<std::uint32_t> out;
  for (std::uint32_t m : row->mapped) {
    if (m) out.push_back(m);
  }
  return out;
}

TEST(UnicodeTables, DecompositionsAreFullAndRecursive) {
  EXPECT_EQ(decomposition_of(0xC0), (std::vector<std::uint32_t>{0x41, 0x300}));
  // U+212B maps to U+00C5, which itself maps to 0x41 and 0x30A; the table stores the expanded
  // pair, not the one-step mapping.
  EXPECT_EQ(decomposition_of(0x212B), (std::vector<std::uint32_t>{0x41, 0x30A}));  // via U+00C5
  EXPECT_EQ(decomposition_of(0x1E69), (std::vector<std::uint32_t>{0x73, 0x323, 0x307}));
  EXPECT_EQ(decomposition_of(0x130), (std::vector<std::uint32_t>{0x49, 0x307}));
  // Hangul syllables decompose by rule; compatibility mappings such as the fi ligature are not canonical.
  EXPECT_EQ(canonical_decomposition(0xAC00), nullptr);
  EXPECT_EQ(canonical_decomposition(0xFB01), nullptr);
  // Fullwidth A has only a compatibility mapping, whose field starts with '<', and the generator
  // skips those.
  EXPECT_EQ(canonical_decomposition(0xFF21), nullptr);
  // No code point inside any decomposition has a row of its own, which proves that every stored
  // decomposition is fully expanded.
  for (const DecompositionRow& row : canonical_decompositions()) {
    for (std::uint32_t m : row.mapped) {
      if (m) {
        EXPECT_EQ(canonical_decomposition(m), nullptr) << std::hex << row.code_point;
      }
    }
  }
}

TEST(UnicodeTables, PropertyLookups) {
  struct Row {
    std::uint32_t c, combining, fold, lower;
    bool upper;
  };
  // 0x130 folds to itself because only the C and S statuses of CaseFolding.txt are read, yet it
  // lowercases to 0x69. 0x2160 and 0x24B6 have lowercase mappings but are not General_Category Lu.
  // 0x10FFFF has no rows, so every lookup returns the code point itself.
  const Row rows[] = {
      {0x41, 0, 0x61, 0x61, true},          {0x61, 0, 0x61, 0x61, false},
      {0x301, 230, 0x301, 0x301, false},     {0x323, 220, 0x323, 0x323, false},
      {0x2126, 0, 0x3C9, 0x3C9, true},       {0x1E9E, 0, 0xDF, 0xDF, true},
      {0xDF, 0, 0xDF, 0xDF, false},          {0x130, 0, 0x130, 0x69, true},
      {0x3A3, 0, 0x3C3, 0x3C3, true},        {0xFF21, 0, 0xFF41, 0xFF41, true},
      {0x10400, 0, 0x10428, 0x10428, true},  {0x2160, 0, 0x2170, 0x2170, false},  // Nl, not Lu
      {0x24B6, 0, 0x24D0, 0x24D0, false},    {0x10FFFF, 0, 0x10FFFF, 0x10FFFF, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.c);
    EXPECT_EQ(combining_class(r.c), r.combining);
    EXPECT_EQ(simple_case_fold(r.c), r.fold);
    EXPECT_EQ(simple_lowercase(r.c), r.lower);
    EXPECT_EQ(is_uppercase_letter(r.c), r.upper);
  }
}

// Only the first `size` of the three slots are copied, so the padding zeros never appear in a
// result.
std::vector<std::uint32_t> mapped(CaseMapping mapping) {
  return {mapping.code_points, mapping.code_points + mapping.size};
}

TEST(UnicodeTables, FullCaseMappingsTakeTheUnconditionalSpecialRows) {
  using V = std::vector<std::uint32_t>;
  // The simple uppercase of 0xDF is itself, so SS can come only from the unconditional special row
  // that replaces it.
  EXPECT_EQ(mapped(full_uppercase(0xDF)), (V{0x53, 0x53}));           // ß -> SS
  EXPECT_EQ(mapped(full_uppercase(0xFB03)), (V{0x46, 0x46, 0x49}));   // ﬃ -> FFI
  EXPECT_EQ(mapped(full_lowercase(0x130)), (V{0x69, 0x307}));         // İ -> i + dot above
  EXPECT_EQ(mapped(full_uppercase(0x1F80)), (V{0x1F08, 0x399}));
  EXPECT_EQ(mapped(full_lowercase(0x3A3)), (V{0x3C3}));               // Final_Sigma is conditional: not taken
  EXPECT_EQ(mapped(full_lowercase(0x49)), (V{0x69}));                 // nor are the Lithuanian and Turkish rows
  EXPECT_EQ(mapped(full_uppercase(0x61)), (V{0x41}));
  EXPECT_EQ(mapped(full_uppercase(0x1C5)), (V{0x1C4}));               // title-case digraph
  EXPECT_EQ(mapped(full_lowercase(0x1C5)), (V{0x1C6}));
  // 0x4E00 has no row, so full_uppercase returns the code point itself with size 1.
  EXPECT_EQ(mapped(full_uppercase(0x4E00)), (V{0x4E00}));
  EXPECT_EQ(mapped(full_uppercase(0x10FFFF)), (V{0x10FFFF}));
}

TEST(UnicodeTables, AlphabeticNumericAndWhiteSpace) {
  struct Row {
    std::uint32_t c;
    bool alphabetic, numeric, white;
  };
  // 0x2160 is Nl, which makes it both alphabetic and numeric. 0x345 is alphabetic only through
  // PropList's Other_Alphabetic. 0xBD is numeric without being a letter.
  const Row rows[] = {
      {'a', true, false, false},     {'Z', true, false, false},      {'7', false, true, false},
      {'\'', false, false, false},   {0x2019, false, false, false},  {' ', false, false, true},
      {0xBD, false, true, false},    {0x2160, true, true, false},    {0x345, true, false, false},  // Other_Alphabetic
      {0x4E00, true, false, false},  {0x9FFF, true, false, false},   {0x10940, true, false, false},  // new in 17.0
      {0x3000, false, false, true},  {0x85, false, false, true},     {0x200B, false, false, false},
      {0x180E, false, false, false}, {0x10FFFF, false, false, false}, {0, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.c);
    EXPECT_EQ(is_alphabetic(r.c), r.alphabetic);
    EXPECT_EQ(is_numeric(r.c), r.numeric);
    EXPECT_EQ(is_white_space(r.c), r.white);
  }
  std::size_t white = 0;
  // Summing the inclusive range lengths must give the generator's kWhiteSpaceCodePoints count of
  // 25.
  for (const CodePointRange& range : white_space_ranges()) white += range.last - range.first + 1;
  EXPECT_EQ(white, 25u);
}

}  // namespace
}  // namespace tesk::unicode
