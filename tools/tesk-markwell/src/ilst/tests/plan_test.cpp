// Edit plans over the MP4 item list: every refusal with its sentence, the numeric forms, multiple values, custom
// identities, artwork and the budget; then the editor's no-change test, read-only files, merged duplicates and the
// readback check over a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "checks/checks.hpp"
#include "counting_stream.hpp"
#include "ilst/plan.hpp"
#include "ilst_tests.hpp"
#include "mp4save/mp4save.hpp"
#include "taglayer/mp4.hpp"

namespace tesk::ilst {
namespace {

using namespace testing;

// A big-endian 16-bit value, the form in which trkn and disk store their numbers.
Bytes be16(std::uint16_t v) { return Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// The header of a PNG image (enough for the picture checks).
Bytes png(std::uint32_t side) {
  Bytes b{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
  // Width and height both take side, so png(4) and png(5) differ and the tests can tell pictures
  // apart.
  put32(b, side);
  put32(b, side);
  for (std::uint8_t x : {8, 2, 0, 0, 0, 0, 0, 0, 0}) b.push_back(x);
  return b;
}

std::string picture_json(const Bytes& data, int type = 0, const std::string& description = "") {
  // Builds one __artwork entry with the data base64-encoded. The description is inserted without
  // JSON escaping, so callers pass only plain text.
  return R"({"mime":"image/png","type":)" + std::to_string(type) + R"(,"description":")" + description +
         R"(","data":")" + checks::base64_encode(id3::view(data)) + R"("})";
}

// ©nam "Old", ©ART "Art", trkn 1/10, a text and an integer custom item, one cover.
Bytes base_items() {
  // trkn is 8 bytes: zero, number 1, total 10, zero. MYNUMBER is a 4-byte type-21 value of 7,
  // which makes it a non-text custom item.
  return concat({text_item("\xa9nam", "Old"), text_item("\xa9" "ART", "Art"),
                 box("trkn", data_box(0, concat({be16(0), be16(1), be16(10), be16(0)}))),
                 freeform_item("com.apple.iTunes", "MYTEXT", data_box(1, text_bytes("x"))),
                 freeform_item("com.apple.iTunes", "MYNUMBER", data_box(21, Bytes{0, 0, 0, 7})),
                 box("covr", data_box(14, png(2)))});
}

AtomList base_list() {
  // Goes through the reader, so the atoms carry stored bytes and kinds exactly as they would when
  // read from a file.
  auto atoms = read_bytes(m4a_with_items(base_items()));
  EXPECT_TRUE(atoms.ok()) << atoms.error();
  return *atoms;
}

json::Value plan_of(const std::string& text) {
  // A parse error is reported together with the text it came from.
  auto value = json::read(text);
  EXPECT_TRUE(value.ok()) << value.error() << " in " << text;
  return *value;
}

std::string last_identifier(const AtomList& atoms) {
  // Gives an empty string for an empty list.
  return atoms.empty() ? "" : atom_identifier_text(atoms.back().identifier);
}

// Finds the first atom whose identifier text matches, or returns nullptr. The text is UTF-8, so ©
// is given as the bytes C2 A9.
const IlstAtom* atom_of(const AtomList& atoms, std::string_view text) {
  for (const auto& atom : atoms) {
    if (atom_identifier_text(atom.identifier) == text) return &atom;
  }
  return nullptr;
}

struct PlanCase {
  std::string name;
  std::string plan;
  std::string error;  // empty: success
  // Null when only success matters.
  std::function<void(const AtomList& before, const AtomList& after)> check;
};

void unchanged(const AtomList& before, const AtomList& after) { EXPECT_TRUE(atom_lists_equal(before, after)); }

std::function<void(const AtomList&, const AtomList&)> track_is(std::uint16_t number, std::uint16_t total) {
  // The edited trkn must be the last atom: one raw value of type code 0 whose eight bytes are
  // zero, number, total, zero.
  return [=](const AtomList&, const AtomList& after) {
    ASSERT_EQ(last_identifier(after), "trkn");
    ASSERT_EQ(after.back().values.size(), 1u);
    EXPECT_EQ(after.back().values[0].kind, ValueKind::Raw);
    EXPECT_EQ(after.back().values[0].type_code, 0u);
    EXPECT_EQ(after.back().values[0].bytes, concat({be16(0), be16(number), be16(total), be16(0)}));
  };
}

std::vector<PlanCase> plan_cases() {
  // Each case runs on a fresh copy of base_list. Restating a value already in the file is no
  // change, as are an empty publisher and an empty comment when no comment exists. Track accepts
  // one leading +, leading zeros and an optional total up to 65535. "+3" writes total 0, while an
  // empty number or any minus sign is refused. A title of 65,536 bytes passes and one byte more
  // fails. A plain custom name and its full namespaced form are one identity.
  std::vector<PlanCase> cases = {
      {"empty plan", "{}", "", unchanged},
      {"fields key", R"({"fields":{"title":"x"}})", kUnknownField, nullptr},
      {"not an object", "[]", kEditsObject, nullptr},
      {"publisher set", R"({"publisher":"P"})", "publisher has unsupported data; original preserved", nullptr},
      {"publisher empty", R"({"publisher":""})", "", unchanged},
      {"title restated", R"({"title":"Old"})", "", unchanged},
      {"empty title on no comment", R"({"comment":""})", "", unchanged},
      {"track with total", R"({"track":"3/12"})", "", track_is(3, 12)},
      {"track with plus", R"({"track":"+3"})", "", track_is(3, 0)},
      {"track with zeros", R"({"track":"007/0010"})", "", track_is(7, 10)},
      {"track restated", R"({"track":"1/10"})", "", unchanged},
      {"track emptied", R"({"track":""})", "",
       [](const AtomList&, const AtomList& after) { EXPECT_EQ(atom_of(after, "trkn"), nullptr); }},
      {"track minus", R"({"track":"-3"})", kNumberRange, nullptr},
      {"track lone plus", R"({"track":"+"})", kNumberRange, nullptr},
      {"track two plus", R"({"track":"++3"})", kNumberRange, nullptr},
      {"track empty number", R"({"track":"/3"})", kNumberRange, nullptr},
      {"track empty total", R"({"track":"3/"})", kTotalRange, nullptr},
      {"track too large", R"({"track":"70000"})", kNumberRange, nullptr},
      {"track total letter", R"({"track":"3/1a"})", kTotalRange, nullptr},
      {"track 65535", R"({"track":"65535/65535"})", "", track_is(65535, 65535)},
      {"disc", R"({"disc":"2/3"})", "",
       [](const AtomList&, const AtomList& after) {
         // Disc is written as a disk atom in the same 8-byte layout as track.
         ASSERT_EQ(last_identifier(after), "disk");
         EXPECT_EQ(after.back().values[0].bytes, concat({be16(0), be16(2), be16(3), be16(0)}));
       }},
      {"bpm", R"({"bpm":"+120"})", "",
       [](const AtomList&, const AtomList& after) {
         // A leading + is accepted, and tmpo is stored as a signed integer.
         ASSERT_EQ(last_identifier(after), "tmpo");
         EXPECT_EQ(after.back().values[0].kind, ValueKind::Signed);
         EXPECT_EQ(after.back().values[0].signed_value, 120);
       }},
      {"bpm with total", R"({"bpm":"120/1"})", kBpmTotal, nullptr},
      {"bpm with empty total", R"({"bpm":"120/"})", kBpmTotal, nullptr},
      {"title number under values", R"({"title":5,"__values":{"title":["a","b"]}})", "",
       [](const AtomList&, const AtomList& after) {
         // The list under __values wins, so the number 5, which is refused on its own, is ignored
         // here.
         ASSERT_EQ(last_identifier(after), "\xc2\xa9nam");
         EXPECT_EQ(*atom_text_values(after.back()), (std::vector<std::string>{"a", "b"}));
       }},
      {"title number alone", R"({"title":5})", kFieldsStrings, nullptr},
      {"title with nul", R"({"title":"a\u0000b"})", kInvalidField, nullptr},
      {"title 65536 bytes", R"({"title":")" + std::string(65536, 'x') + R"("})", "", nullptr},
      {"title 65537 bytes", R"({"title":")" + std::string(65537, 'x') + R"("})", kInvalidField, nullptr},
      {"values year", R"({"__values":{"year":["2000"]}})", kUnknownMultiple, nullptr},
      {"values null", R"({"__values":null})", kValuesObject, nullptr},
      {"custom null", R"({"__custom":null})", kCustomObject, nullptr},
      {"values restated", R"({"__values":{"artist":["Art"]}})", "", unchanged},
      {"values bad entry", R"({"__values":{"artist":[""]}})", std::string(checks::kValueMessage), nullptr},
      {"custom same identity", R"({"__custom":{"FOO":["a"],"----:com.apple.iTunes:FOO":["b"]}})", kDuplicateCustom,
       nullptr},
      {"custom over integer", R"({"__custom":{"MYNUMBER":["x"]}})", kNonText, nullptr},
      {"custom restated", R"({"__custom":{"MYTEXT":["x"]}})", "", unchanged},
      {"custom removed", R"({"__custom":{"MYTEXT":[]}})", "",
       [](const AtomList&, const AtomList& after) {
         // The plain name MYTEXT names the item in the default namespace, and an empty list
         // removes it.
         EXPECT_EQ(atom_of(after, "----:com.apple.iTunes:MYTEXT"), nullptr);
       }},
      {"custom reserved", R"({"__custom":{"MusicBrainz Track Id":["x"]}})", kReservedName, nullptr},
      {"artwork empty", R"({"__artwork":[]})", "",
       [](const AtomList&, const AtomList& after) { EXPECT_EQ(atom_of(after, "covr"), nullptr); }},
      {"artwork not array", R"({"__artwork":{}})", kArtworkArray, nullptr},
      {"artwork type 3", R"({"__artwork":[)" + picture_json(png(4), 3) + "]}", kPictureTypeOther, nullptr},
      {"artwork description", R"({"__artwork":[)" + picture_json(png(4), 0, "d") + "]}", kPictureTypeOther, nullptr},
      {"artwork source index only", R"({"__artwork":[{"sourceIndex":0}]})", "Picture MIME required", nullptr},
      {"artwork two", R"({"__artwork":[)" + picture_json(png(4)) + "," + picture_json(png(5)) + "]}", "",
       [](const AtomList&, const AtomList& after) {
         // Two pictures go into one covr atom, moved to the end, in the order given.
         ASSERT_EQ(last_identifier(after), "covr");
         ASSERT_EQ(after.back().values.size(), 2u);
         EXPECT_EQ(after.back().values[1].mime, "image/png");
         EXPECT_EQ(after.back().values[1].bytes, png(5));
       }},
      {"edits in field order", R"({"artist":"B","title":"T"})", "",
       [](const AtomList& before, const AtomList& after) {
         // Edited atoms move to the end in field order, not plan order. The plan names artist
         // first, yet title ends second to last and artist last, and trkn, left untouched, becomes
         // first.
         ASSERT_EQ(after.size(), before.size());
         EXPECT_EQ(atom_identifier_text(after[after.size() - 2].identifier), "\xc2\xa9nam");
         EXPECT_EQ(last_identifier(after), "\xc2\xa9" "ART");
         EXPECT_EQ(atom_identifier_text(after[0].identifier), "trkn");
       }},
  };
  // Builds {"__custom":{"C0":["v"],…,"C128":["v"]}}: 129 distinct names, which is refused. The
  // next case stops at 128 names, which passes.
  std::string many = R"({"__custom":{)";
  for (int i = 0; i < 129; ++i) many += (i ? "," : "") + std::string("\"C") + std::to_string(i) + R"(":["v"])";
  cases.push_back({"129 customs", many + "}}", kTooManyCustom, nullptr});
  std::string enough = R"({"__custom":{)";
  for (int i = 0; i < 128; ++i) enough += (i ? "," : "") + std::string("\"C") + std::to_string(i) + R"(":["v"])";
  cases.push_back({"128 customs", enough + "}}", "", nullptr});
  return cases;
}

TEST(mp4_plan, PlanTable) {
  // Each case starts from its own fresh list, so a case that edits cannot affect the next one. On
  // failure only the exact sentence is checked, not what working holds.
  for (const PlanCase& c : plan_cases()) {
    SCOPED_TRACE(c.name);
    const AtomList before = base_list();
    AtomList working = before;
    const Status status = apply_ilst_plan(plan_of(c.plan), working);
    if (c.error.empty()) {
      ASSERT_TRUE(status.ok()) << status.error();
      if (c.check) c.check(before, working);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

TEST(mp4_plan, ReportedArtworkSentBackChangesNothing) {
  const AtomList before = base_list();
  // Feeding the report's artwork array back as __artwork must leave the list equal, so reported
  // pictures round-trip as no change.
  auto report = build_ilst_report(before);
  ASSERT_TRUE(report.ok());
  json::Object plan;
  plan.append("__artwork", report->get("artwork"));
  AtomList working = before;
  ASSERT_TRUE(apply_ilst_plan(json::Value(plan), working).ok());
  EXPECT_TRUE(atom_lists_equal(before, working));
}

TEST(mp4_plan, EditPushingTheListOverItsBudgetIsRefused) {
  // The comment alone fits the budget with at most 200 bytes to spare. A 300-byte title needs more
  // than that, so the whole plan is refused.
  AtomList working{{AtomIdentifier::code("\xa9" "cmt"), {AtomValue::raw(0, Bytes(16777216 - 200, 0))}}};
  EXPECT_TRUE(check_ilst_budget(working).ok());
  const Status status = apply_ilst_plan(plan_of(R"({"title":")" + std::string(300, 'x') + R"("})"), working);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kBudgetExceeded);
}

// ---- The editor over a stream ------------------------------------------------------------------------------

struct Edited {
  // Holds the editor's result, the operation counts seen through CountingStream, and the bytes
  // left in the fake stream afterwards.
  Result<json::Object> report;
  test::OpCounts counts;
  Bytes bytes;
};

Edited edit_bytes(const Bytes& file, const std::string& plan) {
  FakeStream fake(file);
  // CountingStream sits between the editor and FakeStream, so every operation the editor makes is
  // counted before it reaches the bytes.
  test::CountingStream counting(FakeStream::callback, fake.context());
  stream::CallerStream caller(test::CountingStream::callback, counting.context(), true);
  // The plan value must live until the editor returns, since only its address is passed.
  const json::Value value = plan_of(plan);
  auto report = ilst_container_edit(caller, &value);
  return {std::move(report), counting.counts(), fake.data()};
}

TEST(mp4_plan, RestatingPlanWritesNothing) {
  const Bytes file = m4a_with_items(base_items());
  const Edited edited = edit_bytes(file, R"({"title":"Old","track":"1/10","__custom":{"MYTEXT":["x"]}})");
  ASSERT_TRUE(edited.report.ok()) << edited.report.error();
  // Restating values already in the file must not write, resize or flush. It must also give the
  // same report as a plain inspection, compared as JSON text.
  EXPECT_EQ(edited.counts.write, 0u);
  EXPECT_EQ(edited.counts.setlen, 0u);
  EXPECT_EQ(edited.counts.flush, 0u);
  EXPECT_EQ(json::to_text(json::Value(*edited.report)), json::to_text(json::Value(*inspect_bytes(file))));
}

TEST(mp4_plan, LocalizedValueMakesTheMetadataReadOnly) {
  // Locale 1 on the title's data box.
  const Bytes file = m4a_with_items(concat({box("\xa9nam", data_box(1, text_bytes("Old"), 1))}));
  const Edited restated = edit_bytes(file, R"({"title":"Old"})");
  ASSERT_TRUE(restated.report.ok()) << restated.report.error();
  EXPECT_EQ(restated.counts.write, 0u);
  EXPECT_EQ(restated.counts.setlen, 0u);
  EXPECT_EQ(restated.counts.flush, 0u);
  // Restating succeeds, and the report marks the source read-only.
  EXPECT_EQ(keys_of(*restated.report).back(), "sourceReadOnly");
  EXPECT_EQ(json::to_text(json::Value(*restated.report)), json::to_text(json::Value(*inspect_bytes(file))));

  const Edited changed = edit_bytes(file, R"({"title":"New"})");
  // A real change is refused with this sentence and leaves the bytes untouched.
  ASSERT_FALSE(changed.report.ok());
  EXPECT_EQ(changed.report.error(),
            "MP4 locale/flags or unmodeled child data require a preserving adapter; original retained");
  EXPECT_EQ(changed.counts.write, 0u);
  EXPECT_EQ(changed.bytes, file);
}

TEST(mp4_plan, ChangedFieldIsWrittenReadBackAndLast) {
  const Bytes file = m4a_with_items(base_items());
  const Edited edited = edit_bytes(file, R"({"title":"New"})");
  ASSERT_TRUE(edited.report.ok()) << edited.report.error();
  EXPECT_EQ(edited.report->get("fields").as_object().get("title").as_string(), "New");
  auto atoms = read_bytes(edited.bytes);
  ASSERT_TRUE(atoms.ok());
  // The changed title moves to the end, and the atom count stays the same.
  EXPECT_EQ(last_identifier(*atoms), "\xc2\xa9nam");
  EXPECT_EQ(atoms->size(), base_list().size());
}

// A file holding one identifier twice is stored with the two merged; the readback compares with that form.
TEST(mp4_plan, DuplicateIdentifiersAreMergedOnSave) {
  // Two ©ART atoms around ©nam. After a title edit they come back as one ©ART in first place,
  // holding One and Two, followed by ©nam.
  const Bytes file = m4a_with_items(concat({text_item("\xa9" "ART", "One"), text_item("\xa9nam", "Old"),
                                            text_item("\xa9" "ART", "Two")}));
  const Edited edited = edit_bytes(file, R"({"title":"New"})");
  ASSERT_TRUE(edited.report.ok()) << edited.report.error();
  auto atoms = read_bytes(edited.bytes);
  ASSERT_TRUE(atoms.ok());
  ASSERT_EQ(atoms->size(), 2u);
  EXPECT_EQ(atom_identifier_text((*atoms)[0].identifier), "\xc2\xa9" "ART");
  EXPECT_EQ(*atom_text_values((*atoms)[0]), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(last_identifier(*atoms), "\xc2\xa9nam");
}

TEST(mp4_plan, SaveThatStoresAnotherValueKindFailsTheReadback) {
  // The hook runs on the encoded list before it is written. It skips the list's 8-byte box header,
  // turns every UTF-8 value into UTF-16 and re-encodes. The text then reads back the same, but the
  // value kind differs.
  mp4save::set_ilst_write_hook([](Bytes& list) {
    auto atoms = taglayer::parse_ilst_content(ByteView(list).subspan(8));
    ASSERT_TRUE(atoms.ok());
    for (auto& atom : *atoms) {
      for (auto& value : atom.values) {
        if (value.kind == ValueKind::Utf8) value = AtomValue::utf16(value.text);
      }
    }
    list = encode_ilst(*atoms);
  });
  const Edited edited = edit_bytes(m4a_with_items(base_items()), R"({"title":"New"})");
  // Cleared before the assertions, so a failing check cannot leave the hook set for later tests.
  mp4save::set_ilst_write_hook(nullptr);
  ASSERT_FALSE(edited.report.ok());
  EXPECT_EQ(edited.report.error(), "MP4 native atom readback mismatch; staged stream must not be published");
}

TEST(mp4_plan, TwoItemListsAreRefusedForEdits) {
  // A second, empty ilst box follows the file's boxes at top level. The edit is refused before any
  // write.
  const Bytes file = concat({m4a_with_items(text_item("\xa9nam", "A")), box("ilst", {})});
  const Edited edited = edit_bytes(file, R"({"title":"B"})");
  ASSERT_FALSE(edited.report.ok());
  EXPECT_EQ(edited.report.error(), kOneIlst);
  EXPECT_EQ(edited.counts.write, 0u);
}

// ---- gnre: the older, numbered genre ------------------------------------------------------------------------

Bytes gnre_item(std::uint32_t type_code, std::uint16_t code) { return box("gnre", data_box(type_code, be16(code))); }

std::string genre_of(const Bytes& items) {
  // Joins the JSON of multiple.genre with the scalar genre. gnre 18 gives ["Rock"] followed by
  // Rock, and no genre gives [] followed by an empty string.
  auto report = inspect_bytes(m4a_with_items(items));
  EXPECT_TRUE(report.ok()) << report.error();
  return report.ok() ? json::to_text(report->get("multiple").as_object().get("genre")) +
                           report->get("fields").as_object().get("genre").as_string()
                     : "";
}

TEST(mp4_plan, GnreIsTheGenreWhereThereIsNoGenreText) {
  // Code 18 is "Rock": the ID3v1 genre 17 plus one.
  EXPECT_EQ(genre_of(gnre_item(0, 18)), R"(["Rock"]Rock)");
  // Type code 21 reads the same as type code 0.
  EXPECT_EQ(genre_of(gnre_item(21, 18)), R"(["Rock"]Rock)");
  // A ©gen text wins over gnre, whichever of the two comes first.
  EXPECT_EQ(genre_of(concat({gnre_item(0, 18), text_item("\xa9gen", "Pop")})), R"(["Pop"]Pop)");
  EXPECT_EQ(genre_of(concat({text_item("\xa9gen", "Pop"), gnre_item(0, 18)})), R"(["Pop"]Pop)");
  EXPECT_EQ(genre_of(gnre_item(0, 1)), R"(["Blues"]Blues)");
  // Codes 0 and 500 name no genre.
  EXPECT_EQ(genre_of(gnre_item(0, 0)), "[]");
  EXPECT_EQ(genre_of(gnre_item(0, 500)), "[]");
  auto report = inspect_bytes(m4a_with_items(gnre_item(0, 18)));
  ASSERT_TRUE(report.ok());
  // A file with only gnre still lists genre among both kinds of writable fields.
  for (const char* list : {"writableFields", "multiWritableFields"}) {
    const auto names = strings(report->get(list));
    EXPECT_NE(std::find(names.begin(), names.end(), "genre"), names.end()) << list;
  }
}

TEST(mp4_plan, GenreEditWritesTheGenreTextAndDropsGnre) {
  const Bytes gnre_only = m4a_with_items(concat({text_item("\xa9nam", "T"), gnre_item(0, 18)}));
  const Bytes both = m4a_with_items(concat({gnre_item(0, 18), text_item("\xa9gen", "Pop")}));
  struct Case {
    const char* name;
    const Bytes& file;
    std::string plan;
    std::vector<std::string> genre_text;  // the ©gen values after the edit; none: no ©gen
  };
  // Every real change drops gnre and writes the new genre as ©gen text. Clearing leaves neither
  // atom, and the shown genre is the first value.
  const std::vector<Case> cases = {
      {"new genre", gnre_only, R"({"genre":"Jazz"})", {"Jazz"}},
      {"cleared", gnre_only, R"({"genre":""})", {}},
      {"two genres", gnre_only, R"({"__values":{"genre":["Jazz","Funk"]}})", {"Jazz", "Funk"}},
      {"cleared as a list", gnre_only, R"({"__values":{"genre":[]}})", {}},
      {"beside a genre text", both, R"({"genre":"Jazz"})", {"Jazz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits the file's bytes, then reads the result back with the item reader.
    const Edited edited = edit_bytes(c.file, c.plan);
    ASSERT_TRUE(edited.report.ok()) << edited.report.error();
    auto atoms = read_bytes(edited.bytes);
    ASSERT_TRUE(atoms.ok());
    EXPECT_EQ(atom_of(*atoms, "gnre"), nullptr);
    const IlstAtom* genre = atom_of(*atoms, "\xc2\xa9gen");
    EXPECT_EQ(genre != nullptr ? *atom_text_values(*genre) : std::vector<std::string>{}, c.genre_text);
    // Empty when there is no ©gen.
    const std::string shown = c.genre_text.empty() ? "" : c.genre_text.front();
    EXPECT_EQ(edited.report->get("fields").as_object().get("genre").as_string(), shown);
  }
  // What the file already shows is no change: nothing is written and gnre stays.
  for (const char* plan : {R"({"genre":"Rock"})", R"({"__values":{"genre":["Rock"]}})"}) {
    SCOPED_TRACE(plan);
    const Edited same = edit_bytes(gnre_only, plan);
    ASSERT_TRUE(same.report.ok()) << same.report.error();
    EXPECT_EQ(same.counts.write, 0u);
    EXPECT_EQ(same.bytes, gnre_only);
  }
}

// ---- A plain (QuickTime) meta box -----------------------------------------------------------------------------

TEST(mp4_plan, PlainMetaBoxIsReadAndEditedInItsOwnForm) {
  // Plain meta: the handler comes first, and there is no version/flags word.
  const Bytes file = m4a_with_plain_meta(concat({text_item("\xa9nam", "Old"), text_item("\xa9" "ART", "Art")}));
  auto report = inspect_bytes(file);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->get("fields").as_object().get("title").as_string(), "Old");
  // A plain meta on its own does not make the file read-only.
  EXPECT_FALSE(report->contains("sourceReadOnly"));
  // In place, and grown past the list.
  for (const std::string& title : {std::string("New"), std::string(3000, 'n')}) {
    const Edited edited = edit_bytes(file, R"({"title":")" + title + R"("})");
    ASSERT_TRUE(edited.report.ok()) << edited.report.error();
    EXPECT_EQ(edited.report->get("fields").as_object().get("title").as_string(), title);
    // Still plain: the meta box's content starts with its handler box.
    const Bytes& out = edited.bytes;
    // std::end("meta") - 1 leaves out the literal's closing nul. The first match is the meta box's
    // type.
    const auto meta = std::search(out.begin(), out.end(), std::begin("meta"), std::end("meta") - 1);
    ASSERT_NE(meta, out.end());
    // meta points at the type, so offset 4 starts the content and offset 8 holds the type of its
    // first box. That is hdlr in plain form, whereas a full box would put its version/flags word
    // first.
    EXPECT_EQ(std::string(meta + 8, meta + 12), "hdlr");
    // Reading the written bytes again must give the same report the edit returned.
    auto again = inspect_bytes(out);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(json::to_text(json::Value(*again)), json::to_text(json::Value(*edited.report)));
  }
}

}  // namespace
}  // namespace tesk::ilst
