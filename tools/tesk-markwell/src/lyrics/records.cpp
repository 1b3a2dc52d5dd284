// Reading USLT and SYLT frames into lyric records.

#include <string>

#include "checks/checks.hpp"
#include "id3/text.hpp"
#include "lib/utf8.hpp"
#include "lyrics/lyrics.hpp"

namespace tesk::lyrics {

namespace {

// These kind strings are what to_json writes and what proposed records name in "kind".
constexpr std::string_view kPlain = "plain";
constexpr std::string_view kSynchronized = "synchronized";

// Reads four bytes as a big-endian number, so 00 00 03 E8 gives 1000. Callers must supply at least
// four bytes; the cue loop checks this first.
std::uint32_t read_u32_be(id3::ByteView b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

// Copies bytes unchecked; the language taken this way is UTF-8-validated right after.
std::string as_chars(id3::ByteView b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Decodes the fields of one lyric frame into record; a failure is the reason that makes the frame opaque.
Status decode_lyric_frame(const id3::Id3Frame& frame, int version, LyricRecord& record) {
  const id3::ByteView body = id3::view(frame.body);
  // Any nonzero flag byte makes the frame opaque before its size or fields are looked at, so
  // flagged bodies are never decoded.
  if (frame.flags[0] != 0 || frame.flags[1] != 0) return fail(std::string(kFlaggedReason));

  // USLT starts with an encoding byte and three language bytes, 4 in all. SYLT adds a
  // timestamp-format byte and a content-type byte, for 6.
  const std::size_t head = record.synchronized ? 6 : 4;
  if (body.size() > kMaxLyricBodyBytes || body.size() < head) return fail("Truncated or over-limit lyrics frame");

  const std::uint8_t encoding = body[0];
  // Version 3 accepts encodings 0 and 1 only; version 4 accepts 0 to 3.
  if (encoding > 3 || (version == 3 && encoding > 1)) return fail("Lyrics encoding is not valid for this ID3 version");

  // Bytes 1 to 3 are the language. They must be valid UTF-8 and then three ASCII letters.
  const std::string language = as_chars(body.substr(1, 3));
  if (!utf8::is_valid(language)) return fail("Invalid lyric language");
  TESK_TRY(check_lyric_language(language));
  record.language = language;

  // The descriptor is split at the encoding's terminator, starting after the fixed head. Whatever
  // follows is text or cues.
  auto descriptor = checks::split_terminated_text(body.substr(head), encoding);
  TESK_TRY(descriptor);
  const id3::ByteView raw_descriptor = descriptor->text;
  auto description = id3::decode_text_value(raw_descriptor, encoding, raw_descriptor);
  TESK_TRY(description);
  TESK_TRY(check_lyric_text(*description, kMaxDescriptionBytes));
  record.description = std::move(description).value();

  id3::ByteView rest = descriptor->rest;
  // USLT: every byte after the descriptor is the one lyric text.
  if (!record.synchronized) {
    auto text = id3::decode_text_value(rest, encoding, raw_descriptor);
    TESK_TRY(text);
    TESK_TRY(check_lyric_text(*text, kMaxTextBytes));
    record.text = std::move(text).value();
    return {};
  }

  // The content-type ceiling depends on the version: 6 for v3, 8 for v4.
  const std::uint8_t max_content_type = version == 3 ? 6 : 8;
  record.timestamp_format = body[4];
  record.content_type = body[5];
  if ((record.timestamp_format != 1 && record.timestamp_format != 2) || record.content_type > max_content_type) {
    return fail("Unknown lyric timestamp format or content type");
  }
  // Each cue text is held to kMaxTextBytes, and so is total_text, their sum over the whole frame.
  std::size_t total_text = 0;
  std::uint32_t previous_time = 0;
  while (!rest.empty()) {
    // The count is checked before each new cue, so 4096 cues pass and a 4097th makes the frame
    // opaque.
    if (record.cues.size() == kMaxCues) return fail("Lyrics exceed 4096 cues");
    auto cue = checks::split_terminated_text(rest, encoding);
    TESK_TRY(cue);
    // Each cue is a terminated text followed by a four-byte time. Fewer than four bytes left after
    // the text is a truncated frame.
    if (cue->rest.size() < 4) return fail("Truncated lyrics timestamp");
    auto text = id3::decode_text_value(cue->text, encoding, raw_descriptor);
    TESK_TRY(text);
    TESK_TRY(check_lyric_text(*text, kMaxTextBytes));
    total_text += text->size();
    if (total_text > kMaxTextBytes) return fail("Lyrics exceed 65536 text bytes");
    const std::uint32_t time = read_u32_be(cue->rest);
    // Times must not decrease. Equal times pass, while 500 followed by 400 makes the frame opaque.
    if (time < previous_time) return fail("Unsorted lyrics timestamps are preserved without editing");
    previous_time = time;
    record.cues.push_back(LyricCue{time, std::move(text).value()});
    rest = cue->rest.substr(4);
  }
  return {};
}

}  // namespace

// Opaque records emit only sourceIndex, kind, readOnly and reason, in that order. Decoded records
// emit reason only when read_lyric_frame or the duplicate pass set one.
json::Object LyricRecord::to_json() const {
  json::Object o;
  const std::string_view kind = synchronized ? kSynchronized : kPlain;
  if (opaque) {
    o.append("sourceIndex", source_index);
    o.append("kind", kind);
    o.append("readOnly", true);
    o.append("reason", reason.value_or(std::string()));
    return o;
  }
  o.append("kind", kind);
  o.append("language", language);
  o.append("description", description);
  o.append("sourceIndex", source_index);
  o.append("readOnly", read_only);
  if (synchronized) {
    o.append("timestampFormat", timestamp_format);
    o.append("contentType", content_type);
    json::Array list;
    list.reserve(cues.size());
    for (const LyricCue& cue : cues) list.emplace_back(json::Object{{"time", cue.time}, {"text", cue.text}});
    o.append("cues", std::move(list));
  } else {
    o.append("text", text);
  }
  if (reason) o.append("reason", *reason);
  return o;
}

bool is_lyric_frame(const id3::Id3Frame& frame) { return frame.has_id("USLT") || frame.has_id("SYLT"); }

// Decodes into a scratch record. On failure it builds a fresh record, so fields such as language
// that were filled before the failed check never reach an opaque record.
LyricRecord read_lyric_frame(const id3::Id3Frame& frame, std::uint64_t source_index, int version) {
  LyricRecord record;
  record.synchronized = frame.id == "SYLT";
  record.source_index = source_index;
  const Status decoded = decode_lyric_frame(frame, version, record);
  if (!decoded.ok()) {
    LyricRecord opaque;
    opaque.synchronized = record.synchronized;
    opaque.opaque = true;
    opaque.source_index = source_index;
    opaque.read_only = true;
    opaque.reason = decoded.error();
    return opaque;
  }
  // Timestamp format 1 decodes fully but stays read-only, with the MPEG-frame reason.
  if (record.synchronized && record.timestamp_format == 1) {
    record.read_only = true;
    record.reason = std::string(kMpegFramesReason);
  }
  return record;
}

// record_count counts every lyric frame, but only the first kMaxLyricRecords are read.
// source_index is the position among all frames, so TIT2, USLT, SYLT gives indexes 1 and 2.
json::Object lyrics_records_review(std::span<const id3::Id3Frame> frames, int version) {
  std::uint64_t record_count = 0;
  for (const id3::Id3Frame& frame : frames) record_count += is_lyric_frame(frame) ? 1 : 0;

  std::vector<LyricRecord> records;
  for (std::size_t i = 0; i < frames.size() && records.size() < kMaxLyricRecords; ++i) {
    if (is_lyric_frame(frames[i])) records.push_back(read_lyric_frame(frames[i], i, version));
  }

  // Two decoded records of the same kind, language and description cannot be told apart by an edit.
  for (LyricRecord& record : records) {
    if (record.opaque) continue;
    // same includes the record itself, so a value of 2 or more means another decoded record shares
    // its identity. Every member of such a group is marked. Opaque records never count.
    std::size_t same = 0;
    for (const LyricRecord& other : records) {
      same += !other.opaque && other.synchronized == record.synchronized && other.language == record.language &&
                      other.description == record.description
                  ? 1
                  : 0;
    }
    if (same >= 2) {
      record.read_only = true;
      record.reason = std::string(kDuplicateReason);
    }
  }

  json::Array list;
  list.reserve(records.size());
  for (const LyricRecord& record : records) list.emplace_back(record.to_json());
  json::Object review;
  review.reserve(4);
  review.append("records", std::move(list));
  // writable and limited are always complements. When limited, records holds only the first 64
  // lyric records, while recordCount still gives the full count.
  review.append("writable", record_count <= kMaxLyricRecords);
  review.append("limited", record_count > kMaxLyricRecords);
  review.append("recordCount", record_count);
  return review;
}

json::Object lyrics_records_review(const id3::Id3FrameWalk& walk) {
  return lyrics_records_review(walk.frames, walk.version);
}

// Opaque records have no language or description, so they yield no identity.
std::optional<LyricIdentity> lyric_identity(const json::Object& record) {
  const json::Value* kind = record.find("kind");
  const json::Value* language = record.find("language");
  const json::Value* description = record.find("description");
  if (!kind || !language || !description || !kind->is_string() || !language->is_string() ||
      !description->is_string()) {
    return std::nullopt;
  }
  return LyricIdentity{kind->as_string(), language->as_string(), description->as_string()};
}

Status check_lyric_text(std::string_view text, std::size_t limit) {
  // The limit counts decoded UTF-8 bytes. The message names the limit, for example 1024 for
  // descriptions and 65536 for texts.
  if (text.size() > limit || text.find('\0') != std::string_view::npos) {
    return fail("Lyrics text must be at most " + std::to_string(limit) + " UTF-8 bytes with no NUL");
  }
  return {};
}

Status check_lyric_language(std::string_view language) {
  // Only ASCII letters of either case are accepted, so "XXX" passes like any other three letters.
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (language.size() != 3 || !letter(language[0]) || !letter(language[1]) || !letter(language[2])) {
    return fail("Use a three-letter language code, or XXX for unknown");
  }
  return {};
}

Result<std::string> lyric_string_field(const json::Object& record, std::string_view key) {
  const json::Value* value = record.find(key);
  // A missing key and a non-string value give the same message.
  if (value == nullptr || !value->is_string()) return fail("Lyrics " + std::string(key) + " must be a string");
  return value->as_string();
}

}  // namespace tesk::lyrics
