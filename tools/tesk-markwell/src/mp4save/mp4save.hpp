#pragma once
// Writing a new metadata item list into an MP4 file in place, over the caller's stream.
//
// The `ilst` under moov/udta/meta is replaced (udta, and a meta full box with an "mdir" handler, are created when
// absent). Every enclosing box gets its new size, 64-bit size fields stay 64-bit. Free or skip boxes next to the
// item list are used first, so an edit that fits moves no byte of the rest of the file; an edit that does not fit
// leaves 1,024 bytes of free space behind the new list. When the bytes behind the metadata move, every absolute
// offset that points at them moves with them: stco and co64 chunk offsets, tfhd base data offsets and the moof
// offsets of tfra. Offsets the save cannot move (saio in a sample table, iloc), or a 32-bit chunk offset that
// would overflow, refuse the save before anything is written.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::mp4save {

using Bytes = std::vector<std::uint8_t>;

// Room left behind a list that had to grow.
inline constexpr std::uint64_t kPadding = 1024;

inline constexpr const char* kNoMovie = "MP4 file has no movie box to hold metadata";
inline constexpr const char* kChunkOffsetOverflow =
    "MP4 chunk offsets would pass 4 GiB after this edit; original retained";
inline constexpr const char* kUnmodeledOffsets =
    "MP4 file holds absolute offsets this save cannot move (saio or iloc); original retained";
inline constexpr const char* kBoxTooLarge = "MP4 box would pass its 32-bit size after this edit; original retained";
inline constexpr const char* kNoRoomAfterOpenBox =
    "MP4 box running to the end of its parent leaves no place for metadata; original retained";
inline constexpr const char* kTooManyBoxes = "MP4 file holds too many boxes to save";

// Replaces the item list by `ilst_box` (a complete box, header included), or removes it when there is none.
// Flushes the stream on success. On a failure after the first write the stream must not be published.
Status save_ilst(stream::CallerStream& stream, const std::optional<Bytes>& ilst_box);

// How many bytes of a `meta` box's content come before its first child. The ISO form is a full box: 4 bytes of
// version and flags (0 when the content is shorter than that). The QuickTime form is a plain box whose content starts
// with a child box, in practice its handler: the first 4 bytes are a size that fits the content and the next 4 a
// printable type. `head` holds the first min(8, content_length) bytes of the content.
std::uint64_t meta_children_offset(const std::uint8_t* head, std::uint64_t content_length);

// Test-only: when set, sees and may change the item list bytes just before they are written.
void set_ilst_write_hook(std::function<void(Bytes&)> hook);

}  // namespace tesk::mp4save
