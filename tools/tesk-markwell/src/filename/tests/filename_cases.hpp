/*
 * Builds the rows the file-name tests run, each pairing a label, a request as JSON text and the
 * exact report text the entry must write back. Most requests are built as JSON objects through
 * request and titled and then serialized with json_text. Rows that need shapes request cannot
 * build, such as an absent format, a non-object request or a non-object fields value, give raw
 * JSON instead. Expected reports come from named and refused or are written out whole, and the k
 * constants repeat render.cpp's failure sentences byte for byte.
 */
#pragma once
// The requests of the file-name tests and their exact reports, one row each. The fuzz seeds of filename_request
// are written from the same rows (fuzz/seeds/filename_seeds.cpp).

#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace tesk::filename::cases {

using json::Object;
using json::Value;

// Expected reports, written out by hand so the writer of the entry is checked too.
inline std::string named(std::string_view filename) {
  // The filename goes in unescaped. Rows therefore use only names with no quote, backslash or
  // control, which the renderer never emits, and rows with non-ASCII names such as repeated é
  // expect the writer to output those bytes as they are.
  return R"({"ok":true,"filename":")" + std::string(filename) + R"("})";
}
// The same holds for failure sentences: their % signs and en dashes appear raw in the expected
// text.
inline std::string refused(std::string_view error) { return R"({"ok":false,"error":")" + std::string(error) + R"("})"; }

// Serializes a built request into the text the entry receives.
inline std::string json_text(const Value& value) { return tesk::json::to_text(value); }

// Keys go in the order template, extension, fields. A null extension, the default, leaves the key
// out so the renderer's mp3 default applies, while any non-null one, even a number, is written.
inline Value request(std::string_view format, Object fields, Value extension = Value()) {
  Object r;
  r.append("template", std::string(format));
  if (!extension.is_null()) r.append("extension", std::move(extension));
  r.append("fields", std::move(fields));
  return Value(std::move(r));
}

// A request whose only field is the title and which has no extension.
inline Value titled(std::string_view format, std::string_view title) {
  return request(format, Object{{"title", std::string(title)}});
}

// Failure sentences shared by several rows; each must match its render.cpp counterpart byte for
// byte, en dashes included.
inline const std::string kArtistTitle = "Fill these fields before saving: artist, title";
inline const std::string kProvider = "Karaoke provider must be 1\u20133 ASCII letters or digits";
inline const std::string kFormatBounds =
    "Filename formats must contain 1\u2013512 UTF-8 bytes and no control characters";
inline const std::string kTooLong =
    "Generated filename exceeds 240 UTF-8 bytes. Choose shorter fields or a shorter format";
inline const std::string kScanTooLong = "Generated filename is too long. Choose shorter fields or a shorter format";
inline const std::string kBounds = "Metadata value exceeds filename input bounds";
inline const std::string kWinamp =
    "Winamp functions are not supported. Brackets are literal characters, not optional groups";
inline const std::string kPercent = "Use %% for a literal percent sign";

// Returns n copies of unit. With the two-byte é, 118 copies make 236 bytes, the most that fits
// before ".mp3".
inline std::string repeat(std::string_view unit, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += unit;
  return text;
}

// One row: what is its label, request is fed to the entry, and report is the exact text expected
// back.
struct Case {
  std::string what;
  std::string request;  // JSON text
  std::string report;
};

// Builds a fresh vector on each call, so the tests and the seed writer never share or change each
// other's rows.
inline std::vector<Case> cases() {
  // Both fields that the name-form and letter-code rows read, so those rows never report a missing
  // field.
  const Object at{{"artist", "Artist"}, {"title", "Title"}};
  // The length rows trace each limit. A 510-space tail after %t makes a 512-byte format that trims
  // to T, while 511 spaces make 513 bytes and fail. A 4096-byte title passes the scan limit but
  // fails at 240. A 4097-byte title fails the scan limit before %a is seen as missing, and 65537
  // bytes fail the input bound.
  std::vector<Case> c = {
      {"two fields and a literal",
       json_text(request("%a - %t", {{"artist", "The Lanterns"}, {"title", "Night Bus"}}, "MP3")),
       R"({"ok":true,"filename":"The Lanterns - Night Bus.mp3"})"},
      {"track cut at its solidus", json_text(request("%n. %t", {{"track", "03/12"}, {"title", "Intro"}})),
       named("03. Intro.mp3")},
      {"track cut before trimming", json_text(request("%n-%t", {{"track", " 7 /12"}, {"title", "  Intro "}})),
       named("7-Intro.mp3")},
      {"track of a total only", json_text(request("%n %t", {{"track", "/12"}, {"title", "T"}})),
       refused("Fill these fields before saving: track")},
      {"one empty field", json_text(request("%a - %t", {{"artist", "A"}, {"title", ""}})),
       refused("Fill these fields before saving: title")},
      {"two empty fields", json_text(request("%a - %t", {})), refused(kArtistTitle)},
      {"missing keys in byte order, once each", json_text(request("%t %l %p %title%", {})),
       refused("Fill these fields before saving: album, karaokeProvider, title")},
      {"a number counts as empty", json_text(request("%t %y", {{"title", "T"}, {"year", 1999}})),
       refused("Fill these fields before saving: year")},
      {"provider normalized", json_text(request("%t [%p]", {{"title", "Title"}, {"karaokeProvider", " sc "}})),
       named("Title [SC].mp3")},
      {"provider name forms", json_text(request("%provider%-%karaokeProvider%", {{"karaokeProvider", "z9"}})),
       named("Z9-Z9.mp3")},
      {"provider too long", json_text(request("%t [%p]", {{"title", "Title"}, {"karaokeProvider", "ABCD"}})),
       refused(kProvider)},
      {"provider not ASCII", json_text(request("%t [%p]", {{"title", "Title"}, {"karaokeProvider", "\u00c9"}})),
       refused(kProvider)},
      {"provider empty", json_text(request("%t [%p]", {{"title", "Title"}, {"karaokeProvider", " "}})),
       refused("Fill these fields before saving: karaokeProvider")},
      {"name forms back to back", json_text(request("%artist%%title%", at)), named("ArtistTitle.mp3")},
      {"letter codes back to back", json_text(request("%a%t", at)), named("ArtistTitle.mp3")},
      {"every name form",
       json_text(request("%album%%year%%track%%tracknumber%%genre%%comment%",
                         {{"album", "L"}, {"year", "Y"}, {"track", "N"}, {"genre", "G"}, {"comment", "C"}})),
       named("LYNNGC.mp3")},
      {"every letter code",
       json_text(
           request("%l%y%n%g%c", {{"album", "L"}, {"year", "Y"}, {"track", "N"}, {"genre", "G"}, {"comment", "C"}})),
       named("LYNGC.mp3")},
      {"percent pair after a code", json_text(request("%a%%", at)), named("Artist%.mp3")},
      {"lone percent sign", json_text(request("%", at)), refused(kPercent)},
      {"trailing percent sign", json_text(request("100%", at)), refused(kPercent)},
      {"name forms match with case", json_text(request("%Artist%", at)),
       refused("Unknown filename placeholder: %Artist%")},
      {"letter codes match with case", json_text(request("%A", at)), refused("Unknown filename placeholder: %A")},
      {"two letters between percent signs are a name", json_text(request("%at%", at)),
       refused("Unknown filename placeholder: %at%")},
      {"an unknown code is one character", json_text(request("%\u00e9t", at)),
       refused("Unknown filename placeholder: %\u00e9")},
      {"a code followed by letters", json_text(request("%title", at)), named("Titleitle.mp3")},
      {"a literal dollar sign", json_text(request("%a $t", at)), refused(kWinamp)},
      {"scan failures come before missing fields", json_text(request("%a $", {})), refused(kWinamp)},
      {"brackets are literal", json_text(request("%a [live]", at)), named("Artist [live].mp3")},
      {"unsafe characters in a value", json_text(titled("%t", "AC/DC: Live?")), named("AC_DC_ Live_.mp3")},
      {"unsafe characters in the format", json_text(request("%a/%t\"*:<>?\\|", at)), named("Artist_Title________.mp3")},
      {"C1 control inside a value", json_text(titled("%t", "A\u0085B\tC\u007fD")), named("A_B_C_D.mp3")},
      {"trailing spaces and full stops", json_text(titled("%t", "Song. . ")), named("Song.mp3")},
      {"leading full stop stays", json_text(titled("%t", ".hidden")), named(".hidden.mp3")},
      {"extension not doubled", json_text(titled("%t", "Mix.mp3")), named("Mix.mp3")},
      {"extension removed ignoring case", json_text(titled("%t", "Live.MP3")), named("Live.mp3")},
      {"edges trimmed again after the extension", json_text(titled("%t", "Mix .mp3")), named("Mix.mp3")},
      {"reserved name", json_text(titled("%t", "nul")), named("_nul.mp3")},
      {"reserved port", json_text(titled("%t", "COM1")), named("_COM1.mp3")},
      {"reserved with a dot", json_text(titled("%t", "aux.live")), named("_aux.live.mp3")},
      {"reserved before trailing white space", json_text(titled("%t", "Lpt9 \u3000.x")), named("_Lpt9 \u3000.x.mp3")},
      {"reserved mixed case", json_text(titled("%t", "Con")), named("_Con.mp3")},
      {"port zero is free", json_text(titled("%t", "COM0")), named("COM0.mp3")},
      {"longer name is free", json_text(titled("%t", "console")), named("console.mp3")},
      {"white space only", json_text(titled("%t", " \u3000\t")), refused("Fill these fields before saving: title")},
      {"only full stops and spaces", json_text(titled("%t", ". .")), refused("The format produces an empty filename")},
      {"only the extension", json_text(titled("%t", ".MP3")), refused("The format produces an empty filename")},
      {"question mark", json_text(titled("%t", "?")), named("_.mp3")},
      {"extension empty", json_text(request("%t", {{"title", "T"}}, "")), refused("Unsupported audio extension")},
      {"extension with its dot", json_text(request("%t", {{"title", "T"}}, ".mp3")),
       refused("Unsupported audio extension")},
      {"extension unknown", json_text(request("%t", {{"title", "T"}}, "mp3 ")), refused("Unsupported audio extension")},
      {"extension lowered", json_text(request("%t", {{"title", "T"}}, "FLAC")), named("T.flac")},
      {"extension with a plus", json_text(request("%t", {{"title", "T"}}, "MP+")), named("T.mp+")},
      {"extension not a string", json_text(request("%t", {{"title", "T"}}, 3)), named("T.mp3")},
      {"extension absent", json_text(titled("%t", "T")), named("T.mp3")},
      {"extension checked before fields", R"({"template":"%t","extension":"txt"})",
       refused("Unsupported audio extension")},
      {"236 ASCII characters", json_text(titled("%t", std::string(236, 'x'))), named(std::string(236, 'x') + ".mp3")},
      {"237 ASCII characters", json_text(titled("%t", std::string(237, 'x'))), refused(kTooLong)},
      {"prefix counts toward the limit", json_text(titled("%t", "nul." + std::string(232, 'x'))), refused(kTooLong)},
      {"118 two-byte characters", json_text(titled("%t", repeat("\u00e9", 118))),
       named(repeat("\u00e9", 118) + ".mp3")},
      {"one byte over", json_text(titled("%t", repeat("\u00e9", 118) + "a")), refused(kTooLong)},
      {"value at the scan limit", json_text(titled("%t", std::string(4096, 'x'))), refused(kTooLong)},
      {"value over the scan limit", json_text(request("%t%a", {{"title", std::string(4097, 'x')}})),
       refused(kScanTooLong)},
      {"value at the input bound", json_text(titled("%t", std::string(65536, 'x'))), refused(kScanTooLong)},
      {"value over the input bound", json_text(titled("%t", std::string(65537, 'x'))), refused(kBounds)},
      {"value holding NUL", json_text(titled("%t", std::string("a\0b", 3))), refused(kBounds)},
      {"unselected values are not read",
       json_text(request("%t", {{"title", "T"}, {"artist", std::string(70000, 'x')}})), named("T.mp3")},
      {"format of 512 bytes", json_text(titled("%t" + std::string(510, ' '), "T")), named("T.mp3")},
      {"format of 513 bytes", json_text(titled("%t" + std::string(511, ' '), "T")), refused(kFormatBounds)},
      {"format empty", json_text(titled("", "T")), refused(kFormatBounds)},
      {"format holding a C1 control", json_text(titled("%t\u0080", "T")), refused(kFormatBounds)},
      {"format holding a tab", json_text(titled("%t\t", "T")), refused(kFormatBounds)},
      {"format without placeholders", json_text(titled("a %% b", "T")),
       refused("Include at least one field, such as %a or %t")},
      {"format absent", R"({"fields":{"title":"T"}})", refused("Provide a filename format")},
      {"format not a string", R"({"template":1,"extension":"","fields":5})", refused("Provide a filename format")},
      {"request not an object", R"(["%t"])", refused("Provide a filename format")},
      {"fields absent", R"({"template":"%t"})", refused("Provide metadata fields")},
      {"fields not an object", R"({"template":"%t","fields":["T"]})", refused("Provide metadata fields")},
      {"smart form", R"({"action":"smart","template":"%t","fields":{"title":"T"}})",
       refused("Provide the original filename")},
      {"action matched with case", R"({"action":"Smart","template":"%t","fields":{"title":"T"}})", named("T.mp3")},
  };
  // The last rows route by action: only the exact string "smart" leaves the template path, so
  // "Smart" renders as a template request and gives T.mp3. Other rows fix the order of the checks:
  // a non-string format fails before its empty extension and non-object fields, and an unsupported
  // extension fails before absent fields.
  return c;
}

}  // namespace tesk::filename::cases
