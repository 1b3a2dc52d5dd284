#pragma once
// The bytes an inspection reads: a size and reads at an offset, over memory or an open file descriptor. The
// inspections never write, never keep a source beyond one call and poll the caller's cancel flag themselves.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tonewright::inspection {

// The caller's stop signal: null never cancels.
inline bool cancelled(const std::atomic_bool* cancel) { return cancel != nullptr && cancel->load(); }

inline constexpr char kCancelled[] = "Cancelled.";
// Files over 4 GiB are refused by every inspection.
inline constexpr std::uint64_t kMaxInspectedSize = std::uint64_t{1} << 32;

class ByteSource {
 public:
  enum class Status {
    ok,          // count bytes arrived (fewer than asked only at the end of the source)
    seekFailed,  // the position could not be reached; error() says why
    readFailed,  // the source reported an error while reading; error() says why
  };
  struct Read {
    Status status = Status::ok;
    std::size_t count = 0;
  };

  virtual ~ByteSource() = default;
  // The current size in bytes, or -1 when it cannot be told (error() says why).
  virtual std::int64_t size() = 0;
  // Reads up to into.size() bytes at offset.
  virtual Read readAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
  // The text of the last failure.
  virtual std::string error() const = 0;
};

// Bytes the caller keeps alive for the source's lifetime.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  Read readAt(std::uint64_t offset, std::span<std::uint8_t> into) override;
  std::string error() const override { return {}; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// An open descriptor the caller owns; reads are positioned (pread), so the descriptor's offset is never moved.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::int64_t size() override;
  Read readAt(std::uint64_t offset, std::span<std::uint8_t> into) override;
  std::string error() const override { return error_; }

 private:
  int fd_;
  std::string error_;
};

}  // namespace tonewright::inspection
