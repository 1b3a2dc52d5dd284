/*
 * Builds the PROGRESS lines a parent process reads during a sweep, and the summary lines written
 * when it ends. Each stage reporter maps its counters into a percent band and passes through
 * report, which caps at 99, then report_progress, which writes only while the process-wide switch
 * is on. Across the n roots, the walk and metadata stages share 0 to 70. Key building runs from 70
 * to 85, then saving and cleanup report fixed steps at 85, 90, 95 and 97. The writer and the
 * monotonic clock are function-local statics reached through accessors, so the setters can swap
 * them and return the old one; ProgressTimer and elapsed_ms both read that clock.
 */
#include "lib/progress.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "lib/index_build.hpp"

namespace tesk::indexer {

namespace {

// Atomic, so loads and stores from different threads do not race; it starts off, matching a fresh
// process.
std::atomic<bool> progress_switch{false};

void write_to_standard_output(std::string_view line) {
  // One fwrite for the whole line, then a flush so the reader sees it without waiting for the
  // buffer to fill.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);  // a failed flush does not fail the sweep
}

// Function-local static, so the default writer exists on first use whatever the static
// initialisation order; set_progress_writer assigns through this reference.
ProgressWriter& progress_writer() {
  static ProgressWriter writer = write_to_standard_output;
  return writer;
}

// The steady clock's epoch is unspecified, so only differences between readings mean anything.
std::uint64_t steady_now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

MonotonicClock& monotonic_clock() {
  static MonotonicClock clock = steady_now_ns;
  return clock;
}

constexpr std::string_view kMiddleDot = "\u00b7";
constexpr std::string_view kBuildingSearchIndex = "Building search index";

std::string scanning_folder(std::uint64_t i, std::uint64_t n) {
  return "Scanning folder " + std::to_string(i + 1) + " of " + std::to_string(n);
}

std::string reading_metadata(std::uint64_t i, std::uint64_t n) {
  return "Reading song metadata " + std::string(kMiddleDot) + " folder " + std::to_string(i + 1) + " of " +
         std::to_string(n);
}

// Each root gets an equal 70/n share of 0 to 70, using integer division: i=1, n=3 gives 70*1/3 =
// 23.
std::uint64_t walk_start_percent(std::uint64_t i, std::uint64_t n) { return 70 * i / n; }
// Metadata reading starts 20/n into the root's share, after the walk's part: i=1, n=3 gives 23 + 6
// = 29. Both helpers divide by n, so n must be at least 1.
std::uint64_t metadata_start_percent(std::uint64_t i, std::uint64_t n) { return 70 * i / n + 20 / n; }

// Clamps before narrowing to unsigned, so a large 64-bit percent cannot wrap; progress_line clamps
// again for direct callers.
void report(std::uint64_t percent, std::uint64_t processed, std::uint64_t total, std::string_view status) {
  report_progress(static_cast<unsigned>(percent > 99 ? 99 : percent), processed, total, status);
}

}  // namespace

// Works byte by byte, so multi-byte UTF-8 passes through unchanged; the reserve is only a lower
// bound, because escapes lengthen the text.
std::string escape_json_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

void enable_progress() { progress_switch.store(true); }
bool progress_enabled() { return progress_switch.load(); }
void reset_progress_for_tests() { progress_switch.store(false); }

std::string progress_line(unsigned percent, std::uint64_t processed, std::uint64_t total, std::string_view status) {
  std::string line = "PROGRESS\t{\"percent\":";
  line += std::to_string(percent > 99 ? 99u : percent);
  line += ",\"processed\":";
  line += std::to_string(processed);
  line += ",\"total\":";
  line += std::to_string(total);
  line += ",\"status\":\"";
  line += escape_json_text(status);
  line += "\"}\n";
  return line;
}

void report_progress(unsigned percent, std::uint64_t processed, std::uint64_t total, std::string_view status) {
  if (!progress_enabled()) return;
  progress_writer()(progress_line(percent, processed, total, status));
}

// Moves the current writer out before installing the new one; an empty writer restores standard
// output instead of leaving an empty function to be called.
ProgressWriter set_progress_writer(ProgressWriter writer) {
  ProgressWriter previous = std::move(progress_writer());
  progress_writer() = writer ? std::move(writer) : ProgressWriter(write_to_standard_output);
  return previous;
}

std::uint64_t monotonic_now_ns() { return monotonic_clock()(); }

MonotonicClock set_monotonic_clock(MonotonicClock clock) {
  MonotonicClock previous = std::move(monotonic_clock());
  monotonic_clock() = clock ? std::move(clock) : MonotonicClock(steady_now_ns);
  return previous;
}

double elapsed_ms(std::uint64_t start_ns, std::uint64_t end_ns) {
  // A reading earlier than the start gives 0 instead of wrapping to a huge unsigned difference.
  const std::uint64_t ns = end_ns > start_ns ? end_ns - start_ns : 0;
  // Whole seconds and the remainder are converted separately, so large counts keep their
  // sub-second digits as doubles: 1,500,000,000 ns gives 1 + 0.5 s, that is 1500 ms.
  const double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return seconds * 1000.0;
}

bool ProgressTimer::due() {
  const std::uint64_t now = monotonic_now_ns();
  // A reading below last_ is not due and leaves last_ unchanged, so the interval is still measured
  // from the earlier reading.
  if (now < last_ || now - last_ < kProgressIntervalNs) return false;
  last_ = now;
  return true;
}

void report_walk_start(std::uint64_t i, std::uint64_t n, std::uint64_t before_root, std::string_view root) {
  report(walk_start_percent(i, n), before_root, 0, scanning_folder(i, n) + ": " + std::string(root));
}

void report_walk(std::uint64_t i, std::uint64_t n, std::uint64_t entries_checked, std::uint64_t before_root,
                 std::uint64_t candidates_found) {
  // The walk has no total, so its share grows toward 20/n without reaching it: 5000 entries give
  // 20*5000/10000 = 10, then divided by n.
  const std::uint64_t percent = walk_start_percent(i, n) + (20 * entries_checked / (entries_checked + 5000)) / n;
  report(percent, before_root + candidates_found, 0,
         scanning_folder(i, n) + " " + std::string(kMiddleDot) + " " + std::to_string(entries_checked) +
             " entries checked");
}

void report_metadata_start(std::uint64_t i, std::uint64_t n, std::uint64_t before_root, std::uint64_t candidates) {
  report(metadata_start_percent(i, n), before_root, before_root + candidates, reading_metadata(i, n));
}

void report_metadata(std::uint64_t i, std::uint64_t n, std::uint64_t before_root, std::uint64_t tracks_made,
                     std::uint64_t candidates) {
  // The fraction of candidates made into tracks scales the 50/n metadata share, and zero
  // candidates divide by 1. For n=1, 25 of 100 gives 20 + 12 = 32.
  const std::uint64_t percent =
      metadata_start_percent(i, n) + (50 * tracks_made / (candidates > 1 ? candidates : 1)) / n;
  report(percent, before_root + tracks_made, before_root + candidates, reading_metadata(i, n));
}

void report_key_stage_start(std::uint64_t tracks) { report(70, tracks, tracks, kBuildingSearchIndex); }

void report_key_stage(std::uint64_t done, std::uint64_t tracks) {
  // Tracks of 0 or 1 divide by 1; 50 of 200 tracks gives 70 + 750/200 = 73.
  report(70 + done * 15 / (tracks > 1 ? tracks : 1), done, tracks, kBuildingSearchIndex);
}

void report_table_write(std::uint64_t tracks) { report(85, tracks, tracks, "Saving song table"); }
void report_key_file_write(std::uint64_t tracks) { report(90, tracks, tracks, "Saving search index"); }
void report_publication(std::uint64_t tracks) { report(95, tracks, tracks, "Replacing saved library cache"); }
void report_cleanup(std::uint64_t tracks) { report(97, tracks, tracks, "Removing previous cache files"); }

// snprintf truncates into the fixed buffer instead of overrunning it, and %.*f takes the digit
// count from the argument.
std::string fixed_decimals(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string updated_line(const BuildStats& figures) {
  return "UPDATED\ttracks=" + std::to_string(figures.tracks) + "\tkeys=" + std::to_string(figures.keys) +
         "\tindexBytes=" + std::to_string(figures.index_bytes) + "\tscanMs=" + fixed_decimals(figures.scan_ms, 3) +
         "\tbuildMs=" + fixed_decimals(figures.build_ms, 3) + "\n";
}

std::string published_line(const BuildStats& figures) {
  return "tesk-indexer: published " + std::to_string(figures.tracks) + " tracks, " + std::to_string(figures.keys) +
         " keys, " + std::to_string(figures.index_bytes) + " bytes in " +
         fixed_decimals(figures.scan_ms + figures.build_ms, 3) + " ms\n";
}

std::string sweep_failed_line(std::string_view message) {
  return "tesk-indexer: index sweep failed: " + std::string(message) + "\n";
}

}  // namespace tesk::indexer
