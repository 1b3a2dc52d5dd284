/*
 * Reads MP4 box headers through the caller's stream and gathers the absolute offsets stored in the
 * stco, co64, tfhd and tfra boxes it reaches, each with the bytes it sits in. scan walks the tree:
 * children tiles a byte range by chaining header calls, containers and meta boxes are entered
 * recursively, and each offset-bearing box goes to a reader that appends an OffsetBlock to the
 * OffsetScan. One BoxReader keeps two running totals over all its calls, headers read and table
 * bytes held, so its limits cover everything it reads, not a single scan.
 */
#include "mp4save/boxes.hpp"

#include <algorithm>

#include "mp4save/mp4save.hpp"

namespace tesk::mp4save {

namespace {

// Counted over the whole life of a reader, headers that fail included: 2^22, about four million.
constexpr std::uint64_t kMaxHeaders = std::uint64_t{1} << 22;
// scan starts at depth 0 and fails when a call arrives at depth 13.
constexpr int kMaxDepth = 12;
// Offset tables are held in memory until the save writes them back.
constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{256} << 20;

constexpr const char* kTruncatedHeader = "MP4 box bounds exceeded or truncated header";
constexpr const char* kOutsideParent = "MP4 box extends outside its parent";
constexpr const char* kTruncatedTable = "MP4 offset table is truncated";

// Boxes the offset scan enters; the ones it reads are handled by type below. User data is not entered: it holds no
// offsets, and QuickTime writers end it with four zero bytes that are no box.
constexpr const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "moof", "traf", "mfra"};

// Matches on the four type bytes; meta is not listed because scan handles its two forms itself.
bool is_container(const Box& box) {
  for (const char* name : kContainers) {
    if (box.is(name)) return true;
  }
  return false;
}

}  // namespace

// Example: an 80-byte content starting 00 00 00 21 'hdlr' gives a child size of 33, within 8..80,
// with a printable type, so 0 (plain form); one starting 00 00 00 00 gives a child size of 0, so 4
// (full box). 0xA9 counts as printable so types such as ©nam pass.
std::uint64_t meta_children_offset(const std::uint8_t* head, std::uint64_t content_length) {
  // Too short for a child header: at least 4 bytes means version and flags are assumed; fewer
  // leave nothing to skip.
  if (content_length < 8) return content_length < 4 ? 0 : 4;
  const std::uint64_t child_size = read_be(head, 4);
  const bool printable =
      std::all_of(head + 4, head + 8, [](std::uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == 0xA9; });
  return child_size >= 8 && child_size <= content_length && printable ? 0 : 4;
}

// Most significant byte first; width is at most 8, since a wider value would shift earlier bytes
// out of the 64-bit result.
std::uint64_t read_be(const std::uint8_t* bytes, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = value << 8 | bytes[i];
  return value;
}

// Fills from the last byte backwards; bits above width bytes are dropped, e.g. width 4 with
// 0x100000002 writes 00 00 00 02.
void write_be(std::uint8_t* bytes, unsigned width, std::uint64_t value) {
  for (unsigned i = width; i-- > 0;) {
    bytes[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// Every read seeks to an absolute position first, so callers need not track where the stream
// stands.
Status BoxReader::read_at(std::uint64_t position, std::uint8_t* buffer, std::uint64_t n) {
  auto at = stream_->seek(stream::SeekFrom::start(position));
  if (!at) return at.failure();
  return stream_->read_exact(buffer, n);
}

Result<Box> BoxReader::header(std::uint64_t start, std::uint64_t parent_end) {
  // Counted before any check, so a box that then fails still uses up the limit.
  if (++headers_ > kMaxHeaders) return fail(kTooManyBoxes);
  // A box needs 8 bytes of size and type inside its parent; the subtraction is only reached once
  // parent_end is at least start.
  if (parent_end < start || parent_end - start < 8) return fail(kTruncatedHeader);
  std::uint8_t head[8];
  TESK_TRY(read_at(start, head, 8));
  Box box;
  box.start = start;
  std::memcpy(box.type.data(), head + 4, 4);
  std::uint64_t size = read_be(head, 4);
  std::uint64_t header_length = 8;
  if (size == 0) {
    size = parent_end - start;
    box.to_end = true;
  } else if (size == 1) {
    if (parent_end - start < 16) return fail(kOutsideParent);
    std::uint8_t large[8];
    TESK_TRY(stream_->read_exact(large, 8));
    size = read_be(large, 8);
    header_length = 16;
    box.large = true;
  }
  // Example: start 100 in a parent ending at 200 with size 120 fails, as 120 > 100; a size below
  // the header length would put end inside the header.
  if (size < header_length || size > parent_end - start) return fail(kOutsideParent);
  box.content = start + header_length;
  box.end = start + size;
  return box;
}

// Each box ends at least 8 bytes past its start, so the cursor always advances; an empty range
// gives no boxes, and any box overrunning `to` fails the whole list.
Result<std::vector<Box>> BoxReader::children(std::uint64_t from, std::uint64_t to) {
  std::vector<Box> boxes;
  for (std::uint64_t cursor = from; cursor < to;) {
    auto box = header(cursor, to);
    if (!box) return box.failure();
    cursor = box->end;
    boxes.push_back(*box);
  }
  return boxes;
}

Result<std::vector<std::uint8_t>> BoxReader::read_block(std::uint64_t position, std::uint64_t length) {
  // Added before the check and the read, so the 256 MiB limit covers all tables one reader holds,
  // even ones whose read then fails.
  block_bytes_ += length;
  if (block_bytes_ > kMaxBlockBytes) return fail("MP4 offset tables are too large to save");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  TESK_TRY(read_at(position, bytes.data(), length));
  return bytes;
}

// stco and co64: version and flags, an entry count, then the offsets.
Status BoxReader::read_table(const Box& box, OffsetScan& out) {
  const unsigned width = box.is("co64") ? 8 : 4;
  const std::uint64_t length = box.end - box.content;
  if (length < 8) return fail(kTruncatedTable);
  std::uint8_t head[8];
  TESK_TRY(read_at(box.content, head, 8));
  const std::uint64_t count = read_be(head + 4, 4);
  // The count must fit the content: 48 bytes leave 40 for entries, so a stco claiming 11 fails (40
  // / 4 = 10). This also keeps count * width from overflowing.
  if (count > (length - 8) / width) return fail(kTruncatedTable);
  auto bytes = read_block(box.content + 8, count * width);
  if (!bytes) return bytes.failure();
  // The block starts at the first entry; fields are each entry's byte offset in it: 0, width, 2 *
  // width and so on.
  OffsetBlock block{box.content + 8, std::move(*bytes), {}, width};
  block.fields.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) block.fields.push_back(static_cast<std::uint32_t>(i * width));
  out.blocks.push_back(std::move(block));
  return {};
}

// tfhd: version and flags, the track, then the base data offset when flag 0x000001 is set.
Status BoxReader::read_base_offset(const Box& box, OffsetScan& out) {
  const std::uint64_t length = box.end - box.content;
  // Version, flags and the track field must be there even when no base offset follows.
  if (length < 8) return fail(kTruncatedTable);
  std::uint8_t head[4];
  TESK_TRY(read_at(box.content, head, 4));
  if ((read_be(head + 1, 3) & 0x000001) == 0) return {};
  if (length < 16) return fail(kTruncatedTable);
  auto bytes = read_block(box.content + 8, 8);
  if (!bytes) return bytes.failure();
  out.blocks.push_back(OffsetBlock{box.content + 8, std::move(*bytes), {0}, 8});
  return {};
}

// tfra: version and flags, the track, the widths of the three numbers, an entry count, then per entry a time and
// the moof offset (both 64-bit in version 1) and the three numbers.
Status BoxReader::read_fragment_index(const Box& box, OffsetScan& out) {
  const std::uint64_t length = box.end - box.content;
  if (length < 16) return fail(kTruncatedTable);
  std::uint8_t head[16];
  TESK_TRY(read_at(box.content, head, 16));
  // Version 1 widens each entry's time and moof offset to 8 bytes.
  const unsigned width = head[0] == 1 ? 8 : 4;
  const std::uint64_t sizes = read_be(head + 8, 4);
  // Each of the three numbers takes 1 to 4 bytes, from two bits each of the sizes field. Example:
  // version 1 with sizes 0x3F gives 2*8 + 4 + 4 + 4 = 28 bytes per entry; version 0 with sizes 0
  // gives 8 + 1 + 1 + 1 = 11.
  const std::uint64_t entry = 2 * width + ((sizes >> 4 & 3) + 1) + ((sizes >> 2 & 3) + 1) + ((sizes & 3) + 1);
  const std::uint64_t count = read_be(head + 12, 4);
  if (count > (length - 16) / entry) return fail(kTruncatedTable);
  auto bytes = read_block(box.content + 16, count * entry);
  if (!bytes) return bytes.failure();
  OffsetBlock block{box.content + 16, std::move(*bytes), {}, width};
  // Each field skips the entry's time to reach its moof offset: with 28-byte entries and width 8,
  // entry 2's offset is at 64.
  for (std::uint64_t i = 0; i < count; ++i) block.fields.push_back(static_cast<std::uint32_t>(i * entry + width));
  out.blocks.push_back(std::move(block));
  return {};
}

Status BoxReader::scan(std::uint64_t from, std::uint64_t to, int depth, bool in_sample_table, OffsetScan& out) {
  if (depth > kMaxDepth) return fail("MP4 boxes nest too deeply to save");
  auto boxes = children(from, to);
  if (!boxes) return boxes.failure();
  for (const Box& box : *boxes) {
    if (box.is("stco") || box.is("co64")) {
      TESK_TRY(read_table(box, out));
    } else if (box.is("tfhd")) {
      TESK_TRY(read_base_offset(box, out));
    } else if (box.is("tfra")) {
      TESK_TRY(read_fragment_index(box, out));
    } else if (box.is("iloc") || (box.is("saio") && in_sample_table)) {
      out.unmodeled = true;
    } else if (box.is("meta")) {
      // A meta with fewer than 8 content bytes has no room for a child and is skipped.
      if (box.end - box.content < 8) continue;
      std::uint8_t head[8];
      TESK_TRY(read_at(box.content, head, 8));
      TESK_TRY(scan(box.content + meta_children_offset(head, box.end - box.content), box.end, depth + 1, false, out));
    } else if (is_container(box)) {
      // in_sample_table is true only for the direct children of an stbl; containers further down
      // get false again.
      TESK_TRY(scan(box.content, box.end, depth + 1, box.is("stbl"), out));
    }
  }
  return {};
}

}  // namespace tesk::mp4save
