/*
 * Serves the library's stream callback from a file descriptor. callback casts the context back to
 * the FileStream and calls handle, which switches on the op. Reads and writes use pread and pwrite
 * at position_, which only read, write and seek move.
 */
#include "file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace tesk::test {

FileStream::FileStream(const std::filesystem::path& path, std::uint64_t max_io)
    : FileStream(path, Access::ReadWrite, max_io) {}

FileStream::FileStream(const std::filesystem::path& path, Access access, std::uint64_t max_io)
    : max_io_(max_io), read_only_(access == Access::ReadOnly) {
  // On failure fd_ stays -1 and handle answers -1 to every call.
  fd_ = ::open(path.c_str(), (read_only_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileStream::callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                                  std::int64_t len) {
  return static_cast<FileStream*>(ctx)->handle(op, offset, buffer, len);
}

std::int64_t FileStream::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

std::int64_t FileStream::handle(std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::int64_t len) {
  if (fd_ < 0) return -1;
  // Seek and size still work when read-only.
  if (read_only_ && (op == 1 || op == 4 || op == 5)) return -1;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (op) {
    case 0:
    case 1: {
      if (len < 0) return -1;
      // Each call moves at most max_io bytes, and position_ advances by the count done. With the
      // default 1 MiB, a 3 MiB request gets at most 1 MiB, so callers loop.
      const auto ask = static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(len), max_io_));
      if (ask > 0 && buffer == nullptr) return -1;
      const ssize_t done = op == 0 ? ::pread(fd_, buffer, ask, static_cast<off_t>(position_))
                                   : ::pwrite(fd_, buffer, ask, static_cast<off_t>(position_));
      if (done < 0) return -1;
      position_ += static_cast<std::uint64_t>(done);
      return done;
    }
    case 2: {
      std::int64_t base = 0;
      // len holds the origin: 0 start, 1 end, 2 current; any other value fails.
      if (len == 1) {
        base = size();
      } else if (len == 2) {
        base = static_cast<std::int64_t>(position_);
      } else if (len != 0) {
        return -1;
      }
      if (base < 0) return -1;
      // This rejects a sum above the int64 range and a negative result, so base 100 with offset
      // −150 fails.
      if ((offset > 0 && static_cast<std::uint64_t>(offset) > kMax - static_cast<std::uint64_t>(base)) ||
          base + offset < 0) {
        return -1;
      }
      position_ = static_cast<std::uint64_t>(base + offset);
      return static_cast<std::int64_t>(position_);
    }
    case 3:
      return size();
    case 4:
      if (offset < 0 || ::ftruncate(fd_, static_cast<off_t>(offset)) != 0) return -1;
      return 0;
    case 5:
      return ::fsync(fd_) == 0 ? 0 : -1;
    default:
      return -1;
  }
}

}  // namespace tesk::test
