/*
 * Tests the lyrics_draft_validate entry point by passing it JSON request text and comparing the
 * single report its callback receives against exact expected text. request() assembles each
 * request from raw JSON fragments. error() builds each expected error through json::to_text and
 * error_report, so a match means identical text. The cases cover the span checks, the order in
 * which request members are checked, the source and record limits, accepted proposals and one
 * forced internal failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/entry.hpp"
#include "lib/json.hpp"
#include "structured/structured.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk::lyrics {
namespace {

// Runs one validation and asserts that the callback fired exactly once and left result empty, so
// each test reads its outcome from report alone.
test::Answer validate(std::string_view request) {
  test::Answer answer;
  lyrics_draft_validate(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), test::capture_answer,
                        &answer);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.result.empty());
  return answer;
}

// The expected error text, serialized through error_report and json::to_text so that string
// equality is exact.
std::string error(std::string_view message) { return json::to_text(json::Value(error_report(message))); }

// A writable plain record at source index 1, used both as an inspected source entry and as an
// unchanged proposed record.
const std::string kRecord =
    R"({"kind":"plain","language":"eng","description":"d","sourceIndex":1,"readOnly":false,"text":"hi"})";
// A read-only source entry that carries a reason, which gives the request an opaque record at
// index 2.
const std::string kOpaque = R"({"sourceIndex":2,"kind":"plain","readOnly":true,"reason":"Invalid lyric language"})";

// Splices the fragments in verbatim without quoting, so callers pass JSON literal text and can
// inject wrong types, such as a quoted version.
std::string request(std::string_view version, std::string_view source, std::string_view limited,
                    std::string_view records) {
  return std::string(R"({"version":)") + std::string(version) + R"(,"source":)" + std::string(source) +
         R"(,"limited":)" + std::string(limited) + R"(,"records":)" + std::string(records) + "}";
}

// With no callback there is nothing to report through, so the answer is never touched and calls
// stays 0.
TEST(LyricsDraftValidate, NullCallbackDoesNothing) {
  test::Answer answer;
  const std::string text = request("4", "[]", "false", "[]");
  lyrics_draft_validate(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr, &answer);
  EXPECT_EQ(answer.calls, 0);
}

TEST(LyricsDraftValidate, SpanChecksComeFirst) {
  test::Answer answer;
  lyrics_draft_validate(nullptr, 0, test::capture_answer, &answer);
  EXPECT_EQ(answer.report, error("Invalid lyrics validation span"));
  // Over the cap: refused from the length alone, the bytes are never read.
  const std::uint8_t one = '{';
  answer = {};
  // 33554433 is one past the 33554432 cap that the empty-text case below also hands to
  // structured_decode.
  lyrics_draft_validate(&one, 33554433, test::capture_answer, &answer);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.report, error("Invalid lyrics validation span"));
  // An empty text is present and fails in the decoder.
  EXPECT_EQ(validate("").report, error(structured_decode("", 33554432).error()));
}

TEST(LyricsDraftValidate, RequestChecksInOrder) {
  const std::string r = kRecord;
  struct Case {
    std::string request;
    std::string message;
  };
  // Each case breaks one rule while everything checked earlier passes, so its message shows which
  // check runs first. An extra member and a misspelled records key both fail the member-set check
  // before version is read. Version 3.0 and the string "3" are refused, so the version must be an
  // integer, not merely equal to 3. A missing or non-boolean readOnly gives the same message as a
  // duplicated index.
  const Case cases[] = {
      {"[1]", "Lyrics request must be an object"},
      {request("4", "[]", "false", "[]").insert(1, R"("extra":1,)"),
       "Use version/source/limited/records for lyric draft validation"},
      {R"({"version":4,"source":[],"limited":false,"record":[]})",
       "Use version/source/limited/records for lyric draft validation"},
      {request("2", "[]", "false", "[]"), "Lyrics ID3 version must be 3 or 4"},
      {request("3.0", "[]", "false", "[]"), "Lyrics ID3 version must be 3 or 4"},
      {request(R"("3")", "[]", "false", "[]"), "Lyrics ID3 version must be 3 or 4"},
      {request("4", "{}", "false", "[]"), "Invalid inspected lyric source"},
      {request("4", "[]", "0", "[]"), "Lyrics limited must be a boolean"},
      {request("4", "[1]", "false", "[]"), "Invalid inspected lyric source index"},
      {request("4", R"([{"sourceIndex":65536,"readOnly":false}])", "false", "[]"),
       "Invalid inspected lyric source index"},
      {request("4", R"([{"sourceIndex":2,"readOnly":false},{"sourceIndex":2,"readOnly":false}])", "false", "[]"),
       "Invalid or duplicated inspected lyric source"},
      {request("4", R"([{"sourceIndex":2}])", "false", "[]"), "Invalid or duplicated inspected lyric source"},
      {request("4", R"([{"sourceIndex":2,"readOnly":"no"}])", "false", "[]"),
       "Invalid or duplicated inspected lyric source"},
      {request("4", "[]", "false", "{}"), "__lyrics must be an array"},
      {request("4", "[" + r + "]", "true", "[]"), "At most 64 lyrics records may be edited; original preserved"},
      {request("4", "[" + r + "," + kOpaque + "]", "false",
               "[" + r + "," + kOpaque + R"(,{"kind":"plain","language":"eng","description":"x","text":""}])"),
       "Opaque lyric records prevent adding or renaming records; their identities cannot be verified"},
  };
  // Streams the request text after a mismatch so the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(validate(c.request).report, error(c.message)) << c.request;
}

// Indices 0 to 64 are unique and well formed, so only the count of 65 entries can cause the
// refusal, even though records repeats the source exactly.
TEST(LyricsDraftValidate, SixtyFiveSourceRecordsAreRefused) {
  std::string source = "[";
  for (int i = 0; i < 65; ++i) {
    source += std::string(i ? "," : "") + R"({"sourceIndex":)" + std::to_string(i) + R"(,"readOnly":false})";
  }
  source += "]";
  EXPECT_EQ(validate(request("4", source, "false", source)).report, error("Invalid inspected lyric source"));
}

// With limited true, a proposal identical to the source is accepted, while the limited case above,
// which drops the record, is refused. The version 3 proposal changes the text and omits readOnly.
TEST(LyricsDraftValidate, AcceptedProposalsReportOnlyOk) {
  EXPECT_EQ(validate(request("4", "[" + kRecord + "]", "true", "[" + kRecord + "]")).report, R"({"ok":true})");
  EXPECT_EQ(validate(request("3", "[" + kRecord + "]", "false",
                             R"([{"kind":"plain","language":"eng","description":"d","sourceIndex":1,"text":"new"}])"))
                .report,
            R"({"ok":true})");
  // Members may come in any order.
  EXPECT_EQ(validate(R"({"records":[],"limited":false,"source":[],"version":4})").report, R"({"ok":true})");
}

// The forced failure applies to one call only: the identical request that follows is accepted.
TEST(LyricsDraftValidate, InternalFailureGivesTheFixedSentence) {
  testing::force_internal_failure_once();
  EXPECT_EQ(validate(request("4", "[]", "false", "[]")).report, error("Lyrics validation failed"));
  EXPECT_EQ(validate(request("4", "[]", "false", "[]")).report, R"({"ok":true})");
}

}  // namespace
}  // namespace tesk::lyrics
