// The shared frame as the three review entries use it: limits at the boundary and one past it, absent and empty
// buffers, a null callback and a caught internal failure.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "calls.hpp"
#include "id3v1_tail.hpp"
#include "lib/entry.hpp"

namespace tesk::reviews::testing {
namespace {

// 16 MiB (16,777,216) plus the 10-byte header, the largest leading tag either entry accepts.
constexpr std::uint64_t kTagLimit = 16777226;
// 32 MiB, the largest request accepted by the compatibility and secondary-tag entries.
constexpr std::uint64_t kPlanLimit = 33554432;
// A tail is at most one ID3v1 block of 128 bytes.
constexpr std::uint64_t kTailLimit = 128;
// 512 KiB, the largest ID3v1 plan id3v1_review accepts.
constexpr std::uint64_t kId3v1PlanLimit = 524288;

// Each entry reports every span failure with the one sentence of its own, whatever the buffer that
// broke the limit.
const char* const kCompatSpan = "Invalid compatibility span";
const char* const kId3v1Span = "Invalid ID3v1 buffer";
const char* const kSecondarySpan = "Invalid secondary-tag span";

// All-zero bytes do not begin with "TAG", so both the 128-byte tail and an empty tail are reported
// as absent.
const std::string kAbsentReport = R"({"ok":true,"present":false,"bytes":0,"fields":{},"warnings":[]})";
// A preserve plan over an absent tail keeps it absent: original and target are the same absent
// report and nothing is removed.
const std::string kPreserveAbsent = R"({"ok":true,"ready":true,"action":"preserve","original":)" + kAbsentReport +
                                    R"(,"target":)" + kAbsentReport +
                                    R"(,"removedBytes":0,"unresolved":0,"changes":[]})";

// Buffers one byte past each limit; the limit itself is the same buffer one byte shorter. Zero bytes hold no tag,
// and a JSON object followed by spaces is a valid request of any length.
struct Big {
  // Each buffer is one byte past its limit, which puts more than 80 MiB in memory while the test
  // runs.
  test::Bytes tag = test::Bytes(kTagLimit + 1, 0);
  std::string compat_plan = padded(R"({"version":4})", kPlanLimit + 1);
  std::string secondary_plan = padded(R"({"title":"x"})", kPlanLimit + 1);
  std::string id3v1_plan = padded("{}", kId3v1PlanLimit + 1);
  test::Bytes tail = test::Bytes(kTailLimit + 1, 0);

  // Spaces after a JSON value leave it a valid request; the text given must be shorter than the
  // length asked for.
  static std::string padded(std::string text, std::uint64_t length) {
    text.resize(length, ' ');
    return text;
  }
};

// The limit and one-past views share one allocation, differing only in the length passed.
Buf first(const test::Bytes& bytes, std::uint64_t length) { return {bytes.data(), length}; }
Buf first(const std::string& text, std::uint64_t length) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), length};
}

struct LimitCase {
  const char* name;
  std::function<test::Answer()> call;
  std::string report;  // the whole expected report
};

TEST(ReviewEntryFrame, LimitsAndAbsentBuffers) {
  const Big b;
  const Buf tag_at_limit = first(b.tag, kTagLimit), tag_over = first(b.tag, kTagLimit + 1);
  const Buf compat_plan = first(b.compat_plan, kPlanLimit), compat_over = first(b.compat_plan, kPlanLimit + 1);
  const Buf second_plan = first(b.secondary_plan, kPlanLimit), second_over = first(b.secondary_plan, kPlanLimit + 1);
  const Buf v1_plan = first(b.id3v1_plan, kId3v1PlanLimit), v1_over = first(b.id3v1_plan, kId3v1PlanLimit + 1);
  const Buf tail = first(b.tail, kTailLimit), tail_over = first(b.tail, kTailLimit + 1);
  const Buf small_plan = buf(std::string_view(R"({"version":4})"));
  const Buf small_draft = buf(std::string_view(R"({"title":"x"})"));
  const Buf null_with_length{nullptr, 5};
  const std::string eof = error_text("EOF while parsing a value at line 1 column 0");

  // A case at a limit passes the span check and then fails for an ordinary reason, such as the
  // missing plan or the zero-byte tag. That is what shows the size itself was accepted.
  const LimitCase cases[] = {
      // compatibility_review: tag required up to 16 MiB + 10, request required up to 32 MiB.
      {"compat at both limits", [&] { return compat(tag_at_limit, compat_plan); },
       error_text("Compatibility plan required")},
      {"compat tag one over", [&] { return compat(tag_over, small_plan); }, error_text(kCompatSpan)},
      {"compat request one over", [&] { return compat(buf(test::Bytes{}), compat_over); }, error_text(kCompatSpan)},
      {"compat null tag", [&] { return compat(kAbsent, small_plan); }, error_text(kCompatSpan)},
      {"compat null request, length 0", [&] { return compat(buf(test::Bytes{}), kAbsent); }, error_text(kCompatSpan)},
      {"compat null request, length 5", [&] { return compat(buf(test::Bytes{}), null_with_length); },
       error_text(kCompatSpan)},
      {"compat empty request", [&] { return compat(buf(test::Bytes{}), kEmpty); }, eof},

      // id3v1_review: tail at most 128 (length 0 is empty whatever the pointer), plan optional up to 512 KiB.
      {"id3v1 tail at limit", [&] { return review(tail, kAbsent); }, kAbsentReport},
      {"id3v1 tail one over", [&] { return review(tail_over, kAbsent); }, error_text(kId3v1Span)},
      {"id3v1 null tail, length 0", [&] { return review(kAbsent, kAbsent); }, kAbsentReport},
      {"id3v1 null tail, length 1",
       [&] {
         // A null pointer with a nonzero length is refused, while null with length 0 is taken as
         // an empty tail.
         return review(Buf{nullptr, 1}, kAbsent);
       },
       error_text(kId3v1Span)},
      {"id3v1 stray tail pointer, length 0",
       [&] {
         // A pointer into the middle of a buffer with length 0 is read as nothing, the same as a
         // null tail.
         return review(Buf{b.tail.data() + 7, 0}, kAbsent);
       },
       kAbsentReport},
      {"id3v1 plan at limit", [&] { return review(kEmpty, v1_plan); }, kPreserveAbsent},
      {"id3v1 plan one over", [&] { return review(kEmpty, v1_over); }, error_text(kId3v1Span)},
      {"id3v1 null plan, length 5", [&] { return review(kEmpty, null_with_length); }, error_text(kId3v1Span)},
      {"id3v1 empty plan", [&] { return review(kEmpty, kEmpty); }, eof},

      // secondary_tag_plan: lead required up to 16 MiB + 10, tail as above, plan required up to 32 MiB.
      {"secondary at all limits", [&] { return secondary(tag_at_limit, tail, second_plan); },
       error_text("Secondary-tag plan required")},
      {"secondary lead one over", [&] { return secondary(tag_over, kEmpty, small_draft); }, error_text(kSecondarySpan)},
      {"secondary null lead", [&] { return secondary(kAbsent, kEmpty, small_draft); }, error_text(kSecondarySpan)},
      {"secondary tail one over", [&] { return secondary(kEmpty, tail_over, small_draft); },
       error_text(kSecondarySpan)},
      {"secondary null tail, length 1",
       [&] {
         // The tail here is refused for its span, although the same null tail with length 0 passes
         // and fails only later, on the missing plan.
         return secondary(kEmpty, Buf{nullptr, 1}, small_draft);
       },
       error_text(kSecondarySpan)},
      {"secondary null tail, length 0", [&] { return secondary(kEmpty, kAbsent, small_draft); },
       error_text("Secondary-tag plan required")},
      {"secondary plan one over", [&] { return secondary(kEmpty, kEmpty, second_over); }, error_text(kSecondarySpan)},
      {"secondary null plan, length 0", [&] { return secondary(kEmpty, kEmpty, kAbsent); }, error_text(kSecondarySpan)},
      {"secondary null plan, length 5", [&] { return secondary(kEmpty, kEmpty, null_with_length); },
       error_text(kSecondarySpan)},
      {"secondary empty plan", [&] { return secondary(kEmpty, kEmpty, kEmpty); }, eof},
  };
  // Every case, refused or not, must answer exactly once and hand back no result bytes.
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = c.call();
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.report, c.report);
    EXPECT_TRUE(answer.result.empty());
  }
}

// With a null callback each entry returns before doing any work, whatever its spans; the forced
// failure is never consumed until a call that can answer.
TEST(ReviewEntryFrame, NullCallbackLooksAtNothing) {
  const test::Bytes tail(128, 0);
  // A forced failure stays armed through calls that return before the guard, so the next real call meets it.
  tesk::testing::force_internal_failure_once();
  // Null pointers with nonzero lengths would be refused if checked; with no callback nothing is
  // read.
  compatibility_review(nullptr, 1, nullptr, 1, nullptr, nullptr);
  compatibility_review(tail.data(), 0, tail.data(), 0, nullptr, nullptr);
  id3v1_review(nullptr, 129, nullptr, 1, nullptr, nullptr);
  id3v1_review(tail.data(), tail.size(), nullptr, 0, nullptr, nullptr);
  secondary_tag_plan(nullptr, 1, nullptr, 1, nullptr, 1, nullptr, nullptr);
  // Valid-looking spans with a null callback are ignored just the same.
  secondary_tag_plan(tail.data(), 0, nullptr, 0, tail.data(), 2, nullptr, nullptr);
  // The first call with a callback meets the failure still armed from the start of the test.
  const test::Answer answer = review(buf(tail), kAbsent);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.report, error_text("Markwell internal failure"));
}

// Compatibility reports its own sentence, while the other two entries share the generic one.
TEST(ReviewEntryFrame, InternalFailureAnswersOnceWithTheFixedSentence) {
  const test::Bytes tail = test::build_tail({});
  struct Case {
    const char* name;
    std::function<test::Answer()> call;
    const char* message;
  };
  // Each call would succeed (the preserve plan even hands back the tail); the caught failure discards it all.
  const Case cases[] = {
      {"compatibility_review", [] { return compat(kEmpty, buf(std::string_view(R"({"__id3":{"version":4})"))); },
       "Compatibility inspection failed"},
      {"id3v1_review", [&] { return review(buf(tail), buf(std::string_view("{}"))); }, "Markwell internal failure"},
      {"secondary_tag_plan",
       [&] { return secondary(kEmpty, buf(tail), buf(std::string_view(R"({"__id3v1":{"action":"preserve"}})"))); },
       "Markwell internal failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure fires only once, so it is armed again before every case.
    tesk::testing::force_internal_failure_once();
    const test::Answer answer = c.call();
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.report, error_text(c.message));
    // Even the preserve plan, which would return the tail bytes, hands back nothing after the
    // caught failure.
    EXPECT_TRUE(answer.result.empty());
  }
}

}  // namespace
}  // namespace tesk::reviews::testing
