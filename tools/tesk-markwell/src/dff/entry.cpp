// The DSDIFF editor's entry as the media dispatcher calls it: without a plan an inspection; with one, the ID3 tag
// takes every edit and the native DIIN texts follow it as the policy says.

#include <algorithm>

#include "dff/dff.hpp"
#include "rich/plan_match.hpp"
#include "rich/rich.hpp"

namespace tesk::dff {

namespace {

// Failure text returned when a title or artist that must go into DIIN has more than one list entry
// or any byte outside printable ASCII 0x20 to 0x7E.
constexpr const char* kNativeNeedsAscii =
    "DFF native title/artist needs one ASCII value; explicitly preserve or remove native text before using "
    "Unicode/lists";
// These are the only values the "native" policy may take; take_policy fails on any other string.
constexpr std::string_view kActions[] = {"sync", "preserve", "remove"};
// Texts that rich::plan_member_matches uses for its failures on unknown or invalid plan members.
constexpr rich::PlanMemberTexts kPlanTexts{"Unknown DFF value field", "Unknown/invalid DFF field"};
// Ties a report field key to the DIIN local chunk that holds it and to the ID3 frame it is
// mirrored into.
struct NativeKey {
  std::string_view key;
  std::string_view chunk;
  std::string_view frame;
};
// This order decides the order in which changes are queued and appended to a rebuilt DIIN: title
// before artist.
constexpr NativeKey kNativeKeys[] = {{"title", "DITI", "TIT2"}, {"artist", "DIAR", "TPE1"}};

// Returns report[object][key]. When report[object] is not an object, that outer value itself comes
// back, so callers compare or size it instead.
const json::Value& member(const json::Object& report, std::string_view object, std::string_view key) {
  const json::Value& value = report.get(object);
  return value.is_object() ? value.as_object().get(key) : value;
}

// Anything that is not an array counts as zero entries, so missing or null members read as empty
// lists.
std::size_t list_size(const json::Value& value) { return value.is_array() ? value.as_array().size() : 0; }

// Returns the first stored text under the key, or null when the reader kept none. The pointer
// refers into file.nativeText.
const std::string* native_text(const DffFile& file, std::string_view key) {
  for (const auto& [name, text] : file.nativeText) {
    if (name == key) return &text;
  }
  return nullptr;
}

// Absent native text becomes the empty string, so absence and an empty value compare the same.
std::string native_or_empty(const DffFile& file, std::string_view key) {
  const std::string* text = native_text(file, key);
  return text != nullptr ? *text : std::string();
}

bool is_text(const json::Value& value, std::string_view text) { return value.is_string() && value.as_string() == text; }

// Takes the "__dff" member out of the plan, so it never reaches the rich-edit matcher. The value
// is copied before erase, which would otherwise leave found dangling. Without the member, a
// default policy comes back and given is not set. {"native":"remove"} gives action "remove" with
// given true. {"native":"remove","x":1} fails on the extra key.
Result<NativeTextPolicy> take_policy(json::Object& plan) {
  NativeTextPolicy policy;
  const json::Value* found = plan.find("__dff");
  if (found == nullptr) return policy;
  const json::Value value = *found;
  plan.erase("__dff");
  if (!value.is_object()) return fail("DFF policy must be an object");
  const json::Object& object = value.as_object();
  if (object.size() != 1 || !object.contains("native")) return fail("Unknown DFF policy key");
  const json::Value& action = object.get("native");
  if (!action.is_string()) return fail("DFF policy needs a native action");
  if (std::find(std::begin(kActions), std::end(kActions), action.as_string()) == std::end(kActions)) {
    return fail("Unknown DFF native policy");
  }
  policy.action = action.as_string();
  policy.given = true;
  return policy;
}

bool any_listed(const json::Object& report, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return list_size(report.get(key)) > 0; });
}

// Decides whether an ID3 chunk is written. An existing chunk is rewritten only when its frames
// changed. Without one, a chunk is created when the new tag holds what DIIN cannot: artwork,
// custom, chapter or lyrics entries, a non-empty string field other than title or artist, or two
// or more title or artist values. Otherwise "sync" creates one only for changed frames with no
// native text, and "preserve" for changed frames. Remove also creates one when native text exists,
// so the frames seeded from it are kept.
bool writes_id3_chunk(const DffFile& file, const json::Object& new_report, const NativeTextPolicy& policy,
                      bool frames_changed) {
  if (file.id3Chunk) return frames_changed;
  if (any_listed(new_report, {"artwork", "custom", "chapters", "lyrics"})) return true;
  const json::Value& fields = new_report.get("fields");
  if (fields.is_object()) {
    for (const auto& [name, value] : fields.as_object()) {
      if (name != "title" && name != "artist" && value.is_string() && !value.as_string().empty()) return true;
    }
  }
  for (const auto& native : kNativeKeys) {
    if (list_size(member(new_report, "multiple", native.key)) >= 2) return true;
  }
  const bool has_native = !file.nativeText.empty();
  if (policy.action == "sync") return frames_changed && !has_native;
  if (policy.action == "preserve") return frames_changed;
  return frames_changed || has_native;
}

// Builds a DITI or DIAR chunk with a 4-byte big-endian length followed by the text. For "Abc" the
// payload is 00 00 00 03 'A' 'b' 'c', which is 7 bytes, so dff_write_chunk adds one zero pad byte.
Bytes native_chunk(std::string_view id, std::string_view text) {
  Bytes data;
  const auto length = static_cast<std::uint32_t>(text.size());
  for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(length >> shift));
  data.insert(data.end(), text.begin(), text.end());
  return dff_write_chunk(id, id3::view(data));
}

}  // namespace

// Returns one span that replaces the whole DIIN chunk, or an empty optional when nothing changes.
// Nothing changes when there is no DIIN, under "preserve", or under "remove" with no stored native
// text. Outside remove, each key whose field or list moved, or every key when a policy was given,
// must be one ASCII value. It is queued only when it differs from the stored native text.
Result<std::optional<SpanEdit>> dff_rewrite_native_container(stream::CallerStream& stream, const DffFile& file,
                                                             const json::Object& report,
                                                             const json::Object& new_report,
                                                             const NativeTextPolicy& policy) {
  const bool remove = policy.action == "remove";
  if (!file.nativeContainer || policy.action == "preserve" || (remove && file.nativeText.empty())) {
    return std::optional<SpanEdit>();
  }
  std::vector<std::pair<const NativeKey*, std::string>> changes;
  if (!remove) {
    for (const auto& native : kNativeKeys) {
      const json::Value& old_value = member(report, "fields", native.key);
      const json::Value& new_value = member(new_report, "fields", native.key);
      const json::Value& new_list = member(new_report, "multiple", native.key);
      // Without an explicit policy, a key whose field and value list are both unchanged is
      // skipped, even if its native text differs from the tag.
      if (!policy.given && old_value == new_value && member(report, "multiple", native.key) == new_list) continue;
      const std::string text = new_value.is_string() ? new_value.as_string() : std::string();
      if (list_size(new_list) > 1 ||
          std::any_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
        return fail(kNativeNeedsAscii);
      }
      // An empty text is queued as well; below it deletes the matching chunk instead of writing an
      // empty one.
      if (native_or_empty(file, native.key) != text) changes.emplace_back(&native, text);
    }
    if (changes.empty()) return std::optional<SpanEdit>();
  }

  const DffChunk& diin = *file.nativeContainer;
  auto data = dff_read_payload(stream, diin);
  if (!data) return data.failure();
  Bytes rebuilt;
  std::vector<bool> used(changes.size(), false);
  std::uint64_t at = 0;
  // The reader walked this list already, so every local chunk fits.
  while (at + 12 <= data->size()) {
    std::uint64_t size = 0;
    for (int i = 4; i < 12; ++i) size = (size << 8) | (*data)[at + static_cast<std::uint64_t>(i)];
    const std::string_view id(reinterpret_cast<const char*>(data->data() + at), 4);
    // The extent is the 12-byte header, the size, and one pad byte when the size is odd, clamped
    // to the bytes left. For example, size 7 spans 20 bytes.
    const std::uint64_t extent = std::min<std::uint64_t>(12 + size + (size & 1), data->size() - at);
    const bool native = id == "DITI" || id == "DIAR";
    bool replaced = false;
    // Under remove, every DITI and DIAR chunk is dropped, duplicates included.
    if (native && remove) {
      replaced = true;
    } else if (native) {
      // Only the first chunk with a given ID takes its queued change. A later duplicate finds that
      // change used and is copied unchanged.
      for (std::size_t i = 0; i < changes.size(); ++i) {
        if (used[i] || changes[i].first->chunk != id) continue;
        used[i] = true;
        replaced = true;
        if (!changes[i].second.empty()) {
          const Bytes chunk = native_chunk(id, changes[i].second);
          rebuilt.insert(rebuilt.end(), chunk.begin(), chunk.end());
        }
        break;
      }
    }
    if (!replaced) {
      rebuilt.insert(rebuilt.end(), data->begin() + static_cast<std::ptrdiff_t>(at),
                     data->begin() + static_cast<std::ptrdiff_t>(at + extent));
    }
    at += extent;
  }
  // Changes that found no chunk are appended at the end of the list. Empty ones are skipped
  // because there was nothing to delete.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (used[i] || changes[i].second.empty()) continue;
    const Bytes chunk = native_chunk(changes[i].first->chunk, changes[i].second);
    rebuilt.insert(rebuilt.end(), chunk.begin(), chunk.end());
  }
  // A byte-identical rebuild produces no span.
  if (rebuilt == *data) return std::optional<SpanEdit>();
  SpanEdit span;
  span.offset = diin.offset;
  span.oldLength = diin.extent();
  // span.bytes is filled only when some local chunk remains, so no empty DIIN header is written.
  if (!rebuilt.empty()) span.bytes = dff_write_chunk(diin.name(), id3::view(rebuilt));
  return std::optional<SpanEdit>(std::move(span));
}

// Parses and reports the file; with a null plan the report is the result. Otherwise the plan,
// without "__dff", is matched against the report. A write happens only when a member differs, when
// an explicit sync finds native text and tag out of step, or when remove meets native text. It
// then builds the new ID3 tag, the DIIN span and the ID3 span, in that order, and hands them to
// dff_apply_spans.
Result<json::Object> dff_container_edit(stream::CallerStream& stream, const json::Value* plan) {
  auto file = dff_parse(stream);
  if (!file) return file.failure();
  auto report = dff_report(*file);
  // A failed report is returned unchanged as well.
  if (!report || plan == nullptr) return report;
  if (!plan->is_object()) return fail("Edits must be an object");

  json::Object edits = plan->as_object();
  auto policy = take_policy(edits);
  if (!policy) return policy.failure();

  bool forced = false;
  // An explicit sync forces a write when the report's title or artist is not exactly the native
  // text, or has two or more values. This holds even if every plan member matches.
  if (policy->given && policy->action == "sync" && file->nativeContainer) {
    for (const auto& native : kNativeKeys) {
      if (!is_text(member(*report, "fields", native.key), native_or_empty(*file, native.key)) ||
          list_size(member(*report, "multiple", native.key)) >= 2) {
        forced = true;
      }
    }
  }
  bool all_match = true;
  for (const auto& [key, value] : edits) {
    auto matches = rich::plan_member_matches(key, value, *report, kPlanTexts);
    if (!matches) return matches.failure();
    all_match = all_match && *matches;
  }
  // For example, a plan holding only {"__dff":{"native":"remove"}} leaves edits empty, so
  // all_match stays true and only the remove clause can start a write.
  const bool write = forced || !all_match || (policy->action == "remove" && !file->nativeText.empty());
  if (!write) return report;
  // This is checked only once a write is needed, so read-only files can still be inspected or
  // given a plan that changes nothing.
  if (report->get("sourceReadOnly") == json::Value(true)) {
    return fail("DFF metadata is read only; unchanged copies preserve exact bytes");
  }

  auto old_walk = id3::id3_frame_walk(id3::TagBytes::borrow(file->id3Payload));
  if (!old_walk) return old_walk.failure();
  // With no ID3 chunk, native DITI and DIAR text is turned into TIT2 and TPE1 frames, so edits
  // start from what the file shows. Each body begins with encoding byte 3 (UTF-8 in ID3v2), which
  // printable ASCII satisfies.
  if (!file->id3Chunk) {
    for (const auto& native : kNativeKeys) {
      const std::string* text = native_text(*file, native.key);
      if (text == nullptr || text->empty()) continue;
      Bytes body{3};
      body.insert(body.end(), text->begin(), text->end());
      id3::Id3Frame frame;
      frame.id = std::string(native.frame);
      frame.set_raw(id3::view(id3::build_id3_frame(native.frame, id3::view(body), {0, 0}, 4)));
      old_walk->frames.push_back(std::move(frame));
    }
  }
  auto tag = rich::apply_rich_edits(*old_walk, edits);
  if (!tag) return tag.failure();
  auto new_walk = id3::id3_frame_walk(id3::TagBytes::borrow(*tag));
  if (!new_walk) return new_walk.failure();
  const json::Object new_report = rich::build_id3_report(*new_walk);

  std::vector<SpanEdit> spans;
  auto native_span = dff_rewrite_native_container(stream, *file, *report, new_report, *policy);
  if (!native_span) return native_span.failure();
  if (*native_span) spans.push_back(std::move(**native_span));

  // The comparison is against the seeded old walk, so frames seeded from native text never count
  // as a change by themselves.
  const bool frames_changed = !rich::same_frames(*new_walk, *old_walk);
  if (writes_id3_chunk(*file, new_report, *policy, frames_changed)) {
    auto id3_span = dff_build_id3_span(stream, *file, id3::view(*tag));
    if (!id3_span) return id3_span.failure();
    spans.push_back(std::move(*id3_span));
  }
  // The DIIN span, when present, comes before the ID3 span in the list.
  return dff_apply_spans(stream, std::move(spans), std::move(*tag), new_report, *file, *report);
}

}  // namespace tesk::dff
