// The APEv2 editor: reads the tag, checks the whole plan against it, applies it to the tag in memory and writes
// the tag once, only when something changed.
#include <algorithm>

#include "ape/ape.hpp"
#include "checks/checks.hpp"
#include "rich/rich.hpp"

namespace tesk::ape {

namespace {

// The limit on the summed value bytes of all picture items, both as stored and as planned.
constexpr std::uint64_t kMaxPictureSum = 16777216;
// 64 bytes under 16 MiB. It is held against the sum of key length, value length and 9 for every
// item of an edited tag.
constexpr std::uint64_t kMaxTagSum = 16777152;
constexpr std::size_t kMaxFieldBytes = 65536;
constexpr std::size_t kMaxCustomEdits = 128;
// Caps the custom and raw arrays of a report, each on its own.
constexpr std::size_t kMaxEntries = 512;

constexpr const char* kNotApeTagged = "Not an APE-tagged container";
constexpr const char* kDamagedTag = "APEv2 tag is damaged; rewriting it would lose items";

// The tag as read, and where it lives.
struct Source {
  ApeTag tag;
  bool tak = false;
  TakLayout layout;
  taglayer::ApeTagSpan span;
  bool damaged = false;
};

Result<Source> read_source(stream::CallerStream& stream, std::string_view file_type) {
  // Both readers start from the beginning of the stream.
  auto at = stream.seek(stream::SeekFrom::start(0));
  if (!at) return at.failure();
  Source source;
  if (file_type == "Tak") {
    auto layout = tak_read(stream);
    if (!layout) return layout.failure();
    source.tak = true;
    // The tag is copied out and the layout's own copy is then cleared, so only source.tag carries
    // the items.
    source.tag = layout->tag;
    source.layout = std::move(layout).value();
    source.layout.tag = {};
    return source;
  }
  if (file_type != "Ape" && file_type != "Mpc" && file_type != "WavPack") return fail(kNotApeTagged);
  auto file = taglayer::read_ape_file_tag(stream);
  if (!file) return file.failure();
  // The span stays in source for writing back later. Its tag moves into source.tag, leaving one
  // copy.
  source.span = std::move(file->span);
  source.tag = std::move(source.span.tag);
  source.span.tag = {};
  source.damaged = source.span.damaged;
  return source;
}

bool is_picture_key(std::string_view key) { return ape_cover_art_type(key).has_value(); }

// With no U+0000 in the text, find gives npos and the whole text is the first value.
std::string_view first_value(std::string_view text) { return text.substr(0, text.find('\0')); }

// A field is writable only when the tag is neither read-only nor damaged, and its key is absent or
// holds a text item that is not read-only. Binary and locator items are never writable.
bool field_writable(const ApeTag& tag, bool locked, std::string_view key) {
  const ApeItem* item = tag.find(key);
  return !locked && (item == nullptr || (!item->read_only && item->kind == ApeKind::Text));
}

// A damaged tag is shown as far as it could be read, and nothing in it is offered for writing.
json::Object build_report(const ApeTag& tag, std::string_view format, bool damaged) {
  const bool locked = tag.read_only || damaged;
  json::Object report;
  json::Array reserved;
  for (const auto name : reserved_ape_names()) reserved.emplace_back(name);
  json::Array custom;
  json::Array raw;
  for (const auto& item : tag.items) {
    // Items under reserved keys (fields, pictures, vocabulary) stay out of custom, but every item
    // counts for raw. Each array stops at 512 entries on its own.
    if (custom.size() < kMaxEntries && !is_reserved_ape_key(item.key)) {
      custom.emplace_back(ape_custom_entry(item, locked));
    }
    if (raw.size() < kMaxEntries) raw.emplace_back(ape_raw_entry(item));
  }
  json::Object fields;
  json::Object multiple;
  json::Array warnings;
  json::Array writable;
  json::Array multi_writable;
  for (const auto& row : kApeFields) {
    const ApeItem* item = tag.find(row.key);
    // A locator item counts as text here for display, though field_writable still refuses it.
    const bool textual = item != nullptr && item->kind != ApeKind::Binary;
    std::vector<std::string> values = textual ? ape_item_values(*item) : std::vector<std::string>{};
    // fields shows only the first value. An absent or binary item gives the empty string.
    fields.append(std::string(row.name), values.empty() ? std::string() : values.front());
    json::Array shown;
    for (std::size_t i = 0; i < values.size() && i < checks::kMaxValues; ++i) {
      shown.emplace_back(checks::cut_chars(values[i], checks::kMaxValueChars));
    }
    if (shown.size() > 1) {
      warnings.emplace_back(std::string(row.name) + ": multiple values; changing this field replaces them");
    }
    multiple.append(std::string(row.name), std::move(shown));
    if (field_writable(tag, locked, row.key)) {
      writable.emplace_back(row.name);
      // Offering multiple-value writing needs a multiple field, and either no item or current
      // values that the checks accept as a list.
      if (row.multiple && (item == nullptr || checks::value_list_acceptable(values))) {
        multi_writable.emplace_back(row.name);
      }
    }
  }
  if (damaged) warnings.emplace_back(kDamagedTag);
  // The order of these appends fixes the key order of the report JSON.
  report.append("customNameStyle", "ape");
  report.append("reservedCustomNames", std::move(reserved));
  report.append("custom", std::move(custom));
  report.append("customWritable", !locked);
  report.append("customMultiple", true);
  report.append("multiWritableFields", std::move(multi_writable));
  report.append("ok", true);
  report.append("format", format);
  report.append("tagType", "Ape");
  report.append("fields", std::move(fields));
  report.append("multiple", std::move(multiple));
  report.append("raw", std::move(raw));
  report.append("warnings", std::move(warnings));
  report.append("artwork", ape_artwork_records(tag.items));
  report.append("writableFields", std::move(writable));
  report.append("artworkWritable", !locked);
  return report;
}

bool is_field_name(std::string_view name) {
  return std::any_of(kApeFields.begin(), kApeFields.end(), [name](const ApeField& row) { return row.name == name; });
}

ApeItem text_item(std::string_view key, std::string_view text) {
  return ApeItem{std::string(key), ApeKind::Text, Bytes(text.begin(), text.end()), false};
}

// Steps for the 22 fields; true when the tag changed.
Result<bool> apply_fields(ApeTag& tag, const json::Object& plan, const json::Object* values) {
  bool changed = false;
  for (const auto& row : kApeFields) {
    const ApeItem* item = tag.find(row.key);
    std::string new_text;
    std::string compared;
    // A field listed in __values is handled from there, and a plain entry of the same name in the
    // plan is then ignored.
    const json::Value* listed = values != nullptr ? values->find(row.name) : nullptr;
    if (listed != nullptr) {
      if (!row.multiple) return fail("Multiple-value editing unavailable for this field");
      auto list = checks::parse_value_list(*listed);
      if (!list) return list.failure();
      new_text = checks::join_values(*list);
      // Multiple-value edits compare the item's whole text. Plain edits compare only its first
      // value, so for an item holding A and B a plain value of A counts as unchanged and both
      // values are kept.
      if (item != nullptr && item->kind == ApeKind::Text) compared = std::string(item->text());
    } else if (const json::Value* member = plan.find(row.name)) {
      if (!member->is_string()) return fail("Fields must be strings");
      const std::string& text = member->as_string();
      if (text.size() > kMaxFieldBytes || checks::contains_nul(text)) return fail("Invalid metadata field");
      new_text = text;
      if (item != nullptr && item->kind != ApeKind::Binary) compared = std::string(first_value(item->text()));
    } else {
      continue;
    }
    // An unchanged value passes even on a read-only tag or item, so a plan repeating the current
    // values succeeds.
    if (new_text == compared) continue;
    // A binary item under a field key compares as empty. Any non-empty new value for it therefore
    // fails here as read-only.
    if (tag.read_only || (item != nullptr && (item->read_only || item->kind != ApeKind::Text))) {
      return fail(std::string(row.name) + " is read-only");
    }
    tag.remove(row.key);
    // An empty new value removes the item and inserts nothing.
    if (!new_text.empty()) tag.insert(text_item(row.key, new_text));
    changed = true;
  }
  return changed;
}

Result<bool> apply_customs(ApeTag& tag, const json::Object& customs) {
  if (customs.size() > kMaxCustomEdits) return fail("At most 128 custom edits are supported");
  bool changed = false;
  std::vector<std::string> seen;
  for (const auto& [name, value] : customs) {
    TESK_TRY(checks::validate_custom_name(name));
    // Only ASCII letters are folded, so two names differing just in ASCII case count as a
    // duplicate. Other letters stay distinct.
    std::string lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (std::find(seen.begin(), seen.end(), lowered) != seen.end() || is_reserved_ape_key(name)) {
      return fail("Duplicate/reserved custom name; use its dedicated field");
    }
    seen.push_back(std::move(lowered));
    auto list = checks::parse_value_list(value);
    if (!list) return list.failure();
    const std::string text = checks::join_values(*list);
    // The item is built before the change check, so its own checks apply to the name even when the
    // text is unchanged.
    auto item = taglayer::make_ape_item(name, ApeKind::Text, Bytes(text.begin(), text.end()));
    if (!item) return item.failure();
    const ApeItem* current = tag.find(name);
    if (tag.read_only || (current != nullptr && (current->read_only || current->kind != ApeKind::Text))) {
      return fail("Custom item is read-only or non-text");
    }
    // The whole stored text is compared, and an absent item compares as empty. An empty list for
    // an absent name is therefore no change.
    if (text == (current != nullptr ? current->text() : std::string_view())) continue;
    tag.remove(name);
    if (!text.empty()) tag.insert(std::move(item).value());
    changed = true;
  }
  return changed;
}

Result<bool> apply_artwork(ApeTag& tag, const json::Value& artwork) {
  if (!artwork.is_array()) return fail("Artwork must be an array");
  const json::Array& wanted = artwork.as_array();
  const json::Array current = ape_artwork_records(tag.items);
  // A wanted array equal to the current records is no change, even on a read-only tag.
  if (wanted == current) return false;
  std::vector<const ApeItem*> current_items;
  for (const auto& item : tag.items) {
    if (item.kind == ApeKind::Binary && is_picture_key(item.key)) current_items.push_back(&item);
  }
  const bool any_read_only = std::any_of(current_items.begin(), current_items.end(),
                                         [](const ApeItem* item) { return item->read_only; });
  if (tag.read_only || any_read_only) return fail("APE artwork is read-only");
  if (wanted.size() > kApeCoverArtKeys.size()) return fail("APE permits one picture per type (21 types)");
  std::vector<ApeItem> pictures;
  std::array<bool, 21> used{};
  std::uint64_t sum = 0;
  for (const auto& element : wanted) {
    const json::Value* type = element.is_object() ? element.as_object().find("type") : nullptr;
    // The type must be an integer from 0 to 20, an index into kApeCoverArtKeys.
    if (type == nullptr || !type->is_uint() || type->as_uint() >= kApeCoverArtKeys.size()) {
      return fail("Invalid picture type");
    }
    const auto picture_type = static_cast<std::uint8_t>(type->as_uint());
    if (used[picture_type]) return fail("APE permits only one picture of each type");
    used[picture_type] = true;
    const json::Value* source = element.as_object().find("sourceIndex");
    // An element identical to the current record at sourceIndex reuses the item at that position
    // of current_items, keeping its bytes. Any other element is parsed as a new picture.
    if (source != nullptr && source->is_uint() && source->as_uint() < current.size() &&
        element == current[source->as_uint()]) {
      pictures.push_back(*current_items[source->as_uint()]);
    } else {
      auto entry = checks::parse_artwork_entry(element);
      if (!entry) return entry.failure();
      // The stored value is the description, one zero byte, then the image bytes.
      Bytes value(entry->description.begin(), entry->description.end());
      value.push_back(0);
      value.insert(value.end(), entry->data.begin(), entry->data.end());
      pictures.push_back(
          ApeItem{std::string(ape_cover_art_key(picture_type)), ApeKind::Binary, std::move(value), false});
    }
    // The running sum fails as soon as it passes 16 MiB, before the tag is touched.
    sum += pictures.back().value.size();
    if (sum > kMaxPictureSum) return fail("Artwork exceeds 16 MiB");
  }
  // Every item under a picture key goes, whatever its kind. The new pictures are then appended at
  // the end in the plan's order.
  std::erase_if(tag.items, [](const ApeItem& item) { return is_picture_key(item.key); });
  for (auto& picture : pictures) tag.items.push_back(std::move(picture));
  return true;
}

Result<bool> apply_plan(ApeTag& tag, const json::Value& plan_value) {
  if (!plan_value.is_object()) return fail("Edits must be an object");
  const json::Object& plan = plan_value.as_object();
  // Every top-level name is checked before any step changes the tag.
  for (const auto& member : plan) {
    const std::string_view name = member.first;
    if (!is_field_name(name) && name != "__values" && name != "__custom" && name != "__artwork") {
      return fail("Unknown metadata field");
    }
  }
  auto values = rich::get_optional_object(plan, "__values");
  if (!values) return values.failure();
  auto customs = rich::get_optional_object(plan, "__custom");
  if (!customs) return customs.failure();

  // Fields are applied first. A __values entry that names a single-value field fails inside
  // apply_fields, and a name that is no field at all fails just after. All steps edit the tag in
  // memory only.
  auto fields_changed = apply_fields(tag, plan, *values);
  if (!fields_changed) return fields_changed.failure();
  if (*values != nullptr && any_unknown_multi_value_field(**values)) return fail("Unknown multiple-value field");
  bool changed = *fields_changed;
  if (*customs != nullptr) {
    auto customs_changed = apply_customs(tag, **customs);
    if (!customs_changed) return customs_changed.failure();
    // The customs and artwork steps still run when the fields changed, so their errors are never
    // skipped.
    changed = changed || *customs_changed;
  }
  if (const json::Value* artwork = plan.find("__artwork")) {
    auto artwork_changed = apply_artwork(tag, *artwork);
    if (!artwork_changed) return artwork_changed.failure();
    changed = changed || *artwork_changed;
  }
  return changed;
}

}  // namespace

Result<json::Object> ape_container_edit(stream::CallerStream& stream, std::string_view file_type,
                                        const json::Value* plan) {
  auto source = read_source(stream, file_type);
  if (!source) return source.failure();
  ApeTag& tag = source->tag;
  std::uint64_t stored_pictures = 0;
  // Stored pictures over 16 MiB are refused even for inspection.
  for (const auto& item : tag.items) {
    if (item.kind == ApeKind::Binary && is_picture_key(item.key)) stored_pictures += item.value.size();
  }
  if (stored_pictures > kMaxPictureSum) return fail("Artwork exceeds 16 MiB inspection bounds");
  if (plan == nullptr) return build_report(tag, file_type, source->damaged);

  auto changed = apply_plan(tag, *plan);
  if (!changed) return changed.failure();
  if (*changed) {
    std::uint64_t sum = 0;
    // Each item counts 9 bytes beyond its key and value.
    for (const auto& item : tag.items) sum += item.key.size() + item.value.size() + 9;
    if (sum > kMaxTagSum) return fail("APE metadata exceeds 16 MiB");
    // A damaged tag is refused only when the plan would change it. A plan that changes nothing
    // succeeds and returns the report.
    if (source->damaged) return fail(kDamagedTag);
    // The writers start from the beginning of the stream, wherever the reader left it.
    auto at = stream.seek(stream::SeekFrom::start(0));
    if (!at) return at.failure();
    if (source->tak) {
      TESK_TRY(write_tak_ape_tag(stream, tag, source->layout));
    } else {
      TESK_TRY(taglayer::write_ape_tag_span(stream, source->span, tag));
    }
  }
  // The report is built from the edited tag, so after a write it shows the new state. When nothing
  // changed, nothing was written.
  return build_report(tag, file_type, source->damaged);
}

}  // namespace tesk::ape
