#pragma once
// The tesk_markwell command line: chooses the review, reads exactly the bytes it needs under fixed limits,
// prints one report and turns the outcome into an exit code. It never writes the audio file or the plan.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::markwell {

inline constexpr const char* kToolName = "TeskMarkwell";
inline constexpr const char* kToolVersion = "0.20.0";

// What a run printed and its exit code. out holds the standard output, err the standard error.
struct RunOutput {
  std::string out;
  std::string err;
  int code = 0;
};

// args: the process arguments after the program name, as raw bytes (paths need not be UTF-8).
RunOutput run_tag_review(const std::vector<std::string>& args);

// Encodes a report in the given format and appends it and one line feed.
Status print_structured(const json::Value& value, std::uint32_t format, std::string& out);

}  // namespace tesk::markwell
