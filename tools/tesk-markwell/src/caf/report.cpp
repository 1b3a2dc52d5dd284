// The CAF report: canonical fields mapped onto Information keys, native entries as raw and custom records, and
// the writability the editor honours (the editor asks the same functions before every change).
#include <algorithm>

#include "caf/caf.hpp"
#include "checks/checks.hpp"
#include "lib/utf8.hpp"

namespace tesk::caf {

namespace {

// Builds the JSON report the editor returns for a parsed CAF file, along with the field lookups
// and name checks that decide what may be written. For every field in caf_field_table, caf_report
// finds the Information entries that match the field's aliases and shows the first one's text,
// split on commas when the field is multi-valued. It marks that field writable only when
// caf_field_values accepts it. It then lists the first 512 entries as raw records, and lists those
// that are neither private nor reserved as custom records; each custom record is writable only
// when caf_check_custom_name and the value-list rule accept it. Without an Information chunk,
// every field shows empty and no records appear.
constexpr std::size_t kMaxFieldChars = 65536;
constexpr std::size_t kMaxShownValueChars = 1024;
constexpr std::size_t kMaxRecords = 512;
constexpr std::string_view kInvalidKey = "[invalid key]";
constexpr std::string_view kInvalidValue = "[invalid UTF-8]";
constexpr std::string_view kPrivateValue = "[private CAF value retained]";
constexpr std::string_view kCustomNameMessage =
    "CAF custom names need an uppercase character; reserved/private/date names are protected";

// Copies at most limit strings; any beyond that are dropped from the report without a warning.
json::Array strings(const std::vector<std::string>& values, std::size_t limit) {
  json::Array out;
  const std::size_t n = std::min(values.size(), limit);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(values[i]);
  return out;
}

// pos moves forward only through utf8::next, one character per call. The first uppercase character
// ends the walk, and empty text gives false.
bool has_uppercase(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_uppercase_character(utf8::next(text, pos))) return true;
  }
  return false;
}

}  // namespace

// The value-list rule with its own messages, for lists read from the file rather than from a plan.
Status check_value_list(const std::vector<std::string>& values) {
  // Wraps the strings in a JSON array so the plan parser's list rule applies unchanged; the parsed
  // result is discarded and only a failure is passed on.
  json::Array list;
  list.reserve(values.size());
  for (const auto& value : values) list.emplace_back(value);
  auto checked = checks::parse_value_list(json::Value(std::move(list)));
  if (!checked) return checked.failure();
  return {};
}

// Compares exact bytes, so case matters, against each canonical name in table order; an unknown
// name gives nullptr.
const CafField* find_caf_field(std::string_view name) {
  for (const auto& field : caf_field_table) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

std::vector<std::string_view> caf_field_keys(const CafField& field) {
  // Only the first key_count slots of the fixed keys array hold aliases.
  return {field.keys.begin(), field.keys.begin() + static_cast<std::ptrdiff_t>(field.key_count)};
}

// Gives every alias of every field in table order; kReservedNameCount only sizes the reservation.
std::vector<std::string_view> caf_reserved_names() {
  std::vector<std::string_view> names;
  names.reserve(kReservedNameCount);
  for (const auto& field : caf_field_table) {
    for (std::size_t i = 0; i < field.key_count; ++i) names.push_back(field.keys[i]);
  }
  return names;
}

// A key counts when it matches any alias of any field byte for byte, so a case variant of an alias
// is not reserved here.
bool is_reserved_caf_name(std::string_view key) {
  for (const auto& field : caf_field_table) {
    for (std::size_t i = 0; i < field.key_count; ++i) {
      if (field.keys[i] == key) return true;
    }
  }
  return false;
}

// Keeps file order; the break stops an entry from being added twice when it matches several
// aliases.
std::vector<const CafEntry*> caf_field_entries(const std::vector<CafEntry>& entries, const CafField& field) {
  std::vector<const CafEntry*> found;
  // The field keys are ASCII, so a key equal to one of them byte for byte is a key that decodes.
  for (const auto& entry : entries) {
    for (std::size_t i = 0; i < field.key_count; ++i) {
      if (entry.key == field.keys[i]) {
        found.push_back(&entry);
        break;
      }
    }
  }
  return found;
}

// Empty text gives no pieces at all, so a stored empty value shows as an empty list. The split
// keeps empty pieces and spaces: "a,,b" gives "a", "", "b", and "A, B" gives "A" and " B".
std::vector<std::string> caf_split_value(std::string_view text, bool multi_value) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (!multi_value) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

Result<std::vector<std::string>> caf_field_values(const std::vector<CafEntry>& entries, bool has_midi,
                                                  const CafField& field) {
  const auto found = caf_field_entries(entries, field);
  // Two entries under the field's aliases leave no single entry to replace, so this is checked
  // first, even before MIDI.
  if (found.size() >= 2) return fail("Conflicting CAF aliases are read only");
  // A file with a MIDI chunk keeps its key and bpm fields read only whether or not they have
  // entries.
  if (has_midi && (field.name == "key" || field.name == "bpm")) return fail("MIDI overrides CAF key/tempo text");
  // An absent field is writable and has no current values.
  if (found.empty()) return std::vector<std::string>{};
  auto text = caf_decode_utf8(found.front()->value);
  if (!text) return text.failure();
  std::vector<std::string> values = caf_split_value(*text, field.multi_value);
  // Each stored piece must pass the same list rule as an edited list, so a stored value the rule
  // rejects blocks writing that field.
  TESK_TRY(check_value_list(values));
  return values;
}

// After the shared name rules, a name is refused when it starts with '.', ends in " date", has no
// uppercase character, or equals a field alias. For example, "MOOD" passes, while "mood",
// ".Hidden" and "Take date" fail.
Status caf_check_custom_name(std::string_view name) {
  TESK_TRY(checks::validate_custom_name(name));
  const bool protected_name = name.front() == '.' || (name.size() >= 5 && name.substr(name.size() - 5) == " date") ||
                              !has_uppercase(name) || is_reserved_caf_name(name);
  if (protected_name) return fail(std::string(kCustomNameMessage));
  return {};
}

json::Object caf_report(const CafFile& file) {
  static const std::vector<CafEntry> kNoEntries;
  // The static empty vector gives the reference something to bind to that outlives the call when
  // there is no Information chunk.
  const std::vector<CafEntry>& entries = file.information ? file.information->content.entries : kNoEntries;

  json::Array warnings;
  for (const auto& warning : file.warnings) warnings.emplace_back(warning);
  json::Object fields;
  json::Object multiple;
  json::Array writable;
  json::Array multi_writable;
  for (const auto& field : caf_field_table) {
    const auto found = caf_field_entries(entries, field);
    std::string_view text;
    // Only the first matching entry is shown, and one that is not valid UTF-8 shows as empty text.
    if (!found.empty() && utf8::is_valid(found.front()->value)) text = found.front()->value;
    const std::vector<std::string> pieces = caf_split_value(text, field.multi_value);
    // fields holds just the first piece, cut to 65536 characters, so a multi-valued field holding
    // "A, B" shows "A"; multiple holds up to kMaxValues pieces.
    fields.append(std::string(field.name),
                  pieces.empty() ? std::string() : std::string(checks::cut_chars(pieces.front(), kMaxFieldChars)));
    multiple.append(std::string(field.name), strings(pieces, checks::kMaxValues));
    // A read-only source marks every field read only. Otherwise the editor's own check decides:
    // duplicates, MIDI key or tempo, and undecodable or rule-breaking values all make the field
    // read only.
    if (file.read_only || !caf_field_values(entries, file.has_midi, field).ok()) {
      warnings.emplace_back(std::string(field.name) + ": native CAF values are read only");
    } else {
      writable.emplace_back(field.name);
      if (field.multi_value) multi_writable.emplace_back(field.name);
    }
    // Only multi-valued fields split, so a single-value field containing commas never warns.
    if (pieces.size() >= 2) {
      warnings.emplace_back(std::string(field.name) + ": comma-separated values; use Values to keep every entry");
    }
  }

  json::Array raw;
  json::Array custom;
  // Entries past the 512th appear in neither raw nor custom.
  const std::size_t recorded = std::min(entries.size(), kMaxRecords);
  for (std::size_t i = 0; i < recorded; ++i) {
    const CafEntry& entry = entries[i];
    const bool key_decodes = utf8::is_valid(entry.key);
    const bool value_decodes = utf8::is_valid(entry.value);
    // An undecodable key is shown as a placeholder with no uppercase character, so
    // caf_check_custom_name refuses it and such a record is always read only.
    const std::string_view key = key_decodes ? std::string_view(entry.key) : kInvalidKey;
    const bool is_private = !key.empty() && key.front() == '.';
    // Privacy is tested first, so a private value is hidden even when it decodes. A decodable
    // value is cut to 1024 characters, while size always gives the full stored byte count.
    const std::string_view value = is_private      ? kPrivateValue
                                   : value_decodes ? checks::cut_chars(entry.value, kMaxShownValueChars)
                                                   : kInvalidValue;
    // Reserved aliases fail the name check, so their raw records are read only even on a writable
    // source.
    const bool read_only = file.read_only || !caf_check_custom_name(key).ok();
    json::Object record;
    record.append("key", key);
    record.append("value", value);
    record.append("size", static_cast<std::uint64_t>(entry.value.size()));
    record.append("readOnly", read_only);
    raw.emplace_back(std::move(record));
    // Private and reserved entries appear only in raw; custom entries include undecodable keys
    // under the placeholder.
    if (is_private || is_reserved_caf_name(key)) continue;

    // Writability follows the whole stored value, as a custom edit checks it; the record shows the cut value.
    const bool pieces_acceptable =
        value_decodes && checks::value_list_acceptable(caf_split_value(entry.value, true));
    json::Object custom_record;
    custom_record.append("key", key);
    custom_record.append("value", value);
    // values are split from the shown, possibly cut, value, so a value longer than 1024 characters
    // lists only its shown pieces.
    custom_record.append("values", strings(caf_split_value(value, true), checks::kMaxValues));
    custom_record.append("readOnly", read_only || !pieces_acceptable);
    custom.emplace_back(std::move(custom_record));
  }

  json::Array reserved;
  for (const auto name : caf_reserved_names()) reserved.emplace_back(name);

  json::Object report;
  report.append("ok", true);
  report.append("format", "Caf");
  report.append("tagType", "CafInfo");
  report.append("fields", std::move(fields));
  report.append("multiple", std::move(multiple));
  report.append("writableFields", std::move(writable));
  report.append("multiWritableFields", std::move(multi_writable));
  report.append("customNameStyle", "caf");
  report.append("reservedCustomNames", std::move(reserved));
  report.append("custom", std::move(custom));
  // Custom edits as a whole follow only the source's read-only flag; each custom record's readOnly
  // says whether that one entry may change.
  report.append("customWritable", !file.read_only);
  report.append("customMultiple", true);
  report.append("artwork", json::Array());
  report.append("artworkWritable", false);
  report.append("artworkWarning", "CAF has no standard embedded-picture field. Other chunks remain preserved.");
  report.append("raw", std::move(raw));
  report.append("warnings", std::move(warnings));
  report.append("sourceReadOnly", file.read_only);
  report.append("valueSeparator", ",");
  return report;
}

}  // namespace tesk::caf
