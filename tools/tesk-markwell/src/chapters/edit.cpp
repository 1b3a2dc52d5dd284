// A proposed chapter list to frame changes. A frame is rebuilt only from what a record can express; flags, opaque
// sub-frames on new chapters and byte offsets of moved chapters are refused rather than guessed.

#include <array>
#include <string>
#include <unordered_set>

#include "chapters/chapters.hpp"
#include "checks/checks.hpp"
#include "id3/text.hpp"

namespace tesk::chapters {

namespace {

// Every key a record of either kind may carry. build_chapter_frame refuses any key outside this
// list and the kind's own list, so a record cannot carry a field the frame body has no place for.
constexpr std::array<std::string_view, 7> kCommonKeys = {"kind",        "title",       "readOnly",    "elementId",
                                                         "sourceIndex", "extraFrames", "titlePresent"};
// Keys allowed only on a table of contents (kind "toc"); a chapter carrying one of them counts as
// an unknown property.
constexpr std::array<std::string_view, 3> kTocKeys = {"topLevel", "ordered", "children"};
// Keys allowed only on a chapter (kind "chapter"); each becomes one four-byte field of the CHAP
// body.
constexpr std::array<std::string_view, 4> kChapterKeys = {"startTime", "endTime", "startOffset", "endOffset"};

constexpr std::string_view kKeepOffsets = "Keep chapter byte offsets or explicitly clear them to use timestamps";

// A linear search, since the lists hold at most seven keys.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::string_view k : keys) {
    if (k == key) return true;
  }
  return false;
}

// Writes big-endian, the order read_u32 reads back, so 0x01020304 becomes the bytes 01 02 03 04.
void append_u32(id3::Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// IDs are written NUL-terminated, which is where read_chapter_id stops when it reads them back.
void append_id(id3::Bytes& out, const id3::Bytes& id) {
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0);
}

// Builds a TIT2 sub-frame with zero flags, the only title form parse_chapter_subframes accepts
// when reading. The text encoding is left to encode_id3_text for the version.
void append_title_subframe(id3::Bytes& out, std::string_view title, int version) {
  const id3::Bytes text = id3::encode_id3_text(title, version);
  // The text is at most 3 + 2 * 65,536 bytes, well within a frame size.
  const auto header = id3::id3_frame_header("TIT2", text.size(), {0, 0}, version);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), text.begin(), text.end());
}

// One offset of a chapter with its time (startOffset/startTime, then endOffset/endTime).
Status append_offset(id3::Bytes& body, const json::Object& record, const json::Object* source,
                     std::string_view offset_key, std::string_view time_key) {
  // The offset key must be present. A null value means no offset and is written as kNoOffset.
  const json::Value* offset = record.find(offset_key);
  if (offset == nullptr) return fail(std::string(kKeepOffsets));
  // A number is accepted only when it equals the source record's value. New chapters (no source)
  // and changed offsets are refused, because no byte position can be computed here.
  if (!offset->is_null() && (source == nullptr || !(source->get(offset_key) == *offset))) {
    return fail(std::string(kKeepOffsets));
  }
  // Example: the source has startTime 5000 and startOffset 1000. A record with startTime 6000 that
  // still says 1000 fails here. The same record with startOffset null passes and writes
  // 0xFFFFFFFF.
  if (source != nullptr && !source->get(offset_key).is_null() && !(record.get(time_key) == source->get(time_key)) &&
      !offset->is_null()) {
    return fail("Changing an indexed chapter time requires explicitly clearing its byte offset");
  }
  if (offset->is_null()) {
    append_u32(body, kNoOffset);
    return {};
  }
  auto value = chapter_u32_field(record, offset_key);
  if (!value) return value.failure();
  append_u32(body, *value);
  return {};
}

// Returns null for a missing pointer and for a value that is not an object.
const json::Object* object_or_null(const json::Value* value) {
  return value != nullptr && value->is_object() ? &value->as_object() : nullptr;
}

}  // namespace

Result<std::string> chapter_string_field(const json::Object& record, std::string_view key) {
  const json::Value& value = record.get(key);
  if (!value.is_string()) return fail("Chapter " + std::string(key) + " must be a string");
  return value.as_string();
}

Result<bool> chapter_bool_field(const json::Object& record, std::string_view key) {
  const json::Value& value = record.get(key);
  if (!value.is_bool()) return fail("Chapter " + std::string(key) + " must be boolean");
  return value.as_bool();
}

Result<std::uint32_t> chapter_u32_field(const json::Object& record, std::string_view key) {
  const json::Value& value = record.get(key);
  // A value that is not an unsigned integer fails, as does one above 0xFFFFFFFF such as
  // 4294967296. The message names the key.
  if (!value.is_uint() || value.as_uint() > 0xFFFFFFFFull) {
    return fail("Chapter " + std::string(key) + " must be a uint32");
  }
  return static_cast<std::uint32_t>(value.as_uint());
}

Result<id3::NewFrame> build_chapter_frame(const json::Value& record_value, const json::Value* source_value,
                                          int version) {
  // Turns one proposed record into a CHAP or CTOC frame body. Every check runs before the frame is
  // returned, so a refusal leaves nothing half-built.
  if (!record_value.is_object()) return fail("Chapter records must be objects");
  const json::Object& record = record_value.as_object();
  // A source that is not an object compares unequal to every record, so it refuses as a changed kind.
  const bool has_source = source_value != nullptr;
  const json::Object* source = object_or_null(source_value);

  auto kind = chapter_string_field(record, "kind");
  if (!kind) return kind.failure();
  const bool chapter = *kind == "chapter";
  if (!chapter && *kind != "toc") return fail("Unknown chapter kind");

  // Checks keys per kind: startTime on a table or children on a chapter counts as unknown here.
  for (const auto& [key, value] : record) {
    if (!listed(kCommonKeys, key) && !(chapter ? listed(kChapterKeys, key) : listed(kTocKeys, key))) {
      return fail("Unknown/protected chapter properties");
    }
  }
  // readOnly may be absent, but if present it must be exactly false. A protected record is never
  // rebuilt into a frame.
  if (const json::Value* read_only = record.find("readOnly"); read_only && !(*read_only == json::Value(false))) {
    return fail("Unknown/protected chapter properties");
  }

  auto id_text = chapter_string_field(record, "elementId");
  if (!id_text) return id_text.failure();
  auto id = validate_chapter_id(*id_text);
  if (!id) return id.failure();
  // The body follows the CHAP/CTOC layout: the ID, then the kind's fields, then TIT2, then the
  // retained sub-frames.
  id3::Bytes body;
  append_id(body, *id);

  // An edited record must match its source in kind and extraFrames. Only titles, times, offsets
  // (as append_offset allows), flags and children can change.
  if (has_source) {
    const json::Value null;
    const json::Value& source_kind = source ? source->get("kind") : null;
    const json::Value& source_extra = source ? source->get("extraFrames") : null;
    if (!(record.get("kind") == source_kind) || !(record.get("extraFrames") == source_extra)) {
      return fail("Original chapter kind and opaque subframes must be retained");
    }
  }

  if (chapter) {
    auto start = chapter_u32_field(record, "startTime");
    if (!start) return start.failure();
    auto end = chapter_u32_field(record, "endTime");
    if (!end) return end.failure();
    // Equal start and end times are allowed, matching the check parse_chapter_frame makes when
    // reading.
    if (*end < *start) return fail("Chapter end precedes its start");
    append_u32(body, *start);
    append_u32(body, *end);
    // Writes the start offset and then the end offset after both times. The four fields take 16
    // bytes, the layout parse_chapter_frame reads.
    TESK_TRY(append_offset(body, record, source, "startOffset", "startTime"));
    TESK_TRY(append_offset(body, record, source, "endOffset", "endTime"));
  } else {
    auto top_level = chapter_bool_field(record, "topLevel");
    if (!top_level) return top_level.failure();
    auto ordered = chapter_bool_field(record, "ordered");
    if (!ordered) return ordered.failure();
    // ordered is bit 0x01 and topLevel is bit 0x02, so a table that is both gets 0x03.
    body.push_back(static_cast<std::uint8_t>((*ordered ? 0x01 : 0) | (*top_level ? 0x02 : 0)));
    const json::Value& children = record.get("children");
    if (!children.is_array()) return fail("TOC children must be an array");
    const json::Array& list = children.as_array();
    // The count must fit the single count byte written next.
    if (list.empty() || list.size() > kMaxChildren) return fail("Each TOC needs 1\u2013255 children");
    body.push_back(static_cast<std::uint8_t>(list.size()));
    for (const json::Value& child : list) {
      if (!child.is_string()) return fail("TOC child must be an ID");
      auto child_id = validate_chapter_id(child.as_string());
      if (!child_id) return child_id.failure();
      append_id(body, *child_id);
    }
  }

  // extraFrames holds the retained sub-frame bytes as base64. They are decoded here and appended
  // unchanged after the title.
  auto extra_text = chapter_string_field(record, "extraFrames");
  if (!extra_text) return extra_text.failure();
  auto extra = checks::base64_decode(*extra_text);
  if (!extra) return fail("Invalid opaque chapter subframe encoding");
  // Only an edited record may carry retained bytes, and the source comparison above has already
  // required them to equal the source's.
  if (!extra->empty() && !has_source) return fail("New chapters cannot inject opaque subframes");

  auto title = chapter_string_field(record, "title");
  if (!title) return title.failure();
  // Uses the same bounds the reader enforces, so a title written here can be read back.
  if (title->size() > kMaxTitleBytes || title->find('\0') != std::string::npos) {
    return fail("Chapter title exceeds text bounds");
  }
  auto title_present = chapter_bool_field(record, "titlePresent");
  if (!title_present) return title_present.failure();
  // titlePresent false with an empty title writes no TIT2 at all. A non-empty title without the
  // flag is refused rather than dropped.
  if (*title_present) {
    append_title_subframe(body, *title, version);
  } else if (!title->empty()) {
    return fail("A named chapter needs titlePresent");
  }
  body.insert(body.end(), extra->begin(), extra->end());
  return id3::NewFrame{chapter ? "CHAP" : "CTOC", std::move(body)};
}

Result<id3::FrameChanges> apply_chapter_edit_list(int version, const json::Array& source, bool writable,
                                                  const json::Value& proposal) {
  if (!proposal.is_array()) return fail("__chapters must be an array");
  const json::Array& records = proposal.as_array();
  // An unchanged list is accepted before the writable check, so a protected graph can still be
  // submitted as it is. Comparing sizes first skips the deep compare for lists of different
  // lengths.
  if (records.size() == source.size() && records == source) return id3::FrameChanges{};
  if (!writable || records.size() > kChapterRecordLimit) {
    return fail("Chapter graph is protected or exceeds 512 records");
  }
  // The whole proposal must form a valid graph before any record is turned into a frame.
  TESK_TRY(validate_toc_graph(records));

  // Returns a record's sourceIndex, or a shared null for non-objects and for a missing key.
  const auto ordinal_of = [](const json::Value& record) -> const json::Value& {
    static const json::Value null;
    return record.is_object() ? record.as_object().get("sourceIndex") : null;
  };
  const auto read_only = [](const json::Value& record) {
    return record.is_object() && record.as_object().get("readOnly") == json::Value(true);
  };

  id3::FrameChanges changes;
  std::unordered_set<std::uint64_t> named;
  // A record without sourceIndex becomes a new frame. A record with one either keeps or replaces
  // the source frame of that ordinal.
  for (const json::Value& record : records) {
    const json::Value* index = record.is_object() ? record.as_object().find("sourceIndex") : nullptr;
    if (index == nullptr) {
      auto frame = build_chapter_frame(record, nullptr, version);
      if (!frame) return frame.failure();
      changes.add.push_back(std::move(frame).value());
      continue;
    }
    if (!index->is_uint()) return fail("Invalid chapter source index");
    const std::uint64_t ordinal = index->as_uint();
    // named collects every ordinal the proposal mentions; the second loop removes all other source
    // frames.
    if (!named.insert(ordinal).second) return fail("Repeated chapter source index");
    const json::Value* original = nullptr;
    // A linear search over the source list.
    for (const json::Value& candidate : source) {
      const json::Value& candidate_index = ordinal_of(candidate);
      if (candidate_index.is_uint() && candidate_index.as_uint() == ordinal) {
        original = &candidate;
        break;
      }
    }
    if (original == nullptr) return fail("Unknown chapter source index");
    // An identical record leaves its frame untouched, so even a read-only record may be listed
    // unchanged.
    if (record == *original) continue;
    if (read_only(*original)) return fail("Protected chapter cannot be edited");
    auto frame = build_chapter_frame(record, original, version);
    if (!frame) return frame.failure();
    changes.add.push_back(std::move(frame).value());
    // The ordinal is the frame's index in the walk (see collect_chapter_records). The rebuilt
    // frame is added and the old one is removed.
    changes.remove.insert(static_cast<std::size_t>(ordinal));
  }
  // Source records the proposal leaves out are deleted. Read-only ones are the exception, so
  // leaving out a protected record is an error.
  for (const json::Value& original : source) {
    const json::Value& index = ordinal_of(original);
    if (!index.is_uint()) continue;  // inspected sources always carry one; the entry points check theirs
    if (named.count(index.as_uint()) != 0) continue;
    if (read_only(original)) return fail("Protected chapter cannot be removed");
    changes.remove.insert(static_cast<std::size_t>(index.as_uint()));
  }
  return changes;
}

Result<id3::FrameChanges> edit_chapters(const id3::Id3FrameWalk& walk, const json::Value& proposal) {
  // Inspects the tag afresh, so the source records and the writable flag come from the frames
  // being changed, not from the caller.
  const json::Object inspection = inspect_chapters(walk);
  return apply_chapter_edit_list(walk.version, inspection.get("records").as_array(),
                                 inspection.get("writable").as_bool(), proposal);
}

}  // namespace tesk::chapters
