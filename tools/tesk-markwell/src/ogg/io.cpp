/*
 * Seeks to an offset and reads up to n bytes, looping over short reads, so callers get a full
 * buffer unless the stream ends first.
 */
#include "ogg/io.hpp"

namespace tesk::ogg::detail {

Result<Bytes> read_some_at(stream::CallerStream& stream, std::uint64_t offset, std::size_t n) {
  auto at = stream.seek(stream::SeekFrom::start(offset));
  if (!at) return at.failure();
  Bytes bytes(n, 0);
  std::size_t got = 0;
  while (got < n) {
    auto count = stream.read(bytes.data() + got, n - got);
    if (!count) return count.failure();
    // A zero-byte read means the stream has ended, so the buffer is cut to the bytes that arrived.
    if (*count == 0) break;
    got += static_cast<std::size_t>(*count);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace tesk::ogg::detail
