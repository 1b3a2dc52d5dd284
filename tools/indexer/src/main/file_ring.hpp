#pragma once
// Opening a batch of listed files and reading their first bytes with a few system calls for the whole batch
// (io_uring), where a file-by-file loop makes four calls per file (open, metadata, read, close). Only regular
// files are read: each open file's own metadata is checked before a byte of it is read, as
// `core::open_listed_regular_file` does. Where the system offers no ring, `FileRing::create` gives none and the
// caller opens and reads file by file.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "regular_file/regular_file.hpp"

namespace tesk::indexer {

// One file of a batch: the entry of an open folder, and room for its first bytes.
struct HeadRead {
  int folder_fd = -1;
  const char* name = nullptr;
  std::uint8_t* buffer = nullptr;
  std::uint64_t capacity = 0;  // at most this many bytes are read, never more than the file's size
  // After the batch: the open regular file (none when the open failed or the entry is no regular file), and how
  // many of its first bytes are in `buffer` (fewer than asked when the read failed or came short).
  std::optional<core::RegularFile> file;
  std::uint64_t filled = 0;
};

class FileRing {
 public:
  // The largest batch `read_heads` takes.
  static constexpr std::size_t kMaxBatch = 32;

  // A ring for one thread, or none when the system cannot set one up.
  static std::unique_ptr<FileRing> create();
  ~FileRing();
  FileRing(const FileRing&) = delete;
  FileRing& operator=(const FileRing&) = delete;

  // Opens the files of `batch` (at most kMaxBatch) and reads their first bytes.
  void read_heads(std::span<HeadRead> batch);
  // Closes the descriptors, all in one call to the system.
  void close_all(std::span<core::FileDescriptor> descriptors);

 private:
  struct State;
  explicit FileRing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tesk::indexer
