#include "main/media_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "checks/checks.hpp"
#include "lib/bounded_read.hpp"
#include "lib/progress.hpp"
#include "lib/search_keys.hpp"
#include "lib/utf8.hpp"
#include "main/ascii_text.hpp"
#include "main/media_tags.hpp"
#include "main/ultrastar.hpp"
#include "main/zip_package.hpp"
#include "media_header/media_header.hpp"
#include "providers/providers.hpp"
#include "regular_file/regular_file.hpp"
#include "unicode_fold/unicode_fold.hpp"

namespace tesk::indexer {

std::optional<MediaExtensionRow> classify_media_extension(std::string_view extension) {
  if (extension.size() >= 16) return std::nullopt;
  for (const MediaExtensionRow& row : kMediaExtensions)
    if (equals_ignoring_ascii_case(extension, row.extension)) return row;
  return std::nullopt;
}

bool operator<(const CompanionKey& a, const CompanionKey& b) {
  if (a.folder != b.folder) return precedes_by_path_components(a.folder, b.folder);
  return a.stem < b.stem;
}

namespace {

// The parent folder of a path ("/" for a file right under it) and the file name.
std::pair<std::string_view, std::string_view> split_parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

std::string child_path(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The components of a path, in order; empty components (repeated or trailing slashes) are not components.
template <class Visit>
void for_each_component(std::string_view path, Visit visit) {
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) visit(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

Result<CompanionKey> make_companion_key(std::string_view path) {
  const auto [folder, name] = split_parent(path);
  const std::string_view stem = media_path_stem(name);
  if (stem.empty() || !utf8::is_valid(stem)) return fail(kInvalidCompanionName);
  return CompanionKey{std::string(folder), unicode::fold_text(stem)};
}

std::string relative_media_path(std::string_view root, std::string_view path) {
  std::vector<std::string_view> root_parts;
  for_each_component(root, [&](std::string_view part) { root_parts.push_back(part); });
  std::size_t matched = 0;
  bool inside = true;
  std::string relative;
  for_each_component(path, [&](std::string_view part) {
    if (inside && matched < root_parts.size()) {
      if (part == root_parts[matched]) {
        ++matched;
        return;
      }
      inside = false;
    }
    if (!relative.empty()) relative.push_back('/');
    relative.append(part);
  });
  if (!inside || matched < root_parts.size()) return std::string(path);
  return relative;
}

bool looks_like_cdg_packets(std::span<const std::uint8_t> packets) {
  constexpr std::size_t kPacket = 24;
  const std::uint64_t n = packets.size() / kPacket;
  std::uint64_t commands = 0;
  std::uint64_t instructions = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    const std::uint8_t* packet = packets.data() + p * kPacket;
    if ((packet[0] & 0x3F) != 9) continue;
    ++commands;
    switch (packet[1] & 0x3F) {
      case 1: case 2: case 6: case 20: case 24: case 30: case 31: case 38:
        ++instructions;
        break;
      default:
        break;
    }
  }
  return commands >= 1 && instructions >= 1 && 2 * commands >= n && 3 * instructions >= commands;
}

namespace {

constexpr std::uint64_t kSniffBytes = 4096;
constexpr std::uint64_t kCdgPacketBytes = 24;
constexpr std::uint64_t kCdgTestPackets = 300;
constexpr const char* kNotRegular = "not a regular file";

enum class EntryKind { Link, Folder, Other };

EntryKind entry_kind(int folder_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_LNK: return EntryKind::Link;
    case DT_DIR: return EntryKind::Folder;
    case DT_UNKNOWN: break;
    default: return EntryKind::Other;
  }
  struct stat info {};
  if (::fstatat(folder_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  if (S_ISLNK(info.st_mode)) return EntryKind::Link;
  if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

// The entry's own metadata (links not followed) when it names a regular file.
std::optional<struct stat> regular_file_info(int folder_fd, const char* name) {
  struct stat info {};
  if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info;
}

// The first length bytes of the regular file at path, exactly, or none.
std::optional<Bytes> read_file_start(const std::string& path, std::uint64_t length, bool up_to) {
  auto file = core::open_regular_file(path, kNotRegular);
  if (!file) return std::nullopt;
  if (up_to) length = std::min(length, file->size);
  auto bytes = read_bounded_at(file->descriptor.get(), 0, length, length);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool passes_header_test(const std::string& path) {
  const auto start = read_file_start(path, kSniffBytes, true);
  return start && (media_header::sniff_media_header(*start) || media_header::sniff_mpeg_audio(*start));
}

bool passes_cdg_content_test(const std::string& path, std::uint64_t size) {
  if (size == 0 || size % kCdgPacketBytes != 0) return false;
  const std::uint64_t packets = std::min(size / kCdgPacketBytes, kCdgTestPackets);
  const auto start = read_file_start(path, packets * kCdgPacketBytes, false);
  return start && looks_like_cdg_packets(*start);
}

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using FolderHandle = std::unique_ptr<DIR, FolderCloser>;

Result<FolderHandle> open_folder(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error_text(errno));
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  return FolderHandle(folder);
}

// The walk of one root: its queue, counters, candidates and CD+G index.
class RootScan {
 public:
  RootScan(std::string_view root, std::size_t index, std::size_t count, std::uint64_t before,
           ResourceAdmission& admission, const WalkLimits& limits)
      : root_(root), index_(index), count_(count), before_(before), admission_(admission), limits_(limits) {}

  Result<std::vector<TrackRecord>> run() {
    timer_.start();
    report_walk_start(index_, count_, before_, root_);
    pending_.emplace_back(std::string(root_), 0);
    while (!pending_.empty()) {
      auto [folder, level] = std::move(pending_.front());
      pending_.pop_front();
      TESK_TRY(read_folder(folder, level));
    }
    return make_tracks();
  }

 private:
  Status read_folder(const std::string& folder, std::uint64_t level) {
    if (level > limits_.level) return fail(kNestingTooDeep + folder);
    if (++folders_ > limits_.folders) return fail(kTooManyFolders);
    auto handle = open_folder(folder);
    if (!handle) return handle.failure();
    const int folder_fd = ::dirfd(handle->get());
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(handle->get());
      if (entry == nullptr) {
        if (errno != 0) return fail(os_error_text(errno));
        return {};
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (++entries_ > limits_.entries) return fail(kTooManyEntries);
      if (timer_.due()) report_walk(index_, count_, entries_, before_, candidates_.size());
      switch (entry_kind(folder_fd, *entry)) {
        case EntryKind::Link:
          break;
        case EntryKind::Folder:
          TESK_TRY(queue_folder(child_path(folder, name), level + 1));
          break;
        case EntryKind::Other:
          TESK_TRY(handle_file(folder_fd, entry->d_name, child_path(folder, name)));
          break;
      }
    }
  }

  Status queue_folder(std::string path, std::uint64_t level) {
    if (!utf8::is_valid(path)) return fail("invalid UTF-8 directory");
    TESK_TRY(check_index_field(path));
    TESK_TRY(admission_.reserve(2 * path.size() + 80));
    if (pending_.size() >= limits_.pending) return fail(kAdmissionExceeded);
    pending_.emplace_back(std::move(path), level);
    return {};
  }

  Status handle_file(int folder_fd, const char* name, std::string path) {
    // Only regular files are looked at: a FIFO, socket or device under a media name is never opened.
    if (!regular_file_info(folder_fd, name)) return {};
    const auto row = classify_media_extension(media_path_extension(path));
    bool candidate = false;
    if (!row)
      candidate = passes_header_test(path);
    else if (row->kind == MediaKind::ZipBundle)
      candidate = read_zip_package(path).ok();
    else if (row->kind == MediaKind::UltraStarSong)
      candidate = read_ultrastar_header(path).has_value();
    else
      candidate = true;
    if (candidate) return add_candidate(std::move(path));
    return consider_cdg(folder_fd, name, std::move(path));
  }

  Status add_candidate(std::string path) {
    if (before_ + candidates_.size() >= limits_.candidates) return fail(kAdmissionExceeded);
    if (!utf8::is_valid(path)) return fail("invalid UTF-8 media path");
    TESK_TRY(check_index_field(path));
    TESK_TRY(admission_.reserve(2 * path.size() + 64));
    candidates_.push_back(std::move(path));
    return {};
  }

  Status consider_cdg(int folder_fd, const char* name, std::string path) {
    const auto info = regular_file_info(folder_fd, name);
    if (!info) return {};
    if (!equals_ignoring_ascii_case(media_path_extension(path), "cdg") &&
        !passes_cdg_content_test(path, static_cast<std::uint64_t>(info->st_size)))
      return {};
    if (!utf8::is_valid(path)) return fail("invalid UTF-8 CDG path");
    TESK_TRY(check_index_field(path));
    TESK_TRY(admission_.reserve(4 * path.size() + 256));
    auto key = make_companion_key(path);
    if (!key) return key.failure();
    auto [place, added] = cdg_files_.try_emplace(std::move(*key), std::move(path));
    // Two CD+G files of one name: neither is taken.
    if (!added) place->second.reset();
    return {};
  }

  Result<std::vector<TrackRecord>> make_tracks() {
    std::sort(candidates_.begin(), candidates_.end(),
              [](const std::string& a, const std::string& b) { return precedes_by_path_components(a, b); });
    const std::uint64_t total = candidates_.size();
    TESK_TRY(admission_.reserve(128 * total));
    report_metadata_start(index_, count_, before_, total);
    std::vector<TrackRecord> tracks;
    tracks.reserve(candidates_.size());
    for (const std::string& candidate : candidates_) {
      TrackRecord track;
      name_fields(candidate, track);
      const std::string_view extension = media_path_extension(candidate);
      if (equals_ignoring_ascii_case(extension, "txt")) {
        auto song = read_ultrastar_header(candidate);
        if (!song) continue;
        track.artist = std::move(song->artist);
        track.title = std::move(song->title);
      }
      const MediaTagAnswer tags = read_media_tags(candidate);
      if (tags.kind == MediaTagAnswer::Kind::None) track.provider.clear();
      if (tags.kind == MediaTagAnswer::Kind::Code) track.provider = tags.code;
      if (timer_.due()) report_metadata(index_, count_, before_, tracks.size(), total);
      TESK_TRY(admission_.reserve(2 * (track.artist.size() + track.title.size() + track.provider.size()) +
                                  4 * candidate.size()));
      track.media_path = relative_media_path(root_, candidate);
      const auto row = classify_media_extension(extension);
      if (!row || row->pairs_cdg) {
        auto key = make_companion_key(candidate);
        if (!key) return key.failure();
        const auto found = cdg_files_.find(*key);
        if (found != cdg_files_.end() && found->second) track.cdg_path = relative_media_path(root_, *found->second);
      }
      track.ordinal = static_cast<std::uint32_t>(tracks.size());
      tracks.push_back(std::move(track));
    }
    return tracks;
  }

  // Artist, title and provider from the file name: a bracketed provider code at the start or end of the stem is
  // taken off, then the first " - " parts artist from title when both sides hold more than white space.
  static void name_fields(std::string_view path, TrackRecord& track) {
    std::string_view stem = media_path_stem(split_parent(path).second);
    if (!utf8::is_valid(stem)) stem = {};
    providers::ProviderSplit split = providers::split_provider_value(stem);
    track.provider = split.code.value_or("");
    const std::string_view text = split.name;
    const std::size_t dash = text.find(" - ");
    if (dash != std::string_view::npos) {
      const std::string_view artist = checks::trim_white_space(text.substr(0, dash));
      const std::string_view title = checks::trim_white_space(text.substr(dash + 3));
      if (!artist.empty() && !title.empty()) {
        track.artist = artist;
        track.title = title;
        return;
      }
    }
    track.title = checks::trim_white_space(text);
  }

  std::string_view root_;
  std::size_t index_;
  std::size_t count_;
  std::uint64_t before_;
  ResourceAdmission& admission_;
  const WalkLimits& limits_;
  ProgressTimer timer_;
  std::deque<std::pair<std::string, std::uint64_t>> pending_;
  std::uint64_t folders_ = 0;
  std::uint64_t entries_ = 0;
  std::vector<std::string> candidates_;
  std::map<CompanionKey, std::optional<std::string>> cdg_files_;  // none: ambiguous
};

}  // namespace

Result<std::vector<TrackRecord>> scan_media_root(std::string_view root, std::size_t index, std::size_t count,
                                                 std::uint64_t tracks_so_far, ResourceAdmission& admission,
                                                 const WalkLimits& limits) {
  try {
    return RootScan(root, index, count, tracks_so_far, admission, limits).run();
  } catch (const std::bad_alloc& error) {
    return fail(error.what());
  }
}

Result<std::vector<TrackRecord>> scan_media_root(std::string_view root, std::size_t index, std::size_t count,
                                                 std::uint64_t tracks_so_far, ResourceAdmission& admission) {
  return scan_media_root(root, index, count, tracks_so_far, admission, WalkLimits{});
}

}  // namespace tesk::indexer
