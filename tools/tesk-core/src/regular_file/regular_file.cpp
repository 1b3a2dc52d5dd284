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

Result<RegularFile> open_regular_file(const std::string& path, std::string_view refusal) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(refusal));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The entry was swapped for a link between the two looks.
    if (errno == ELOOP) return fail(std::string(refusal));
    return fail(std::strerror(errno));
  }
  RegularFile file{FileDescriptor(fd), 0};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(refusal));
  file.size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

}  // namespace tesk::core
