#pragma once
// The shared report and edit model of ID3v2.3/2.4 tags: what a tag holds in canonical fields, values, custom
// fields and pictures and what may be edited (the rich report), and a plan applied to produce the new tag.

#include <cstdint>
#include <memory>
#include <string_view>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "rich/catalog.hpp"

namespace tesk::rich {

inline constexpr std::size_t kMaxRawEntries = 512;
inline constexpr std::size_t kMaxCustomRecords = 512;
inline constexpr std::size_t kMaxCustomValueChars = 1024;
inline constexpr std::size_t kMaxWarnings = 128;
inline constexpr std::uint64_t kMaxPictureRecordBytes = 8388608;

// The report of a tag; never fails and changes nothing.
json::Object build_id3_report(const id3::Id3FrameWalk& walk);

// A picture as reports show it: mime, type, description, data (Base64), sourceIndex, readOnly. The record copies
// the picture's bytes unless data_keeper keeps them alive, which the record then shares.
json::Object build_artwork_record(std::string_view mime, std::uint8_t type, std::string_view description,
                                  id3::ByteView data, std::uint64_t source_index,
                                  std::shared_ptr<const void> data_keeper = nullptr);

// Whether the frame belongs to the catalog field.
bool frame_matches_field(const id3::Id3Frame& frame, const CanonicalField& field);
// Whether the frame belongs to any catalog field.
bool frame_carries_field(const id3::Id3Frame& frame);

// An optional object member of a plan: nullptr when absent, the object, or "<key> must be an object".
Result<const json::Object*> get_optional_object(const json::Object& object, std::string_view key);

// Reads the plan against the tag and its report and writes the new tag of the same version.
Result<id3::Bytes> apply_rich_edits(const id3::Id3FrameWalk& walk, const json::Object& plan);

// Appends one frame with zero flags: syncsafe body size for version 4, plain big-endian otherwise.
void append_id3_frame(id3::Bytes& buffer, std::string_view id, id3::ByteView body, int version);

}  // namespace tesk::rich
