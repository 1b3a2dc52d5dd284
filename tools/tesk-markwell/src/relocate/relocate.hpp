#pragma once
// Moving CHAP byte offsets when the bytes in front of the audio change size. Offsets are rewritten in the tag
// bytes about to be stored; every chapter frame is checked before it is trusted, and anything doubtful refuses
// the edit rather than guessing.

#include <cstdint>
#include <span>
#include <vector>

#include "id3/id3.hpp"
#include "lib/result.hpp"

namespace tesk::relocate {

// For files that begin with the tag: old_walk is the tag before the edit, tag the rewritten tag (its whole
// length is the new extent). On failure the buffer may hold some moved offsets and must be discarded.
Status relocate_leading_tag_chapter_offsets(const id3::Id3FrameWalk& old_walk, std::span<std::uint8_t> tag);

// DSDIFF: the ID3 tag sits in a chunk of its own, and the sound data moves by the planned span replacements in
// front of it. All positions are positions in the old file.
struct SoundChunk {
  std::uint64_t position = 0;   // of the chunk header ("DSD " or "DST "); the data starts 12 bytes later
  std::uint64_t data_size = 0;
};
struct SpanReplacement {
  std::uint64_t position = 0;
  std::uint64_t old_length = 0;
  std::uint64_t new_length = 0;
};
Status relocate_chapter_offsets(std::span<std::uint8_t> tag, const std::vector<SoundChunk>& sound_chunks,
                                const std::vector<SpanReplacement>& replacements);

}  // namespace tesk::relocate
