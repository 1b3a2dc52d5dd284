// The GCF reader: one forward pass over the lines (after a first pass for tabs and deferred counts). Nesting is
// bounded by kMaxDepth, so a deeply indented text is refused instead of exhausting the stack.

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gcf/gcf.hpp"
#include "gcf/scalar.hpp"
#include "lib/utf8.hpp"

namespace tesk::gcf {

using json::Array;
using json::Object;
using json::Value;

namespace {

// Depth counts nested object bodies and sections from 1 at the root; object_body and section both
// check it on entry, so recursion stops before the stack grows past this.
constexpr int kMaxDepth = 256;
constexpr std::string_view kTooDeep = "nesting_limit: values nest deeper than 256 levels";
constexpr std::string_view kInvalidIndent = "invalid_indent: indentation increases by more than one level";
// Error text used only in checking mode, when a part read differs from or has no counterpart in
// the expected value.
constexpr std::string_view kDiffers = "the text holds another value";

// substr clamps to the string's length, so a prefix longer than s simply fails to match.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Only space and tab count as blank here; tabs in indentation are refused earlier by first_pass.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// Empty text is not all digits, so an empty count such as "[]" is refused by parse_count.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Position of target outside quoted strings, searching from a position that is itself outside them.
std::size_t find_outside_quotes(std::string_view s, char target, std::size_t from = 0) {
  bool quoted = false;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == target) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Splits at sep outside quoted strings.
void split_outside_quotes(std::string_view s, char sep, std::vector<std::string_view>& parts) {
  parts.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t at = find_outside_quotes(s, sep, start);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
}

// Renders a whole line as a JSON string literal, so control characters or quotes in it stay
// readable in an error message.
std::string quoted_for_message(std::string_view s) {
  std::string out;
  json::write_string(s, out);
  return out;
}

std::string count_text(std::uint64_t n) { return std::to_string(n); }

// spaces counts leading ' ' characters only, and whole has every trailing '\r' removed, so CRLF
// texts read like LF ones.
struct Line {
  std::string_view whole;    // without its line end
  std::string_view content;  // after the leading spaces
  std::size_t spaces = 0;
};

// cost is the name plus 3 bytes (two quotes and a colon); a constant adds its string length plus 2
// for quotes, or 1 byte for any other scalar. For "kind=x": 4 + 3 + 1 + 2 = 10. has_schema and
// schema are set by a "^{...}" cell and stay on the field for later rows of the same table.
struct Field {
  std::string name;
  bool constant = false;
  Value value;
  std::uint64_t cost = 0;  // JSON bytes the field adds to each row holding it
  bool has_schema = false;
  std::vector<std::string> schema;
};

// A count in brackets: a number, or "?" (deferred).
struct Count {
  bool deferred = false;
  std::uint64_t declared = 0;
  bool checked = false;  // a deferred count that the summary line gives
  std::uint64_t expected = 0;
};

// Where a scalar stands decides what the "~" and "^" markers mean there.
enum class Place { Value, Attachment, Cell };

// Reads in one forward pass: pos_ moves only through peek and advance, and each builder reads the
// lines it owns, leaving the first line that is not its own for its caller. Builders return false
// after storing the message in error_. In checking mode the builders compare and drop what they
// read instead of keeping it.
class Reader {
 public:
  Reader(std::string_view body, std::uint64_t cap) : text_(body), cap_(cap) {}
  // A reader that compares what it reads with expected instead of keeping it: every finished part is checked
  // against its counterpart and let go, so the value read never exists whole. A difference ends the read.
  Reader(std::string_view body, std::uint64_t cap, const Value& expected)
      : text_(body), cap_(cap), checking_(true), expected_(&expected) {}

  const std::string& error() const { return error_; }

  // The first body line decides the root: "=" at column 0 is a root scalar, "## [" at column 0 is
  // a root array or table, and anything else starts the root object's members.
  bool run(Value& out) {
    if (!first_pass()) return false;
    Line line;
    // A body with no lines other than blanks, comments and summaries reads as an empty object.
    if (!peek_body(line)) {
      out = Value(Object());
      return !checking_ || matches(expected_, out);
    }
    // A root scalar must be the only body line; any further line is refused.
    if (line.spaces == 0 && starts_with(line.content, "=")) {
      advance();
      if (!scalar(line.content.substr(1), out, Place::Value)) return false;
      if (peek_body(line)) return fail("trailing_characters: extra lines after root scalar");
      return !checking_ || matches(expected_, out);
    }
    if (line.spaces == 0 && starts_with(line.content, "## [")) {
      advance();
      // substr(3) drops "## " so the header begins at "[". The root section has the empty name and
      // may take a deferred count from the summary.
      if (!section(line.content.substr(3), 0, 1, "", true, out, nullptr, expected_)) return false;
      // Rows and items stop at their declared count or at a line they cannot take, so any body
      // line left over after the root section is reported as more rows than declared.
      if (peek_body(line)) return fail("count_mismatch: declared count is fewer than the rows present");
      return true;
    }
    Object object;
    // At level 0 no line is less indented, so the root object body runs to the end of the text or
    // fails.
    if (!object_body(0, 1, object, expected_)) return false;
    out = Value(std::move(object));
    return true;
  }

 private:
  // Returning false lets every caller write "return fail(...)"; the string_view and const char*
  // overloads keep calls with either argument type unambiguous.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool fail(std::string_view message) { return fail(std::string(message)); }
  bool fail(const char* message) { return fail(std::string(message)); }

  // Comparing ------------------------------------------------------------------------------------------------
  // While checking, each builder below is handed the counterpart of what it builds (nullptr: there is none) and
  // keeps only placeholders for the parts it has compared: the members' keys, which the duplicate checks need.

  bool matches(const Value* expected, const Value& got) {
    // A missing counterpart (nullptr) is always a difference.
    if (expected != nullptr && *expected == got) return true;
    return fail(kDiffers);
  }
  // A finished array or object whose parts were each compared: the counterpart must be of its kind and size.
  bool same_shape(const Value* expected, bool object, std::size_t size) {
    if (expected != nullptr && (object ? expected->is_object() && expected->as_object().size() == size
                                       : expected->is_array() && expected->as_array().size() == size)) {
      return true;
    }
    return fail(kDiffers);
  }
  // An out-of-range index or a value of another kind gives nullptr, which the callers treat as a
  // difference.
  static const Value* item_of(const Value* expected, std::size_t index) {
    if (expected == nullptr || !expected->is_array() || index >= expected->as_array().size()) return nullptr;
    return &expected->as_array()[index];
  }
  // A key the expected object lacks also gives nullptr.
  static const Value* member_of(const Value* expected, std::string_view key) {
    if (expected == nullptr || !expected->is_object()) return nullptr;
    return expected->as_object().find(key);
  }

  // Lines ------------------------------------------------------------------------------------------------------

  // Splits the line that starts at pos; next is where the following one starts.
  Line split_line(std::size_t pos, std::size_t& next) const {
    // For a last line with no '\n', next is set to the end of the text, so the reading loops stop
    // after it.
    std::size_t end = text_.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text_.size();
      next = end;
    } else {
      next = end + 1;
    }
    Line line;
    line.whole = text_.substr(pos, end - pos);
    while (!line.whole.empty() && line.whole.back() == '\r') line.whole.remove_suffix(1);
    while (line.spaces < line.whole.size() && line.whole[line.spaces] == ' ') ++line.spaces;
    line.content = line.whole.substr(line.spaces);
    return line;
  }

  // The next body line, skipping empty lines and comments.
  bool peek(Line& line) {
    // A peeked line is cached until advance, so repeated peeks by nested builders neither rescan
    // nor move pos_.
    if (peeked_) {
      line = line_;
      return true;
    }
    while (pos_ < text_.size()) {
      std::size_t next = 0;
      Line candidate = split_line(pos_, next);
      // Only fully empty lines and lines starting "# " are skipped; a line of spaces only is not,
      // and is returned with empty content, which the builders then have to refuse. "##" with no
      // following space is not a comment.
      if (candidate.whole.empty() || starts_with(candidate.content, "# ")) {
        pos_ = next;
        continue;
      }
      line_ = candidate;
      next_ = next;
      peeked_ = true;
      line = line_;
      return true;
    }
    return false;
  }

  // Consumes the line of the last successful peek; next_ is valid only after such a peek.
  void advance() {
    pos_ = next_;
    peeked_ = false;
  }

  // Like peek, but also passes over the summary line, which sits outside the value.
  bool peek_body(Line& line) {
    while (peek(line)) {
      if (!starts_with(line.content, "##! ")) return true;
      advance();
    }
    return false;
  }

  // Tabs in indentation, the summary line and the deferred sections, before any value is built.
  bool first_pass() {
    std::string_view summary;
    bool have_summary = false;
    std::size_t deferred = 0;
    std::size_t pos = 0;
    while (pos < text_.size()) {
      std::size_t next = 0;
      const Line line = split_line(pos, next);
      pos = next;
      if (line.whole.empty()) continue;
      // The scan starts after the leading spaces and continues through any blank run, so a tab
      // anywhere in the leading whitespace is refused, including a line that begins with a tab.
      for (std::size_t i = line.spaces; i < line.whole.size() && is_blank(line.whole[i]); ++i) {
        if (line.whole[i] == '\t') return fail("tab_indentation: tabs in leading whitespace");
      }
      if (starts_with(line.content, "# ")) continue;
      if (starts_with(line.content, "##! ")) {
        // Only the first summary line's words are used; later ones are skipped without being
        // checked.
        if (!have_summary) summary = line.content.substr(4);
        have_summary = true;
      } else if (starts_with(line.content, "## ") && (line.content.find("[?]") != std::string_view::npos ||
                                                     line.content.find("[?:]") != std::string_view::npos)) {
        ++deferred;
      }
    }
    // Without a summary, or with no deferred section, deferred counts stay unchecked and any
    // number of rows is accepted for them.
    if (!have_summary || deferred == 0) return true;

    std::string_view counts;
    std::size_t i = 0;
    // Looks for the first blank-separated word beginning "counts="; a summary without one leaves
    // counts empty, which fails the entry count below whenever sections are deferred.
    while (i < summary.size()) {
      while (i < summary.size() && is_blank(summary[i])) ++i;
      std::size_t end = i;
      while (end < summary.size() && !is_blank(summary[end])) ++end;
      const std::string_view word = summary.substr(i, end - i);
      if (starts_with(word, "counts=")) {
        counts = word.substr(7);
        break;
      }
      i = end;
    }
    std::vector<std::string_view> entries;
    // For "counts=3,5" and two deferred sections, summary_counts_ becomes {3, 5}, handed out to
    // the deferred sections in reading order through deferred_index_.
    if (!counts.empty()) split_outside_quotes(counts, ',', entries);
    if (entries.size() != deferred) {
      return fail("count_mismatch: summary has " + count_text(entries.size()) + " count entries but " +
                  count_text(deferred) + " deferred sections");
    }
    for (std::string_view entry : entries) {
      // Capping at 18 digits keeps every count below 10^18, within what stoull can return without
      // overflow.
      if (!all_digits(entry) || entry.size() > 18) {
        return fail("count_mismatch: invalid count value '" + std::string(entry) + "'");
      }
      summary_counts_.push_back(std::stoull(std::string(entry)));
    }
    use_summary_ = true;
    return true;
  }

  // Values ------------------------------------------------------------------------------------------------------

  bool scalar(std::string_view t, Value& out, Place place) {
    // The Place argument only chooses the error message: "~" and "^" are refused wherever this is
    // called, because table rows handle those cells before calling it.
    if (t.empty()) {
      out = Value(std::string());
      return true;
    }
    // Quoted text is always a string, so `"true"` or `"12"` stay strings; unquoted "-" reads as
    // null, and unquoted text that is neither a keyword nor number text stays a bare string.
    if (t.front() == '"') {
      std::string s;
      const Status status = detail::read_quoted(t, s);
      if (!status.ok()) return fail(status.error());
      out = Value(std::move(s));
      return true;
    }
    if (t == "-") {
      out = Value();
    } else if (t == "true") {
      out = Value(true);
    } else if (t == "false") {
      out = Value(false);
    } else if (t == "~") {
      return fail(place == Place::Attachment ? "invalid_missing: ~ in non-tabular context"
                                             : "invalid_missing: ~ outside tabular row cell");
    } else if (t == "^") {
      return fail(place == Place::Attachment ? "invalid_attachment_marker: ^ in non-tabular context"
                                             : "invalid_attachment_marker: ^ outside tabular row cell");
    } else if (detail::is_number_text(t)) {
      const Status status = detail::read_number(t, out);
      if (!status.ok()) return fail(status.error());
    } else {
      out = Value(std::string(t));
    }
    return true;
  }

  // Keys that a quoted form may carry ("## name", fields, attachment names, schema keys).
  bool key_text(std::string_view text, std::string& key) {
    if (!text.empty() && text.front() == '"') {
      const Status status = detail::read_quoted(text, key);
      if (!status.ok()) return fail(status.error());
      return true;
    }
    key.assign(text);
    return true;
  }

  // Repeated field names and constants are what can make a small text a huge value; they are counted against
  // the cap as the rows are built.
  bool charge(std::uint64_t bytes) {
    repeated_ += bytes;
    if (repeated_ > cap_) return fail("Decoded input exceeds byte limit");
    return true;
  }

  // A deferred count without a summary value accepts any number of rows.
  bool check_count(const Count& count, std::uint64_t got, std::string_view name) {
    if (!count.deferred) {
      if (got != count.declared) {
        return fail("count_mismatch: declared " + count_text(count.declared) + ", got " + count_text(got));
      }
    } else if (count.checked && got != count.expected) {
      return fail("count_mismatch: section " + std::string(name) + " declared " + count_text(count.expected) +
                  " in summary, actual " + count_text(got));
    }
    return true;
  }

  // A deferred count takes the next summary entry only for sections opened by "## " lines, the
  // same ones first_pass counted; deferred_index_ advances in reading order so each such section
  // gets its own entry.
  bool parse_count(std::string_view text, std::string_view shown, bool from_summary, Count& count) {
    if (text == "?") {
      count.deferred = true;
      if (from_summary && use_summary_) {
        if (deferred_index_ < summary_counts_.size()) {
          count.checked = true;
          count.expected = summary_counts_[deferred_index_];
        }
        ++deferred_index_;
      }
      return true;
    }
    std::string_view digits = text;
    if (starts_with(digits, "+")) digits.remove_prefix(1);
    // A leading "+" is allowed, and a leading zero only on "0" itself: "+7" and "0" read, "07" and
    // "" are refused.
    if (!all_digits(digits) || (digits.size() > 1 && digits.front() == '0') || digits.size() > 18) {
      return fail("invalid_count: " + std::string(shown));
    }
    count.declared = std::stoull(std::string(digits));
    return true;
  }

  // Object body at level: members until a line with less indentation.
  bool object_body(int level, int depth, Object& out, const Value* expected = nullptr) {
    if (depth > kMaxDepth) return fail(kTooDeep);
    const std::size_t indent = static_cast<std::size_t>(level) * 2;
    // Set only right after a table with a literal count, so the next unrecognised line can be
    // reported as a surplus row rather than as stray content.
    bool after_counted_table = false;
    Line line;
    while (peek(line)) {
      if (line.spaces < indent) break;
      if (line.spaces > indent) return fail(kInvalidIndent);
      const std::string_view c = line.content;
      advance();
      if (starts_with(c, "##! ")) continue;
      std::string key;
      Value value;
      bool counted_table = false;
      if (starts_with(c, "## ")) {
        std::string_view header;
        if (!section_name(c.substr(3), key, header)) return false;
        if (out.contains(key)) return fail("duplicate_key: " + key);
        const Value* counterpart = checking_ ? member_of(expected, key) : nullptr;
        if (checking_ && counterpart == nullptr) return fail(kDiffers);
        // A "## name" with no header opens a nested object whose members follow one level deeper.
        if (header.empty()) {
          Object inner;
          if (!object_body(level + 1, depth + 1, inner, counterpart)) return false;
          value = Value(std::move(inner));
        } else if (!section(header, level, depth + 1, key, true, value, &counted_table, counterpart)) {
          return false;
        }
      } else {
        // Returns 1 for a line that is neither a scalar member nor an inline list; which error
        // that becomes depends on what came before and on the line's content.
        int outcome = member_line(c, level, depth, key, value, out, expected);
        if (outcome < 0) return false;
        if (outcome > 0) {
          // A row beyond a table's declared count lands here.
          if (after_counted_table) return fail("count_mismatch: declared count is fewer than the rows present");
          if (c.find('|') != std::string_view::npos) return fail("orphan_inline_attachment: " + std::string(line.whole));
          return fail("invalid_line: unexpected content in object body: " + quoted_for_message(line.whole));
        }
      }
      // While checking, the value has already been compared, so only the key is kept, as a
      // placeholder that the duplicate check can still find.
      if (checking_) value = Value();
      out.append(std::move(key), std::move(value));
      after_counted_table = counted_table;
    }
    // Outside checking mode the object is kept whole; while checking only the member count is
    // compared with the counterpart.
    return !checking_ || same_shape(expected, true, out.size());
  }

  // The text after "## ": the name up to the first space followed by "[" outside quotes, and the section header
  // from that "[" (empty when the member is an object).
  bool section_name(std::string_view text, std::string& key, std::string_view& header) {
    header = {};
    if (!text.empty() && text.front() == '"') {
      const std::size_t end = detail::quoted_end(text, 0);
      if (end == std::string_view::npos) return fail("unterminated_quote");
      const std::string_view rest = text.substr(end);
      const std::string_view after = trim_left(rest);
      // after.size() equal to rest.size() means no blank separated the closing quote from what
      // follows.
      if (!after.empty() && (after.size() == rest.size() || after.front() != '[')) {
        return fail("trailing_characters: after closing quote");
      }
      header = trim(after);
      return key_text(text.substr(0, end), key);
    }
    const std::size_t bracket = text.find(" [");
    if (bracket != std::string_view::npos) {
      header = trim(text.substr(bracket + 1));
      text = text.substr(0, bracket);
    }
    key.assign(trim(text));
    return true;
  }

  // A scalar member or an inline list. Returns 1 when the line is neither, -1 on failure.
  int member_line(std::string_view c, int level, int depth, std::string& key, Value& value, const Object& out,
                  const Value* expected) {
    std::string_view rest;
    if (!c.empty() && c.front() == '"') {
      const std::size_t end = detail::quoted_end(c, 0);
      if (end == std::string_view::npos) {
        fail("unterminated_quote");
        return -1;
      }
      if (!key_text(c.substr(0, end), key)) return -1;
      rest = trim_left(c.substr(end));
      if (!starts_with(rest, "=") && !(starts_with(rest, "[") && is_list_header(rest))) return 1;
    } else {
      const std::size_t eq = c.find('=');
      const std::size_t bracket = c.find('[');
      if (eq != std::string_view::npos && (bracket == std::string_view::npos || eq < bracket)) {
        key.assign(trim(c.substr(0, eq)));
        rest = c.substr(eq);
      } else if (bracket != std::string_view::npos && bracket > 0 && is_list_header(c.substr(bracket))) {
        key.assign(trim(c.substr(0, bracket)));
        rest = c.substr(bracket);
      } else {
        return 1;
      }
    }
    if (out.contains(key)) {
      fail("duplicate_key: " + key);
      return -1;
    }
    const Value* counterpart = checking_ ? member_of(expected, key) : nullptr;
    if (checking_ && counterpart == nullptr) {
      fail(kDiffers);
      return -1;
    }
    // rest is never empty here: both branches above leave it starting with "=" or "[".
    if (rest.front() == '=') {
      if (!scalar(rest.substr(1), value, Place::Value)) return -1;
      return !checking_ || matches(counterpart, value) ? 0 : -1;
    }
    // Inline lists are never from_summary, so their "?" counts take no summary entry, matching
    // first_pass, which counts only "## " lines.
    return section(rest, level, depth + 1, key, false, value, nullptr, counterpart) ? 0 : -1;
  }

  // True only when a ':' directly follows the first "]": "[3]: a" is a list header, "[3]" and
  // "[3]{a}" are not.
  static bool is_list_header(std::string_view s) {
    const std::size_t close = s.find(']');
    return close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == ':';
  }

  // A section header (the text from "["); items or rows follow at level.
  bool section(std::string_view header, int level, int depth, std::string_view name, bool from_summary, Value& out,
               bool* counted_table, const Value* expected = nullptr) {
    if (depth > kMaxDepth) return fail(kTooDeep);
    const std::size_t close = header.find(']');
    if (close == std::string_view::npos) return fail("invalid_count");
    const std::string_view inside = header.substr(1, close - 1);
    const bool keyed = !inside.empty() && inside.back() == ':';
    Count count;
    if (!parse_count(keyed ? inside.substr(0, inside.size() - 1) : inside, inside, from_summary, count)) return false;
    const std::string_view rest = header.substr(close + 1);

    if (starts_with(rest, ":")) {
      if (keyed) return fail("keyed_map: missing field declaration");
      return inline_list(rest.substr(1), count, name, out, expected);
    }
    if (starts_with(rest, "{")) {
      // The closing brace is found outside quotes, so a quoted field name may contain "}".
      const std::size_t brace = find_outside_quotes(rest, '}');
      if (brace == std::string_view::npos) return fail("invalid field declaration");
      const std::string_view after = rest.substr(brace + 1);
      if (!trim(after).empty()) {
        if (starts_with(trim(after), "group=")) {
          return fail("grouped_section: grouped sections are not supported: " + std::string(trim(after)));
        }
        return fail("malformed_header_field: unexpected content after field declaration: " + std::string(after));
      }
      // An empty keyed map is written as a plain "## key" line, so "[0:]" is refused rather than
      // read as an empty object.
      if (keyed && !count.deferred && count.declared == 0) {
        return fail("keyed_map: zero count [0:] is invalid (an empty object is a \"## key\" line with no members)");
      }
      std::vector<Field> fields;
      if (!parse_fields(rest.substr(1, brace - 1), fields)) return false;
      if (keyed && fields.size() < 2) return fail("keyed_map: header must declare at least two fields");
      // Reported to object_body so a stray line after a table with a literal count reads as a
      // surplus row.
      if (counted_table != nullptr) *counted_table = !count.deferred;
      return rows(fields, keyed, count, level, depth, name, out, expected);
    }
    if (!trim(rest).empty()) return fail("invalid_count: unexpected content after count: " + std::string(rest));
    if (keyed) return fail("keyed_map: missing field declaration");
    // A literal "[0]" gives an empty array without reading any lines, while "[?]" still goes to
    // items and may read none.
    if (!count.deferred && count.declared == 0) {
      out = Value(Array());
      return !checking_ || same_shape(expected, false, 0);
    }
    return items(count, level, depth, name, out, expected);
  }

  // Empty or blank list text gives zero items; otherwise each comma-separated entry outside quotes
  // is one scalar, so "[2]: a,b" reads ["a","b"] and "[2]: a," reads ["a",""].
  bool inline_list(std::string_view list, const Count& count, std::string_view name, Value& out,
                   const Value* expected) {
    Array items;
    std::size_t n = 0;
    if (!trim(list).empty()) {
      std::vector<std::string_view> entries;
      split_outside_quotes(list, ',', entries);
      if (!checking_) items.reserve(entries.size());
      Value item;
      for (std::string_view entry : entries) {
        if (!scalar(trim(entry), item, Place::Value)) return false;
        // While checking, each item is compared with its counterpart at the same index and then
        // dropped.
        if (checking_ && !matches(item_of(expected, n), item)) return false;
        if (!checking_) items.push_back(std::move(item));
        ++n;
      }
    }
    if (!check_count(count, n, name)) return false;
    out = Value(std::move(items));
    return !checking_ || same_shape(expected, false, n);
  }

  // Empty field text gives zero fields, which a table can still use for rows of no cells. A bare
  // name must pass is_bare_key and may not begin with "@"; a quoted name may be followed only by
  // "=" and a constant.
  bool parse_fields(std::string_view text, std::vector<Field>& fields) {
    if (trim(text).empty()) return true;
    std::vector<std::string_view> parts;
    split_outside_quotes(text, ',', parts);
    fields.reserve(parts.size());  // names below are views into these fields, which must not move
    std::unordered_set<std::string_view> names;
    for (std::string_view part : parts) {
      const std::string_view declaration = trim(part);
      Field field;
      std::string_view constant;
      bool has_constant = false;
      if (!declaration.empty() && declaration.front() == '"') {
        const std::size_t end = detail::quoted_end(declaration, 0);
        if (end == std::string_view::npos) return fail("unterminated_quote");
        if (!key_text(declaration.substr(0, end), field.name)) return false;
        const std::string_view after = trim(declaration.substr(end));
        if (!after.empty()) {
          if (after.front() != '=') return fail("invalid field declaration: " + std::string(declaration));
          constant = trim(after.substr(1));
          has_constant = true;
        }
      } else {
        const std::size_t eq = declaration.find('=');
        const std::string_view name = trim(declaration.substr(0, eq));
        if (name.empty()) return fail("invalid field declaration: " + std::string(declaration));
        if (name.front() == '@') {
          return fail("invalid field name: " + std::string(name) +
                      " (an @ key column is valid only in a grouped section)");
        }
        if (!detail::is_bare_key(name)) return fail("invalid field name: " + std::string(name));
        field.name.assign(name);
        if (eq != std::string_view::npos) {
          constant = trim(declaration.substr(eq + 1));
          has_constant = true;
        }
      }
      // Example: "kind=x" costs 4 + 3 for the name and 1 + 2 for the quoted string, 10 bytes
      // charged per row.
      field.cost = field.name.size() + 3;
      if (has_constant) {
        field.constant = true;
        if (!scalar(constant, field.value, Place::Value)) return false;
        field.cost += field.value.is_string() ? field.value.as_string().size() + 2 : 1;
      }
      fields.push_back(std::move(field));
      // The duplicate check runs after push_back because names holds views of the names stored in
      // fields, not of the local Field that was moved.
      if (!names.insert(fields.back().name).second) return fail("duplicate_field_name: " + fields.back().name);
    }
    return true;
  }

  // A "^{...}" cell with empty braces still sets has_schema, with no keys. A later "^{...}" cell
  // in the same column replaces the earlier schema.
  bool parse_schema(std::string_view text, Field& field) {
    field.schema.clear();
    field.has_schema = true;
    if (trim(text).empty()) return true;
    std::vector<std::string_view> parts;
    split_outside_quotes(text, ',', parts);
    std::unordered_set<std::string> seen;
    for (std::string_view part : parts) {
      std::string key;
      if (!key_text(trim(part), key)) return false;
      if (!seen.insert(key).second) return fail("duplicate_field_name: " + key);
      field.schema.push_back(std::move(key));
    }
    return true;
  }

  // member is the placeholder's index within the row object, so an attachment can be stored at
  // that position directly.
  struct Pending {
    std::size_t field;
    std::size_t member;  // position of the placeholder in the row object
    bool filled;
  };

  // Reads table rows at level: an optional "@n " prefix, then exactly one cell per non-constant
  // field, separated by '|' outside quotes. Example: fields {id, kind=x, tags} give width 2, and
  // the row "7|^" gives {id:7, kind:"x", tags:placeholder}, whose tags value comes from the
  // attachment lines that follow.
  bool rows(std::vector<Field>& fields, bool keyed, const Count& count, int level, int depth, std::string_view name,
            Value& out, const Value* expected) {
    const std::size_t indent = static_cast<std::size_t>(level) * 2;
    std::size_t width = 0;
    for (const Field& field : fields) width += field.constant ? 0 : 1;
    Array array;
    Object map;
    std::uint64_t got = 0;
    std::vector<std::string_view> cells;
    std::vector<Pending> pending;
    Line line;
    // A literal count stops reading after that many rows; a deferred count reads until a less
    // indented line, a section line or the end of the text.
    while (count.deferred || got < count.declared) {
      if (!peek(line) || line.spaces < indent) break;
      if (line.spaces > indent) return fail(kInvalidIndent);
      if (starts_with(line.content, "## ") || starts_with(line.content, "##!")) break;
      advance();
      std::string_view text = line.content;
      if (starts_with(text, "@")) {
        std::size_t i = 1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        // The prefix is stripped only when digits are followed by a space; "@x ..." or "@5|..."
        // stays part of the cell text.
        if (i > 1 && i < text.size() && text[i] == ' ') text = text.substr(i + 1);
      }
      split_outside_quotes(text, '|', cells);
      if (cells.size() != width) {
        return fail("row_width_mismatch: expected " + count_text(width) + " fields, got " + count_text(cells.size()));
      }
      // Room for the members the row really has: a row of "~" cells stays small.
      std::size_t present = fields.size() - width;
      for (std::string_view cell : cells) present += cell == "~" ? 0 : 1;
      Object row;
      row.reserve(present);
      pending.clear();
      std::uint64_t cost = 0;
      std::size_t next_cell = 0;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        Field& field = fields[f];
        if (field.constant) {
          row.append(field.name, field.value);
          cost += field.cost;
          continue;
        }
        const std::string_view cell = cells[next_cell++];
        if (cell == "~") continue;
        cost += field.cost;
        // "^" and "^{...}" both leave a placeholder; for "^{...}" the text inside the braces
        // becomes the field's schema before the placeholder is recorded.
        if (cell == "^" || (cell.size() >= 3 && starts_with(cell, "^{") && cell.back() == '}')) {
          if (cell.size() > 1 && !parse_schema(cell.substr(2, cell.size() - 3), field)) return false;
          pending.push_back(Pending{f, row.size(), false});
          row.append(field.name, Value());
          continue;
        }
        Value value;
        if (!scalar(cell, value, Place::Cell)) return false;
        row.append(field.name, std::move(value));
      }
      // Charged once per row, after every cell has been read.
      if (!charge(cost)) return false;
      if (!pending.empty()) {
        // A row is read whole and compared as one part, so its attachments are built as they are.
        const bool checking = checking_;
        checking_ = false;
        const bool attached = attachments(fields, pending, row, level, depth);
        checking_ = checking;
        if (!attached) return false;
      }
      if (keyed) {
        // The first field is the key column and becomes the member name, in both modes.
        if (!add_keyed_row(fields.front().name, std::move(row), map, expected)) return false;
      } else if (checking_) {
        // While checking, a non-keyed row is compared whole with the item at its index and not
        // kept.
        if (!matches(item_of(expected, got), Value(std::move(row)))) return false;
      } else {
        array.emplace_back(std::move(row));
      }
      ++got;
    }
    if (!check_count(count, got, name)) return false;
    if (checking_ && !same_shape(expected, keyed, keyed ? map.size() : got)) return false;
    array.shrink_to_fit();  // arrays of reports are large, and their last growth may have left half unused
    out = keyed ? Value(std::move(map)) : Value(std::move(array));
    return true;
  }

  // Moves the first cell out as the member key and the remaining cells into the member's object.
  // Example: fields {key, a} and the row "x|1" give the member "x": {"a": 1}. A "~" in the key
  // column, or a key that reads as a number or keyword, is refused.
  bool add_keyed_row(const std::string& key_column, Object row, Object& map, const Value* expected) {
    if (row.empty() || row.at(0).first != key_column) return fail("keyed_map: row missing key column " + key_column);
    if (!row.at(0).second.is_string()) return fail("keyed_map: key column " + key_column + " must hold a string");
    std::string key = std::move(row.at(0).second.as_string());
    if (map.contains(key)) return fail("keyed_map: duplicate member key " + key);
    Object value;
    value.reserve(row.size() - 1);
    for (std::size_t i = 1; i < row.size(); ++i) value.append(std::move(row.at(i).first), std::move(row.at(i).second));
    if (checking_) {
      if (!matches(member_of(expected, key), Value(std::move(value)))) return false;
      // The compared value is dropped, but the key is kept so later rows still meet the duplicate
      // check.
      value = Object();
    }
    map.append(std::move(key), Value(std::move(value)));
    return true;
  }

  // The attachments of one row: lines indented like the row or one level deeper, until every "^" cell has its
  // value.
  bool attachments(std::vector<Field>& fields, std::vector<Pending>& pending, Object& row, int level, int depth) {
    const std::size_t indent = static_cast<std::size_t>(level) * 2;
    std::size_t remaining = pending.size();
    std::size_t first_open = 0;
    // Names are looked up through an index once a row has more than a few "^" cells, so a row of thousands of
    // attachments stays linear.
    std::unordered_map<std::string_view, std::size_t> by_name;
    if (pending.size() > 8) {
      for (std::size_t p = 0; p < pending.size(); ++p) by_name.emplace(fields[pending[p].field].name, p);
    }
    Line line;
    while (remaining > 0) {
      while (pending[first_open].filled) ++first_open;
      if (!peek(line) || (line.spaces != indent && line.spaces != indent + 2) ||
          starts_with(line.content, "## ") || starts_with(line.content, "##!")) {
        return fail("missing_attachment: " + fields[pending[first_open].field].name);
      }
      advance();
      const std::string_view c = line.content;
      Value value;
      std::size_t target = first_open;
      if (starts_with(c, ".")) {
        std::string name;
        std::string_view form;
        if (!attachment_name(c, name, form)) return false;
        target = pending_named(fields, pending, by_name, name);
        if (target == pending.size()) return fail("orphan_attachment: " + name);
        if (pending[target].filled) return fail("duplicate_attachment: " + name);
        Field& field = fields[pending[target].field];
        // A field with a schema takes the compact item lines only when the form is a bare "[n]"
        // with nothing after the "]"; any other form is read in its general shape.
        if (field.has_schema && starts_with(form, "[") && form.find(']') + 1 == trim(form).size()) {
          if (!schema_items(field, trim(form), level + 2, value)) return false;
        } else if (trim(form) == "{}") {
          Object inner;
          if (!object_body(level + 2, depth + 1, inner)) return false;
          value = Value(std::move(inner));
        } else if (starts_with(form, "=")) {
          if (!scalar(form.substr(1), value, Place::Attachment)) return false;
        } else if (starts_with(form, "[")) {
          if (!section(trim(form), level + 2, depth + 1, name, false, value, nullptr)) return false;
        } else {
          return fail("invalid attachment form: " + std::string(c));
        }
      } else {
        Field& field = fields[pending[target].field];
        if (!field.has_schema) return fail("missing inline schema for field: " + field.name);
        Object inner;
        if (!schema_cells(field, c, inner)) return false;
        value = Value(std::move(inner));
      }
      row.at(pending[target].member).second = std::move(value);
      pending[target].filled = true;
      --remaining;
    }
    // A named line after the last attachment still belongs to the row: read as a member of the enclosing
    // object it would change the value's shape.
    if (peek(line) && (line.spaces == indent || line.spaces == indent + 2) && starts_with(line.content, ".")) {
      std::string name;
      std::string_view form;
      if (!attachment_name(line.content, name, form)) return false;
      const bool known = pending_named(fields, pending, by_name, name) != pending.size();
      return fail((known ? "duplicate_attachment: " : "orphan_attachment: ") + name);
    }
    return true;
  }

  // ".name" and what follows it. A bare name ends at a space or "=", which no bare field name holds.
  bool attachment_name(std::string_view line, std::string& name, std::string_view& form) {
    form = line.substr(1);
    if (starts_with(form, "\"")) {
      const std::size_t end = detail::quoted_end(form, 0);
      if (end == std::string_view::npos) return fail("unterminated_quote");
      if (!key_text(form.substr(0, end), name)) return false;
      form = form.substr(end);
    } else {
      const std::size_t end = std::min(form.find(' '), form.find('='));
      name.assign(form.substr(0, end));
      form = end == std::string_view::npos ? std::string_view() : form.substr(end);
    }
    form = trim_left(form);
    return true;
  }

  // The "^" cell of the row that carries this name, or pending.size() when none does.
  static std::size_t pending_named(const std::vector<Field>& fields, const std::vector<Pending>& pending,
                                   const std::unordered_map<std::string_view, std::size_t>& by_name,
                                   const std::string& name) {
    if (!by_name.empty()) {
      const auto found = by_name.find(name);
      return found == by_name.end() ? pending.size() : found->second;
    }
    std::size_t target = pending.size();
    for (std::size_t p = 0; p < pending.size(); ++p) {
      if (fields[pending[p].field].name == name) target = p;
    }
    return target;
  }

  // One object of an inline schema: its values as cells, in schema order.
  bool schema_cells(const Field& field, std::string_view text, Object& out) {
    std::vector<std::string_view> cells;
    split_outside_quotes(text, '|', cells);
    if (cells.size() != field.schema.size()) {
      return fail("inline_width_mismatch: " + field.name + " expected " + count_text(field.schema.size()) +
                  ", got " + count_text(cells.size()));
    }
    std::uint64_t cost = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (cells[k] == "~") continue;
      if (cells[k] == "^") return fail("invalid_attachment_marker: ^ in non-tabular context");
      Value value;
      if (!scalar(cells[k], value, Place::Cell)) return false;
      out.append(field.schema[k], std::move(value));
      cost += field.schema[k].size() + 3;
    }
    return charge(cost);
  }

  // An array under an inline schema: ".name [m]", then one line of cells per object at level.
  bool schema_items(const Field& field, std::string_view header, int level, Value& out) {
    const std::string_view inside = header.substr(1, header.size() - 2);
    Count count;
    if (!parse_count(inside, inside, false, count)) return false;
    const std::size_t indent = static_cast<std::size_t>(level) * 2;
    Array items;
    Line line;
    while (count.deferred || items.size() < count.declared) {
      if (!peek(line) || line.spaces < indent) break;
      if (line.spaces > indent) return fail(kInvalidIndent);
      if (starts_with(line.content, "## ") || starts_with(line.content, "##!")) break;
      advance();
      Object item;
      if (!schema_cells(field, line.content, item)) return false;
      items.emplace_back(std::move(item));
    }
    if (!check_count(count, items.size(), field.name)) return false;
    items.shrink_to_fit();
    out = Value(std::move(items));
    return true;
  }

  // Expanded items at level: "@id " and a scalar, an object body or a section one level deeper.
  bool items(const Count& count, int level, int depth, std::string_view name, Value& out, const Value* expected) {
    const std::size_t indent = static_cast<std::size_t>(level) * 2;
    Array array;
    std::size_t n = 0;  // items read (while checking, none is kept)
    Line line;
    while (peek(line)) {
      if (line.spaces < indent) break;
      if (line.spaces > indent) return fail(kInvalidIndent);
      const std::string_view c = line.content;
      if (!starts_with(c, "@")) break;
      advance();
      const std::size_t space = c.find(' ');
      if (space == std::string_view::npos) {
        return fail("invalid_line: unexpected content in expanded items: " + quoted_for_message(line.whole));
      }
      const std::string_view id = c.substr(1, space - 1);
      if (all_digits(id)) {
        std::string_view significant = id;
        while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
        if (significant != count_text(n)) {
          return fail("invalid_item_id: expected @" + count_text(n) + ", got @" + std::string(id));
        }
      }
      const std::string_view rest = c.substr(space + 1);
      const Value* counterpart = checking_ ? item_of(expected, n) : nullptr;
      if (checking_ && counterpart == nullptr) return fail(kDiffers);
      Value value;
      if (starts_with(rest, "=")) {
        if (!scalar(rest.substr(1), value, Place::Value)) return false;
        if (checking_ && !matches(counterpart, value)) return false;
      } else if (trim(rest) == "{}") {
        Object inner;
        if (!object_body(level + 1, depth + 1, inner, counterpart)) return false;
        value = Value(std::move(inner));
      } else if (starts_with(rest, "[")) {
        if (!section(trim(rest), level + 1, depth + 1, name, false, value, nullptr, counterpart)) return false;
      } else {
        return fail("invalid_line: unexpected content in expanded items: " + quoted_for_message(line.whole));
      }
      if (!checking_) array.push_back(std::move(value));
      ++n;
    }
    if (!check_count(count, n, name)) return false;
    if (checking_ && !same_shape(expected, false, n)) return false;
    array.shrink_to_fit();
    out = Value(std::move(array));
    return true;
  }

  // text_ is the body after the header; every Line and view read from it points into it, so the
  // text must outlive the reader.
  std::string_view text_;
  std::uint64_t cap_;
  std::size_t pos_ = 0;
  bool peeked_ = false;
  Line line_;
  // next_ is the start of the line after the cached one, taken by advance.
  std::size_t next_ = 0;
  std::vector<std::uint64_t> summary_counts_;
  bool use_summary_ = false;
  std::size_t deferred_index_ = 0;
  // Bytes of repeated names and constants charged so far against cap_.
  std::uint64_t repeated_ = 0;
  std::string error_;
  // Switched off for the span of a row's attachments, which are built whole and compared with
  // their row.
  bool checking_ = false;
  const Value* expected_ = nullptr;
};

// Every word after "GCF " must be name=value with a unique name, and the profile field must be
// present, non-empty and "generic".
Status read_header(std::string_view line) {
  if (!starts_with(line, "GCF ")) return fail("missing_header: first line does not begin with GCF");
  // A set, not a list: a hostile header line may hold millions of fields.
  std::unordered_set<std::string_view> names;
  std::string_view profile;
  bool have_profile = false;
  for (std::string_view word : header_words(line.substr(4))) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return fail("malformed_header_field: " + std::string(word));
    const std::string_view name = word.substr(0, eq);
    if (!names.insert(name).second) return fail("duplicate_header_field: " + std::string(name));
    if (name == "profile") {
      profile = word.substr(eq + 1);
      have_profile = true;
    }
  }
  if (!have_profile || profile.empty()) return fail("missing_profile");
  // Only the generic profile is read here; texts of other profiles are refused before they arrive.
  if (profile != "generic") return fail("unknown_profile: " + std::string(profile));
  return {};
}

}  // namespace

// Splits at runs of Unicode white space, not just spaces, reading the line one code point at a
// time: "profile=generic  x=1" gives two words. The line must be valid UTF-8 for utf8::next to
// step through it.
std::vector<std::string_view> header_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    pos = utf8::skip_white_space(line, pos);
    if (pos >= line.size()) break;
    std::size_t end = pos;
    while (end < line.size()) {
      std::size_t next = end;
      if (utf8::is_white_space(utf8::next(line, next))) break;
      end = next;
    }
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Validates UTF-8 once up front, so later steps such as header_words can rely on it.
Result<Value> read(std::string_view text, std::uint64_t decoded_cap) {
  TESK_TRY(utf8::validate(text));
  return read_valid_utf8(text, decoded_cap);
}

namespace {

// The text after the header line, once the header has been checked.
Result<std::string_view> body_of(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Trailing newlines are stripped first, so input of only line breaks is reported as empty rather
  // than as a bad header.
  if (text.empty()) return fail("missing_header: empty input");
  const std::size_t line_end = text.find('\n');
  std::string_view header = text.substr(0, line_end);
  while (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  TESK_TRY(read_header(header));
  // A text of the header line alone has an empty body, which the reader reads as an empty object.
  return line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
}

}  // namespace

// The reader's message becomes the failure as it is; no value is returned after a failure.
Result<Value> read_valid_utf8(std::string_view text, std::uint64_t decoded_cap) {
  auto body = body_of(text);
  if (!body.ok()) return body.failure();
  Reader reader(*body, decoded_cap);
  Value value;
  if (!reader.run(value)) return fail(reader.error());
  return value;
}

// Any failure, whether invalid UTF-8, a bad header, a refused text or a difference from expected,
// gives false. The placeholder is filled only as the reader's output parameter and is not used.
bool reads_back_as(std::string_view text, const json::Value& expected, std::uint64_t decoded_cap) {
  if (!utf8::validate(text).ok()) return false;
  auto body = body_of(text);
  if (!body.ok()) return false;
  Reader reader(*body, decoded_cap, expected);
  Value placeholder;
  return reader.run(placeholder);
}

}  // namespace tesk::gcf
