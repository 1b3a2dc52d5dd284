#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/entry.hpp"
#include "lib/json.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace {

using tesk::json::Object;
using tesk::json::Value;

struct Answer {
  int calls = 0;
  std::string report;
  bool result_null = false;
  std::uint64_t result_len = 1;
};

void capture(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result,
             std::uint64_t result_len, void* ctx) {
  auto* answer = static_cast<Answer*>(ctx);
  ++answer->calls;
  answer->report.assign(reinterpret_cast<const char*>(report), report_len);
  answer->result_null = result == nullptr;
  answer->result_len = result_len;
}

Answer call(const void* data, std::uint64_t size) {
  Answer answer;
  filename_request(static_cast<const std::uint8_t*>(data), size, capture, &answer);
  return answer;
}

// The report text, checked to be the one answer the entry gives.
std::string report_of(std::string_view request) {
  const Answer answer = call(request.data(), request.size());
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.result_null);
  EXPECT_EQ(answer.result_len, 0u);
  return answer.report;
}

// Expected reports, written out by hand so the writer of the entry is checked too.
std::string named(std::string_view filename) { return R"({"ok":true,"filename":")" + std::string(filename) + R"("})"; }
std::string refused(std::string_view error) { return R"({"ok":false,"error":")" + std::string(error) + R"("})"; }

std::string json_text(const Value& value) { return tesk::json::to_text(value); }

Value request(std::string_view format, Object fields, Value extension = Value()) {
  Object r;
  r.append("template", std::string(format));
  if (!extension.is_null()) r.append("extension", std::move(extension));
  r.append("fields", std::move(fields));
  return Value(std::move(r));
}

Value titled(std::string_view format, std::string_view title) {
  return request(format, Object{{"title", std::string(title)}});
}

const std::string kArtistTitle = "Fill these fields before saving: artist, title";
const std::string kProvider = "Karaoke provider must be 1\u20133 ASCII letters or digits";
const std::string kFormatBounds = "Filename formats must contain 1\u2013512 UTF-8 bytes and no control characters";
const std::string kTooLong = "Generated filename exceeds 240 UTF-8 bytes. Choose shorter fields or a shorter format";
const std::string kScanTooLong = "Generated filename is too long. Choose shorter fields or a shorter format";
const std::string kBounds = "Metadata value exceeds filename input bounds";
const std::string kWinamp =
    "Winamp functions are not supported. Brackets are literal characters, not optional groups";
const std::string kPercent = "Use %% for a literal percent sign";

std::string repeat(std::string_view unit, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += unit;
  return text;
}

struct Case {
  std::string what;
  std::string request;  // JSON text
  std::string report;
};

std::vector<Case> cases() {
  const Object at{{"artist", "Artist"}, {"title", "Title"}};
  std::vector<Case> c = {
      {"two fields and a literal", json_text(request("%a - %t", {{"artist", "The Lanterns"}, {"title", "Night Bus"}},
                                                     "MP3")),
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
      {"every name form", json_text(request("%album%%year%%track%%tracknumber%%genre%%comment%",
                                            {{"album", "L"}, {"year", "Y"}, {"track", "N"}, {"genre", "G"},
                                             {"comment", "C"}})),
       named("LYNNGC.mp3")},
      {"every letter code", json_text(request("%l%y%n%g%c", {{"album", "L"}, {"year", "Y"}, {"track", "N"},
                                                             {"genre", "G"}, {"comment", "C"}})),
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
      {"unsafe characters in the format", json_text(request("%a/%t\"*:<>?\\|", at)),
       named("Artist_Title________.mp3")},
      {"C1 control inside a value", json_text(titled("%t", "A\u0085B\tC\u007fD")), named("A_B_C_D.mp3")},
      {"trailing spaces and full stops", json_text(titled("%t", "Song. . ")), named("Song.mp3")},
      {"leading full stop stays", json_text(titled("%t", ".hidden")), named(".hidden.mp3")},
      {"extension not doubled", json_text(titled("%t", "Mix.mp3")), named("Mix.mp3")},
      {"extension removed ignoring case", json_text(titled("%t", "Live.MP3")), named("Live.mp3")},
      {"edges trimmed again after the extension", json_text(titled("%t", "Mix .mp3")), named("Mix.mp3")},
      {"reserved name", json_text(titled("%t", "nul")), named("_nul.mp3")},
      {"reserved port", json_text(titled("%t", "COM1")), named("_COM1.mp3")},
      {"reserved with a dot", json_text(titled("%t", "aux.live")), named("_aux.live.mp3")},
      {"reserved before trailing white space", json_text(titled("%t", "Lpt9 \u3000.x")),
       named("_Lpt9 \u3000.x.mp3")},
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
      {"118 two-byte characters", json_text(titled("%t", repeat("\u00e9", 118))), named(repeat("\u00e9", 118) + ".mp3")},
      {"one byte over", json_text(titled("%t", repeat("\u00e9", 118) + "a")), refused(kTooLong)},
      {"value at the scan limit", json_text(titled("%t", std::string(4096, 'x'))), refused(kTooLong)},
      {"value over the scan limit", json_text(request("%t%a", {{"title", std::string(4097, 'x')}})),
       refused(kScanTooLong)},
      {"value at the input bound", json_text(titled("%t", std::string(65536, 'x'))), refused(kScanTooLong)},
      {"value over the input bound", json_text(titled("%t", std::string(65537, 'x'))), refused(kBounds)},
      {"value holding NUL", json_text(titled("%t", std::string("a\0b", 3))), refused(kBounds)},
      {"unselected values are not read", json_text(request("%t", {{"title", "T"}, {"artist", std::string(70000, 'x')}})),
       named("T.mp3")},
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
  return c;
}

// The same request as a GCF snapshot.
std::string as_gcf(const std::string& json) {
  std::string out;
  const bool ok = structured_transcode(
      reinterpret_cast<const std::uint8_t*>(json.data()), json.size(), 1,
      [](const std::uint8_t* bytes, std::uint64_t len, void* ctx) {
        static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(bytes), len);
      },
      &out);
  EXPECT_TRUE(ok) << json.substr(0, 200);
  return out;
}

TEST(FilenameRequest, RendersTheTable) {
  for (const Case& c : cases()) EXPECT_EQ(report_of(c.request), c.report) << c.what;
}

TEST(FilenameRequest, GcfRequestsAnswerAsJson) {
  for (const Case& c : cases()) {
    const std::string gcf = as_gcf(c.request);
    ASSERT_TRUE(gcf.starts_with("GCF")) << c.what;
    EXPECT_EQ(report_of(gcf), c.report) << c.what;
  }
}

TEST(FilenameRequest, BufferBounds) {
  const std::string head = R"({"template":"%t","fields":{"title":"A"},"pad":")";
  std::string largest = head + std::string(524288 - head.size() - 2, 'x') + R"("})";
  ASSERT_EQ(largest.size(), 524288u);
  EXPECT_EQ(report_of(largest), named("A.mp3"));
  largest.insert(largest.size() - 2, "x");
  EXPECT_EQ(report_of(largest), refused("Invalid filename request buffer"));

  for (const std::uint64_t length : {0, 2}) {
    const Answer answer = call(nullptr, length);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.report, refused("Invalid filename request buffer"));
  }
  // Present but empty: neither JSON nor GCF.
  const std::string empty;
  EXPECT_EQ(report_of(empty), refused(tesk::structured_decode(empty, 524288).error()));
}

TEST(FilenameRequest, DecoderSentencesPassUnchanged) {
  for (const std::string& text : {std::string("{\"template\":\"%t\xff\"}"), std::string("{\"template\""),
                                 std::string("GCF profile=generic\nbroken")}) {
    const auto decoded = tesk::structured_decode(text, 524288);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(report_of(text), json_text(Value(tesk::error_report(decoded.error())))) << text;
  }
}

TEST(FilenameRequest, InternalFailureIsReported) {
  const std::string text = json_text(titled("%t", "T"));
  tesk::testing::force_internal_failure_once();
  EXPECT_EQ(report_of(text), refused("Markwell internal failure"));
  EXPECT_EQ(report_of(text), named("T.mp3"));
}

TEST(FilenameRequest, NullCallbackDoesNothing) {
  const std::string text = json_text(titled("%t", "T"));
  Answer untouched;
  filename_request(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr, &untouched);
  filename_request(nullptr, 0, nullptr, &untouched);
  EXPECT_EQ(untouched.calls, 0);
  EXPECT_TRUE(untouched.report.empty());
}

TEST(FilenameRequest, ThreadsAnswerAsOneThread) {
  const std::vector<Case> table = cases();
  std::vector<std::string> expected;
  for (const Case& c : table) expected.push_back(report_of(c.request));
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 1000; ++round) {
        for (std::size_t i = 0; i < table.size(); ++i) {
          // The few rows of long values time the allocator, not the renderer; one thread alone renders them.
          if (table[i].request.size() > 8192) continue;
          const Answer answer = call(table[i].request.data(), table[i].request.size());
          if (answer.calls != 1 || answer.report != expected[i]) ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
