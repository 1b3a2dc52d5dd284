#pragma once
// The review entries that combine modules: the compatibility preview of a draft, and the ID3v1 tail review and
// the secondary-tag plan that keeps the tail in line with the leading tag.

#include <cstdint>
#include <span>

#include "id3/id3.hpp"
#include "lib/entry.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::reviews {

// A leading tag crossing the boundary: 16 MiB after its 10-byte header.
inline constexpr std::uint64_t kLeadTagLimit = id3::kMaxTagSize + 10;

// The leading tag as a draft leaves it: the edits applied exactly as the rich metadata entry applies them, chapter
// byte offsets moved to match, and the rewritten tag walked again. Nothing of the caller's is changed.
Result<id3::Id3FrameWalk> walk_drafted_tag(const id3::Id3FrameWalk& walk, const json::Object& draft);

// Applies a draft (rich edits plus the staged ID3v1 plan under "__id3v1") to a leading tag in memory and reviews
// the tail against what the leading tag will hold: the ID3v1 plan report and its bytes.
Result<EntryAnswer> apply_secondary_tag_plan(id3::ByteView lead, std::span<const std::uint8_t> tail, json::Object plan);

// The compatibility preview: the draft's edits applied, chapter offsets moved, then the conversion under "__id3".
Result<EntryAnswer> review_compatibility(id3::ByteView tag, std::string_view request);

}  // namespace tesk::reviews
