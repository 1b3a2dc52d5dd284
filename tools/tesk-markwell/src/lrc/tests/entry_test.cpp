/*
 * Tests the C entry point lrc_process, which takes a request as a byte span and answers through a
 * callback with a user pointer. The requests are JSON objects that choose parse or format by their
 * action member. The tests check the exact report text for routing and shape refusals, for decoder
 * failures, for the request size cap, for null arguments and for a forced internal failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/entry.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk {
namespace {

// Runs one request through lrc_process with capture_answer as the callback. It expects exactly one
// callback call with answer.result left empty, so every report, success or refusal, comes back in
// answer.report.
test::Answer process(std::string_view request) {
  test::Answer answer;
  lrc_process(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), test::capture_answer, &answer);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.result.empty());
  return answer;
}

// Builds the exact text of a failure report. The message is pasted in without JSON escaping, so it
// only suits messages that have no quotes or backslashes.
std::string error_of(std::string_view message) {
  return R"({"ok":false,"error":")" + std::string(message) + R"("})";
}

TEST(LrcProcess, Answers) {
  // The cases show that member order does not matter. Any extra member, a wrong-case or non-string
  // action, or a missing action gets this sentence. A missing text is reported as a type error
  // only when the request still has two members ("body" instead of "text").
  const std::string use_only = "Use only action/text for parse, or action/cues/metadata for format";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"action":"parse","text":"[offset:+500]\n[00:01.00]x"})",
       R"({"ok":true,"cues":[{"time":1000,"text":"x"}],"metadata":[{"key":"offset","value":"+500"}],)"
       R"("offsetMs":500,"offsetApplied":false,"reordered":false})"},
      {R"({"text":"[00:01.00]x","action":"parse"})",
       R"({"ok":true,"cues":[{"time":1000,"text":"x"}],"metadata":[],"offsetMs":null,"offsetApplied":false,)"
       R"("reordered":false})"},
      {R"({"action":"format","cues":[{"time":1000,"text":"x"}],"metadata":[]})",
       R"({"ok":true,"text":"[00:01.000]x\n"})"},
      {R"({"action":"parse","text":"[ar:x]"})", error_of("LRC needs 1–4096 timed lines")},
      {R"({"action":"parse","text":"[00:01.00]x","offset":1})", error_of(use_only)},
      {R"({"action":"parse"})", error_of(use_only)},
      {R"({"action":"Parse","text":""})", error_of(use_only)},
      {R"({"action":1,"text":""})", error_of(use_only)},
      {R"({"act":"parse","text":""})", error_of(use_only)},
      {R"({"action":"format","cues":[],"metadata":[],"x":1})", error_of(use_only)},
      {R"({"action":"parse","text":["[00:01.00]x"]})", error_of("LRC text must be a string")},
      {R"({"action":"parse","body":"[00:01.00]x"})", error_of("LRC text must be a string")},
      {R"({"action":"format","cues":[{"time":1,"text":"x"}],"meta":[]})",
       error_of("LRC metadata must be an array")},
      {R"({"action":"format","cue":[],"metadata":[]})", error_of("LRC cues must be an array")},
      {"[]", error_of("LRC request must be an object")},
  };
  // Reports are compared as whole strings, so both member order and the null for a missing offset
  // are part of the contract.
  for (const auto& [request, report] : cases) EXPECT_EQ(process(request).report, report) << request;
}

TEST(LrcProcess, DecoderFailuresAreReported) {
  // Only the prefix is pinned, because the decoder's own wording for a truncated object is not
  // fixed here.
  const test::Answer answer = process("{");
  EXPECT_EQ(answer.report.rfind(R"({"ok":false,"error":")", 0), 0u) << answer.report;
  EXPECT_NE(process("").report.find(R"("ok":false)"), std::string::npos);
}

TEST(LrcProcess, RequestSpanIsAtMostTwoMebibytes) {
  // 2097152 bytes is 2 MiB. Padding with spaces keeps the JSON valid, so the request at exactly
  // that size must still parse. One byte more is refused as a span error before any decoding.
  std::string request = R"({"action":"parse","text":"[00:01.00]x"})";
  request.resize(2097152, ' ');
  EXPECT_EQ(process(request).report.rfind(R"({"ok":true,)", 0), 0u);
  request.push_back(' ');
  EXPECT_EQ(process(request).report, error_of("Invalid LRC request span"));
}

TEST(LrcProcess, NullRequestAndNullCallback) {
  test::Answer answer;
  // A null pointer with size 0 is still answered through the callback rather than silently
  // dropped.
  lrc_process(nullptr, 0, test::capture_answer, &answer);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.report, error_of("Invalid LRC request span"));

  const std::string request = R"({"action":"parse","text":"[00:01.00]x"})";
  // With a null callback there is nobody to answer. The call must simply return, which leaves the
  // earlier count of 1 unchanged.
  lrc_process(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), nullptr, &answer);
  EXPECT_EQ(answer.calls, 1);
}

TEST(LrcProcess, InternalFailureGivesTheFixedSentence) {
  // The hook makes the next call fail inside processing, and the report then carries only the
  // fixed sentence, not the inner cause.
  testing::force_internal_failure_once();
  EXPECT_EQ(process(R"({"action":"parse","text":"[00:01.00]x"})").report, error_of("LRC processing failed"));
}

}  // namespace
}  // namespace tesk
