/*
 * Runs the media commands: each reads its options, does its work through the index library and
 * writes a JSON or text report through write_out, which flushes every write. rebuild and watch go
 * through run_sweep, which takes the writer lock, builds into a staging generation named by the
 * clock, publishes it and cleans the root, recording in SweepState what it has made so the caller
 * can take it back. build writes straight into --out under the writer lock. search opens an index
 * and reports its distinct matches. bench builds into a private temporary folder, times a fixed
 * set of queries and removes the folder afterwards.
 */
#include "main/indexer_commands.hpp"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "lib/admission.hpp"
#include "lib/bounded_read.hpp"
#include "lib/generations.hpp"
#include "lib/index_open.hpp"
#include "lib/index_search.hpp"
#include "lib/progress.hpp"
#include "lib/search_keys.hpp"

namespace tesk::indexer {

namespace {

// Converts seconds to nanoseconds for the sleep, the clock name and the watch interval.
constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

std::string json_string(std::string_view text) { return "\"" + escape_json_text(text) + "\""; }

// Every millisecond figure in the reports is printed with six decimals.
std::string ms(double value) { return fixed_decimals(value, 6); }

// Errors are dropped because callers have already decided what they report.
void remove_tree_quietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The build report is a single JSON line; the bench and search reports span several lines.
std::string build_report(const BuildStats& stats) {
  return "{\"name\":\"tesk_indexer_build\",\"tracks\":" + std::to_string(stats.tracks) +
         ",\"keys\":" + std::to_string(stats.keys) + ",\"indexBytes\":" + std::to_string(stats.index_bytes) +
         ",\"scanMs\":" + ms(stats.scan_ms) + ",\"buildMs\":" + ms(stats.build_ms) + ",\"ok\":true}\n";
}

// Sleeps the whole time, also across interruptions by signals.
void sleep_ns(std::uint64_t ns) {
  // nanosleep needs tv_nsec below one billion, so 2'500'000'000 ns becomes 2 s and 500'000'000 ns.
  timespec rest{static_cast<time_t>(ns / kNanosecondsPerSecond), static_cast<long>(ns % kNanosecondsPerSecond)};
  // On EINTR, nanosleep has written the time still left into rest, so the next call sleeps only
  // that remainder; any other failure ends the sleep early.
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

struct BenchQuery {
  std::string_view name;
  std::string_view query;
  unsigned distance;
};

// Each query is counted twice: once as a prefix match at distance 0, then fuzzily at its own
// distance.
constexpr BenchQuery kBenchQueries[] = {
    {"typo", "bohemian rapsody", 2},
    {"reordered", "rhapsody queen", 1},
    {"prefix", "catalog artist 42 venue standard 4242", 1},
    {"title_artist", "venue standard 4242 catalog artist 42", 1},
    {"miss", "zzzz nonexistent karaoke", 2},
};

// A folder of the bench's own in the temporary folder: created new and private, so nothing planted under a
// guessable name can receive the index.
Result<std::string> make_bench_directory() {
  // The stamp keeps runs apart by name; mkdtemp's random suffix makes the folder unique.
  auto stamp = system_clock_name();
  if (!stamp.ok()) return stamp.failure();
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return fail(os_error_text(error.value()));
  std::string pattern = (base / ("tesk-indexer-bench-" + *stamp + "-XXXXXX")).string();
  // mkdtemp fills in the XXXXXX in place, so pattern afterwards holds the path of the folder it
  // created.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return pattern;
}

Status bench_in(const std::string& directory, const std::string& root, const CommandContext& context) {
  const std::vector<std::string> roots = {root};
  auto stats = build_index(roots, directory, context.walk);
  if (!stats.ok()) return stats.failure();
  auto index = open_index(directory);
  if (!index.ok()) return index.failure();
  std::FILE* out = context.streams.out;
  write_out(out, "{\n  \"name\": \"tesk_indexer_bench\",\n  \"tracks\": " + std::to_string(stats->tracks) +
                     ",\n  \"keys\": " + std::to_string(stats->keys) + ",\n  \"indexBytes\": " +
                     std::to_string(stats->index_bytes) + ",\n  \"scanMs\": " + ms(stats->scan_ms) +
                     ",\n  \"buildMs\": " + ms(stats->build_ms) + ",\n  \"queries\": [\n");
  // The count is used to leave the comma off the last query entry.
  const std::size_t count = std::size(kBenchQueries);
  for (std::size_t i = 0; i < count; ++i) {
    const BenchQuery& query = kBenchQueries[i];
    const std::string normalized = normalize_words(query.query);
    // Each timer covers only the count call, so the ok check comes after the elapsed time is
    // taken.
    const std::uint64_t prefix_start = monotonic_now_ns();
    auto prefix = count_key_matches(*index, normalized, 0, true);
    const double prefix_ms = elapsed_ms(prefix_start, monotonic_now_ns());
    if (!prefix.ok()) return prefix.failure();
    const std::uint64_t fuzzy_start = monotonic_now_ns();
    auto fuzzy = count_key_matches(*index, normalized, query.distance, false);
    const double fuzzy_ms = elapsed_ms(fuzzy_start, monotonic_now_ns());
    if (!fuzzy.ok()) return fuzzy.failure();
    write_out(out, "    {\"name\": " + json_string(query.name) + ", \"query\": " + json_string(normalized) +
                       ", \"distance\": " + std::to_string(query.distance) +
                       ", \"prefixMatches\": " + std::to_string(*prefix) + ", \"fuzzyMatches\": " +
                       std::to_string(*fuzzy) + ", \"prefixMs\": " + ms(prefix_ms) + ", \"fuzzyMs\": " +
                       ms(fuzzy_ms) + "}" + (i + 1 < count ? "," : "") + "\n");
  }
  write_out(out, "  ],\n  \"ok\": true\n}\n");
  return {};
}

// The lock taken, the staging folder made and filled; what a failed sweep must take back.
struct SweepState {
  // Empty until the lock is held; run_sweep releases it only when it is set.
  std::optional<WriterLock> lock;
  // Set once the staging folder exists and cleared after publication, so a published generation is
  // never removed.
  std::optional<std::string> staging;
};

// Each step is stored in state before the next step can fail; whatever step fails, run_sweep knows
// exactly what exists to undo.
Result<BuildStats> sweep_steps(const std::vector<std::string>& roots, const std::string& index_root,
                               const CommandContext& context, SweepState& state) {
  auto lock = acquire_writer_lock(index_root);
  if (!lock.ok()) return lock.failure();
  state.lock.emplace(std::move(*lock));
  auto name = system_clock_name();
  if (!name.ok()) return name.failure();
  auto staging = create_staging_generation(*state.lock, *name);
  if (!staging.ok()) return staging.failure();
  state.staging = *staging;
  auto stats = build_index(roots, *staging, context.walk);
  if (!stats.ok()) return stats.failure();
  report_publication(stats->tracks);
  auto published = publish_generation(*state.lock, *staging, *name);
  if (!published.ok()) return published.failure();
  // After publication the folder belongs to the index root; clearing this keeps run_sweep from
  // deleting it.
  state.staging.reset();
  report_cleanup(stats->tracks);
  const Status cleaned = cleanup_index_root(*state.lock);
  // The new generation is already published, so a failed cleanup only writes a deferred line and
  // the sweep still succeeds.
  if (!cleaned.ok()) write_out(context.streams.err, kCleanupDeferredLine);
  return *stats;
}

}  // namespace

void write_out(std::FILE* stream, std::string_view text) {
  // A failed write or flush is ignored: the report is what the command did, whoever reads it.
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
}

Result<std::string> system_clock_name() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return fail(os_error_text(errno));
  if (now.tv_sec < 0) return fail("the system clock reads a time before 1970-01-01");
  // This fits in 128 bits: a 63-bit second count times 1e9 (under 2^30) stays below 2^93.
  const unsigned __int128 ns = static_cast<unsigned __int128>(now.tv_sec) * kNanosecondsPerSecond +
                               static_cast<unsigned __int128>(now.tv_nsec);
  // The digit loop below would give an empty string for zero.
  if (ns == 0) return std::string("0");
  std::string digits;
  for (unsigned __int128 rest = ns; rest != 0; rest /= 10) {
    // Digits come out least significant first and are inserted at the front; 1 s and 5 ns gives
    // "1000000005".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
  }
  return digits;
}

Status run_sweep(const std::vector<std::string>& roots, const std::string& index_root,
                 const CommandContext& context) {
  SweepState state;
  auto stats = sweep_steps(roots, index_root, context, state);
  // The staging folder is removed while the lock is still held, and only then is the lock
  // released.
  if (state.staging.has_value()) remove_tree_quietly(*state.staging);
  if (state.lock.has_value()) state.lock->release();
  if (!stats.ok()) {
    // A failure writes a line to both streams and also returns the failure to the caller.
    write_out(context.streams.out, kFailedLine);
    write_out(context.streams.err, sweep_failed_line(stats.error()));
    return stats.failure();
  }
  write_out(context.streams.out, updated_line(*stats));
  write_out(context.streams.err, published_line(*stats));
  return {};
}

Status run_build(const Arguments& args, const CommandContext& context) {
  const std::vector<std::string> roots = collect_media_roots(args);
  const auto out = find_option(args, "--out");
  if (!out.has_value()) return fail(kOutRequired);
  // Unlike a sweep, build writes directly into --out, with no staging generation, publication or
  // cleanup.
  auto lock = acquire_writer_lock(*out);
  if (!lock.ok()) return lock.failure();
  auto stats = build_index(roots, *out, context.walk);
  if (!stats.ok()) return stats.failure();
  write_out(context.streams.out, build_report(*stats));
  return {};
}

Status run_rebuild(const Arguments& args, const CommandContext& context) {
  const std::vector<std::string> roots = collect_media_roots(args);
  const auto out = find_option(args, "--out");
  if (!out.has_value()) return fail(kOutRequired);
  (void)interval_option(args);
  enable_progress();
  return run_sweep(roots, *out, context);
}

Status run_watch(const Arguments& args, const CommandContext& context) {
  const std::vector<std::string> roots = collect_media_roots(args);
  const auto out = find_option(args, "--out");
  if (!out.has_value()) return fail(kOutRequired);
  const std::uint64_t interval = interval_option(args);
  enable_progress();
  for (;;) {
    const std::uint64_t start = monotonic_now_ns();
    (void)run_sweep(roots, *out, context);  // a failed sweep has written its lines; the next one comes anyway
    // Elapsed time comes from the monotonic clock, so a change to the wall clock cannot stretch or
    // skip a wait.
    const std::uint64_t elapsed = monotonic_now_ns() - start;
    // A sweep that lasted the whole interval or longer is followed at once by the next; with
    // interval 300 and a sweep of 120.4 s, 120 < 300, so the loop sleeps 179.6 s.
    if (elapsed / kNanosecondsPerSecond >= interval) continue;
    sleep_ns(interval * kNanosecondsPerSecond - elapsed);
  }
}

// "matches" counts every ordinal, but at most kReportedResults entries are listed.
std::string search_report(std::string_view shown_query, std::uint32_t distance, double load_ms, double search_ms,
                          const std::vector<std::uint32_t>& ordinals, const std::vector<TrackRecord>& tracks) {
  std::string report = "{\n  \"name\": \"tesk_indexer_search\",\n  \"query\": " + json_string(shown_query) +
                       ",\n  \"distance\": " + std::to_string(distance) + ",\n  \"loadMs\": " + ms(load_ms) +
                       ",\n  \"searchMs\": " + ms(search_ms) + ",\n  \"matches\": " +
                       std::to_string(ordinals.size()) + ",\n  \"results\": [\n";
  const std::size_t shown = std::min(ordinals.size(), kReportedResults);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::uint32_t ordinal = ordinals[i];
    // An ordinal past the end of the track list still gets a label: "track #" followed by its
    // number.
    const std::string label = ordinal < tracks.size()
                                  ? tracks[ordinal].artist + " - " + tracks[ordinal].title
                                  : "track #" + std::to_string(ordinal);
    report += "    {\"ordinal\": " + std::to_string(ordinal) + ", \"label\": " + json_string(label) + "}" +
              (i + 1 < shown ? "," : "") + "\n";
  }
  report += "  ],\n  \"ok\": true\n}\n";
  return report;
}

Status run_search(const Arguments& args, const CommandContext& context) {
  const auto index_path = find_option(args, "--index");
  if (!index_path.has_value()) return fail(kIndexRequired);
  const auto query = find_option(args, "--query");
  if (!query.has_value()) return fail(kQueryRequired);
  const std::uint32_t distance = distance_option(args);
  const std::uint64_t load_start = monotonic_now_ns();
  // An oversized query fails before any index is opened.
  if (query->size() > kMaxQueryBytes) return fail(kAdmissionExceeded);
  auto index = open_index(*index_path);
  if (!index.ok()) return index.failure();
  const double load_ms = elapsed_ms(load_start, monotonic_now_ns());
  // The normalized form is used only for the report; search_tracks receives the raw query.
  const std::string shown = normalize_words(*query);
  const std::uint64_t search_start = monotonic_now_ns();
  auto ordinals = search_tracks(*index, *query, distance);
  if (!ordinals.ok()) return ordinals.failure();
  // Sorting and then unique removes repeated ordinals, so {7,3,7} becomes {3,7} and "matches"
  // counts distinct tracks.
  std::sort(ordinals->begin(), ordinals->end());
  ordinals->erase(std::unique(ordinals->begin(), ordinals->end()), ordinals->end());
  // The search time includes the sorting and deduplication.
  const double search_ms = elapsed_ms(search_start, monotonic_now_ns());
  write_out(context.streams.out, search_report(shown, distance, load_ms, search_ms, *ordinals, index->tracks()));
  return {};
}

Status run_bench(const Arguments& args, const CommandContext& context) {
  // Only the first --media-root is benchmarked.
  const auto root = find_option(args, "--media-root");
  if (!root.has_value()) return fail(kMediaRootRequired);
  auto directory = make_bench_directory();
  if (!directory.ok()) return directory.failure();
  const Status result = bench_in(*directory, *root, context);
  // The folder is removed whether bench_in succeeded or failed, and its status is returned after
  // that.
  remove_tree_quietly(*directory);
  return result;
}

Status run_prune_cache(const Arguments& args, const CommandContext& context) {
  const auto out = find_option(args, "--out");
  if (!out.has_value()) return fail(kOutRequired);
  TESK_TRY(prune_index_root(*out));
  write_out(context.streams.out, kPruneLine);
  return {};
}

}  // namespace tesk::indexer
