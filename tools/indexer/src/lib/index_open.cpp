#include "lib/index_open.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "lib/bounded_read.hpp"
#include "lib/json.hpp"

namespace tesk::indexer {

namespace {

std::string join_path(const std::string& base, std::string_view name) {
  std::string joined = base;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = "\t\n\v\f\r ";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Reads tracks.tsv on its own thread (or, when no thread can be had, when its rows are asked for). A reader that
// is never asked is told to stop, and waited for, when it goes away.
class TracksBeside {
 public:
  TracksBeside(std::string path, std::string media_root, std::uint64_t expected_rows)
      : path_(std::move(path)), media_root_(std::move(media_root)), expected_rows_(expected_rows) {
    try {
      thread_ = std::thread([this] { read(); });
    } catch (const std::exception&) {
      // Read when the rows are asked for.
    }
  }
  ~TracksBeside() {
    stop_.store(true, std::memory_order_relaxed);
    wait();
  }
  TracksBeside(const TracksBeside&) = delete;
  TracksBeside& operator=(const TracksBeside&) = delete;

  // The rows, with their reservations made on the open's record in the order the rows asked for them: a
  // reservation that fails comes before any failure of the rows that follow it.
  Result<std::vector<TrackRecord>> take(ResourceAdmission& admission) {
    wait();
    if (!tracks_) read();
    TESK_TRY(log_.replay(admission));
    return std::move(*tracks_);
  }

 private:
  void read() {
    try {
      tracks_.emplace(read_tracks_table_noting(path_, media_root_, expected_rows_, log_, stop_));
    } catch (const std::bad_alloc&) {
      tracks_.emplace(fail(kAdmissionExceeded));
    }
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::string path_;
  std::string media_root_;
  std::uint64_t expected_rows_;
  ReservationLog log_;
  std::atomic<bool> stop_{false};
  std::optional<Result<std::vector<TrackRecord>>> tracks_;
  std::thread thread_;
};

// Nothing when an ordinal is at or past the track count; else whether every row's ordinals strictly ascend (no
// ordinal at or below the one before it in its row). One pass over the ordinals for both.
std::optional<bool> rows_ascend_below(const Postings& postings, std::size_t track_count) {
  const std::uint32_t* const ordinals = postings.ordinals.data();
  bool descends = false;
  std::uint32_t highest = 0;
  for (std::size_t r = 0; r < postings.rows(); ++r) {
    const std::size_t begin = static_cast<std::size_t>(postings.offsets[r]);
    const std::size_t end = static_cast<std::size_t>(postings.offsets[r + 1]);
    if (begin == end) continue;
    std::uint32_t row_highest = ordinals[begin];
    for (std::size_t i = begin + 1; i < end; ++i) {
      descends |= ordinals[i] <= ordinals[i - 1];
      row_highest = std::max(row_highest, ordinals[i]);
    }
    highest = std::max(highest, row_highest);
  }
  if (!postings.ordinals.empty() && highest >= track_count) return std::nullopt;
  return !descends;
}

}  // namespace

Result<std::string> resolve_current_generation(const std::string& path) {
  const std::string pointer = join_path(path, "current.txt");
  struct stat info {};
  if (::lstat(pointer.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return path;
    return fail(os_error_text(errno));
  }
  auto text = read_bounded_text(pointer, kCurrentPointerLimit);
  if (!text.ok()) return text.failure();
  const std::string_view name = trim_ascii_space(*text);
  if (name.size() <= kGenerationsPrefix.size() || name.substr(0, kGenerationsPrefix.size()) != kGenerationsPrefix) {
    return fail(kInvalidCurrentPointer);
  }
  for (const char c : name.substr(kGenerationsPrefix.size())) {
    if (c < '0' || c > '9') return fail(kInvalidCurrentPointer);
  }
  return join_path(path, name);
}

LoadedIndex::LoadedIndex(std::string media_root, std::vector<std::uint8_t> key_bytes, Postings postings,
                         std::vector<TrackRecord> tracks, ResourceAdmission admission)
    : media_root_(std::move(media_root)),
      key_bytes_(std::move(key_bytes)),
      postings_(std::move(postings)),
      tracks_(std::move(tracks)),
      admission_(std::move(admission)) {
  // Opened once already by open_index over the same bytes, so this open cannot fail.
  auto map = fst::Map::open(key_bytes_);
  keys_.emplace(*map);
}

Result<LoadedIndex> open_index(const std::string& path) {
  ResourceAdmission admission;
  TESK_TRY(admission.reserve(kOpenReservation));

  auto directory = resolve_current_generation(path);
  if (!directory.ok()) return directory.failure();

  auto text = read_bounded_text(join_path(*directory, "manifest.json"), kManifestLimit);
  if (!text.ok()) return text.failure();
  auto manifest = json::read(*text);
  if (!manifest.ok()) return manifest.failure();
  TESK_TRY(check_manifest_depth(*manifest));
  auto media_root = manifest_media_root(*manifest);
  if (!media_root.ok()) return media_root.failure();
  const json::Object no_keys;
  const json::Object& top = manifest->is_object() ? manifest->as_object() : no_keys;
  if (const json::Value* schema = top.find("schema")) TESK_TRY(check_manifest_schema(*schema));
  std::optional<std::uint64_t> track_count;
  if (const json::Value* tracks = top.find("tracks")) {
    auto count = check_manifest_track_count(*tracks);
    if (!count.ok()) return count.failure();
    track_count = *count;
  }

  // tracks.tsv is read on a thread of its own while the key map and the postings are read here. Its reservations
  // are noted and made only after the postings, and its outcome is looked at only then: the steps keep their order.
  TracksBeside tracks_beside(join_path(*directory, "tracks.tsv"), *media_root, track_count.value_or(0));

  auto key_bytes = read_bounded_file(join_path(*directory, "keys.fst"), kKeysFileLimit, admission);
  if (!key_bytes.ok()) return key_bytes.failure();
  auto map = fst::Map::open(*key_bytes);
  if (!map.ok()) return fail(map.message());
  if (map->len() > kMaxKeys) return fail(kAdmissionExceeded);

  auto postings = read_postings_table(join_path(*directory, "postings.tsv"), *map, admission);
  if (!postings.ok()) return postings.failure();
  auto tracks = tracks_beside.take(admission);
  if (!tracks.ok()) return tracks.failure();

  if (track_count && *track_count != tracks->size()) return fail("manifest track count disagrees");
  if (const json::Value* keys = top.find("keys")) TESK_TRY(check_manifest_key_count(*keys, map->len()));
  auto ascend = rows_ascend_below(*postings, tracks->size());
  if (!ascend) return fail("index posting references an unknown track");
  postings->rows_ascend = *ascend;

  return LoadedIndex(std::move(media_root).value(), std::move(key_bytes).value(), std::move(postings).value(),
                     std::move(tracks).value(), std::move(admission));
}

}  // namespace tesk::indexer
