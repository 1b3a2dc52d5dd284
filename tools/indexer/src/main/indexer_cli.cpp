/*
 * Runs the indexer command line. run_indexer_main wraps run_front and turns an allocation failure
 * or any other exception into an Error line and exit 1. run_front first offers the arguments to
 * the automation commands, then picks a subcommand by its first argument. While that command runs,
 * progress lines go to its standard output, and its Status maps to exit 0, or 1 with failure_line.
 * The root walk reaches the commands through CommandContext, so a caller can pass its own walk.
 */
#include "main/indexer_cli.hpp"

#include <cstdio>
#include <limits>
#include <new>

#include "lib/admission.hpp"
#include "lib/progress.hpp"
#include "main/indexer_commands.hpp"
#include "main/media_walk.hpp"

namespace tesk::indexer {

namespace {

// Seconds used when --interval-seconds is absent or unreadable.
constexpr std::uint64_t kDefaultInterval = 300;
// Value used when --distance is absent or unreadable.
constexpr std::uint32_t kDefaultDistance = 2;

using Command = Status (*)(const Arguments&, const CommandContext&);

struct CommandEntry {
  std::string_view name;
  Command run;
};

// Matched case-sensitively against the first argument; the names differ, so at most one entry
// matches.
constexpr CommandEntry kCommands[] = {
    {"build", run_build},   {"rebuild", run_rebuild}, {"watch", run_watch},
    {"search", run_search}, {"bench", run_bench},     {"prune-cache", run_prune_cache},
};

void append_hex(std::string& out, std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  out += "\\u{" + digits + "}";
}

// Sends progress lines to the command's own standard output while it runs.
class ProgressRedirect {
 public:
  // Keeps the writer that set_progress_writer returns and restores it in the destructor, so the
  // redirect ends even when a command throws.
  explicit ProgressRedirect(std::FILE* out)
      : previous_(set_progress_writer([out](std::string_view line) { write_out(out, line); })) {}
  ~ProgressRedirect() { set_progress_writer(std::move(previous_)); }
  ProgressRedirect(const ProgressRedirect&) = delete;
  ProgressRedirect& operator=(const ProgressRedirect&) = delete;

 private:
  ProgressWriter previous_;
};

int run_front(const std::vector<std::string>& argv, const ConsoleStreams& streams, const RootWalk& walk) {
  // Drops argv[0]; an empty argv gives no arguments.
  const Arguments args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  const AutomationOutcome front = run_automation_command(args, kIndexerToolName, kIndexerVersion, streams);
  if (front.handled) return front.exit_code;
  const CommandEntry* chosen = nullptr;
  if (!args.empty()) {
    for (const CommandEntry& entry : kCommands) {
      if (args.front() == entry.name) chosen = &entry;
    }
  }
  // No arguments or an unknown command: usage goes to stderr and the exit code is 2.
  if (chosen == nullptr) {
    write_out(streams.err, kIndexerUsage);
    return 2;
  }
  const ProgressRedirect redirect(streams.out);
  const CommandContext context{streams, walk};
  const Status result = chosen->run(args, context);
  if (result.ok()) return 0;
  write_out(streams.err, failure_line(result.error()));
  return 1;
}

}  // namespace

// Only the first occurrence of `name` counts; its next argument is returned as is, even one
// starting with "--", and a trailing `name` gives nullopt.
std::optional<std::string> find_option(const Arguments& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Accepts an optional '+' and then decimal digits only; empty text, any other byte or a value
// above `max` gives the fallback, never a clamped value.
std::uint64_t read_unsigned(const std::optional<std::string>& text, std::uint64_t max, std::uint64_t fallback) {
  if (!text.has_value()) return fallback;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return fallback;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // With max 4294967295 and "4294967296", the last step has value 429496729 > (4294967295 - 6) /
    // 10 = 429496728, so the fallback is returned.
    if (value > (max - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t interval_option(const Arguments& args) {
  const std::uint64_t seconds =
      read_unsigned(find_option(args, "--interval-seconds"), std::numeric_limits<std::uint64_t>::max(),
                    kDefaultInterval);
  // Zero becomes 1 so the interval is never zero.
  return seconds == 0 ? 1 : seconds;
}

std::uint32_t distance_option(const Arguments& args) {
  // The bound of uint32 max keeps the parsed value within the cast's range.
  return static_cast<std::uint32_t>(
      read_unsigned(find_option(args, "--distance"), std::numeric_limits<std::uint32_t>::max(), kDefaultDistance));
}

// Gathers every --media-root value in order; a --media-root with nothing after it is ignored.
std::vector<std::string> collect_media_roots(const Arguments& args) {
  std::vector<std::string> roots;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--media-root") roots.push_back(args[i + 1]);
  }
  return roots;
}

std::string failure_line(std::string_view message) {
  std::string line = "Error: \"";
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    switch (byte) {
      case '"': line += "\\\""; continue;
      case '\\': line += "\\\\"; continue;
      case '\t': line += "\\t"; continue;
      case '\r': line += "\\r"; continue;
      case '\n': line += "\\n"; continue;
      case '\0': line += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_hex(line, byte);
    } else if (byte == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9F) {
      append_hex(line, static_cast<unsigned char>(message[++i]));  // U+0080 … U+009F
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  line += "\"\n";
  return line;
}

int run_indexer_main(const std::vector<std::string>& argv, const ConsoleStreams& streams) {
  // The default walk forwards each root to scan_media_root.
  const RootWalk walk = [](std::string_view root, std::size_t index, std::size_t count, std::uint64_t tracks_so_far,
                           ResourceAdmission& admission) {
    return scan_media_root(root, index, count, tracks_so_far, admission);
  };
  return run_indexer_main(argv, streams, walk);
}

int run_indexer_main(const std::vector<std::string>& argv, const ConsoleStreams& streams, const RootWalk& walk) {
  // Allocation failure reports the admission message and any other exception a generic one; both
  // exit with 1.
  try {
    return run_front(argv, streams, walk);
  } catch (const std::bad_alloc&) {
    write_out(streams.err, failure_line(kAdmissionExceeded));
  } catch (...) {
    write_out(streams.err, failure_line("indexer internal failure"));
  }
  return 1;
}

}  // namespace tesk::indexer
