// The APE vocabulary and the report entries built from items.
#include <algorithm>

#include "ape/ape.hpp"
#include "checks/checks.hpp"
#include "lib/utf8.hpp"
#include "rich/rich.hpp"

namespace tesk::ape {

namespace {

// Upper limit on the characters kept in the "value" member of custom and raw entries. The
// per-value strings in "values" use checks::kMaxValueChars instead.
constexpr std::size_t kMaxShownChars = 1024;

// Concatenates the vocabulary, the field keys, the cover-art keys and four signature names into
// one array. The size 115 must equal the total of those entries, because out[at++] does no bounds
// check.
std::array<std::string_view, 115> build_reserved() {
  std::array<std::string_view, 115> out{};
  std::size_t at = 0;
  for (const auto name : kApeVocabulary) out[at++] = name;
  for (const auto& field : kApeFields) out[at++] = field.key;
  for (const auto key : kApeCoverArtKeys) out[at++] = key;
  for (const std::string_view name : {"ID3", "TAG", "OGGS", "MP+"}) out[at++] = name;
  return out;
}

// Text of a text or locator item as a report can hold it: the value when it is UTF-8, else its bytes as Latin-1.
std::string shown_text(std::string_view raw) {
  // Valid UTF-8 passes through unchanged. Otherwise each byte becomes the code point of the same
  // value, so a lone 0xE9 comes out as U+00E9.
  if (utf8::is_valid(raw)) return std::string(raw);
  std::string out;
  for (const char c : raw) utf8::append(static_cast<unsigned char>(c), out);
  return out;
}

struct Signature {
  std::string_view mime;
  std::string_view bytes;
};
// The first matching prefix wins. TIFF and GIF each take two rows, for the two byte orders and the
// two versions. The TIFF patterns hold NUL bytes, so their lengths are given explicitly.
constexpr std::array<Signature, 7> kSignatures{{
    {"image/png", std::string_view("\x89PNG\r\n\x1a\n", 8)},
    {"image/jpeg", "\xFF\xD8"},
    {"image/tiff", std::string_view("II*\0", 4)},
    {"image/tiff", std::string_view("MM\0*", 4)},
    {"image/bmp", "BM"},
    {"image/gif", "GIF87a"},
    {"image/gif", "GIF89a"},
}};

}  // namespace

// Built once, on the first call. A function-local static is initialised thread-safely in C++11,
// and every call returns the same array.
const std::array<std::string_view, 115>& reserved_ape_names() {
  static const auto names = build_reserved();
  return names;
}

// Linear search by internal field name, returning that row's APE key. When no row matches it
// returns an empty view.
std::string_view ape_key_for_field(std::string_view field) {
  for (const auto& row : kApeFields) {
    if (row.name == field) return row.key;
  }
  return {};
}

// Compares case-insensitively (ASCII) against every reserved name. Two further album-artist
// spellings count as reserved as well.
bool is_reserved_ape_key(std::string_view name) {
  for (const auto reserved : reserved_ape_names()) {
    if (checks::equals_ascii_ci(reserved, name)) return true;
  }
  return checks::equals_ascii_ci(name, "ALBUMARTIST") || checks::equals_ascii_ci(name, "ALBUM ARTISTS");
}

// Returns true at the first member whose name is not a multi-value field; a known single-value
// field also counts. An empty object gives false.
bool any_unknown_multi_value_field(const json::Object& values) {
  for (const auto& member : values) {
    const bool known = std::any_of(kApeFields.begin(), kApeFields.end(),
                                   [&](const ApeField& row) { return row.multiple && row.name == member.first; });
    if (!known) return true;
  }
  return false;
}

// at() throws std::out_of_range when type is not below the table size.
std::string_view ape_cover_art_key(std::uint8_t type) { return kApeCoverArtKeys.at(type); }

// Inverse of ape_cover_art_key, matched case-insensitively; the table index is the type.
std::optional<std::uint8_t> ape_cover_art_type(std::string_view key) {
  for (std::size_t type = 0; type < kApeCoverArtKeys.size(); ++type) {
    if (checks::equals_ascii_ci(kApeCoverArtKeys[type], key)) return static_cast<std::uint8_t>(type);
  }
  return std::nullopt;
}

// Binary items yield no values. Text and locator items are decoded with shown_text and then split
// into their joined values.
std::vector<std::string> ape_item_values(const ApeItem& item) {
  if (item.kind == ApeKind::Binary) return {};
  return checks::split_joined_values(shown_text(item.text()));
}

json::Object ape_custom_entry(const ApeItem& item, bool tag_read_only) {
  const std::vector<std::string> values = ape_item_values(item);
  json::Array shown;
  // At most kMaxValues values are listed, each cut to kMaxValueChars.
  for (std::size_t i = 0; i < values.size() && i < checks::kMaxValues; ++i) {
    shown.emplace_back(checks::cut_chars(values[i], checks::kMaxValueChars));
  }
  // Writable only when every condition holds: the tag is writable, the item is text (locators
  // excluded) and not flagged read-only, its raw key and value are valid UTF-8, the name
  // validates, and the value list is acceptable. A Latin-1 fallback value is therefore never
  // offered for editing.
  const bool writable = !tag_read_only && item.kind == ApeKind::Text && !item.read_only &&
                        utf8::is_valid(item.text()) && utf8::is_valid(item.key) &&
                        checks::validate_custom_name(item.key).ok() && checks::value_list_acceptable(values);
  json::Object entry;
  entry.append("key", shown_text(item.key));
  entry.append("value", item.kind == ApeKind::Text
                            ? json::Value(checks::cut_chars(shown_text(item.text()), kMaxShownChars))
                            : json::Value("[binary/locator]"));
  entry.append("values", std::move(shown));
  entry.append("readOnly", !writable);
  return entry;
}

// Unlike the custom entry, this has no "values" list, and readOnly mirrors only the item's own
// flag.
json::Object ape_raw_entry(const ApeItem& item) {
  json::Object entry;
  entry.append("key", shown_text(item.key));
  entry.append("value", item.kind == ApeKind::Text
                            ? json::Value(checks::cut_chars(shown_text(item.text()), kMaxShownChars))
                            : json::Value("[binary/locator]"));
  entry.append("readOnly", item.read_only);
  return entry;
}

// Only binary items with a cover-art key qualify. The value is a description, a NUL, then the
// image; for example "Cover\0" followed by PNG bytes gives description "Cover" and type image/png.
std::optional<json::Object> ape_picture_record(const ApeItem& item, std::uint64_t source_index) {
  if (item.kind != ApeKind::Binary) return std::nullopt;
  const auto type = ape_cover_art_type(item.key);
  if (!type) return std::nullopt;
  const ByteView value(item.value.data(), item.value.size());
  const auto zero = value.find(std::uint8_t{0});
  std::string_view mime;
  // zero < size here, so size - zero - 1 counts the image bytes after the first NUL without
  // underflow. A MIME type is sought only when at least 8 such bytes exist.
  if (zero != ByteView::npos && value.size() - zero - 1 >= 8) {
    const ByteView image = value.substr(zero + 1);
    for (const auto& signature : kSignatures) {
      if (image.substr(0, signature.bytes.size()) ==
          ByteView(reinterpret_cast<const std::uint8_t*>(signature.bytes.data()), signature.bytes.size())) {
        mime = signature.mime;
        break;
      }
    }
  }
  // With no NUL, a short image or an unknown signature, the whole value is passed as the image,
  // with an empty MIME type and description.
  if (mime.empty()) {
    json::Object record = rich::build_artwork_record("", *type, "", value, source_index);
    if (item.read_only) record.set("readOnly", true);
    return record;
  }
  // The description is every byte before the first NUL. When it is not UTF-8 it is dropped and the
  // record is marked read-only.
  const std::string_view description(reinterpret_cast<const char*>(value.data()), zero);
  const bool description_ok = utf8::is_valid(description);
  json::Object record = rich::build_artwork_record(mime, *type, description_ok ? description : std::string_view(),
                                                   value.substr(zero + 1), source_index);
  if (!description_ok || item.read_only) record.set("readOnly", true);
  return record;
}

// source_index is the count of records built so far, so only picture items are numbered. For
// example, items [text, picture, picture] get 0 and 1.
json::Array ape_artwork_records(const std::vector<ApeItem>& items) {
  json::Array records;
  for (const auto& item : items) {
    auto record = ape_picture_record(item, records.size());
    if (record) records.emplace_back(std::move(*record));
  }
  return records;
}

}  // namespace tesk::ape
