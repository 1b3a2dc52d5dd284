// In-place replacement of a byte range for the tag writers that save through the caller's stream. Unlike
// replace_stream_span it keeps no size limits of its own, and it grows the stream by appending zeros before moving
// the tail, so a stream that cannot grow fails before any byte of the file has moved.
#include <algorithm>
#include <vector>

#include "stream/stream.hpp"

namespace tesk::stream {

namespace {

Status seek_to(MediaStream& stream, SeekFrom target) {
  auto at = stream.seek(target);
  if (!at) return at.failure();
  return {};
}

Status write_at(MediaStream& stream, std::uint64_t position, std::span<const std::uint8_t> bytes) {
  TESK_TRY(seek_to(stream, SeekFrom::start(position)));
  return stream.write_all(bytes.data(), bytes.size());
}

}  // namespace

Status move_stream_tail_up(MediaStream& stream, std::uint64_t from, std::uint64_t to, std::uint64_t by,
                           std::span<std::uint8_t> buffer) {
  while (from < to) {
    const std::uint64_t piece = std::min<std::uint64_t>(buffer.size(), to - from);
    to -= piece;
    TESK_TRY(seek_to(stream, SeekFrom::start(to)));
    TESK_TRY(stream.read_exact(buffer.data(), piece));
    TESK_TRY(write_at(stream, to + by, buffer.first(static_cast<std::size_t>(piece))));
  }
  return {};
}

Status splice_stream_range(MediaStream& stream, std::uint64_t start, std::uint64_t end,
                           std::span<const std::uint8_t> bytes) {
  if (end < start) return fail("range start exceeds range end");
  auto measured = stream.stream_len();
  if (!measured) return measured.failure();
  const std::uint64_t length = *measured;
  if (length < end) return fail("range extends beyond file length");
  const std::uint64_t old_size = end - start;
  const std::uint64_t new_size = bytes.size();

  if (end == length) {
    TESK_TRY(write_at(stream, start, bytes));
    if (new_size < old_size) TESK_TRY(stream.set_len(start + new_size));
    return {};
  }

  std::vector<std::uint8_t> buffer(kSpliceBufferSize, 0);
  if (new_size > old_size) {
    const std::uint64_t growth = new_size - old_size;
    TESK_TRY(seek_to(stream, SeekFrom::end(0)));
    for (std::uint64_t left = growth; left > 0;) {
      const std::uint64_t piece = std::min<std::uint64_t>(left, buffer.size());
      TESK_TRY(stream.write_all(buffer.data(), piece));
      left -= piece;
    }
    TESK_TRY(move_stream_tail_up(stream, end, length, growth, buffer));
  } else if (new_size < old_size) {
    const std::uint64_t shrink = old_size - new_size;
    for (std::uint64_t at = end; at < length;) {
      const std::uint64_t piece = std::min<std::uint64_t>(buffer.size(), length - at);
      TESK_TRY(seek_to(stream, SeekFrom::start(at)));
      TESK_TRY(stream.read_exact(buffer.data(), piece));
      TESK_TRY(write_at(stream, at - shrink, std::span<const std::uint8_t>(buffer).first(piece)));
      at += piece;
    }
    TESK_TRY(stream.set_len(length - shrink));
  }
  return write_at(stream, start, bytes);
}

}  // namespace tesk::stream
