/*
 * Converts a walked ID3v2 tag to version 2.3 or 2.4 following a JSON plan. compat_convert
 * validates the plan, then a single-use Conversion visits the frames in source order. For each
 * frame it applies the chosen resolution, or "auto" when none is given, and rejects any output
 * whose text key was already written. Accepted frames are appended to a buffer that starts with
 * room for the tag header. Change and issue entries are kept only for the requested page, while
 * the counters cover every frame. The header is filled in and the tag is re-walked for its report
 * only when no frame is left unresolved.
 */
#include <algorithm>
#include <array>
#include <unordered_set>

#include "archive/archive.hpp"
#include "checks/checks.hpp"
#include "compat/compat.hpp"
#include "id3/text.hpp"
#include "rich/rich.hpp"

namespace tesk::compat {
namespace {

// Converted frames get zeroed flags; frames passed through stored_output keep their original 10
// header bytes instead.
constexpr std::array<std::uint8_t, 2> kNoFlags{0, 0};

// note_of treats an empty note as "not a resolution", so every row needs a non-empty note for
// is_resolution to accept its name.
struct ResolutionRow {
  std::string_view name;
  std::string_view note;
};
// The resolutions a plan may name, with the note each leaves in the frame's change entry.
constexpr std::array<ResolutionRow, 6> kResolutions{{
    {"literal", "Legacy separators/references retained as literal text"},
    {"split", "Every legacy slash is interpreted as a value separator"},
    {"first", "Only the first value is retained; later values are discarded"},
    {"reduce", "Only the first timestamp is retained at the target version's supported precision"},
    {"archive", "Original bytes retained privately; other players cannot use this archived field"},
    {"drop", "Explicitly discarded"},
}};
// Not in kResolutions, so it has an empty note and parse_compatibility_plan rejects it as an
// explicit value; it only arises when the plan has no entry for a frame.
constexpr std::string_view kAuto = "auto";
constexpr std::string_view kRestoredNote = "Original frame restored from private archive; original encoding retained";
constexpr std::string_view kMergeNote = "Date/time combined into TDRC; content retained";
constexpr std::string_view kEncodingScope =
    "Converted text only; opaque and restored frames retain their original bytes";

// Set when any candidate output's key is already in emitted_, so the earlier frame keeps the key
// and the later one becomes an issue.
constexpr std::string_view kDuplicateReason = "Conversion would produce a duplicate text frame";
constexpr std::string_view kChapterRestoreReason =
    "Chapter archive restoration requires explicit timing, offset and TOC review";
constexpr std::string_view kTooLarge =
    "Converted ID3 tag exceeds 16 MiB; choose a smaller representation or review individual archives";

// Choices beyond "archive" and "drop", in the order they are offered, with the frames they apply to.
constexpr std::string_view kLiteralFrames = "TCON TCOM TEXT TOLY TOPE TPE1";
// Same as the literal list minus TCON; choices() offers either only on a 2.3 to 2.4 upgrade.
constexpr std::string_view kSplitFrames = "TCOM TEXT TOLY TOPE TPE1";

// Linear scan of the six rows; any other name, including "auto", yields an empty note.
std::string_view note_of(std::string_view resolution) {
  for (const auto& row : kResolutions) {
    if (row.name == resolution) return row.note;
  }
  return {};
}

bool is_resolution(std::string_view name) { return !note_of(name).empty(); }

// The index a resolution key names: digits only, no sign, no leading zero.
std::optional<std::uint64_t> frame_index_key(std::string_view key) {
  // At most 19 digits, so the value stays below 10^19, which is under 2^64 and cannot overflow.
  // "0" is accepted, but "07" and "" are rejected.
  if (key.empty() || key.size() > 19 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    // Decimal accumulation, for example "305" gives 3, then 30, then 305.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A frame to write: its header, then the body, then the part of the source body it carries unchanged.
struct OutputFrame {
  std::string id;
  // Filled by id3_frame_header for converted frames, or copied from the source for stored ones.
  std::array<std::uint8_t, 10> header{};
  Bytes body;
  // A view that the frame does not own; its bytes must stay alive until append_to copies them.
  ByteView stored{};

  std::optional<std::string> key() const {
    // Only a TXXX key reads the body; a carried part is joined for it alone.
    if (id != "TXXX" || stored.empty()) return text_body_key(id, id3::view(body));
    // The temporary ConvertedFrame rejoins body and stored part, so a description lying in the
    // carried part still yields the key.
    return text_body_key(id, id3::view(ConvertedFrame{id, body, stored}.whole_body()));
  }
  // The order must match the header's size, which build_outputs computes from the ConvertedFrame's
  // body_size().
  void append_to(Bytes& out) const {
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), stored.begin(), stored.end());
  }
};
using OutputFrames = std::vector<OutputFrame>;

// Takes the frames by value and moves their ids and bodies out; stored views are copied as views.
OutputFrames build_outputs(ConvertedFrames frames, std::uint8_t version) {
  OutputFrames out;
  out.reserve(frames.size());
  for (auto& f : frames) {
    const auto header = id3::id3_frame_header(f.id, f.body_size(), kNoFlags, version);
    out.push_back({std::move(f.id), header, std::move(f.body), f.stored});
  }
  return out;
}

// A whole stored frame (header and body) as an output frame.
OutputFrame stored_output(std::string id, ByteView frame) {
  // The frame must be at least 10 bytes: the first 10 become the header and the rest the body.
  OutputFrame out{std::move(id), {}, Bytes(frame.begin() + 10, frame.end()), {}};
  std::copy_n(frame.begin(), 10, out.header.begin());
  return out;
}

using KeySet = std::unordered_set<std::string>;

// Frames without a key (non-text frames or undecodable TXXX) never collide. Only earlier output is
// checked, not the candidate frames against each other.
bool collides(const OutputFrames& frames, const KeySet& emitted) {
  for (const auto& f : frames) {
    auto key = f.key();
    if (key && emitted.contains(*key)) return true;
  }
  return false;
}

json::Array string_array(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

// Pages are fixed-size slices of positions: page p covers p*kPageSize up to (p+1)*kPageSize-1.
bool on_page(std::size_t position, std::uint64_t page) {
  return position / kPageSize == page;
}

// One Conversion per run; it holds a reference to the walk, which must outlive it.
class Conversion {
 public:
  Conversion(const id3::Id3FrameWalk& walk, CompatibilityPlan plan)
      : walk_(walk), plan_(std::move(plan)), source_(static_cast<std::uint8_t>(walk.version)),
        target_{plan_.version, plan_.encoding} {}

  Result<CompatibilityResult> run() {
    // Decided once before any frame is visited, because visit must know which indices are folded
    // into the carrier's TDRC.
    if (source_ == 3 && target_.version == 4) merge_ = merge_recording_time(walk_.frames, plan_.resolutions);
    // Most conversions keep the size of the source; the bound keeps a hostile estimate from reserving more.
    std::size_t estimate = kTagHeaderSize;
    // Sums each frame's stored_size().
    for (const auto& frame : walk_.frames) estimate += frame.stored_size();
    // The tag is built in place: room for its header, then the frames.
    body_.reserve(std::min<std::size_t>(estimate, kTagHeaderSize + id3::kMaxTagSize));
    // Placeholder header bytes that finish_converted_tag overwrites once all frames are in.
    body_.resize(kTagHeaderSize);
    for (std::size_t i = 0; i < walk_.frames.size(); ++i) {
      // Stops at the first failure; visit fails only when the tag grows past the size limit.
      TESK_TRY(visit(i));
    }
    CompatibilityResult result;
    json::Value target;
    // With any unresolved frame, result.tag stays unset and the report's target is a default
    // json::Value.
    if (unresolved_ == 0) {
      TESK_TRY(finish_converted_tag(target_.version, body_));
      Bytes tag = std::move(body_);
      // The finished tag is walked again so that the report describes the written bytes.
      auto walked = id3::id3_frame_walk(id3::TagBytes::borrow(tag));
      if (!walked) return walked.failure();
      target = rich::build_id3_report(*walked);
      result.tag = std::move(tag);
    }
    result.report = report(std::move(target));
    return result;
  }

 private:
  std::string_view selected(std::size_t index) const {
    // Plan keys are canonical decimal indices (see frame_index_key), so to_string(index) finds
    // them.
    const json::Value* entry = plan_.resolutions.find(std::to_string(index));
    return entry != nullptr ? std::string_view(entry->as_string()) : kAuto;
  }

  Status visit(std::size_t index) {
    const Id3Frame& frame = walk_.frames[index];
    std::string text = review_text(frame);
    // The limit counts characters; the cut copy is what the report shows.
    const bool limited = checks::count_chars(text) > kReviewLimitChars;
    if (limited) text = std::string(checks::cut_chars(text, kReviewLimitChars));
    const std::string_view resolution = selected(index);
    // Counted before the merge branch, so any cut frame not explicitly dropped or archived counts,
    // including merged and unresolved ones.
    if (limited && resolution != "drop" && resolution != "archive") ++limited_conversions_;

    // The date and time frames of a merge write nothing; their content goes into the TDRC built at
    // the carrier's index.
    if (merge_ && (index == merge_->date || index == merge_->time)) {
      if (on_page(index, plan_.page)) {
        changes_.emplace_back(json::Object{
            {"index", index}, {"frame", frame.id}, {"action", "merge"}, {"note", kMergeNote}});
      }
      return {};
    }

    // May be replaced by candidate_output when a PRIV archive is restored.
    std::string_view note = note_of(resolution);
    OutputFrames output;
    std::optional<std::string> reason;
    // A dropped frame writes nothing but still gets a change entry.
    if (resolution == "drop") {
      ++discarded_;
    } else if (resolution == "archive") {
      output.push_back(stored_output("PRIV", id3::view(archive::build_original_archive_frame(frame, source_, target_.version))));
      ++archives_;
    } else {
      // Any other resolution, "auto" included, goes through candidate_output and the duplicate
      // test.
      auto candidate = candidate_output(index, resolution, note);
      if (!candidate) {
        reason = candidate.error();
      } else if (collides(*candidate, emitted_)) {
        reason = std::string(kDuplicateReason);
      } else {
        output = std::move(*candidate);
      }
    }

    // Issues are paged by their own count, not the frame index: page 0 holds the first kPageSize
    // issues wherever those frames sit.
    if (reason) {
      if (on_page(unresolved_, plan_.page)) {
        issues_.emplace_back(json::Object{{"index", index},
                                          {"frame", frame.id},
                                          {"reason", *reason},
                                          {"choices", choices(frame)},
                                          {"selected", resolution},
                                          {"text", text},
                                          {"reviewLimited", limited},
                                          {"bytes", frame.body.size()}});
      }
      ++unresolved_;
    }

    // An unresolved frame has empty output, so it adds no bytes or keys.
    std::vector<std::string> ids;
    for (auto& f : output) {
      // Keys are recorded as frames are written, so the first frame to produce a key wins and
      // later duplicates become issues.
      if (auto key = f.key()) emitted_.insert(std::move(*key));
      f.append_to(body_);
      ids.push_back(std::move(f.id));
    }
    if (on_page(index, plan_.page)) {
      changes_.emplace_back(json::Object{{"index", index},
                                         {"frame", frame.id},
                                         {"output", string_array(ids)},
                                         {"action", resolution},
                                         {"note", note},
                                         {"text", std::move(text)},
                                         {"reviewLimited", limited},
                                         {"bytes", frame.body.size()}});
    }
    // Checked after every frame so that an oversized tag fails the whole run early.
    if (body_.size() - kTagHeaderSize > id3::kMaxTagSize) return fail(std::string(kTooLarge));
    return {};
  }

  // What the frame becomes under a resolution other than "drop" and "archive", before the duplicate test: a
  // restored archive, the merged date, or the classifier's frames; a failure is the issue's reason.
  Result<OutputFrames> candidate_output(std::size_t index, std::string_view resolution, std::string_view& note) {
    const Id3Frame& frame = walk_.frames[index];
    // A PRIV frame that does not restore falls through to the normal classification.
    if (frame.id == "PRIV") {
      if (auto restored = archive::restore_original_archive(frame, target_.version)) {
        if (restored->id == "CHAP" || restored->id == "CTOC") return fail(std::string(kChapterRestoreReason));
        ++restored_;
        note = kRestoredNote;
        return OutputFrames{stored_output(restored->id, id3::view(restored->raw()))};
      }
    }
    // The carrier is the TYER position; its output is a single TDRC built from the merged text.
    if (merge_ && index == merge_->carrier) {
      auto body = build_text_body(target_, merge_->text);
      if (!body) return body.failure();
      return build_outputs(single_tdrc_frame(std::move(*body)), target_.version);
    }
    auto converted = classify_frame_for_target(frame, source_, target_, resolution);
    if (!converted) return converted.failure();
    return build_outputs(std::move(*converted), target_.version);
  }

  // "archive" and "drop", then every further resolution that applies to the frame and would convert it given
  // the frames before it. Trials change nothing.
  json::Array choices(const Id3Frame& frame) const {
    // Always offered, whatever the frame.
    json::Array out{"archive", "drop"};
    const bool upgrade = source_ == 3 && target_.version == 4;
    const std::string_view id = frame.id;
    // Each choice's condition on frame id and versions; for example, "reduce" applies only when
    // converting to 2.3 and only to TDRC or TDOR.
    const std::array<std::pair<std::string_view, bool>, 4> candidates{{
        {"first", !id.empty() && id[0] == 'T'},
        {"literal", upgrade && frame_id_listed(kLiteralFrames, id)},
        {"split", upgrade && frame_id_listed(kSplitFrames, id)},
        {"reduce", target_.version == 3 && (id == "TDRC" || id == "TDOR")},
    }};
    for (const auto& [choice, applies] : candidates) {
      if (!applies) continue;
      auto trial = classify_frame_for_target(frame, source_, target_, choice);
      // Tested against keys written so far, so a choice listed here can still collide with a later
      // frame.
      if (trial && !collides(build_outputs(std::move(*trial), target_.version), emitted_)) out.emplace_back(choice);
    }
    return out;
  }

  // issueCount equals unresolved, and changeCount equals the number of frames, since every visited
  // frame adds one change when on page.
  json::Object report(json::Value target) {
    const std::size_t frames = walk_.frames.size();
    json::Object r;
    r.append("ok", true);
    r.append("ready", unresolved_ == 0);
    r.append("sourceVersion", source_);
    r.append("targetVersion", target_.version);
    r.append("encoding", plan_.encoding_name);
    r.append("encodingScope", kEncodingScope);
    r.append("frameCount", frames);
    r.append("unresolved", unresolved_);
    r.append("limitedConversions", limited_conversions_);
    r.append("archives", archives_);
    r.append("discarded", discarded_);
    r.append("restored", restored_);
    r.append("issueCount", unresolved_);
    r.append("page", plan_.page);
    r.append("pageSize", kPageSize);
    r.append("issues", std::move(issues_));
    r.append("changeCount", frames);
    r.append("changes", std::move(changes_));
    r.append("target", std::move(target));
    return r;
  }

  // Referenced, not copied; output views may point into its frames.
  const id3::Id3FrameWalk& walk_;
  const CompatibilityPlan plan_;
  const std::uint8_t source_;
  const ConversionTarget target_;
  std::optional<MergeDecision> merge_;

  // Text keys of every frame written so far.
  KeySet emitted_;
  Bytes body_;
  // Only the entries of the requested page are kept; the counts cover all of them.
  json::Array issues_;
  json::Array changes_;
  // Also the position used to page issues.
  std::size_t unresolved_ = 0;
  std::size_t limited_conversions_ = 0;
  std::size_t archives_ = 0;
  std::size_t discarded_ = 0;
  std::size_t restored_ = 0;
};

}  // namespace

// Rejects unknown keys before anything else. Version 3 or 4 is required; encoding defaults to utf8
// for 2.4 and utf16 for 2.3. Each resolution key must be an index below frame_count, and each
// value one of the six names. For example, {"version":3,"encoding":"utf8"} fails.
Result<CompatibilityPlan> parse_compatibility_plan(const json::Object& plan, std::size_t frame_count) {
  for (const auto& [key, value] : plan) {
    if (key != "version" && key != "encoding" && key != "resolutions" && key != "page") {
      return fail("Unknown compatibility option");
    }
  }
  CompatibilityPlan out;
  const json::Value* version = plan.find("version");
  if (version == nullptr || !version->is_uint() || (version->as_uint() != 3 && version->as_uint() != 4)) {
    return fail("Choose ID3v2.3 or ID3v2.4");
  }
  out.version = static_cast<std::uint8_t>(version->as_uint());

  const json::Value* encoding = plan.find("encoding");
  if (encoding != nullptr && !encoding->is_string()) return fail("Encoding must be a string");
  out.encoding_name = encoding != nullptr ? encoding->as_string() : (out.version == 4 ? "utf8" : "utf16");

  if (const json::Value* page = plan.find("page")) {
    // The page must be a non-negative integer no greater than kMaxPage.
    if (!page->is_uint() || page->as_uint() > kMaxPage) return fail("Page must be an integer from 0 to 128");
    out.page = page->as_uint();
  }

  // ID3 text encoding bytes: 0 is ISO-8859-1, 1 is UTF-16 with a BOM, and 3 is UTF-8, which only
  // version 2.4 defines.
  if (out.encoding_name == "utf16") {
    out.encoding = 1;
  } else if (out.encoding_name == "latin1") {
    out.encoding = 0;
  } else if (out.encoding_name == "utf8" && out.version == 4) {
    out.encoding = 3;
  } else {
    return fail("Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4");
  }

  if (const json::Value* resolutions = plan.find("resolutions")) {
    if (!resolutions->is_object()) return fail("Resolutions must be an object");
    for (const auto& [key, value] : resolutions->as_object()) {
      const auto index = frame_index_key(key);
      // Rejects non-canonical keys such as "01", an index equal to frame_count, and non-string or
      // unknown values.
      if (!index || *index >= frame_count || !value.is_string() || !is_resolution(value.as_string())) {
        return fail("Invalid frame resolution");
      }
    }
    out.resolutions = resolutions->as_object();
  }
  return out;
}

Result<CompatibilityResult> compat_convert(const id3::Id3FrameWalk& walk, const json::Object& plan) {
  auto parsed = parse_compatibility_plan(plan, walk.frames.size());
  if (!parsed) return parsed.failure();
  return Conversion(walk, std::move(*parsed)).run();
}

// Skips the 10-byte header; a frame of 10 bytes or fewer gives an empty body.
std::optional<std::string> text_frame_key(std::string_view id, ByteView frame_bytes) {
  return text_body_key(id, frame_bytes.size() > 10 ? frame_bytes.substr(10) : ByteView());
}

// TXXX is keyed by its decoded description, so TXXX frames with different descriptions coexist.
// Any other T frame or IPLS is keyed by id alone, so two TIT2 collide. An empty or undecodable
// TXXX has no key.
std::optional<std::string> text_body_key(std::string_view id, ByteView body) {
  if (id == "TXXX") {
    if (body.empty()) return std::nullopt;
    const std::uint8_t e = body[0];
    auto parts = checks::split_terminated_text(body.substr(1), e);
    if (!parts) return std::nullopt;
    auto description = id3::decode_text_value(parts->text, e, parts->text);
    if (!description) return std::nullopt;
    return "TXXX:" + *description;
  }
  if ((!id.empty() && id[0] == 'T') || id == "IPLS") return std::string(id);
  return std::nullopt;
}

Result<Bytes> build_converted_tag(std::uint8_t version, ByteView body) {
  Bytes tag(kTagHeaderSize);
  tag.insert(tag.end(), body.begin(), body.end());
  TESK_TRY(finish_converted_tag(version, tag));
  return tag;
}

// Writes "ID3", the major version, revision 0, zero flags and the syncsafe body size over the
// first kTagHeaderSize bytes.
Status finish_converted_tag(std::uint8_t version, Bytes& tag) {
  const std::size_t body_size = tag.size() - kTagHeaderSize;
  // Checked before narrowing to 32 bits for the syncsafe encoding.
  if (body_size > id3::kMaxTagSize) return fail("Converted ID3 tag exceeds 16 MiB");
  const auto size = id3::encode_syncsafe(static_cast<std::uint32_t>(body_size));
  const std::array<std::uint8_t, kTagHeaderSize> header{'I', 'D', '3', version, 0, 0, size[0], size[1], size[2], size[3]};
  std::copy(header.begin(), header.end(), tag.begin());
  return {};
}

}  // namespace tesk::compat
