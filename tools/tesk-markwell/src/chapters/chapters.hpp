#pragma once
// ID3v2 chapters: CHAP/CTOC frames read into chapter records, the table-of-contents graph rules, edits of a
// chapter list into frame changes, and the repair of a broken graph.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::chapters {

inline constexpr std::size_t kChapterRecordLimit = 512;  // records per tag that are read, edited or repaired
inline constexpr std::size_t kMaxSubframes = 256;        // embedded frames per chapter frame
inline constexpr std::size_t kMaxTitleBytes = 65536;     // UTF-8 bytes of a chapter title
inline constexpr std::size_t kMaxChildren = 255;         // entries of one table of contents
inline constexpr std::uint64_t kMaxSourceOrdinal = 65535;
inline constexpr std::uint32_t kNoOffset = 0xFFFFFFFF;         // a byte offset that is not given
inline constexpr std::uint64_t kChapterRequestCap = 50331648;  // both chapter entry points: 48 MiB

// CHAP and CTOC frames; every other frame is left to the other readers.
inline bool is_chapter_frame(const id3::Id3Frame& frame) { return frame.has_id("CHAP") || frame.has_id("CTOC"); }

// Element IDs: 1-255 Latin-1 bytes without NUL; in records each byte is the character of that code.
Result<id3::Bytes> validate_chapter_id(std::string_view text);
// Reads the ID at cursor up to its zero byte and moves the cursor past that byte.
Result<std::string> read_chapter_id(id3::ByteView body, std::size_t& cursor);

struct ChapterSubframes {
  std::string title;
  bool title_present = false;
  id3::Bytes retained;  // every sub-frame but TIT2, then the trailing zero padding, byte for byte
};
Result<ChapterSubframes> parse_chapter_subframes(id3::ByteView bytes, int version);

// One CHAP frame (read as a chapter) or any other frame (read as a table of contents) to a ChapterRecord.
Result<json::Object> parse_chapter_frame(const id3::Id3Frame& frame, std::uint64_t source_index, int version);

// The records of the first 512 CHAP/CTOC frames; a frame that does not parse becomes a protected record.
json::Array collect_chapter_records(const id3::Id3FrameWalk& walk);
// The chapters section of a tag report: records, writable, limited, recordCount, reason. Never fails.
json::Object inspect_chapters(const id3::Id3FrameWalk& walk);
// The graph rules: usable unique IDs, one top-level table, children that exist and never loop.
Status validate_toc_graph(const json::Array& records);

// Field readers of proposed records; a missing key reads as null and fails like a wrong type.
Result<std::string> chapter_string_field(const json::Object& record, std::string_view key);
Result<bool> chapter_bool_field(const json::Object& record, std::string_view key);
Result<std::uint32_t> chapter_u32_field(const json::Object& record, std::string_view key);

// The frame for one proposed record; source is the record it replaces, or null for a new frame.
Result<id3::NewFrame> build_chapter_frame(const json::Value& record, const json::Value* source, int version);
Result<id3::FrameChanges> apply_chapter_edit_list(int version, const json::Array& source, bool writable,
                                                  const json::Value& proposal);
// Applies a plan's __chapters value to the tag's chapter frames.
Result<id3::FrameChanges> edit_chapters(const id3::Id3FrameWalk& walk, const json::Value& proposal);

// Checks the sourceIndex/readOnly pair every inspected source record carries. repeated_message names a repeated
// ordinal or a readOnly that is not a boolean; the message differs between the validation and the repair.
Status check_inspected_source(const json::Array& source, std::string_view repeated_message);

// The repair review: records, removed (with causes), rebuildContents.
Result<json::Object> repair_chapters(const json::Array& source, const json::Value& remove, bool rebuild_contents);
// Applies an approved repair (__chapterRepair) whose result must equal the approved target (__chapters).
Result<id3::FrameChanges> parse_repair_request(const id3::Id3FrameWalk& walk, const json::Value& repair,
                                               const json::Value& approved);

}  // namespace tesk::chapters
