#pragma once
// The box reader of the MP4 save: box headers read one at a time over the caller's stream, and the absolute offsets
// a save has to move with the media data. Unlike the metadata walk it enters tracks, fragments and the fragment
// index, because that is where the offsets live.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::mp4save {

struct Box {
  std::uint64_t start = 0;
  std::uint64_t content = 0;  // first byte after the header
  std::uint64_t end = 0;
  std::array<std::uint8_t, 4> type{};
  bool large = false;   // a 64-bit size field
  bool to_end = false;  // size field 0: the box runs to the end of its parent

  bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
  bool is_free() const { return is("free") || is("skip"); }
};

// Absolute offsets stored in one block of bytes: the block's place, its bytes as read, and where each offset sits in
// it with its width (4 or 8 bytes).
struct OffsetBlock {
  std::uint64_t position = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> fields;
  unsigned width = 4;
};

struct OffsetScan {
  std::vector<OffsetBlock> blocks;
  bool unmodeled = false;  // saio in a sample table, or iloc
};

class BoxReader {
 public:
  explicit BoxReader(stream::CallerStream& stream) : stream_(&stream) {}

  Status read_at(std::uint64_t position, std::uint8_t* buffer, std::uint64_t n);
  // The header of the box at `start` inside a parent whose content ends at `parent_end`.
  Result<Box> header(std::uint64_t start, std::uint64_t parent_end);
  // The boxes that tile [from, to).
  Result<std::vector<Box>> children(std::uint64_t from, std::uint64_t to);
  // Every offset of the tracks, fragments and fragment index among the boxes that tile [from, to).
  Status scan_offsets(std::uint64_t from, std::uint64_t to, OffsetScan& out) { return scan(from, to, 0, false, out); }

 private:
  Status scan(std::uint64_t from, std::uint64_t to, int depth, bool in_sample_table, OffsetScan& out);
  Status read_table(const Box& box, OffsetScan& out);
  Status read_base_offset(const Box& box, OffsetScan& out);
  Status read_fragment_index(const Box& box, OffsetScan& out);
  Result<std::vector<std::uint8_t>> read_block(std::uint64_t position, std::uint64_t length);

  stream::CallerStream* stream_;
  std::uint64_t headers_ = 0;
  std::uint64_t block_bytes_ = 0;
};

std::uint64_t read_be(const std::uint8_t* bytes, unsigned width);
void write_be(std::uint8_t* bytes, unsigned width, std::uint64_t value);

}  // namespace tesk::mp4save
