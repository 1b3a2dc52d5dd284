#pragma once
// Reading helpers shared by the reader and the writer of the page layer.

#include "ogg/ogg.hpp"

namespace tesk::ogg::detail {

// Up to n bytes at offset; fewer only at the end of the stream.
Result<Bytes> read_some_at(stream::CallerStream& stream, std::uint64_t offset, std::size_t n);

}  // namespace tesk::ogg::detail
