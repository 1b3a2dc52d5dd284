/*
 * Decides, one plan member at a time, whether applying that member would leave an ID3v2 report
 * unchanged, validating the member as it goes, and compares two frame walks frame by frame.
 * plan_member_matches picks a branch by the member key. Lyrics, artwork and chapters compare whole
 * arrays with the same report section. `__values` and `__custom` check each named list and compare
 * it with the report's `multiple` or `custom` section. Any other key must name a string in the
 * report's `fields` object. The report must have been built from the same tag, since every
 * comparison reads report sections by name.
 */
#include "rich/plan_match.hpp"

#include <algorithm>
#include <string_view>

#include "checks/checks.hpp"

namespace tesk::rich {

namespace {

// The fields a plan may give several values through `__values`.
constexpr std::string_view kValueFields[] = {"title",     "artist",    "album",     "genre",
                                             "albumArtist", "composer", "conductor", "lyricist",
                                             "publisher", "language",  "grouping",  "subtitle"};

// Reads key inside the report's object member; when that member is not an object, whatever
// report.get returned is handed back unchanged, so the caller's comparison simply fails instead of
// reaching into a non-object.
const json::Value& member(const json::Object& report, std::string_view object, std::string_view key) {
  const json::Value& value = report.get(object);
  return value.is_object() ? value.as_object().get(key) : value;
}

bool is_text(const json::Value& value, std::string_view text) { return value.is_string() && value.as_string() == text; }

// True only when some custom record has exactly this key, compared as case-sensitive text, and a
// `values` array equal to values; a report without a `custom` array matches nothing.
bool custom_listed(const json::Object& report, const std::string& name, const json::Value& values) {
  const json::Value& custom = report.get("custom");
  if (!custom.is_array()) return false;
  return std::any_of(custom.as_array().begin(), custom.as_array().end(), [&](const json::Value& record) {
    return record.is_object() && is_text(record.as_object().get("key"), name) &&
           record.as_object().get("values") == values;
  });
}

}  // namespace

Result<bool> plan_member_matches(const std::string& key, const json::Value& value, const json::Object& report,
                                 const PlanMemberTexts& texts) {
  // Lyrics are compared as a whole array, so any difference in order or content counts as a
  // change.
  if (key == "__lyrics") {
    if (!value.is_array()) return fail("Lyrics edits must be an array");
    return value == report.get("lyrics");
  }
  // Both members map names to value lists. Every entry is parsed and validated even after a
  // mismatch is found, so an invalid later entry still fails the member rather than being skipped.
  if (key == "__custom" || key == "__values") {
    if (!value.is_object()) return fail("Value edits must be objects");
    // An empty object leaves this true, so `{"__values":{}}` counts as already matching.
    bool all = true;
    for (const auto& [name, values] : value.as_object()) {
      auto parsed = checks::parse_value_list(values);
      if (!parsed) return parsed.failure();
      if (key == "__values") {
        if (std::find(std::begin(kValueFields), std::end(kValueFields), name) == std::end(kValueFields)) {
          return fail(texts.unknown_value_field);
        }
        // The plan's list is compared with the report's per-field list for that name; an unlisted
        // name never gets here because it failed the lookup above.
        all = all && values == member(report, "multiple", name);
      } else {
        // The name is validated before the lookup, and the lookup then needs an exact key match.
        TESK_TRY(checks::validate_custom_name(name));
        all = all && custom_listed(report, name, values);
      }
    }
    return all;
  }
  if (key == "__artwork") return value == report.get("artwork");
  if (key == "__chapters") {
    if (!value.is_array()) return fail("Chapter edits must be an array");
    return value == report.get("chapters");
  }
  // A repair request is always treated as a change, so it is never dropped as a no-op.
  if (key == "__chapterRepair") return false;
  const json::Value& fields = report.get("fields");
  // An unknown key and a non-string value for a known key both fail with the editor's own
  // unknown-field text.
  if (!fields.is_object() || !fields.as_object().contains(key) || !value.is_string()) {
    return fail(texts.unknown_field);
  }
  return value == fields.as_object().get(key);
}

bool same_frames(const id3::Id3FrameWalk& a, const id3::Id3FrameWalk& b) {
  // Comparing the counts first keeps the index loop within range of both walks.
  if (a.frames.size() != b.frames.size()) return false;
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    if (a.frames[i].header != b.frames[i].header || a.frames[i].body != b.frames[i].body) return false;
  }
  return true;
}

}  // namespace tesk::rich
