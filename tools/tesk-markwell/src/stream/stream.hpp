#pragma once
// The caller's open file as the library sees it: every read, seek, write and resize goes through the caller's
// StreamCallback. The stream keeps no position of its own and adds no buffering; the position is the callback's.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/result.hpp"
#include "tesk_markwell.h"

namespace tesk::stream {

enum class StreamOp : std::uint32_t { Read = 0, Write = 1, Seek = 2, Size = 3, SetLength = 4, Flush = 5 };

// Passed in the length argument of a seek. Not the C library's order: 1 is the end, 2 the current position.
enum class SeekOrigin : std::uint32_t { Start = 0, End = 1, Current = 2 };

struct SeekFrom {
  SeekOrigin origin;
  std::uint64_t position;  // for Start
  std::int64_t offset;     // for End and Current

  static SeekFrom start(std::uint64_t position) { return {SeekOrigin::Start, position, 0}; }
  static SeekFrom end(std::int64_t offset) { return {SeekOrigin::End, 0, offset}; }
  static SeekFrom current(std::int64_t offset) { return {SeekOrigin::Current, 0, offset}; }
};

inline constexpr const char* kStreamFailed = "Caller stream operation failed or was cancelled";
inline constexpr const char* kReadOnlyStream = "Read-only stream";
inline constexpr const char* kInvalidReadCount = "Invalid read count";
inline constexpr const char* kFillFailed = "failed to fill whole buffer";

class CallerStream {
 public:
  CallerStream(StreamCallback callback, void* context, bool writable)
      : callback_(callback), context_(context), writable_(writable) {}

  bool writable() const { return writable_; }

  // Bytes read at the current position, 0 at the end of the stream.
  Result<std::uint64_t> read(std::uint8_t* buffer, std::uint64_t n);
  // Fills the whole buffer; bytes already read stay consumed on failure.
  Status read_exact(std::uint8_t* buffer, std::uint64_t n);
  Status write_all(const std::uint8_t* buffer, std::uint64_t n);
  // The new absolute position.
  Result<std::uint64_t> seek(SeekFrom target);
  Result<std::uint64_t> stream_position();
  Status rewind();
  Status seek_relative(std::int64_t offset);
  Result<std::uint64_t> stream_len();
  Status set_len(std::uint64_t length);
  Status flush();

 private:
  Result<std::uint64_t> call(StreamOp op, std::int64_t offset, std::uint8_t* buffer, std::int64_t length);

  StreamCallback callback_;
  void* context_;
  bool writable_;
};

// The handle every container module reads and edits through; it borrows one CallerStream.
class MediaStream {
 public:
  explicit MediaStream(CallerStream& stream) : stream_(&stream) {}

  Result<std::uint64_t> read(std::uint8_t* buffer, std::uint64_t n) { return stream_->read(buffer, n); }
  Status read_exact(std::uint8_t* buffer, std::uint64_t n) { return stream_->read_exact(buffer, n); }
  Result<std::uint64_t> seek(SeekFrom target) { return stream_->seek(target); }
  Result<std::uint64_t> stream_position() { return stream_->stream_position(); }
  Result<std::uint64_t> stream_len() { return stream_->stream_len(); }
  Status rewind() { return stream_->rewind(); }
  Status set_len(std::uint64_t length) { return stream_->set_len(length); }
  Status write_all(const std::uint8_t* buffer, std::uint64_t n) { return stream_->write_all(buffer, n); }

  CallerStream& caller() { return *stream_; }

 private:
  CallerStream* stream_;
};

// Reading patterns over either stream.

// Repeats reads on the unfilled rest until the buffer is full; a read of 0 before that is the end of the stream.
template <class Stream>
Status fill_exact(Stream& stream, std::uint8_t* buffer, std::uint64_t n) {
  while (n > 0) {
    auto count = stream.read(buffer, n);
    if (!count) return count.failure();
    if (*count == 0) return fail(kFillFailed);
    buffer += *count;
    n -= *count;
  }
  return {};
}

// The next byte, or nullopt at the end of the stream: one read of length 1 per byte.
template <class Stream>
Result<std::optional<std::uint8_t>> read_byte(Stream& stream) {
  std::uint8_t byte = 0;
  auto count = stream.read(&byte, 1);
  if (!count) return count.failure();
  if (*count == 0) return std::optional<std::uint8_t>();
  return std::optional<std::uint8_t>(byte);
}

// A view that reads at most `budget` more bytes; an exhausted budget reads as the end of the stream.
template <class Stream>
class LimitedReader {
 public:
  LimitedReader(Stream& stream, std::uint64_t budget) : stream_(&stream), budget_(budget) {}

  std::uint64_t remaining() const { return budget_; }

  Result<std::uint64_t> read(std::uint8_t* buffer, std::uint64_t n) {
    const std::uint64_t ask = n < budget_ ? n : budget_;
    if (ask == 0) return std::uint64_t{0};
    auto count = stream_->read(buffer, ask);
    if (count) budget_ -= *count;
    return count;
  }

  Status read_exact(std::uint8_t* buffer, std::uint64_t n) { return fill_exact(*this, buffer, n); }

 private:
  Stream* stream_;
  std::uint64_t budget_;
};

// Everything from the current position to the end of the stream.
template <class Stream>
Result<std::vector<std::uint8_t>> read_to_end(Stream& stream) {
  constexpr std::size_t kStep = 64 * 1024;
  std::vector<std::uint8_t> out;
  while (true) {
    const std::size_t used = out.size();
    out.resize(used + kStep);
    auto count = stream.read(out.data() + used, kStep);
    if (!count) return count.failure();
    out.resize(used + static_cast<std::size_t>(*count));
    if (*count == 0) return out;
  }
}

// Exactly `length` bytes from `offset`: a seek from the start, then read_exact. The buffer is allocated whole
// before the read, so callers bound `length`. A failed seek (an offset of 2^63 or more included) gives
// kStreamFailed; a short read the stream's own sentence.
Result<std::vector<std::uint8_t>> read_stream_span(CallerStream& stream, std::uint64_t offset, std::uint64_t length);

// Replaces offset..offset+old_length by the replacement, moving the rest of the stream, then reads the new bytes
// back to prove they were stored. Streams of at most 4 GiB, replacements of at most 16 MiB.
Status replace_stream_span(CallerStream& stream, std::uint64_t offset, std::uint64_t old_length,
                           std::span<const std::uint8_t> replacement);

// The fixed work buffer of splice_stream_range.
inline constexpr std::size_t kSpliceBufferSize = 65536;

// Replaces the bytes [start, end) by `bytes` in place, moving everything behind the range through one 64 KiB
// buffer; a range that reaches the end of the stream moves nothing. Nothing is flushed or read back: the writer
// that calls it owns those steps. On failure the stream is left part-way and must not be published.
Status splice_stream_range(MediaStream& stream, std::uint64_t start, std::uint64_t end,
                           std::span<const std::uint8_t> bytes);

// Moves the bytes [from, to) to [from + by, to + by), one buffer-sized piece at a time from the back, so the
// overlapping destination never overwrites bytes not yet moved.
Status move_stream_tail_up(MediaStream& stream, std::uint64_t from, std::uint64_t to, std::uint64_t by,
                           std::span<std::uint8_t> buffer);

}  // namespace tesk::stream
