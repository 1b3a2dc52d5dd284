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
#include <cstring>
#include <exception>
#include <thread>

#include "checks/checks.hpp"
#include "lib/bounded_read.hpp"
#include "lib/progress.hpp"
#include "lib/search_keys.hpp"
#include "lib/utf8.hpp"
#include "main/ascii_text.hpp"
#include "main/file_ring.hpp"
#include "main/media_tags.hpp"
#include "main/read_crew.hpp"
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

// The rest of a path behind "root/" when that rest is plain components (no empty ones), as the walk makes its paths.
std::optional<std::string_view> plain_rest_below(std::string_view root, std::string_view path) {
  if (root.empty() || root.back() == '/' || path.size() <= root.size() + 1 || path[root.size()] != '/' ||
      path.substr(0, root.size()) != root)
    return std::nullopt;
  const std::string_view rest = path.substr(root.size() + 1);
  if (rest.front() == '/' || rest.back() == '/' || rest.find("//") != std::string_view::npos) return std::nullopt;
  return rest;
}

std::string relative_media_path(std::string_view root, std::string_view path) {
  // Both split into the same components up to the root's end, so what remains is the answer as it stands.
  if (const auto rest = plain_rest_below(root, path)) return std::string(*rest);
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

// The kind of a folder entry by the type its listing gave it; none when the listing left it untyped.
std::optional<EntryKind> listed_kind(unsigned char type) {
  switch (type) {
    case DT_LNK: return EntryKind::Link;
    case DT_DIR: return EntryKind::Folder;
    case DT_UNKNOWN: return std::nullopt;
    default: return EntryKind::Other;
  }
}

// The kind of a folder entry; an untyped entry is looked up without following it.
EntryKind entry_kind(int folder_fd, unsigned char type, const char* name) {
  if (const auto kind = listed_kind(type)) return *kind;
  struct stat info {};
  if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  if (S_ISLNK(info.st_mode)) return EntryKind::Link;
  if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

// Whether the entry's own metadata (links not followed) names a regular file.
bool is_regular_entry(int folder_fd, const char* name) {
  struct stat info {};
  return ::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// A regular file of the folder being read, opened at most once while the walk looks at it (after its listing typed
// it as one). The bytes read from its start are kept, so the header test, the CD+G content test and the tag read
// share one open and, mostly, one read.
class EntryFile {
 public:
  EntryFile() = default;
  EntryFile(int folder_fd, const char* name) : folder_fd_(folder_fd), name_(name) {}

  // Another entry, nothing opened yet.
  void reset(int folder_fd, const char* name) {
    folder_fd_ = folder_fd;
    name_ = name;
    tried_ = false;
    file_.reset();
    filled_ = 0;
  }

  // The file as a batch opened it (none when the open failed or it is no regular file), with its first `filled`
  // bytes already in `buffer()`: it is not opened again.
  void opened_ahead(std::optional<core::RegularFile> file, std::uint64_t filled) {
    tried_ = true;
    file_ = std::move(file);
    filled_ = file_ ? filled : 0;
  }
  std::uint8_t* buffer() { return bytes_.data(); }

  // The open file's descriptor, handed over to be closed with others; none when nothing is open.
  core::FileDescriptor release() {
    if (!file_) return {};
    core::FileDescriptor descriptor = std::move(file_->descriptor);
    file_.reset();
    return descriptor;
  }

  // The open file, or none when it is no regular file or cannot be opened (tried once).
  const core::RegularFile* file() {
    if (!tried_) {
      tried_ = true;
      auto opened = core::open_listed_regular_file(folder_fd_, name_, kNotRegular);
      if (opened) file_ = std::move(*opened);
    }
    return file_ ? &*file_ : nullptr;
  }

  // Exactly the first `length` bytes of the file, or none when they cannot all be read.
  std::optional<std::span<const std::uint8_t>> start(std::uint64_t length) {
    const core::RegularFile* open = file();
    if (!open || length > bytes_.size()) return std::nullopt;
    while (filled_ < length) {
      const ssize_t got = ::pread(open->descriptor.get(), bytes_.data() + filled_, length - filled_,
                                  static_cast<off_t>(filled_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      filled_ += static_cast<std::uint64_t>(got);
    }
    return std::span<const std::uint8_t>(bytes_.data(), length);
  }

  // The provider the file's own tags name.
  MediaTagAnswer tags(std::string_view extension) {
    const core::RegularFile* open = file();
    if (!open) return MediaTagAnswer::no_decision();
    const auto first = start(std::min(kSniffBytes, open->size));
    return read_media_tags(open->descriptor.get(), open->size, first.value_or(std::span<const std::uint8_t>()),
                           extension);
  }

 private:
  int folder_fd_ = -1;
  const char* name_ = nullptr;
  bool tried_ = false;
  std::optional<core::RegularFile> file_;
  std::array<std::uint8_t, kCdgTestPackets * kCdgPacketBytes> bytes_;
  std::uint64_t filled_ = 0;
};

// A file without a table row is a media file when its first bytes pass one of the header tests.
bool passes_header_test(EntryFile& entry) {
  const core::RegularFile* file = entry.file();
  if (!file) return false;
  const auto start = entry.start(std::min(kSniffBytes, file->size));
  return start && (media_header::sniff_media_header(*start) || media_header::sniff_mpeg_audio(*start));
}

bool passes_cdg_content_test(EntryFile& entry) {
  const core::RegularFile* file = entry.file();
  if (!file || file->size == 0 || file->size % kCdgPacketBytes != 0) return false;
  const auto start = entry.start(std::min(file->size / kCdgPacketBytes, kCdgTestPackets) * kCdgPacketBytes);
  return start && looks_like_cdg_packets(*start);
}

// What a file is to the walk.
enum class FileRole { Skip, Candidate, Cdg };

struct FileLook {
  FileRole role = FileRole::Skip;
  MediaTagAnswer tags;  // a candidate's provider by its tags, read while the file is open
  // Made beside the look, so the walk's own thread only checks and stores them: the full path of a candidate or
  // CD+G file, and a CD+G file's companion key (none when its name has no valid stem).
  std::string path;
  std::optional<CompanionKey> cdg_key;
};

// Whether the entry `name` of an open folder is a regular file: by the type its listing gave it, or by its own
// metadata when the listing left it untyped. Only regular files are looked at: a FIFO, socket or device under a
// media name is never opened.
bool listed_regular_file(int folder_fd, const char* name, unsigned char type) {
  return type == DT_UNKNOWN ? is_regular_entry(folder_fd, name) : type == DT_REG;
}

// What the regular file `name` of an open folder is (`entry` opens it when it must, or holds it opened ahead).
// Nothing here fails the walk; its counting, limits and reservations follow in its own order. A candidate's tags
// are read here rather than in the track pass, so each file is opened once.
FileLook look_at_file(EntryFile& entry, int folder_fd, const char* name, const std::string& path) {
  const std::string_view extension = media_path_extension(name);
  const auto row = classify_media_extension(extension);
  bool candidate;
  if (!row)
    candidate = passes_header_test(entry);
  else if (row->kind == MediaKind::ZipBundle)
    candidate = read_zip_package(path).ok();
  else if (row->kind == MediaKind::UltraStarSong)
    candidate = read_ultrastar_header(path).has_value();
  else
    candidate = true;
  FileLook look;
  if (candidate) {
    look.role = FileRole::Candidate;
    look.tags = entry.tags(extension);
    return look;
  }
  // The CD+G test looks at the entry again: by the open file's own metadata when it could be opened.
  if (!entry.file() && !is_regular_entry(folder_fd, name)) return {};
  if (equals_ignoring_ascii_case(extension, "cdg") || passes_cdg_content_test(entry)) look.role = FileRole::Cdg;
  return look;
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

// A folder the walk has opened ahead of taking its entries, held open until they are all taken.
struct OpenFolder {
  std::string path;
  FolderHandle handle;  // none when the open failed
  int error = 0;        // the listing's error
};

// One place in the look-ahead window: the start of a folder, one of its entries, or its end.
struct WindowSlot {
  enum class Type : std::uint8_t { FolderStart, Entry, FolderEnd };
  Type type = Type::Entry;
  unsigned char listed_type = DT_UNKNOWN;
  EntryKind kind = EntryKind::Other;
  const OpenFolder* folder = nullptr;
  FileLook look;
  std::exception_ptr failure;  // thrown while looking (memory), thrown again when the walk takes the entry
  std::atomic<bool> done{false};
  char name[sizeof(dirent::d_name)];
};

// Entries listed ahead of the walk, for the crew to look at while the walk takes them in order.
constexpr std::size_t kWindowSlots = 1024;
// The free slots the window waits for before it lists more.
constexpr std::size_t kRefillSlots = kWindowSlots / 4;
// Folders held open ahead of the walk.
constexpr std::size_t kFoldersAhead = 64;

struct Candidate {
  std::string path;
  MediaTagAnswer tags;
};

// One candidate made into a track by the crew, ahead of the walk taking it.
struct TrackSlot {
  TrackRecord track;
  bool dropped = false;                // an UltraStar song that no longer reads
  std::optional<std::string> failure;  // the pairing's error, met when the walk takes this track
  std::exception_ptr thrown;           // thrown while making it (memory), thrown again when the walk takes it
  std::atomic<bool> done{false};
};

// What a worker keeps from one batch of looks to the next: its ring (none where the system offers none) and room
// for a batch.
struct WorkerReads {
  std::unique_ptr<FileRing> ring;
  std::array<WindowSlot*, FileRing::kMaxBatch> slots{};
  std::array<std::size_t, FileRing::kMaxBatch> file_of{};  // the slot's place in `entries`, or kNoFile
  std::array<EntryFile, FileRing::kMaxBatch> entries;
  std::array<HeadRead, FileRing::kMaxBatch> heads;
  std::array<core::FileDescriptor, FileRing::kMaxBatch> closing;
};
constexpr std::size_t kNoFile = ~std::size_t{0};
// The batch the walk's own thread takes when it helps.
constexpr std::size_t kOwnerBatch = 4;

// Candidates made into tracks ahead of the walk taking them.
constexpr std::size_t kTrackSlots = 1024;
// The fewest candidates a piece of the sort shared among the crew holds.
constexpr std::size_t kSortPieceLeast = 4096;

// The walk of one root: its queue, counters, candidates and CD+G index. The walk lists its folders ahead of itself
// into a window, and a crew of threads reads the files listed there; every count, limit, reservation and progress
// line follows on the walk's own thread, in the order of a walk that reads one file after the other, so the result
// and the first failure are the same.
class RootScan {
 public:
  RootScan(std::string_view root, std::size_t index, std::size_t count, std::uint64_t before,
           ResourceAdmission& admission, const WalkLimits& limits)
      : root_(root),
        index_(index),
        count_(count),
        before_(before),
        admission_(admission),
        limits_(limits),
        window_(new WindowSlot[kWindowSlots]),
        jobs_(new std::size_t[kWindowSlots]),
        use_ring_(limits.batch_reads),
        workers_(ReadCrew::default_threads()),
        crew_(static_cast<unsigned>(workers_.size()), [this](unsigned worker) {
          if (making_tracks_.load(std::memory_order_acquire)) return prepare_next_track();
          if (sort_pieces_.load(std::memory_order_acquire) > 0) return sort_next_piece();
          return look_at_next(worker);
        }) {}

  Result<std::vector<TrackRecord>> run() {
    timer_.start();
    report_walk_start(index_, count_, before_, root_);
    pending_.emplace_back(std::string(root_), 0);
    TESK_TRY(walk());
    return make_tracks();
  }

 private:
  // The folder loop: the window is filled as far as it goes, then its next slot is taken once it has been looked at.
  Status walk() {
    while (true) {
      // The window is filled in runs, so the crew wakes for many files at once rather than for each slot taken.
      if (taken_ == listed_ || kWindowSlots - (listed_ - taken_) >= kRefillSlots) list_ahead();
      if (taken_ == listed_) return {};
      WindowSlot& slot = window_[taken_ % kWindowSlots];
      while (!slot.done.load(std::memory_order_acquire)) {
        if (!look_at_next(0)) std::this_thread::yield();
      }
      const Status taken = take_slot(slot);
      slot.done.store(false, std::memory_order_relaxed);
      ++taken_;
      if (!taken.ok()) return taken;
    }
  }

  // Lists entries of the folders the walk has queued into the free slots of the window.
  void list_ahead() {
    const std::size_t jobs_before = jobs_listed_.load(std::memory_order_relaxed);
    std::size_t jobs = jobs_before;
    std::size_t& next = listed_;
    while (next - taken_ < kWindowSlots && !stalled_) {
      if (listing_ == nullptr) {
        // The next queued folder the window has not reached yet.
        const std::size_t queued = folders_started_ + pending_.size();
        if (folders_listed_ == queued || folders_ahead_.size() >= kFoldersAhead) break;
        const std::string& path = pending_[folders_listed_ - folders_started_].first;
        ++folders_listed_;
        OpenFolder& folder = folders_ahead_.emplace_back();
        folder.path = path;
        auto handle = open_folder(path);
        if (handle) folder.handle = std::move(*handle);
        WindowSlot& start = fill(next++, WindowSlot::Type::FolderStart, &folder);
        start.done.store(true, std::memory_order_release);
        // The walk stops at a folder it cannot open.
        if (!folder.handle) {
          failed_open_ = handle.error();
          stalled_ = true;
          break;
        }
        listing_ = &folder;
        continue;
      }
      errno = 0;
      const dirent* entry = ::readdir(listing_->handle.get());
      if (entry == nullptr) {
        listing_->error = errno;
        WindowSlot& end = fill(next++, WindowSlot::Type::FolderEnd, listing_);
        end.done.store(true, std::memory_order_release);
        listing_ = nullptr;
        continue;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      WindowSlot& slot = fill(next++, WindowSlot::Type::Entry, listing_);
      slot.listed_type = entry->d_type;
      std::memcpy(slot.name, entry->d_name, name.size() + 1);
      // Links, folders and other typed entries need no look; files, and entries the listing left untyped, go to the
      // crew.
      const auto kind = listed_kind(entry->d_type);
      if (!kind || entry->d_type == DT_REG) {
        jobs_[jobs++ % kWindowSlots] = next - 1;
      } else {
        slot.kind = *kind;
        slot.done.store(true, std::memory_order_release);
      }
    }
    if (jobs != jobs_before) {
      jobs_listed_.store(jobs, std::memory_order_release);
      crew_.poke();
    }
  }

  WindowSlot& fill(std::size_t at, WindowSlot::Type type, const OpenFolder* folder) {
    WindowSlot& slot = window_[at % kWindowSlots];
    slot.type = type;
    slot.folder = folder;
    slot.kind = EntryKind::Other;
    slot.look = {};
    slot.failure = nullptr;
    return slot;
  }

  // Looks of the crew (or of the walk while it waits, as worker 0): the next listed entries that need one, a batch
  // at a time where the worker has a ring, else one. False when none does. A slot is listed again only after the
  // walk has taken it, which waits for its look to be done.
  bool look_at_next(unsigned worker) {
    WorkerReads& reads = worker_reads(worker);
    // The walk's own thread takes small batches: it also lists the folders that keep the crew busy.
    const std::size_t most = !reads.ring ? 1 : worker == 0 ? kOwnerBatch : FileRing::kMaxBatch;
    std::size_t first = 0;
    const std::size_t claimed = claim_listed_jobs(jobs_claimed_, jobs_listed_, first, most);
    if (claimed == 0) return false;
    if (!reads.ring) {
      WindowSlot& slot = window_[jobs_[first % kWindowSlots] % kWindowSlots];
      try {
        look_at_entry(slot);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.done.store(true, std::memory_order_release);
      return true;
    }
    look_at_batch(reads, first, claimed);
    return true;
  }

  // The entries' kinds, then one batch that opens the regular files and reads their first bytes, then each look.
  void look_at_batch(WorkerReads& reads, std::size_t first, std::size_t count) {
    std::size_t files = 0;
    for (std::size_t j = 0; j < count; ++j) {
      WindowSlot& slot = window_[jobs_[(first + j) % kWindowSlots] % kWindowSlots];
      reads.slots[j] = &slot;
      reads.file_of[j] = kNoFile;
      const int folder_fd = ::dirfd(slot.folder->handle.get());
      slot.kind = entry_kind(folder_fd, slot.listed_type, slot.name);
      if (slot.kind != EntryKind::Other || !listed_regular_file(folder_fd, slot.name, slot.listed_type)) continue;
      reads.entries[files].reset(folder_fd, slot.name);
      HeadRead& head = reads.heads[files];
      head.folder_fd = folder_fd;
      head.name = slot.name;
      head.buffer = reads.entries[files].buffer();
      head.capacity = kSniffBytes;
      reads.file_of[j] = files++;
    }
    reads.ring->read_heads(std::span<HeadRead>(reads.heads.data(), files));
    for (std::size_t f = 0; f < files; ++f)
      reads.entries[f].opened_ahead(std::move(reads.heads[f].file), reads.heads[f].filled);
    for (std::size_t j = 0; j < count; ++j) {
      WindowSlot& slot = *reads.slots[j];
      if (reads.file_of[j] != kNoFile) {
        try {
          slot.look = look_at_regular_file(reads.entries[reads.file_of[j]], slot);
        } catch (...) {
          slot.failure = std::current_exception();
        }
      }
    }
    for (std::size_t f = 0; f < files; ++f) reads.closing[f] = reads.entries[f].release();
    reads.ring->close_all(std::span<core::FileDescriptor>(reads.closing.data(), files));
    for (std::size_t j = 0; j < count; ++j) reads.slots[j]->done.store(true, std::memory_order_release);
  }

  static void look_at_entry(WindowSlot& slot) {
    const int folder_fd = ::dirfd(slot.folder->handle.get());
    slot.kind = entry_kind(folder_fd, slot.listed_type, slot.name);
    if (slot.kind != EntryKind::Other || !listed_regular_file(folder_fd, slot.name, slot.listed_type)) return;
    EntryFile entry(folder_fd, slot.name);
    slot.look = look_at_regular_file(entry, slot);
  }

  static FileLook look_at_regular_file(EntryFile& entry, const WindowSlot& slot) {
    const auto row = classify_media_extension(media_path_extension(slot.name));
    // The ZIP and UltraStar readers take the file's path.
    const bool by_path = row && (row->kind == MediaKind::ZipBundle || row->kind == MediaKind::UltraStarSong);
    std::string path = by_path ? child_path(slot.folder->path, slot.name) : std::string();
    FileLook look = look_at_file(entry, ::dirfd(slot.folder->handle.get()), slot.name, path);
    if (look.role == FileRole::Skip) return look;
    look.path = by_path ? std::move(path) : child_path(slot.folder->path, slot.name);
    if (look.role == FileRole::Cdg) {
      auto key = make_companion_key(look.path);
      if (key) look.cdg_key = std::move(*key);
    }
    return look;
  }

  // The reading state of a worker, made by the worker's own thread (its ring serves only that thread).
  WorkerReads& worker_reads(unsigned worker) {
    std::unique_ptr<WorkerReads>& reads = workers_[worker];
    if (!reads) {
      reads = std::make_unique<WorkerReads>();
      if (use_ring_) reads->ring = FileRing::create();
    }
    return *reads;
  }

  Status take_slot(WindowSlot& slot) {
    switch (slot.type) {
      case WindowSlot::Type::FolderStart: {
        auto [path, level] = std::move(pending_.front());
        pending_.pop_front();
        ++folders_started_;
        if (level > limits_.level) return fail(kNestingTooDeep + path);
        if (++folders_ > limits_.folders) return fail(kTooManyFolders);
        if (!slot.folder->handle) return fail(failed_open_);
        level_ = level;
        return {};
      }
      case WindowSlot::Type::FolderEnd: {
        const int error = slot.folder->error;
        folders_ahead_.pop_front();
        if (error != 0) return fail(os_error_text(error));
        return {};
      }
      case WindowSlot::Type::Entry:
        break;
    }
    if (++entries_ > limits_.entries) return fail(kTooManyEntries);
    if (timer_.due()) report_walk(index_, count_, entries_, before_, candidates_.size());
    if (slot.failure) std::rethrow_exception(slot.failure);
    const std::string& folder = slot.folder->path;
    if (slot.kind == EntryKind::Link) return {};
    if (slot.kind == EntryKind::Folder) return queue_folder(child_path(folder, slot.name), level_ + 1);
    switch (slot.look.role) {
      case FileRole::Skip: return {};
      case FileRole::Candidate: return add_candidate(std::move(slot.look.path), std::move(slot.look.tags));
      case FileRole::Cdg: return add_cdg(std::move(slot.look.path), std::move(slot.look.cdg_key));
    }
    return {};
  }

  Status queue_folder(std::string path, std::uint64_t level) {
    if (!utf8::is_valid(path)) return fail("invalid UTF-8 directory");
    TESK_TRY(check_index_field(path));
    TESK_TRY(admission_.reserve(2 * path.size() + 80));
    if (pending_.size() >= limits_.pending) return fail(kAdmissionExceeded);
    pending_.emplace_back(std::move(path), level);
    return {};
  }

  Status add_candidate(std::string path, MediaTagAnswer tags) {
    if (before_ + candidates_.size() >= limits_.candidates) return fail(kAdmissionExceeded);
    if (!utf8::is_valid(path)) return fail("invalid UTF-8 media path");
    TESK_TRY(check_index_field(path));
    TESK_TRY(admission_.reserve(2 * path.size() + 64));
    candidates_.push_back({std::move(path), std::move(tags)});
    return {};
  }

  // `key` is `make_companion_key` of the path, made ahead.
  Status add_cdg(std::string path, std::optional<CompanionKey> key) {
    if (!utf8::is_valid(path)) return fail("invalid UTF-8 CDG path");
    TESK_TRY(check_index_field(path));
    TESK_TRY(admission_.reserve(4 * path.size() + 256));
    if (!key) return fail(kInvalidCompanionName);
    auto [place, added] = cdg_files_.try_emplace(std::move(*key), std::move(path));
    // Two CD+G files of one name: neither is taken.
    if (!added) place->second.reset();
    return {};
  }

  static bool candidate_precedes(const Candidate& a, const Candidate& b) {
    return precedes_by_path_components(a.path, b.path);
  }

  // The candidates in path component order: pieces sorted side by side by the crew and the walk, then merged.
  void sort_candidates() {
    const std::size_t n = candidates_.size();
    const std::size_t pieces = n < kSortPieceLeast * 2 ? 1 : std::min(workers_.size(), n / kSortPieceLeast);
    sort_bounds_.clear();
    for (std::size_t i = 0; i <= pieces; ++i) sort_bounds_.push_back(n * i / pieces);
    sort_pieces_.store(pieces, std::memory_order_release);
    crew_.poke();
    while (sort_done_.load(std::memory_order_acquire) < pieces) {
      if (!sort_next_piece()) std::this_thread::yield();
    }
    sort_pieces_.store(0, std::memory_order_relaxed);
    const auto at = [&](std::size_t i) { return candidates_.begin() + static_cast<std::ptrdiff_t>(sort_bounds_[i]); };
    for (std::size_t width = 1; width < pieces; width *= 2)
      for (std::size_t i = 0; i + width < pieces; i += 2 * width)
        std::inplace_merge(at(i), at(i + width), at(std::min(i + 2 * width, pieces)), candidate_precedes);
  }

  // One piece of the candidates sorted (by a helper or the walk). False when every piece is claimed.
  bool sort_next_piece() {
    std::size_t piece = 0;
    if (!claim_listed_job(sort_claimed_, sort_pieces_, piece)) return false;
    std::sort(candidates_.begin() + static_cast<std::ptrdiff_t>(sort_bounds_[piece]),
              candidates_.begin() + static_cast<std::ptrdiff_t>(sort_bounds_[piece + 1]), candidate_precedes);
    sort_done_.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }

  Result<std::vector<TrackRecord>> make_tracks() {
    sort_candidates();
    const std::uint64_t total = candidates_.size();
    TESK_TRY(admission_.reserve(128 * total));
    report_metadata_start(index_, count_, before_, total);
    std::vector<TrackRecord> tracks;
    tracks.reserve(candidates_.size());
    // From here on the crew makes tracks: the candidates and the CD+G index no longer change.
    track_window_.reset(new TrackSlot[kTrackSlots]);
    making_tracks_.store(true, std::memory_order_release);
    std::size_t listed = 0;
    for (std::size_t at = 0; at < candidates_.size(); ++at) {
      if (const std::size_t reach = std::min(candidates_.size(), at + kTrackSlots); reach > listed) {
        listed = reach;
        tracks_listed_.store(listed, std::memory_order_release);
        crew_.poke();
      }
      TrackSlot& slot = track_window_[at % kTrackSlots];
      while (!slot.done.load(std::memory_order_acquire)) {
        if (!prepare_next_track()) std::this_thread::yield();
      }
      slot.done.store(false, std::memory_order_relaxed);
      if (slot.thrown) std::rethrow_exception(slot.thrown);
      if (slot.dropped) continue;
      TrackRecord& track = slot.track;
      if (timer_.due()) report_metadata(index_, count_, before_, tracks.size(), total);
      TESK_TRY(admission_.reserve(2 * (track.artist.size() + track.title.size() + track.provider.size()) +
                                  4 * candidates_[at].path.size()));
      if (slot.failure) return fail(*slot.failure);
      track.ordinal = static_cast<std::uint32_t>(tracks.size());
      tracks.push_back(std::move(track));
    }
    return tracks;
  }

  // One track made by the crew (or by the walk while it waits): the next listed candidate. False when none is
  // listed. A slot is listed again only after the walk has taken it.
  bool prepare_next_track() {
    std::size_t at = 0;
    if (!claim_listed_job(tracks_claimed_, tracks_listed_, at)) return false;
    TrackSlot& slot = track_window_[at % kTrackSlots];
    slot.track = TrackRecord{};
    slot.dropped = false;
    slot.failure.reset();
    slot.thrown = nullptr;
    try {
      prepare_track(candidates_[at], slot);
    } catch (...) {
      slot.thrown = std::current_exception();
    }
    slot.done.store(true, std::memory_order_release);
    return true;
  }

  // Everything of a track that comes from its candidate: the name fields, the UltraStar song's own (read again:
  // a song that no longer reads is dropped), the provider, the paths and the CD+G pairing.
  void prepare_track(const Candidate& candidate, TrackSlot& slot) const {
    TrackRecord& track = slot.track;
    name_fields(candidate.path, track);
    const std::string_view extension = media_path_extension(candidate.path);
    if (equals_ignoring_ascii_case(extension, "txt")) {
      auto song = read_ultrastar_header(candidate.path);
      if (!song) {
        slot.dropped = true;
        return;
      }
      track.artist = std::move(song->artist);
      track.title = std::move(song->title);
    }
    if (candidate.tags.kind == MediaTagAnswer::Kind::None) track.provider.clear();
    if (candidate.tags.kind == MediaTagAnswer::Kind::Code) track.provider = candidate.tags.code;
    track.media_path = relative_media_path(root_, candidate.path);
    const auto row = classify_media_extension(extension);
    if (!row || row->pairs_cdg) {
      auto key = make_companion_key(candidate.path);
      if (!key) {
        slot.failure = key.error();
        return;
      }
      const auto found = cdg_files_.find(*key);
      if (found != cdg_files_.end() && found->second) track.cdg_path = relative_media_path(root_, *found->second);
    }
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
  std::deque<std::pair<std::string, std::uint64_t>> pending_;  // queued folders not started yet
  std::uint64_t folders_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t level_ = 0;  // of the folder whose entries are being taken
  std::vector<Candidate> candidates_;
  std::map<CompanionKey, std::optional<std::string>> cdg_files_;  // none: ambiguous

  // The look-ahead window. Slots [taken_, listed_) are listed and not taken yet; the crew claims them in order.
  std::deque<OpenFolder> folders_ahead_;  // opened, their end not taken yet
  std::unique_ptr<WindowSlot[]> window_;
  std::size_t listed_ = 0;
  std::size_t taken_ = 0;
  // The slots that need a look, in listing order, and how many of them are listed and claimed.
  std::unique_ptr<std::size_t[]> jobs_;
  std::atomic<std::size_t> jobs_listed_{0};
  std::atomic<std::size_t> jobs_claimed_{0};
  std::uint64_t folders_started_ = 0;  // queued folders whose start the walk has taken
  std::uint64_t folders_listed_ = 0;   // queued folders the window has opened
  OpenFolder* listing_ = nullptr;      // the folder whose entries are being listed
  bool stalled_ = false;               // a folder could not be opened: nothing after it is listed
  std::string failed_open_;
  // The track pass's window: candidates [taken, tracks_listed_) may be made into tracks by the crew.
  std::unique_ptr<TrackSlot[]> track_window_;
  std::atomic<std::size_t> tracks_listed_{0};
  std::atomic<std::size_t> tracks_claimed_{0};
  std::atomic<bool> making_tracks_{false};  // the crew's work: looks at files until then, tracks after
  // The sort of the candidates between the walk and the track pass: pieces [sort_bounds_[i], sort_bounds_[i + 1]).
  std::vector<std::size_t> sort_bounds_;
  std::atomic<std::size_t> sort_pieces_{0};
  std::atomic<std::size_t> sort_claimed_{0};
  std::atomic<std::size_t> sort_done_{0};
  // Each worker's reading state, by worker number (0 is the walk's own thread).
  bool use_ring_;
  std::vector<std::unique_ptr<WorkerReads>> workers_;
  // Last, so it stops before the windows it reads go away.
  ReadCrew crew_;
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
