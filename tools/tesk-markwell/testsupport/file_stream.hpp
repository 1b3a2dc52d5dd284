#pragma once
// A StreamCallback over a real file (pread/pwrite/ftruncate/fsync), as the desktop program gives the library.
// Like that program it serves at most max_io bytes per read or write call, so callers must loop. Opened read-only
// it answers like the indexer's callback: write, set length and flush fail.

#include <cstdint>
#include <filesystem>

#include "tesk_markwell.h"

namespace tesk::test {

class FileStream {
 public:
  enum class Access { ReadWrite, ReadOnly };

  explicit FileStream(const std::filesystem::path& path, std::uint64_t max_io = 1 << 20);
  FileStream(const std::filesystem::path& path, Access access, std::uint64_t max_io = 1 << 20);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  bool is_open() const { return fd_ >= 0; }
  std::uint64_t position() const { return position_; }

  // Pass callback with this object as the context.
  static std::int64_t callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                               std::int64_t len);
  void* context() { return this; }

 private:
  std::int64_t handle(std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::int64_t len);
  std::int64_t size() const;

  int fd_ = -1;
  std::uint64_t position_ = 0;
  std::uint64_t max_io_;
  bool read_only_ = false;
};

}  // namespace tesk::test
