#pragma once
// Opening a file the indexer reads: only a regular file, never through a link, and never blocking in open, so a
// FIFO or device under a media name cannot stall a walk.

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tesk::core {

// An open descriptor, closed when the object goes away.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

struct RegularFile {
  FileDescriptor descriptor;
  std::uint64_t size = 0;  // from the open file's own metadata
};

// Refuses with `refusal` every entry that is not a regular file (links, folders, FIFOs, devices, sockets), first
// by the path's own metadata without following links, then again on the open file. Failures of the system calls
// give the system's error text.
Result<RegularFile> open_regular_file(const std::string& path, std::string_view refusal);

// The same two looks for the entry `name` of an open folder, found by that one name: a walk that holds its folder
// open does not make the system resolve the whole path again for every file.
Result<RegularFile> open_regular_file_at(int folder_fd, const char* name, std::string_view refusal);

// How an entry of a folder is opened: read-only, never through a link, never blocking in open.
inline constexpr int kListedFileOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// For an entry that its folder's listing has just typed as a regular file: the listing was the first look, so only
// the open file's own metadata is checked.
Result<RegularFile> open_listed_regular_file(int folder_fd, const char* name, std::string_view refusal);

}  // namespace tesk::core
