#pragma once
// The six media commands of tesk_indexer and their reports on standard output.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "automation/automation.hpp"
#include "lib/index_build.hpp"
#include "lib/result.hpp"
#include "main/indexer_cli.hpp"

namespace tesk::indexer {

inline constexpr const char* kOutRequired = "--out is required";
inline constexpr const char* kMediaRootRequired = "--media-root is required";
inline constexpr const char* kIndexRequired = "--index is required";
inline constexpr const char* kQueryRequired = "--query is required";
inline constexpr std::string_view kPruneLine = "Current media cache retained; obsolete generations removed\n";
inline constexpr std::size_t kReportedResults = 25;

// What the commands write to and how they walk a root; tests and the fuzz target hand in their own.
struct CommandContext {
  ConsoleStreams streams;
  RootWalk walk;
};

Status run_build(const Arguments& args, const CommandContext& context);
Status run_rebuild(const Arguments& args, const CommandContext& context);
// Sweeps without end.
Status run_watch(const Arguments& args, const CommandContext& context);
Status run_search(const Arguments& args, const CommandContext& context);
Status run_bench(const Arguments& args, const CommandContext& context);
Status run_prune_cache(const Arguments& args, const CommandContext& context);

// One sweep of rebuild and watch over an index root; its lines are written, its failure returned.
Status run_sweep(const std::vector<std::string>& roots, const std::string& index_root, const CommandContext& context);

// The search report for the sorted ordinals; labels from the tracks.
std::string search_report(std::string_view shown_query, std::uint32_t distance, double load_ms, double search_ms,
                          const std::vector<std::uint32_t>& ordinals, const std::vector<TrackRecord>& tracks);

// Writes the text and flushes; failures of either are ignored (a reader that went away changes nothing).
void write_out(std::FILE* stream, std::string_view text);

// The decimal nanoseconds since 1970-01-01 on the system clock, or a failure before that date.
Result<std::string> system_clock_name();

}  // namespace tesk::indexer
