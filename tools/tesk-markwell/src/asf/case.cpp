// Attribute names are compared by their full lower-case forms under the default (untailored) Unicode casing: the
// simple lowercase mapping, the one unconditional full mapping (U+0130 to "i" + U+0307) and the final-sigma
// context. The C library's locale-dependent lowering is never used.

#include <algorithm>
#include <iterator>
#include <vector>

#include "asf/asf.hpp"
#include "asf/case_context_data.hpp"
#include "lib/utf8.hpp"
#include "unicode_data/unicode_data.hpp"

namespace tesk::asf {
namespace {

constexpr char32_t kCapitalIWithDot = 0x0130;
constexpr char32_t kCombiningDotAbove = 0x0307;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

template <std::size_t N>
bool in_ranges(const case_context::CodePointRange (&ranges)[N], char32_t cp) {
  const auto* end = std::end(ranges);
  const auto* it = std::upper_bound(std::begin(ranges), end, static_cast<std::uint32_t>(cp),
                                    [](std::uint32_t value, const case_context::CodePointRange& range) {
                                      return value < range.first;
                                    });
  return it != std::begin(ranges) && cp <= (it - 1)->last;
}

bool is_cased(char32_t cp) { return in_ranges(case_context::kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(case_context::kCaseIgnorable, cp); }

// A capital sigma ends a word when a cased letter comes before it and none after it, case-ignorable characters
// skipped on both sides. A character both cased and case-ignorable counts as the cased letter.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t at) {
  bool preceded = false;
  for (std::size_t i = at; i-- > 0;) {
    if (is_cased(text[i])) {
      preceded = true;
      break;
    }
    if (!is_case_ignorable(text[i])) break;
  }
  if (!preceded) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (is_cased(text[i])) return false;
    if (!is_case_ignorable(text[i])) break;
  }
  return true;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string asf_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  std::vector<char32_t> scalars;
  for (std::size_t pos = 0; pos < text.size();) scalars.push_back(utf8::next(text, pos));
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t cp = scalars[i];
    if (cp == kCapitalIWithDot) {
      out.push_back('i');
      utf8::append(kCombiningDotAbove, out);
    } else if (cp == kCapitalSigma && is_final_sigma(scalars, i)) {
      utf8::append(kFinalSigma, out);
    } else {
      utf8::append(static_cast<char32_t>(unicode::simple_lowercase(cp)), out);
    }
  }
  return out;
}

bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a == b || asf_lowercase(a) == asf_lowercase(b);
}

}  // namespace tesk::asf
