// The metadata report of an ASF file: canonical fields from the field table, custom entries, raw attributes and
// pictures, with what a client may edit. Attributes of one name are gathered in store order everywhere.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "asf/asf.hpp"
#include "checks/checks.hpp"
#include "rich/rich.hpp"

namespace tesk::asf {
namespace {

// Every attribute of the header goes into one AsfAttributeSet. Content Description strings become
// attributes owned by the set, list records are referenced in place, and Header Extension children
// are walked. The set is stable-sorted by store rank and grouped by lower-cased name, and
// canonical fields, custom entries and pictures all read from these groups, so a name's first
// value comes from its lowest-ranked store. editable_values decides the writable flags here and,
// through native_field_values, the current values edit.cpp compares with, so both sides agree. The
// set points into the file's objects and must not outlive them.
constexpr const char* kNonText = "[non-text]";
// Character cap on each entry in a custom entry's values array.
constexpr std::size_t kMaxCustomValueChars = 4096;

// Content Description ranks 0; any other store ranks one above its enumerator value.
int store_rank(AsfStore store) {
  return store == AsfStore::ContentDescription ? 0 : static_cast<int>(store) + 1;
}

// The editable values of attributes already in store order, or why they are not editable.
Result<std::vector<std::string>> editable_values(const std::vector<const AsfAttribute*>& attributes,
                                                 bool numeric) {
  std::vector<std::string> values;
  for (const AsfAttribute* attribute : attributes) {
    const std::uint16_t type = attribute->type;
    // Numeric fields also accept DWORD, QWORD and WORD; BOOL and byte arrays are never editable.
    const bool type_ok = type == kUnicode || (numeric && (type == kDword || type == kQword || type == kWord));
    auto text = type_ok && attribute->language == 0 && attribute->stream == 0 ? asf_value_text(*attribute)
                                                                               : Result<std::string>(Failure{});
    if (!type_ok || !text) return fail("Scoped/non-text native ASF values are read only");
    // Empty texts are dropped: they add no value but do not block editing.
    if (!text->empty()) values.push_back(std::move(*text));
  }
  // The count limit applies after empties are dropped.
  if (values.size() > checks::kMaxValues) return fail("At most 64 values are supported");
  for (const auto& value : values) {
    if (!checks::value_acceptable(value)) return fail(std::string(checks::kValueMessage));
  }
  return values;
}

// Attributes of the report grouped by lower-case name; each group keeps store order.
struct NameGroups {
  // Parallel to the attribute list: keys[i] is the lower-cased name of item i.
  std::vector<std::string> keys;  // per attribute
  std::unordered_map<std::string, std::vector<const AsfAttribute*>> groups;

  // An absent key yields a shared empty vector, so callers need no presence check.
  const std::vector<const AsfAttribute*>& of(const std::string& key) const {
    static const std::vector<const AsfAttribute*> kNone;
    const auto it = groups.find(key);
    return it == groups.end() ? kNone : it->second;
  }
};

NameGroups group_by_name(const std::vector<const AsfAttribute*>& items) {
  NameGroups out;
  out.keys.reserve(items.size());
  for (const AsfAttribute* attribute : items) {
    out.keys.push_back(asf_lowercase(attribute->name));
    out.groups[out.keys.back()].push_back(attribute);
  }
  return out;
}

// Copies at most limit strings, in order.
json::Array string_array(const std::vector<std::string>& texts, std::size_t limit) {
  json::Array out;
  for (std::size_t i = 0; i < texts.size() && i < limit; ++i) out.emplace_back(texts[i]);
  return out;
}

// The value is cut to kMaxRawValueChars or shown as "[non-text]". Any scoped or non-Unicode
// attribute is marked readOnly.
json::Object raw_entry(const AsfAttribute& attribute) {
  auto text = asf_value_text(attribute);
  json::Object entry;
  entry.append("key", attribute.name);
  entry.append("value", text ? std::string(checks::cut_chars(*text, kMaxRawValueChars)) : std::string(kNonText));
  entry.append("size", static_cast<std::uint64_t>(attribute.value_size));
  entry.append("dataType", attribute.type);
  entry.append("stream", attribute.stream);
  entry.append("language", attribute.language);
  entry.append("readOnly", attribute.language != 0 || attribute.stream != 0 || attribute.type != kUnicode);
  return entry;
}

// group is never empty: keys come from existing items. values holds up to kMaxValues non-empty
// texts, while value shows the first attribute even when it is empty.
json::Object custom_entry(const std::vector<const AsfAttribute*>& group, bool source_read_only) {
  const AsfAttribute& first = *group.front();
  json::Array values;
  for (const AsfAttribute* attribute : group) {
    if (values.size() == checks::kMaxValues) break;
    auto text = asf_value_text(*attribute);
    if (text && !text->empty()) values.emplace_back(std::string(checks::cut_chars(*text, kMaxCustomValueChars)));
  }
  auto first_text = asf_value_text(first);
  // Read only if the source is, if the name fails custom-name validation, or if any attribute of
  // the group is not plain unscoped text.
  const bool read_only = source_read_only || !checks::validate_custom_name(first.name).ok() ||
                         !editable_values(group, false).ok();
  json::Object entry;
  entry.append("key", first.name);
  entry.append("values", std::move(values));
  entry.append("value", first_text ? std::string(checks::cut_chars(*first_text, kMaxRawValueChars))
                                   : std::string(kNonText));
  entry.append("readOnly", read_only);
  return entry;
}

}  // namespace

// Built once on first use: the field table's attribute names fill the first slots, then the
// picture name and "WM/Track".
const std::array<std::string_view, 24>& reserved_asf_names() {
  static const std::array<std::string_view, 24> names = [] {
    std::array<std::string_view, 24> out{};
    for (std::size_t i = 0; i < kAsfFields.size(); ++i) out[i] = kAsfFields[i].attribute;
    out[22] = kPictureName;
    out[23] = "WM/Track";
    return out;
  }();
  return names;
}

bool is_reserved_asf_name(std::string_view name) {
  const auto& names = reserved_asf_names();
  // Matched with names_equal_ignoring_case, so casing never gets round the reservation.
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view reserved) { return names_equal_ignoring_case(name, reserved); });
}

void AsfAttributeSet::add_objects(const std::vector<AsfObject>& objects) {
  for (const auto& object : objects) {
    if (const auto* description = std::get_if<AsfContentDescription>(&object.body)) {
      for (std::size_t i = 0; i < description->strings.size(); ++i) {
        const Bytes& text = description->strings[i];
        if (text.empty()) continue;
        auto attribute = std::make_unique<AsfAttribute>();
        attribute->name = std::string(kContentStringNames[i]);
        attribute->record = text;
        attribute->value_size = text.size();
        attribute->store = AsfStore::ContentDescription;
        // The pointer is taken before the unique_ptr moves; the heap object stays put, so the
        // pointer remains valid.
        items_.push_back(attribute.get());
        content_strings_.push_back(std::move(attribute));
      }
    } else if (const auto* list = std::get_if<AsfAttributeList>(&object.body)) {
      // Points straight into the object's attribute vector, so the objects must stay unmodified
      // while the set is used.
      for (const auto& attribute : list->attributes) items_.push_back(&attribute);
    } else if (const auto* extension = std::get_if<AsfHeaderExtension>(&object.body)) {
      add_objects(extension->children);
    }
  }
}

void AsfAttributeSet::sort_by_store() {
  // Stable, so attributes within one store keep their file order.
  std::stable_sort(items_.begin(), items_.end(), [](const AsfAttribute* a, const AsfAttribute* b) {
    return store_rank(a->store) < store_rank(b->store);
  });
}

AsfAttributeSet collect_asf_attributes(const std::vector<AsfObject>& objects) {
  AsfAttributeSet set;
  set.add_objects(objects);
  return set;
}

AsfAttributeSet collect_named_attributes(const std::vector<AsfObject>& objects, std::string_view name) {
  AsfAttributeSet set;
  set.add_objects(objects);
  const std::string key = asf_lowercase(name);
  // Keeps only attributes whose lower-cased name equals the requested one.
  std::erase_if(set.items_, [&](const AsfAttribute* attribute) { return asf_lowercase(attribute->name) != key; });
  return set;
}

Result<std::vector<std::string>> native_field_values(const std::vector<AsfObject>& objects, std::string_view name,
                                                     bool numeric) {
  AsfAttributeSet set = collect_named_attributes(objects, name);
  set.sort_by_store();
  return editable_values(set.items(), numeric);
}

Result<json::Object> build_asf_report(const AsfFile& file) {
  AsfAttributeSet set = collect_asf_attributes(file.objects);
  set.sort_by_store();
  const auto& items = set.items();
  const NameGroups names = group_by_name(items);
  const bool read_only = file.source_read_only;

  // Pictures are found under the lower-cased picture name across all stores.
  const auto& pictures = names.of(asf_lowercase(kPictureName));
  if (pictures.size() > kMaxPictures) return fail("ASF exceeds 64 pictures");

  std::vector<std::string> warnings = file.warnings;
  json::Object fields;
  json::Object multiple;
  json::Array writable;
  json::Array multi_writable;
  for (const AsfField& row : kAsfFields) {
    const auto& group = names.of(asf_lowercase(row.attribute));
    std::vector<std::string> texts;
    for (const AsfAttribute* attribute : group) {
      // Scoped attributes are left out of the shown values but still make the field read only
      // through editable_values.
      if (attribute->language != 0 || attribute->stream != 0) continue;
      auto text = asf_value_text(*attribute);
      if (text && !text->empty()) texts.push_back(std::move(*text));
    }
    fields.append(std::string(row.field),
                  texts.empty() ? std::string() : std::string(checks::cut_chars(texts.front(), kMaxFieldChars)));
    multiple.append(std::string(row.field), string_array(texts, checks::kMaxValues));
    if (!read_only && editable_values(group, row.numeric).ok()) {
      writable.emplace_back(row.field);
      if (row.multi_value) multi_writable.emplace_back(row.field);
    } else {
      // Read-only sources get this warning for every field too.
      warnings.push_back(std::string(row.field) + ": scoped/typed or over-limit ASF values; read only");
    }
    if (texts.size() > 1) {
      warnings.push_back(std::string(row.field) + ": multiple values; use Values to retain every entry");
    }
  }

  std::unordered_set<std::string> reserved;
  for (std::string_view name : reserved_asf_names()) reserved.insert(asf_lowercase(name));
  json::Array raw;
  json::Array custom;
  std::unordered_set<std::string> met;
  // Custom names are found only among the first kMaxRawEntries attributes; a name first seen later
  // gets no custom entry.
  for (std::size_t i = 0; i < items.size() && i < kMaxRawEntries; ++i) {
    raw.emplace_back(raw_entry(*items[i]));
    const std::string& key = names.keys[i];
    // The first sighting of a non-reserved name adds one entry carrying its whole group.
    if (reserved.count(key) == 0 && met.insert(key).second) {
      custom.emplace_back(custom_entry(names.of(key), read_only));
    }
  }

  json::Array artwork;
  // Artwork stays writable only if the source is, every picture parses and no record is read only.
  bool artwork_writable = !read_only;
  for (std::size_t index = 0; index < pictures.size(); ++index) {
    const AsfAttribute& attribute = *pictures[index];
    auto picture = parse_asf_picture(attribute);
    if (!picture) {
      warnings.push_back("WM/Picture: " + picture.error() + "; retained without editing");
      artwork_writable = false;
      continue;
    }
    json::Object record = rich::build_artwork_record(picture->mime, picture->picture_type, picture->description,
                                                     picture->data, index);
    // A scoped picture is marked read only even if build_artwork_record did not mark it.
    if (attribute.stream != 0 || attribute.language != 0) record.set("readOnly", true);
    if (record.get("readOnly").as_bool()) artwork_writable = false;
    artwork.emplace_back(std::move(record));
  }

  json::Array reserved_names;
  for (std::string_view name : reserved_asf_names()) reserved_names.emplace_back(name);
  json::Object report;
  report.append("ok", true);
  report.append("format", "Asf");
  report.append("tagType", "Asf");
  report.append("fields", std::move(fields));
  report.append("multiple", std::move(multiple));
  report.append("writableFields", std::move(writable));
  report.append("multiWritableFields", std::move(multi_writable));
  report.append("customNameStyle", "asf");
  report.append("reservedCustomNames", std::move(reserved_names));
  report.append("custom", std::move(custom));
  report.append("customWritable", !read_only);
  report.append("customMultiple", true);
  report.append("artwork", std::move(artwork));
  report.append("artworkWritable", artwork_writable);
  report.append("raw", std::move(raw));
  report.append("warnings", string_array(warnings, warnings.size()));
  report.append("sourceReadOnly", read_only);
  return report;
}

}  // namespace tesk::asf
