/*
 * Drives the C entry filename_request through a callback that counts its calls and copies the
 * report it is handed, then checks the reports. The checks cover a shared table of cases, the same
 * requests transcoded to GCF, buffer-size bounds, decoder errors, a forced internal failure, a
 * null callback and concurrent calls. Every test goes through call, and report_of adds the
 * expectation of exactly one callback with a null, zero-length result.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filename/tests/filename_cases.hpp"
#include "lib/entry.hpp"
#include "lib/json.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace {

using namespace tesk::filename::cases;

// result_len starts at 1, not 0, so an entry that never calls back fails report_of's zero-length
// check instead of passing it by default.
struct Answer {
  int calls = 0;
  std::string report;
  bool result_null = false;
  std::uint64_t result_len = 1;
};

// Keeps its own copy of the report bytes in the Answer passed as ctx, and counts the calls so that
// a missing or repeated callback is visible.
void capture(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result, std::uint64_t result_len,
             void* ctx) {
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

// The same request as a GCF snapshot.
std::string as_gcf(const std::string& json) {
  std::string out;
  // The format argument 1 is the one whose output the GCF test below requires to begin with "GCF";
  // the callback stores the transcoded bytes in out.
  const bool ok = structured_transcode(
      reinterpret_cast<const std::uint8_t*>(json.data()), json.size(), 1,
      [](const std::uint8_t* bytes, std::uint64_t len, void* ctx) {
        static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(bytes), len);
      },
      &out);
  // On failure only the first 200 characters of the request are printed, since some table rows are
  // very long.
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
  // The pad string fills the request to exactly 524288 bytes: head, then 524288 minus head minus 2
  // "x" characters, then the closing `"}`. That is the largest size accepted; the insert below
  // makes it one byte longer, which is refused.
  std::string largest = head + std::string(524288 - head.size() - 2, 'x') + R"("})";
  ASSERT_EQ(largest.size(), 524288u);
  EXPECT_EQ(report_of(largest), named("A.mp3"));
  largest.insert(largest.size() - 2, "x");
  EXPECT_EQ(report_of(largest), refused("Invalid filename request buffer"));

  // A null pointer is refused with the buffer message for a zero length as well as for a non-zero
  // one, unlike the present but empty buffer below.
  for (const std::uint64_t length : {0, 2}) {
    const Answer answer = call(nullptr, length);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.report, refused("Invalid filename request buffer"));
  }
  // Present but empty: neither JSON nor GCF.
  const std::string empty;
  // An empty buffer is passed on to the decoder, so the refusal carries the decoder's own error
  // text.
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
  // The forced failure applies to one call only: the identical request right after it succeeds.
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
  // The expected reports are taken single-threaded first, so each thread compares against the
  // answers of one thread.
  for (const Case& c : table) expected.push_back(report_of(c.request));
  // One mismatch counter per thread, so no two threads write to the same counter.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 1000; ++round) {
        for (std::size_t i = 0; i < table.size(); ++i) {
          // The few rows of long values mostly time the allocator: they join every 50th round.
          if (table[i].request.size() > 8192 && round % 50 != 0) continue;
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
