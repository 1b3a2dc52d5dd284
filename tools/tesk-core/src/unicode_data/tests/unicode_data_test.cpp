#include "unicode_data/unicode_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tesk::unicode {
namespace {

TEST(UnicodeTables, HoldThePinnedRowCountsInStrictlyAscendingOrder) {
  EXPECT_EQ(combining_classes().size(), 968u);
  EXPECT_EQ(canonical_decompositions().size(), 2081u);
  EXPECT_EQ(simple_case_folds().size(), 1512u);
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
  EXPECT_EQ(decomposition_of(0x212B), (std::vector<std::uint32_t>{0x41, 0x30A}));  // via U+00C5
  EXPECT_EQ(decomposition_of(0x1E69), (std::vector<std::uint32_t>{0x73, 0x323, 0x307}));
  EXPECT_EQ(decomposition_of(0x130), (std::vector<std::uint32_t>{0x49, 0x307}));
  // Hangul syllables decompose by rule; compatibility mappings such as the fi ligature are not canonical.
  EXPECT_EQ(canonical_decomposition(0xAC00), nullptr);
  EXPECT_EQ(canonical_decomposition(0xFB01), nullptr);
  EXPECT_EQ(canonical_decomposition(0xFF21), nullptr);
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

}  // namespace
}  // namespace tesk::unicode
