#pragma once
// Header sniffing for files of unknown extension: does this start of a file begin a media file the indexer can
// take? Both tests look only at the bytes given (any length; the walk hands at most 4,096), allocate nothing and
// never fail.

#include <cstdint>
#include <span>

namespace tesk::media_header {

// The ISO base media file format (MP4, QuickTime and related brands): free/skip boxes, then a file type box whose
// major or a compatible brand is one the indexer plays.
bool sniff_media_header(std::span<const std::uint8_t> bytes);

// MPEG audio: a frame header right behind a leading ID3v2 tag, or, without such a tag, at one of the offsets
// 0 to 1,024.
bool sniff_mpeg_audio(std::span<const std::uint8_t> bytes);

}  // namespace tesk::media_header
