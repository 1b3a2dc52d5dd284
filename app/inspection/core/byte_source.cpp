/*
 * Implements the two byte sources. Memory reads copy from a span the caller keeps alive. File
 * reads use positioned pread in a loop and size comes from fstat, with failure text kept in
 * error_. Both report ok with a short count only at the end of the bytes.
 */
#include "byte_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tonewright::inspection {

// An offset at or past the end, or an empty buffer, returns the default Read: ok with 0 bytes. For
// 10 bytes read at offset 8 into 4, count is 2.
ByteSource::Read MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (offset >= bytes_.size() || into.empty()) return {};
  const std::size_t count = std::min<std::uint64_t>(into.size(), bytes_.size() - offset);
  std::memcpy(into.data(), bytes_.data() + offset, count);
  return {Status::ok, count};
}

// The size is taken fresh on each call, so a file that grows or shrinks between calls reports its
// new size.
std::int64_t FileSource::size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = std::strerror(errno);
    return -1;
  }
  return st.st_size;
}

ByteSource::Read FileSource::readAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  // Offsets too large for off_t cannot be passed to pread and are reported as a seek failure.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    error_ = std::strerror(EINVAL);
    return {Status::seekFailed, 0};
  }
  // A regular file answers short only at its end; a read cut by a signal goes on where it stopped.
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      // Bytes already read are counted in the failed result.
      return {Status::readFailed, done};
    }
    // End of file ends the loop; the short count is still ok.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return {Status::ok, done};
}

}  // namespace tonewright::inspection
