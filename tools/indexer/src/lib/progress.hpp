#pragma once
// Progress lines for a parent process that follows a sweep on standard output, the end-of-sweep lines, and the
// one monotonic clock every throttled line and every build timer reads (replaceable, so tests can script it).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tesk::indexer {

struct BuildStats;

// The JSON string body of a text (no enclosing quotes): quote and backslash escaped, 0x08 0x09 0x0A 0x0C 0x0D as
// \b \t \n \f \r, every other byte below 0x20 as \u00xx; everything else, non-ASCII text and 0x7F included, as is.
std::string escape_json_text(std::string_view text);

// The process-wide switch: off when the process starts; rebuild and watch turn it on, nothing turns it off.
void enable_progress();
bool progress_enabled();
// Tests only: back to the state of a fresh process.
void reset_progress_for_tests();

// "PROGRESS", a tab, the compact record {"percent":…,"processed":…,"total":…,"status":"…"} and a line feed; a
// percent above 99 is written as 99.
std::string progress_line(unsigned percent, std::uint64_t processed, std::uint64_t total, std::string_view status);

// Writes the progress line as one write and flushes, while the switch is on; a failed flush is ignored.
void report_progress(unsigned percent, std::uint64_t processed, std::uint64_t total, std::string_view status);

// Where progress lines go: standard output unless a test puts its own writer in place. Returns the previous one.
using ProgressWriter = std::function<void(std::string_view line)>;
ProgressWriter set_progress_writer(ProgressWriter writer);

// Nanoseconds on the monotonic clock. A test may put a scripted clock in place; returns the previous one.
using MonotonicClock = std::function<std::uint64_t()>;
std::uint64_t monotonic_now_ns();
MonotonicClock set_monotonic_clock(MonotonicClock clock);

// Milliseconds between two readings of the monotonic clock.
double elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns);

inline constexpr std::uint64_t kProgressIntervalNs = 200'000'000;  // 200 ms between throttled lines

// The timer behind throttled lines: a line is due when at least 200 ms have passed since the timer started or
// since the last due line, which restarts it.
class ProgressTimer {
 public:
  void start() { last_ = monotonic_now_ns(); }
  bool due();

 private:
  std::uint64_t last_ = 0;
};

// The stages of a sweep. n roots, root i from 0; before_root the tracks taken from the roots before it.
void report_walk_start(std::uint64_t i, std::uint64_t n, std::uint64_t before_root, std::string_view root);
void report_walk(std::uint64_t i, std::uint64_t n, std::uint64_t entries_checked, std::uint64_t before_root,
                 std::uint64_t candidates_found);
void report_metadata_start(std::uint64_t i, std::uint64_t n, std::uint64_t before_root, std::uint64_t candidates);
void report_metadata(std::uint64_t i, std::uint64_t n, std::uint64_t before_root, std::uint64_t tracks_made,
                     std::uint64_t candidates);
void report_key_stage_start(std::uint64_t tracks);
void report_key_stage(std::uint64_t done, std::uint64_t tracks);
void report_table_write(std::uint64_t tracks);
void report_key_file_write(std::uint64_t tracks);
void report_publication(std::uint64_t tracks);
void report_cleanup(std::uint64_t tracks);

// The end-of-sweep lines. Milliseconds are written with three decimals.
std::string fixed_decimals(double value, int digits);
std::string updated_line(const BuildStats& figures);
std::string published_line(const BuildStats& figures);
inline constexpr std::string_view kFailedLine = "FAILED\n";
std::string sweep_failed_line(std::string_view message);
inline constexpr std::string_view kCleanupDeferredLine =
    "tesk-indexer: published cache; obsolete-cache cleanup deferred\n";

}  // namespace tesk::indexer
