#pragma once
// PRIV archive frames: the bytes a conversion displaces stay inside the new tag, so nothing is lost and a later
// conversion back can restore them. This layout is a stored format: later versions must keep recognising it.
//
// Original-frame archive body: owner "org.tesk.tonewright.id3.original", 0, "TTW1", the major version (3 or 4) of
// the tag the frame was stored in, then the frame exactly as stored (header and body).
// Source-tag archive body: owner "org.tesk.tonewright.id3.source", 0, "TTW1", then the complete source tag
// (header through footer). It has no version byte: the archived tag's header names its version.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "id3/id3.hpp"

namespace tesk::archive {

inline constexpr std::string_view kOriginalOwner = "org.tesk.tonewright.id3.original";
inline constexpr std::string_view kSourceOwner = "org.tesk.tonewright.id3.source";
inline constexpr std::string_view kArchiveMark = "TTW1";

// Owner, zero byte and mark: 37 bytes for the original-frame archive, 35 for the source-tag archive.
inline constexpr std::size_t kOriginalPrefixLength = kOriginalOwner.size() + 1 + kArchiveMark.size();
inline constexpr std::size_t kSourcePrefixLength = kSourceOwner.size() + 1 + kArchiveMark.size();

// True when the frame already is an original-frame archive (PRIV, no flags, body starting with the 37-byte
// prefix; a body of exactly 37 bytes counts). Such a frame is never wrapped a second time.
bool is_original_archive(const id3::Id3Frame& frame);

// The complete PRIV frame (header and body) archiving one frame for a tag of target_version. An existing archive
// keeps its body unchanged and is only rewritten in the size form of the target. Never fails.
id3::Bytes build_original_archive_frame(const id3::Id3Frame& frame, std::uint8_t source_version,
                                        std::uint8_t target_version);

// The frame an original-frame archive restores when converting to target_version: PRIV, no flags, a body longer
// than 37 bytes with the prefix, a version byte equal to target_version, and archived bytes that walk strictly
// as exactly one frame of that version. Anything else restores nothing (the PRIV frame is then carried as is).
std::optional<id3::Id3Frame> restore_original_archive(const id3::Id3Frame& frame, int target_version);

// The body of a source-tag archive: the 35-byte prefix, then the source tag bytes.
id3::Bytes build_source_archive_body(id3::ByteView source_tag);

// The complete PRIV frame of a source-tag archive for a tag of target_version.
id3::Bytes build_source_archive_frame(id3::ByteView source_tag, int target_version);

}  // namespace tesk::archive
