// The flat chapter entry points: chapter_validate and chapter_repair_review.

#include "lib/entry.hpp"

#include <gtest/gtest.h>

#include "chapter_bytes.hpp"
#include "tesk_markwell.h"

namespace tesk::chapters {
namespace {

using namespace testing;
using test::Answer;
using test::capture_answer;

using Entry = void (*)(const std::uint8_t*, std::uint64_t, ResultCallback, void*);

// Sends the request bytes to an entry point with capture_answer. Every answer must arrive through
// exactly one callback with an empty result, and the JSON comes back in report.
Answer call(Entry entry, std::string_view request) {
  Answer answer;
  entry(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), capture_answer, &answer);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.result.empty());
  return answer;
}

// The error envelope, with the message escaped by the JSON writer so that it compares byte for
// byte.
std::string error_of(std::string_view message) { return R"({"ok":false,"error":)" + text(json::Value(message)) + "}"; }

constexpr const char* kChapter =
    R"({"sourceIndex":1,"readOnly":false,"elementId":"c","kind":"chapter","startTime":0,"endTime":5,)"
    R"("startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})";

// Splices raw JSON fragments as given, so rows can pass wrong types or quoted numbers.
std::string validation(std::string_view version, std::string_view source, std::string_view writable,
                       std::string_view records) {
  return R"({"version":)" + std::string(version) + R"(,"source":)" + std::string(source) + R"(,"writable":)" +
         std::string(writable) + R"(,"records":)" + std::string(records) + "}";
}

// Minimal source records with consecutive sourceIndex values starting at first_index; entries(2,
// 7) gives indices 7 and 8.
std::string entries(std::size_t count, std::uint64_t first_index = 0) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    out +=
        (i ? "," : "") + std::string(R"({"sourceIndex":)") + std::to_string(first_index + i) + R"(,"readOnly":false})";
  }
  return out + "]";
}

TEST(ChapterValidateEntry, RequestChecksInOrder) {
  // kChapter as a one-record array, used as both source and proposal.
  const std::string one = std::string("[") + kChapter + "]";
  struct Row {
    std::string request;
    std::string message;  // "" = {"ok":true}
  };
  // An extra or missing member gives the usage message, while four members with one misnamed fail
  // at that field's own check. Version must be exactly the number 3 or 4, so "3", 3.5 and 4.0
  // fail. A source of 512 records or index 65535 passes, while 513 records or index 65536 fail. A
  // proposed record with sourceIndex 1 is unknown against an empty source, but without sourceIndex
  // it passes as new.
  const std::vector<Row> rows = {
      {validation("4", one, "true", one), ""},
      {validation("3", "[]", "true", one), "Unknown chapter source index"},
      {validation("3", "[]", "true",
                  R"([{"elementId":"c","kind":"chapter","startTime":0,"endTime":5,)"
                  R"("startOffset":null,"endOffset":null,"title":"","titlePresent":false,)"
                  R"("extraFrames":""}])"),
       ""},
      {"[]", "Chapter validation needs an object"},
      {R"({"version":4,"source":[],"writable":true,"records":[],"reviewed":true})",
       "Use version/source/writable/records for chapter validation"},
      {R"({"version":4,"source":[],"writable":true})", "Use version/source/writable/records for chapter validation"},
      {R"({"versions":4,"source":[],"writable":true,"records":[]})", "Chapter version must be 3 or 4"},
      {validation("2", "[]", "true", "[]"), "Chapter version must be 3 or 4"},
      {validation("\"3\"", "[]", "true", "[]"), "Chapter version must be 3 or 4"},
      {validation("3.5", "[]", "true", "[]"), "Chapter version must be 3 or 4"},
      {validation("4.0", "[]", "true", "[]"), "Chapter version must be 3 or 4"},
      {validation("4", "{}", "true", "[]"), "Invalid inspected chapter source"},
      {validation("4", entries(512), "true", entries(512)), ""},
      {validation("4", entries(513), "true", "[]"), "Invalid inspected chapter source"},
      {validation("4", entries(1, 65535), "true", entries(1, 65535)), ""},
      {validation("4", entries(1, 65536), "true", "[]"), "Invalid inspected chapter ordinal"},
      {validation("4", R"([{"sourceIndex":-1,"readOnly":false}])", "true", "[]"), "Invalid inspected chapter ordinal"},
      {validation("4", R"([{"readOnly":false}])", "true", "[]"), "Invalid inspected chapter ordinal"},
      {validation("4", R"([7])", "true", "[]"), "Invalid inspected chapter ordinal"},
      {validation("4", R"([{"sourceIndex":4,"readOnly":false},{"sourceIndex":4,"readOnly":false}])", "true", "[]"),
       "Invalid inspected chapter source"},
      {validation("4", R"([{"sourceIndex":4,"readOnly":"no"}])", "true", "[]"), "Invalid inspected chapter source"},
      {validation("4", "[]", "1", "[]"), "Chapter writable must be boolean"},
      {validation("4", "[]", "true", "{}"), "__chapters must be an array"},
      {R"({"version":4,"source":[],"writable":true,"record":[]})", "__chapters must be an array"},
      // A protected source record passes the entry; the edit rules decide what may happen to it.
      {validation("4", R"([{"sourceIndex":2,"kind":"chapter","readOnly":true,"reason":"x"}])", "false",
                  R"([{"sourceIndex":2,"kind":"chapter","readOnly":true,"reason":"x"}])"),
       ""},
      {validation("4", R"([{"sourceIndex":2,"kind":"chapter","readOnly":true,"reason":"x"}])", "false", "[]"),
       "Chapter graph is protected or exceeds 512 records"},
      {validation("4", "[]", "true", R"([{"kind":"chapter"}])"), "Opaque chapter identities prevent graph editing"},
  };
  for (const auto& row : rows) {
    const Answer answer = call(chapter_validate, row.request);
    // An empty message stands for success, reported as {"ok":true}.
    EXPECT_EQ(answer.report, row.message.empty() ? R"({"ok":true})" : error_of(row.message))
        << row.request.substr(0, 200);
  }
}

TEST(ChapterValidateEntry, SpanAndFailureFrame) {
  // With no callback the call returns without reporting anything.
  chapter_validate(nullptr, 5, nullptr, nullptr);  // no callback: nothing happens

  Answer missing;
  // A null pointer is refused as a span even when the length is zero.
  chapter_validate(nullptr, 0, capture_answer, &missing);
  EXPECT_EQ(missing.calls, 1);
  EXPECT_EQ(missing.report, error_of("Invalid chapter validation span"));

  // Over the 48 MiB cap: refused by length alone, the bytes are never read.
  const std::uint8_t byte = '{';
  Answer over;
  // 50331648 is 48 × 1024 × 1024; one more byte is refused, though only a single byte exists
  // behind the pointer.
  chapter_validate(&byte, 50331648 + 1, capture_answer, &over);
  EXPECT_EQ(over.report, error_of("Invalid chapter validation span"));

  // An empty request from a non-null pointer passes the span check and fails as JSON, so only the
  // error prefix is checked.
  EXPECT_EQ(call(chapter_validate, "").report.find(R"({"ok":false,"error":")"), 0u);

  // Exactly at the cap the request is decoded.
  std::string at_cap = validation("4", "[]", "true", "[]");
  // Trailing spaces up to exactly 50331648 bytes are accepted by the reader.
  at_cap.resize(50331648, ' ');
  EXPECT_EQ(call(chapter_validate, at_cap).report, R"({"ok":true})");

  ::tesk::testing::force_internal_failure_once();
  // The forced failure replaces the call's own answer with the generic failure message.
  EXPECT_EQ(call(chapter_validate, validation("4", "[]", "true", "[]")).report, error_of("Chapter validation failed"));
}

TEST(ChapterRepairReviewEntry, RequestChecksInOrder) {
  const std::string source = std::string("[") + kChapter + "]";
  struct Row {
    std::string request;
    std::string message;
  };
  // A member count other than three gives the usage message. With three members, a misnamed remove
  // or source fails its own check, and a string rebuild choice fails as non-boolean. Removing
  // ordinal 1 twice is refused as repeated.
  const std::vector<Row> rows = {
      {"3", "Chapter repair review must be an object"},
      {R"({"source":[],"remove":[],"rebuildContents":false,"reviewed":true})",
       "Use source/remove/rebuildContents for repair review"},
      {R"({"source":[],"remove":[]})", "Use source/remove/rebuildContents for repair review"},
      {R"({"source":[],"removes":[],"rebuildContents":false})",
       "Repair removals must be an array of at most 512 source ordinals"},
      {R"({"sources":[],"remove":[],"rebuildContents":false})", "Complete inspected source records are required"},
      {R"({"source":{},"remove":[],"rebuildContents":false})", "Complete inspected source records are required"},
      {R"({"source":[],"remove":[],"rebuildContents":"true"})", "Rebuild choice must be boolean"},
      {R"({"source":)" + source + R"(,"remove":[1,1],"rebuildContents":false})",
       "Unknown or repeated repair removal ordinal"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(call(chapter_repair_review, row.request).report, error_of(row.message)) << row.request;

  // Members given in another order are still accepted. The answer echoes the source as records,
  // then lists removed and rebuildContents, with ok last.
  EXPECT_EQ(call(chapter_repair_review, R"({"rebuildContents":false,"remove":[],"source":)" + source + "}").report,
            R"({"records":)" + source + R"(,"removed":[],"rebuildContents":false,"ok":true})");
}

TEST(ChapterRepairReviewEntry, SpanAndFailureFrame) {
  // No callback: nothing is reported.
  chapter_repair_review(nullptr, 0, nullptr, nullptr);

  Answer missing;
  chapter_repair_review(nullptr, 0, capture_answer, &missing);
  EXPECT_EQ(missing.report, error_of("Invalid chapter repair span"));

  const std::uint8_t byte = '{';
  Answer over;
  chapter_repair_review(&byte, 50331648 + 1, capture_answer, &over);
  EXPECT_EQ(over.report, error_of("Invalid chapter repair span"));

  std::string at_cap = R"({"source":[],"remove":[],"rebuildContents":true})";
  // Newlines that pad the request to the cap still parse.
  at_cap.resize(50331648, '\n');
  EXPECT_EQ(call(chapter_repair_review, at_cap).report,
            R"({"records":[],"removed":[],"rebuildContents":true,"ok":true})");

  ::tesk::testing::force_internal_failure_once();
  // After the forced failure, a request that would succeed reports the generic review failure
  // instead.
  EXPECT_EQ(call(chapter_repair_review, R"({"source":[],"remove":[],"rebuildContents":true})").report,
            error_of("Chapter repair review failed"));
}

}  // namespace
}  // namespace tesk::chapters
