#pragma once
// The front of the tesk_indexer program: the automation commands first, then one of the six media commands chosen
// by its exact name, their options, the usage text, the failure line and the exit status.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/automation.hpp"
#include "lib/index_build.hpp"

namespace tesk::indexer {

inline constexpr std::string_view kIndexerToolName = "tesk-indexer";
inline constexpr std::string_view kIndexerVersion = "0.1.0";

inline constexpr std::string_view kIndexerUsage =
    "usage:\n"
    "  tesk-indexer prune-cache --out <index-root>\n"
    "  tesk-indexer rebuild --media-root <dir> [--media-root <dir> ...] --out <index-root>\n"
    "  tesk-indexer build --media-root <dir> [--media-root <dir> ...] --out <index-dir>\n"
    "  tesk-indexer watch --media-root <dir> [--media-root <dir> ...] --out <index-root> [--interval-seconds <n>]\n"
    "  tesk-indexer search --index <index-dir-or-root> --query <text> [--distance <n>]\n"
    "  tesk-indexer bench --media-root <dir>\n";

// Arguments after the program path, as the operating system gives them (bytes; not necessarily UTF-8).
using Arguments = std::vector<std::string>;

// The argument right after the first one equal to the name; none when the name is absent or the last argument.
std::optional<std::string> find_option(const Arguments& args, std::string_view name);
// An unsigned decimal ("+" allowed in front) of at most max, else the default.
std::uint64_t read_unsigned(const std::optional<std::string>& text, std::uint64_t max, std::uint64_t fallback);
// --interval-seconds: 300 when absent or unusable, 0 becomes 1.
std::uint64_t interval_option(const Arguments& args);
// --distance: 2 when absent or unusable.
std::uint32_t distance_option(const Arguments& args);
// The value of every "--media-root" in order, a "--media-root" value included.
std::vector<std::string> collect_media_roots(const Arguments& args);

// `Error: "message"` and a line feed, the message's quote, backslash and control characters escaped.
std::string failure_line(std::string_view message);

// The program: arguments with the program path first; returns the exit status.
int run_indexer_main(const std::vector<std::string>& argv, const ConsoleStreams& streams = {});
// The same with another walk of the media roots in place of the program's own.
int run_indexer_main(const std::vector<std::string>& argv, const ConsoleStreams& streams, const RootWalk& walk);

}  // namespace tesk::indexer
