// The Unicode Uppercase property: General_Category Lu from the shared Unicode tables, plus Other_Uppercase.
#include <array>

#include "caf/caf.hpp"
#include "unicode_data/unicode_data.hpp"

namespace tesk::caf {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Other_Uppercase as PropList.txt of Unicode 17.0.0 lists it: 120 code points, the Roman numerals, the circled
// Latin capitals and the squared, circled and negative squared Latin capitals of the supplementary plane. Kept
// here because the shared tables carry General_Category only; revisit when the Unicode version changes.
constexpr std::array<Range, 5> kOtherUppercase{{
    {0x2160, 0x216F},
    {0x24B6, 0x24CF},
    {0x1F130, 0x1F149},
    {0x1F150, 0x1F169},
    {0x1F170, 0x1F189},
}};

}  // namespace

bool is_uppercase_character(char32_t c) {
  if (c >= U'A' && c <= U'Z') return true;
  for (const auto& range : kOtherUppercase) {
    if (c >= range.first && c <= range.last) return true;
  }
  return unicode::is_uppercase_letter(static_cast<std::uint32_t>(c));
}

}  // namespace tesk::caf
