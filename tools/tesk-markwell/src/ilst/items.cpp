/*
 * Reads the item list from the stream's start and rejects lists over a byte and atom budget. It
 * also parses user freeform names and decides whether the atom behind a field can be replaced as
 * text. The field map and reserved custom names are built from the layer's tables once, on first
 * use. set_atom_text and insert_merging are the list edits; rebuild_ilst folds atoms that share an
 * identifier through insert_merging, keeping first-appearance order.
 */
#include <algorithm>

#include "checks/checks.hpp"
#include "ilst/ilst.hpp"
#include "taglayer/mp4.hpp"

namespace tesk::ilst {

namespace {

// Fixed budget charges per atom and per value, plus a flat payload charge for integers and
// booleans.
constexpr std::uint64_t kAtomShare = 64;
constexpr std::uint64_t kValueShare = 32;
constexpr std::uint64_t kNumberPayload = 16;

// An approximation of a value's payload size: UTF-16 text is counted as two bytes per byte of its
// UTF-8 form.
std::uint64_t payload_share(const AtomValue& value) {
  switch (value.kind) {
    case ValueKind::Utf8: return value.text.size();
    case ValueKind::Utf16: return 2 * static_cast<std::uint64_t>(value.text.size());
    case ValueKind::Picture:
    case ValueKind::Raw: return value.bytes.size();
    case ValueKind::Signed:
    case ValueKind::Unsigned:
    case ValueKind::Boolean: break;
  }
  return kNumberPayload;
}

// A text is trimmed when it is nonempty and has no white space at either end.
bool is_trimmed(std::string_view text) {
  return !text.empty() && checks::trim_white_space(text) == text;
}

bool single_value(const IlstAtom& atom, ValueKind kind) {
  return atom.values.size() == 1 && atom.values.front().kind == kind;
}

}  // namespace

const std::vector<IlstFieldRow>& ilst_field_map() {
  static const std::vector<IlstFieldRow> rows = [] {
    std::vector<IlstFieldRow> out;
    for (const auto& row : taglayer::kFieldTable) {
      out.push_back({row.name, taglayer::field_key(row, taglayer::TagType::Mp4Ilst), row.multiple});
    }
    return out;
  }();
  return rows;
}

// For each freeform key-map entry, the full "----:" text is added, and for entries in the iTunes
// namespace the bare name after the prefix is added as well.
const std::vector<std::string>& reserved_custom_names() {
  static const std::vector<std::string> names = [] {
    constexpr std::string_view kPrefix = "----:com.apple.iTunes:";
    std::vector<std::string> out;
    for (const auto& row : taglayer::mp4_key_map()) {
      const std::string_view text = row.identifier;
      if (text.size() <= 4 || !text.starts_with("----:")) continue;
      out.emplace_back(text);
      if (text.size() > 21 && text.starts_with(kPrefix)) out.emplace_back(text.substr(kPrefix.size()));
    }
    return out;
  }();
  return names;
}

// Seeks to offset 0 first, so this can follow a write on the same stream. A file without an item
// list gives an empty list.
Result<AtomList> read_ilst_atoms(stream::CallerStream& stream) {
  if (auto moved = stream.seek(stream::SeekFrom::start(0)); !moved) return moved.failure();
  auto read = taglayer::read_mp4_items(stream);
  if (!read) return read.failure();
  AtomList atoms = read->has_value() ? std::move(**read) : AtomList{};
  TESK_TRY(check_ilst_budget(atoms));
  return atoms;
}

// Example: an atom "©nam" (5 bytes of text) with the one value "Hi" costs 64 + 5 + 32 + 2 = 103.
// The check runs after each atom is added, so a 65537th atom fails even when the byte sum is
// small.
Status check_ilst_budget(const AtomList& atoms) {
  std::uint64_t sum = 0;
  for (std::size_t index = 0; index < atoms.size(); ++index) {
    const auto& atom = atoms[index];
    sum += kAtomShare + atom_identifier_text(atom.identifier).size();
    for (const auto& value : atom.values) sum += kValueShare + payload_share(value);
    if (index >= kMaxAtoms || sum > kMaxBudget) return fail(kBudgetExceeded);
  }
  return {};
}

// A plain name goes into the iTunes namespace. In "----:ns:name" the split is at the first colon
// after the prefix, so the name part may hold colons. Names that map to a known key are refused.
Result<AtomIdentifier> parse_freeform_name(std::string_view name) {
  TESK_TRY(checks::validate_custom_name(name));
  std::string_view mean = kAppleNamespace;
  std::string_view bare = name;
  if (name.starts_with("----:")) {
    const std::string_view rest = name.substr(5);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return fail(kFreeformNeedsName);
    mean = rest.substr(0, colon);
    bare = rest.substr(colon + 1);
  } else if (name.find(':') != std::string_view::npos) {
    return fail(kPlainOrFreeform);
  }
  if (!is_trimmed(mean) || !is_trimmed(bare)) return fail(kEdgeSpaces);
  auto identifier = AtomIdentifier::freeform(std::string(mean), std::string(bare));
  if (taglayer::mp4_key_of(atom_identifier_text(identifier))) return fail(kReservedName);
  return identifier;
}

// Fails on the first non-text value, then on more than 64 values, then on any value the checks
// reject.
Result<std::vector<std::string>> atom_text_values(const IlstAtom& atom) {
  std::vector<std::string> texts;
  for (const auto& value : atom.values) {
    if (!value.is_text()) return fail(kNonText);
    texts.push_back(value.text);
  }
  if (texts.size() > 64) return fail("At most 64 values are supported");
  for (const auto& text : texts) {
    if (!checks::value_acceptable(text)) return fail(std::string(checks::kValueMessage));
  }
  return texts;
}

// No atom for the key's identifier means the field can be created. Otherwise bpm needs one
// integer, track one 8-byte raw value and disc one 6- or 8-byte raw value; any other field needs
// all-text values.
bool ilst_field_writable(const AtomList& atoms, std::string_view field, std::string_view key) {
  const auto identifier = taglayer::mp4_atom_of(key);
  if (!identifier) return false;
  const IlstAtom* atom = find_atom(atoms, *identifier);
  if (atom == nullptr) return true;
  if (field == "bpm") return single_value(*atom, ValueKind::Signed) || single_value(*atom, ValueKind::Unsigned);
  if (field == "track") return single_value(*atom, ValueKind::Raw) && atom->values.front().bytes.size() == 8;
  if (field == "disc") {
    if (!single_value(*atom, ValueKind::Raw)) return false;
    const auto size = atom->values.front().bytes.size();
    return size == 6 || size == 8;
  }
  return atom_text_values(*atom).ok();
}

const IlstAtom* find_atom(const AtomList& atoms, const AtomIdentifier& identifier) {
  for (const auto& atom : atoms) {
    if (identifiers_equal(atom.identifier, identifier)) return &atom;
  }
  return nullptr;
}

// Every atom with the identifier is removed and the new one appended, so an edited atom moves to
// the end of the list.
void set_atom_text(AtomList& atoms, const AtomIdentifier& identifier, const std::vector<std::string>& strings) {
  std::erase_if(atoms, [&](const IlstAtom& atom) { return identifiers_equal(atom.identifier, identifier); });
  if (strings.empty()) return;
  IlstAtom atom{identifier, {}};
  for (const auto& text : strings) atom.values.push_back(AtomValue::utf8(text));
  atoms.push_back(std::move(atom));
}

void insert_merging(AtomList& atoms, IlstAtom atom) {
  for (auto& held : atoms) {
    if (!identifiers_equal(held.identifier, atom.identifier)) continue;
    for (auto& value : atom.values) held.values.push_back(std::move(value));
    return;
  }
  atoms.push_back(std::move(atom));
}

AtomList rebuild_ilst(const AtomList& atoms) {
  AtomList out;
  for (const auto& atom : atoms) insert_merging(out, atom);
  return out;
}

}  // namespace tesk::ilst
