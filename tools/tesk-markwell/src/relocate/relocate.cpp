/*
 * Rewrites the byte offsets held in ID3 CHAP frames of a tag buffer when the bytes in front of the
 * audio change length. Each public function gives relocate_offsets a rule that maps one used
 * offset to its new value or refuses. relocate_offsets walks the tag, checks every CHAP and CTOC
 * frame and writes each accepted value back big-endian. The leading-tag rule shifts by the change
 * in tag length, while the DSDIFF rule needs the offset inside sound data and adds the size
 * changes of earlier replacements.
 */
#include "relocate/relocate.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "chapters/chapters.hpp"

namespace tesk::relocate {

namespace {

constexpr std::uint32_t kNoOffset = chapters::kNoOffset;
// Both the tag header and every frame header take ten bytes, so the first frame starts at 10 and
// each body starts ten bytes after its frame.
constexpr std::size_t kHeaderSize = 10;
constexpr std::string_view kSentinelMessage = "Relocated chapter offset collides with ignore sentinel";

// The new value of one used offset, or the refusal.
using OffsetRule = std::function<Result<std::uint32_t>(std::uint32_t)>;

// Big-endian, as the offsets are stored in CHAP bodies; the caller keeps at + 3 inside the span.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

void write_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

// Walks the tag, checks every CHAP/CTOC frame in tag order and passes each used CHAP offset, start offset first,
// through rule, writing the result in place.
Status relocate_offsets(std::span<std::uint8_t> tag, const OffsetRule& rule) {
  // The walk borrows the bytes written below; each frame is read before its own offsets are written.
  auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(id3::ByteView(tag.data(), tag.size())));
  TESK_TRY(walk);
  std::size_t frame_start = kHeaderSize;
  for (const id3::Id3Frame& frame : walk->frames) {
    // Positions are absolute in tag, and frame_start advances by every frame's stored size,
    // skipped frames included, so later bodies are still found at the right place.
    const std::size_t body_start = frame_start + kHeaderSize;
    frame_start += frame.stored_size();
    if (!chapters::is_chapter_frame(frame)) continue;
    const id3::ByteView body = id3::view(frame.body);
    std::size_t cursor = 0;
    // The ID is read before the flags test, so an unterminated or empty ID is reported ahead of
    // flags, and cursor is left just past the ID.
    TESK_TRY(chapters::read_chapter_id(body, cursor));
    if (frame.flags[0] != 0 || frame.flags[1] != 0) return fail("Cannot relocate flagged chapter data");
    // CTOC frames hold no offsets but are still parsed in full, so a malformed one refuses the
    // whole relocation.
    if (frame.id == "CTOC") {
      TESK_TRY(chapters::parse_chapter_frame(frame, 0, walk->version));
      continue;
    }
    // The two times and two offsets take 16 bytes after the ID, and the sub-frames follow them.
    if (body.size() - cursor < 16) return fail("Cannot relocate truncated chapter data");
    TESK_TRY(chapters::parse_chapter_subframes(body.substr(cursor + 16), walk->version));
    // Start offset first, then end offset. A refusal on a later frame leaves the offsets of
    // earlier frames already rewritten.
    for (const std::size_t field : {body_start + cursor + 8, body_start + cursor + 12}) {
      const std::uint32_t offset = read_u32(tag, field);
      // The sentinel marks an unused offset and is kept as it is.
      if (offset == kNoOffset) continue;
      auto moved = rule(offset);
      TESK_TRY(moved);
      write_u32(tag, field, *moved);
    }
  }
  return {};
}

}  // namespace

Status relocate_leading_tag_chapter_offsets(const id3::Id3FrameWalk& old_walk, std::span<std::uint8_t> tag) {
  const std::uint64_t old_extent = old_walk.extent;
  const std::uint64_t new_length = tag.size();
  // An unchanged length, or an old tag without chapter frames, needs no moves, so the rewritten
  // bytes are not even walked.
  if (new_length == old_extent ||
      std::none_of(old_walk.frames.begin(), old_walk.frames.end(), chapters::is_chapter_frame)) {
    return {};
  }
  return relocate_offsets(tag, [&](std::uint32_t offset) -> Result<std::uint32_t> {
    if (offset < old_extent) return fail("Chapter byte offset points inside original metadata");
    // Example: old extent 300, new length 400, offset 5000 gives 4700 + 400 = 5100, and shrinking
    // to 250 gives 4950. The sum is in 64 bits, so a result past 32 bits is caught below and does
    // not wrap.
    const std::uint64_t moved = (offset - old_extent) + new_length;
    if (moved > kNoOffset) return fail("Relocated chapter byte offset overflows");
    if (moved == kNoOffset) return fail(std::string(kSentinelMessage));
    return static_cast<std::uint32_t>(moved);
  });
}

Status relocate_chapter_offsets(std::span<std::uint8_t> tag, const std::vector<SoundChunk>& sound_chunks,
                                const std::vector<SpanReplacement>& replacements) {
  constexpr std::string_view kOutside = "DFF chapter byte offset lies outside sound payload";
  // 128-bit sums: chunk ends and shifts come from 64-bit file values and must not wrap.
  using Wide = __int128;
  constexpr Wide kTwoTo32 = Wide{1} << 32;
  return relocate_offsets(tag, [&](std::uint32_t offset) -> Result<std::uint32_t> {
    bool inside = false;
    for (const SoundChunk& chunk : sound_chunks) {
      const Wide data_start = Wide{chunk.position} + 12;
      // Data starts 12 bytes past the chunk header and the upper bound is inclusive, so an end
      // offset just past the last sound byte is accepted. With no chunks, every used offset is
      // refused.
      inside = inside || (data_start <= offset && offset <= data_start + chunk.data_size);
    }
    if (!inside) return fail(std::string(kOutside));
    Wide moved = offset;
    for (const SpanReplacement& span : replacements) {
      // Only replacements ending at or before the offset move it, in any order. With {100, 50,
      // 80}, offset 150 becomes 180 while 149 stays.
      if (Wide{span.position} + span.old_length <= offset) moved += Wide{span.new_length} - Wide{span.old_length};
    }
    // A negative result comes from shrinks larger than the offset. Exactly 2^32 gets its own
    // message: 0xFFFFFFF0 plus 0x10 lands there, plus 0x11 exceeds the bounds, and plus 0x0F hits
    // the sentinel.
    if (moved < 0 || moved > kTwoTo32) return fail("DFF relocated offset exceeds bounds");
    if (moved == kTwoTo32) return fail("DFF chapter offset overflows");
    if (moved == kNoOffset) return fail(std::string(kSentinelMessage));
    return static_cast<std::uint32_t>(moved);
  });
}

}  // namespace tesk::relocate
