/*
 * Wraps every report entry so the callback is called exactly once with compact JSON. Failed span
 * checks, a failing body and a thrown exception all become {"ok":false,"error":...}. The
 * force_internal_failure hooks let tests make a body throw once.
 */
#include "lib/entry.hpp"

#include "lib/json_text.hpp"

#include <new>
#include <stdexcept>
#include <string_view>

namespace tesk {

namespace {
// The flag is thread_local, so a failure forced on one thread never reaches an entry on another.
thread_local bool g_force_failure = false;
}

namespace testing {
void force_internal_failure_once() { g_force_failure = true; }
void check_forced_failure() {
  if (g_force_failure) {
    // The flag is cleared before throwing, so only the next guarded body fails.
    g_force_failure = false;
    throw std::runtime_error("forced internal failure");
  }
}
}  // namespace testing

json::Object error_report(std::string_view message) {
  json::Object report;
  report.append("ok", false);
  report.append("error", std::string(message));
  return report;
}

namespace {

// The report's text, written once at its exact size; throws where to_text would.
json::Text report_text(json::Object report) {
  auto text = json::write_text(json::Value(std::move(report)));
  // A write failure, such as a non-finite float, becomes an exception for the guard to catch.
  if (!text.ok()) throw std::logic_error(text.error());
  return std::move(text).value();
}

}  // namespace

void run_report_entry(ResultCallback callback, void* ctx, const EntryMessages& messages, bool spans_valid,
                      const std::function<Result<EntryAnswer>()>& body) {
  // With no callback nothing runs, not even the body.
  if (callback == nullptr) return;
  // text outlives the try block because answer_text views its bytes until the callback returns.
  json::Text text;
  std::string_view answer_text;
  std::vector<std::uint8_t> result;
  bool built = false;
  try {
    EntryAnswer answer;
    // When a span check fails, the body never runs.
    if (!spans_valid) {
      answer.report = error_report(messages.span_message);
    } else {
      testing::check_forced_failure();
      auto outcome = body();
      if (outcome.ok()) {
        answer = std::move(outcome).value();
      } else {
        answer.report = error_report(outcome.error());
      }
    }
    text = report_text(std::move(answer.report));
    answer_text = text.view();
    result = std::move(answer.result);
    built = true;
  } catch (...) {
    built = false;
  }
  if (!built) {
    // A failure answer never carries result bytes.
    result.clear();
    try {
      text = report_text(error_report(messages.failure_message));
      answer_text = text.view();
    } catch (...) {
      // Not even the fixed sentence could be built (memory exhausted): answer with the bare form.
      answer_text = "{\"ok\":false,\"error\":\"\"}";
    }
  }
  // The callback is called outside the try, so anything it throws is not caught here and cannot
  // cause a second answer. An empty result is passed as nullptr with size 0.
  callback(reinterpret_cast<const std::uint8_t*>(answer_text.data()), answer_text.size(),
           result.empty() ? nullptr : result.data(), result.size(), ctx);
}

}  // namespace tesk
