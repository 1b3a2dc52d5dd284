#pragma once
// Whole-file and line reads of index and media files that anybody may have placed: only regular files are opened
// (never links, folders, pipes or devices), files above a size limit are refused before anything is allocated,
// and a file is accepted only when its length is still the length measured when it was opened.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/admission.hpp"
#include "lib/result.hpp"

namespace tesk::indexer {

// An open regular file and the size measured on its handle; closed when the object goes away.
class BoundedFile {
 public:
  BoundedFile() = default;
  BoundedFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~BoundedFile();
  BoundedFile(BoundedFile&& other) noexcept;
  BoundedFile& operator=(BoundedFile&& other) noexcept;
  BoundedFile(const BoundedFile&) = delete;
  BoundedFile& operator=(const BoundedFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  void close();
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

Result<BoundedFile> open_bounded_file(const std::string& path, std::uint64_t limit);

// Reads the whole file (and closes it). With an admission record, size + 1 bytes are reserved first.
Result<std::vector<std::uint8_t>> read_bounded(BoundedFile file, std::uint64_t limit, ResourceAdmission* admission);

Result<std::vector<std::uint8_t>> read_bounded_file(const std::string& path, std::uint64_t limit,
                                                    ResourceAdmission& admission);

// A whole file that must be valid UTF-8 (the UTF-8 check's own text otherwise).
Result<std::string> read_bounded_text(const std::string& path, std::uint64_t limit);

inline constexpr const char* kInvalidUtf8Stream = "stream did not contain valid UTF-8";

// The operating system's text for an error number.
std::string os_error_text(int error);

}  // namespace tesk::indexer
