#include <gtest/gtest.h>

#include "asf/asf.hpp"

namespace tesk::asf {
namespace {

TEST(AsfNames, CompareByFullLowerCaseForms) {
  struct Row {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Row> rows = {
      {"MOOD", "mood", true},
      {"WM/picture", "WM/Picture", true},
      {"\xC4\xB0", "i\xCC\x87", true},                                   // U+0130 lowers to i + U+0307
      {"\xC4\xB0", "i", false},
      {"\xC4\xB0", "I", false},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", true},   // ΟΔΟΣ, οδος (final ς)
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", false},  // ... but not σ at the end
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF", true},                    // ΣΟ: a leading sigma is not final
      {"\xCE\x9F\xCE\xA3\xCE\x9F", "\xCE\xBF\xCF\x83\xCE\xBF", true},    // ΟΣΟ: medial
      {"\xCE\x9F\xCE\xA3.\xCE\x9F", "\xCE\xBF\xCF\x83.\xCE\xBF", true},  // "." is case-ignorable: still medial
      {"\xCE\x9F\xCE\xA3 \xCE\x9F", "\xCE\xBF\xCF\x82 \xCE\xBF", true},  // a space ends the word
      {"\xCE\x9F.\xCE\xA3", "\xCE\xBF.\xCF\x82", true},            // Ο.Σ: "." skipped before Σ, final ς
      {"\xCE\x9F.\xCE\xA3", "\xCE\xBF.\xCF\x83", false},
      {"\xCE\x9F'\xCE\xA3", "\xCE\xBF'\xCF\x82", true},            // Ο'Σ: so is the apostrophe
      {"\xCE\x9F'\xCE\xA3", "\xCE\xBF'\xCF\x83", false},
      {"\xCE\xA3", "\xCF\x83", true},                                    // alone: no cased letter before it
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},                    // Deseret U+10400 / U+10428
      {"\xC3\x9F", "ss", false},                                         // lower-casing, not folding
      {"K", "\xE2\x84\xAA", true},                                       // KELVIN SIGN lowers to k
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.a + " / " + row.b);
    EXPECT_EQ(names_equal_ignoring_case(row.a, row.b), row.equal);
    EXPECT_EQ(names_equal_ignoring_case(row.b, row.a), row.equal);
  }
}

TEST(AsfNames, ReservedNamesIgnoreCase) {
  EXPECT_TRUE(is_reserved_asf_name("wm/year"));
  EXPECT_TRUE(is_reserved_asf_name("WM/TRACK"));
  EXPECT_TRUE(is_reserved_asf_name("title"));
  EXPECT_FALSE(is_reserved_asf_name("Rating"));
  EXPECT_FALSE(is_reserved_asf_name("WM/Year "));
}

}  // namespace
}  // namespace tesk::asf
