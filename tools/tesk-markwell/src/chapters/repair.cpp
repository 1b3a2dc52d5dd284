// The way out of a broken chapter graph: explicit removals by ordinal and, when asked, one new set of tables of
// contents over every kept chapter. The review and the apply step run the same algorithm afresh.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "chapters/chapters.hpp"

namespace tesk::chapters {

namespace {

constexpr std::string_view kExplicitRemoval = "Explicit removal";
constexpr std::string_view kReconstruction =
    "Contents reconstruction replaces the complete old TOC, including its nested metadata";
constexpr std::string_view kSourceChanged = "Chapter repair source is incomplete or changed; review again";

// Counts up from the caller's counter and skips any ID already in used, which holds the kept
// chapters' IDs and the IDs issued so far.
std::string next_contents_id(std::uint64_t& counter, std::unordered_set<std::string>& used) {
  for (;;) {
    std::string id = "tonewright-contents-" + std::to_string(++counter);
    if (used.insert(id).second) return id;
  }
}

// Builds a fresh table: ordered, titled, with no retained sub-frames and no sourceIndex, so
// parse_repair_request writes it as a new frame.
json::Object build_contents_record(std::string id, json::Array children, bool top_level) {
  json::Object record;
  record.append("kind", "toc");
  record.append("elementId", std::move(id));
  record.append("title", "Contents");
  record.append("titlePresent", true);
  record.append("extraFrames", "");
  record.append("topLevel", top_level);
  record.append("ordered", true);
  record.append("children", std::move(children));
  return record;
}

// True when any record is not an editable chapter: either a table, or a record whose readOnly is
// anything but false.
bool has_protected_chapter(const json::Array& records) {
  return std::any_of(records.begin(), records.end(), [](const json::Value& record) {
    const json::Object& object = record.as_object();
    return !(object.get("kind") == json::Value("chapter")) || !(object.get("readOnly") == json::Value(false));
  });
}

// Replaces the kept chapters by themselves in start-time order followed by the new tables.
Status rebuild_tables(json::Array& kept) {
  // The caller has already dropped every table at this point, so this check catches protected
  // chapter records, whose bytes cannot be regrouped.
  if (has_protected_chapter(kept)) {
    return fail("Remove or resolve protected chapter records before rebuilding contents");
  }
  std::unordered_set<std::string> used;
  std::vector<std::pair<std::uint32_t, std::size_t>> order;  // start time, position in kept
  order.reserve(kept.size());
  // Each kept chapter needs a valid, unique ID and both times as uint32 values; only the start
  // time is used for sorting.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const json::Object& record = kept[i].as_object();
    auto id = chapter_string_field(record, "elementId");
    if (!id) return id.failure();
    TESK_TRY(validate_chapter_id(*id));
    if (!used.insert(std::move(id).value()).second) {
      return fail("Choose which duplicate chapter ID to retain before rebuilding contents");
    }
    auto start = chapter_u32_field(record, "startTime");
    if (!start) return start.failure();
    TESK_TRY(chapter_u32_field(record, "endTime"));
    order.emplace_back(*start, i);
  }
  // The sort is stable, so chapters with equal starts keep their source order. Starts of 30, 10
  // and 10 give the position order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  json::Array sorted;
  json::Array children;
  sorted.reserve(kept.size() + 4);
  children.reserve(kept.size());
  for (const auto& [start, i] : order) {
    children.emplace_back(kept[i].as_object().get("elementId"));
    sorted.push_back(std::move(kept[i]));
  }
  // An empty list gets no tables at all.
  if (!sorted.empty()) {
    std::uint64_t counter = 0;
    // More than 255 chapters are split into groups under second-level tables. For example, 300
    // chapters give tables of 255 and 45, then one top-level table with those two as children: 303
    // records in all.
    if (children.size() > kMaxChildren) {
      json::Array groups;
      for (std::size_t from = 0; from < children.size(); from += kMaxChildren) {
        const std::size_t to = std::min(children.size(), from + kMaxChildren);
        std::string id = next_contents_id(counter, used);
        groups.emplace_back(id);
        sorted.emplace_back(build_contents_record(std::move(id),
                                                  json::Array(children.begin() + static_cast<std::ptrdiff_t>(from),
                                                              children.begin() + static_cast<std::ptrdiff_t>(to)),
                                                  false));
      }
      children = std::move(groups);
    }
    // The top-level table comes last and takes its number from the same counter, so with two
    // groups it is number 3.
    sorted.emplace_back(build_contents_record(next_contents_id(counter, used), std::move(children), true));
  }
  kept = std::move(sorted);
  return {};
}

}  // namespace

// Every record must be an object with a uint sourceIndex of at most 65535, unique across the list,
// and a boolean readOnly.
Status check_inspected_source(const json::Array& source, std::string_view repeated_message) {
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(source.size());
  for (const json::Value& record : source) {
    const json::Value* index = record.is_object() ? record.as_object().find("sourceIndex") : nullptr;
    if (index == nullptr || !index->is_uint() || index->as_uint() > kMaxSourceOrdinal) {
      return fail("Invalid inspected chapter ordinal");
    }
    if (!seen.insert(index->as_uint()).second || !record.as_object().get("readOnly").is_bool()) {
      return fail(std::string(repeated_message));
    }
  }
  return {};
}

// Builds the repair review: removes the listed ordinals, drops every table and rebuilds the
// contents when asked, then checks the result as a graph. parse_repair_request runs it again and
// compares its records with the approved ones.
Result<json::Object> repair_chapters(const json::Array& source, const json::Value& remove, bool rebuild_contents) {
  if (source.size() > kChapterRecordLimit) {
    return fail("Repair requires all chapter records within the 512-record limit");
  }
  TESK_TRY(check_inspected_source(source, "Invalid inspected repair source"));
  if (!remove.is_array() || remove.as_array().size() > kChapterRecordLimit) {
    return fail("Repair removals must be an array of at most 512 source ordinals");
  }
  std::unordered_set<std::uint64_t> known;
  // After check_inspected_source, every record is an object with a uint sourceIndex.
  for (const json::Value& record : source) known.insert(record.as_object().get("sourceIndex").as_uint());
  std::unordered_set<std::uint64_t> removals;
  for (const json::Value& ordinal : remove.as_array()) {
    if (!ordinal.is_uint()) return fail("Repair removals must be source ordinals");
    // Each removal must name a source record, and may name it only once.
    if (known.count(ordinal.as_uint()) == 0 || !removals.insert(ordinal.as_uint()).second) {
      return fail("Unknown or repeated repair removal ordinal");
    }
  }

  json::Array kept;
  json::Array removed;
  // Each record goes either to kept or to removed with its cause. An explicit removal is reported
  // as such even for a table that the rebuild would drop anyway.
  for (const json::Value& record : source) {
    const json::Value& index = record.as_object().get("sourceIndex");
    std::string_view cause;
    if (removals.count(index.as_uint()) != 0) {
      cause = kExplicitRemoval;
    } else if (rebuild_contents && record.as_object().get("kind") == json::Value("toc")) {
      cause = kReconstruction;
    } else {
      kept.push_back(record);
      continue;
    }
    json::Object entry;
    entry.append("sourceIndex", index);
    entry.append("record", record);
    entry.append("cause", cause);
    removed.emplace_back(std::move(entry));
  }

  if (rebuild_contents) TESK_TRY(rebuild_tables(kept));
  // For example, 512 chapters give tables of 255, 255 and 2 plus a top-level table: 516 records,
  // which fails here.
  if (kept.size() > kChapterRecordLimit) return fail("Rebuilt contents would exceed the 512-record limit");
  // The result must pass the same graph rules as an edit; a table left pointing at a removed
  // chapter, for example, fails.
  TESK_TRY(validate_toc_graph(kept));

  json::Object report;
  report.append("records", std::move(kept));
  report.append("removed", std::move(removed));
  report.append("rebuildContents", rebuild_contents);
  return report;
}

// Applies a repair: recomputes it on the tag's current records and accepts it only if the caller's
// source equals those records and the result equals the approved target.
Result<id3::FrameChanges> parse_repair_request(const id3::Id3FrameWalk& walk, const json::Value& repair,
                                               const json::Value& approved) {
  if (!repair.is_object()) return fail("Chapter repair must be an object");
  const json::Object& request = repair.as_object();
  // Four keys are required: source, remove, rebuildContents and reviewed, which must be true.
  if (request.size() != 4 || !(request.get("reviewed") == json::Value(true))) {
    return fail("Chapter repair requires source/remove/rebuildContents and explicit reviewed approval");
  }
  const json::Object inspection = inspect_chapters(walk);
  const json::Value& records = inspection.get("records");
  // Refuses a tag with more than 512 chapter frames, and one whose records changed since the
  // review.
  if (inspection.get("limited") == json::Value(true) || !(request.get("source") == records)) {
    return fail(std::string(kSourceChanged));
  }
  const json::Value& rebuild = request.get("rebuildContents");
  if (!rebuild.is_bool()) return fail("Rebuild choice must be boolean");
  auto report = repair_chapters(records.as_array(), request.get("remove"), rebuild.as_bool());
  if (!report) return report.failure();
  const json::Value& repaired = report->get("records");
  if (!(approved == repaired)) return fail("Chapter repair differs from the approved complete target");

  id3::FrameChanges changes;
  // Each removed record deletes its frame by ordinal.
  for (const json::Value& entry : report->get("removed").as_array()) {
    changes.remove.insert(static_cast<std::size_t>(entry.as_object().get("sourceIndex").as_uint()));
  }
  // Kept source records keep their frames untouched. Only records without sourceIndex, which are
  // the rebuilt tables, become new frames.
  for (const json::Value& record : repaired.as_array()) {
    if (record.as_object().contains("sourceIndex")) continue;
    auto frame = build_chapter_frame(record, nullptr, walk.version);
    if (!frame) return frame.failure();
    changes.add.push_back(std::move(frame).value());
  }
  return changes;
}

}  // namespace tesk::chapters
