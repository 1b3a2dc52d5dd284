/*
 * Maps ID3 frames to catalog field indices so the report and the edit path read a tag the same
 * way. A TXXX frame belongs to catalog or barcode by its description in any ASCII case. Any other
 * frame is matched by its four-byte identifier, first against every field's main frame and then
 * against the aliases, using word tables built on first use. The other helpers parse TXXX frames
 * once per position, test COMM descriptors and read optional JSON objects.
 */
#include "rich/frames.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "id3/text.hpp"
#include "rich/rich.hpp"

namespace tesk::rich {

namespace detail {

namespace {

// Positions in kCanonicalFields; the static_asserts stop the build if the table is reordered.
constexpr int kCatalogIndex = 20;
constexpr int kBarcodeIndex = 21;
constexpr int kYearIndex = 3;
static_assert(kCanonicalFields[kCatalogIndex].name == "catalog");
static_assert(kCanonicalFields[kBarcodeIndex].name == "barcode");
static_assert(kCanonicalFields[kYearIndex].name == "year");

// Frame identifiers are four bytes, compared as one word; anything else (an empty alias) matches nothing.
std::uint32_t id_word(std::string_view id) {
  std::uint32_t word = 0;
  // Both sides of each comparison are built this way, so equality holds whatever the byte order.
  if (id.size() == 4) std::memcpy(&word, id.data(), 4);
  return word;
}

struct CatalogWords {
  std::array<std::uint32_t, kCanonicalFields.size()> frame{};
  std::array<std::uint32_t, kCanonicalFields.size()> alias{};
};

// A function-local static, initialized once on the first call, even across threads.
const CatalogWords& catalog_words() {
  static const CatalogWords words = [] {
    CatalogWords out;
    for (std::size_t i = 0; i < kCanonicalFields.size(); ++i) {
      out.frame[i] = id_word(kCanonicalFields[i].id3_frame);
      out.alias[i] = id_word(kCanonicalFields[i].id3_alias);
    }
    return out;
  }();
  return words;
}

}  // namespace

int field_of_frame(const id3::Id3Frame& frame, const Result<checks::UserText>* user_text) {
  if (frame.has_id("TXXX")) {
    if (user_text == nullptr || !user_text->ok()) return kNoField;
    const auto& description = (*user_text)->description;
    if (checks::equals_ascii_ci(description, kCanonicalFields[kCatalogIndex].txxx_description)) return kCatalogIndex;
    if (checks::equals_ascii_ci(description, kCanonicalFields[kBarcodeIndex].txxx_description)) return kBarcodeIndex;
    return kNoField;
  }
  const std::uint32_t word = id_word(frame.id);
  // Empty aliases are stored as zero, so a zero word would otherwise match title, the first field
  // with no alias.
  if (word == 0) return kNoField;
  const CatalogWords& words = catalog_words();
  for (std::size_t i = 0; i < words.frame.size(); ++i) {
    if (words.frame[i] == word) return static_cast<int>(i);
  }
  // Aliases are searched only after every main frame, so TYER maps to year through its alias.
  for (std::size_t i = 0; i < words.alias.size(); ++i) {
    if (words.alias[i] == word) return static_cast<int>(i);
  }
  return kNoField;
}

UserTexts parse_user_texts(std::span<const id3::Id3Frame> frames) {
  // Sized to the frame list so positions line up with walk.frames; a failed parse stays as a
  // failed result.
  UserTexts parsed(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].has_id("TXXX")) parsed[i].emplace(checks::parse_user_text_frame(frames[i]));
  }
  return parsed;
}

Result<bool> comment_descriptor_empty(const id3::Id3Frame& frame) {
  auto parts = id3::parse_comment_descriptor(id3::view(frame.body));
  if (!parts.ok()) return parts.failure();
  // The descriptor is decoded with the frame's own encoding byte, body[0].
  auto descriptor = id3::id3_text_decode_trimmed(parts->descriptor, frame.body[0]);
  if (!descriptor.ok()) return descriptor.failure();
  return descriptor->empty();
}

}  // namespace detail

// Unlike field_of_frame, this parses the TXXX frame on each call and compares identifiers as
// strings.
bool frame_matches_field(const id3::Id3Frame& frame, const CanonicalField& field) {
  if (!field.txxx_description.empty()) {
    if (frame.id != "TXXX") return false;
    const auto user_text = checks::parse_user_text_frame(frame);
    return user_text.ok() && checks::equals_ascii_ci(user_text->description, field.txxx_description);
  }
  return frame.id == field.id3_frame || (!field.id3_alias.empty() && frame.id == field.id3_alias);
}

bool frame_carries_field(const id3::Id3Frame& frame) {
  if (frame.id == "TXXX") {
    const auto user_text = checks::parse_user_text_frame(frame);
    return detail::field_of_frame(frame, &user_text) != detail::kNoField;
  }
  return detail::field_of_frame(frame, nullptr) != detail::kNoField;
}

Result<const json::Object*> get_optional_object(const json::Object& object, std::string_view key) {
  const json::Value* member = object.find(key);
  // Absent gives a null pointer as success; present but not an object gives a failure naming the
  // key.
  if (member == nullptr) return static_cast<const json::Object*>(nullptr);
  if (!member->is_object()) return fail(std::string(key) + " must be an object");
  return &member->as_object();
}

}  // namespace tesk::rich
