#pragma once
// The tesk_markwell command line: chooses the review, reads exactly the bytes it needs under fixed limits,
// prints one report and turns the outcome into an exit code. It never writes the audio file or the plan.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::markwell {

inline constexpr std::string_view kToolName = "TeskMarkwell";
inline constexpr std::string_view kToolVersion = "0.20.0";

// The six lines every argument error reports, without a line feed after the last.
inline constexpr std::string_view kUsageText =
    "Usage: tesk-markwell inspect <file.mp3>\n"
    "       tesk-markwell compatibility <file.mp3> <plan.json>\n"
    "       tesk-markwell id3v1 <file.mp3> [plan.json]\n"
    "       tesk-markwell legacy <file.mp3> [plan.json]\n"
    "Plans accept JSON/GCF; --format json|gcf|auto selects report output.\n"
    "Reviews are read-only; exit 2 means unresolved choices.";

// What a run printed and its exit code. out holds the standard output, err the standard error.
struct RunOutput {
  std::string out;
  std::string err;
  int code = 0;
};

// The review commands, after the automation front has declined the argument list. args: the process arguments
// after the program name, as raw bytes (paths need not be UTF-8).
RunOutput run_tag_review(const std::vector<std::string>& args);

// Encodes a report in the given format and appends it and one line feed.
Status print_structured(const json::Value& value, std::uint32_t format, std::string& out);

}  // namespace tesk::markwell
