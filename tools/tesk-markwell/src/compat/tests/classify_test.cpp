/*
 * Tests classify_frame_for_target, which converts one ID3 frame from a source major version (3 or
 * 4) to a target version and encoding under a named resolution such as "auto", "first", "literal",
 * "split" or "reduce". Each row of a Case table goes through run, which renders the result as one
 * string with render, so a whole conversion, or its refusal, is compared in a single expectation.
 * The same file checks parse_legacy_genre and format_legacy_genres, which read and write the old
 * parenthesized genre syntax. It also checks the small list helpers the classifier uses.
 */
#include <gtest/gtest.h>

#include "compat/compat.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

using namespace fixture;

// Output frames as "ID=text" joined by spaces, the text being the body after the encoding byte with U+0000 shown
// as "|" (the cases use ASCII in Latin-1 or UTF-8 only); a failure as "!" and its sentence.
std::string render(const Result<ConvertedFrames>& r) {
  // A failure is prefixed with "!", which is why every expected error string and every k constant
  // below starts with "!".
  if (!r.ok()) return "!" + r.error();
  std::string out;
  // Frames are joined by single spaces, so a split into several frames reads like "TYER=2004
  // TDAT=0605 TIME=0708".
  for (const auto& f : *r) {
    if (!out.empty()) out += " ";
    out += f.id + "=";
    const Bytes body = f.whole_body();
    // Index 0 is the encoding byte and is skipped. Each zero byte becomes "|", so a body of 0,
    // 'a', 0 renders as "a|": one value "a" followed by an empty value.
    for (std::size_t i = 1; i < body.size(); ++i) out.push_back(body[i] == 0 ? '|' : char(body[i]));
  }
  return out;
}

// One table row: the frame to convert, the source tag's major version, the target passed as
// {version, encoding}, the resolution string, and the expected render output.
struct Case {
  std::string name;
  id3::Id3Frame frame;
  std::uint8_t source;
  ConversionTarget target;
  std::string resolution;
  std::string expected;
};

// Builds a text frame from the given values with the given encoding byte, 0 by default.
id3::Id3Frame text(std::string_view id, std::initializer_list<std::string_view> values, std::uint8_t encoding = 0) {
  return frame(id, text_body(encoding, values));
}

// These already carry the "!" that render adds, so they compare directly with render output and
// with "!" plus a parse or format error.
const std::string kFlags = "!Frame flags require an explicit archive or discard decision";
const std::string kNoRepresentation = "!Frame has no supported representation in the target version";
const std::string kSlash = "!Legacy slash-separated credits are ambiguous; choose literal text or separate entries";
const std::string kOrdered = "!ID3v2.3 cannot represent this ordered value list";
const std::string kFreeForm = "!ID3v2.3 cannot retain multiple free-form genres in this order";
const std::string kYear = "!Legacy year is not a single four-digit year";
const std::string kGenre = "!Ambiguous legacy genre reference";

// SCOPED_TRACE labels any mismatch with the row's name and resolution. EXPECT_EQ rather than
// ASSERT_EQ lets every row run after a failure.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " [" + c.resolution + "]");
    EXPECT_EQ(render(classify_frame_for_target(c.frame, c.source, c.target, c.resolution)), c.expected);
  }
}

// Non-text frames must come through byte for byte, whatever target encoding is asked for, even 9,
// which is no ID3 text encoding.
TEST(Classify, UnchangedFramesKeepTheirBytesWhateverTheEncoding) {
  const Bytes priv = cat({u8("owner"), {0, 1, 2, 0xFF}});
  const Bytes popm = cat({u8("a@b"), {0, 0xFF, 0, 0, 0, 5}});
  const Bytes woar = u8("http://example.com/");
  for (std::uint8_t version : {3, 4}) {
    for (std::uint8_t encoding : {0, 1, 2, 3, 9}) {
      for (const auto& [id, body] : {std::pair{"PRIV", priv}, {"POPM", popm}, {"WOAR", woar}}) {
        const auto source = frame(id, body);
        // The source version is always the other one, so every run here crosses versions.
        auto got = classify_frame_for_target(source, version == 3 ? 4 : 3, {version, encoding}, "auto");
        ASSERT_TRUE(got.ok()) << id << got.error();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].id, id);
        EXPECT_EQ((*got)[0].whole_body(), body);
      }
    }
  }
}

// A nonzero value in either flag argument after the version forces kFlags, even with "first" and
// even for a frame that would otherwise pass unchanged.
TEST(Classify, FlagsAlwaysNeedADecision) {
  run({
      {"flagged PRIV", frame("PRIV", Bytes{'o', 0, 'x'}, 4, 0, 0x40), 4, {3, 1}, "auto", kFlags},
      {"flagged TIT2 first", frame("TIT2", text_body(0, {"A"}), 4, 0x80, 0), 4, {4, 3}, "first", kFlags},
      {"flagged CHAP", frame("CHAP", u8("x"), 4, 0, 1), 4, {4, 3}, "auto", kFlags},
  });
}

// Credit frames such as TPE1 and TCOM with a "/" are ambiguous going to ID3v2.4. Only "split" (cut
// every value at "/") and "literal" (keep as is) resolve them; a v2.3 target keeps them untouched.
// Genre references are broken into entries for v2.4, but a bad reference is refused even when
// staying in v2.3, where "literal" does not help. TYER becomes TDRC only for exactly four digits.
// TDAT, TIME, TRDA and TSIZ alone have no v2.4 frame.
TEST(Classify, TextFramesFromAnId3v23Source) {
  run({
      {"slash auto", text("TPE1", {"North/South"}), 3, {4, 3}, "auto", kSlash},
      {"slash first", text("TPE1", {"North/South"}), 3, {4, 3}, "first", kSlash},
      {"slash split", text("TPE1", {"North/South"}), 3, {4, 3}, "split", "TPE1=North|South"},
      {"slash literal", text("TPE1", {"North/South"}), 3, {4, 3}, "literal", "TPE1=North/South"},
      {"slash split empty piece", text("TPE1", {"a/"}), 3, {4, 3}, "split", "TPE1=a|"},
      {"slash in second value", text("TCOM", {"A", "B/C"}), 3, {4, 3}, "split", "TCOM=A|B|C"},
      {"slash to v2.3 kept", text("TPE1", {"North/South"}), 3, {3, 0}, "auto", "TPE1=North/South"},
      {"slash TIT2 not a credit", text("TIT2", {"A/B"}), 3, {4, 3}, "auto", "TIT2=A/B"},
      {"genre refs", text("TCON", {"(4)(9)Live"}), 3, {4, 3}, "auto", "TCON=4|9|Live"},
      {"genre literal", text("TCON", {"(4)(9)Live"}), 3, {4, 3}, "literal", "TCON=(4)(9)Live"},
      {"genre bad ref", text("TCON", {"(abc)"}), 3, {4, 3}, "auto", kGenre},
      {"genre bad ref literal", text("TCON", {"(abc)"}), 3, {4, 3}, "literal", "TCON=(abc)"},
      {"genre normalized in v2.3", text("TCON", {"(4)((Live)"}), 3, {3, 0}, "auto", "TCON=(4)((Live)"},
      {"genre v2.3 literal no help", text("TCON", {"(abc)"}), 3, {3, 0}, "literal", kGenre},
      {"year", text("TYER", {"2004"}), 3, {4, 3}, "auto", "TDRC=2004"},
      {"year short", text("TYER", {"04"}), 3, {4, 3}, "auto", kYear},
      {"year with month", text("TYER", {"2004-05"}), 3, {4, 3}, "auto", kYear},
      {"year twice", text("TYER", {"2004", "2005"}), 3, {4, 3}, "first", kYear},
      {"original year", text("TORY", {"1999"}), 3, {4, 3}, "auto", "TDOR=1999"},
      {"year stays in v2.3", text("TYER", {"2004-05"}), 3, {3, 0}, "auto", "TYER=2004-05"},
      {"TDAT to v2.4", text("TDAT", {"0605"}), 3, {4, 3}, "auto", kNoRepresentation},
      {"TIME to v2.4", text("TIME", {"0708"}), 3, {4, 3}, "auto", kNoRepresentation},
      {"TRDA to v2.4", text("TRDA", {"x"}), 3, {4, 3}, "auto", kNoRepresentation},
      {"TSIZ to v2.4", text("TSIZ", {"1"}), 3, {4, 3}, "auto", kNoRepresentation},
      {"TDRC in a v2.3 tag", text("TDRC", {"2004"}), 3, {3, 0}, "auto", kNoRepresentation},
  });
}

// Going down to ID3v2.3, credit values join with "/" unless a value already holds one. Other
// multi-value lists need "first". Genres become "(17)" references followed by at most one
// free-form entry. TDRC "2004-05-06T07:08" is split into TYER "2004", TDAT day-then-month "0605"
// and TIME "0708". Any precision short of that needs "reduce", which keeps the year. TDOR keeps
// only a four-digit year, so "99" fails even with "reduce".
TEST(Classify, TextFramesToId3v23) {
  run({
      {"credits join", text("TPE1", {"A", "B"}), 4, {3, 0}, "auto", "TPE1=A/B"},
      {"credits with slash", text("TPE1", {"A/B", "C"}), 4, {3, 0}, "auto", kOrdered},
      {"credits with slash first", text("TPE1", {"A/B", "C"}), 4, {3, 0}, "first", "TPE1=A/B"},
      {"title list", text("TIT2", {"A", "B"}), 4, {3, 0}, "auto", kOrdered},
      {"title list first", text("TIT2", {"A", "B"}), 4, {3, 0}, "first", "TIT2=A"},
      {"genres", text("TCON", {"17", "Rock"}), 4, {3, 0}, "auto", "TCON=(17)Rock"},
      {"genres free-form first", text("TCON", {"Rock", "17"}), 4, {3, 0}, "auto", kFreeForm},
      {"genres free-form resolved", text("TCON", {"Rock", "17"}), 4, {3, 0}, "first", "TCON=Rock"},
      {"recording time", text("TDRC", {"2004-05-06T07:08"}), 4, {3, 0}, "auto",
       "TYER=2004 TDAT=0605 TIME=0708"},
      {"recording time month", text("TDRC", {"2004-05"}), 4, {3, 0}, "auto",
       "!ID3v2.3 cannot retain this timestamp's complete precision"},
      {"recording time month reduced", text("TDRC", {"2004-05"}), 4, {3, 0}, "reduce", "TYER=2004"},
      {"recording times", text("TDRC", {"2004", "2005"}), 4, {3, 0}, "auto",
       "!Multiple recording timestamps require an archive or first-value decision"},
      {"recording times first", text("TDRC", {"2004", "2005"}), 4, {3, 0}, "first", "TYER=2004"},
      {"recording times reduce", text("TDRC", {"2004-05", "2005"}), 4, {3, 0}, "reduce", "TYER=2004"},
      {"recording time invalid", text("TDRC", {"abcd"}), 4, {3, 0}, "reduce", "!Invalid recording timestamp"},
      {"original date", text("TDOR", {"1999-05-01"}), 4, {3, 0}, "auto",
       "!ID3v2.3 retains only the original release year"},
      {"original date reduce", text("TDOR", {"1999-05-01"}), 4, {3, 0}, "reduce", "TORY=1999"},
      {"original year", text("TDOR", {"1999"}), 4, {3, 0}, "auto", "TORY=1999"},
      {"original year short reduce", text("TDOR", {"99"}), 4, {3, 0}, "reduce",
       "!ID3v2.3 retains only the original release year"},
      {"original years reduce", text("TDOR", {"1999", "2000"}), 4, {3, 0}, "reduce", "TORY=1999"},
      {"TDRL to v2.3", text("TDRL", {"2004"}), 4, {3, 0}, "auto", kNoRepresentation},
      {"TMOO to v2.3", text("TMOO", {"x"}), 4, {3, 0}, "first", kNoRepresentation},
      {"TSOP to v2.3", text("TSOP", {"x"}), 4, {3, 0}, "auto", kNoRepresentation},
  });
}

// IPLS and TIPL map to each other across versions as role/name pairs. Each must be native to its
// source version and hold an even number of entries. TMCL has no v2.3 frame. An empty body fails
// before anything else is checked.
TEST(Classify, CreditFrames) {
  run({
      {"TMCL to v2.3", text("TMCL", {"guitar", "A"}), 4, {3, 0}, "auto",
       "!Musician credits have no distinct ID3v2.3 frame"},
      {"TMCL stays", text("TMCL", {"guitar", "A"}), 4, {4, 3}, "auto", "TMCL=guitar|A"},
      {"IPLS to v2.4", text("IPLS", {"mix", "B"}), 3, {4, 3}, "auto", "TIPL=mix|B"},
      {"IPLS stays", text("IPLS", {"mix", "B"}), 3, {3, 0}, "auto", "IPLS=mix|B"},
      {"TIPL to v2.3", text("TIPL", {"mix", "B"}), 4, {3, 0}, "auto", "IPLS=mix|B"},
      {"IPLS in v2.4", text("IPLS", {"mix", "B"}), 4, {4, 3}, "auto",
       "!Credit frame is not native to the source version"},
      {"TIPL in v2.3", text("TIPL", {"mix", "B"}), 3, {3, 0}, "auto",
       "!Credit frame is not native to the source version"},
      {"odd entries", text("IPLS", {"mix", "B", "x"}), 3, {4, 3}, "auto",
       "!Involved-person entries must be role/name pairs"},
      {"empty body", frame("TIPL", {}), 4, {4, 3}, "auto", "!Missing encoding"},
  });
}

// 7 identifiers times 5 resolutions gives 35 rows. Each must be refused the same way whatever the
// resolution.
TEST(Classify, OtherIdentifiersHaveNoRepresentation) {
  std::vector<Case> cases;
  for (std::string_view id : {"CHAP", "CTOC", "RVA2", "EQU2", "RVAD", "LINK", "XYZ1"}) {
    for (std::string_view resolution : {"auto", "first", "literal", "split", "reduce"}) {
      cases.push_back({std::string(id), frame(id, u8("abc")), 4, {3, 1}, std::string(resolution),
                       kNoRepresentation});
    }
  }
  run(cases);
}

// Checks custom text and how the body layout is validated. COMM and USER need three language bytes
// after the encoding byte. APIC needs a terminated MIME type and then a picture type byte. SYLT,
// OWNE and COMR fail when they end too early. UTF-16 text without a BOM is refused, and so is an
// encoding byte of 7.
TEST(Classify, CustomTextAndBodyChecks) {
  // Encoding byte 0, then description "d" and the values "a" and "b", each separated by a zero
  // byte.
  const Bytes two_values = cat({{0}, u8("d"), {0}, u8("a"), {0}, u8("b")});
  run({
      {"custom two to v2.3", frame("TXXX", two_values), 4, {3, 0}, "auto",
       "!ID3v2.3 custom text supports only one value"},
      {"custom two first", frame("TXXX", two_values), 4, {3, 0}, "first", "TXXX=d|a"},
      {"custom two to v2.4", frame("TXXX", two_values), 4, {4, 3}, "auto", "TXXX=d|a|b"},
      {"custom without terminator", frame("TXXX", cat({{0}, u8("d")})), 4, {4, 3}, "auto",
       "!Missing text terminator"},
      {"custom empty", frame("TXXX", {}), 4, {4, 3}, "auto", "!Missing encoding"},
      {"comment of 3 bytes", frame("COMM", Bytes{0, 'e', 'n'}), 4, {4, 3}, "auto", "!Truncated language text"},
      {"comment without terminator", frame("COMM", cat({{0}, u8("engdesc")})), 4, {4, 3}, "auto",
       "!Missing text terminator"},
      {"terms of 3 bytes", frame("USER", Bytes{0, 'e', 'n'}), 4, {4, 3}, "auto", "!Truncated language text"},
      {"picture without type", frame("APIC", cat({{0}, u8("image/png"), {0}})), 4, {4, 3}, "auto",
       "!Missing picture type"},
      {"picture without MIME end", frame("APIC", cat({{0}, u8("image/png")})), 4, {4, 3}, "auto",
       "!Missing text terminator"},
      {"lyrics of 5 bytes", frame("SYLT", cat({{0}, u8("eng"), {2}})), 4, {4, 3}, "auto",
       "!Truncated synchronized lyrics"},
      {"ownership date", frame("OWNE", cat({{0}, u8("USD1"), {0}, u8("2004050")})), 4, {4, 3}, "auto",
       "!Truncated ownership date"},
      {"commercial date", frame("COMR", cat({{0}, u8("USD1"), {0}, u8("2004")})), 4, {4, 3}, "auto",
       "!Truncated commercial date"},
      {"empty picture", frame("APIC", {}), 4, {4, 3}, "auto", "!Missing encoding"},
      {"empty title", frame("TIT2", {}), 4, {4, 3}, "auto", "!Missing encoding"},
      {"title without mark", frame("TIT2", Bytes{1, 'A', 0}), 4, {4, 3}, "auto",
       "!UTF-16 ID3 text requires a BOM"},
      {"unsupported encoding", frame("TIT2", Bytes{7, 'A'}), 4, {4, 3}, "auto", "!Unsupported ID3 text encoding"},
  });
}

TEST(Classify, TargetEncodingIsAppliedToEveryWrittenText) {
  // U+20AC in UTF-16LE.
  const Bytes euro_comment = cat({{1}, u8("eng"), u16bom(""), {0, 0}, {0xFF, 0xFE, 0xAC, 0x20}});
  // PRIV has no encoding byte, so a target encoding of 2 leaves it alone, while COMM and TIT2 fail
  // under it.
  run({
      {"euro to Latin-1", frame("COMM", euro_comment), 4, {3, 0}, "auto", "!Text is not representable in Latin-1"},
      {"comment to UTF-16BE", frame("COMM", cat({{0}, u8("eng"), {0}, u8("x")})), 4, {4, 2}, "auto",
       "!Invalid encoding"},
      {"title to UTF-16BE", text("TIT2", {"x"}), 4, {4, 2}, "auto", "!Invalid encoding"},
      {"priv to UTF-16BE", frame("PRIV", Bytes{'o', 0, 'x'}), 4, {4, 2}, "auto", "PRIV=|x"},
  });
  // An empty UTF-8 title written with encoding 1 still gets a byte-order mark: the body is 01 FF
  // FE and nothing else.
  const auto empty_title = frame("TIT2", Bytes{3});
  auto empty = classify_frame_for_target(empty_title, 4, {3, 1}, "auto");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)[0].whole_body(), test::hex("01 FF FE"));
  // Two Latin-1 values rewritten in encoding 1: FF FE, then "A" as 41 00, a two-byte zero
  // separator, then "B" as 42 00. Only the first value carries the mark.
  const auto two_titles = text("TIT2", {"A", "B"}, 0);
  auto two = classify_frame_for_target(two_titles, 4, {4, 1}, "auto");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ((*two)[0].whole_body(), test::hex("01 FF FE 41 00 00 00 42 00"));
}

// A reference is a decimal 0 to 255 (leading zeros are kept, so "(007)" gives "007") or uppercase
// RX or CR. "((" escapes a refinement that starts with "(". Text before any reference is plain
// text, so "Rock (4)" stays whole. A parenthesized word after references, such as "(4)(Live)", is
// refused.
TEST(LegacyGenre, ParsesReferencesAndRefinement) {
  struct GenreCase {
    std::string value;
    std::string expected;  // entries joined by "|", or "!" and the sentence
  };
  const std::vector<GenreCase> cases{
      {"(4)(9)Live", "4|9|Live"}, {"(RX)(CR)", "RX|CR"},    {"((Live)", "(Live)"},
      {"(4)((Live)", "4|(Live)"}, {"Rock (4)", "Rock (4)"}, {"(007)", "007"},
      {"(255)", "255"},           {"", ""},                 {"()", kGenre},
      {"(4", kGenre},             {"(256)", kGenre},        {"(+4)", kGenre},
      {"(4)(Live)", kGenre},      {"(rx)", kGenre},         {"(-1)", kGenre},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = parse_legacy_genre(c.value);
    std::string rendered;
    if (!got.ok()) {
      rendered = "!" + got.error();
    } else {
      // Entries are joined with "|", so zero entries and one empty entry both render as "".
      for (std::size_t i = 0; i < got->size(); ++i) rendered += (i ? "|" : "") + (*got)[i];
    }
    EXPECT_EQ(rendered, c.expected);
  }
  // Empty input gives one empty entry, which the join above cannot tell apart from none.
  EXPECT_EQ(parse_legacy_genre("")->size(), 1u);
}

// References are written in parentheses first, followed by at most one refinement. A refinement
// starting with "(" is doubled to "((". "256" is no valid reference and is written as text. A
// free-form entry before anything else is refused, including an empty one.
TEST(LegacyGenre, FormatsReferencesBeforeOneRefinement) {
  EXPECT_EQ(*format_legacy_genres({"17", "RX", "Rock"}), "(17)(RX)Rock");
  EXPECT_EQ(*format_legacy_genres({"(Live)"}), "((Live)");
  EXPECT_EQ(*format_legacy_genres({"256"}), "256");
  EXPECT_EQ(*format_legacy_genres({}), "");
  EXPECT_EQ(*format_legacy_genres({""}), "");
  EXPECT_EQ("!" + format_legacy_genres({"Rock", "17"}).error(), kFreeForm);
  EXPECT_EQ("!" + format_legacy_genres({"Rock", "Pop"}).error(), kFreeForm);
  EXPECT_EQ("!" + format_legacy_genres({"", "17"}).error(), kFreeForm);
}

// frame_id_listed matches whole space-separated tokens only. all_four_digit_years is true for an
// empty list and accepts "0000".
TEST(Classify, ListHelpers) {
  EXPECT_TRUE(frame_id_listed("AENC ENCR", "ENCR"));
  EXPECT_FALSE(frame_id_listed("AENC ENCR", "ENC"));
  EXPECT_FALSE(frame_id_listed("AENC ENCR", "AENC ENCR"));
  EXPECT_TRUE(all_four_digit_years({}));
  EXPECT_TRUE(all_four_digit_years({"2004", "0000"}));
  EXPECT_FALSE(all_four_digit_years({"2004", "204"}));
  EXPECT_TRUE(any_value_has_slash({"a", "b/"}));
  EXPECT_FALSE(any_value_has_slash({"a", "b"}));
}

}  // namespace
}  // namespace tesk::compat
