/*
 * Tests run_report_entry through sample_entry, a small entry with the frame of the tag editor.
 * capture_answer records each call into an Answer: the JSON report, the result bytes and the
 * number of calls. The cases pin one call per entry. A failed span check gives the first fixed
 * sentence. A reader failure passes its own message through. A thrown exception or a forced
 * internal failure gives the second fixed sentence and no result bytes.
 */
#include "lib/entry.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "support.hpp"

namespace tesk {
namespace {

using test::Answer;
using test::capture_answer;

// The upper bounds given to valid_required and valid_optional. The span cases below probe one past
// each bound.
constexpr std::uint64_t kTagLimit = 16777226;
constexpr std::uint64_t kEditsLimit = 33554432;

// An entry with the frame of the tag editor: a required tag and optional edits decoded as JSON.
void sample_entry(const std::uint8_t* tag, std::uint64_t tag_len, const std::uint8_t* edits, std::uint64_t edits_len,
                  ResultCallback callback, void* ctx) {
  const Span tag_span{tag, tag_len}, edits_span{edits, edits_len};
  run_report_entry(callback, ctx, {"Invalid sample span", "Sample failed"},
                   tag_span.valid_required(kTagLimit) && edits_span.valid_optional(kEditsLimit),
                   [&]() -> Result<EntryAnswer> {
                     EntryAnswer answer;
                     if (edits_span.present()) {
                       auto edits_value = json::read(edits_span.text());
                       if (!edits_value.ok()) return edits_value.failure();
                       // Appended before "ok", so a success with edits reports
                       // {"edits":...,"ok":true} in that order.
                       answer.report.append("edits", *edits_value);
                     }
                     answer.report.append("ok", true);
                     // The result bytes are a copy of the tag. The tests below see them only in a
                     // success.
                     answer.result.assign(tag, tag + tag_len);
                     return answer;
                   });
}

TEST(EntryFrame, NullCallbackIsNeverCalledEvenWithBadSpans) {
  // Nothing to observe but the absence of a crash: the frame must not touch the spans.
  sample_entry(nullptr, 5, nullptr, 7, nullptr, nullptr);
  testing::force_internal_failure_once();
  sample_entry(nullptr, 0, nullptr, 0, nullptr, nullptr);
  // The forced failure is still armed for the next guarded body, so consume it.
  Answer answer;
  const std::uint8_t tag[1] = {0};
  sample_entry(tag, 1, nullptr, 0, capture_answer, &answer);
  EXPECT_EQ(answer.report, R"({"ok":false,"error":"Sample failed"})");
}

TEST(EntryFrame, SpanChecks) {
  const std::uint8_t tag[3] = {1, 2, 3};
  const std::uint8_t edits[2] = {'{', '}'};
  struct Case {
    const std::uint8_t* tag;
    std::uint64_t tag_len;
    const std::uint8_t* edits;
    std::uint64_t edits_len;
    const char* report;
  };
  // A null pointer with a nonzero length is refused. A null tag is refused even at length 0,
  // because the tag is required. One past either bound is refused. Edits with a non-null pointer
  // and length 0 count as present, so they reach the reader, which fails on the empty text.
  const Case cases[] = {
      {tag, 3, nullptr, 1, R"({"ok":false,"error":"Invalid sample span"})"},
      {nullptr, 0, nullptr, 0, R"({"ok":false,"error":"Invalid sample span"})"},
      {tag, kTagLimit + 1, nullptr, 0, R"({"ok":false,"error":"Invalid sample span"})"},
      {tag, 3, edits, kEditsLimit + 1, R"({"ok":false,"error":"Invalid sample span"})"},
      {tag, 3, edits, 0, R"({"ok":false,"error":"EOF while parsing a value at line 1 column 0"})"},
      {tag, 3, nullptr, 0, R"({"ok":true})"},
      {tag, 3, edits, 2, R"({"edits":{},"ok":true})"},
  };
  for (const Case& c : cases) {
    Answer answer;
    sample_entry(c.tag, c.tag_len, c.edits, c.edits_len, capture_answer, &answer);
    // Each entry, whether it succeeds or fails, calls the callback exactly once.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.report, c.report);
  }
}

TEST(EntryFrame, SuccessCarriesResultBytesAndFailuresNone) {
  const std::uint8_t tag[3] = {1, 2, 3};
  Answer answer;
  sample_entry(tag, 3, nullptr, 0, capture_answer, &answer);
  EXPECT_EQ(answer.result, (test::Bytes{1, 2, 3}));
  const std::uint8_t bad[1] = {'['};
  Answer failed;
  sample_entry(tag, 3, bad, 1, capture_answer, &failed);
  // Column 1, because the single '[' was consumed before the text ran out.
  EXPECT_EQ(failed.report, R"({"ok":false,"error":"EOF while parsing a list at line 1 column 1"})");
  EXPECT_TRUE(failed.result.empty());
}

TEST(EntryFrame, InternalFailuresGiveTheFixedSentenceOnce) {
  const std::uint8_t tag[3] = {1, 2, 3};
  Answer forced;
  testing::force_internal_failure_once();
  sample_entry(tag, 3, nullptr, 0, capture_answer, &forced);
  EXPECT_EQ(forced.calls, 1);
  EXPECT_EQ(forced.report, R"({"ok":false,"error":"Sample failed"})");
  EXPECT_TRUE(forced.result.empty());

  // A bad_alloc and a logic_error thrown from the body both end as the frame's fixed second
  // sentence, never as the exception's own text.
  for (int which = 0; which < 2; ++which) {
    Answer answer;
    run_report_entry(capture_answer, &answer, {"span", "Fixed failure"}, true, [&]() -> Result<EntryAnswer> {
      if (which == 0) throw std::bad_alloc();
      throw std::logic_error("impossible");
    });
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.report, R"({"ok":false,"error":"Fixed failure"})");
  }
}

}  // namespace
}  // namespace tesk
