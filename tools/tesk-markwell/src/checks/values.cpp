/*
 * Character-level text helpers and the checks for value lists and custom names, counting UTF-8
 * characters rather than bytes. parse_value_list and value_list_acceptable apply the same value
 * rule; only the first gives a message for the failed check. join_values and split_joined_values
 * convert between lists and NUL-joined strings.
 */
#include <algorithm>

#include "checks/checks.hpp"
#include "id3/text.hpp"
#include "lib/utf8.hpp"

namespace tesk::checks {

std::size_t count_chars(std::string_view text) { return utf8::count_scalars(text); }

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
  // A character takes at least one byte, so a text of no more bytes than that has no more characters.
  if (text.size() <= max_chars) return text;
  // Counts lead bytes (those not of the form 10xxxxxx) and cuts just before the lead byte that
  // would start character max_chars + 1. For example, "a", a four-byte character and "b" with
  // limit 2 cut at byte 5.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  const std::size_t start = utf8::skip_white_space(text);
  std::size_t end = start;
  std::size_t pos = start;
  // end moves past each character that is not white space, so trailing white space is dropped. If
  // all of it is white space, end stays at start and the result is empty.
  while (pos < text.size()) {
    const char32_t c = utf8::next(text, pos);
    if (!utf8::is_white_space(c)) end = std::min(pos, text.size());
  }
  return text.substr(start, end - start);
}

bool contains_nul(std::string_view text) { return id3::contains_nul_byte(text); }

// Only A–Z fold to lower case; every other byte, including each byte of a multi-byte character,
// must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool value_acceptable(std::string_view value) {
  // Bytes bound characters from above, so the count is only needed for long texts.
  return !value.empty() && (value.size() <= kMaxValueChars || count_chars(value) <= kMaxValueChars) &&
         !contains_nul(value);
}

// The same rule as parse_value_list without saying which check failed; an empty list passes.
bool value_list_acceptable(const std::vector<std::string>& values) {
  if (values.size() > kMaxValues) return false;
  for (const auto& value : values) {
    if (!value_acceptable(value)) return false;
  }
  return true;
}

Result<std::vector<std::string>> parse_value_list(const json::Value& value) {
  if (!value.is_array()) return fail("Values must be an array");
  const auto& items = value.as_array();
  if (items.size() > kMaxValues) return fail("At most 64 values are supported");
  std::vector<std::string> values;
  values.reserve(items.size());
  for (const auto& item : items) {
    if (!item.is_string()) return fail("Values must be strings");
    if (!value_acceptable(item.as_string())) return fail(std::string(kValueMessage));
    values.push_back(item.as_string());
  }
  return values;
}

Status validate_custom_name(std::string_view name) {
  // The trimmed length equals the whole length only when no white space surrounds the name.
  bool ok = !name.empty() && count_chars(name) <= kMaxCustomNameChars && trim_white_space(name).size() == name.size();
  if (ok && !utf8::is_valid(name)) ok = false;
  for (std::size_t pos = 0; ok && pos < name.size();) {
    const char32_t c = utf8::next(name, pos);
    // Rejects C0 controls below U+0020, DEL and the C1 controls up to U+009F.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ok = false;
  }
  if (!ok) return fail(std::string(kCustomNameMessage));
  return {};
}

// An empty list and a list of one empty value both join to an empty string, which
// split_joined_values reads back as one empty value.
std::string join_values(const std::vector<std::string>& values) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined.push_back('\0');
    joined += values[i];
  }
  return joined;
}

// Always returns at least one value: a text with n NULs gives n + 1 values.
std::vector<std::string> split_joined_values(std::string_view joined) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = joined.find('\0', start);
    if (nul == std::string_view::npos) {
      values.emplace_back(joined.substr(start));
      return values;
    }
    values.emplace_back(joined.substr(start, nul - start));
    start = nul + 1;
  }
}

}  // namespace tesk::checks
