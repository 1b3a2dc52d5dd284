// Writing DSDIFF edits: chunk replacements are applied in place from the end of the file towards its start, the
// offsets the file stores about itself (DST index, chapter byte offsets, form size) are moved with them, and the
// file is read again and compared with what the edit meant to produce.

#include <algorithm>
#include <span>

#include "dff/dff.hpp"
#include "relocate/relocate.hpp"
#include "rich/rich.hpp"

namespace tesk::dff {

namespace {

constexpr const char* kRelocatedBounds = "DFF relocated offset exceeds bounds";
constexpr const char* kSpanBudget = "DFF changed metadata exceeds the complete 16 MiB span budget";
constexpr const char* kReadbackFailed = "DFF complete metadata/index readback failed";
// The report members that the re-read file must match exactly against the report built from the
// written tag.
constexpr std::string_view kComparedKeys[] = {"fields", "multiple", "artwork", "custom", "chapters", "lyrics"};

// Copies the DSD and DST sound chunks in file order. Whether their data moves decides if chapter
// byte offsets must be rewritten.
std::vector<DffChunk> sound_chunks(const DffFile& file) {
  std::vector<DffChunk> out;
  for (const auto& chunk : file.chunks) {
    if (chunk.is("DSD ") || chunk.is("DST ")) out.push_back(chunk);
  }
  return out;
}

// Writes value big-endian into eight bytes, the most significant byte first; for example 0x0102
// becomes six zero bytes then 01 02.
void put_be64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    at[i] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

void append(Bytes& out, id3::ByteView part) { out.insert(out.end(), part.begin(), part.end()); }

// The relocation of each span, in the order given.
std::vector<Relocation> relocations_of(const std::vector<SpanEdit>& spans) {
  std::vector<Relocation> out;
  // A span that appends, such as a new ID3 chunk at physicalSize, has old length 0 and so only
  // grows what lies at or after its start.
  for (const auto& span : spans) out.push_back({span.offset, span.oldLength, span.bytes.size()});
  return out;
}

// Rewrites the chapter byte offsets inside the tag bytes in place, given each sound chunk's offset
// and size and every replacement; any failure it reports is passed on.
Status move_chapter_offsets(Bytes& tag, const DffFile& file, const std::vector<Relocation>& relocations) {
  std::vector<relocate::SoundChunk> sounds;
  for (const auto& chunk : sound_chunks(file)) sounds.push_back({chunk.offset, chunk.size});
  std::vector<relocate::SpanReplacement> replacements;
  for (const auto& r : relocations) replacements.push_back({r.start, r.oldLength, r.newLength});
  return relocate::relocate_chapter_offsets(std::span<std::uint8_t>(tag), sounds, replacements);
}

// The DSTI chunk with every entry's data offset moved, when that changes it.
Result<std::optional<SpanEdit>> moved_dst_index(stream::CallerStream& stream, const DffFile& file,
                                                const std::vector<Relocation>& relocations) {
  // A file without a DSTI chunk needs no index edit.
  if (!file.dstIndex) return std::optional<SpanEdit>();
  auto data = dff_read_payload(stream, *file.dstIndex);
  if (!data) return data.failure();
  Bytes updated = *data;
  // Each DSTI entry is 12 bytes, and its first 8 hold the big-endian data offset, which is
  // rewritten here. The loop stops at whichever is fewer: parsed frames or whole entries in the
  // payload.
  for (std::size_t i = 0; i < file.dstFrames.size() && i < updated.size() / 12; ++i) {
    auto moved = dff_relocate_offset(relocations, file.dstFrames[i].dataOffset);
    if (!moved) return moved.failure();
    put_be64(updated.data() + 12 * i, *moved);
  }
  // An index whose entries all stay put yields no span, so edits that only touch chunks after the
  // sound leave it alone.
  if (updated == *data) return std::optional<SpanEdit>();
  // The rebuilt chunk replaces the old chunk's whole extent at its old offset.
  return std::optional<SpanEdit>(
      SpanEdit{dff_write_chunk(file.dstIndex->name(), id3::view(updated)), file.dstIndex->offset,
               file.dstIndex->extent()});
}

}  // namespace

// An offset is shifted by each span that lies wholly before it. A span starting after the offset,
// or whose old range contains it, is skipped. With spans {100,20,30}, {200,10,0} and {300,0,5}:
// offset 205 sits inside the second span, so only the first counts, giving 215. Offset 300 gets
// +10, -10 and +5, giving 305.
Result<std::uint64_t> dff_relocate_offset(const std::vector<Relocation>& relocations, std::uint64_t offset) {
  // Sums in signed 128-bit-free form: growth and shrinkage kept apart, so nothing wraps.
  std::uint64_t grow = 0;
  std::uint64_t shrink = 0;
  for (const auto& r : relocations) {
    if (offset < r.start || offset - r.start < r.oldLength) continue;
    if (r.newLength >= r.oldLength) {
      grow += r.newLength - r.oldLength;
    } else {
      shrink += r.oldLength - r.newLength;
    }
  }
  // If the shrinkage is larger than offset plus growth, the result would fall below zero, so it is
  // refused. A result above kMaxPhysicalSize is refused too: 4294967291 moves to 4294967296 and is
  // accepted, while 4294967292 is refused.
  if (shrink > offset + grow) return fail(kRelocatedBounds);
  const std::uint64_t moved = offset + grow - shrink;
  if (moved > kMaxPhysicalSize) return fail(kRelocatedBounds);
  return moved;
}

// True when any sound chunk's data start would shift. A relocation that fails counts as no move
// here.
bool dff_sound_moves(const std::vector<DffChunk>& sounds, const std::vector<Relocation>& relocations) {
  return std::any_of(sounds.begin(), sounds.end(), [&](const DffChunk& chunk) {
    auto moved = dff_relocate_offset(relocations, chunk.data_offset());
    return moved && *moved != chunk.data_offset();
  });
}

// There are three cases. Without an ID3 chunk, a new "ID3 " chunk is appended at physicalSize,
// replacing 0 bytes. A root ID3 chunk is replaced over its whole extent. An ID3 chunk inside PROP
// makes PROP itself be rebuilt and replaced.
Result<SpanEdit> dff_build_id3_span(stream::CallerStream& stream, const DffFile& file, id3::ByteView tag) {
  Bytes data(tag.begin(), tag.end());
  if (!file.id3Chunk) {
    return SpanEdit{dff_write_chunk("ID3 ", id3::view(data)), file.physicalSize, 0};
  }
  // Payload bytes after the parsed tag's end, such as a zero tail, are carried after the new tag.
  // The end is clamped to the payload size.
  auto extent = id3::id3_header_parse_any(id3::view(file.id3Payload));
  if (!extent) return extent.failure();
  const std::uint64_t tag_end = std::min<std::uint64_t>(extent->value_or(0), file.id3Payload.size());
  append(data, id3::view(file.id3Payload).substr(tag_end));
  const DffChunk& old = *file.id3Chunk;
  const Bytes chunk = dff_write_chunk(old.name(), id3::view(data));
  if (!file.id3InsideProp) return SpanEdit{chunk, old.offset, old.extent()};

  const DffChunk& prop = file.propChunk;
  auto prop_data = dff_read_payload(stream, prop);
  if (!prop_data) return prop_data.failure();
  // The old ID3 chunk's start and end, relative to the PROP payload. The payload is cut there, the
  // new chunk is spliced in, and the whole PROP is rewritten, so the span covers PROP's extent.
  const std::uint64_t before = old.offset - prop.data_offset();
  const std::uint64_t after = before + old.extent();
  Bytes rebuilt(prop_data->begin(), prop_data->begin() + static_cast<std::ptrdiff_t>(before));
  append(rebuilt, id3::view(chunk));
  append(rebuilt, id3::view(*prop_data).substr(after));
  return SpanEdit{dff_write_chunk(prop.name(), id3::view(rebuilt)), prop.offset, prop.extent()};
}

Result<json::Object> dff_apply_spans(stream::CallerStream& stream, std::vector<SpanEdit> spans, Bytes tag,
                                     const json::Object& new_report, const DffFile& file,
                                     const json::Object& inspection) {
  // With no spans nothing is written and the inspection report is returned as is.
  if (spans.empty()) return inspection;
  std::vector<Relocation> relocations = relocations_of(spans);

  const json::Value& chapters = new_report.get("chapters");
  // Chapter offsets are only rewritten when sound data moves and the new report has chapters. If
  // that changes the tag, its rebuilt ID3 span replaces any span at the same offset, or is added
  // when none exists.
  if (dff_sound_moves(sound_chunks(file), relocations) && chapters.is_array() && !chapters.as_array().empty()) {
    const Bytes before = tag;
    TESK_TRY(move_chapter_offsets(tag, file, relocations));
    if (tag != before) {
      auto span = dff_build_id3_span(stream, file, id3::view(tag));
      if (!span) return span.failure();
      auto same = std::find_if(spans.begin(), spans.end(), [&](const SpanEdit& s) { return s.offset == span->offset; });
      if (same != spans.end()) {
        *same = std::move(*span);
      } else {
        spans.push_back(std::move(*span));
      }
    }
  }

  // The expected report is built from the final tag before anything is written, so the readback
  // can be compared against it.
  auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(tag));
  if (!walk) return walk.failure();
  const json::Object expected = rich::build_id3_report(*walk);

  // The new file size uses the same relocations. The DSTI span is added after those relocations
  // were formed, so it does not shift other offsets.
  auto new_size = dff_relocate_offset(relocations, file.physicalSize);
  if (!new_size) return new_size.failure();
  auto index = moved_dst_index(stream, file, relocations);
  if (!index) return index.failure();
  if (*index) spans.push_back(std::move(**index));

  // Every span is checked before the first write, so a refusal over the budget leaves the file
  // untouched.
  for (const auto& span : spans) {
    if (span.bytes.size() > kMaxPayload) return fail(kSpanBudget);
  }
  // Writing from the highest offset down keeps the lower offsets valid while the bytes after them
  // grow or shrink. For equal offsets, stable_sort keeps the given order.
  std::stable_sort(spans.begin(), spans.end(), [](const SpanEdit& a, const SpanEdit& b) { return a.offset > b.offset; });
  for (const auto& span : spans) {
    TESK_TRY(stream::replace_stream_span(stream, span.offset, span.oldLength, span.bytes));
  }
  // The form size at bytes 4–11 is the new physical size minus the 12 bytes of FORM id and size
  // field. It is written last, after all spans.
  std::uint8_t form_size[8];
  put_be64(form_size, *new_size - 12);
  TESK_TRY(stream::replace_stream_span(stream, 4, 8, form_size));

  // The file is parsed again. It must not be read only, must have the predicted size, and must
  // match every compared key; otherwise the edit fails, after its bytes were written.
  auto reread = dff_parse(stream);
  if (!reread) return reread.failure();
  auto report = dff_report(*reread);
  if (!report) return report.failure();
  const json::Value& read_only = report->get("sourceReadOnly");
  bool same = !(read_only.is_bool() && read_only.as_bool()) && reread->physicalSize == *new_size;
  for (auto key : kComparedKeys) same = same && report->get(key) == expected.get(key);
  if (!same) return fail(kReadbackFailed);
  return report;
}

}  // namespace tesk::dff
