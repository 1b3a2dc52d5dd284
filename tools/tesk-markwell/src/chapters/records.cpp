// CHAP/CTOC frames to chapter records. Reading is strict: only what can be written back exactly becomes an editable
// record; anything else fails with a sentence and stays protected, byte for byte.

#include <algorithm>

#include "chapters/chapters.hpp"
#include "checks/checks.hpp"
#include "id3/text.hpp"
#include "lib/utf8.hpp"

namespace tesk::chapters {

namespace {

constexpr std::string_view kIdBounds = "Chapter IDs need 1\u2013255 non-NUL bytes";
constexpr std::string_view kTruncatedSubframes = "Truncated/over-limit chapter subframes";
constexpr std::size_t kSubframeHeader = 10;

// Reads big-endian, matching append_u32 in the editor.
std::uint32_t read_u32(id3::ByteView bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

// Sub-frame IDs are four capital letters or digits.
bool is_subframe_id_byte(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

// kNoOffset reads as null, so a cleared offset and an absent one look the same in a record.
json::Value offset_value(std::uint32_t offset) {
  return offset == kNoOffset ? json::Value(nullptr) : json::Value(offset);
}

}  // namespace

// Converts a record's ID text to frame bytes: each code point up to 0xFF becomes one byte. For
// example "é" (U+00E9) becomes 0xE9, and any code point from U+0100 up fails.
Result<id3::Bytes> validate_chapter_id(std::string_view text) {
  constexpr std::string_view kLatin1 = "Chapter IDs must use Latin-1 bytes";
  // Texts from JSON are valid UTF-8; anything else cannot name Latin-1 bytes.
  if (!utf8::is_valid(text)) return fail(std::string(kLatin1));
  id3::Bytes bytes;
  bytes.reserve(std::min<std::size_t>(text.size(), 256));
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utf8::next(text, pos);
    if (c > 0xFF) return fail(std::string(kLatin1));
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  // Length is counted in decoded bytes, so 255 accented characters pass even though they take 510
  // UTF-8 bytes.
  if (bytes.empty() || bytes.size() > 255 || std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
    return fail(std::string(kIdBounds));
  }
  return bytes;
}

// The reverse of validate_chapter_id: each raw byte becomes the character of that code, so 0xE9
// reads back as "é".
Result<std::string> read_chapter_id(id3::ByteView body, std::size_t& cursor) {
  const std::size_t start = std::min(cursor, body.size());
  const std::size_t zero = body.find(std::uint8_t{0}, start);
  if (zero == id3::ByteView::npos) return fail("Unterminated chapter ID");
  // Checked here rather than after decoding: an over-long ID need not be copied first.
  if (zero == start || zero - start > 255) return fail(std::string(kIdBounds));
  std::string text;
  for (std::size_t i = start; i < zero; ++i) utf8::append(body[i], text);
  cursor = zero + 1;
  return text;
}

// Splits the bytes after a frame's fixed fields into sub-frames. One TIT2 becomes the title; every
// other sub-frame is kept whole, header included, in retained; trailing zeros count as padding.
Result<ChapterSubframes> parse_chapter_subframes(id3::ByteView bytes, int version) {
  ChapterSubframes out;
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < bytes.size()) {
    const id3::ByteView rest = bytes.substr(pos);
    // Zero bytes running to the end are padding. They are kept so the frame is written back with
    // the same bytes.
    if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) {
      out.retained.insert(out.retained.end(), rest.begin(), rest.end());
      break;
    }
    // At most 256 sub-frames are read. Each needs a 10-byte header: four ID bytes, four size bytes
    // and two flag bytes.
    if (count == kMaxSubframes || rest.size() < kSubframeHeader) return fail(std::string(kTruncatedSubframes));
    if (!std::all_of(rest.begin(), rest.begin() + 4, is_subframe_id_byte)) {
      return fail("Invalid chapter subframe ID");
    }
    std::uint32_t size = 0;
    // Version 4 sizes are syncsafe; version 3 sizes are plain big-endian.
    if (version == 4) {
      auto syncsafe = id3::decode_syncsafe(rest.substr(4, 4));
      if (!syncsafe) return syncsafe.failure();
      size = *syncsafe;
    } else {
      size = read_u32(rest, 4);
    }
    // A sub-frame must have a body and lie wholly inside the remaining bytes.
    if (size < 1 || size > rest.size() - kSubframeHeader) return fail("Invalid chapter subframe extent");
    const std::string_view id(reinterpret_cast<const char*>(rest.data()), 4);
    const id3::ByteView whole = rest.substr(0, kSubframeHeader + size);
    if (id == "TIT2") {
      // Only one unflagged TIT2 is read as the title. A second one or a flagged one would not
      // survive a rebuild, which writes exactly one TIT2 with zero flags.
      if (out.title_present || rest[8] != 0 || rest[9] != 0) {
        return fail("Multiple/flagged chapter titles require explicit resolution");
      }
      const std::uint8_t encoding = rest[kSubframeHeader];
      // Encodings 0 to 3 are allowed in version 4, only 0 and 1 in version 3.
      if (encoding > 3 || (version == 3 && encoding > 1)) return fail("Invalid chapter title encoding");
      auto title = id3::decode_text_value(whole.substr(kSubframeHeader + 1), encoding, id3::ByteView());
      if (!title) return title.failure();
      if (title->size() > kMaxTitleBytes || title->find('\0') != std::string::npos) {
        return fail("Chapter title exceeds text bounds");
      }
      out.title = std::move(title).value();
      out.title_present = true;
    } else if (id == "CHAP" || id == "CTOC") {
      return fail("Nested chapter frames require explicit structural review");
    } else {
      out.retained.insert(out.retained.end(), whole.begin(), whole.end());
    }
    ++count;
    pos += whole.size();
  }
  return out;
}

// Turns one frame into an editable record: ID and kind, then either the CHAP times and offsets or
// the CTOC flags and children, then the title and the base64 of the retained sub-frames. On
// failure, collect_chapter_records turns the frame into a protected record.
Result<json::Object> parse_chapter_frame(const id3::Id3Frame& frame, std::uint64_t source_index, int version) {
  // Frame flags have no field in a record, so flagged frames are not made editable.
  if (frame.flags[0] != 0 || frame.flags[1] != 0) return fail("Flagged chapter frames remain protected");
  const id3::ByteView body = id3::view(frame.body);
  std::size_t cursor = 0;
  auto element_id = read_chapter_id(body, cursor);
  if (!element_id) return element_id.failure();
  // Any ID other than CHAP is read as a table of contents; the callers pass only CHAP and CTOC
  // frames.
  const bool chapter = frame.id == "CHAP";

  json::Object record;
  record.append("sourceIndex", source_index);
  record.append("readOnly", false);
  record.append("elementId", std::move(element_id).value());
  record.append("kind", chapter ? "chapter" : "toc");

  if (chapter) {
    // Four four-byte fields follow the ID: start time, end time, start offset and end offset.
    if (body.size() - cursor < 16) return fail("Truncated chapter timing/offsets");
    const std::uint32_t start = read_u32(body, cursor);
    const std::uint32_t end = read_u32(body, cursor + 4);
    if (end < start) return fail("Chapter end precedes its start");
    record.append("startTime", start);
    record.append("endTime", end);
    record.append("startOffset", offset_value(read_u32(body, cursor + 8)));
    record.append("endOffset", offset_value(read_u32(body, cursor + 12)));
    cursor += 16;
  } else {
    // Only flag bits 0x01 and 0x02 may be set, and a table needs at least one child. The flag and
    // count bytes are read only after two bytes are known to remain.
    if (body.size() - cursor < 2 || body[cursor] >= 4 || body[cursor + 1] == 0) {
      return fail("Invalid TOC flags or child count");
    }
    const std::uint8_t flags = body[cursor];
    const std::size_t count = body[cursor + 1];
    cursor += 2;
    record.append("topLevel", (flags & 0x02) != 0);
    record.append("ordered", (flags & 0x01) != 0);
    json::Array children;
    children.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto child = read_chapter_id(body, cursor);
      if (!child) return child.failure();
      children.emplace_back(std::move(child).value());
    }
    record.append("children", std::move(children));
  }

  auto subframes = parse_chapter_subframes(body.substr(cursor), version);
  if (!subframes) return subframes.failure();
  record.append("title", std::move(subframes->title));
  record.append("titlePresent", subframes->title_present);
  record.append("extraFrames", checks::base64_encode(id3::view(subframes->retained)));
  return record;
}

// sourceIndex is the frame's position among all frames of the walk, not among chapter frames only,
// so it names the frame to remove when a record is edited.
json::Array collect_chapter_records(const id3::Id3FrameWalk& walk) {
  json::Array records;
  // Stops after 512 records, so later chapter frames are not read at all; inspect_chapters marks
  // such tags limited.
  for (std::size_t index = 0; index < walk.frames.size() && records.size() < kChapterRecordLimit; ++index) {
    const id3::Id3Frame& frame = walk.frames[index];
    if (!is_chapter_frame(frame)) continue;
    auto record = parse_chapter_frame(frame, index, walk.version);
    if (record) {
      records.emplace_back(std::move(record).value());
      continue;
    }
    // A failed frame keeps its ordinal and its failure reason but gets no elementId, so it can be
    // listed unchanged yet never edited.
    json::Object protected_record;
    protected_record.append("sourceIndex", index);
    protected_record.append("kind", frame.id == "CHAP" ? "chapter" : "toc");
    protected_record.append("readOnly", true);
    protected_record.append("reason", record.error());
    records.emplace_back(std::move(protected_record));
  }
  return records;
}

json::Object inspect_chapters(const id3::Id3FrameWalk& walk) {
  // Counted over every frame, so limited reports chapter frames beyond the 512 that were read.
  const auto count =
      static_cast<std::uint64_t>(std::count_if(walk.frames.begin(), walk.frames.end(), is_chapter_frame));
  json::Array records = collect_chapter_records(walk);
  const Status graph = validate_toc_graph(records);
  const bool limited = count > kChapterRecordLimit;
  json::Object inspection;
  inspection.reserve(5);
  inspection.append("records", std::move(records));
  // Writable requires that every chapter frame was read and that the graph is valid. A single
  // protected record fails the graph, because it has no ID.
  inspection.append("writable", !limited && graph.ok());
  inspection.append("limited", limited);
  inspection.append("recordCount", count);
  // reason is empty when the graph is valid.
  inspection.append("reason", graph.ok() ? std::string() : graph.error());
  return inspection;
}

}  // namespace tesk::chapters
