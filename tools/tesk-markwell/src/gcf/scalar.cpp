#include "gcf/scalar.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/utf8.hpp"

namespace tesk::gcf::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that make the per-character scan of the quoting rule look closer: ASCII that forces quotes or starts
// the bracket-colon pattern, and the lead bytes of the non-ASCII characters that force quotes.
constexpr std::array<std::uint8_t, 256> make_attention_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  for (unsigned char c : {'"', ',', '\\', '|', '[', ']', '\xC2', '\xE1', '\xE2', '\xE3', '\xEF'}) table[c] = 1;
  return table;
}
constexpr auto kAttention = make_attention_table();

std::uint8_t byte_at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

// The non-ASCII characters the quoting rule names: U+0080..U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000, U+FEFF. Matched on their UTF-8 bytes, so invalid input cannot mislead a decoder.
bool quoted_non_ascii_at(std::string_view s, std::size_t i) {
  const std::uint8_t b0 = byte_at(s, i), b1 = byte_at(s, i + 1), b2 = byte_at(s, i + 2);
  switch (b0) {
    case 0xC2: return b1 >= 0x80 && b1 <= 0xA0;
    case 0xE1: return b1 == 0x9A && b2 == 0x80;
    case 0xE2:
      if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
      return b1 == 0x81 && b2 == 0x9F;
    case 0xE3: return b1 == 0x80 && b2 == 0x80;
    case 0xEF: return b1 == 0xBB && b2 == 0xBF;
    default: return false;
  }
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Length of the UTF-8 sequence led by b (1 for anything that is not a lead byte).
std::size_t sequence_length(std::uint8_t b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// The next n characters from pos, whole UTF-8 sequences, clipped to the text; count tells how many were found.
std::string_view next_characters(std::string_view s, std::size_t pos, std::size_t n, std::size_t& count) {
  std::size_t end = pos;
  count = 0;
  while (count < n && end < s.size()) {
    end = std::min(s.size(), end + sequence_length(static_cast<std::uint8_t>(s[end])));
    ++count;
  }
  return s.substr(pos, end - pos);
}

std::string out_of_range_message(std::string_view text) {
  std::string message = "out_of_range: integer ";
  message.append(text);
  message.append(
      " is outside the canonical int64 domain [-9223372036854775808, 9223372036854775807]; model larger values as "
      "strings");
  return message;
}

template <class Integer>
void append_integer(Integer value, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// A whole float beyond the integer range in the shortest digits that read back, without exponent: 1e20 gives
// twenty-one digits and 1e23 a one and 23 zeros, not the float's exact binary expansion (which the fixed format
// would give, being one character shorter there).
std::string whole_float_text(double d) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.push_back(c);
  }
  const std::size_t digits = out.size() - (d < 0 ? 1 : 0);
  int exponent = 0;  // only whole floats of at least 2^63 come here, so the exponent is positive
  for (char c : text.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  if (exponent + 1 > static_cast<int>(digits)) out.append(static_cast<std::size_t>(exponent + 1) - digits, '0');
  return out;
}

constexpr double kTwoTo63 = 9223372036854775808.0;

// Reads the four characters after "\u" at pos. hex is -1 when they are not four hexadecimal digits; the
// characters themselves go to shown for messages.
Status read_unit(std::string_view s, std::size_t& pos, int& unit, std::string_view& shown) {
  std::size_t count = 0;
  shown = next_characters(s, pos, 4, count);
  if (count < 4) return fail("invalid_escape: incomplete unicode");
  unit = 0;
  if (shown.size() == 4) {
    for (char c : shown) {
      const int h = hex_value(c);
      if (h < 0) {
        unit = -1;
        break;
      }
      unit = unit * 16 + h;
    }
  } else {
    unit = -1;
  }
  pos += shown.size();
  return {};
}

}  // namespace

bool is_number_text(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n || !is_digit(s[i])) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  return i == n;
}

bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  if (s == "^" || s == "~" || s == "true" || s == "false") return true;
  const char first = s.front();
  // "#", "-" and "@" at the start (this also covers "-" alone and every negative number).
  if (first == '#' || first == '-' || first == '@') return true;
  if (first == ' ' || s.back() == ' ') return true;
  if (s.size() >= 3 && first == '^' && s[1] == '{' && s.back() == '}') return true;
  if (s.size() >= 2) {
    const char second = s[1];
    if (first == '+' && (is_digit(second) || (second == '.' && s.size() >= 3 && is_digit(s[2])))) return true;
    if ((first == '.' || first == '0') && is_digit(second)) return true;
  }
  if (is_digit(first) && is_number_text(s)) return true;

  bool bracket_open = false;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (!kAttention[c]) continue;
    if (c < 0x20 || c == '"' || c == ',' || c == '\\' || c == '|') return true;
    if (c == '[') {
      bracket_open = true;
    } else if (c == ']') {
      // A bracketed part, optional white space, a colon. Every white space character other than the ASCII ones
      // already forces quotes, so only those are skipped here.
      if (bracket_open) {
        std::size_t j = i + 1;
        while (j < n && is_space_byte(s[j])) ++j;
        if (j < n && s[j] == ':') return true;
      }
      bracket_open = false;
    } else if (quoted_non_ascii_at(s, i)) {
      return true;
    }
  }
  return false;
}

bool is_bare_key(std::string_view s) {
  if (s.empty()) return false;
  auto word_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!word_start(s.front())) return false;
  for (char c : s.substr(1)) {
    if (!word_start(c) && !is_digit(c)) return false;
  }
  return true;
}

void append_string(std::string_view s, std::string& out) {
  if (needs_quotes(s)) {
    json::write_string(s, out);  // the same escapes: \" \\ \b \t \n \f \r and \u00xx for other controls
  } else {
    out.append(s);
  }
}

void append_key(std::string_view s, std::string& out) {
  if (is_bare_key(s)) {
    out.append(s);
  } else {
    json::write_string(s, out);
  }
}

Status check_number(const json::Value& number) {
  if (number.is_uint()) {
    const std::uint64_t u = number.as_uint();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      std::string text;
      append_integer(u, text);
      return fail(out_of_range_message(text));
    }
  } else if (number.is_float()) {
    const double d = number.as_float();
    if (!std::isfinite(d)) return fail("float must be finite");
    if (d == std::trunc(d) && (d < -kTwoTo63 || d >= kTwoTo63)) return fail(out_of_range_message(whole_float_text(d)));
  }
  return {};
}

void append_number(const json::Value& number, std::string& out) {
  if (number.is_uint()) {
    append_integer(number.as_uint(), out);
    return;
  }
  if (number.is_negint()) {
    append_integer(number.as_negint(), out);
    return;
  }
  const double d = number.as_float();
  if (d == std::trunc(d)) {
    // A whole float is written as the integer it equals; negative zero as "0".
    append_integer(static_cast<std::int64_t>(d), out);
    return;
  }
  char buffer[64];
  if (std::fabs(d) >= 1e-6) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
    out.append(buffer, result.ptr);
    return;
  }
  // Exponent form without zero padding: "1.5e-07" becomes "1.5e-7".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  out.append(text.substr(0, e + 2));  // mantissa, "e" and the sign
  std::size_t digits = e + 2;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  out.append(text.substr(digits));
}

void append_scalar(const json::Value& value, std::string& out) {
  switch (value.kind()) {
    case json::Kind::Null: out.push_back('-'); break;
    case json::Kind::Bool: out.append(value.as_bool() ? "true" : "false"); break;
    case json::Kind::String: append_string(value.as_string(), out); break;
    default: append_number(value, out); break;
  }
}

std::size_t quoted_end(std::string_view s, std::size_t pos) {
  std::size_t i = pos + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '"') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

Status read_quoted(std::string_view s, std::string& out) {
  std::size_t i = 1;
  const std::size_t n = s.size();
  while (true) {
    const std::size_t run = i;
    while (i < n) {
      const auto c = static_cast<std::uint8_t>(s[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i;
    }
    out.append(s.data() + run, i - run);
    if (i >= n) return fail("unterminated_quote");
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c == '"') {
      if (i + 1 != n) return fail("trailing_characters: after closing quote");
      return {};
    }
    if (c < 0x20) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string message = "invalid_escape: unescaped control U+00";
      message.push_back(kHex[c >> 4]);
      message.push_back(kHex[c & 15]);
      return fail(message);
    }
    // A reverse solidus.
    ++i;
    if (i >= n) return fail("unterminated_quote");
    const char e = s[i++];
    switch (e) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case '/': out.push_back('/'); continue;
      case 'b': out.push_back('\b'); continue;
      case 't': out.push_back('\t'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'r': out.push_back('\r'); continue;
      case 'u': break;
      default: {
        std::size_t count = 0;
        std::string message = "invalid_escape: unknown \\";
        message.append(next_characters(s, i - 1, 1, count));
        return fail(message);
      }
    }
    int unit = 0;
    std::string_view shown;
    TESK_TRY(read_unit(s, i, unit, shown));
    if (unit < 0) return fail("invalid_escape: invalid unicode \\u" + std::string(shown));
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("invalid_surrogate: isolated low surrogate");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i >= n || s[i] == '"') return fail("invalid_surrogate: isolated high surrogate");
      if (s[i] != '\\' || i + 1 >= n || s[i + 1] != 'u') return fail("invalid_surrogate: expected low surrogate");
      i += 2;
      int low = 0;
      TESK_TRY(read_unit(s, i, low, shown));
      if (low < 0xDC00 || low > 0xDFFF) {
        return fail("invalid_surrogate: invalid low surrogate \\u" + std::string(shown));
      }
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::append(static_cast<char32_t>(unit), out);
  }
}

Status read_number(std::string_view s, json::Value& out) {
  if (s.find_first_of(".eE") == std::string_view::npos) {
    const bool negative = s.front() == '-';
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (std::size_t i = negative ? 1 : 0; i < s.size(); ++i) {
      const auto digit = static_cast<std::uint64_t>(s[i] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    const auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (overflow || magnitude > int64_max + (negative ? 1 : 0)) return fail(out_of_range_message(s));
    if (negative && magnitude != 0) {
      out = json::Value(static_cast<std::int64_t>(0 - magnitude));
    } else {
      out = json::Value(magnitude);
    }
    return {};
  }
  double d = 0;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), d);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal exponent of the first significant digit.
    std::size_t i = s.front() == '-' ? 1 : 0;
    long long magnitude = 0;
    bool seen_digit = false;
    bool after_point = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
      if (s[i] == '.') {
        after_point = true;
      } else if (!seen_digit && s[i] == '0') {
        if (after_point) --magnitude;
      } else if (!seen_digit) {
        seen_digit = true;
        if (!after_point) ++magnitude;
      } else if (!after_point) {
        if (magnitude < 1000000) ++magnitude;
      }
    }
    long long exponent = 0;
    if (i < s.size()) {
      ++i;
      const bool exponent_negative = i < s.size() && s[i] == '-';
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      for (; i < s.size(); ++i) {
        if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
    if (seen_digit && magnitude + exponent > 0) {
      return fail("out_of_range: float " + std::string(s) + " is outside the float64 domain");
    }
    d = s.front() == '-' ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    return fail("invalid number " + std::string(s));
  }
  out = json::Value(d);
  return {};
}

}  // namespace tesk::gcf::detail
