/*
 * Builds the reports of a legacy tag on top of legacy_tag_parse. review_legacy turns the parsed
 * tag into the rich ID3 report and marks it read-only. legacy_plan_apply takes the normalize and
 * archiveSource members out of a plan, passes the rest to compat::compat_convert, and adds source
 * details and per-frame notes to its report. When the conversion is ready and archiveSource is
 * true, the whole source tag is appended as an archive frame and the target report is rebuilt.
 */
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "archive/archive.hpp"
#include "compat/compat.hpp"
#include "legacy/legacy.hpp"
#include "rich/rich.hpp"

namespace tesk::legacy {
namespace {

// The review lists the notes of the first frames only; the apply lists one page of the conversion report.
constexpr std::size_t kListedFrames = 512;

json::Array strings(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

// Lists at most kListedFrames identifiers from index from on; with from 1024 it gives entries 1024
// to 1535.
json::Array first_ids(const std::vector<std::string>& ids, std::size_t from) {
  json::Array out;
  for (std::size_t i = from; i < ids.size() && i - from < kListedFrames; ++i) out.emplace_back(ids[i]);
  return out;
}

// Each change and issue entry names its frame by position in the legacy tag.
void annotate_entries(json::Array& entries, const LegacyTag& tag) {
  // An entry whose index is not a frame position throws rather than returning a failure.
  for (auto& value : entries) {
    json::Object& entry = value.as_object();
    const json::Value& index = entry.get("index");
    if (!index.is_uint() || index.as_uint() >= tag.frames.size()) {
      throw std::logic_error("conversion entry without a frame");
    }
    const auto position = static_cast<std::size_t>(index.as_uint());
    const json::Value& action = entry.get("action");
    if (action.is_string() && action.as_string() == "archive") {
      entry.set("note", "Normalized frame archived privately; exact input bytes require the complete source archive");
    }
    entry.set("sourceFrame", tag.sourceFrameIds[position]);
    entry.set("normalization", strings(tag.frameNormalization[position]));
  }
}

// A boolean member taken out of the plan; absent gives nullopt.
Result<std::optional<bool>> take_boolean(json::Object& plan, std::string_view key, std::string_view message) {
  const json::Value* value = plan.find(key);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_bool()) return fail(std::string(message));
  const bool flag = value->as_bool();
  plan.erase(key);
  return std::optional<bool>(flag);
}

}  // namespace

Result<json::Object> review_legacy(id3::ByteView bytes) {
  auto parsed = legacy_tag_parse(id3::TagBytes::borrow(bytes));
  if (!parsed.ok()) return parsed.failure();
  const LegacyTag& tag = *parsed;

  json::Object report = rich::build_id3_report(tag);
  report.set("sourceVersion", tag.sourceVersion);
  report.set("sourceFlags", tag.sourceFlags);
  report.set("normalizationNotes", strings(tag.normalizationNotes));
  report.set("requiresConversion", true);
  // Artwork records are marked read-only and each writable list is emptied, since a legacy tag
  // changes only by conversion.
  if (json::Value* artwork = report.find("artwork"); artwork != nullptr && artwork->is_array()) {
    for (auto& record : artwork->as_array()) {
      if (record.is_object()) record.as_object().set("readOnly", true);
    }
  }
  report.set("writableFields", json::Array{});
  report.set("multiWritableFields", json::Array{});
  report.set("customWritable", false);
  report.set("artworkWritable", false);
  report.set("sourceFrameIds", first_ids(tag.sourceFrameIds, 0));
  json::Array notes;
  for (std::size_t i = 0; i < tag.frameNormalization.size() && i < kListedFrames; ++i) {
    notes.emplace_back(strings(tag.frameNormalization[i]));
  }
  report.set("frameNormalization", std::move(notes));
  return report;
}

Result<LegacyApply> legacy_plan_apply(id3::ByteView bytes, const json::Object& plan) {
  auto parsed = legacy_tag_parse(id3::TagBytes::borrow(bytes));
  if (!parsed.ok()) return parsed.failure();
  const LegacyTag& tag = *parsed;

  json::Object conversion_plan = plan;
  auto normalize_member = take_boolean(conversion_plan, "normalize", "Normalize must be a boolean");
  if (!normalize_member.ok()) return normalize_member.failure();
  const bool normalize = normalize_member->value_or(false);
  auto archive_member = take_boolean(conversion_plan, "archiveSource", "ArchiveSource must be a boolean");
  if (!archive_member.ok()) return archive_member.failure();
  const std::optional<bool> archive_source = *archive_member;

  auto converted = compat::compat_convert(tag, conversion_plan);
  if (!converted.ok()) return converted.failure();
  LegacyApply out;
  json::Object& report = out.report;
  report = std::move(converted->report);
  if (converted->tag) out.bytes = std::move(*converted->tag);

  report.set("sourceVersion", tag.sourceVersion);
  report.set("sourceFlags", tag.sourceFlags);
  report.set("sourceBytes", tag.extent);
  report.set("normalizationNotes", strings(tag.normalizationNotes));
  const json::Value& page = report.get("page");
  // The conversion report's page selects which identifiers are listed: page 2 starts at index
  // 1024, and a page past the end gives an empty list.
  const std::uint64_t first = page.is_uint() ? page.as_uint() * kListedFrames : 0;
  report.set("sourceFrameIds",
             first < tag.sourceFrameIds.size() ? first_ids(tag.sourceFrameIds, static_cast<std::size_t>(first))
                                               : json::Array{});
  for (const char* list : {"changes", "issues"}) {
    if (json::Value* entries = report.find(list); entries != nullptr && entries->is_array()) {
      annotate_entries(entries->as_array(), tag);
    }
  }

  // Each missing decision counts one: normalize must be true, while archiveSource is decided when
  // it is either true or false. With normalize true and archiveSource absent, one is unresolved,
  // so the report is not ready and the bytes are cleared.
  const int unresolved = (normalize ? 0 : 1) + (archive_source ? 0 : 1);
  report.set("normalizeAcknowledged", normalize);
  report.set("sourceArchiveDecision", archive_source ? json::Value(*archive_source) : json::Value());
  report.set("sourceArchiveScope",
             "Complete original leading tag bytes only; audio/trailers are not included. Private archive is not "
             "player-readable.");
  report.set("structuralUnresolved", unresolved);
  if (unresolved > 0) {
    report.set("ready", false);
    report.set("target", nullptr);
    out.bytes.clear();
  }

  const json::Value& ready = report.get("ready");
  // The archive is added only to a ready conversion whose plan chose archiveSource true.
  const bool archive_now = ready.is_bool() && ready.as_bool() && archive_source.value_or(false);
  if (!archive_now) {
    report.set("sourceArchived", false);
    return out;
  }
  const json::Value& target_version = report.get("targetVersion");
  if (!target_version.is_uint() || out.bytes.size() < 10) throw std::logic_error("ready conversion without a tag");
  const id3::Bytes priv =
      archive::build_source_archive_frame(tag.sourceBytes, static_cast<int>(target_version.as_uint()));
  // The tag size excludes the 10-byte header; the archive frame goes after the current content and
  // the syncsafe size at bytes 6 to 9 is rewritten.
  const std::uint64_t new_size = out.bytes.size() - 10 + priv.size();
  if (new_size > id3::kMaxTagSize) {
    return fail(
        "Original-tag archive would exceed the 16 MiB target bound; explicitly omit the archive or reduce other "
        "output");
  }
  out.bytes.insert(out.bytes.end(), priv.begin(), priv.end());
  const auto size_field = id3::encode_syncsafe(static_cast<std::uint32_t>(new_size));
  std::copy(size_field.begin(), size_field.end(), out.bytes.begin() + 6);
  report.set("sourceArchived", true);
  // The enlarged tag is walked again, so the target report includes the archive frame.
  auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(out.bytes));
  if (!walk.ok()) return walk.failure();
  report.set("target", rich::build_id3_report(*walk));
  return out;
}

Result<ContainedTagReport> contained_tag_report(id3::ByteView tag) {
  // A tag that walks strictly gets the rich report; any walk failure falls back to the legacy
  // review, and a review failure is returned as is.
  if (auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(tag))) return ContainedTagReport{rich::build_id3_report(*walk), false};
  auto reviewed = review_legacy(tag);
  if (!reviewed) return reviewed.failure();
  return ContainedTagReport{std::move(*reviewed), true};
}

}  // namespace tesk::legacy
