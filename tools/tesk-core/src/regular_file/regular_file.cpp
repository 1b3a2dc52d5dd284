/*
 * Opens a file by name relative to a directory descriptor and returns it only if it is a regular
 * file, with its size and a FileDescriptor that closes it when destroyed. open_regular_file and
 * open_regular_file_at first look at the entry without following a link. open_listed_regular_file
 * then opens it and checks it again on the open descriptor, so an entry replaced between the two
 * steps is still refused. Failures carry the caller's refusal text or the system's error string.
 */
#include "regular_file/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tesk::core {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other one is taken over; the self-check
    // keeps a self-move from closing its own descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<RegularFile> open_listed_regular_file(int folder_fd, const char* name, std::string_view refusal) {
  int fd;
  // An open interrupted by a signal is retried.
  do {
    fd = ::openat(folder_fd, name, kListedFileOpenFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The entry was swapped for a link since the first look.
    if (errno == ELOOP) return fail(std::string(refusal));
    return fail(std::strerror(errno));
  }
  // From here the descriptor is owned by file, so each failure return below closes it.
  RegularFile file{FileDescriptor(fd), 0};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  // The open descriptor is checked again because the entry may have changed after the first look.
  if (!S_ISREG(info.st_mode)) return fail(std::string(refusal));
  file.size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

Result<RegularFile> open_regular_file_at(int folder_fd, const char* name, std::string_view refusal) {
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW makes a link report itself rather than its target, so the regular-file
  // check refuses it.
  if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(refusal));
  return open_listed_regular_file(folder_fd, name, refusal);
}

Result<RegularFile> open_regular_file(const std::string& path, std::string_view refusal) {
  // AT_FDCWD resolves a relative path against the working directory.
  return open_regular_file_at(AT_FDCWD, path.c_str(), refusal);
}

}  // namespace tesk::core
