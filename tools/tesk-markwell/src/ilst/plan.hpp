#pragma once
// Applying an edit plan to the MP4 item list, and the bytes of an item list for the save.

#include "ilst/model.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::ilst {

inline constexpr const char* kEditsObject = "Edits must be an object";
inline constexpr const char* kUnknownField = "Unknown metadata field";
inline constexpr const char* kValuesObject = "__values must be an object";
inline constexpr const char* kCustomObject = "__custom must be an object";
inline constexpr const char* kFieldsStrings = "Fields must be strings";
inline constexpr const char* kInvalidField = "Invalid metadata field";
inline constexpr const char* kUnsupportedData = " has unsupported data; original preserved";
inline constexpr const char* kNumberRange = "MP4 numeric values must be 0\u201365535";
inline constexpr const char* kTotalRange = "MP4 totals must be 0\u201365535";
inline constexpr const char* kBpmTotal = "BPM cannot have a total";
inline constexpr const char* kUnknownMultiple = "Unknown multiple-value field";
inline constexpr const char* kMultipleUnsupported = "Multiple-value field contains unsupported data";
inline constexpr const char* kTooManyCustom = "At most 128 custom edits are supported";
inline constexpr const char* kDuplicateCustom = "Duplicate MP4 custom identity";
inline constexpr const char* kArtworkArray = "Artwork must be an array";
inline constexpr const char* kTooManyNewPictures = "At most 64 pictures are supported";
inline constexpr const char* kPictureTypeOther =
    "MP4 pictures have no type or description; use Other and an empty description";

inline constexpr std::size_t kMaxCustomEdits = 128;
inline constexpr std::size_t kMaxNewPictures = 64;
inline constexpr std::size_t kMaxFieldBytes = 65536;

// Edits the working list in place; the list as read is its state on entry. On failure the list is half edited and
// must be thrown away. Edited atoms move to the end of the list in the order of the edits.
Status apply_ilst_plan(const json::Value& plan, AtomList& working);

// The complete `ilst` box of a list: untouched values keep their stored code, version, locale and payload; values
// built in memory are written from their kind.
Bytes encode_ilst(const AtomList& atoms);

}  // namespace tesk::ilst
