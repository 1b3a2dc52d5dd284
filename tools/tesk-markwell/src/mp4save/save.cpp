// The in-place save of the metadata item list. Everything is read and checked first (the box tree, the site of the
// new list, the new sizes and every offset that would move); only then is the first byte written.
#include <algorithm>
#include <utility>

#include "mp4save/boxes.hpp"
#include "mp4save/mp4save.hpp"

namespace tesk::mp4save {

namespace {

std::function<void(Bytes&)>& write_hook() {
  static std::function<void(Bytes&)> hook;
  return hook;
}

// One container on the path from the file to the item list, with its children. The file itself is the level
// without a box.
struct Level {
  std::optional<Box> box;
  std::uint64_t end = 0;
  std::vector<Box> children;
};

Bytes make_box(const char* type, const Bytes& payload) {
  Bytes out(8);
  write_be(out.data(), 4, payload.size() + 8);
  std::memcpy(out.data() + 4, type, 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// meta: version and flags, a handler box naming the iTunes-style metadata, then the item list.
Bytes make_meta(const Bytes& ilst) {
  Bytes payload(4, 0);
  Bytes handler(4 + 4 + 4 + 12 + 1, 0);
  std::memcpy(handler.data() + 8, "mdir", 4);
  const Bytes hdlr = make_box("hdlr", handler);
  payload.insert(payload.end(), hdlr.begin(), hdlr.end());
  payload.insert(payload.end(), ilst.begin(), ilst.end());
  return make_box("meta", payload);
}

// A free box header for `length` bytes in all.
Bytes free_header(std::uint64_t length) {
  if (length > 0xFFFFFFFFu) {
    Bytes out(16);
    write_be(out.data(), 4, 1);
    std::memcpy(out.data() + 4, "free", 4);
    write_be(out.data() + 8, 8, length);
    return out;
  }
  Bytes out(8);
  write_be(out.data(), 4, length);
  std::memcpy(out.data() + 4, "free", 4);
  return out;
}

// The new bytes fill the range exactly, or leave room for a free box behind them.
bool fits(std::uint64_t new_length, std::uint64_t range) {
  return new_length == range || new_length + 8 <= range;
}

// Past `position` at level `depth`: free boxes are taken in, and where a container ends the walk goes on in its
// parent, so free space right behind the metadata's containers counts as well.
std::uint64_t extend_over_free(const std::vector<Level>& levels, std::size_t depth, std::uint64_t position) {
  for (;;) {
    const Level& level = levels[depth];
    auto next = std::find_if(level.children.begin(), level.children.end(),
                             [&](const Box& box) { return box.start == position; });
    if (next != level.children.end()) {
      if (!next->is_free()) return position;
      position = next->end;
    } else if (position == level.end && depth > 0) {
      --depth;
    } else {
      return position;
    }
  }
}

// Back from child `index` of a level over the free boxes right in front of it.
std::uint64_t free_before(const std::vector<Box>& children, std::size_t index) {
  while (index > 0 && children[index - 1].is_free()) --index;
  return index < children.size() ? children[index].start : children.empty() ? 0 : children.back().end;
}

Status write_at(stream::CallerStream& stream, std::uint64_t position, const std::uint8_t* bytes, std::uint64_t n) {
  auto at = stream.seek(stream::SeekFrom::start(position));
  if (!at) return at.failure();
  return stream.write_all(bytes, n);
}

Status write_zeros(stream::CallerStream& stream, std::uint64_t from, std::uint64_t to) {
  const Bytes zeros(64 * 1024, 0);
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t piece = std::min<std::uint64_t>(zeros.size(), to - at);
    TESK_TRY(write_at(stream, at, zeros.data(), piece));
    at += piece;
  }
  return {};
}

Result<Level> enter(BoxReader& reader, const Box& box) {
  std::uint64_t from = box.content;
  if (box.is("meta")) {
    // Either form keeps its own: new children go in after the version and flags of a full box, or straight into
    // the content of a plain one.
    const std::uint64_t length = box.end - box.content;
    if (length < 4) return fail("Truncated MP4 metadata container");
    std::uint8_t head[8];
    TESK_TRY(reader.read_at(box.content, head, std::min<std::uint64_t>(length, 8)));
    from += meta_children_offset(head, length);
  }
  auto children = reader.children(from, box.end);
  if (!children) return children.failure();
  return Level{box, box.end, std::move(*children)};
}

// The first item list in the order the metadata readers look for it: moov, udta and meta entered down to the third
// level. On success `levels` holds the path to it.
Result<std::optional<Box>> find_item_list(BoxReader& reader, std::vector<Level>& levels) {
  const std::vector<Box> siblings = levels.back().children;
  for (const Box& box : siblings) {
    if (box.is("ilst")) return std::optional<Box>(box);
    if (levels.size() > 3 || !(box.is("moov") || box.is("udta") || box.is("meta"))) continue;
    auto level = enter(reader, box);
    if (!level) return level.failure();
    levels.push_back(std::move(*level));
    auto found = find_item_list(reader, levels);
    if (!found || *found) return found;
    levels.pop_back();
  }
  return std::optional<Box>();
}

}  // namespace

void set_ilst_write_hook(std::function<void(Bytes&)> hook) { write_hook() = std::move(hook); }

Status save_ilst(stream::CallerStream& stream, const std::optional<Bytes>& ilst_box) {
  auto measured = stream.stream_len();
  if (!measured) return measured.failure();
  const std::uint64_t file_size = *measured;
  BoxReader reader(stream);

  // The item list where the readers find it; when there is none, the path file → moov → udta → meta as far as it
  // exists.
  std::vector<Level> levels(1);
  levels[0].end = file_size;
  auto top = reader.children(0, file_size);
  if (!top) return top.failure();
  levels[0].children = std::move(*top);
  std::optional<Box> item_list;
  {
    auto found = find_item_list(reader, levels);
    if (!found) return found.failure();
    item_list = *found;
  }
  if (!item_list) {
    for (const char* name : {"moov", "udta", "meta"}) {
      const auto& siblings = levels.back().children;
      auto found = std::find_if(siblings.begin(), siblings.end(), [&](const Box& box) { return box.is(name); });
      if (found == siblings.end()) break;
      auto level = enter(reader, *found);
      if (!level) return level.failure();
      levels.push_back(std::move(*level));
    }
    if (levels.size() == 1) return fail(kNoMovie);
  }
  if (!ilst_box && !item_list) return {};

  Bytes list = ilst_box ? *ilst_box : Bytes{};
  if (ilst_box && write_hook()) write_hook()(list);
  // What goes in: the list itself, or the containers missing on its path around it.
  Bytes content = list;
  if (ilst_box && !item_list && levels.size() < 4) content = make_meta(content);
  if (ilst_box && !item_list && levels.size() < 3) content = make_box("udta", content);
  const std::size_t depth = levels.size() - 1;
  const std::vector<Box>& siblings = levels[depth].children;
  const std::uint64_t new_length = content.size();

  // The range the new bytes replace: the old list or an insertion point, widened over free space.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t old_from = 0;
  std::uint64_t old_to = 0;
  if (item_list) {
    const auto index = static_cast<std::size_t>(
        std::find_if(siblings.begin(), siblings.end(), [&](const Box& box) { return box.start == item_list->start; }) -
        siblings.begin());
    start = free_before(siblings, index);
    end = extend_over_free(levels, depth, item_list->end);
    old_from = item_list->start;
    old_to = item_list->end;
  } else {
    bool placed = false;
    for (std::size_t i = 0; i < siblings.size() && !placed; ++i) {
      if (!siblings[i].is_free() || (i > 0 && siblings[i - 1].is_free())) continue;
      start = siblings[i].start;
      end = extend_over_free(levels, depth, siblings[i].start);
      placed = fits(new_length, end - start);
    }
    if (!placed) {
      // New bytes behind a box that runs to the end of this level would be read as part of it.
      if (!siblings.empty() && siblings.back().to_end) return fail(kNoRoomAfterOpenBox);
      start = free_before(siblings, siblings.size());
      if (siblings.empty()) start = levels[depth].end;
      end = extend_over_free(levels, depth, levels[depth].end);
    }
  }
  const std::uint64_t range = end - start;
  const bool in_place = fits(new_length, range);
  const std::uint64_t written_length = in_place ? range : new_length + kPadding;
  const std::uint64_t delta = written_length - range;

  // New sizes of the containers around the range.
  std::vector<std::pair<const Box*, std::uint64_t>> sizes;
  for (std::size_t i = 1; i <= depth; ++i) {
    const Box& box = *levels[i].box;
    const std::uint64_t old_inside = std::min(end, box.end) - start;
    const std::uint64_t size = box.end - box.start + written_length - old_inside;
    if (size == box.end - box.start || box.to_end) continue;
    if (!box.large && size > 0xFFFFFFFFu) return fail(kBoxTooLarge);
    sizes.emplace_back(&box, size);
  }

  // Offsets that point behind the range move with the bytes there.
  OffsetScan offsets;
  if (delta != 0) {
    TESK_TRY(reader.scan_offsets(0, file_size, offsets));
    if (offsets.unmodeled && end < file_size) return fail(kUnmodeledOffsets);
    std::vector<OffsetBlock> moved;
    for (OffsetBlock& block : offsets.blocks) {
      const std::uint64_t limit = block.width == 4 ? 0xFFFFFFFFu : UINT64_MAX;
      bool changed = false;
      for (std::uint32_t field : block.fields) {
        const std::uint64_t value = read_be(block.bytes.data() + field, block.width);
        if (value < end) continue;
        if (limit - value < delta) return fail(kChunkOffsetOverflow);
        write_be(block.bytes.data() + field, block.width, value + delta);
        changed = true;
      }
      if (changed) moved.push_back(std::move(block));
    }
    offsets.blocks = std::move(moved);
  }

  if (in_place) {
    TESK_TRY(write_at(stream, start, content.data(), new_length));
    if (range > new_length) {
      const Bytes filler = free_header(range - new_length);
      const std::uint64_t filler_at = start + new_length;
      TESK_TRY(write_at(stream, filler_at, filler.data(), filler.size()));
      // Bytes of the old list that end up inside the free box are cleared; older free space is left as it was.
      TESK_TRY(write_zeros(stream, std::max(filler_at + filler.size(), old_from), std::min(end, old_to)));
    }
  } else {
    Bytes replacement = content;
    const Bytes padding = free_header(kPadding);
    replacement.insert(replacement.end(), padding.begin(), padding.end());
    replacement.resize(static_cast<std::size_t>(written_length), 0);
    stream::MediaStream media(stream);
    TESK_TRY(stream::splice_stream_range(media, start, end, replacement));
  }
  for (const auto& [box, size] : sizes) {
    std::uint8_t field[8];
    const unsigned width = box->large ? 8 : 4;
    write_be(field, width, size);
    TESK_TRY(write_at(stream, box->start + (box->large ? 8 : 0), field, width));
  }
  for (const OffsetBlock& block : offsets.blocks) {
    const std::uint64_t position = block.position >= end ? block.position + delta : block.position;
    TESK_TRY(write_at(stream, position, block.bytes.data(), block.bytes.size()));
  }
  return stream.flush();
}

}  // namespace tesk::mp4save
