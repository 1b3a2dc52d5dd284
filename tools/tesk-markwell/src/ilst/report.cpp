/*
 * Builds the JSON report that describes an item list. It first rejects a list over budget, then
 * derives the generic tag that gives the canonical and multiple values. A pass over the field map
 * yields the writable field lists and warnings. A pass over at most 512 atoms yields a raw record
 * for each atom and a custom record for each freeform atom with no known key. The `covr` pictures
 * are gathered next, and everything is assembled under a fixed set of keys.
 * `make_report_read_only` later overwrites the writability entries of a report built here.
 */
#include <string>

#include "checks/checks.hpp"
#include "ilst/ilst.hpp"
#include "taglayer/mp4.hpp"

namespace tesk::ilst {

namespace {

// Record, value and character caps silently truncate the report, while going past the picture cap
// fails it.
constexpr std::size_t kMaxRecords = 512;
constexpr std::size_t kMaxValues = 64;
constexpr std::size_t kMaxRawChars = 1024;
constexpr std::size_t kMaxCustomChars = 4096;
constexpr std::size_t kMaxPictures = 64;

constexpr std::string_view kCustomNameHint = "Name or ----:namespace:name (case sensitive)";

struct TypeName {
  std::uint32_t code;
  std::string_view name;
};
// `code_name` searches this table linearly by stored type code.
constexpr std::array<TypeName, 27> kDataTypeNames{{
    {0, "Reserved"},
    {1, "Utf8"},
    {2, "Utf16"},
    {3, "SJis"},
    {4, "Utf8Sort"},
    {5, "Utf16Sort"},
    {12, "Gif"},
    {13, "Jpeg"},
    {14, "Png"},
    {21, "BeSignedInteger"},
    {22, "BeUnsignedInteger"},
    {23, "BeFloat32"},
    {24, "BeFloat64"},
    {27, "Bmp"},
    {28, "QuicktimeMetadata"},
    {65, "Signed8BitInteger"},
    {66, "Be16BitSignedInteger"},
    {67, "Be32BitSignedInteger"},
    {70, "BePointF32"},
    {71, "BeDimensionsF32"},
    {72, "BeRectF32"},
    {74, "Be64BitSignedInteger"},
    {75, "Unsigned8BitInteger"},
    {76, "Be16BitUnsignedInteger"},
    {77, "Be32BitUnsignedInteger"},
    {78, "Be64BitUnsignedInteger"},
    {79, "AffineTransformF64"},
}};

std::string code_name(std::uint32_t code) {
  for (const auto& row : kDataTypeNames) {
    if (row.code == code) return std::string(row.name);
  }
  // A code missing from the table is shown by number, for example 99 gives "Other(99)".
  return "Other(" + std::to_string(code) + ")";
}

// Values built in memory are named from their kind. Only `Raw` values keep their stored type code.
std::string data_type_name(const AtomValue& value) {
  switch (value.kind) {
    case ValueKind::Utf8: return "Utf8";
    case ValueKind::Utf16: return "Utf16";
    case ValueKind::Picture:
      if (value.mime == "image/png") return "Png";
      if (value.mime == "image/jpeg") return "Jpeg";
      if (value.mime == "image/bmp") return "Bmp";
      if (value.mime == "image/gif") return "Gif";
      // A picture whose MIME type is none of the four listed is reported as "Reserved".
      return "Reserved";
    case ValueKind::Signed:
    // Booleans are reported under the same name as signed integers.
    case ValueKind::Boolean: return "BeSignedInteger";
    case ValueKind::Unsigned: return "BeUnsignedInteger";
    case ValueKind::Raw: break;
  }
  return code_name(value.type_code);
}

std::vector<std::string_view> texts_of(const IlstAtom& atom) {
  std::vector<std::string_view> texts;
  for (const auto& value : atom.values) {
    if (value.is_text()) texts.emplace_back(value.text);
  }
  return texts;
}

json::Array cut_values(const std::vector<std::string_view>& texts, std::size_t max_chars) {
  json::Array out;
  // At most 64 texts are returned, each cut to `max_chars`.
  for (std::size_t i = 0; i < texts.size() && i < kMaxValues; ++i) {
    out.emplace_back(std::string(checks::cut_chars(texts[i], max_chars)));
  }
  return out;
}

std::string first_value(const std::vector<std::string_view>& texts) {
  // This placeholder is shown when the atom has no text value at all.
  if (texts.empty()) return "[non-text]";
  return std::string(checks::cut_chars(texts.front(), kMaxRawChars));
}

json::Object raw_record(const IlstAtom& atom, const std::string& text,
                        const std::vector<std::string_view>& texts) {
  json::Object record;
  record.append("key", text);
  record.append("values", cut_values(texts, kMaxRawChars));
  record.append("value", first_value(texts));
  json::Array types;
  // The type list is capped like the values. `nativeValueCount` still gives the true number of
  // values.
  for (std::size_t i = 0; i < atom.values.size() && i < kMaxValues; ++i) {
    types.emplace_back(data_type_name(atom.values[i]));
  }
  record.append("dataTypes", std::move(types));
  record.append("nativeValueCount", static_cast<std::uint64_t>(atom.values.size()));
  // An atom whose values cannot all be read as text is marked read only.
  record.append("readOnly", !atom_text_values(atom).ok());
  return record;
}

json::Object custom_record(const IlstAtom& atom, const std::string& text,
                           const std::vector<std::string_view>& texts) {
  // Only called for freeform atoms (checked by the caller), so `free()` is dereferenced without a
  // test.
  const Freeform& names = *atom.identifier.free();
  // A name in the Apple namespace without a colon is shown bare. Any other freeform atom keeps its
  // full identifier text as the key.
  const bool bare = names.mean == kAppleNamespace && names.name.find(':') == std::string::npos;
  const std::string key = bare ? names.name : text;
  json::Object record;
  record.append("key", key);
  record.append("nativeKey", text);
  record.append("value", first_value(texts));
  record.append("values", cut_values(texts, kMaxCustomChars));
  // The record is read only when the displayed key would not parse back into a name, or when its
  // values are not all text.
  record.append("readOnly", !parse_freeform_name(key).ok() || !atom_text_values(atom).ok());
  return record;
}

}  // namespace

Result<json::Object> build_ilst_report(const AtomList& atoms) {
  // A list over budget produces no report at all.
  TESK_TRY(check_ilst_budget(atoms));
  const taglayer::GenericTag tag = taglayer::mp4_generic_tag(atoms);

  json::Object multiple = taglayer::canonical_multiple_values(&tag, taglayer::TagType::Mp4Ilst);
  json::Array writable;
  json::Array multi_writable;
  json::Array warnings;
  for (const auto& row : ilst_field_map()) {
    const bool can_write = ilst_field_writable(atoms, row.field, row.key);
    if (can_write) {
      writable.emplace_back(std::string(row.field));
      if (row.multiple) multi_writable.emplace_back(std::string(row.field));
    }
    // The read-only warning is given only for fields that have an MP4 identifier.
    if (!can_write && taglayer::mp4_identifier_of(row.key)) {
      warnings.emplace_back(std::string(row.field) + ": unsupported/over-limit native data; read only");
    }
    const json::Value* values = multiple.find(row.field);
    // Two or more values trigger a warning, since a single-field edit keeps only one.
    if (values != nullptr && values->as_array().size() >= 2) {
      warnings.emplace_back(std::string(row.field) + ": multiple values; use Values to retain every entry");
    }
  }

  json::Array raw;
  json::Array custom;
  // Atoms past the 512th are left out of both `raw` and `custom` without a warning.
  for (std::size_t i = 0; i < atoms.size() && i < kMaxRecords; ++i) {
    const auto& atom = atoms[i];
    const std::string text = atom_identifier_text(atom.identifier);
    const auto texts = texts_of(atom);
    raw.emplace_back(raw_record(atom, text, texts));
    // Freeform atoms that map to a known field are shown through that field, not as custom
    // entries.
    if (atom.identifier.is_freeform() && !taglayer::mp4_key_of(text)) {
      custom.emplace_back(custom_record(atom, text, texts));
    }
  }

  json::Array artwork;
  if (const IlstAtom* cover = find_atom(atoms, AtomIdentifier::code(FourCC{'c', 'o', 'v', 'r'}))) {
    std::size_t index = 0;
    for (const auto& value : cover->values) {
      if (value.kind != ValueKind::Picture) continue;
      // Non-picture values are skipped and not counted. A 65th picture fails the whole report
      // rather than being cut.
      if (index == kMaxPictures) return fail(kTooManyPictures);
      artwork.emplace_back(taglayer::mp4_picture_record(value.mime, taglayer::ByteView(value.bytes.data(), value.bytes.size()), index));
      ++index;
    }
  }

  json::Array reserved;
  for (const auto& name : reserved_custom_names()) reserved.emplace_back(name);

  json::Object report;
  report.append("ok", true);
  report.append("format", "Mp4");
  report.append("tagType", "Mp4Ilst");
  report.append("fields", taglayer::canonical_field_values(tag));
  report.append("multiple", std::move(multiple));
  report.append("writableFields", std::move(writable));
  report.append("multiWritableFields", std::move(multi_writable));
  report.append("customNameStyle", "mp4");
  report.append("customNameHint", kCustomNameHint);
  report.append("reservedCustomNames", std::move(reserved));
  report.append("custom", std::move(custom));
  report.append("customWritable", true);
  report.append("customMultiple", true);
  report.append("artwork", std::move(artwork));
  report.append("artworkWritable", true);
  report.append("raw", std::move(raw));
  report.append("warnings", std::move(warnings));
  return report;
}

// `set` replaces the keys the report already has. The note is appended only when `warnings` is
// present as an array.
void make_report_read_only(json::Object& report) {
  report.set("sourceReadOnly", true);
  report.set("writableFields", json::Array{});
  report.set("multiWritableFields", json::Array{});
  report.set("customWritable", false);
  report.set("artworkWritable", false);
  if (json::Value* warnings = report.find("warnings"); warnings != nullptr && warnings->is_array()) {
    warnings->as_array().emplace_back(kReadOnlyNote);
  }
}

}  // namespace tesk::ilst
