/*
 * Unit tests of the item-list layer, run on in-memory atoms and built boxes with no real file.
 * They cover how custom names parse and which are refused, and when an atom's values count as
 * text. They also cover which fields may be written, the size and count budget, how set_atom_text
 * and rebuild_ilst reorder and merge atoms, and what read_bytes decodes from each stored value
 * type. text_atom and free_atom make atoms of UTF-8 values. error_of folds a parse result into one
 * string, so a single table can hold both outcomes.
 */
#include <gtest/gtest.h>

#include "checks/checks.hpp"
#include "ilst_tests.hpp"
#include "taglayer/mp4.hpp"

namespace tesk::ilst {
namespace {

using namespace testing;

AtomIdentifier code(std::string_view text) { return AtomIdentifier::code(text); }

// Adds one UTF-8 value per string, in order; no strings gives an atom with no values.
IlstAtom text_atom(std::string_view id, std::vector<std::string> texts) {
  IlstAtom atom{code(id), {}};
  for (auto& t : texts) atom.values.push_back(AtomValue::utf8(std::move(t)));
  return atom;
}

IlstAtom free_atom(std::string mean, std::string name, std::vector<std::string> texts) {
  IlstAtom atom{AtomIdentifier::freeform(std::move(mean), std::move(name)), {}};
  for (auto& t : texts) atom.values.push_back(AtomValue::utf8(std::move(t)));
  return atom;
}

std::string error_of(const Result<AtomIdentifier>& r) {
  // A failure becomes "error: " plus its message, so expected successes and refusals compare as
  // plain strings.
  return r ? atom_identifier_text(*r) : "error: " + r.error();
}

TEST(mp4_items, FreeformNames) {
  // A plain name goes under the default namespace. After ----:, the first colon ends the namespace
  // and the rest, colons included, is the name. Reserved names are refused whatever the case of
  // the name or of the namespace.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MY FIELD", "----:com.apple.iTunes:MY FIELD"},
      {"----:org.example:Rating", "----:org.example:Rating"},
      {"----:a:b:c", "----:a:b:c"},
      {"----:ns", std::string("error: ") + kFreeformNeedsName},
      {"----::name", std::string("error: ") + kEdgeSpaces},
      {"----:ns:", std::string("error: ") + kEdgeSpaces},
      {"----:ns: x", std::string("error: ") + kEdgeSpaces},
      {"----:ns :x", std::string("error: ") + kEdgeSpaces},
      {"a:b", std::string("error: ") + kPlainOrFreeform},
      {"CONDUCTOR", std::string("error: ") + kReservedName},
      {"conductor", std::string("error: ") + kReservedName},
      {"----:com.apple.iTunes:MusicBrainz Track Id", std::string("error: ") + kReservedName},
      {"----:COM.APPLE.ITUNES:isrc", std::string("error: ") + kReservedName},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(error_of(parse_freeform_name(name)), expected) << name;
  // A name of 129 characters is refused with exactly the message checks::validate_custom_name
  // gives, so both apply the same length rule.
  const auto long_name = parse_freeform_name(std::string(129, 'a'));
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(long_name.error(), checks::validate_custom_name(std::string(129, 'a')).error());
}

TEST(mp4_items, TextValuesOfAnAtom) {
  // UTF-16 counts as text. One number among texts makes the atom non-text. 65 values pass the
  // limit of 64. An empty string fails the shared value check.
  IlstAtom utf16{code("\xa9nam"), {AtomValue::utf16("x")}};
  EXPECT_TRUE(atom_text_values(utf16).ok());
  IlstAtom mixed = text_atom("\xa9nam", {"x"});
  mixed.values.push_back(AtomValue::unsigned_integer(1, 1));
  EXPECT_EQ(atom_text_values(mixed).error(), kNonText);
  EXPECT_EQ(atom_text_values(text_atom("\xa9nam", std::vector<std::string>(65, "v"))).error(),
            "At most 64 values are supported");
  EXPECT_EQ(atom_text_values(text_atom("\xa9nam", {""})).error(), checks::kValueMessage);
}

// n zero bytes: only the length matters to the checks.
Bytes pair_bytes(std::size_t n) { return Bytes(n, 0); }

TEST(mp4_items, WhichFieldsMayBeWritten) {
  struct Case {
    const char* name;
    AtomList atoms;
    const char* field;
    const char* key;
    bool writable;
  };
  // One raw value of type code 0 with n bytes.
  const auto raw_atom = [](const char* id, std::size_t n) {
    return IlstAtom{code(id), {AtomValue::raw(0, pair_bytes(n))}};
  };
  IlstAtom two_trkn = raw_atom("trkn", 8);
  two_trkn.values.push_back(AtomValue::raw(0, pair_bytes(8)));
  // trkn is writable only as one value of exactly 8 bytes, whatever its type code. disk takes 6 or
  // 8 bytes, and tmpo any integer but not text. A missing atom is writable; publisher never is.
  // Only the first atom with an identifier decides, and a freeform conductor in lower case is not
  // the atom behind the Conductor field.
  const std::vector<Case> cases = {
      {"trkn of 8 bytes", {raw_atom("trkn", 8)}, "track", "TrackNumber", true},
      {"trkn of 6 bytes", {raw_atom("trkn", 6)}, "track", "TrackNumber", false},
      {"trkn with two values", {two_trkn}, "track", "TrackNumber", false},
      {"trkn of another code", {IlstAtom{code("trkn"), {AtomValue::raw(21, pair_bytes(8))}}}, "track",
       "TrackNumber", true},
      {"disk of 6 bytes", {raw_atom("disk", 6)}, "disc", "DiscNumber", true},
      {"disk of 8 bytes", {raw_atom("disk", 8)}, "disc", "DiscNumber", true},
      {"disk of 7 bytes", {raw_atom("disk", 7)}, "disc", "DiscNumber", false},
      {"tmpo unsigned", {IlstAtom{code("tmpo"), {AtomValue::unsigned_integer(120, 2)}}}, "bpm", "IntegerBpm", true},
      {"tmpo signed", {IlstAtom{code("tmpo"), {AtomValue::signed_integer(-1, 2)}}}, "bpm", "IntegerBpm", true},
      {"tmpo as text", {text_atom("tmpo", {"120"})}, "bpm", "IntegerBpm", false},
      {"no title atom", {}, "title", "TrackTitle", true},
      {"publisher", {}, "publisher", "Publisher", false},
      {"title of text", {text_atom("\xa9nam", {"a", "b"})}, "title", "TrackTitle", true},
      {"title of a number", {IlstAtom{code("\xa9nam"), {AtomValue::unsigned_integer(1, 1)}}}, "title",
       "TrackTitle", false},
      {"only the first atom counts",
       {text_atom("\xa9nam", {"a"}), IlstAtom{code("\xa9nam"), {AtomValue::unsigned_integer(1, 1)}}}, "title",
       "TrackTitle", true},
      {"conductor freeform in lower case is another atom", {free_atom("com.apple.iTunes", "conductor", {})},
       "conductor", "Conductor", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ilst_field_writable(c.atoms, c.field, c.key), c.writable) << c.name;
}

// 65,536 atoms whose shares are 256 each: 64 + "abcd" + 32 + 156 bytes of text.
AtomList budget_list(std::size_t atoms) {
  // 65,536 atoms of 256 bytes make 16,777,216 bytes, exactly 16 MiB, so this list sits on both
  // limits at once.
  return AtomList(atoms, text_atom("abcd", {std::string(156, 'x')}));
}

TEST(mp4_items, BudgetOfSixteenMebibytesAnd65536Atoms) {
  AtomList exact = budget_list(65536);
  EXPECT_TRUE(check_ilst_budget(exact).ok());
  AtomList more_atoms = exact;
  // One more atom, even an empty one, makes 65,537 and is refused.
  more_atoms.push_back(IlstAtom{code("abcd"), {}});
  EXPECT_EQ(check_ilst_budget(more_atoms).error(), kBudgetExceeded);
  // The count binds on its own, far below the byte limit.
  const AtomList small(65536, IlstAtom{code("abcd"), {}});
  EXPECT_TRUE(check_ilst_budget(small).ok());
  AtomList one_more_small = small;
  one_more_small.push_back(IlstAtom{code("abcd"), {}});
  EXPECT_EQ(check_ilst_budget(one_more_small).error(), kBudgetExceeded);
  AtomList more_bytes = exact;
  // One more text byte makes 16,777,217, one over the limit.
  more_bytes[100].values[0].text.push_back('x');
  EXPECT_EQ(check_ilst_budget(more_bytes).error(), kBudgetExceeded);
  // UTF-16 text counts twice, numbers 16.
  AtomList shares{IlstAtom{code("abcd"), {AtomValue::utf16(std::string(8388600, 'x'))}}};
  EXPECT_EQ(check_ilst_budget(shares).error(), kBudgetExceeded);
  EXPECT_TRUE(check_ilst_budget({IlstAtom{code("abcd"), {AtomValue::utf8(std::string(8388600, 'x'))}}}).ok());
}

TEST(mp4_items, SetAtomTextReplacesAtTheEnd) {
  AtomList atoms{text_atom("\xa9" "ART", {"x"}), text_atom("\xa9nam", {"t"}), text_atom("\xa9" "ART", {"y"})};
  // Every ©ART atom is dropped, and one atom holding the new values is appended at the end, so the
  // list shrinks from 3 atoms to 2.
  set_atom_text(atoms, code("\xa9" "ART"), {"a", "b"});
  ASSERT_EQ(atoms.size(), 2u);
  // The identifier reads back as UTF-8, with the byte 0xA9 as U+00A9.
  EXPECT_EQ(atom_identifier_text(atoms[1].identifier), "\u00a9" "ART");
  EXPECT_TRUE(atom_lists_equal(atoms, {text_atom("\xa9nam", {"t"}), text_atom("\xa9" "ART", {"a", "b"})}));
  // Passing no values removes the atom without adding one.
  set_atom_text(atoms, code("\xa9" "ART"), {});
  EXPECT_TRUE(atom_lists_equal(atoms, {text_atom("\xa9nam", {"t"})}));
}

TEST(mp4_items, RebuildMergesValuesUnderTheFirstAtom) {
  const AtomList atoms{text_atom("\xa9" "ART", {"a"}), text_atom("\xa9nam", {"t"}), text_atom("\xa9" "ART", {"b"})};
  // The later ©ART's values join the first ©ART, which keeps its position ahead of ©nam.
  EXPECT_TRUE(atom_lists_equal(rebuild_ilst(atoms), {text_atom("\xa9" "ART", {"a", "b"}), text_atom("\xa9nam", {"t"})}));
  // Freeform identifiers merge by namespace and name bytes.
  const AtomList free{free_atom("ns", "X", {"1"}), free_atom("NS", "X", {"2"}), free_atom("ns", "X", {"3"})};
  // "ns" and "NS" stay apart, so freeform identifiers compare case-sensitively.
  EXPECT_TRUE(atom_lists_equal(rebuild_ilst(free), {free_atom("ns", "X", {"1", "3"}), free_atom("NS", "X", {"2"})}));
}

TEST(mp4_items, IdentifierTextReadsCodesAsLatin1) {
  // Each code byte is one Latin-1 character, so 0xA9 becomes the two UTF-8 bytes of ©. A freeform
  // identifier is printed with its colons, including any inside the name.
  EXPECT_EQ(atom_identifier_text(AtomIdentifier::code(FourCC{0xA9, 'n', 'a', 'm'})), "\u00a9nam");
  EXPECT_EQ(atom_identifier_text(AtomIdentifier::freeform("a", "b:c")), "----:a:b:c");
  // There are 80 reserved names. The list opens with a full ----:namespace:name form followed by
  // its plain name.
  EXPECT_EQ(reserved_custom_names().size(), 80u);
  EXPECT_EQ(reserved_custom_names()[0], "----:com.apple.iTunes:DISCSUBTITLE");
  EXPECT_EQ(reserved_custom_names()[1], "DISCSUBTITLE");
  EXPECT_EQ(reserved_custom_names()[79], "SCRIPT");
}

TEST(mp4_items, ReaderDecodesEveryValueKindAndKeepsTheStoredBytes) {
  const Bytes utf16{0x00, 'h', 0xD8, 0x3D, 0xDE, 0x00};  // "h😀"
  const Bytes file = m4a_with_items(concat({
      text_item("\xa9nam", "T"),
      box("\xa9" "ART", data_box(2, utf16)),
      box("tmpo", data_box(21, Bytes{0, 120})),
      box("plID", data_box(21, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})),
      box("tvsn", data_box(22, Bytes{0x80, 0, 0})),
      box("rtng", data_box(21, Bytes{1, 2, 3, 4, 5})),
      box("cpil", data_box(21, Bytes{1})),
      box("trkn", data_box(0, Bytes{0, 0, 0, 3, 0, 12, 0, 0})),
      box("covr", concat({data_box(14, Bytes{1}), data_box(0, Bytes{2})})),
      box("\xa9" "cmt", data_box(1, Bytes{'a', 0xFF, 'b'})),
      freeform_item("org.example", "Rating", data_box(1, text_bytes("5"))),
  }));
  auto atoms = read_bytes(file);
  ASSERT_TRUE(atoms.ok()) << atoms.error();
  // The atoms keep the item order above: 0 ©nam, 1 ©ART, 2 tmpo, 3 plID, 4 tvsn, 5 rtng, 6 cpil, 7
  // trkn, 8 covr, 9 ©cmt, 10 the freeform item.
  ASSERT_EQ(atoms->size(), 11u);
  const auto& a = *atoms;
  EXPECT_EQ(a[1].values[0].kind, ValueKind::Utf16);
  EXPECT_EQ(a[1].values[0].text, "h\U0001F600");
  // Type 21 with 2 bytes reads as a signed integer of width 2. plID's eight bytes FF to FE read as
  // -2.
  EXPECT_EQ(a[2].values[0].kind, ValueKind::Signed);
  EXPECT_EQ(a[2].values[0].signed_value, 120);
  EXPECT_EQ(a[2].values[0].width, 2);
  EXPECT_EQ(a[3].values[0].signed_value, -2);
  // Type 22 with 3 bytes reads as unsigned 0x800000 and keeps width 3.
  EXPECT_EQ(a[4].values[0].kind, ValueKind::Unsigned);
  EXPECT_EQ(a[4].values[0].unsigned_value, 0x800000u);
  EXPECT_EQ(a[4].values[0].width, 3);
  // Five bytes is not an integer width, so rtng stays raw with its type code.
  EXPECT_EQ(a[5].values[0].kind, ValueKind::Raw);
  EXPECT_EQ(a[5].values[0].type_code, 21u);
  // cpil's single byte reads as a boolean.
  EXPECT_EQ(a[6].values[0].kind, ValueKind::Boolean);
  EXPECT_TRUE(a[6].values[0].boolean);
  EXPECT_EQ(a[7].values[0].kind, ValueKind::Raw);
  // Type 14 gives image/png, while a type 0 picture keeps an empty MIME.
  EXPECT_EQ(a[8].values[0].mime, "image/png");
  EXPECT_EQ(a[8].values[1].kind, ValueKind::Picture);
  EXPECT_EQ(a[8].values[1].mime, "");
  // The invalid byte 0xFF reads as U+FFFD, while stored keeps the bytes as found.
  EXPECT_EQ(a[9].values[0].text, "a\uFFFDb");
  EXPECT_EQ(*a[9].values[0].stored, (Bytes{'a', 0xFF, 'b'}));
  ASSERT_TRUE(a[10].identifier.is_freeform());
  EXPECT_EQ(atom_identifier_text(a[10].identifier), "----:org.example:Rating");
  // Every value's payload is what was stored, so an untouched atom writes back as read.
  EXPECT_EQ(a[1].values[0].payload(), utf16);
  EXPECT_EQ(a[3].values[0].payload(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  // Values built in memory encode their content with their width.
  EXPECT_EQ(AtomValue::unsigned_integer(0x800000, 3).payload(), (Bytes{0x80, 0, 0}));
  EXPECT_EQ(AtomValue::utf16("h\U0001F600").payload(), utf16);
}

TEST(mp4_items, ReaderToleratesJunkBeforeTheFirstBoxAndNoItemList) {
  const Bytes items = text_item("\xa9nam", "T");
  // 1024 bytes of 0xEE before the first box are skipped, and the one item is still found. A file
  // with only ftyp reads as an empty list, not an error.
  auto junk = read_bytes(concat({Bytes(1024, 0xEE), m4a_with_items(items)}));
  ASSERT_TRUE(junk.ok()) << junk.error();
  EXPECT_EQ(junk->size(), 1u);
  auto none = read_bytes(box("ftyp", text_bytes("M4A ")));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tesk::ilst
