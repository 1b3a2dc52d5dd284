#pragma once
// Karaoke ZIP bundles, checked from their metadata alone: the end record, the central directory, and each
// member's local header, name, extra field and data descriptor. Member data is never read, inflated or
// checksummed. Every check here works on bytes its caller has read; the program's package reader does the reading.
// All integers in the archive are little-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace tesk::zip {

using ByteView = std::span<const std::uint8_t>;

// Limits of an archive the indexer takes as a bundle.
inline constexpr std::uint64_t kMinArchiveSize = 22;
inline constexpr std::uint64_t kMaxArchiveSize = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t kEndRecordSize = 22;
inline constexpr std::uint64_t kEndWindow = 65'557;  // the end record and the longest comment
inline constexpr std::uint64_t kMinEntries = 2;
inline constexpr std::uint64_t kMaxEntries = 4'096;
inline constexpr std::uint64_t kMaxDirectorySize = 8'388'608;  // 8 MiB
inline constexpr std::uint64_t kMaxNameLength = 1'024;
inline constexpr std::uint64_t kMaxExpandedTotal = 536'870'912;
inline constexpr std::uint64_t kMaxLocalExtraTotal = 8'388'608;
inline constexpr std::uint64_t kAudioLimit = 268'435'456;    // 256 MiB, the playback input limit
inline constexpr std::uint64_t kGraphicsLimit = 67'108'864;  // 64 MiB, the CDG input limit
inline constexpr std::uint64_t kDirectoryHeaderSize = 46;
inline constexpr std::uint64_t kLocalHeaderSize = 30;
inline constexpr std::uint64_t kSignedDescriptorSize = 16;
inline constexpr std::uint64_t kUnsignedDescriptorSize = 12;

inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

struct ZipEndRecord {
  std::uint32_t directory_offset = 0;
  std::uint32_t directory_size = 0;
  std::uint16_t entry_count = 0;
};

struct ZipMember {
  std::string name;  // the stored name bytes (UTF-8), not folded
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_header_offset = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

struct ZipMetadata {
  std::vector<ZipMember> members;  // in directory order
  std::size_t audio_member = 0;    // positions in members of the chosen MP3 and CD+G members
  std::size_t cdg_member = 0;
};

struct ZipLocalHeader {
  std::uint64_t data_offset = 0;  // local header offset + 30 + name length + extra length
  std::uint32_t name_length = 0;
  std::uint32_t extra_length = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
};

// From a member's local header to the end of its data, and of its data descriptor when it has one.
struct MemberSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Finds the end record in the last min(archive size, 65,557) bytes and checks the directory geometry it gives.
Result<ZipEndRecord> find_end_record(ByteView tail, std::uint64_t archive_size);

// Checks every central directory entry, folds the member names, refuses duplicates and unsafe names, and chooses
// the one MP3+G pair.
Result<ZipMetadata> parse_zip_metadata(ByteView directory, std::uint64_t directory_offset,
                                       std::uint64_t archive_size, std::uint64_t entry_count,
                                       std::uint64_t audio_limit, std::uint64_t graphics_limit);

// Decodes a member's 30-byte local header and holds it against the directory.
Result<ZipLocalHeader> check_local_header(const ZipMember& member, ByteView header, std::uint64_t directory_offset);

// Holds the local name, local extra field and sizes against the directory; local_extra_total is the running total
// of local extra lengths including this member's.
Status check_local_fields(const ZipMember& member, const ZipLocalHeader& header, ByteView local_name,
                          ByteView local_extra, std::uint64_t local_extra_total);

// The member's end offset: behind its data, or behind its data descriptor (bytes read there, 12 to 16 of them, or
// none when flag bit 3 is clear).
Result<std::uint64_t> check_data_descriptor(const ZipMember& member, const ZipLocalHeader& header,
                                            std::uint64_t directory_offset, std::optional<ByteView> descriptor);

// Spans may touch but not overlap.
Status check_member_overlaps(std::vector<MemberSpan> spans);

}  // namespace tesk::zip
