/*
 * Builds the rich JSON report of an ID3v2 tag from its frame walk. build_report first assigns each
 * frame to at most one canonical field and groups the frame positions by field with a counting
 * sort. It then reads each field's values, makes one pass over all frames for the raw list, the
 * pictures and the custom user-text records, and finally merges in the chapter and lyrics
 * inspections. Problems never fail the report: they become warnings, and an unreadable picture
 * becomes a placeholder. Raw entries, custom records, value lists and warnings are each capped by
 * a constant.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chapters/chapters.hpp"
#include "checks/checks.hpp"
#include "id3/text.hpp"
#include "lib/utf8.hpp"
#include "lyrics/lyrics.hpp"
#include "rich/frames.hpp"
#include "rich/rich.hpp"

namespace tesk::rich {

namespace {

using checks::UserText;

// Collects warnings in the order they arise; take moves the list out, so it is meant to be called
// once, after the last add.
class Warnings {
 public:
  // Only the first 128 are reported, so later ones are never kept.
  void add(std::string text) {
    if (list_.size() < kMaxWarnings) list_.emplace_back(std::move(text));
  }
  // Moving out leaves list_ in a moved-from state, so adds after take are not part of any report.
  json::Array take() { return std::move(list_); }

 private:
  json::Array list_;
};

// The values are used up: one short enough is moved into the list instead of copied. A longer one is copied cut,
// so the report keeps none of its rest.
json::Array cut_values(std::vector<std::string>&& values) {
  json::Array out;
  // At most kMaxValues entries are kept; further values are dropped without a warning here.
  const std::size_t n = std::min(values.size(), checks::kMaxValues);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view cut = checks::cut_chars(values[i], checks::kMaxValueChars);
    // Equal sizes mean cut_chars took the whole string, so the original can be moved instead of
    // copied.
    if (cut.size() == values[i].size()) {
      out.emplace_back(std::move(values[i]));
    } else {
      // cut views into values[i], so it is copied here before values is destroyed.
      out.emplace_back(cut);
    }
  }
  return out;
}

// A stored picture that a new picture entry could not carry is shown but never rewritten.
bool artwork_read_only(std::string_view mime, id3::ByteView data) {
  // A picture is read-only when its bytes exceed kMaxPictureRecordBytes (8388608) or when the MIME
  // and image check rejects it, whatever its other fields hold.
  return data.size() > kMaxPictureRecordBytes || !checks::picture_image_acceptable(data, mime);
}

// A picture frame as an ArtworkRecord, or the message that makes it a placeholder. A body the frame list keeps
// alive is shared with the record through frames_keeper instead of copied.
Result<json::Object> read_picture(const id3::Id3Frame& frame, std::uint64_t position, bool picture_data,
                                  const std::shared_ptr<const void>& frames_keeper) {
  // The checks follow the picture body's layout: encoding byte, MIME text, picture type byte,
  // description in the frame's encoding, then image data. Each missing or undecodable part ends
  // the read with its own message.
  if (detail::is_flagged(frame)) return fail("Flagged picture preserved without preview");
  if (frame.body.empty()) return fail("Empty picture");
  const std::uint8_t encoding = frame.body[0];
  // The MIME is split as single-byte text (encoding 0), whatever the frame's encoding byte says.
  auto mime = checks::split_terminated_text(id3::view(frame.body).substr(1), 0);
  if (!mime.ok()) return mime.failure();
  const std::string_view mime_text(reinterpret_cast<const char*>(mime->text.data()), mime->text.size());
  // The MIME becomes report text, so it must be valid UTF-8; otherwise the picture is shown as a
  // placeholder.
  if (!utf8::is_valid(mime_text)) return fail("Invalid picture MIME");
  if (mime->rest.empty()) return fail("Missing picture type");
  const std::uint8_t type = mime->rest[0];
  auto description = checks::split_terminated_text(mime->rest.substr(1), encoding);
  if (!description.ok()) return description.failure();
  auto description_text = id3::id3_text_decode_trimmed(description->text, encoding);
  if (!description_text.ok()) return description_text.failure();
  // Without picture_data the record is given empty data, so the readOnly that build_artwork_record
  // computes describes empty bytes; the line after this corrects it from the real data.
  json::Object record =
      build_artwork_record(mime_text, type, *description_text, picture_data ? description->rest : id3::ByteView(),
                           position, frame.body.borrows() ? frames_keeper : nullptr);
  // The real image bytes decide readOnly even though they are left out of the record.
  if (!picture_data) record.set("readOnly", artwork_read_only(mime_text, description->rest));
  return record;
}

// A placeholder keeps only sourceIndex, the frame's position, so a plan that hands it back can
// refer to the original frame; it is always read-only and its data is empty.
json::Object picture_placeholder(std::uint64_t position) {
  json::Object record;
  record.append("sourceIndex", position);
  record.append("readOnly", true);
  record.append("mime", "");
  record.append("type", 0);
  record.append("description", "Unsupported picture frame");
  record.append("data", "");
  return record;
}

// A custom record is read-only if any of these holds, checked in order: a version 3 tag with two
// or more values (version 3 custom fields carry one value), a reserved name, an invalid name, or
// an unacceptable value list.
json::Object custom_record(const UserText& text, int version) {
  std::vector<std::string> values = checks::split_joined_values(text.values);
  bool read_only = false;
  if (version == 3 && values.size() >= 2) {
    read_only = true;
  } else if (detail::is_reserved_custom_name(text.description)) {
    read_only = true;
  } else if (!checks::validate_custom_name(text.description).ok()) {
    read_only = true;
  } else if (!checks::value_list_acceptable(values)) {
    read_only = true;
  }
  json::Object record;
  record.append("key", text.description);
  // `value` is the joined text cut to kMaxCustomValueChars (1024); `values` is the split list, cut
  // per value and in count.
  record.append("value", checks::cut_chars(text.values, kMaxCustomValueChars));
  record.append("values", cut_values(std::move(values)));
  record.append("readOnly", read_only);
  return record;
}

// A field's frames give its values; problems become warnings in frame order.
struct FieldValues {
  std::vector<std::string> values;
  // Set when any of the field's frames is flagged, which keeps the field out of the multi-writable
  // list.
  bool flagged = false;
};

// positions holds only this field's frame indices, in frame order; values from all of them are
// joined into one list, and each problem becomes a warning.
FieldValues read_field(const CanonicalField& field, std::span<const std::size_t> frame_positions,
                       const id3::Id3FrameWalk& walk, const detail::UserTexts& user_texts,
                       Warnings& warnings) {
  FieldValues out;
  const std::string name(field.name);
  std::size_t replaceable_comments = 0;
  for (const std::size_t p : frame_positions) {
    const auto& frame = walk.frames[p];
    if (detail::is_flagged(frame)) {
      warnings.add(name + ": flags prevent editing");
      out.flagged = true;
      continue;
    }
    // Comment values come from the walk's decoded `comment` field, not from this frame, so only
    // the first COMM frame adds a value; every COMM frame still counts toward the replacement
    // warning.
    if (frame.has_id("COMM")) {
      // Editing comment replaces every COMM frame whose descriptor is empty, so count them for the warning.
      const auto empty_descriptor = detail::comment_descriptor_empty(frame);
      // A descriptor that cannot be decoded is not counted as empty.
      if (empty_descriptor.ok() && *empty_descriptor) ++replaceable_comments;
      const json::Value* walk_comment = walk.fields.find("comment");
      if (walk_comment != nullptr && walk_comment->is_string()) {
        if (out.values.empty()) out.values.push_back(walk_comment->as_string());
      } else {
        warnings.add(name + ": Unavailable comment; preserved");
      }
      continue;
    }
    if (frame.has_id("TXXX")) {
      const auto& user_text = *user_texts[p];
      // The user text's joined value is split into separate values and appended.
      for (auto& value : checks::split_joined_values(user_text->values)) out.values.push_back(std::move(value));
      continue;
    }
    // An empty body has no encoding byte to read, so it is only warned about.
    if (frame.body.empty()) {
      warnings.add(name + ": Empty text; preserved");
      continue;
    }
    // The first body byte is the text encoding and the rest holds the values.
    auto decoded = id3::decode_text_values(id3::view(frame.body).substr(1), frame.body[0]);
    if (!decoded.ok()) {
      warnings.add(name + ": " + decoded.error() + "; preserved");
      continue;
    }
    // The first decoded list is moved in as a whole; later frames append to it.
    if (out.values.empty()) {
      out.values = std::move(decoded).value();
    } else {
      for (auto& value : *decoded) out.values.push_back(std::move(value));
    }
  }
  // Example: three COMM frames with empty descriptors give one value but a count of 3, so the
  // warning says that 3 values would be replaced.
  const std::size_t count = std::max(out.values.size(), replaceable_comments);
  if (count >= 2) warnings.add(name + ": " + std::to_string(count) + " values; changing this field replaces them");
  return out;
}

}  // namespace

json::Object build_artwork_record(std::string_view mime, std::uint8_t type, std::string_view description,
                                  id3::ByteView data, std::uint64_t source_index,
                                  std::shared_ptr<const void> data_keeper) {
  // readOnly is judged from the data passed in, which is empty when a caller leaves the picture
  // bytes out.
  const bool read_only = artwork_read_only(mime, data);
  json::Object record;
  record.reserve(6);
  record.append("mime", mime);
  record.append("type", type);
  record.append("description", description);
  // The Base64 value shares data_keeper when one is given, instead of holding its own copy of the
  // bytes.
  record.append("data", json::Value::base64(std::move(data_keeper), data.data(), data.size()));
  record.append("sourceIndex", source_index);
  record.append("readOnly", read_only);
  return record;
}

// The full report includes picture bytes.
json::Object build_id3_report(const id3::Id3FrameWalk& walk) { return detail::build_report(walk, true); }

// picture_data decides whether artwork records carry image bytes or only their readOnly verdict.
json::Object detail::build_report(const id3::Id3FrameWalk& walk, bool picture_data) {
  const auto& frames = walk.frames;
  const auto user_texts = detail::parse_user_texts(frames);
  Warnings warnings;

  // Each frame belongs to at most one field: the positions of each field's frames, in frame order, one field after
  // another in one list (field f's run starts at starts[f]).
  std::vector<int> frame_field(frames.size());
  std::array<std::size_t, kCanonicalFields.size() + 1> starts{};
  for (std::size_t p = 0; p < frames.size(); ++p) {
    frame_field[p] = detail::field_of_frame(frames[p], detail::user_text_at(user_texts, p));
    // Counts go in at f + 1 so that after the prefix sum starts[f] is where field f's run begins.
    // Example: counts 2, 0, 1 give starts 0, 2, 2, 3.
    if (frame_field[p] != detail::kNoField) ++starts[static_cast<std::size_t>(frame_field[p]) + 1];
  }
  for (std::size_t f = 0; f < kCanonicalFields.size(); ++f) starts[f + 1] += starts[f];
  // starts.back() is the total number of frames that belong to any field.
  std::vector<std::size_t> field_frames(starts.back());
  {
    std::array<std::size_t, kCanonicalFields.size()> next{};
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    for (std::size_t p = 0; p < frames.size(); ++p) {
      // Scattering in increasing p keeps each field's frames in frame order within its run.
      if (frame_field[p] != detail::kNoField) field_frames[next[static_cast<std::size_t>(frame_field[p])]++] = p;
    }
  }

  json::Object fields;
  json::Object multiple;
  json::Array multi_writable;
  fields.reserve(kCanonicalFields.size());
  multiple.reserve(kCanonicalFields.size());
  multi_writable.reserve(kCanonicalFields.size());
  for (std::size_t f = 0; f < kCanonicalFields.size(); ++f) {
    const auto& field = kCanonicalFields[f];
    const std::span<const std::size_t> positions(field_frames.data() + starts[f], starts[f + 1] - starts[f]);
    FieldValues read = read_field(field, positions, walk, user_texts, warnings);
    // `fields` shows only the first value, or an empty string when the field has none.
    fields.append(field.name, read.values.empty() ? std::string() : read.values.front());
    // A field is multi-writable only in version 4 tags, with no flagged frame and an acceptable
    // value list.
    if (field.multi_value && walk.version == 4 && !read.flagged && checks::value_list_acceptable(read.values)) {
      multi_writable.emplace_back(field.name);
    }
    // The values are cut only after the checks above have used the full list.
    multiple.append(field.name, cut_values(std::move(read.values)));
  }

  json::Array raw;
  raw.reserve(std::min(frames.size(), kMaxRawEntries));
  json::Array artwork;
  json::Array custom;
  bool custom_writable = true;
  // Frame bodies are shared with artwork records only when picture bytes are reported.
  const std::shared_ptr<const void> frames_keeper = picture_data ? frames.keeper() : nullptr;
  for (std::size_t p = 0; p < frames.size(); ++p) {
    const auto& frame = frames[p];
    // Raw entries stop at kMaxRawEntries (512), but pictures and custom records are still read for
    // every frame.
    if (raw.size() < kMaxRawEntries) {
      json::Object entry;
      entry.reserve(3);
      entry.append("key", frame.id);
      entry.append("bytes", static_cast<std::uint64_t>(frame.body.size()));
      json::Array flags;
      flags.reserve(2);
      flags.emplace_back(frame.flags[0]);
      flags.emplace_back(frame.flags[1]);
      entry.append("flags", std::move(flags));
      raw.emplace_back(std::move(entry));
    }
    // The frame position p becomes the record's sourceIndex, which ties a plan's picture back to
    // this frame.
    if (frame.has_id("APIC")) {
      auto record = read_picture(frame, p, picture_data, frames_keeper);
      if (record.ok()) {
        artwork.emplace_back(std::move(record).value());
      } else {
        // An unreadable picture still takes its place in the artwork list, so positions in the
        // list line up with the APIC frames.
        warnings.add(record.error());
        artwork.emplace_back(picture_placeholder(p));
      }
    } else if (frame.has_id("TXXX")) {
      const auto& user_text = *user_texts[p];
      // One flagged or unparsable user-text frame disables custom editing for the whole tag,
      // including frames past the record cap.
      if (detail::is_flagged(frame) || !user_text.ok()) custom_writable = false;
      // Custom records stop at kMaxCustomRecords (512).
      if (!detail::is_flagged(frame) && user_text.ok() && custom.size() < kMaxCustomRecords) {
        custom.emplace_back(custom_record(*user_text, walk.version));
      }
    }
  }

  json::Object chapters = chapters::inspect_chapters(walk);
  json::Object lyrics = lyrics::lyrics_records_review(walk);
  const json::Value& chapters_writable = chapters.get("writable");
  // Anything other than a boolean true counts as not writable; the warning names the chapter
  // inspection's reason, or "record limit" when there is none.
  if (!(chapters_writable.is_bool() && chapters_writable.as_bool())) {
    const json::Value& reason = chapters.get("reason");
    const bool has_reason = reason.is_string() && !reason.as_string().empty();
    warnings.add("Chapters protected: " + (has_reason ? reason.as_string() : std::string("record limit")));
  }
  const json::Value& lyrics_limited = lyrics.get("limited");
  if (lyrics_limited.is_bool() && lyrics_limited.as_bool()) {
    warnings.add("Lyrics inspection limited to 64 records; lyrics editing disabled");
  }
  const json::Value& lyric_records = lyrics.get("records");
  if (lyric_records.is_array()) {
    for (const auto& record : lyric_records.as_array()) {
      if (!record.is_object()) continue;
      const json::Value& reason = record.as_object().get("reason");
      // Each lyrics record that carries a reason adds one warning.
      if (reason.is_string()) warnings.add("Lyrics: " + reason.as_string() + "; preserved");
    }
  }

  // take moves a member out of a section; a missing member becomes a default json::Value.
  const auto take = [](json::Object& section, std::string_view key) -> json::Value {
    json::Value* member = section.find(key);
    return member ? std::move(*member) : json::Value();
  };

  json::Object report;
  // The 25 reserved members match the 25 appended below.
  report.reserve(25);
  report.append("chaptersVersion", walk.version);
  report.append("chapters", take(chapters, "records"));
  report.append("chaptersWritable", take(chapters, "writable"));
  report.append("chaptersLimited", take(chapters, "limited"));
  report.append("chapterRecordCount", take(chapters, "recordCount"));
  report.append("chapterWarning", take(chapters, "reason"));
  report.append("lyricsVersion", walk.version);
  report.append("lyrics", take(lyrics, "records"));
  report.append("lyricsWritable", take(lyrics, "writable"));
  report.append("lyricsLimited", take(lyrics, "limited"));
  report.append("lyricsRecordCount", take(lyrics, "recordCount"));
  report.append("customNameStyle", "id3");
  report.append("reservedCustomNames",
                json::Array{json::Value(kReservedCustomNames[0]), json::Value(kReservedCustomNames[1])});
  report.append("multiWritableFields", std::move(multi_writable));
  report.append("customWritable", custom_writable);
  // Custom fields may hold several values only in version 4 tags.
  report.append("customMultiple", walk.version == 4);
  report.append("ok", true);
  report.append("audioOffset", walk.extent);
  report.append("fields", std::move(fields));
  report.append("artwork", std::move(artwork));
  report.append("multiple", std::move(multiple));
  report.append("raw", std::move(raw));
  report.append("custom", std::move(custom));
  // Warnings are taken last, so every warning added above is reported.
  report.append("warnings", warnings.take());
  json::Array writable;
  writable.reserve(kCanonicalFields.size());
  // Every canonical field is listed as writable; flagged frames are refused when a plan is
  // applied, not here.
  for (const auto& field : kCanonicalFields) writable.emplace_back(field.name);
  report.append("writableFields", std::move(writable));
  return report;
}

}  // namespace tesk::rich
