#pragma once
// The media-root walk: one root's folders read breadth first, its karaoke candidates (audio and video files, MP3+G
// ZIP bundles, UltraStar songs) found and paired with CD+G sidecars, and each candidate turned into a track record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/admission.hpp"
#include "lib/index_format.hpp"
#include "lib/result.hpp"

namespace tesk::indexer {

enum class MediaKind { Video, Audio, ZipBundle, UltraStarSong };

// One row of the media extension table.
struct MediaExtensionRow {
  std::string_view extension;
  MediaKind kind;
  bool pairs_cdg;  // a playable file that takes the CD+G file of its name
  bool operator==(const MediaExtensionRow&) const = default;
};

inline constexpr std::array<MediaExtensionRow, 14> kMediaExtensions{{
    {"avi", MediaKind::Video, true},   {"flac", MediaKind::Audio, true},
    {"m4a", MediaKind::Audio, true},   {"m4v", MediaKind::Video, true},
    {"mkv", MediaKind::Video, true},   {"mov", MediaKind::Video, true},
    {"mp3", MediaKind::Audio, true},   {"mp4", MediaKind::Video, true},
    {"ogg", MediaKind::Audio, true},   {"opus", MediaKind::Audio, true},
    {"wav", MediaKind::Audio, true},   {"webm", MediaKind::Video, true},
    {"zip", MediaKind::ZipBundle, false}, {"txt", MediaKind::UltraStarSong, false},
}};

// The row of an extension given without its dot, ASCII letters compared without case; an extension of 16 bytes or
// more is never looked up.
std::optional<MediaExtensionRow> classify_media_extension(std::string_view extension);

// Where a CD+G file and a playable file meet: the same folder and file stems that fold to the same name.
struct CompanionKey {
  std::string folder;  // the parent folder's path, empty when the path has none
  std::string stem;    // the folded file name without its last extension
  bool operator==(const CompanionKey&) const = default;
};
// Folder by path components, then stem bytes.
bool operator<(const CompanionKey& a, const CompanionKey& b);

inline constexpr const char* kInvalidCompanionName = "invalid UTF-8 companion name";

// The key of a file path; fails when the file name has no stem or the stem is not UTF-8.
Result<CompanionKey> make_companion_key(std::string_view path);

// The path below the root with the root's components removed, "/" between the rest. A backslash is an ordinary
// file-name character and stays. A path outside the root comes back whole.
std::string relative_media_path(std::string_view root, std::string_view path);

// The CD+G content test on the first packets of a file of the given size: at most 300 packets of 24 bytes.
bool looks_like_cdg_packets(std::span<const std::uint8_t> packets);

// The bounds of one walk. The defaults are the walk's own; tests lower them to reach each one.
inline constexpr std::uint64_t kMaxFolderLevel = 64;
inline constexpr std::uint64_t kMaxFoldersRead = 100000;
inline constexpr std::uint64_t kMaxFolderEntries = 1000000;
inline constexpr std::uint64_t kMaxPendingFolders = 100000;
inline constexpr std::uint64_t kMaxWalkCandidates = 500000;
struct WalkLimits {
  std::uint64_t level = kMaxFolderLevel;
  std::uint64_t folders = kMaxFoldersRead;
  std::uint64_t entries = kMaxFolderEntries;
  std::uint64_t pending = kMaxPendingFolders;
  std::uint64_t candidates = kMaxWalkCandidates;  // with the tracks of the earlier roots
  // Files opened and first read in batches where the system can (io_uring); false reads them one by one, as a
  // system without the ring does.
  bool batch_reads = true;
};

inline constexpr const char* kNestingTooDeep = "Media folder nesting exceeded the safe depth limit: ";
inline constexpr const char* kTooManyFolders = "Media folder exceeded the safe directory limit";
inline constexpr const char* kTooManyEntries = "Media folder exceeded the safe entry limit";

// The tracks of one media root, paths relative to the root, in the order of their path components. root is the
// root's canonical text, index its place among count roots, tracks_so_far the tracks the roots before it gave.
Result<std::vector<TrackRecord>> scan_media_root(std::string_view root, std::size_t index, std::size_t count,
                                                 std::uint64_t tracks_so_far, ResourceAdmission& admission);
Result<std::vector<TrackRecord>> scan_media_root(std::string_view root, std::size_t index, std::size_t count,
                                                 std::uint64_t tracks_so_far, ResourceAdmission& admission,
                                                 const WalkLimits& limits);

}  // namespace tesk::indexer
