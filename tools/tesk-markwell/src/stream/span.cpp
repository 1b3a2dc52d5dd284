// In-place replacement of one span of the caller's stream. The tail is copied once through one 1 MiB buffer, in
// the direction that never overwrites bytes not yet read, so memory stays bounded whatever the file size.
#include <algorithm>
#include <vector>

#include "stream/stream.hpp"

namespace tesk::stream {

namespace {
// Both the current size and the edited size are held to this limit, so a stream that starts under
// it still cannot be grown past it.
constexpr std::uint64_t kLargestStream = std::uint64_t{4} << 30;
constexpr std::uint64_t kLargestReplacement = std::uint64_t{16} << 20;
constexpr std::uint64_t kMoveChunk = std::uint64_t{1} << 20;

// Copies count bytes from `from` to `to` (both absolute positions) through the buffer.
Status move_chunk(CallerStream& stream, std::vector<std::uint8_t>& buffer, std::uint64_t from, std::uint64_t to,
                  std::uint64_t count) {
  // move_chunk reads all count bytes before it seeks to the destination, so overlap inside one
  // chunk cannot corrupt it. count must not exceed the buffer size, which every caller keeps.
  auto at = stream.seek(SeekFrom::start(from));
  if (!at) return at.failure();
  TESK_TRY(stream.read_exact(buffer.data(), count));
  at = stream.seek(SeekFrom::start(to));
  if (!at) return at.failure();
  return stream.write_all(buffer.data(), count);
}
}  // namespace

Status replace_stream_span(CallerStream& stream, std::uint64_t offset, std::uint64_t old_length,
                           std::span<const std::uint8_t> replacement) {
  auto measured = stream.stream_len();
  if (!measured) return measured.failure();
  const std::uint64_t size = *measured;
  const std::uint64_t new_length = replacement.size();
  // offset is checked against size before size - offset is computed, so the subtraction cannot
  // wrap. Comparing old_length with size - offset rather than offset + old_length with size also
  // avoids overflow.
  if (size > kLargestStream || offset > size || old_length > size - offset || new_length > kLargestReplacement) {
    return fail("Replacement span exceeds staging bounds");
  }
  // Cannot underflow, because old_length <= size was checked above.
  const std::uint64_t new_size = size - old_length + new_length;
  if (new_size > kLargestStream) return fail("Edited stream exceeds 4 GiB");

  std::vector<std::uint8_t> buffer(kMoveChunk, 0);
  const std::uint64_t tail_start = offset + old_length;
  if (new_length > old_length) {
    if (!stream.writable()) return fail(kReadOnlyStream);
    const std::uint64_t delta = new_length - old_length;
    // The stream is extended first, so the writes above the old end land inside its length.
    TESK_TRY(stream.set_len(new_size));
    std::uint64_t end = size;
    while (end > tail_start) {
      // Chunks are taken from the back. Example: size 3 MiB, tail_start 1 MiB: [2,3) MiB moves
      // first, then [1,2) MiB, so no destination covers bytes not yet moved.
      const std::uint64_t chunk = std::min(end - tail_start, kMoveChunk);
      end -= chunk;
      TESK_TRY(move_chunk(stream, buffer, end, end + delta, chunk));
    }
  } else if (new_length < old_length) {
    const std::uint64_t delta = old_length - new_length;
    // When shrinking, the destination lies before the source, so the tail is walked front to back.
    for (std::uint64_t pos = tail_start; pos < size;) {
      const std::uint64_t chunk = std::min(size - pos, kMoveChunk);
      TESK_TRY(move_chunk(stream, buffer, pos, pos - delta, chunk));
      pos += chunk;
    }
    // Truncation comes after the move, or the tail bytes would be cut off before they were copied.
    TESK_TRY(stream.set_len(new_size));
  }

  // Equal lengths skip both branches and only overwrite the span.
  auto at = stream.seek(SeekFrom::start(offset));
  if (!at) return at.failure();
  TESK_TRY(stream.write_all(replacement.data(), new_length));
  TESK_TRY(stream.flush());

  // The readback follows the flush, and an empty replacement compares equal with no bytes read.
  at = stream.seek(SeekFrom::start(offset));
  if (!at) return at.failure();
  std::vector<std::uint8_t> readback(new_length, 0);
  TESK_TRY(stream.read_exact(readback.data(), new_length));
  if (!std::equal(readback.begin(), readback.end(), replacement.begin(), replacement.end())) {
    return fail("Exact staged span readback failed");
  }
  return {};
}

}  // namespace tesk::stream
