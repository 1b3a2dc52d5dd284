#pragma once
// The frame every report entry point shares: span checks first, the body under a guard that turns any internal
// failure into the entry's fixed sentence, and exactly one callback call, outside the guard, with compact JSON.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "tesk_markwell.h"

namespace tesk {

struct EntryAnswer {
  json::Object report;
  std::vector<std::uint8_t> result;
};

struct EntryMessages {
  std::string_view span_message;     // answer when a span or limit check fails
  std::string_view failure_message;  // answer after a caught internal failure
};

// A (pointer, length) pair crossing the boundary.
struct Span {
  const std::uint8_t* data;
  std::uint64_t length;

  bool present() const { return data != nullptr; }
  std::string_view text() const {
    return data ? std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))
                : std::string_view();
  }
  // Required: non-null, within the limit.
  bool valid_required(std::uint64_t limit) const { return data != nullptr && length <= limit; }
  // Optional: absent (null with length 0) or present within the limit.
  bool valid_optional(std::uint64_t limit) const { return data ? length <= limit : length == 0; }
};

// The report of a failure: exactly {"ok":false,"error":message}.
json::Object error_report(std::string_view message);

// Runs one report entry. spans_valid is the outcome of all span and limit checks of the entry; body yields the
// success answer or a failure sentence.
void run_report_entry(ResultCallback callback, void* ctx, const EntryMessages& messages, bool spans_valid,
                      const std::function<Result<EntryAnswer>()>& body);

namespace testing {
// Makes the next guarded entry body on this thread fail as if an internal fault had happened. For tests.
void force_internal_failure_once();
// Called at the start of guarded bodies; throws when a failure was forced.
void check_forced_failure();
}  // namespace testing

}  // namespace tesk
