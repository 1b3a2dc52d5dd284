/*
 * Builds the report of a file edited through the generic tag and applies an edit plan to that tag
 * in memory. generic_report gathers the report tag's canonical fields, value lists, pictures and
 * raw items into one JSON object; a field counts as writable when the primary tag type has a
 * native name for its key. apply_generic_plan takes a snapshot of the field values, refuses list
 * and custom edits unless the tag is Vorbis comments, then applies plain fields, value lists and
 * artwork in that order. seed_fields fills a fresh tag through the same set_field step that field
 * edits use.
 */
#include "taglayer/generic_path.hpp"

#include <algorithm>

#include "checks/checks.hpp"
#include "id3/text.hpp"
#include "rich/rich.hpp"

namespace tesk::taglayer {

namespace {

// A field text longer than this, or one holding a NUL byte, fails the whole plan.
constexpr std::uint64_t kMaxFieldBytes = 65536;
// Caps the combined data of pictures added by one plan; pictures kept from the tag do not count.
constexpr std::uint64_t kMaxNewPictureBytes = 16777216;

bool is_multiple_value_field(std::string_view name) {
  return std::find(kMultipleValueFields.begin(), kMultipleValueFields.end(), name) != kMultipleValueFields.end();
}

const FieldRow* find_row(std::string_view name) {
  for (const auto& row : kFieldTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

json::Array names_array(const std::vector<std::string_view>& names) {
  json::Array out;
  for (const auto name : names) out.emplace_back(std::string(name));
  return out;
}

// Replaces the field's items (and its total's, and Year for `year`) by the text; an empty text removes them.
Status set_field(GenericTag& tag, const FieldRow& row, std::string_view text) {
  const auto key = field_key(row, tag.type);
  // Old items go first even for an empty text, which is how an empty text clears the field; `year`
  // also drops Year so no stale year remains next to RecordingDate.
  tag.remove_key(key);
  if (row.name == "year") tag.remove_key("Year");
  if (!row.total.empty()) tag.remove_key(row.total);
  if (text.empty()) return {};
  std::string_view number = text;
  std::optional<std::string_view> total;
  // Example: track "3/12" splits into TrackNumber "3" and TrackTotal "12"; text without a "/" is
  // stored whole as the number, and the total stays removed.
  if (!row.total.empty()) {
    if (const auto split = split_total(text)) {
      number = split->first;
      total = split->second;
    }
  }
  if (!tag.insert_text(key, number)) return fail(std::string(row.name) + " is not writable in this format");
  if (total && !tag.insert_text(row.total, *total)) return fail("Track total is not writable");
  return {};
}

// A field reported as "" can still hold a total without a number ("/12"); clearing it must remove that total.
bool unchanged(const GenericTag& tag, const FieldRow& row, const json::Object& before, const std::string& text) {
  // `before` holds the values from before any edit, so the comparison is against what the plan was
  // made from. Example: before "" and plan "" with TrackTotal "12" present is not unchanged, so
  // set_field runs and removes the total.
  if (before.get(row.name).as_string() != text) return false;
  return !(text.empty() && !row.total.empty() && !tag.texts(row.total).empty());
}

Status apply_fields(GenericTag& tag, const json::Object& plan, const json::Object* values,
                    const json::Object& before) {
  for (const auto& row : kFieldTable) {
    // A field also named in `__values` is left to apply_values.
    if (values != nullptr && values->contains(row.name)) continue;
    const json::Value* member = plan.find(row.name);
    if (member == nullptr) continue;
    if (!member->is_string()) return fail("Fields must be strings");
    const std::string& text = member->as_string();
    // Skipping keeps the items as read, along with the ID3v2 frames they came from.
    if (unchanged(tag, row, before, text)) continue;
    if (text.size() > kMaxFieldBytes || id3::contains_nul_byte(std::string_view(text))) {
      return fail("Invalid metadata field");
    }
    TESK_TRY(set_field(tag, row, text));
  }
  return {};
}

Status apply_values(GenericTag& tag, const json::Object& values) {
  for (const auto& [name, list] : values) {
    // Every multiple-value field has a row in kFieldTable, so find_row below cannot return null.
    if (!is_multiple_value_field(name)) return fail("Unknown multiple-value field");
    auto parsed = checks::parse_value_list(list);
    if (!parsed) return parsed.failure();
    const auto key = field_key(*find_row(name), tag.type);
    // An equal list leaves the items, and their sources, untouched.
    if (item_texts_equal(tag.items, key, *parsed)) continue;
    // The old items are replaced by one appended item per value, in list order.
    tag.remove_key(key);
    for (const auto& value : *parsed) {
      if (!tag.append_text(key, value)) return fail("Multiple-value field is unavailable");
    }
  }
  return {};
}

// An entry keeps an existing picture only when its sourceIndex points into the current records and
// the whole entry equals that record; any change turns it into a new picture parsed from the
// entry.
bool entry_keeps(const json::Value& entry, const json::Array& records, std::size_t& index) {
  if (!entry.is_object()) return false;
  const json::Value* source = entry.as_object().find("sourceIndex");
  if (source == nullptr || !source->is_uint() || source->as_uint() >= records.size()) return false;
  index = static_cast<std::size_t>(source->as_uint());
  return entry == records[index];
}

Status apply_artwork(GenericTag& tag, const json::Value& artwork) {
  if (!artwork.is_array()) return fail("Artwork must be an array");
  const json::Array& entries = artwork.as_array();
  const json::Array records = tag_picture_records(tag.pictures);
  // An identical list changes nothing, so pictures keep their source frames.
  if (entries == records) return {};
  if (entries.size() > kMaxReportPictures) return fail("At most 64 pictures are supported");
  // Copies are taken before the pictures are removed, because kept entries refer to positions in
  // the old list.
  std::vector<TagPicture> copies = clone_pictures(tag);
  while (!tag.pictures.empty()) tag.remove_picture(tag.pictures.size() - 1);
  std::uint64_t new_bytes = 0;
  for (const auto& entry : entries) {
    std::size_t index = 0;
    if (entry_keeps(entry, records, index)) {
      tag.append_picture(copies[index]);
      continue;
    }
    auto picture = checks::parse_artwork_entry(entry);
    if (!picture) return picture.failure();
    // Only new data counts: two new 10 MiB pictures fail at the second.
    new_bytes += picture->data.size();
    if (new_bytes > kMaxNewPictureBytes) return fail("Artwork exceeds 16 MiB");
    TagPicture added;
    added.type = picture->picture_type;
    added.mime = parse_mime_kind(picture->mime);
    // An empty description stays none rather than an empty text.
    if (!picture->description.empty()) added.description = std::move(picture->description);
    added.data = std::move(picture->data);
    tag.append_picture(std::move(added));
  }
  return {};
}

}  // namespace

std::vector<std::string_view> vorbis_multi_writable_fields(TagType primary, const GenericTag* tag) {
  std::vector<std::string_view> out;
  // List edits are offered only for Vorbis comments; without a tag every multiple-value field is
  // offered.
  if (primary != TagType::VorbisComments) return out;
  for (const auto name : kMultipleValueFields) {
    if (tag != nullptr) {
      // Every text counts, not only the report's first 64 cut to 4,096 characters.
      std::vector<std::string> all;
      for (const auto text : tag->texts(field_key(*find_row(name), primary))) all.emplace_back(text);
      // A field holding too many values, or values the checks reject as a list, is left out.
      if (all.size() > checks::kMaxValues || !checks::value_list_acceptable(all)) continue;
    }
    out.push_back(name);
  }
  return out;
}

Result<json::Object> generic_report(FileType type, const GenericTag* tag, json::Array custom) {
  const TagType primary = primary_tag_type(type);
  const bool vorbis = primary == TagType::VorbisComments;
  if (tag != nullptr) {
    std::uint64_t bytes = 0;
    for (const auto& picture : tag->pictures) bytes += picture.data.size();
    // Too many or too large pictures fail the whole report, before any field is read.
    if (tag->pictures.size() > kMaxReportPictures || bytes > kMaxReportPictureBytes) {
      return fail("Embedded artwork exceeds 64 pictures/16 MiB inspection bounds");
    }
  }
  json::Object multiple = canonical_multiple_values(tag, primary);

  const std::vector<std::string_view> multi_writable = vorbis_multi_writable_fields(primary, tag);
  json::Array warnings;
  for (const auto& [name, list] : multiple) {
    // Each field with more than one value gets a warning, since a plain field edit replaces the
    // whole list.
    if (list.as_array().size() > 1) warnings.emplace_back(name + ": multiple values; changing this field replaces them");
  }
  std::vector<std::string_view> writable;
  for (const auto& row : kFieldTable) {
    // field_key picks the key per type, so `bpm` is checked as "Bpm" for Vorbis comments and as
    // "IntegerBpm" otherwise.
    if (native_name(field_key(row, primary), primary)) writable.push_back(row.name);
  }

  json::Object report;
  report.append("customNameStyle", "vorbis");
  json::Array reserved;
  for (const auto name : kReservedCustomNames) reserved.emplace_back(std::string(name));
  report.append("reservedCustomNames", std::move(reserved));
  report.append("custom", std::move(custom));
  // Matches apply_generic_plan, which refuses custom and list edits outside Vorbis comments.
  report.append("customWritable", vorbis);
  report.append("customMultiple", vorbis);
  report.append("multiWritableFields", names_array(multi_writable));
  report.append("ok", true);
  report.append("fields", tag != nullptr ? canonical_field_values(*tag) : json::Object{});
  report.append("artwork", tag != nullptr ? tag_picture_records(tag->pictures) : json::Array{});
  json::Array raw;
  if (tag != nullptr) {
    // At most kMaxRawItems items are listed; the rest of the tag is not shown.
    for (std::size_t i = 0; i < tag->items.size() && i < kMaxRawItems; ++i) {
      raw.emplace_back(tag_item_raw_entry(tag->items[i]));
    }
  }
  report.append("raw", std::move(raw));
  report.append("multiple", std::move(multiple));
  report.append("warnings", std::move(warnings));
  report.append("format", std::string(file_type_name(type)));
  report.append("tagType", std::string(tag_type_name(primary)));
  report.append("artworkWritable", true);
  report.append("writableFields", names_array(writable));
  return report;
}

Status seed_fields(GenericTag& tag, const json::Object& fields) {
  for (const auto& row : kFieldTable) {
    const json::Value* value = fields.find(row.name);
    // Non-string and empty values are skipped, so seeding never removes anything.
    if (value == nullptr || !value->is_string() || value->as_string().empty()) continue;
    TESK_TRY(set_field(tag, row, value->as_string()));
  }
  return {};
}

Status apply_generic_plan(GenericTag& tag, const json::Object& plan) {
  // Taken before any change; apply_fields compares each field against this snapshot.
  const json::Object before = canonical_field_values(tag);
  auto values = rich::get_optional_object(plan, "__values");
  if (!values) return values.failure();
  auto custom = rich::get_optional_object(plan, "__custom");
  if (!custom) return custom.failure();
  const bool vorbis = tag.type == TagType::VorbisComments;
  // Only a non-empty object is refused; an empty `__values` or `__custom` passes for any tag type.
  if (*values != nullptr && !(*values)->empty() && !vorbis) {
    return fail("Multiple-value editing unavailable for this container");
  }
  if (*custom != nullptr && !(*custom)->empty() && !vorbis) return fail("Custom editing unavailable for this container");
  // Fields run before lists and artwork, and the first failure stops the rest.
  TESK_TRY(apply_fields(tag, plan, *values, before));
  if (*values != nullptr) TESK_TRY(apply_values(tag, **values));
  if (const json::Value* artwork = plan.find("__artwork")) TESK_TRY(apply_artwork(tag, *artwork));
  return {};
}

}  // namespace tesk::taglayer
