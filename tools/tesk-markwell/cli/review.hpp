#pragma once
// The tesk_markwell program: every argument list goes to the automation front first, then to the tag-review
// commands.

#include <string>
#include <string_view>
#include <vector>

#include "automation/automation.hpp"
#include "markwell/tag_review.hpp"

namespace tesk::cli {

using markwell::kUsageText;

// Runs one command line (the arguments after the program name, as raw bytes) and returns the exit code.
int run_tag_review(const std::vector<std::string>& args, const ConsoleStreams& streams = {});

// The error path: "Tesk Markwell: ", the message and a line feed on standard error; returns 1.
int report_failure(std::string_view message, const ConsoleStreams& streams);

}  // namespace tesk::cli
