#include "lib/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "lib/utf8.hpp"

namespace tesk::indexer {
namespace {

// Every entry that is not a regular file is refused: links and folders as the index format demands, and on this
// platform also pipes, sockets and devices, which would block or never end.
bool admissible(const struct stat& info, std::uint64_t limit) {
  return S_ISREG(info.st_mode) && info.st_size >= 0 && static_cast<std::uint64_t>(info.st_size) <= limit;
}

}  // namespace

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

BoundedFile::~BoundedFile() { close(); }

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
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  if (!admissible(info, limit)) return fail(kAdmissionExceeded);
  // O_NOFOLLOW and O_NONBLOCK: an entry swapped for a link or a pipe after the check can neither redirect nor
  // block the open; the handle is then checked again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return fail(kAdmissionExceeded);
    return fail(os_error_text(error));
  }
  BoundedFile file(fd, 0);
  if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
  if (!admissible(info, limit)) return fail(kAdmissionExceeded);
  return BoundedFile(file.release(), static_cast<std::uint64_t>(info.st_size));
}

Result<std::vector<std::uint8_t>> read_bounded(BoundedFile file, std::uint64_t limit, ResourceAdmission* admission) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fail(os_error_text(errno));
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) return fail(kAdmissionExceeded);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (admission) {
    if (auto reserved = admission->reserve(size + 1); !reserved.ok()) return reserved.failure();
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(size + 1);
  } catch (const std::bad_alloc&) {
    return fail(kAdmissionExceeded);
  }
  std::uint64_t total = 0;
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
  auto bytes = read_bounded(std::move(file).value(), limit, nullptr);
  if (!bytes.ok()) return bytes.failure();
  std::string text(bytes->begin(), bytes->end());
  if (auto valid = utf8::validate(text); !valid.ok()) return valid.failure();
  return text;
}

}  // namespace tesk::indexer
