/*
 * Turns a JSON edit plan into a rewritten ID3v2 tag. apply_rich_edits builds the tag's report and
 * parses its TXXX frames once. read_plan then validates the plan and collects into a RichEditSet
 * only the members that differ from the report. The rewrite copies, in their original order, the
 * old frames that no edit replaces. It then appends new field, custom, picture, chapter and lyrics
 * frames in that order and fills in the ten-byte header last. One frame position indexes
 * walk.frames, the parsed user texts and the lyrics and chapter removal sets alike.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "chapters/chapters.hpp"
#include "checks/checks.hpp"
#include "id3/text.hpp"
#include "lyrics/lyrics.hpp"
#include "rich/frames.hpp"
#include "rich/rich.hpp"

namespace tesk::rich {

namespace {

// Limit on a field's raw text, checked before trimming.
inline constexpr std::size_t kMaxFieldTextBytes = 65536;
inline constexpr std::size_t kMaxCustomEdits = 128;
inline constexpr std::size_t kMaxArtworkEntries = 64;
// Total data of newly supplied pictures (16 MiB); pictures kept from their source frame are not
// counted.
inline constexpr std::uint64_t kMaxNewPictureBytes = 16777216;
// The ID3v2 header: "ID3", version, revision, flags and four syncsafe size bytes.
inline constexpr std::size_t kHeaderBytes = 10;

// Plan members with their own readers; read_canonical_members skips them, and every other member
// must name a catalog field.
constexpr std::string_view kReservedMembers[] = {"__values",   "__custom",   "__artwork",
                                                 "__lyrics", "__chapters", "__chapterRepair"};

struct FieldEdit {
  // Points into kCanonicalFields, so field_index can turn it into a position.
  const CanonicalField* field;
  std::vector<std::string> values;  // none: remove the field
};

// name is matched exactly against TXXX descriptions; an empty values list removes those frames and
// writes none.
struct CustomEdit {
  std::string name;
  std::vector<std::string> values;
};

// artwork refers into the plan, so a set must not be used after its plan is gone.
struct RichEditSet {
  std::vector<FieldEdit> fields;
  std::vector<CustomEdit> custom;
  const json::Array* artwork = nullptr;  // the new picture list, or nullptr to keep the pictures
  id3::FrameChanges lyrics;
  id3::FrameChanges chapters;
};

bool is_reserved_member(std::string_view name) {
  return std::find(std::begin(kReservedMembers), std::end(kReservedMembers), name) != std::end(kReservedMembers);
}

// Each non-reserved member becomes a FieldEdit unless the report already shows its text, raw or
// trimmed. For example, a report title "Song" and a plan title " Song " give no edit, while a plan
// title of "  " trims to empty and removes the field.
Status read_canonical_members(const json::Object& plan, const json::Object& report_fields, RichEditSet& set) {
  for (const auto& [name, value] : plan) {
    if (is_reserved_member(name)) continue;
    const CanonicalField* field = find_canonical_field(name);
    if (field == nullptr) return fail("Unknown metadata field: " + name);
    if (!value.is_string()) return fail("Metadata fields must be strings");
    const std::string& text = value.as_string();
    if (text.size() > kMaxFieldTextBytes || checks::contains_nul(text)) return fail("Invalid metadata text");
    const std::string_view trimmed = checks::trim_white_space(text);
    const json::Value& current = report_fields.get(name);
    if (current.is_string() && (current.as_string() == text || current.as_string() == trimmed)) continue;
    FieldEdit edit{field, {}};
    if (!trimmed.empty()) edit.values.emplace_back(trimmed);
    set.fields.push_back(std::move(edit));
  }
  return {};
}

// Accepts only fields the report lists in multiWritableFields; a list equal to the report's
// "multiple" entry is no change. Running after read_canonical_members, it drops any single-text
// edit of the same field, so the list wins.
Status read_values_member(const json::Object& plan, const json::Object& report, RichEditSet& set) {
  const json::Value* values = plan.find("__values");
  if (values == nullptr) return {};
  if (!values->is_object()) return fail("__values must be an object");
  const json::Value& writable = report.get("multiWritableFields");
  const json::Value& multiple = report.get("multiple");
  for (const auto& member : values->as_object()) {
    // Named references, not a structured binding: clang 14 (the fuzz build) cannot capture a binding in a lambda.
    const std::string& name = member.first;
    const json::Value& list = member.second;
    auto parsed = checks::parse_value_list(list);
    if (!parsed.ok()) return parsed.failure();
    const bool listed = writable.is_array() && std::any_of(writable.as_array().begin(), writable.as_array().end(),
                                                           [&](const json::Value& v) {
                                                             return v.is_string() && v.as_string() == name;
                                                           });
    const CanonicalField* field = find_canonical_field(name);
    if (!listed || field == nullptr) return fail(name + ": multiple-value editing unavailable for this tag");
    if (multiple.is_object() && multiple.as_object().get(name) == list) continue;
    std::erase_if(set.fields, [&](const FieldEdit& edit) { return edit.field == field; });
    set.fields.push_back(FieldEdit{field, std::move(parsed).value()});
  }
  return {};
}

// Existing values of a name are gathered from every TXXX with exactly that description, split into
// separate values and compared with the new list; equal lists give no edit.
Status read_custom_member(const json::Object& plan, const id3::Id3FrameWalk& walk, const detail::UserTexts& texts,
                          RichEditSet& set) {
  const json::Value* custom = plan.find("__custom");
  if (custom == nullptr) return {};
  if (!custom->is_object()) return fail("__custom must be an object");
  if (custom->as_object().size() > kMaxCustomEdits) return fail("At most 128 custom edits are supported");
  for (const auto& [name, list] : custom->as_object()) {
    TESK_TRY(checks::validate_custom_name(name));
    if (detail::is_reserved_custom_name(name)) return fail("Use the dedicated field for catalog/barcode");
    auto parsed = checks::parse_value_list(list);
    if (!parsed.ok()) return parsed.failure();
    // A v2.3 custom field holds one value here, so two or more are refused rather than joined.
    if (walk.version == 3 && parsed->size() >= 2) {
      return fail("ID3v2.3 custom fields support one value; explicit conversion is required for lists");
    }
    std::vector<std::string> existing;
    for (std::size_t p = 0; p < walk.frames.size(); ++p) {
      if (walk.frames[p].id != "TXXX") continue;
      const auto& text = *texts[p];
      // Any flagged or unparsable TXXX in the tag stops every custom edit, whatever its
      // description.
      if (detail::is_flagged(walk.frames[p]) || !text.ok()) {
        return fail("Opaque/flagged user text prevents custom editing; original preserved");
      }
      if (text->description == name) {
        for (auto& value : checks::split_joined_values(text->values)) existing.push_back(std::move(value));
      }
    }
    if (existing == *parsed) continue;
    set.custom.push_back(CustomEdit{name, std::move(parsed).value()});
  }
  return {};
}

// A field edit fails when it would replace a frame with nonzero flags. For catalog and barcode any
// flagged TXXX counts, even one that names another field or does not parse.
Status check_flagged_field_frames(const id3::Id3FrameWalk& walk, const detail::UserTexts& texts,
                                  const RichEditSet& set) {
  for (const auto& edit : set.fields) {
    const bool user_text_field = !edit.field->txxx_description.empty();
    for (std::size_t p = 0; p < walk.frames.size(); ++p) {
      const auto& frame = walk.frames[p];
      if (!detail::is_flagged(frame)) continue;
      const bool belongs = (user_text_field && frame.id == "TXXX") ||
                           detail::field_of_frame(frame, detail::user_text_at(texts, p)) ==
                               static_cast<int>(field_index(*edit.field));
      if (belongs) return fail("Flagged " + std::string(id3_identifier(*edit.field)) + " cannot be edited");
    }
  }
  return {};
}

// The readers run in a fixed order, canonical members, __values, then __custom, so the flag check
// also covers edits that came from __values.
Result<RichEditSet> read_plan(const id3::Id3FrameWalk& walk, const json::Object& report, const json::Object& plan,
                              const detail::UserTexts& texts) {
  RichEditSet set;
  TESK_TRY(read_canonical_members(plan, report.get("fields").as_object(), set));
  TESK_TRY(read_values_member(plan, report, set));
  TESK_TRY(read_custom_member(plan, walk, texts, set));
  TESK_TRY(check_flagged_field_frames(walk, texts, set));
  const json::Value* artwork = plan.find("__artwork");
  // An artwork list equal to the report's is no change and is not checked further.
  if (artwork != nullptr && !(*artwork == report.get("artwork"))) {
    if (!artwork->is_array()) return fail("Artwork must be an array");
    if (artwork->as_array().size() > kMaxArtworkEntries) return fail("At most 64 pictures are supported");
    set.artwork = &artwork->as_array();
  }
  if (const json::Value* lyrics_value = plan.find("__lyrics")) {
    auto changes = lyrics::edit_lyrics(walk, *lyrics_value);
    if (!changes.ok()) return changes.failure();
    set.lyrics = std::move(changes).value();
  }
  const json::Value* chapters_value = plan.find("__chapters");
  // A repair is checked against the __chapters target sent with it; without a repair, __chapters
  // alone is an ordinary chapter edit.
  if (const json::Value* repair = plan.find("__chapterRepair")) {
    if (chapters_value == nullptr) return fail("Chapter repair requires its complete approved target");
    auto changes = chapters::parse_repair_request(walk, *repair, *chapters_value);
    if (!changes.ok()) return changes.failure();
    set.chapters = std::move(changes).value();
  } else if (chapters_value != nullptr) {
    auto changes = chapters::edit_chapters(walk, *chapters_value);
    if (!changes.ok()) return changes.failure();
    set.chapters = std::move(changes).value();
  }
  return set;
}

void append_bytes(id3::Bytes& out, id3::ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// One zero byte in v2.4 and two otherwise, matching the one- and two-byte text units of encodings
// 3 and 1 that picture_body writes.
void append_terminator(id3::Bytes& out, int version) { out.insert(out.end(), version == 4 ? 1 : 2, 0); }

// A TXXX body: the description, its terminator, then the encoded values without their encoding byte.
id3::Bytes user_text_body(std::string_view description, const id3::Bytes& encoded_values, int version) {
  // The description's own encoding byte starts the body and serves as the frame's; the values,
  // encoded for the same version, drop theirs.
  id3::Bytes body = id3::encode_id3_text(description, version);
  append_terminator(body, version);
  append_bytes(body, id3::view(encoded_values).substr(1));
  return body;
}

// All values are joined into one frame: catalog and barcode go to TXXX, comment to COMM, every
// other field to its frame for the version, e.g. year to TYER in v2.3 and TDRC in v2.4.
void write_field_frame(id3::Bytes& tag, const FieldEdit& edit, int version) {
  const id3::Bytes encoded = id3::encode_id3_text(checks::join_values(edit.values), version);
  const CanonicalField& field = *edit.field;
  if (!field.txxx_description.empty()) {
    append_id3_frame(tag, "TXXX", id3::view(user_text_body(field.txxx_description, encoded, version)), version);
  } else if (field.id3_frame == "COMM") {
    // Language "eng" and an empty descriptor (with its mark in UTF-16).
    id3::Bytes body{encoded[0], 'e', 'n', 'g'};
    // v2.4 ends the empty descriptor with one zero byte; other versions write a little-endian BOM
    // and a two-byte terminator.
    if (version == 4) {
      body.push_back(0);
    } else {
      body.insert(body.end(), {0xFF, 0xFE, 0, 0});
    }
    append_bytes(body, id3::view(encoded).substr(1));
    append_id3_frame(tag, "COMM", id3::view(body), version);
  } else {
    append_id3_frame(tag, id3_write_frame(field, version), id3::view(encoded), version);
  }
}

id3::Bytes picture_body(const checks::NewPicture& picture, int version) {
  // Encoding byte 3 for v2.4 and 1 otherwise, then the MIME type with a single zero terminator.
  id3::Bytes body{static_cast<std::uint8_t>(version == 4 ? 3 : 1)};
  append_bytes(body, id3::view(picture.mime));
  body.push_back(0);
  body.push_back(picture.picture_type);
  const id3::Bytes description = id3::encode_id3_text(picture.description, version);
  // The description's encoding byte is dropped, since the body already starts with one.
  append_bytes(body, id3::view(description).substr(1));
  append_terminator(body, version);
  append_bytes(body, id3::view(picture.data));
  return body;
}

// The report's picture record of a frame position, if any.
const json::Value* reported_picture(const json::Array& artwork, std::uint64_t source_index) {
  for (const auto& record : artwork) {
    if (!record.is_object()) continue;
    const json::Value& index = record.as_object().get("sourceIndex");
    if (index.is_uint() && index.as_uint() == source_index) return &record;
  }
  return nullptr;
}

// Entries are written in plan order. An entry equal to the report's record for its sourceIndex
// keeps the original frame bytes. Any other entry, a changed record included, is parsed as a new
// picture and counted against the size limit.
Status write_pictures(id3::Bytes& tag, const json::Array& entries, const json::Array& reported,
                      const id3::Id3FrameWalk& walk) {
  std::uint64_t new_bytes = 0;
  for (const auto& entry : entries) {
    if (entry.is_object()) {
      const json::Value& index = entry.as_object().get("sourceIndex");
      if (index.is_uint()) {
        const json::Value* record = reported_picture(reported, index.as_uint());
        // The report carries picture data whenever the plan has __artwork, so this equality also
        // covers the data.
        if (record != nullptr && *record == entry) {
          if (index.as_uint() >= walk.frames.size()) return fail("Unknown picture source");
          walk.frames[static_cast<std::size_t>(index.as_uint())].append_raw(tag);
          continue;
        }
      }
    }
    auto picture = checks::parse_artwork_entry(entry);
    if (!picture.ok()) return picture.failure();
    new_bytes += picture->data.size();
    if (new_bytes > kMaxNewPictureBytes) return fail("Artwork exceeds 16 MiB");
    append_id3_frame(tag, "APIC", id3::view(picture_body(*picture, walk.version)), walk.version);
  }
  return {};
}

}  // namespace

void append_id3_frame(id3::Bytes& buffer, std::string_view id, id3::ByteView body, int version) {
  const auto header = id3::id3_frame_header(id, body.size(), {0, 0}, version);
  buffer.insert(buffer.end(), header.begin(), header.end());
  buffer.insert(buffer.end(), body.begin(), body.end());
}

Result<id3::Bytes> apply_rich_edits(const id3::Id3FrameWalk& walk, const json::Object& plan) {
  // Picture data is only compared when the plan holds a picture list.
  const json::Object report = detail::build_report(walk, plan.contains("__artwork"));
  const detail::UserTexts texts = detail::parse_user_texts(walk.frames);
  auto read = read_plan(walk, report, plan, texts);
  if (!read.ok()) return read.failure();
  const RichEditSet& set = *read;

  // Marks the catalog positions with a field edit, so the copy loop can drop their old frames.
  std::array<bool, kCanonicalFields.size()> edited{};
  for (const auto& edit : set.fields) edited[field_index(*edit.field)] = true;

  // The frame area is written behind room for the header, so the tag needs no second copy.
  id3::Bytes tag(kHeaderBytes, 0);
  bool has_chapter_frames = false;
  // An old frame is dropped if lyrics or chapter edits remove it, if a new picture list replaces
  // all APIC, if a custom edit names its TXXX description, or if it belongs to an edited field.
  for (std::size_t p = 0; p < walk.frames.size(); ++p) {
    const auto& frame = walk.frames[p];
    // Set before the removal checks, so a tag whose chapter frames are all removed still keeps its
    // size.
    if (frame.id == "CHAP" || frame.id == "CTOC") has_chapter_frames = true;
    if (set.lyrics.remove.count(p) || set.chapters.remove.count(p)) continue;
    if (set.artwork != nullptr && frame.id == "APIC") continue;
    const auto* user_text = detail::user_text_at(texts, p);
    // Custom names compare exactly; catalog and barcode TXXX frames are matched case-insensitively
    // through field_of_frame instead.
    if (user_text != nullptr && user_text->ok() &&
        std::any_of(set.custom.begin(), set.custom.end(),
                    [&](const CustomEdit& edit) { return edit.name == (*user_text)->description; })) {
      continue;
    }
    const int field = detail::field_of_frame(frame, user_text);
    if (field != detail::kNoField && edited[static_cast<std::size_t>(field)]) {
      if (frame.id != "COMM") continue;
      // Only a comment with an empty descriptor is the field; comments with descriptors stay.
      auto empty_descriptor = detail::comment_descriptor_empty(frame);
      if (!empty_descriptor.ok()) return empty_descriptor.failure();
      if (*empty_descriptor) continue;
    }
    frame.append_raw(tag);
  }

  // Field edits with no values are pure removals and write nothing.
  for (const auto& edit : set.fields) {
    if (!edit.values.empty()) write_field_frame(tag, edit, walk.version);
  }
  for (const auto& edit : set.custom) {
    if (edit.values.empty()) continue;
    const id3::Bytes encoded = id3::encode_id3_text(checks::join_values(edit.values), walk.version);
    append_id3_frame(tag, "TXXX", id3::view(user_text_body(edit.name, encoded, walk.version)), walk.version);
  }
  if (set.artwork != nullptr) TESK_TRY(write_pictures(tag, *set.artwork, report.get("artwork").as_array(), walk));
  for (const auto& added : set.chapters.add) append_id3_frame(tag, added.id, id3::view(added.body), walk.version);
  for (const auto& added : set.lyrics.add) append_id3_frame(tag, added.id, id3::view(added.body), walk.version);

  // With chapter frames the tag never shrinks, so chapter byte offsets behind it stay meaningful.
  if (has_chapter_frames && tag.size() < walk.extent) tag.resize(static_cast<std::size_t>(walk.extent), 0);
  // The size counts the frame area only, not the ten header bytes.
  const std::uint64_t area_size = tag.size() - kHeaderBytes;
  if (area_size > id3::kMaxTagSize) return fail("Rewritten tag exceeds 16 MiB");

  // Bytes 0 to 5 hold "ID3", the major version, revision 0 and flags 0; bytes 6 to 9 take the
  // syncsafe size, bounded by the check above.
  const std::uint8_t header[] = {'I', 'D', '3', static_cast<std::uint8_t>(walk.version), 0, 0};
  std::copy(std::begin(header), std::end(header), tag.begin());
  const auto size = id3::encode_syncsafe(static_cast<std::uint32_t>(area_size));
  std::copy(size.begin(), size.end(), tag.begin() + 6);
  return tag;
}

}  // namespace tesk::rich
