/*
 * Implements CallerStream by turning each operation into one callback call that takes an op code,
 * a signed offset, a buffer and a signed length; any negative answer becomes kStreamFailed. read
 * and write_all check the returned count against the count asked for, and write_all and read_exact
 * loop until every byte is handled. seek, set_len and flush pass single calls through. Absolute
 * positions and lengths above the int64 maximum are refused before any callback call, because they
 * travel in the signed offset argument.
 */
#include "stream/stream.hpp"

#include <limits>

namespace tesk::stream {

namespace {
// Equals 2^63 - 1; 2^63 is the first refused value.
constexpr std::uint64_t kLargestPosition = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr const char* kOutOfRange = "number too large to fit in target type";
}  // namespace

Result<std::uint64_t> CallerStream::call(StreamOp op, std::int64_t offset, std::uint8_t* buffer,
                                         std::int64_t length) {
  const std::int64_t result = callback_(context_, static_cast<std::uint32_t>(op), offset, buffer, length);
  // A negative answer is a failure for every op, and its value is discarded.
  if (result < 0) return fail(kStreamFailed);
  return static_cast<std::uint64_t>(result);
}

Result<std::uint64_t> CallerStream::read(std::uint8_t* buffer, std::uint64_t n) {
  auto count = call(StreamOp::Read, 0, buffer, static_cast<std::int64_t>(n));
  if (!count) return count;
  // The callback has already moved its position; the stream counts as failed and is not re-seeked.
  if (*count > n) return fail(kInvalidReadCount);
  return count;
}

Status CallerStream::read_exact(std::uint8_t* buffer, std::uint64_t n) { return fill_exact(*this, buffer, n); }

Status CallerStream::write_all(const std::uint8_t* buffer, std::uint64_t n) {
  while (n > 0) {
    // The check sits before the first callback call, so a read-only stream makes no call at all.
    if (!writable_) return fail(kReadOnlyStream);
    // The callback only reads from the buffer of a write.
    auto count = call(StreamOp::Write, 0, const_cast<std::uint8_t*>(buffer), static_cast<std::int64_t>(n));
    if (!count) return count.failure();
    if (*count > n) return fail("Invalid write count");
    // Without this check, a callback answering 0 would make the loop spin forever.
    if (*count == 0) return fail("failed to write whole buffer");
    // Partial writes resume after the accepted bytes. Example: 5 bytes with 2 accepted per call
    // are sent as write 5, write 3, write 1.
    buffer += *count;
    n -= *count;
  }
  return {};
}

Result<std::uint64_t> CallerStream::seek(SeekFrom target) {
  if (target.origin == SeekOrigin::Start) {
    // Only Start needs the range check; the End and Current offsets are already signed.
    if (target.position > kLargestPosition) return fail(kOutOfRange);
    // The origin code travels in the length argument, not the offset.
    return call(StreamOp::Seek, static_cast<std::int64_t>(target.position), nullptr,
                static_cast<std::int64_t>(SeekOrigin::Start));
  }
  return call(StreamOp::Seek, target.offset, nullptr, static_cast<std::int64_t>(target.origin));
}

// The position is asked for as a seek of 0 from the current position.
Result<std::uint64_t> CallerStream::stream_position() { return seek(SeekFrom::current(0)); }

Status CallerStream::rewind() {
  auto position = seek(SeekFrom::start(0));
  if (!position) return position.failure();
  return {};
}

Status CallerStream::seek_relative(std::int64_t offset) {
  auto position = seek(SeekFrom::current(offset));
  if (!position) return position.failure();
  return {};
}

Result<std::uint64_t> CallerStream::stream_len() { return call(StreamOp::Size, 0, nullptr, 0); }

Status CallerStream::set_len(std::uint64_t length) {
  if (!writable_) return fail(kReadOnlyStream);
  if (length > kLargestPosition) return fail(kOutOfRange);
  // The new length travels in the offset argument.
  auto done = call(StreamOp::SetLength, static_cast<std::int64_t>(length), nullptr, 0);
  if (!done) return done.failure();
  return {};
}

Status CallerStream::flush() {
  auto done = call(StreamOp::Flush, 0, nullptr, 0);
  if (!done) return done.failure();
  return {};
}

Result<std::vector<std::uint8_t>> read_stream_span(CallerStream& stream, std::uint64_t offset, std::uint64_t length) {
  // Any seek failure, including the out-of-range refusal, becomes kStreamFailed.
  if (!stream.seek(SeekFrom::start(offset))) return fail(kStreamFailed);
  std::vector<std::uint8_t> out(length);
  TESK_TRY(stream.read_exact(out.data(), length));
  return out;
}

}  // namespace tesk::stream
