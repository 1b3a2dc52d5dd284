/*
 * Reads a tail of at most kTailBytes bytes into a JSON report and converts between genre text and
 * genre codes. review_id3v1_tail recognizes a tail only by exact length and a leading "TAG", and
 * infers 1.1 from bytes 125 and 126. It decodes each text span as Latin-1 up to its first NUL and
 * warns about bytes that only Preserve keeps. parse_id3v1_genre is what sync uses to turn a genre
 * text into the tail's genre byte.
 */
#include <string>

#include "id3v1/id3v1.hpp"
#include "lib/utf8.hpp"

namespace tesk::id3v1 {

namespace {

// Half-open byte range [begin, end) of one text field within the tail.
struct TextSpan {
  std::string_view name;
  std::size_t begin;
  std::size_t end;  // for the comment: the ID3v1.0 end; ID3v1.1 ends it at byte 125
};

constexpr TextSpan kTextSpans[] = {
    {"title", 3, 33}, {"artist", 33, 63}, {"album", 63, 93}, {"year", 93, 97}, {"comment", 97, 127},
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A–Z fold, so bytes of 0x80 and above must match exactly.
bool equal_ascii_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// "+"? digits, as a code: one or two digits always; three or more only up to 191 (leading zeros allowed).
std::optional<std::uint8_t> numeric_genre(std::string_view candidate) {
  // A lone "+" is empty after this and is refused.
  if (!candidate.empty() && candidate.front() == '+') candidate.remove_prefix(1);
  if (candidate.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : candidate) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 999) value = 999;  // saturate: every long number past 191 is refused alike
  }
  // Two digits reach at most 99, inside 0–191: "+7" and "017" give codes, while "192" and "1000"
  // give nullopt.
  if (candidate.size() <= 2) return static_cast<std::uint8_t>(value);
  if (value <= 191) return static_cast<std::uint8_t>(value);
  return std::nullopt;
}

// The report for a missing tail, with a fixed set of keys that the remove test compares as text.
json::Object absent_report() {
  json::Object report;
  report.append("ok", true);
  report.append("present", false);
  report.append("bytes", 0);
  report.append("fields", json::Object());
  report.append("warnings", json::Array());
  return report;
}

}  // namespace

std::string_view id3v1_genre_name(std::uint8_t code) {
  // Codes at or beyond the table's end give an empty name.
  return code < id3v1_genre_names.size() ? id3v1_genre_names[code] : std::string_view();
}

std::optional<std::uint8_t> parse_id3v1_genre(std::string_view text) {
  if (text.empty()) return kNoGenre;
  std::string_view candidate = text;
  // Parentheses are stripped only for the numeric attempt; names are matched against the whole
  // text, so "(Rock)" is unknown.
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') candidate = text.substr(1, text.size() - 2);
  // Numbers are tried before names, so "17" is always read as a code.
  if (auto code = numeric_genre(candidate)) return code;
  for (std::size_t code = 0; code < id3v1_genre_names.size(); ++code) {
    if (equal_ascii_fold(text, id3v1_genre_names[code])) return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

Result<json::Object> review_id3v1_tail(std::span<const std::uint8_t> tail) {
  if (tail.size() > kTailBytes) return fail("ID3v1 tail must be at most 128 bytes");
  // Any other length, or 128 bytes without "TAG", is treated as no tail rather than as an error.
  if (tail.size() != kTailBytes || tail[0] != 'T' || tail[1] != 'A' || tail[2] != 'G') return absent_report();

  // 1.1 needs a zero at 125 and a non-zero track at 126, so a blank 1.1 track reads back as 1.0.
  const bool v11 = tail[125] == 0 && tail[126] != 0;
  json::Object fields;
  json::Array warnings;
  for (const TextSpan& span : kTextSpans) {
    const std::size_t end = (v11 && span.name == "comment") ? 125 : span.end;
    std::size_t text_end = span.begin;
    while (text_end < end && tail[text_end] != 0) ++text_end;
    // At most one warning per field, raised for any byte other than NUL or space after the
    // terminator.
    for (std::size_t i = text_end; i < end; ++i) {
      if (tail[i] != 0x00 && tail[i] != 0x20) {
        warnings.emplace_back(std::string(span.name) + ": bytes after NUL are retained only by Preserve");
        break;
      }
    }
    std::string text;
    bool control_range = false;
    for (std::size_t i = span.begin; i < text_end; ++i) {
      if (tail[i] >= 0x80 && tail[i] <= 0x9F) control_range = true;
      // Each byte becomes the code point of the same value, so 0xE8 is appended as "è" in UTF-8.
      utf8::append(tail[i], text);
    }
    if (control_range) {
      warnings.emplace_back(std::string(span.name) +
                            ": control-range bytes may use a legacy code page; decoded as Latin-1");
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    fields.append(std::string(span.name), std::move(text));
  }

  const std::string& year = fields.get("year").as_string();
  bool four_digits = year.size() == 4;
  for (char c : year) four_digits = four_digits && is_ascii_digit(c);
  if (!year.empty() && !four_digits) warnings.emplace_back("year: nonstandard year retained only by Preserve");

  // Appended after the text fields, so track follows comment in the report; under 1.0 it is blank.
  fields.append("track", v11 ? std::to_string(tail[126]) : std::string());
  const std::uint8_t genre = tail[127];
  // 255 raises no warning, while 192–254 lie outside the codes parse_id3v1_genre accepts.
  if (genre >= 192 && genre <= 254) {
    warnings.emplace_back("genre: unknown code " + std::to_string(genre) + "; retained only by Preserve");
  }
  fields.append("genre", id3v1_genre_name(genre));

  json::Object report;
  report.append("ok", true);
  report.append("present", true);
  report.append("version", v11 ? "1.1" : "1.0");
  report.append("encoding", "Latin-1");
  report.append("bytes", kTailBytes);
  report.append("genreCode", genre);
  report.append("fields", std::move(fields));
  report.append("warnings", std::move(warnings));
  return report;
}

}  // namespace tesk::id3v1
