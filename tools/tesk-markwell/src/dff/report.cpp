// The DSDIFF report: the rich report of the file's ID3 tag (an empty tag when there is none), the native DIIN
// texts folded in, a nativeDff section, and the writability decided by the reader's warnings.

#include "dff/dff.hpp"
#include "legacy/legacy.hpp"
#include "rich/rich.hpp"

namespace tesk::dff {

namespace {

// Pushed into the warnings whenever the contained tag report flags its tag as legacy, and that
// same flag also makes the whole report read only.
constexpr const char* kWarnLegacy =
    "Older/special DFF ID3 retained read only; container conversion review remains pending";
constexpr const char* kWarnComments =
    "Native dated/scoped DFF comments remain preserved; comment editing targets ID3";
// Listed in the nativeDff section of every report as the native actions; the edit plans name the
// same three under "__dff" and "native".
constexpr std::string_view kPolicies[] = {"sync", "preserve", "remove"};

// Returns the named member as an array. When the member is missing or has another type, it is
// first replaced by an empty array, so callers can append at once. An existing array keeps its
// entries.
json::Array& array_member(json::Object& report, std::string_view key) {
  json::Value* value = report.find(key);
  if (value == nullptr || !value->is_array()) value = &report.set(std::string(key), json::Array{});
  return value->as_array();
}

// Same as array_member but for an object member, so that native texts can be set into "fields" and
// "multiple" even when the contained report lacks them.
json::Object& object_member(json::Object& report, std::string_view key) {
  json::Value* value = report.find(key);
  if (value == nullptr || !value->is_object()) value = &report.set(std::string(key), json::Object{});
  return value->as_object();
}

// Builds the nativeDff section with the native texts in nativeText order. "present" is false only
// when there are no native texts. "id3Location" is "PROP" only when an ID3 chunk exists and lies
// inside PROP, and it reads "root" when there is no ID3 chunk at all.
json::Object native_section(const DffFile& file) {
  json::Object fields;
  for (const auto& [key, text] : file.nativeText) fields.append(key, text);
  json::Array policies;
  for (auto policy : kPolicies) policies.emplace_back(policy);
  json::Object section;
  section.append("fields", std::move(fields));
  section.append("present", !file.nativeText.empty());
  section.append("hasId3", file.id3Chunk.has_value());
  section.append("id3Location", file.id3Chunk && file.id3InsideProp ? "PROP" : "root");
  section.append("policies", std::move(policies));
  return section;
}

// Both spellings count as the ID3 chunk. Such chunks are kept out of the raw list below because
// their content is already reported as fields.
bool is_id3_chunk(const DffChunk& chunk) { return chunk.is("ID3 ") || chunk.is("id3 "); }

}  // namespace

Result<json::Object> dff_report(const DffFile& file) {
  // The base report comes from the ID3 payload; a failure there ends the whole report with that
  // failure.
  auto contained = legacy::contained_tag_report(id3::view(file.id3Payload));
  if (!contained) return contained.failure();
  json::Object report = std::move(contained->report);
  const bool legacy = contained->legacy;

  const bool has_id3 = file.id3Chunk.has_value();
  // Only when there is no ID3 chunk do the native texts become the shown fields, each also as a
  // one-element list in "multiple", or an empty list for empty text. With an ID3 chunk the tag's
  // fields stay, and the native texts only feed the difference warnings below.
  if (!has_id3) {
    json::Object& fields = object_member(report, "fields");
    json::Object& multiple = object_member(report, "multiple");
    for (const auto& [key, text] : file.nativeText) {
      fields.set(key, text);
      multiple.set(key, text.empty() ? json::Array{} : json::Array{json::Value(text)});
    }
  }

  // Either reader warnings or a legacy tag make the source read only. This one flag drives the
  // readOnly of DIIN raw entries and the whole writability block at the end.
  const bool read_only = file.hasWarnings || legacy;
  report.set("format", "Dff");
  report.set("tagType", has_id3 ? "Id3v2" : "DffNative");
  report.set("requiresConversion", false);
  report.set("sourceReadOnly", read_only);
  report.set("nativeDff", native_section(file));
  report.erase_swap_last("audioOffset");

  json::Array& warnings = array_member(report, "warnings");
  for (const auto& warning : file.warnings) warnings.emplace_back(warning);
  if (legacy) warnings.emplace_back(kWarnLegacy);
  // At most one comment warning is added, however many COMT chunks the file has, because of the
  // break.
  for (const auto& chunk : file.chunks) {
    if (chunk.is("COMT")) {
      warnings.emplace_back(kWarnComments);
      break;
    }
  }
  // Each native text is compared with the shown field of the same key, and a missing or non-string
  // field also counts as different. For example, an ID3 title "Ünïcode" beside native title
  // "Native T" yields "Native DFF title differs from primary ID3; ...".
  const json::Value& fields = report.get("fields");
  for (const auto& [key, text] : file.nativeText) {
    const json::Value& shown = fields.is_object() ? fields.as_object().get(key) : fields;
    if (!shown.is_string() || shown.as_string() != text) {
      warnings.emplace_back("Native DFF " + key + " differs from primary ID3; retained for explicit review");
    }
  }

  // The raw list gets native texts first, as "DIIN/<key>", then every non-ID3 chunk with its byte
  // size, always read only. Both loops stop at kMaxRawEntries, counting entries the contained
  // report already put there.
  json::Array& raw = array_member(report, "raw");
  for (const auto& [key, text] : file.nativeText) {
    if (raw.size() >= kMaxRawEntries) break;
    json::Object entry;
    entry.append("key", "DIIN/" + key);
    entry.append("values", json::Array{json::Value(text)});
    entry.append("readOnly", read_only);
    raw.emplace_back(std::move(entry));
  }
  for (const auto& chunk : file.chunks) {
    if (raw.size() >= kMaxRawEntries) break;
    if (is_id3_chunk(chunk)) continue;
    json::Object entry;
    entry.append("key", chunk.name());
    entry.append("bytes", chunk.size);
    entry.append("readOnly", true);
    raw.emplace_back(std::move(entry));
  }

  // A read-only report has every writable list emptied, every writable flag false, and each
  // artwork record marked readOnly, so no edit is offered for it.
  report.set("artworkWritable", !read_only);
  if (read_only) {
    report.set("writableFields", json::Array{});
    report.set("multiWritableFields", json::Array{});
    report.set("customWritable", false);
    report.set("lyricsWritable", false);
    report.set("chaptersWritable", false);
    for (auto& record : array_member(report, "artwork")) {
      if (record.is_object()) record.as_object().set("readOnly", true);
    }
  }
  return report;
}

}  // namespace tesk::dff
