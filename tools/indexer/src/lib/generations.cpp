/*
 * Manages an index root holding a writer lock file, a staging folder, a generations folder and a
 * current pointer. A writer takes the flock lock, builds a numbered generation under staging, and
 * publish_generation checks that it opens, syncs it, renames it into generations, then replaces
 * the pointer by writing, syncing and renaming a temporary file. Cleanup removes every numbered
 * folder except the one the pointer resolves to. Directory creation, rename, sync, write and
 * removal go through GenerationFileOps, which set_generation_file_ops can replace.
 */
#include "lib/generations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "lib/bounded_read.hpp"
#include "lib/index_open.hpp"

namespace tesk::indexer {

namespace {

namespace fs = std::filesystem;

Failure os_failure(int error) { return fail(os_error_text(error)); }

Status from_error_code(const std::error_code& error) {
  if (error) return fail(os_error_text(error.value()));
  return {};
}

GenerationFileOps& system_ops() {
  static GenerationFileOps ops;
  return ops;
}

// Null selects the system operations. It is a plain global, swapped without any synchronisation.
GenerationFileOps* current_ops = nullptr;

GenerationFileOps& ops() { return current_ops != nullptr ? *current_ops : system_ops(); }

std::string join(const std::string& base, std::string_view name) { return (fs::path(base) / name).string(); }

// Equal paths by their components, so that doubled or differently written separators compare equal.
bool same_path(const std::string& a, const std::string& b) { return fs::path(a) == fs::path(b); }

bool entry_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The four files of an index directory, then the folder itself, so that the generation a pointer will name is
// on the disk before the pointer is.
constexpr std::string_view kIndexFiles[] = {"manifest.json", "tracks.tsv", "postings.tsv", "keys.fst"};

// Each file is synced before the folder, and the folder before any rename that publishes it.
Status sync_index_directory(const std::string& directory) {
  for (const std::string_view file : kIndexFiles) TESK_TRY(ops().sync(join(directory, file)));
  return ops().sync(directory);
}

}  // namespace

Status GenerationFileOps::make_directories(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return from_error_code(error);
}

Status GenerationFileOps::make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return os_failure(errno);
  return {};
}

Status GenerationFileOps::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
  return {};
}

// O_NOFOLLOW makes a link at path fail to open instead of syncing its target. errno is saved
// before close because close may overwrite it.
Status GenerationFileOps::sync(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return os_failure(error);
  return {};
}

// The loop continues after short writes; a write of zero bytes is reported as EIO so the loop
// cannot spin. An error from close is returned too.
Status GenerationFileOps::write_file(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return os_failure(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return os_failure(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return os_failure(errno);
  return {};
}

Status GenerationFileOps::remove_tree(const std::string& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return from_error_code(error);
}

// With missing_ok, ENOENT counts as success; any other unlink error still fails.
Status GenerationFileOps::remove_file(const std::string& path, bool missing_ok) {
  if (::unlink(path.c_str()) != 0 && !(missing_ok && errno == ENOENT)) return os_failure(errno);
  return {};
}

// Returns the previous operations so that a caller can put them back.
GenerationFileOps* set_generation_file_ops(GenerationFileOps* replacement) {
  return std::exchange(current_ops, replacement);
}

WriterLock::WriterLock(WriterLock&& other) noexcept
    : root_(std::move(other.root_)), fd_(std::exchange(other.fd_, -1)) {}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
  if (this != &other) {
    release();
    root_ = std::move(other.root_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void WriterLock::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// Only nonempty all-digit names qualify, so "", "12a", "." and ".." are rejected and listings skip
// dot entries and stray files.
bool is_generation_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The lock is taken without blocking, so a second writer fails at once with kWriterBusy instead of
// waiting. The lock file is created if it is missing.
Result<WriterLock> acquire_writer_lock(const std::string& root) {
  TESK_TRY(ops().make_directories(root));
  // Never truncated and never written; a link planted in its place is refused rather than followed.
  const int fd = ::open(join(root, kWriterLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return os_failure(errno);
  // flock: the lock belongs to this open file, ends with the process and conflicts with flock(1).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(kWriterBusy);
  }
  return WriterLock(root, fd);
}

// Every numbered folder already in staging is removed first, so leftovers from earlier builds do
// not remain. Holding a WriterLock is required to call this.
Result<std::string> create_staging_generation(const WriterLock& lock, std::string_view name) {
  if (!is_generation_name(name)) return fail(kInvalidGenerationName);
  const std::string staging = join(lock.root(), kStagingName);
  TESK_TRY(ops().make_directories(staging));
  TESK_TRY(remove_obsolete_generations(staging, std::nullopt));
  const std::string directory = join(staging, name);
  TESK_TRY(ops().make_directory(directory));
  return directory;
}

Result<std::string> publish_generation(const WriterLock& lock, const std::string& staging, std::string_view name) {
  if (!is_generation_name(name)) return fail(kInvalidStagingPath);
  // The staging path must be exactly root/staging/name, compared by components.
  if (!same_path(staging, join(join(lock.root(), kStagingName), name))) return fail(kInvalidStagingPath);
  {
    // The index is opened in its own scope, so it is closed again before the sync and the rename.
    auto opened = open_index(staging);
    if (!opened.ok()) return opened.failure();
  }
  TESK_TRY(sync_index_directory(staging));
  const std::string generations = join(lock.root(), kGenerationsName);
  TESK_TRY(ops().make_directories(generations));
  const std::string target = join(generations, name);
  // Refuses an existing target, since renaming a folder onto an existing empty folder would
  // replace it.
  if (entry_exists(target)) return fail(kGenerationExists);
  TESK_TRY(ops().rename(staging, target));
  // Syncs the generations folder so the rename is on disk before the pointer names the new
  // generation.
  TESK_TRY(ops().sync(generations));
  const std::string temporary = join(lock.root(), kCurrentPointerTemp);
  const Status pointer = write_current_pointer(temporary, name, lock);
  // On a pointer failure the temporary file and the new generation are removed, their own errors
  // are ignored, and the pointer's failure is returned.
  if (!pointer.ok()) {
    (void)ops().remove_file(temporary, true);
    (void)ops().remove_tree(target);
    return pointer.failure();
  }
  return target;
}

// Builds the prefix followed by the name and a line feed, for example the prefix, then "42", then
// "\n". Writing, syncing and renaming the temporary file means readers see either the old pointer
// or the new one whole.
Status write_current_pointer(const std::string& temporary, std::string_view name, const WriterLock& lock) {
  std::string text(kGenerationsPrefix);
  text.append(name);
  text.push_back('\n');
  TESK_TRY(ops().write_file(temporary, text));
  TESK_TRY(ops().sync(temporary));
  TESK_TRY(ops().rename(temporary, join(lock.root(), kCurrentPointerName)));
  // The pointer has moved and readers follow it; a failed sync of the root can no longer be undone by removing the
  // generation it names, so it is not a failure of the write.
  (void)ops().sync(lock.root());
  return {};
}

Status cleanup_index_root(const WriterLock& lock) {
  auto current = resolve_current_generation(lock.root());
  if (!current.ok()) return current.failure();
  // A pointer that resolves to the root itself names no generation, so nothing is removed. The
  // root must also still open as an index before any deletion.
  if (same_path(*current, lock.root())) return fail(kMissingCurrentGeneration);
  {
    auto opened = open_index(lock.root());
    if (!opened.ok()) return opened.failure();
  }
  TESK_TRY(remove_obsolete_generations(join(lock.root(), kGenerationsName), *current));
  const std::string staging = join(lock.root(), kStagingName);
  if (entry_exists(staging)) TESK_TRY(remove_obsolete_generations(staging, std::nullopt));
  return ops().remove_file(join(lock.root(), kCurrentPointerTemp), true);
}

// Skips names that are not all digits and entries that are not folders. fstatat does not follow
// links, so a link to a folder is skipped. keep is compared by components. Removal stops at the
// first failure, and the listing is closed in every case.
Status remove_obsolete_generations(const std::string& directory, const std::optional<std::string>& keep) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return os_failure(errno);
  const int dir_fd = ::dirfd(listing);
  Status result;
  for (;;) {
    // errno is cleared so a null readdir result can tell the end of the listing apart from an
    // error.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) result = os_failure(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (!is_generation_name(name)) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      result = os_failure(errno);
      break;
    }
    if (!S_ISDIR(info.st_mode)) continue;
    const std::string path = join(directory, name);
    if (keep.has_value() && same_path(path, *keep)) continue;
    result = ops().remove_tree(path);
    if (!result.ok()) break;
  }
  ::closedir(listing);
  return result;
}

// The lock is released as soon as cleanup ends, and cleanup's status is returned whether or not it
// succeeded.
Status prune_index_root(const std::string& root) {
  auto lock = acquire_writer_lock(root);
  if (!lock.ok()) return lock.failure();
  const Status cleaned = cleanup_index_root(*lock);
  lock->release();
  return cleaned;
}

}  // namespace tesk::indexer
