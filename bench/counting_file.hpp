#pragma once
// A StreamCallback over an open file descriptor (pread/pwrite/ftruncate) that counts the bytes read and written,
// for the benchmarks that edit large files in place. Header-only: each .cpp here is its own program.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace bench {

struct CountingFile {
  int fd = -1;
  std::int64_t position = 0;
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};

inline std::int64_t serve(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::int64_t len) {
  auto* f = static_cast<CountingFile*>(ctx);
  struct stat st {};
  switch (op) {
    case 0: {
      const ssize_t done = ::pread(f->fd, buffer, static_cast<std::size_t>(len), f->position);
      if (done < 0) return -1;
      f->position += done;
      f->read += static_cast<std::uint64_t>(done);
      return done;
    }
    case 1: {
      const ssize_t done = ::pwrite(f->fd, buffer, static_cast<std::size_t>(len), f->position);
      if (done < 0) return -1;
      f->position += done;
      f->written += static_cast<std::uint64_t>(done);
      return done;
    }
    case 2: {
      // Only a seek from the end needs the length.
      if (len == 1 && ::fstat(f->fd, &st) != 0) return -1;
      const std::int64_t base = len == 0 ? 0 : len == 1 ? st.st_size : f->position;
      if (base + offset < 0) return -1;
      f->position = base + offset;
      return f->position;
    }
    case 3:
      return ::fstat(f->fd, &st) == 0 ? st.st_size : -1;
    case 4:
      return ::ftruncate(f->fd, offset) == 0 ? 0 : -1;
    case 5:
      return 0;
    default:
      return -1;
  }
}

}  // namespace bench
