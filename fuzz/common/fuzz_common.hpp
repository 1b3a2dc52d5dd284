#pragma once
// Shared invariants of the fuzz targets: an entry answers exactly once, with one line of valid JSON.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk_markwell.h"

namespace tesk::fuzz {

struct Answer {
  int calls = 0;
  std::string report;
  std::vector<std::uint8_t> result;
};

void capture(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result,
             std::uint64_t result_len, void* ctx);

// Aborts unless the answer was given once and its report is one line of JSON holding an object with "ok".
// Returns whether the report says ok.
bool check_answer(const Answer& answer);

// Splits the input at its first occurrence of the separator "\n--\n" (or at the end).
std::pair<std::string_view, std::string_view> split(const std::uint8_t* data, std::size_t size);

[[noreturn]] void violated(const char* what);

}  // namespace tesk::fuzz
