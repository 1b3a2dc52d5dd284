/*
 * Applies a JSON plan to a file's ID3v1 tail and answers with the bytes to keep plus a JSON
 * report. apply_id3v1_plan reviews the current tail, checks the plan's keys and action, then hands
 * off to preserve_or_remove or to sync. For each field in kFields order, sync validates the source
 * values, the override and the resolution choices, then picks one text. It applies the Year Only
 * or Number Only cut, and fit_field either writes the text into a zeroed tail or records why it
 * cannot. Any reason leaves the plan not ready and returns no bytes; otherwise the built tail is
 * reviewed again to form the report's target.
 */
#include <algorithm>
#include <array>
#include <string>

#include "id3v1/id3v1.hpp"
#include "lib/utf8.hpp"

namespace tesk::id3v1 {

namespace {

// Upper bound on how many values one field may list; source_values refuses a 65-element array
// before it looks at the elements.
constexpr std::size_t kMaxSourceValues = 64;
// Upper bound, counted in Unicode scalars rather than bytes, on any single source or override
// value; 65537 'a's are refused.
constexpr std::size_t kMaxValueChars = 65536;

// Selects the branch of fit_field that checks a field, and which resolution choices may apply to
// it.
enum class Rule { Text, Year, Track, Genre };

// One ID3v1 field: its plan key, its rule, and offset, the index of its first byte in the tail
// array.
struct FieldSlot {
  std::string_view name;
  Rule rule;
  std::size_t offset;
  std::size_t capacity;  // text fields; the comment has 28 bytes under "1.1"
};

// Sync order, which is also the order of issues and changes.
constexpr std::array<FieldSlot, 7> kFields = {{
    {"title", Rule::Text, 3, 30},
    {"artist", Rule::Text, 33, 30},
    {"album", Rule::Text, 63, 30},
    {"year", Rule::Year, 93, 4},
    {"track", Rule::Track, 126, 1},
    {"genre", Rule::Genre, 127, 1},
    {"comment", Rule::Text, 97, 30},
}};

// The only top-level plan keys; apply_id3v1_plan refuses any other before it reads the action.
constexpr std::array<std::string_view, 5> kPlanKeys = {"action", "fields", "version", "overrides", "resolutions"};

// Per-field resolutions: First allows several sources, Truncate cuts text to capacity, and Year
// and Track apply the Year Only and Number Only cuts.
enum class Choice { First, Truncate, Year, Track };

struct ChoiceName {
  std::string_view name;
  Choice choice;
};
// Names are matched exactly, so "First" is an unknown resolution.
constexpr std::array<ChoiceName, 4> kChoices = {{
    {"first", Choice::First},
    {"truncate", Choice::Truncate},
    {"year", Choice::Year},
    {"track", Choice::Track},
}};

// First fits every field, and each of the other three fits only the rule it is named for, so a
// year refuses "truncate" and a title refuses "year". The trailing return covers enum values
// outside the four cases.
bool choice_applies(Choice choice, Rule rule) {
  switch (choice) {
    case Choice::First: return true;
    case Choice::Truncate: return rule == Rule::Text;
    case Choice::Year: return rule == Rule::Year;
    case Choice::Track: return rule == Rule::Track;
  }
  return false;
}

// These texts go verbatim into the report's issue reasons, and the tests compare them character
// for character.
constexpr std::string_view kMultipleValues = "Multiple values require First Value or an explicit replacement";
constexpr std::string_view kYearReason = "Only a four-digit year fits; choose Year Only or an explicit replacement";
constexpr std::string_view kTrackReason =
    "Track must be blank or 1–255 in v1.1; choose Number Only or an explicit replacement";
constexpr std::string_view kGenreReason =
    "Genre needs one recognized name/code (0–191), or an explicit blank replacement";
constexpr std::string_view kTrailingSpaces =
    "Trailing spaces are ambiguous with padding; supply an explicit replacement without trailing spaces";
constexpr std::string_view kNotLatin1 = "Latin-1 cannot represent this text; supply an explicit replacement or blank";

bool is_field_name(std::string_view key) {
  return std::any_of(kFields.begin(), kFields.end(), [&](const FieldSlot& f) { return f.name == key; });
}

// Used on fields, overrides and resolutions alike, so a misspelt key such as "tittle" fails in any
// of the three.
bool has_unknown_field(const json::Object& map) {
  return std::any_of(map.begin(), map.end(), [](const json::Object::Member& m) { return !is_field_name(m.first); });
}

// True for a NUL anywhere or for more than kMaxValueChars scalars; because the count is in
// scalars, multibyte text is held to the same limit as ASCII.
bool exceeds_value_bounds(std::string_view text) {
  return text.find('\0') != std::string_view::npos || utf8::count_scalars(text) > kMaxValueChars;
}

// An empty text counts as all digits, so callers that need at least one digit test for emptiness
// themselves.
bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Year Only: "2024-05-17" becomes "2024".
void keep_year_only(std::string& text) {
  // Needs five or more characters, four leading digits and then a dash. "2024-5" becomes "2024",
  // while "24-05-17" and "2024" stay as they are for fit_field to judge.
  if (text.size() > 4 && all_ascii_digits(std::string_view(text).substr(0, 4)) && text[4] == '-') text.resize(4);
}

// Number Only: "3/12" becomes "3"; "3/" and "3/x" stay.
void keep_number_only(std::string& text) {
  // Only the first slash counts; the part before it is left for track_number to judge.
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return;
  const std::string_view after = std::string_view(text).substr(slash + 1);
  if (!after.empty() && all_ascii_digits(after)) text.resize(slash);
}

// 1-255 written as ASCII digits (leading zeros allowed); 0 for anything else.
unsigned track_number(std::string_view text) {
  if (text.empty() || !all_ascii_digits(text)) return 0;
  unsigned value = 0;
  // Saturating at 256 keeps a long digit string from overflowing while still landing outside
  // 1–255: "007" gives 7, while "256" and "99999999999" give 0.
  for (char c : text) value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 256u);
  return value <= 255 ? value : 0;
}

// The source values of one field: a text, or an array of at most 64 texts.
Result<std::vector<std::string>> source_values(const json::Value& value) {
  // A single text becomes a one-element list. An empty array gives no values, which leaves the
  // field blank.
  if (value.is_string()) return std::vector<std::string>{value.as_string()};
  if (value.is_array() && value.as_array().size() <= kMaxSourceValues) return collect_string_list(value.as_array());
  return fail("Fields must be strings or lists of at most 64 strings");
}

// Parses a field's resolution array into choices and appends each accepted name to names for the
// changes report. An empty array gives no choices, and the first bad element ends parsing with a
// failure.
Result<std::vector<Choice>> field_choices(const json::Value& value, Rule rule, json::Array& names) {
  if (!value.is_array()) return fail("Resolution must be an array of choices");
  std::vector<Choice> choices;
  for (const json::Value& element : value.as_array()) {
    if (!element.is_string()) return fail("Resolution choices must be strings");
    const auto known = std::find_if(kChoices.begin(), kChoices.end(),
                                    [&](const ChoiceName& c) { return c.name == element.as_string(); });
    // Duplicates are found by choice, so a repeated name fails with the same message as an unknown
    // one.
    if (known == kChoices.end() || std::find(choices.begin(), choices.end(), known->choice) != choices.end()) {
      return fail("Unknown or duplicate ID3v1 resolution");
    }
    if (!choice_applies(known->choice, rule)) return fail("Resolution does not apply to this field");
    choices.push_back(known->choice);
    names.emplace_back(element.as_string());
  }
  return choices;
}

bool chosen(const std::vector<Choice>& choices, Choice choice) {
  return std::find(choices.begin(), choices.end(), choice) != choices.end();
}

// Fits the selected text of one field into the tail, or adds the reasons it does not fit.
void fit_field(const FieldSlot& slot, std::string_view text, bool v11, bool truncate,
               std::array<std::uint8_t, kTailBytes>& tail, json::Array& reasons) {
  // Every branch writes only when reasons is empty, and that includes reasons the caller added
  // earlier, such as several values. So a field with any issue never reaches the tail.
  switch (slot.rule) {
    case Rule::Year:
      // An empty year is accepted and leaves its four bytes zero. Otherwise it must be exactly
      // four ASCII digits, so both "24" and "2024-05-17" give a reason.
      if (!text.empty() && !(text.size() == 4 && all_ascii_digits(text))) reasons.emplace_back(kYearReason);
      if (reasons.empty()) std::copy(text.begin(), text.end(), tail.begin() + slot.offset);
      return;
    case Rule::Track: {
      const unsigned number = track_number(text);
      // Blank is always accepted. A number is accepted only under 1.1 and only if track_number
      // gives 1–255, so under 1.0 any non-blank track is refused.
      if (!(text.empty() || (v11 && number != 0))) reasons.emplace_back(kTrackReason);
      // Under 1.1 a blank track writes 0 at byte 126, and review then reads the tail as 1.0
      // because it needs a non-zero byte there.
      if (reasons.empty() && v11) tail[slot.offset] = static_cast<std::uint8_t>(number);
      return;
    }
    case Rule::Genre: {
      const auto code = parse_id3v1_genre(text);
      if (!code) reasons.emplace_back(kGenreReason);
      // The reasons check also guards this dereference: a missing code has just added a reason.
      if (reasons.empty()) tail[slot.offset] = *code;
      return;
    }
    case Rule::Text: {
      // Under 1.1 the comment stops at 28 bytes, so byte 125 stays zero and byte 126 stays free
      // for the track; under 1.0 the comment takes all 30.
      const std::size_t capacity = (slot.name == "comment" && v11) ? 28 : slot.capacity;
      // Checked on the text as given, even when it fits, because review strips trailing spaces and
      // the value would not read back the same.
      if (!text.empty() && text.back() == ' ') reasons.emplace_back(kTrailingSpaces);
      // Capacity is compared with Latin-1 bytes, one per character: fifteen "é" take 15 bytes
      // here, though 30 in UTF-8.
      auto bytes = encode_latin1(text);
      if (!bytes.ok()) {
        reasons.emplace_back(kNotLatin1);
      } else if (bytes->size() > capacity) {
        if (truncate) {
          // Each Latin-1 byte is one character, so cutting at capacity never splits a character:
          // 31 characters keep their first 30.
          bytes->resize(capacity);
        } else {
          reasons.emplace_back("Text exceeds " + std::to_string(capacity) +
                               " bytes; choose Truncate or an explicit replacement");
        }
      }
      // With no reasons the encoding has succeeded, so bytes may be dereferenced.
      if (reasons.empty()) std::copy(bytes->begin(), bytes->end(), tail.begin() + slot.offset);
      return;
    }
  }
}

// Starts every plan report with ok, ready and action, in that order; the report's text follows
// append order, which the tests pin.
json::Object plan_report_head(std::string_view action, bool ready) {
  json::Object report;
  report.append("ok", true);
  report.append("ready", ready);
  report.append("action", action);
  return report;
}

// Answers preserve and remove. result holds the bytes to keep and stays empty when nothing is to
// be written.
Result<EntryAnswer> preserve_or_remove(std::span<const std::uint8_t> tail, std::string_view action,
                                       json::Object original) {
  const bool present = original.get("present").as_bool();
  const bool remove = action == "remove";
  EntryAnswer answer;
  answer.report = plan_report_head(action, true);
  // Remove targets the report of an empty span, which is the absent report. Preserve copies
  // original, and that copy must happen before original is moved into the report on the next line.
  json::Value target = remove ? review_id3v1_tail({}).value() : original;
  answer.report.append("original", std::move(original));
  answer.report.append("target", std::move(target));
  // Only a remove of a present tail drops bytes; preserve always reports 0.
  answer.report.append("removedBytes", (remove && present) ? kTailBytes : 0);
  answer.report.append("unresolved", 0);
  answer.report.append("changes", json::Array());
  // Preserve copies the whole input, including bytes after NULs; an absent tail yields no bytes.
  if (!remove && present) answer.result.assign(tail.begin(), tail.end());
  return answer;
}

// Builds a fresh tail from all seven fields. Structural errors in the plan fail at once, while
// problems with a field's value become issues; any issue leaves result empty and target null.
Result<EntryAnswer> sync(const json::Object& plan, json::Object original) {
  const json::Value* version = plan.find("version");
  if (version && !version->is_string()) return fail("Version must be a string");
  // The version is optional and defaults to 1.1.
  const std::string requested = version ? version->as_string() : std::string("1.1");
  if (requested != "1.0" && requested != "1.1") return fail("ID3v1 version must be 1.0 or 1.1");
  const bool v11 = requested == "1.1";

  // Absent maps point at an empty object, so the code below can call find on all three alike; the
  // order of kMapKeys fixes which index is which.
  const json::Object none;
  const json::Object* maps[3] = {&none, &none, &none};
  constexpr std::array<std::string_view, 3> kMapKeys = {"fields", "overrides", "resolutions"};
  for (std::size_t i = 0; i < kMapKeys.size(); ++i) {
    const json::Value* value = plan.find(kMapKeys[i]);
    if (!value) continue;
    if (!value->is_object()) return fail(std::string(kMapKeys[i]) + " must be an object");
    maps[i] = &value->as_object();
  }
  const json::Object& fields = *maps[0];
  const json::Object& overrides = *maps[1];
  const json::Object& resolutions = *maps[2];
  // Checked after the type checks, so {"action":"sync","resolutions":1} fails on resolutions, not
  // on the missing fields.
  if (!plan.contains("fields")) return fail("Sync requires fields");
  for (const json::Object* map : maps) {
    if (has_unknown_field(*map)) return fail("Unknown ID3v1 field");
  }
  // Every name is known, so seven keys are the seven names.
  if (fields.size() != kFields.size()) {
    return fail("Sync requires all seven fields; omitted values must not silently clear trailers");
  }

  // Zero-filled, so unused text bytes and byte 125 are NUL. The genre starts as kNoGenre and
  // fit_field overwrites it when that field fits.
  std::array<std::uint8_t, kTailBytes> built{};
  built[0] = 'T';
  built[1] = 'A';
  built[2] = 'G';
  built[127] = kNoGenre;
  json::Array issues;
  json::Array changes;
  // Failures return at once in kFields order, so a bad resolution on title is reported before a
  // bad value on artist.
  for (const FieldSlot& slot : kFields) {
    auto sources = source_values(fields.get(slot.name));
    if (!sources.ok()) return sources.failure();
    if (std::any_of(sources->begin(), sources->end(), [](const std::string& s) { return exceeds_value_bounds(s); })) {
      return fail("ID3v1 source values exceed review bounds or contain NUL");
    }
    const json::Value* override_value = overrides.find(slot.name);
    if (override_value) {
      if (!override_value->is_string()) return fail("Overrides must be strings");
      if (exceeds_value_bounds(override_value->as_string())) return fail("Invalid override value");
    }
    json::Array choice_names;
    std::vector<Choice> choices;
    if (const json::Value* resolution = resolutions.find(slot.name)) {
      auto parsed = field_choices(*resolution, slot.rule, choice_names);
      if (!parsed.ok()) return parsed.failure();
      choices = std::move(parsed).value();
    }

    json::Array reasons;
    std::string text;
    // An override replaces the sources entirely, so several sources need no First Value once an
    // override is given.
    if (override_value) {
      text = override_value->as_string();
    } else if (!sources->empty()) {
      text = sources->front();
      if (sources->size() >= 2 && !chosen(choices, Choice::First)) reasons.emplace_back(kMultipleValues);
    }
    // The cuts apply to override text too: an override "2024-05-17" with Year Only still writes
    // "2024".
    if (chosen(choices, Choice::Year)) keep_year_only(text);
    if (chosen(choices, Choice::Track)) keep_number_only(text);
    // Runs even when reasons already holds the multiple-values reason, so all of a field's reasons
    // end up in one issue.
    fit_field(slot, text, v11, chosen(choices, Choice::Truncate), built, reasons);

    if (!reasons.empty()) {
      json::Object issue;
      issue.append("field", slot.name);
      issue.append("reasons", std::move(reasons));
      issues.emplace_back(std::move(issue));
    }
    json::Array source_array;
    for (std::string& s : *sources) source_array.emplace_back(std::move(s));
    json::Object change;
    change.append("field", slot.name);
    change.append("source", std::move(source_array));
    // An absent override is reported as null, so each change has the same four keys.
    change.append("override", override_value ? *override_value : json::Value());
    change.append("choices", std::move(choice_names));
    changes.emplace_back(std::move(change));
  }

  // Ready means no field has an issue; unresolved counts fields with issues, not reasons.
  const bool ready = issues.empty();
  const bool present = original.get("present").as_bool();
  EntryAnswer answer;
  json::Value target;
  // target is what review_id3v1_tail reports for the new bytes, including the version it infers
  // from bytes 125 and 126.
  if (ready) {
    auto reviewed = review_id3v1_tail(built);
    if (!reviewed.ok()) return reviewed.failure();
    target = std::move(reviewed).value();
    answer.result.assign(built.begin(), built.end());
  }
  const std::size_t unresolved = issues.size();
  answer.report = plan_report_head("sync", ready);
  answer.report.append("requestedVersion", requested);
  answer.report.append("original", std::move(original));
  answer.report.append("target", std::move(target));
  // Reported from presence alone, whether or not the plan is ready.
  answer.report.append("removedBytes", present ? kTailBytes : 0);
  answer.report.append("issues", std::move(issues));
  answer.report.append("unresolved", unresolved);
  answer.report.append("changes", std::move(changes));
  return answer;
}

}  // namespace

// Copies each element as a string, failing on the first element that is not one.
Result<std::vector<std::string>> collect_string_list(const json::Array& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const json::Value& value : values) {
    if (!value.is_string()) return fail("Field lists must contain strings");
    texts.push_back(value.as_string());
  }
  return texts;
}

// Decodes UTF-8 scalar by scalar and writes each scalar as one byte: "Crème" gives five bytes,
// with è as 0xE8, while "€" fails.
Result<std::string> encode_latin1(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t scalar = utf8::next(text, pos);
    if (scalar > 0xFF) return fail("Latin-1 cannot represent this text");
    bytes.push_back(static_cast<char>(scalar));
  }
  return bytes;
}

// The tail is reviewed first, so an oversized tail fails before any plan key is examined, and the
// review becomes the report's original.
Result<EntryAnswer> apply_id3v1_plan(std::span<const std::uint8_t> tail, const json::Object& plan) {
  auto original = review_id3v1_tail(tail);
  if (!original.ok()) return original.failure();
  // Unknown keys are refused before the action is read, so {"action":"sync","field":1} fails on
  // field rather than inside sync.
  for (const auto& member : plan) {
    if (std::find(kPlanKeys.begin(), kPlanKeys.end(), member.first) == kPlanKeys.end()) {
      return fail("Unknown ID3v1 request key: " + member.first);
    }
  }
  const json::Value* action_value = plan.find("action");
  if (action_value && !action_value->is_string()) return fail("Action must be a string");
  // A missing action means preserve. Names are case-sensitive, so "Sync" fails.
  const std::string action = action_value ? action_value->as_string() : std::string("preserve");
  if (action != "preserve" && action != "sync" && action != "remove") {
    return fail("ID3v1 action must be preserve, sync or remove");
  }
  if (action == "sync") return sync(plan, std::move(original).value());
  // Preserve and remove accept only the action key, and no keys at all when the action is omitted:
  // {"version":"1.1"} has one member but no action, so it fails.
  if (plan.size() != (action_value ? 1u : 0u)) return fail("Preserve/remove accepts only its action");
  return preserve_or_remove(tail, action, std::move(original).value());
}

}  // namespace tesk::id3v1
