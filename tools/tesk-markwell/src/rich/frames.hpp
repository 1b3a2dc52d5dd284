#pragma once
// How frames map to catalog fields, shared by the report and the edit path so both read a tag the same way.

#include <optional>
#include <vector>

#include "checks/checks.hpp"
#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "rich/catalog.hpp"

namespace tesk::rich::detail {

inline constexpr int kNoField = -1;

inline bool is_flagged(const id3::Id3Frame& frame) { return frame.flags[0] != 0 || frame.flags[1] != 0; }

// CATALOGNUMBER or BARCODE in any ASCII letter case.
inline bool is_reserved_custom_name(std::string_view name) {
  return checks::equals_ascii_ci(name, kReservedCustomNames[0]) ||
         checks::equals_ascii_ci(name, kReservedCustomNames[1]);
}

// The catalog index of the field a frame belongs to, or kNoField. For a TXXX frame, user_text is its parse
// (a frame that does not parse belongs to no field).
int field_of_frame(const id3::Id3Frame& frame, const Result<checks::UserText>* user_text);

// The tag's TXXX frames parsed once; other positions hold nothing.
using UserTexts = std::vector<std::optional<Result<checks::UserText>>>;
UserTexts parse_user_texts(std::span<const id3::Id3Frame> frames);
inline const Result<checks::UserText>* user_text_at(const UserTexts& texts, std::size_t position) {
  return texts[position] ? &*texts[position] : nullptr;
}

// Whether a COMM frame's descriptor, decoded and trimmed, is empty (or the split or decoding message).
Result<bool> comment_descriptor_empty(const id3::Id3Frame& frame);

// The report; without picture_data the artwork records carry an empty data text, for readers of a plan that
// has no picture list to compare with them.
json::Object build_report(const id3::Id3FrameWalk& walk, bool picture_data);

}  // namespace tesk::rich::detail
