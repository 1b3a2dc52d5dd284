/*
 * Applies a JSON edit plan to an in-memory MP4 item list. It first checks every top-level key
 * against the canonical field names and three special keys, then takes one snapshot of the current
 * field values. It then runs four passes in a fixed order over the same `working` list: single
 * fields, `__values`, `__custom` and `__artwork`. A budget check over the whole list comes last.
 * Each edited atom is removed and pushed back, so edits collect at the end of the list in pass
 * order, and values equal to what is already held are skipped. The first failing step returns at
 * once and leaves the list partly edited.
 */
#include "ilst/plan.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "checks/checks.hpp"
#include "ilst/ilst.hpp"
#include "taglayer/generic.hpp"
#include "taglayer/mp4.hpp"

namespace tesk::ilst {

namespace {

// These fields are stored as binary atoms rather than text, so `apply_single_fields` sends them
// through `apply_numeric`.
constexpr std::string_view kNumericFields[] = {"track", "disc", "bpm"};

bool is_numeric(std::string_view field) {
  return std::find(std::begin(kNumericFields), std::end(kNumericFields), field) != std::end(kNumericFields);
}

// Any key outside this set fails the whole plan before a single atom is touched.
bool is_plan_key(std::string_view key) {
  return taglayer::find_canonical_field(key).has_value() || key == "__values" || key == "__custom" ||
         key == "__artwork";
}

// At most one leading "+", then one or more ASCII digits, value at most 65535.
std::optional<std::uint16_t> parse_number(std::string_view text) {
  // Only one plus sign is stripped: "+7" gives 7, "++7" fails on the second '+', and "+" alone
  // leaves an empty string and fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The value is held in 32 bits so it can pass 65535 before the check below. "65536" reaches
    // 65536 and fails, while "007" gives 7.
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

void remove_atoms(AtomList& atoms, const AtomIdentifier& identifier) {
  // Removes every atom with the identifier, not just the first, so duplicates in the source list
  // disappear as well.
  std::erase_if(atoms, [&](const IlstAtom& atom) { return identifiers_equal(atom.identifier, identifier); });
}

// The replacing insert: every atom with the identifier goes, the new atom ends the list.
void replace_atom(AtomList& atoms, IlstAtom atom) {
  remove_atoms(atoms, atom.identifier);
  atoms.push_back(std::move(atom));
}

// track and disc: one raw value of code 0 holding 00 00, number, total, 00 00; bpm: one integer.
Status apply_numeric(AtomList& working, std::string_view field, const AtomIdentifier& identifier,
                     std::string_view text) {
  // An empty string deletes the field instead of writing a zero.
  if (text.empty()) {
    remove_atoms(working, identifier);
    return {};
  }
  // For "3/12" the number is 3 and the total is 12. For "3", `slash` is npos, `substr` takes the
  // whole text and the total stays 0. For "3/" the empty total fails with the total error, and for
  // "/12" the empty number fails with the number error.
  const auto slash = text.find('/');
  const auto number = parse_number(text.substr(0, slash));
  if (!number) return fail(kNumberRange);
  std::uint16_t total = 0;
  if (slash != std::string_view::npos) {
    // A slash is rejected for bpm even when the part after it would parse.
    if (field == "bpm") return fail(kBpmTotal);
    const auto parsed = parse_number(text.substr(slash + 1));
    if (!parsed) return fail(kTotalRange);
    total = *parsed;
  }
  IlstAtom atom{identifier, {}};
  if (field == "bpm") {
    atom.values.push_back(AtomValue::signed_integer(*number, 2));
  } else {
    // For "3/12" the eight payload bytes are 00 00 00 03 00 0C 00 00: big-endian number, then
    // big-endian total, between two zero pairs.
    atom.values.push_back(AtomValue::raw(kTypeReserved, Bytes{0, 0, static_cast<std::uint8_t>(*number >> 8),
                                                              static_cast<std::uint8_t>(*number),
                                                              static_cast<std::uint8_t>(total >> 8),
                                                              static_cast<std::uint8_t>(total), 0, 0}));
  }
  replace_atom(working, std::move(atom));
  return {};
}

// A changed genre is written as `©gen` alone: a `gnre` beside it would hold a second, older genre.
void set_genre_aware(AtomList& working, std::string_view field, const AtomIdentifier& identifier,
                     const std::vector<std::string>& strings) {
  set_atom_text(working, identifier, strings);
  if (field == "genre") remove_atoms(working, AtomIdentifier::code(taglayer::kGnreCode));
}

Status apply_single_fields(const json::Object& plan, const json::Value* values, const json::Object& current,
                           AtomList& working) {
  for (const auto& row : ilst_field_map()) {
    // `values` was already checked to be an object by the caller. A field named in `__values` is
    // left to the multiple-value pass, so it is not written twice.
    if (values != nullptr && values->as_object().contains(row.field)) continue;
    const json::Value* value = plan.find(row.field);
    if (value == nullptr) continue;
    if (!value->is_string()) return fail(kFieldsStrings);
    const std::string& text = value->as_string();
    const json::Value* held = current.find(row.field);
    // The comparison uses the snapshot taken before any edit. An unchanged field therefore keeps
    // its atom and its place in the list.
    if (held != nullptr && held->is_string() && held->as_string() == text) continue;
    // The length and NUL checks run only for changed text, so a held value that is already too
    // long can still be repeated.
    if (text.size() > kMaxFieldBytes || text.find('\0') != std::string::npos) return fail(kInvalidField);
    const auto identifier = taglayer::mp4_atom_of(row.key);
    // A field whose atoms the list cannot rewrite fails with the field name in front of the
    // message, rather than being overwritten.
    if (!identifier || !ilst_field_writable(working, row.field, row.key)) {
      return fail(std::string(row.field) + kUnsupportedData);
    }
    if (is_numeric(row.field)) {
      TESK_TRY(apply_numeric(working, row.field, *identifier, text));
    } else {
      // An empty string becomes an empty list for `set_atom_text`.
      set_genre_aware(working, row.field, *identifier, text.empty() ? std::vector<std::string>{} : std::vector{text});
    }
  }
  return {};
}

// Whether an existing atom of the identifier already holds exactly the list.
bool holds_texts(const AtomList& working, const AtomIdentifier& identifier, const std::vector<std::string>& list) {
  const IlstAtom* atom = find_atom(working, identifier);
  if (atom == nullptr) return false;
  // An atom whose values are not all text gives a failed result here, which counts as not holding
  // the list, so it gets rewritten.
  auto texts = atom_text_values(*atom);
  return texts && *texts == list;
}

Status apply_multiple_values(const json::Object& values, AtomList& working) {
  for (const auto& member : values) {
    const std::string& name = member.first;
    const json::Value& value = member.second;
    const auto& map = ilst_field_map();
    auto row = std::find_if(map.begin(), map.end(), [&](const IlstFieldRow& r) { return r.field == name; });
    // Only field-map rows flagged `multiple` may appear under `__values`.
    if (row == map.end() || !row->multiple) return fail(kUnknownMultiple);
    auto list = checks::parse_value_list(value);
    if (!list) return list.failure();
    const auto identifier = taglayer::mp4_atom_of(row->key);
    if (!identifier || !ilst_field_writable(working, row->field, row->key)) return fail(kMultipleUnsupported);
    if (holds_texts(working, *identifier, *list)) continue;
    // A genre held only by `gnre` that the plan repeats is no change either.
    if (row->field == "genre" && find_atom(working, *identifier) == nullptr &&
        taglayer::mp4_gnre_genres(working) == *list) {
      continue;
    }
    set_genre_aware(working, row->field, *identifier, *list);
  }
  return {};
}

Status apply_custom(const json::Object& custom, AtomList& working) {
  // The limit counts every entry, including ones that turn out unchanged.
  if (custom.size() > kMaxCustomEdits) return fail(kTooManyCustom);
  std::set<std::string> seen;
  for (const auto& [name, value] : custom) {
    auto identifier = parse_freeform_name(name);
    if (!identifier) return identifier.failure();
    // Duplicates are detected on the text of the parsed identifier. Two spellings that parse to
    // the same atom identity therefore collide.
    if (!seen.insert(atom_identifier_text(*identifier)).second) return fail(kDuplicateCustom);
    auto list = checks::parse_value_list(value);
    if (!list) return list.failure();
    if (const IlstAtom* atom = find_atom(working, *identifier)) {
      auto texts = atom_text_values(*atom);
      // Unlike `holds_texts`, an existing freeform atom with non-text values fails the plan
      // instead of being replaced.
      if (!texts) return texts.failure();
      if (*texts == *list) continue;
    }
    set_atom_text(working, *identifier, *list);
  }
  return {};
}

Status apply_artwork(const json::Value& artwork, AtomList& working) {
  // The report is built from the list as the earlier passes left it. It runs the budget check
  // itself, so an over-budget list fails here.
  auto report = build_ilst_report(working);
  if (!report) return report.failure();
  const json::Value* reported = report->find("artwork");
  // When the report has no artwork key, the plan is compared with a default JSON value. An
  // identical artwork array is a no-op before any type check.
  if (artwork == (reported != nullptr ? *reported : json::Value())) return {};
  if (!artwork.is_array()) return fail(kArtworkArray);
  if (artwork.as_array().size() > kMaxNewPictures) return fail(kTooManyNewPictures);
  IlstAtom cover{AtomIdentifier::code("covr"), {}};
  for (const auto& entry : artwork.as_array()) {
    auto picture = checks::parse_artwork_entry(entry);
    if (!picture) return picture.failure();
    // `covr` stores no picture type or description, so only type 0 with an empty description is
    // accepted.
    if (picture->picture_type != 0 || !picture->description.empty()) return fail(kPictureTypeOther);
    cover.values.push_back(AtomValue::picture(taglayer::parse_mime_kind(picture->mime), std::move(picture->data)));
  }
  // An empty array removes `covr`. Any other array replaces every existing cover value with the
  // new pictures.
  if (cover.values.empty()) {
    remove_atoms(working, cover.identifier);
  } else {
    replace_atom(working, std::move(cover));
  }
  return {};
}

}  // namespace

Status apply_ilst_plan(const json::Value& plan, AtomList& working) {
  if (!plan.is_object()) return fail(kEditsObject);
  const json::Object& edits = plan.as_object();
  for (const auto& member : edits) {
    if (!is_plan_key(member.first)) return fail(kUnknownField);
  }
  // This snapshot is read once, before any edit, and only the single-field pass compares against
  // it.
  const json::Object current = taglayer::canonical_field_values(taglayer::mp4_generic_tag(working));
  const json::Value* values = edits.find("__values");
  const json::Value* custom = edits.find("__custom");
  const json::Value* artwork = edits.find("__artwork");
  // Both shapes are checked up front so each pass can call `as_object` without checking again.
  if (values != nullptr && !values->is_object()) return fail(kValuesObject);
  if (custom != nullptr && !custom->is_object()) return fail(kCustomObject);

  TESK_TRY(apply_single_fields(edits, values, current, working));
  if (values != nullptr) TESK_TRY(apply_multiple_values(values->as_object(), working));
  if (custom != nullptr) TESK_TRY(apply_custom(custom->as_object(), working));
  if (artwork != nullptr) TESK_TRY(apply_artwork(*artwork, working));
  // The final budget check covers the whole edited list, including atoms that no pass touched.
  return check_ilst_budget(working);
}

}  // namespace tesk::ilst
