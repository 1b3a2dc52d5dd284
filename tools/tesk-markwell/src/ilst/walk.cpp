/*
 * Walks an MP4 box tree from a caller stream to find the `ilst` item list, recording in a shared
 * WalkState whether any of its contents falls outside what the item model carries. walk_mp4_boxes
 * reads each header through read_box_header and descends into moov, udta and meta until depth
 * reaches 3. It hands each ilst to walk_ilst, which checks each item's children with walk_item.
 * Every header read shares state.box_count, so kMaxBoxHeaders bounds the whole walk rather than
 * one level. A second ilst, or any malformed box, fails the walk.
 */
#include <algorithm>
#include <cstring>

#include "ilst/ilst.hpp"
#include "mp4save/mp4save.hpp"

namespace tesk::ilst {

namespace {

// Compares exactly four bytes, so name must point at four or more characters; every call here
// passes a four-letter literal.
bool is_type(const FourCC& type, const char* name) { return std::memcmp(type.data(), name, 4) == 0; }

// Reads n bytes as an unsigned big-endian number; n is 4 or 8 here, so the value fits 64 bits. For
// bytes 00 00 01 0A and n of 4 the result is 266.
std::uint64_t be(const std::uint8_t* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value = (value << 8) | p[i];
  return value;
}

// Reads the n-byte prefix at a box's content start; true when a byte the item model cannot carry is not 0: the
// version and flags of a full box (4 bytes), or the version and the locale of a `data` box (8 bytes, its 3-byte
// type code between them is not looked at).
Result<bool> prefix_flagged(stream::CallerStream& stream, const Mp4BoxHeader& box, std::size_t n) {
  // Eight bytes cover both prefix sizes; with n of 4 only the first four are read and checked.
  std::uint8_t prefix[8] = {};
  if (auto moved = stream.seek(stream::SeekFrom::start(box.content_start)); !moved) return moved.failure();
  TESK_TRY(stream.read_exact(prefix, n));
  for (std::size_t i = 0; i < n; ++i) {
    // For a data box bytes 1 to 3 are skipped, so byte 0 and bytes 4 to 7 must all be zero; for n
    // of 4 every byte is checked.
    const bool type_code = n == 8 && i >= 1 && i <= 3;
    if (!type_code && prefix[i] != 0) return true;
  }
  return false;
}

// Visits each child box of one item in turn. A data child needs 8 content bytes and mean or name
// needs 4, else the walk fails. Any other child type, or a nonzero prefix byte, only sets
// unmodeled_child_data and the walk goes on.
Status walk_item(stream::CallerStream& stream, const Mp4BoxHeader& item, WalkState& state) {
  for (std::uint64_t cursor = item.content_start; cursor < item.end;) {
    auto child = read_box_header(stream, cursor, item.end, state.box_count);
    if (!child) return child.failure();
    const std::uint64_t length = child->end - child->content_start;
    if (is_type(child->type, "data")) {
      if (length < 8) return fail(kTruncatedData);
      auto flagged = prefix_flagged(stream, *child, 8);
      if (!flagged) return flagged.failure();
      if (*flagged) state.unmodeled_child_data = true;
    } else if (is_type(child->type, "mean") || is_type(child->type, "name")) {
      if (length < 4) return fail(kTruncatedFreeform);
      auto flagged = prefix_flagged(stream, *child, 4);
      if (!flagged) return flagged.failure();
      if (*flagged) state.unmodeled_child_data = true;
    } else {
      state.unmodeled_child_data = true;
    }
    // read_box_header keeps child->end within item.end and at least 8 bytes past cursor, so the
    // loop always advances and ends.
    cursor = child->end;
  }
  return {};
}

Status walk_ilst(stream::CallerStream& stream, std::uint64_t start, const Mp4BoxHeader& box, WalkState& state) {
  // The size limit is measured from the ilst box's own start, header included; a second ilst fails
  // even when the first was fine.
  if (state.ilst_seen || box.end - start > kMaxIlstBytes) return fail(kOneIlst);
  state.ilst_seen = true;
  for (std::uint64_t cursor = box.content_start; cursor < box.end;) {
    auto item = read_box_header(stream, cursor, box.end, state.box_count);
    if (!item) return item.failure();
    // Padding items are stepped over without looking inside.
    if (!is_type(item->type, "free") && !is_type(item->type, "skip")) TESK_TRY(walk_item(stream, *item, state));
    cursor = item->end;
  }
  return {};
}

}  // namespace

// Reads one box header at start, bounded by parent_end, and returns where its content starts and
// where it ends. A size of 0 means the box runs to parent_end; a size of 1 means a 64-bit size
// follows and the header is 16 bytes. Example: start 100, size field 1 and large size 40 give
// content_start 116 and end 140.
Result<Mp4BoxHeader> read_box_header(stream::CallerStream& stream, std::uint64_t start, std::uint64_t parent_end,
                                     std::uint64_t& box_count) {
  // Counted before any check, so failed reads also use up the shared budget.
  ++box_count;
  if (box_count > kMaxBoxHeaders || parent_end < start || parent_end - start < 8) return fail(kBoxBounds);
  if (auto moved = stream.seek(stream::SeekFrom::start(start)); !moved) return moved.failure();
  std::uint8_t head[16];
  TESK_TRY(stream.read_exact(head, 8));
  const std::uint64_t size = be(head, 4);
  const std::uint64_t room = parent_end - start;
  std::uint64_t total = size;
  std::uint64_t header_length = 8;
  if (size == 0) {
    total = room;
  } else if (size == 1) {
    TESK_TRY(stream.read_exact(head + 8, 8));
    total = be(head + 8, 8);
    header_length = 16;
  }
  // Rejects a box smaller than its own header or reaching past its parent, which keeps every end
  // inside the parent.
  if (total < header_length || total > room) return fail(kBoxOutside);
  Mp4BoxHeader header;
  header.content_start = start + header_length;
  std::memcpy(header.type.data(), head + 4, 4);
  header.end = start + total;
  return header;
}

Status walk_mp4_boxes(stream::CallerStream& stream, std::uint64_t start, std::uint64_t end, unsigned depth,
                      WalkState& state) {
  for (std::uint64_t cursor = start; cursor < end;) {
    auto box = read_box_header(stream, cursor, end, state.box_count);
    if (!box) return box.failure();
    // An ilst is handed on at any depth, since this test comes before the depth limit.
    if (is_type(box->type, "ilst")) {
      TESK_TRY(walk_ilst(stream, cursor, *box, state));
    } else if (depth >= 3) {
      // Deeper containers are never entered.
    } else if (is_type(box->type, "moov") || is_type(box->type, "udta")) {
      TESK_TRY(walk_mp4_boxes(stream, box->content_start, box->end, depth + 1, state));
    } else if (is_type(box->type, "meta")) {
      const std::uint64_t length = box->end - box->content_start;
      if (length < 4) return fail(kTruncatedMeta);
      std::uint8_t head[8] = {};
      if (auto moved = stream.seek(stream::SeekFrom::start(box->content_start)); !moved) return moved.failure();
      TESK_TRY(stream.read_exact(head, std::min<std::uint64_t>(length, 8)));
      // A plain (QuickTime) meta box has no version and flags: its content starts with its first child.
      const std::uint64_t skip = mp4save::meta_children_offset(head, length);
      // Only when a skip is given are the first four content bytes taken as version and flags; a
      // nonzero one marks unmodeled data, but the children are still walked.
      if (skip != 0 && (head[0] != 0 || head[1] != 0 || head[2] != 0 || head[3] != 0)) {
        state.unmodeled_child_data = true;
      }
      // Children are walked from after the skipped bytes, one level deeper.
      TESK_TRY(walk_mp4_boxes(stream, box->content_start + skip, box->end, depth + 1, state));
    }
    cursor = box->end;
  }
  return {};
}

}  // namespace tesk::ilst
