/*
 * Reads and writes LRC lyric text as JSON. lrc_parse splits input into lines and reads leading
 * bracket tags as timestamps, or else reads the whole line as one metadata tag. It collects cues
 * as views into the input, stable-sorts them by time and reports cues, metadata, the offset tag
 * and whether the order changed. lrc_format checks JSON cues and metadata, then writes metadata
 * lines followed by "[mm:ss.mmm]text" lines. Both directions share parse_lrc_timestamp,
 * check_lrc_text, the metadata key/value rules, CueChecker and lrc_offset, so they enforce the
 * same limits.
 */
#include "lrc/lrc.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace tesk::lrc {

namespace {

constexpr std::string_view kCueCountMessage = "LRC needs 1–4096 timed lines";
constexpr std::string_view kMetadataCountMessage = "At most 128 LRC metadata tags are supported";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Digits only, at most 9 of them, so the value cannot overflow.
std::uint64_t small_number(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// Only text is folded, so lower must already be lowercase ASCII; "OffSet" then matches "offset".
bool equals_ascii_fold(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

bool is_offset_key(std::string_view key) { return equals_ascii_fold(key, "offset"); }

// "+"? or "-"? then digits, within the signed 32-bit range.
std::optional<std::int32_t> parse_offset_value(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty() || !all_digits(value)) return std::nullopt;
  // The negative limit is one larger, so "-2147483648" is accepted but "2147483648" is not. A lone
  // sign leaves nothing and fails above.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  for (char c : value) {
    magnitude = magnitude * 10 + (c - '0');
    // Checking after every digit stops a long digit string before the 64-bit value could overflow.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// The rules of a metadata key and value that both directions share.
Status check_metadata_key_value(std::string_view key, std::string_view value) {
  const bool key_chars_ok = std::all_of(key.begin(), key.end(), [](char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  });
  // An all-digit key is refused. With a two-digit value, as in [12:34], such a tag would read back
  // as a timestamp.
  if (key.empty() || key.size() > kMaxMetadataKeyBytes || !key_chars_ok || all_digits(key)) {
    return fail("Invalid LRC metadata key");
  }
  // Keys cannot hold ':', so splitting a tag at its first colon recovers the key, and values may
  // contain colons.
  TESK_TRY(check_lrc_text(value, kMaxMetadataValueBytes));
  if (value.find_first_of("[]") != std::string_view::npos) return fail("LRC metadata cannot contain brackets");
  // The offset key is matched case-insensitively, so "OFFSET" must also carry a valid number.
  if (is_offset_key(key) && !parse_offset_value(value)) {
    return fail("LRC offset must be a signed 32-bit millisecond integer");
  }
  return {};
}

// The per-cue rules after the cue's shape: chronological order, then the text rules and the running total.
class CueChecker {
 public:
  Status time(std::uint32_t time) {
    // Equal times pass; only a time earlier than the previous one fails.
    if (previous_ && time < *previous_) return fail("LRC cues must be chronological");
    previous_ = time;
    return {};
  }

  Status text(std::string_view text) {
    TESK_TRY(check_lrc_text(text, kMaxCueTextBytes));
    if (!text.empty() && text.front() == '[') {
      const std::size_t close = text.find(']');
      // Without a "]" the written line would not read back: the reader wants a closing bracket there.
      if (close == std::string_view::npos) {
        return fail("LRC line text cannot begin with an unclosed bracket; use a reviewed alternative");
      }
      // A leading "[00:01.00]" in the text would read back as another time tag of the same line.
      if (parse_lrc_timestamp(text.substr(1, close - 1))) {
        return fail("LRC line text cannot begin with another timestamp; use a reviewed alternative");
      }
    }
    // Each piece runs from one '<' to the next. A piece whose text before '>' is a timestamp, as
    // in "<00:01.50>", marks word-level timing and is refused; other angle-bracket text passes.
    for (std::size_t open = text.find('<'); open != std::string_view::npos;) {
      const std::size_t next = text.find('<', open + 1);
      const std::string_view piece =
          text.substr(open + 1, next == std::string_view::npos ? text.npos : next - open - 1);
      const std::size_t close = piece.find('>');
      if (close != std::string_view::npos && parse_lrc_timestamp(piece.substr(0, close))) {
        return fail("Enhanced word-timed LRC requires a separate reviewed conversion");
      }
      open = next;
    }
    // total_ sums the text of every cue this checker sees, so in lrc_parse a 100-byte line with
    // three time tags adds 300.
    total_ += text.size();
    if (total_ > kMaxCueTextBytes) return fail("LRC exceeds 65536 lyric text bytes");
    return {};
  }

 private:
  // Empty until the first cue, so the first time is never out of order.
  std::optional<std::uint32_t> previous_;
  std::size_t total_ = 0;
};

// A cue read from the text; its text points into the input, so a line with thousands of time tags costs no copies.
struct CueView {
  std::uint32_t time;
  std::string_view text;
};

std::string line_failure(std::size_t line, std::string_view rest) {
  return "LRC line " + std::to_string(line) + std::string(rest);
}

json::Object metadata_entry_object(std::string_view key, std::string_view value) {
  json::Object entry;
  entry.append("key", key);
  entry.append("value", value);
  return entry;
}

// width is a minimum: 7 at width 3 gives "007", while 100 at width 2 stays "100".
void append_padded(std::uint64_t value, std::size_t width, std::string& out) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

// Accepts minutes of 1–8 digits, a colon, exactly two second digits below 60 and an optional 1–3
// digit fraction. For example, "01:02.5" gives 60000 + 2000 + 500 = 62500.
std::optional<std::uint32_t> parse_lrc_timestamp(std::string_view tag) {
  const std::size_t colon = tag.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view minutes = tag.substr(0, colon);
  if (minutes.empty() || minutes.size() > 8 || !all_digits(minutes)) return std::nullopt;
  const std::string_view rest = tag.substr(colon + 1);
  const std::size_t dot = rest.find('.');
  // Without a dot, substr(0, npos) keeps all of rest as the seconds.
  const std::string_view seconds = rest.substr(0, dot);
  if (seconds.size() != 2 || !all_digits(seconds) || small_number(seconds) >= 60) return std::nullopt;
  std::uint64_t millis = 0;
  if (dot != std::string_view::npos) {
    const std::string_view fraction = rest.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3 || !all_digits(fraction)) return std::nullopt;
    millis = small_number(fraction);
    // The fraction is scaled by its length, so ".5" is 500 and ".05" is 50.
    for (std::size_t i = fraction.size(); i < 3; ++i) millis *= 10;
  }
  // Eight minute digits times 60000 stays far inside 64 bits, so only the 32-bit check is needed.
  const std::uint64_t total = small_number(minutes) * 60000 + small_number(seconds) * 1000 + millis;
  if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(total);
}

Status check_lrc_text(std::string_view text, std::size_t limit) {
  // The view is built with length 3 so the NUL is in the set; a plain literal would end at it.
  if (text.size() > limit || text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return fail("LRC text exceeds limits or contains an embedded line break/NUL");
  }
  return {};
}

Result<LrcMetadataEntry> check_lrc_metadata_entry(const json::Value& entry) {
  if (!entry.is_object() || entry.as_object().size() != 2 || !entry.as_object().contains("key") ||
      !entry.as_object().contains("value")) {
    return fail("LRC metadata requires only key and value");
  }
  const json::Value& key = entry.as_object().get("key");
  const json::Value& value = entry.as_object().get("value");
  if (!key.is_string()) return fail("LRC key must be a string");
  if (!value.is_string()) return fail("LRC value must be a string");
  TESK_TRY(check_metadata_key_value(key.as_string(), value.as_string()));
  return LrcMetadataEntry{key.as_string(), value.as_string()};
}

Result<std::optional<std::int32_t>> lrc_offset(const json::Array& entries) {
  std::optional<std::int32_t> offset;
  bool seen = false;
  for (const json::Value& value : entries) {
    auto entry = check_lrc_metadata_entry(value);
    // Entries that fail their own check or have other keys are passed over here. Duplicates
    // compare case-insensitively, so "offset" plus "Offset" fails.
    if (!entry.ok() || !is_offset_key(entry->key)) continue;
    if (seen) return fail("Multiple LRC offsets require explicit resolution");
    seen = true;
    // check_metadata_key_value already required a valid value for an offset key, so this parse
    // yields a number.
    offset = parse_offset_value(entry->value);
  }
  return offset;
}

Status validate_lrc_cues(const json::Array& cues) {
  if (cues.empty() || cues.size() > kMaxCues) return fail(std::string(kCueCountMessage));
  CueChecker checker;
  for (const json::Value& cue : cues) {
    if (!cue.is_object() || cue.as_object().size() != 2 || !cue.as_object().contains("time") ||
        !cue.as_object().contains("text")) {
      return fail("LRC cue requires only time and text");
    }
    const json::Value& time = cue.as_object().get("time");
    if (!time.is_uint() || time.as_uint() > std::numeric_limits<std::uint32_t>::max()) {
      return fail("LRC time must be an unsigned 32-bit millisecond integer");
    }
    // Order is checked before the text's type, so an out-of-order cue fails on time even when its
    // text is not a string.
    TESK_TRY(checker.time(static_cast<std::uint32_t>(time.as_uint())));
    const json::Value& text = cue.as_object().get("text");
    if (!text.is_string()) return fail("LRC cue text must be a string");
    TESK_TRY(checker.text(text.as_string()));
  }
  return {};
}

Result<json::Object> lrc_parse(std::string_view text) {
  if (text.size() > kMaxLrcBytes || text.find('\0') != std::string_view::npos) {
    return fail("LRC exceeds 256 KiB or contains NUL");
  }
  // Every leading byte-order mark is removed, not just the first.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());

  std::vector<CueView> cues;
  json::Array metadata;
  std::vector<std::uint32_t> times;
  std::size_t line_number = 0;
  // Lines end at LF and a trailing CR is dropped. Blank lines are skipped but still counted, so
  // error line numbers match the file.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;

    times.clear();
    std::size_t pos = 0;
    // Timestamps are read from the line start, and the first non-timestamp bracket begins the
    // text, so "[00:01.00][ar:x]hi" has text "[ar:x]hi".
    while (pos < line.size() && line[pos] == '[') {
      const std::size_t close = line.find(']', pos + 1);
      if (close == std::string_view::npos) return fail(line_failure(line_number, ": missing closing bracket"));
      const auto time = parse_lrc_timestamp(line.substr(pos + 1, close - pos - 1));
      if (!time) break;
      if (times.size() == kMaxTimesPerLine) return fail("Too many timestamps on one LRC line");
      times.push_back(*time);
      pos = close + 1;
    }

    // A line without a leading timestamp must be exactly one tag. "[ar:a][ti:b]" reads as key ar
    // with value "a][ti:b" and fails the bracket rule.
    if (times.empty()) {
      if (line.front() != '[' || line.back() != ']') {
        return fail(line_failure(line_number, ": expected a timestamp or metadata tag"));
      }
      const std::string_view inner = line.substr(1, line.size() - 2);
      const std::size_t colon = inner.find(':');
      if (colon == std::string_view::npos) return fail("Invalid LRC metadata");
      const std::string_view key = inner.substr(0, colon);
      const std::string_view value = inner.substr(colon + 1);
      TESK_TRY(check_metadata_key_value(key, value));
      if (metadata.size() == kMaxMetadataEntries) return fail(std::string(kMetadataCountMessage));
      metadata.emplace_back(metadata_entry_object(key, value));
      continue;
    }

    const std::string_view cue_text = line.substr(pos);
    // The text is checked once per line, so a bad line fails before any of its cues are stored.
    TESK_TRY(check_lrc_text(cue_text, kMaxCueTextBytes));
    // Each timestamp makes its own cue sharing the same text view.
    for (std::uint32_t time : times) {
      if (cues.size() == kMaxCues) return fail("At most 4096 LRC timed lines are supported");
      cues.push_back(CueView{time, cue_text});
    }
  }

  const auto by_time = [](const CueView& a, const CueView& b) { return a.time < b.time; };
  // A stable sort moves nothing exactly when the file order is already sorted.
  const bool reordered = !std::is_sorted(cues.begin(), cues.end(), by_time);
  // Equal times keep file order. For example, "[00:02.00]b" then "[00:01.00][00:02.00]a" sorts to
  // a at 1000, b at 2000 and a at 2000, with reordered true.
  std::stable_sort(cues.begin(), cues.end(), by_time);

  // A file holding only metadata has no cues and fails here.
  if (cues.empty()) return fail(std::string(kCueCountMessage));
  // After the sort the time check cannot fail, so this pass applies the text rules and running
  // total in time order.
  CueChecker checker;
  for (const CueView& cue : cues) {
    TESK_TRY(checker.time(cue.time));
    TESK_TRY(checker.text(cue.text));
  }
  // The metadata here already passed its checks, so lrc_offset adds only the single-offset rule.
  auto offset = lrc_offset(metadata);
  if (!offset.ok()) return offset.failure();

  json::Array cue_array;
  cue_array.reserve(cues.size());
  for (const CueView& cue : cues) {
    json::Object record;
    record.append("time", cue.time);
    record.append("text", cue.text);
    cue_array.emplace_back(std::move(record));
  }
  json::Object report;
  report.append("ok", true);
  report.append("cues", std::move(cue_array));
  report.append("metadata", std::move(metadata));
  // offsetMs is null without an offset tag. offsetApplied is false because the cue times are
  // reported as written, not shifted.
  report.append("offsetMs", *offset ? json::Value(**offset) : json::Value());
  report.append("offsetApplied", false);
  report.append("reordered", reordered);
  return report;
}

Result<std::string> lrc_format(const json::Object& request) {
  const json::Value& cues = request.get("cues");
  if (!cues.is_array()) return fail("LRC cues must be an array");
  TESK_TRY(validate_lrc_cues(cues.as_array()));
  const json::Value& metadata = request.get("metadata");
  if (!metadata.is_array()) return fail("LRC metadata must be an array");
  if (metadata.as_array().size() > kMaxMetadataEntries) return fail(std::string(kMetadataCountMessage));

  std::string out;
  for (const json::Value& value : metadata.as_array()) {
    auto entry = check_lrc_metadata_entry(value);
    if (!entry.ok()) return entry.failure();
    // Metadata lines come first as "[key:value]". A key that is not all digits and a value without
    // brackets read back through the metadata path as the same tag.
    out += '[';
    out += entry->key;
    out += ':';
    out += entry->value;
    out += "]\n";
  }
  // Called for its duplicate-offset rule; the offset value does not change the output.
  auto offset = lrc_offset(metadata.as_array());
  if (!offset.ok()) return offset.failure();

  for (const json::Value& cue : cues.as_array()) {
    // validate_lrc_cues already confirmed each cue is an object with a 32-bit time and string
    // text.
    const std::uint64_t time = cue.as_object().get("time").as_uint();
    out += '[';
    // 62500 ms becomes "[01:02.500]". Minutes are not capped, and even the largest 32-bit time
    // needs only five minute digits, within the eight parse_lrc_timestamp accepts.
    append_padded(time / 60000, 2, out);
    out += ':';
    append_padded(time / 1000 % 60, 2, out);
    out += '.';
    append_padded(time % 1000, 3, out);
    out += ']';
    out += cue.as_object().get("text").as_string();
    out += '\n';
  }
  // The same size cap lrc_parse applies, checked on the finished text.
  if (out.size() > kMaxLrcBytes) return fail("Formatted LRC exceeds 256 KiB");
  return out;
}

}  // namespace tesk::lrc
