// The template renderer: the format read once from left to right, then the name made safe, in a fixed order where
// the first failure wins.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "checks/checks.hpp"
#include "filename/filename.hpp"
#include "filename/smart_names.hpp"
#include "lib/utf8.hpp"
#include "providers/providers.hpp"

namespace tesk::filename {

namespace {

// One table row: the text a placeholder is written with and the field key that text reads.
struct Placeholder {
  std::string_view text;
  std::string_view field;
};

// Letter codes and name forms alike; a letter code is the one text of a single character.
constexpr std::array<Placeholder, 18> kPlaceholders{{
    {"a", "artist"},
    {"artist", "artist"},
    {"t", "title"},
    {"title", "title"},
    {"l", "album"},
    {"album", "album"},
    {"y", "year"},
    {"year", "year"},
    {"n", "track"},
    {"track", "track"},
    {"tracknumber", "track"},
    {"g", "genre"},
    {"genre", "genre"},
    {"c", "comment"},
    {"comment", "comment"},
    {"p", "karaokeProvider"},
    {"karaokeProvider", "karaokeProvider"},
    {"provider", "karaokeProvider"},
}};

// Every failure sentence the renderer can return. The test rows compare them as whole strings, so
// a wording change must also be made in their copies.
constexpr std::string_view kProvideFormat = "Provide a filename format";
constexpr std::string_view kFormatBounds =
    "Filename formats must contain 1\u2013512 UTF-8 bytes and no control characters";
constexpr std::string_view kUnsupportedExtension = "Unsupported audio extension";
constexpr std::string_view kProvideFields = "Provide metadata fields";
constexpr std::string_view kTrailingPercent = "Use %% for a literal percent sign";
constexpr std::string_view kUnknownPlaceholder = "Unknown filename placeholder: %";
constexpr std::string_view kWinamp =
    "Winamp functions are not supported. Brackets are literal characters, not optional groups";
constexpr std::string_view kValueBounds = "Metadata value exceeds filename input bounds";
constexpr std::string_view kProviderCode = "Karaoke provider must be 1\u20133 ASCII letters or digits";
constexpr std::string_view kScanTooLong = "Generated filename is too long. Choose shorter fields or a shorter format";
constexpr std::string_view kNoPlaceholder = "Include at least one field, such as %a or %t";
constexpr std::string_view kMissingFields = "Fill these fields before saving: ";
constexpr std::string_view kEmptyName = "The format produces an empty filename";
constexpr std::string_view kNameTooLong =
    "Generated filename exceeds 240 UTF-8 bytes. Choose shorter fields or a shorter format";

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }


// The returned view points into the request's string, so the request must outlive it;
// render_template uses it only while the request is alive. An empty format, a 513-byte one, or one
// holding a tab or U+0080 fails with kFormatBounds.
Result<std::string_view> read_format(const json::Object& request) {
  const json::Value* format = request.find("template");
  if (format == nullptr || !format->is_string()) return fail(std::string(kProvideFormat));
  const std::string& text = format->as_string();
  if (text.empty() || text.size() > kMaxFormatBytes || !utf8::is_valid(text) || has_control(text)) {
    return fail(std::string(kFormatBounds));
  }
  return std::string_view(text);
}

// ".mp3" for an absent extension; ASCII letters lowered, then one of the supported list.
Result<std::string> read_suffix(const json::Object& request) {
  const json::Value* extension = request.find("extension");
  std::string lowered(extension != nullptr && extension->is_string() ? std::string_view(extension->as_string())
                                                                     : std::string_view("mp3"));
  // Only ASCII letters change, so "FLAC" gives "flac", while "mp3 ", ".mp3" and "" stay unmatched
  // and fail. A non-string extension falls back to mp3, like an absent one.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
  if (std::find(std::begin(kAudioExtensions), std::end(kAudioExtensions), lowered) == std::end(kAudioExtensions)) {
    return fail(std::string(kUnsupportedExtension));
  }
  return "." + lowered;
}

// What the format read so far has produced.
struct Scan {
  std::string output;
  bool placeholder_seen = false;
  std::vector<std::string_view> missing;  // in byte order, without duplicates
};

// A missing or non-string entry counts as empty, so a year of 1999 given as a number is reported
// missing. Bounds and NUL are checked on the raw value before any cutting, so 65537 bytes fail
// even if trimming would shorten them.
Status append_field(std::string_view field, const json::Object& fields, Scan& scan) {
  const json::Value* entry = fields.find(field);
  std::string_view value = entry != nullptr && entry->is_string() ? std::string_view(entry->as_string()) : "";
  if (value.size() > kMaxValueBytes || checks::contains_nul(value)) return fail(std::string(kValueBounds));
  // A track keeps only what comes before its first solidus, and trimming comes after that: " 7
  // /12" gives " 7 " and then "7", while "/12" becomes empty.
  if (field == "track") value = value.substr(0, value.find('/'));
  value = checks::trim_white_space(value);
  // This is set even for an empty value, so a format whose fields are all empty reports them as
  // missing rather than failing with kNoPlaceholder.
  scan.placeholder_seen = true;
  if (value.empty()) {
    // Inserting at the lower bound keeps missing sorted and free of duplicates: "%t %l %p %title%"
    // yields album, karaokeProvider, title.
    const auto at = std::lower_bound(scan.missing.begin(), scan.missing.end(), field);
    if (at == scan.missing.end() || *at != field) scan.missing.insert(at, field);
  } else if (field == "karaokeProvider") {
    const auto code = normalize_provider_code(value);
    if (!code) return fail(std::string(kProviderCode));
    scan.output += *code;
  } else {
    scan.output += value;
  }
  // Checked only after a field; literal bytes alone cannot pass it, since a format holds at most
  // 512 bytes. A 4096-byte title passes here and fails later at the 240-byte limit.
  if (scan.output.size() > kMaxScanBytes) return fail(std::string(kScanTooLong));
  return {};
}

// The placeholder at format[pos] (a percent sign that does not start "%%"): its field and its length in bytes.
struct Found {
  std::string_view field;
  std::size_t length;
};

// A run of two or more ASCII letters up to the next % is a name form spanning both signs;
// otherwise the code is the single UTF-8 scalar after the %. So "%at%" is the unknown name at,
// "%a%t" is code a then code t, and "%title" with no closing % is code t followed by the literal
// "itle".
Result<Found> find_placeholder(std::string_view format, std::size_t pos) {
  const std::size_t close = format.find('%', pos + 1);
  if (close != std::string_view::npos && close - pos - 1 >= 2 &&
      std::all_of(format.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                  format.begin() + static_cast<std::ptrdiff_t>(close), is_ascii_letter)) {
    const std::string_view name = format.substr(pos + 1, close - pos - 1);
    const auto field = placeholder_field(name);
    if (!field) return fail(std::string(kUnknownPlaceholder).append(name).append("%"));
    return Found{*field, close - pos + 1};
  }
  std::size_t end = pos + 1;
  // The trailing-% check in scan_format guarantees a byte after pos, and read_format has already
  // checked UTF-8, so a non-ASCII code such as é is taken whole and named whole in the error.
  utf8::next(format, end);
  const std::string_view code = format.substr(pos + 1, end - pos - 1);
  const auto field = placeholder_field(code);
  if (!field) return fail(std::string(kUnknownPlaceholder).append(code));
  return Found{*field, end - pos};
}

Result<Scan> scan_format(std::string_view format, const json::Object& fields) {
  Scan scan;
  // Bytes other than % and $ are copied one at a time. UTF-8 lead and continuation bytes never
  // equal either sign, so multibyte characters pass through intact.
  for (std::size_t pos = 0; pos < format.size();) {
    const char c = format[pos];
    // A $ anywhere fails at once, and missing fields are reported only after the scan ends, so "%a
    // $" with no fields fails with kWinamp.
    if (c == '$') return fail(std::string(kWinamp));
    if (c != '%') {
      scan.output.push_back(c);
      ++pos;
      continue;
    }
    if (pos + 1 == format.size()) return fail(std::string(kTrailingPercent));
    if (format[pos + 1] == '%') {
      scan.output.push_back('%');
      pos += 2;
      continue;
    }
    auto found = find_placeholder(format, pos);
    TESK_TRY(found);
    TESK_TRY(append_field(found->field, fields, scan));
    pos += found->length;
  }
  return scan;
}

// ASCII bytes a name cannot hold: the controls and the characters file names cannot hold.
constexpr std::array<bool, 128> kUnsafeAscii = [] {
  // Built at compile time from is_unsafe_name_char, so the ASCII path in replace_unsafe is a
  // single table lookup.
  std::array<bool, 128> unsafe{};
  for (char32_t c = 0; c < 128; ++c) unsafe[c] = is_unsafe_name_char(c);
  return unsafe;
}();

// Controls and the characters file names cannot hold become "_".
std::string replace_unsafe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      safe.push_back(kUnsafeAscii[byte] ? '_' : static_cast<char>(byte));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (is_control(utf8::next(text, pos))) {
      safe.push_back('_');
    } else {
      safe.append(text, start, pos - start);
    }
  }
  return safe;
}

// White space trimmed at both ends, then any mix of trailing spaces and full stops removed; leading full stops stay.
std::string_view trim_edges(std::string_view text) {
  // "Song. . " trims to "Song. ." and then to "Song"; ".hidden" keeps its leading full stop.
  text = checks::trim_white_space(text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
  return text;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && checks::equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

Result<json::Object> render_template(const json::Object& request) {
  auto format = read_format(request);
  TESK_TRY(format);
  auto suffix = read_suffix(request);
  TESK_TRY(suffix);
  const json::Value* fields = request.find("fields");
  if (fields == nullptr || !fields->is_object()) return fail(std::string(kProvideFields));

  auto scan = scan_format(*format, fields->as_object());
  TESK_TRY(scan);
  if (!scan->placeholder_seen) return fail(std::string(kNoPlaceholder));
  if (!scan->missing.empty()) {
    std::string message(kMissingFields);
    for (std::size_t i = 0; i < scan->missing.size(); ++i) {
      if (i > 0) message += ", ";
      message += scan->missing[i];
    }
    return fail(std::move(message));
  }

  // Unsafe characters are replaced before trimming, so a trailing "?" becomes "_" and survives: a
  // title of "?" names "_.mp3".
  const std::string safe = replace_unsafe(scan->output);
  std::string_view stem = trim_edges(safe);
  // A single matching suffix is cut, ignoring case, and the edges are trimmed again: "Mix .mp3"
  // gives "Mix", while ".MP3" leaves nothing and fails as empty.
  if (ends_with_ascii_ci(stem, *suffix)) stem = trim_edges(stem.substr(0, stem.size() - suffix->size()));
  if (stem.empty()) return fail(std::string(kEmptyName));

  std::string name;
  // The "_" prefix counts toward the limit: "nul." plus 232 letters is a 236-byte stem, and with
  // the prefix and ".mp3" it reaches 241 bytes and fails.
  if (is_reserved_device_name(stem)) name.push_back('_');
  name.append(stem).append(*suffix);
  // Bytes are counted, not characters: 236 ASCII letters plus ".mp3" is exactly 240 and passes,
  // and 118 two-byte é plus ".mp3" passes as well.
  if (name.size() > kMaxNameBytes) return fail(std::string(kNameTooLong));

  json::Object report;
  report.append("ok", true);
  report.append("filename", std::move(name));
  return report;
}

}  // namespace

// The text must be valid UTF-8; read_format checks that before calling.
bool has_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_control(utf8::next(text, pos))) return true;
  }
  return false;
}

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, judged on the part before the first full stop.
bool is_reserved_device_name(std::string_view name) {
  // Both callers' names have safe edges, so only white space at the end of the first part can remain here.
  std::string head(checks::trim_white_space(name.substr(0, name.find('.'))));
  // Only ASCII letters are raised, so "Con" and "Lpt9" followed by trimmed white space still
  // match. A four-byte COM or LPT name needs a digit 1-9, so COM0 and console stay free.
  std::transform(head.begin(), head.end(), head.begin(), ascii_upper);
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '1' && head[3] <= '9';
}

std::optional<std::string_view> placeholder_field(std::string_view text) {
  for (const Placeholder& placeholder : kPlaceholders) {
    if (placeholder.text == text) return placeholder.field;
  }
  return std::nullopt;
}

// Delegates to the providers module; this module adds no rule of its own.
std::optional<std::string> normalize_provider_code(std::string_view text) {
  return providers::canonical_provider_code(text);
}

Result<json::Object> filename_render(const json::Value& request) {
  const json::Object no_keys;
  // A non-object request is read as an empty object and fails on its missing template. The smart
  // path still receives the request value itself, and only an action exactly equal to "smart"
  // takes it.
  const json::Object& object = request.is_object() ? request.as_object() : no_keys;
  const json::Value* action = object.find("action");
  if (action != nullptr && action->is_string() && action->as_string() == "smart") return smart_names_apply(request);
  return render_template(object);
}

}  // namespace tesk::filename
