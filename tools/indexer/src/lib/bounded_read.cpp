/*
 * Opens a regular file whose size is within a caller's limit, then reads it whole into a buffer
 * one byte larger than that size. A file that grew since it was measured fills the spare byte, and
 * one that shrank ends early; both are refused. BoundedFile owns the descriptor between the open
 * and the read. read_bounded_file also reserves the bytes with a ResourceAdmission, and
 * read_bounded_text also checks UTF-8.
 */
#include "lib/bounded_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "lib/utf8.hpp"
#include "regular_file/regular_file.hpp"

namespace tesk::indexer {
std::string os_error_text(int error) { return std::strerror(error); }

BoundedFile::~BoundedFile() { close(); }

// The moved-from file holds -1, so its destructor closes nothing.
BoundedFile::BoundedFile(BoundedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

BoundedFile& BoundedFile::operator=(BoundedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void BoundedFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<BoundedFile> open_bounded_file(const std::string& path, std::uint64_t limit) {
  // Links, folders, pipes and devices are refused before and after the open, which neither follows a link nor
  // blocks; the size is the open file's own.
  auto file = core::open_regular_file(path, kAdmissionExceeded);
  if (!file.ok()) return file.failure();
  if (file->size > limit) return fail(kAdmissionExceeded);
  // release() takes the descriptor out of the open result, leaving the BoundedFile as its only
  // owner.
  return BoundedFile(file->descriptor.release(), file->size);
}

Result<std::vector<std::uint8_t>> read_bounded(BoundedFile file, std::uint64_t limit, ResourceAdmission* admission) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fail(os_error_text(errno));
  // The size is measured again on the descriptor rather than taken from file.size(), and checked
  // against the limit again; a negative st_size is refused.
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) return fail(kAdmissionExceeded);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (admission) {
    // Reserves exactly the buffer about to be allocated, and fails before allocating. The
    // reservation stays on the caller's record even if a later step fails.
    if (auto reserved = admission->reserve(size + 1); !reserved.ok()) return reserved.failure();
  }
  std::vector<std::uint8_t> bytes;
  try {
    // A failed allocation becomes the admission failure instead of an exception.
    bytes.resize(size + 1);
  } catch (const std::bad_alloc&) {
    return fail(kAdmissionExceeded);
  }
  std::uint64_t total = 0;
  // Reads until the buffer is full or end of file, retrying on EINTR. Example: size 100 gives a
  // 101-byte buffer. If the file now holds 150 bytes, total reaches 101 and is refused; if it
  // holds 80, end of file comes at 80 and it is refused.
  while (total < bytes.size()) {
    const ssize_t n = ::read(file.fd(), bytes.data() + total, bytes.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
  }
  file.close();
  if (total != size) return fail(kAdmissionExceeded);
  // Drops the spare byte, which stayed unfilled when total equals size.
  bytes.resize(size);
  return bytes;
}

Result<std::vector<std::uint8_t>> read_bounded_file(const std::string& path, std::uint64_t limit,
                                                    ResourceAdmission& admission) {
  auto file = open_bounded_file(path, limit);
  if (!file.ok()) return file.failure();
  return read_bounded(std::move(file).value(), limit, &admission);
}

Result<std::string> read_bounded_text(const std::string& path, std::uint64_t limit) {
  auto file = open_bounded_file(path, limit);
  if (!file.ok()) return file.failure();
  // No admission record here, so text reads reserve nothing.
  auto bytes = read_bounded(std::move(file).value(), limit, nullptr);
  if (!bytes.ok()) return bytes.failure();
  std::string text(bytes->begin(), bytes->end());
  if (auto valid = utf8::validate(text); !valid.ok()) return valid.failure();
  return text;
}

}  // namespace tesk::indexer
