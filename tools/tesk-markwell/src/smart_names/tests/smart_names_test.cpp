// The smart form of filename_request, through the C entry, compared on the exact report bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "tesk_markwell.h"
#include "unicode_data/unicode_data.hpp"

namespace {

// Matches the callback shape filename_request takes. It copies the report bytes into the
// std::string passed as ctx and ignores the second byte range.
void capture(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t*, std::uint64_t, void* ctx) {
  static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(report), report_len);
}

// Returns the report exactly as the entry delivered it. If the callback were never called the
// result would stay empty, which no expected report matches.
std::string answer(const std::string& request) {
  std::string report;
  filename_request(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), capture, &report);
  return report;
}

// Writes text as a JSON string value with its quotes and escapes, so names holding quotes,
// backslashes or controls can be spliced into request text.
std::string json_string(std::string_view text) {
  std::string out;
  tesk::json::write_string(text, out);
  return out;
}

// A smart request: the name, the rules as JSON text and any further members (",\"index\":4").
std::string smart(std::string_view name, std::string_view rules, std::string_view more = "") {
  return R"~({"action":"smart","name":)~" + json_string(name) + R"~(,"rules":)~" + std::string(rules) +
         std::string(more) + "}";
}

// The exact bytes of a success report: ok first, then filename, with no spaces.
std::string named(std::string_view filename) { return R"~({"ok":true,"filename":)~" + json_string(filename) + "}"; }
// The exact bytes of a refusal: ok false, then the error sentence.
std::string refused(std::string_view error) { return R"~({"ok":false,"error":)~" + json_string(error) + "}"; }

// Joins n copies; repeat("ä", 3) is six bytes but three characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += unit;
  return text;
}

// These must equal the library's sentences byte for byte, because whole reports are compared.
const std::string kUnsafe =
    "Name is empty, hidden, has unsafe characters, or starts/ends with a space or dot. Adjust the rules";
const std::string kReserved = "Name is reserved on Windows";
const std::string kBounded = "Provide one bounded local filename";
const std::string kNoExtension = "An audio extension is required";
const std::string kBadExtension = "Invalid extension";
const std::string kMalformed = "Use $1, ${name}, or $$ in regex replacement text";
const std::string kIntermediate = "Intermediate filename exceeds 4,096 UTF-8 bytes";
const std::string kOversizedReplacement = "Replacement produces an oversized filename";
const std::string kFinal = "Filename exceeds 240 UTF-8 bytes";

// One case: a label for the failure trace, the full request text and the exact report expected.
struct Row {
  std::string label;
  std::string request;
  std::string report;
};

// Built fresh on each call and used by both the table test and the thread test. For "number
// prefix", start 1 plus index 4 times step 1 gives 5, padded to "05". For "number suffix", 1 + 127
// × 10 gives 1271 at width 4. For "reserved after the rules", removeFirst 1 turns "xcon" into
// "con".
std::vector<Row> table() {
  // One character but four bytes, so the rows using it separate byte limits from character counts.
  const std::string emoji = "\U0001F600";            // four bytes
  // Each "a" replaced by this run adds 512 bytes and 128 characters, so eight make exactly 4,096
  // bytes, and removeFirst 1000 then leaves 1024 − 1000 = 24 emoji. An unmatched "x" after them
  // makes 4,097 bytes at the final check of find and replace. An "x" in front passes the bound
  // during the last expansion and gives the replacement error instead. Adding a one-byte prefix,
  // or the default two-digit suffix "01", to the 4,096 bytes fails after those steps.
  const std::string emoji_run = repeat(emoji, 128);  // 512 bytes, the longest rule text
  // More traced rows: a 1,024-byte source passes the source limit, but its 1,020-byte stem plus
  // ".mp3" exceeds 240 unless removeFirst 1000 leaves 20 bytes. 236 bytes plus ".mp3" is exactly
  // 240. removeFirst 5 with removeLast 5 empties the 8-character "Track 01". "x*" over "äb"
  // matches empty before, between and after the two characters, giving "-ä-b-". The 512-byte
  // suffix is accepted as text, but with prefix "x" it makes 1 + 512 + 4 = 517 bytes.
  return {
      {"unchanged, extension keeps its case", smart("Track 01.MP3", "{}"), named("Track 01.MP3")},
      {"colon", smart("a:b.mp3", "{}"), refused(kUnsafe)},
      {"trailing space", smart("song .mp3", "{}"), refused(kUnsafe)},
      {"hidden", smart(".hidden.mp3", "{}"), refused(kUnsafe)},
      {"hidden, first removed", smart(".hidden.mp3", R"~({"removeFirst":1})~"), named("hidden.mp3")},
      {"find ignores case", smart("Track 01.MP3", R"~({"find":"track","replace":"Song"})~"), named("Song 01.MP3")},
      {"find with matchCase", smart("Track 01.MP3", R"~({"find":"track","replace":"Song","matchCase":true})~"),
       named("Track 01.MP3")},
      {"literal dot", smart("a.b.c.mp3", R"~({"find":".","replace":"-"})~"), named("a-b-c.mp3")},
      {"regex dot", smart("a.b.c.mp3", R"~({"find":".","replace":"-","regex":true})~"), named("-----.mp3")},
      {"group", smart("Track 01.mp3", R"~({"find":"(\\d+)","replace":"#$1","regex":true})~"), named("Track #01.mp3")},
      {"unbraced run", smart("Track 01.mp3", R"~({"find":"(\\d+)","replace":"$1st","regex":true})~"),
       refused("Unknown regex capture: 1st")},
      {"braced", smart("Track 01.mp3", R"~({"find":"(\\d+)","replace":"${1}st","regex":true})~"),
       named("Track 01st.mp3")},
      {"lone dollar", smart("Track 01.mp3", R"~({"find":"(\\d+)","replace":"$","regex":true})~"), refused(kMalformed)},
      {"open brace", smart("Track 01.mp3", R"~({"find":"(\\d+)","replace":"${1","regex":true})~"), refused(kMalformed)},
      {"dollar dollar", smart("Track 01.mp3", R"~({"find":"(\\d+)","replace":"$$","regex":true})~"),
       named("Track $.mp3")},
      {"literal $1", smart("Track 01.mp3", R"~({"find":"01","replace":"$1"})~"), named("Track $1.mp3")},
      {"replacement checked even without a match",
       smart("Track.mp3", R"~({"find":"(\\d+)","replace":"$2","regex":true})~"), refused("Unknown regex capture: 2")},
      {"named group", smart("Track 01.mp3", R"~({"find":"(?<n>\\d+)","replace":"[${n}]","regex":true})~"),
       named("Track [01].mp3")},
      {"named group unbraced", smart("Track 01.mp3", R"~({"find":"(?P<n>\\d+)","replace":"($n)","regex":true})~"),
       named("Track (01).mp3")},
      {"first only", smart("banana.mp3", R"~({"find":"a","replace":"b","firstOnly":true})~"), named("bbnana.mp3")},
      {"firstOnly read after a match", smart("banana.mp3", R"~({"find":"a","replace":"b","firstOnly":"yes"})~"),
       refused("firstOnly must be true or false")},
      {"firstOnly unread without a match", smart("xyz.mp3", R"~({"find":"a","replace":"b","firstOnly":"yes"})~"),
       named("xyz.mp3")},
      {"all matches", smart("banana.mp3", R"~({"find":"a","replace":"o"})~"), named("bonono.mp3")},
      {"empty matches between characters", smart("äb.mp3", R"~({"find":"x*","replace":"-","regex":true})~"),
       named("-ä-b-.mp3")},
      {"empty match after a match", smart("baa.mp3", R"~({"find":"a*","replace":"-","regex":true})~"),
       named("-b-.mp3")},
      {"anchor sees the whole name", smart("aaa.mp3", R"~({"find":"^a","replace":"b","regex":true})~"),
       named("baa.mp3")},
      {"removeFirst", smart("Track 01.mp3", R"~({"removeFirst":6})~"), named("01.mp3")},
      {"removeFirst as 2.0", smart("Track 01.mp3", R"~({"removeFirst":2.0})~"), named("ack 01.mp3")},
      {"overlapping removals", smart("Track 01.mp3", R"~({"removeFirst":5,"removeLast":5})~"), refused(kUnsafe)},
      {"removeAt", smart("abcdef.mp3", R"~({"removeAt":2,"removeCount":2})~"), named("adef.mp3")},
      {"removeAt 0", smart("abcdef.mp3", R"~({"removeAt":0,"removeCount":2})~"), named("cdef.mp3")},
      {"removeAt beyond", smart("abcdef.mp3", R"~({"removeAt":9,"removeCount":2})~"), named("abcdef.mp3")},
      {"removeCount past the end", smart("abcdef.mp3", R"~({"removeAt":5,"removeCount":9})~"), named("abcd.mp3")},
      {"removeAt counts characters", smart("äöü.mp3", R"~({"removeAt":2,"removeCount":1})~"), named("äü.mp3")},
      {"removeFirst too big", smart("a.mp3", R"~({"removeFirst":1025})~"), refused("removeFirst exceeds 1024")},
      {"removeFirst negative", smart("a.mp3", R"~({"removeFirst":-1})~"),
       refused("removeFirst must be a whole nonnegative number")},
      {"removeFirst fraction", smart("a.mp3", R"~({"removeFirst":1.5})~"),
       refused("removeFirst must be a whole nonnegative number")},
      {"removeFirst string", smart("a.mp3", R"~({"removeFirst":"2"})~"),
       refused("removeFirst must be a whole nonnegative number")},
      {"removeFirst huge float", smart("a.mp3", R"~({"removeFirst":1e300})~"), refused("removeFirst exceeds 1024")},
      {"removeChars", smart("[A]_B.mp3", R"~({"removeChars":"_[]"})~"), named("AB.mp3")},
      {"trim start", smart("__-a_.mp3", R"~({"trimChars":"_-","trimSide":"start"})~"), named("a_.mp3")},
      {"trim end", smart("__-a_.mp3", R"~({"trimChars":"_-","trimSide":"end"})~"), named("__-a.mp3")},
      {"trim both", smart("__-a_.mp3", R"~({"trimChars":"_-"})~"), named("a.mp3")},
      {"trim edge checked", smart("a.mp3", R"~({"trimSide":"left"})~"), refused("Choose a trim edge")},
      {"clean spacing", smart("  a   b .mp3", R"~({"cleanSpacing":true})~"), named("a b.mp3")},
      {"clean spacing, ideographic space", smart("a\u3000\u3000b\u2003c.mp3", R"~({"cleanSpacing":true})~"),
       named("a b c.mp3")},
      {"title", smart("mIXED words.mp3", R"~({"case":"title"})~"), named("Mixed Words.mp3")},
      {"title, apostrophe", smart("don't stop me now.mp3", R"~({"case":"title"})~"), named("Don't Stop Me Now.mp3")},
      {"title, right quote", smart("don\u2019t stop.mp3", R"~({"case":"title"})~"), named("Don\u2019T Stop.mp3")},
      {"title, digits", smart("1st place.mp3", R"~({"case":"title"})~"), named("1st Place.mp3")},
      {"upper, full mapping", smart("straße.mp3", R"~({"case":"upper"})~"), named("STRASSE.mp3")},
      {"lower", smart("ÀB Ǆ.mp3", R"~({"case":"lower"})~"), named("àb ǆ.mp3")},
      {"keep", smart("MiX.mp3", R"~({"case":"keep"})~"), named("MiX.mp3")},
      {"case rule", smart("a.mp3", R"~({"case":"Upper"})~"), refused("Choose a case rule")},
      {"insert at 3", smart("abcd.mp3", R"~({"insert":"X","insertAt":3})~"), named("abXcd.mp3")},
      {"insert at 0", smart("abcd.mp3", R"~({"insert":"X","insertAt":0})~"), named("Xabcd.mp3")},
      {"insert at 1", smart("abcd.mp3", R"~({"insert":"X","insertAt":1})~"), named("Xabcd.mp3")},
      {"insert at 5", smart("abcd.mp3", R"~({"insert":"X","insertAt":5})~"), named("abcdX.mp3")},
      {"insert at 99", smart("abcd.mp3", R"~({"insert":"X","insertAt":99})~"), named("abcdX.mp3")},
      {"insertAt checked", smart("abcd.mp3", R"~({"insertAt":1026})~"), refused("insertAt exceeds 1025")},
      {"insert counts characters", smart("äöü.mp3", R"~({"insert":"X","insertAt":2})~"), named("äXöü.mp3")},
      {"number prefix", smart("Song.mp3", R"~({"numberSide":"prefix","numberSeparator":" - "})~", R"~(,"index":4)~"),
       named("05 - Song.mp3")},
      {"number width 0",
       smart("Song.mp3", R"~({"numberSide":"prefix","numberSeparator":" - ","numberStart":7,"numberWidth":0})~",
             R"~(,"index":0)~"),
       named("7 - Song.mp3")},
      {"number never cut",
       smart("Song.mp3", R"~({"numberSide":"prefix","numberSeparator":" - ","numberStart":1234,"numberWidth":3})~"),
       named("1234 - Song.mp3")},
      {"number suffix",
       smart("Song.mp3", R"~({"numberSide":"suffix","numberSeparator":"-","numberStep":10,"numberWidth":4})~",
             R"~(,"index":127)~"),
       named("Song-1271.mp3")},
      {"index checked when numbering", smart("Song.mp3", R"~({"numberSide":"prefix"})~", R"~(,"index":128)~"),
       refused("index exceeds 127")},
      {"index unread without numbering", smart("Song.mp3", R"~({"numberSide":"none"})~", R"~(,"index":128)~"),
       named("Song.mp3")},
      {"number side", smart("Song.mp3", R"~({"numberSide":"both"})~"), refused("Choose numbering prefix or suffix")},
      {"hidden prefix", smart("Song.mp3", R"~({"prefix":"."})~"), refused(kUnsafe)},
      {"space suffix", smart("Song.mp3", R"~({"suffix":" "})~"), refused(kUnsafe)},
      {"solidus replacement", smart("Song.mp3", R"~({"find":"o","replace":"/"})~"), refused(kUnsafe)},
      {"prefix and suffix", smart("Song.mp3", R"~({"prefix":"[","suffix":"]"})~"), named("[Song].mp3")},
      {"con", smart("con.mp3", "{}"), refused(kReserved)},
      {"lpt1.live", smart("lpt1.live.mp3", "{}"), refused(kReserved)},
      {"COM0", smart("COM0.mp3", "{}"), named("COM0.mp3")},
      {"LPT1 with trailing space", smart("LPT1 .mp3", "{}"), refused(kUnsafe)},
      {"reserved after the rules", smart("xcon.mp3", R"~({"removeFirst":1})~"), refused(kReserved)},
      {"no name", R"~({"action":"smart","rules":{}})~", refused("Provide the original filename")},
      {"name not a string", R"~({"action":"smart","name":5,"rules":{}})~", refused("Provide the original filename")},
      {"solidus in name", smart("a/b.mp3", "{}"), refused(kBounded)},
      {"reverse solidus in name", smart("a\\b.mp3", "{}"), refused(kBounded)},
      {"tab in name", smart("a\tb.mp3", "{}"), refused(kBounded)},
      {"C1 control in name", smart("a\u0085b.mp3", "{}"), refused(kBounded)},
      {"name of 1,025 bytes", smart(repeat("a", 1021) + ".mp3", "{}"), refused(kBounded)},
      {"name of 1,024 bytes", smart(repeat("a", 1020) + ".mp3", "{}"), refused(kFinal)},
      {"name of 1,024 bytes, shortened", smart(repeat("a", 1020) + ".mp3", R"~({"removeFirst":1000})~"),
       named(repeat("a", 20) + ".mp3")},
      {"only an extension", smart(".mp3", "{}"), refused(kNoExtension)},
      {"ends in a dot", smart("song.", "{}"), refused(kNoExtension)},
      {"no dot", smart("song", "{}"), refused(kNoExtension)},
      {"space in extension", smart("song.mp3 ", "{}"), refused(kBadExtension)},
      {"long extension", smart("song.toolongext", "{}"), refused(kBadExtension)},
      {"plus in extension", smart("song.mp+", "{}"), named("song.mp+")},
      {"no rules", R"~({"action":"smart","name":"a.mp3"})~", refused("Provide smart filename rules")},
      {"rules not an object", R"~({"action":"smart","name":"a.mp3","rules":[]})~",
       refused("Provide smart filename rules")},
      {"unknown rule", smart("a.mp3", R"~({"Find":"a"})~"), refused("Unknown smart filename rule")},
      {"null text", smart("a.mp3", R"~({"find":null})~"), refused("find must be text")},
      {"null flag", smart("a.mp3", R"~({"find":"a","regex":null})~"), refused("regex must be true or false")},
      {"null count", smart("a.mp3", R"~({"removeFirst":null})~"),
       refused("removeFirst must be a whole nonnegative number")},
      {"text with a control", smart("a.mp3", R"~({"prefix":"\u0085"})~"),
       refused("prefix must contain at most 512 UTF-8 bytes and no controls")},
      {"controls judged on scalars, not bytes", smart("Å.mp3", R"~({"prefix":"ą"})~"), named("ąÅ.mp3")},
      {"text of 513 bytes", smart("a.mp3", R"~({"suffix":")~" + repeat("b", 513) + R"~("})~"),
       refused("suffix must contain at most 512 UTF-8 bytes and no controls")},
      {"text of 512 bytes in scalars",
       smart("a.mp3", R"~({"suffix":")~" + repeat(emoji, 128) + R"~(","removeFirst":1,"prefix":"x"})~"),
       refused(kFinal)},
      {"lazy: bad find never read past an empty one", smart("a.mp3", R"~({"replace":5})~"), named("a.mp3")},
      {"template", smart("take1.WV", R"~({"template":"%a - %t"})~", R"~(,"fields":{"artist":"X","title":"Y"})~"),
       named("X - Y.WV")},
      {"template, unsupported extension",
       smart("clip.txt", R"~({"template":"%a - %t"})~", R"~(,"fields":{"artist":"X","title":"Y"})~"),
       refused("Unsupported audio extension")},
      {"no template, any extension", smart("clip.txt", "{}"), named("clip.txt")},
      {"template puts a low line in front", smart("x.mp3", R"~({"template":"%t"})~", R"~(,"fields":{"title":"con"})~"),
       named("_con.mp3")},
      {"template without fields", smart("x.mp3", R"~({"template":"%t"})~"), refused("Provide metadata fields")},
      {"fields unread without template", smart("x.mp3", "{}", R"~(,"fields":7)~"), named("x.mp3")},
      {"template, empty field", smart("x.mp3", R"~({"template":"%a - %t"})~", R"~(,"fields":{"title":"T"})~"),
       refused("Fill these fields before saving: artist")},
      {"intermediate of 4,096 bytes",
       smart("aaaaaaaa.mp3", R"~({"find":"a","replace":")~" + emoji_run + R"~(","removeFirst":1000})~"),
       named(repeat(emoji, 24) + ".mp3")},
      {"intermediate of 4,097 bytes",
       smart("aaaaaaaax.mp3", R"~({"find":"a","replace":")~" + emoji_run + R"~(","removeFirst":1000})~"),
       refused(kIntermediate)},
      {"replacement past 4,096 bytes",
       smart("xaaaaaaaa.mp3", R"~({"find":"a","replace":")~" + emoji_run + R"~(","removeFirst":1000})~"),
       refused(kOversizedReplacement)},
      {"prefix past 4,096 bytes",
       smart("aaaaaaaa.mp3", R"~({"find":"a","replace":")~" + emoji_run + R"~(","prefix":"p"})~"),
       refused(kIntermediate)},
      {"number past 4,096 bytes",
       smart("aaaaaaaa.mp3", R"~({"find":"a","replace":")~" + emoji_run + R"~(","numberSide":"suffix"})~"),
       refused(kIntermediate)},
      {"final name of 240 bytes", smart(repeat("a", 236) + ".mp3", "{}"), named(repeat("a", 236) + ".mp3")},
      {"final name of 241 bytes", smart(repeat("a", 237) + ".mp3", "{}"), refused(kFinal)},
      {"64-deep groups",
       smart("xay.mp3",
             R"~({"find":")~" + repeat("(", 64) + "a" + repeat(")", 64) + R"~(","replace":"b","regex":true})~"),
       named("xby.mp3")},
  };
}

// Sends every row through filename_request and compares the whole report. The label names a
// failing row and the request is printed beside it.
TEST(SmartNames, TableThroughTheEntry) {
  for (const Row& row : table()) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(answer(row.request), row.report) << row.request;
  }
}

TEST(SmartNames, PatternRefusalsCarryTheEngineDescription) {
  // Only the prefix of the error is fixed, because the description comes from the engine.
  const std::string prefix = R"~({"ok":false,"error":"Invalid or oversized pattern: )~";
  // An unbalanced group, a group one level past the 64-deep limit and a look-behind all reach the
  // pattern check through a full request.
  for (const std::string& find : {std::string("("), repeat("(", 65) + "a" + repeat(")", 65), std::string("(?<=a)b")}) {
    SCOPED_TRACE(find);
    const std::string report =
        answer(smart("xay.mp3", R"~({"find":)~" + json_string(find) + R"~(,"replace":"b","regex":true})~"));
    EXPECT_TRUE(report.starts_with(prefix)) << report;
    // A report longer than the prefix plus the closing quote and brace proves that a description
    // was written.
    EXPECT_GT(report.size(), prefix.size() + 2);
  }
}

TEST(SmartNames, RegexOverMultiByteNamesStaysValidUtf8) {
  // Empty matches step by whole characters, so no replacement lands inside a sequence.
  for (std::string_view find : {"x*", "\\b", "(?:)", "[^a]*", "$"}) {
    SCOPED_TRACE(find);
    const std::string report =
        answer(smart("ä€\U0001F600b.mp3", R"~({"find":)~" + json_string(find) + R"~(,"replace":"-","regex":true})~"));
    // The report is parsed back rather than compared, and the filename must decode as valid UTF-8
    // after all the expansions.
    auto parsed = tesk::json::read(report);
    ASSERT_TRUE(parsed.ok()) << report;
    ASSERT_TRUE(parsed->as_object().get("ok").as_bool()) << report;
    EXPECT_TRUE(tesk::utf8::is_valid(parsed->as_object().get("filename").as_string()));
  }
}

TEST(SmartNames, WhiteSpaceTableAgreesWithTheCodec) {
  // Every Unicode scalar is checked, and surrogates are skipped because they are not scalars. The
  // loop ends because char32_t can hold 0x110000.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(tesk::unicode::is_white_space(c), tesk::utf8::is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(SmartNames, PathologicalPatternsFinishQuickly) {
  // Patterns that make a backtracking engine take exponential time, over the longest name the rules accept. A
  // stall would make every run slow; the best of five keeps a busy machine's pauses out of the bound.
  for (const std::string& name : {repeat("a", 1020) + ".mp3", repeat("x", 1020) + ".mp3"}) {
    // Each pattern nests or alternates repetitions, and no name holds the final b, c or y, so a
    // match can only fail.
    for (std::string_view find : {"(a*)*b", "(a|a)*c", "(x+x+)+y"}) {
      SCOPED_TRACE(find);
      const std::string request =
          smart(name, R"~({"find":)~" + json_string(find) + R"~(,"replace":"-","regex":true})~");
      // Keeps the fastest of the five runs, and the time bound is checked once on that best run.
      auto best = std::chrono::steady_clock::duration::max();
      for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::string report = answer(request);
        best = std::min(best, std::chrono::steady_clock::now() - start);
        EXPECT_EQ(report, refused(kFinal));  // nothing matched: the 1,024-byte name is too long to keep
      }
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(best).count(), 100);
    }
  }
}

TEST(SmartNames, ThreadsGiveTheSameReports) {
  // Expected reports come from one serial run first, so the threads are compared with that run
  // rather than with the table's report column.
  const std::vector<Row> rows = table();
  std::vector<std::string> expected;
  for (const Row& row : rows) expected.push_back(answer(row.request));
  // Each of the eight threads appends only to its own vector, and seen itself is never resized, so
  // the test shares no written state between threads.
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // t is captured by value so each thread keeps its own index; rows and seen are captured by
    // reference and outlive the joins.
    threads.emplace_back([&, t] {
      for (int pass = 0; pass < 3; ++pass) {
        for (const Row& row : rows) seen[t].push_back(answer(row.request));
      }
    });
  }
  // All threads are joined before any vector is read.
  for (std::thread& thread : threads) thread.join();
  for (const auto& reports : seen) {
    ASSERT_EQ(reports.size(), 3 * expected.size());
    // Three passes per thread, so report i must equal expected[i % expected.size()].
    for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i], expected[i % expected.size()]);
  }
}

}  // namespace
