// The ASF editor's entry over the caller's stream: an inspection, or a plan applied to the header in memory, the
// Header object rebuilt and replaced in one span, read back and compared. A plan that changes nothing writes
// nothing; the Data object and everything behind it only move.

#include <unordered_set>

#include "asf/asf.hpp"
#include "checks/checks.hpp"
#include "rich/rich.hpp"

namespace tesk::asf {
namespace {

// Reads the file once and returns its report when no plan is given; otherwise every plan key is
// checked before anything changes. Canonical fields, then custom names, then artwork are applied
// to a copy of the parsed header objects. Each step skips values equal to the current ones and
// rejects a real change when the file is read only. Only if the copy differs from what was read is
// the declared file size patched, the Header rebuilt, its span in the stream replaced and the
// stream reread to compare header bytes. The returned report always comes from a fresh read of the
// stream.
constexpr std::uint64_t kMaxStreamSize = 4294967296;
// Byte cap on a single plain field string in the plan, checked before the shared value rules.
constexpr std::size_t kMaxFieldBytes = 65536;
constexpr std::size_t kMaxCustomEdits = 128;
// Offset inside the File Properties body of the declared file size, a 64-bit little-endian value;
// the reader compares these same bytes with the physical stream length.
constexpr std::size_t kFileSizeOffset = 16;

// Looks up the plan-facing field name, not the attribute name; nullptr means the key is not a
// canonical field.
const AsfField* find_field(std::string_view name) {
  for (const auto& row : kAsfFields) {
    if (row.field == name) return &row;
  }
  return nullptr;
}

// Any top-level key other than a table field or one of the three reserved entries rejects the
// whole plan before anything is modified.
bool is_plan_key(std::string_view key) {
  return find_field(key) != nullptr || key == "__values" || key == "__custom" || key == "__artwork";
}

// The new value list of a field, or nullopt when the plan leaves it alone.
Result<std::optional<std::vector<std::string>>> planned_field(const json::Object& plan, const json::Object* values,
                                                              const AsfField& row, const json::Object& report) {
  using Planned = std::optional<std::vector<std::string>>;
  // A list under __values takes precedence over the plain string of the same field.
  if (values != nullptr) {
    if (const json::Value* list = values->find(row.field)) {
      auto parsed = checks::parse_value_list(*list);
      if (!parsed) return parsed.failure();
      return Planned(std::move(*parsed));
    }
  }
  const json::Value* value = plan.find(row.field);
  if (value == nullptr) return Planned();
  if (!value->is_string()) return fail("Fields must be strings");
  const std::string& text = value->as_string();
  if (text.size() > kMaxFieldBytes || checks::contains_nul(text)) return fail("Invalid ASF field");
  // A string equal to the reported first value is treated as untouched, so a plan that echoes the
  // report back does not collapse a multi-value field to one value.
  if (text == report.get("fields").as_object().get(row.field).as_string()) return Planned();
  // A stored value over 4,096 characters could never be changed or cleared again: it would fail the check of
  // current values.
  if (!text.empty() && !checks::value_acceptable(text)) return fail(std::string(checks::kValueMessage));
  // An empty string clears the field by storing an empty list.
  return Planned(text.empty() ? std::vector<std::string>() : std::vector<std::string>{text});
}

// Layout read back by parse_asf_picture: type byte, data length as 4 little-endian bytes, MIME and
// description as ASF text, then the data. A 1000-byte image of type 3 starts 03 E8 03 00 00.
Bytes picture_value(const checks::NewPicture& picture) {
  const Bytes mime = encode_asf_text(picture.mime);
  const Bytes description = encode_asf_text(picture.description);
  Bytes value{picture.picture_type};
  for (int i = 0; i < 4; ++i) value.push_back(static_cast<std::uint8_t>(picture.data.size() >> (8 * i)));
  value.insert(value.end(), mime.begin(), mime.end());
  value.insert(value.end(), description.begin(), description.end());
  value.insert(value.end(), picture.data.begin(), picture.data.end());
  return value;
}

// Patches the File Properties object in place; the reader requires exactly one and keeps it as
// opaque bytes of a fixed size, so the 8 bytes at offset 16 are present.
void set_file_size(std::vector<AsfObject>& objects, std::uint64_t size) {
  for (auto& object : objects) {
    if (object.guid != guid::kFileProperties) continue;
    auto& body = std::get<AsfOpaque>(object.body).body;
    for (int i = 0; i < 8; ++i) body[kFileSizeOffset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    return;
  }
}

}  // namespace

Result<json::Object> asf_container_edit(stream::CallerStream& stream, const json::Value* plan) {
  auto file = read_asf_file(stream);
  if (!file) return file.failure();
  if (plan == nullptr) return build_asf_report(*file);

  if (!plan->is_object()) return fail("Edits must be an object");
  const json::Object& edits = plan->as_object();
  for (const auto& [key, value] : edits) {
    if (!is_plan_key(key)) return fail("Unknown ASF edit field");
  }
  auto values = rich::get_optional_object(edits, "__values");
  if (!values) return values.failure();
  auto custom = rich::get_optional_object(edits, "__custom");
  if (!custom) return custom.failure();
  if (*values != nullptr) {
    for (const auto& [key, value] : **values) {
      const AsfField* row = find_field(key);
      if (row == nullptr || !row->multi_value) return fail("Unknown ASF multiple-value field");
    }
  }
  // Built from the unedited file; it supplies the current field strings for planned_field and the
  // current artwork compared below.
  auto report = build_asf_report(*file);
  if (!report) return report.failure();

  // Edits go to a copy so file->objects stays the baseline for asf_objects_equal and for the old
  // header size.
  std::vector<AsfObject> objects = file->objects;
  const bool read_only = file->source_read_only;
  for (const AsfField& row : kAsfFields) {
    auto planned = planned_field(edits, *values, row, *report);
    if (!planned) return planned.failure();
    if (!*planned) continue;
    auto current = native_field_values(objects, row.attribute, row.numeric);
    if (!current) return current.failure();
    // Equal values are skipped before the read-only check, so a read-only file still accepts a
    // plan that changes nothing.
    if (**planned == *current) continue;
    if (read_only) return fail("Protected/unmodeled ASF is read only");
    TESK_TRY(store_asf_values(objects, row.attribute, **planned));
  }

  if (*custom != nullptr) {
    if ((*custom)->size() > kMaxCustomEdits) return fail("At most 128 custom edits are supported");
    std::unordered_set<std::string> seen;
    for (const auto& [name, value] : **custom) {
      TESK_TRY(checks::validate_custom_name(name));
      // Duplicates are found on the lower-cased name, so "Mood" and "MOOD" in one plan collide;
      // reserved names are matched case-insensitively too.
      if (is_reserved_asf_name(name) || !seen.insert(asf_lowercase(name)).second) {
        return fail("Reserved/duplicate ASF custom name");
      }
      auto list = checks::parse_value_list(value);
      if (!list) return list.failure();
      auto current = native_field_values(objects, name, false);
      if (!current) return current.failure();
      if (*list == *current) continue;
      if (read_only) return fail("ASF is read only");
      TESK_TRY(store_asf_values(objects, name, *list));
    }
  }

  const json::Value* artwork = edits.find("__artwork");
  // Artwork equal to the reported array needs no write and passes even when artwork is read only.
  if (artwork != nullptr && !(*artwork == report->get("artwork"))) {
    if (!report->get("artworkWritable").as_bool()) return fail("ASF native artwork is read only");
    if (!artwork->is_array()) return fail("Artwork must be an array");
    if (artwork->as_array().size() > kMaxPictures) return fail("At most 64 pictures are supported");
    std::vector<AsfAttribute> pictures;
    for (const auto& entry : artwork->as_array()) {
      auto picture = checks::parse_artwork_entry(entry);
      if (!picture) return picture.failure();
      const Bytes value = picture_value(*picture);
      auto attribute = make_asf_attribute(kPictureName, kByteArray, ByteView(value.data(), value.size()),
                                          AsfStore::MetadataLibrary);
      if (!attribute) return attribute.failure();
      pictures.push_back(std::move(*attribute));
    }
    // Every entry is parsed before removal, so a bad entry fails with the objects untouched; the
    // new pictures then replace all old ones in plan order.
    remove_asf_attributes(objects, kPictureName);
    for (auto& picture : pictures) append_asf_attribute(objects, std::move(picture));
  }

  auto header = build_asf_header(objects, file->header_reserved);
  if (!header) return header.failure();
  if (!asf_objects_equal(objects, file->objects)) {
    auto stream_size = stream.stream_len();
    if (!stream_size) return stream_size.failure();
    // Everything after the Header moves unchanged, so only the header length difference counts: a
    // header growing from 4,000 to 4,200 bytes in a 1,000,000-byte stream gives 1,000,200.
    const std::uint64_t new_size = header->size() + *stream_size - file->header.size();
    if (new_size > kMaxStreamSize) return fail("Edited ASF exceeds 4 GiB");
    set_file_size(objects, new_size);
    // Rebuilt so the written header carries the patched declared size.
    header = build_asf_header(objects, file->header_reserved);
    if (!header) return header.failure();
    TESK_TRY(stream::replace_stream_span(stream, 0, file->header.size(),
                                         std::span<const std::uint8_t>(header->data(), header->size())));
    auto written = read_asf_file(stream);
    if (!written) return written.failure();
    // The whole header is compared byte for byte with what was built.
    if (written->header != *header) return fail("Complete ASF header readback mismatch; do not publish staging");
  }
  auto final_file = read_asf_file(stream);
  if (!final_file) return final_file.failure();
  return build_asf_report(*final_file);
}

}  // namespace tesk::asf
