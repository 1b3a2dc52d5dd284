#pragma once
// The machine-facing front of the console programs: `capabilities` and `data encode|decode|stats`. Both
// programs offer every command line here first; only the tool name and version differ between them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace tesk {

struct AutomationOutcome {
  bool handled = false;  // false: the caller goes on with its own commands
  int exit_code = 0;
};

// The standard streams of a command line; tests hand in their own.
struct ConsoleStreams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

inline constexpr std::uint64_t kDataInputCap = 67108864;  // 64 MiB
inline constexpr std::string_view kFormatOptionMessage = "--format requires json, gcf or auto";

// args are the process arguments after the program name, as raw bytes.
AutomationOutcome run_automation_command(const std::vector<std::string>& args, std::string_view tool,
                                         std::string_view version, const ConsoleStreams& streams = {});

// Removes the first "--format" and its value from args and sets format (0 json, 1 gcf, 2 auto); a later
// "--format" stays as an ordinary argument. Fails with kFormatOptionMessage when the value is missing or wrong.
Status take_format_option(std::vector<std::string>& args, std::uint32_t& format);

// Reads a whole file ("-": the given input stream) but never more than limit bytes, so an oversized input costs
// at most that much memory. Fails with the operating system's message.
Result<std::string> read_limited(const std::string& name, std::FILE* standard_input, std::size_t limit);

// Writes text and one line feed (left out when with_line_feed is false) under the stream's lock. Fails with the
// operating system's message.
Status write_text(std::FILE* stream, std::string_view text, bool with_line_feed);

}  // namespace tesk
