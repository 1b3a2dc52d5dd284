/*
 * Runs the automation commands "capabilities" and "data encode|decode|stats". Each run ends in
 * either the encoded result on the output stream or a JSON error report on the error stream.
 * run_automation_command accepts only those first words and calls run_command inside a try block.
 * run_command removes the subcommand, then the --format option through take_format_option. It
 * reads input with read_limited, decodes it, builds the output value and writes it with
 * write_text. Any failure status or exception becomes a single error report.
 */
#include "automation/automation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "structured/structured.hpp"

namespace tesk {

namespace {

constexpr std::string_view kDataUsage = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";

// The tool name picks which media commands capabilities lists; any name but "tesk-indexer" gets
// the Markwell list.
constexpr std::array<std::string_view, 4> kIndexerCommands = {"build", "watch", "search", "bench"};
constexpr std::array<std::string_view, 4> kMarkwellCommands = {"inspect", "compatibility", "id3v1", "legacy"};

std::string os_message(int error, const std::string& name) {
  std::string message = std::strerror(error);
  // Names that are not UTF-8 cannot go into the JSON error report; the reason alone still says what failed.
  if (!name.empty() && name != "-" && utf8::is_valid(name)) message = name + ": " + message;
  return message;
}

// Keys are appended in a fixed order, and the command list always begins with the four shared
// commands.
json::Value capabilities_report(std::string_view tool, std::string_view version) {
  json::Object report;
  report.append("schemaVersion", json::Value(1));
  report.append("tool", json::Value(tool));
  report.append("version", json::Value(version));
  report.append("formats", json::Value(json::Array{json::Value("json"), json::Value("gcf"), json::Value("auto")}));
  json::Array commands{json::Value("capabilities"), json::Value("data encode"), json::Value("data decode"),
                       json::Value("data stats")};
  for (std::string_view command : tool == "tesk-indexer" ? kIndexerCommands : kMarkwellCommands) {
    commands.emplace_back(command);
  }
  report.append("commands", json::Value(std::move(commands)));
  report.append("maximumBytes", json::Value(kDataInputCap));
  report.append("dataCommandsReadOnly", json::Value(true));
  report.append("mediaCommandsReadOnly", json::Value(true));
  return json::Value(std::move(report));
}

// Encodes the value both ways and compares byte counts. The comparison is strict, so a tie, such
// as 100 bytes each, selects "json".
Result<json::Value> data_stats_report(const json::Value& value) {
  auto json_text = structured_encode(value, static_cast<std::uint32_t>(StructuredFormat::Json));
  if (!json_text.ok()) return json_text.failure();
  auto gcf_text = structured_encode(value, static_cast<std::uint32_t>(StructuredFormat::Gcf));
  if (!gcf_text.ok()) return gcf_text.failure();
  json::Object report;
  report.append("schemaVersion", json::Value(1));
  report.append("jsonBytes", json::Value(json_text->size()));
  report.append("gcfBytes", json::Value(gcf_text->size()));
  report.append("selected", json::Value(gcf_text->size() < json_text->size() ? "gcf" : "json"));
  return json::Value(std::move(report));
}

// Steps after the command word: the value to print, or the failure that becomes the error report.
Status run_command(const std::vector<std::string>& args, std::string_view tool, std::string_view version,
                   const ConsoleStreams& streams) {
  // Output defaults to JSON; "data encode" defaults to GCF instead. An explicit --format overrides
  // either.
  const bool data = args.front() == "data";
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::string subcommand;
  std::uint32_t format = static_cast<std::uint32_t>(StructuredFormat::Json);
  if (data) {
    // A missing subcommand or one that is not valid UTF-8 gets the usage message.
    if (rest.empty() || !utf8::is_valid(rest.front())) return fail(std::string(kDataUsage));
    subcommand = std::move(rest.front());
    rest.erase(rest.begin());
    if (subcommand == "encode") format = static_cast<std::uint32_t>(StructuredFormat::Gcf);
  }
  TESK_TRY(take_format_option(rest, format));

  json::Value output;
  if (!data) {
    // Anything left after the format option is removed is an error for capabilities.
    if (!rest.empty()) return fail("capabilities accepts only --format");
    output = capabilities_report(tool, version);
  } else {
    // Exactly one argument must remain: a file name, or "-" for standard input.
    if (rest.size() != 1 || (subcommand != "encode" && subcommand != "decode" && subcommand != "stats")) {
      return fail(std::string(kDataUsage));
    }
    // The input text is let go as soon as it is decoded.
    auto value = [&]() -> Result<json::Value> {
      // Reads at most one byte past the cap, which is enough for the decoder, given the cap, to
      // tell an over-long input from one of exactly the cap.
      auto input = read_limited(rest.front(), streams.in, kDataInputCap + 1);
      if (!input.ok()) return input.failure();
      return structured_decode(*input, kDataInputCap);
    }();
    if (!value.ok()) return value.failure();
    if (subcommand == "stats") {
      auto report = data_stats_report(*value);
      if (!report.ok()) return report.failure();
      output = std::move(report).value();
    } else {
      output = std::move(value).value();
    }
  }
  auto encoded = structured_encode(output, format);
  if (!encoded.ok()) return encoded.failure();
  // A line feed is added only when the encoded text does not already end with one.
  const bool ends_in_line_feed = !encoded->empty() && encoded->back() == '\n';
  return write_text(streams.out, *encoded, !ends_in_line_feed);
}

// The result of the write is dropped, since no stream is left to report its failure on.
void write_error_report(std::FILE* stream, std::string_view message) {
  json::Object report;
  report.append("schemaVersion", json::Value(1));
  report.append("status", json::Value("error"));
  report.append("message", json::Value(message));
  (void)write_text(stream, json::to_text(json::Value(std::move(report))), true);
}

}  // namespace

// Only the first "--format" and the word after it are removed. A second one stays in args, where
// run_command's argument checks reject it. A missing or unknown word fails, and format is left
// unchanged when the option is absent.
Status take_format_option(std::vector<std::string>& args, std::uint32_t& format) {
  const auto option = std::find(args.begin(), args.end(), "--format");
  if (option == args.end()) return {};
  if (option + 1 == args.end()) return fail(std::string(kFormatOptionMessage));
  const std::string& word = *(option + 1);
  if (word == "json") {
    format = static_cast<std::uint32_t>(StructuredFormat::Json);
  } else if (word == "gcf") {
    format = static_cast<std::uint32_t>(StructuredFormat::Gcf);
  } else if (word == "auto") {
    format = static_cast<std::uint32_t>(StructuredFormat::Auto);
  } else {
    return fail(std::string(kFormatOptionMessage));
  }
  args.erase(option, option + 2);
  return {};
}

// "-" reads the given standard input, which is not closed afterwards.
Result<std::string> read_limited(const std::string& name, std::FILE* standard_input, std::size_t limit) {
  std::FILE* file = standard_input;
  if (name != "-") {
    file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return fail(os_message(errno, name));
  }
  std::string data;
  std::size_t capacity = 1 << 16;
  struct stat info {};
  // For regular files the buffer starts at the file size plus one. The read that finds the end
  // then has room and returns 0, with no doubling just to detect end of file.
  if (::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
    capacity = std::max<std::size_t>(capacity, static_cast<std::size_t>(info.st_size) + 1);
  }
  // The buffer never exceeds limit. With limit 10 and a 5-byte file it is 10 bytes, 5 are read,
  // and the next fread returns 0.
  data.resize(std::min(capacity, limit));
  std::size_t used = 0;
  int error = 0;
  while (used < limit) {
    // The buffer doubles, up to limit, once it is full. Reading stops at limit and leaves any
    // further input unread.
    if (used == data.size()) data.resize(std::min(limit, data.size() * 2));
    const std::size_t n = std::fread(data.data() + used, 1, data.size() - used, file);
    used += n;
    if (n == 0) {
      if (std::ferror(file)) error = errno != 0 ? errno : EIO;
      break;
    }
  }
  // The file is closed before an error is returned, so a failed read does not leave it open.
  if (file != standard_input) std::fclose(file);
  if (error != 0) return fail(os_message(error, name));
  data.resize(used);
  return data;
}

// Locks the stream so the text, line feed and flush are not interleaved with other writers to the
// same FILE. errno is captured before unlocking, and EIO stands in when errno is zero.
Status write_text(std::FILE* stream, std::string_view text, bool with_line_feed) {
  ::flockfile(stream);
  bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (ok && with_line_feed) ok = std::fputc('\n', stream) != EOF;
  if (ok) ok = std::fflush(stream) == 0;
  const int error = errno;
  ::funlockfile(stream);
  if (!ok) return fail(std::strerror(error != 0 ? error : EIO));
  return {};
}

AutomationOutcome run_automation_command(const std::vector<std::string>& args, std::string_view tool,
                                         std::string_view version, const ConsoleStreams& streams) {
  // Other first words get a default outcome and are left to the caller.
  if (args.empty() || (args.front() != "data" && args.front() != "capabilities")) return {};
  // Preset so that an exception thrown inside run_command still ends with this message.
  Status status = fail("Markwell internal failure");
  try {
    status = run_command(args, tool, version, streams);
  } catch (...) {
    // An exhausted allocator or another internal fault still ends in one error report.
  }
  // The outcome's second member is 0 on success and 1 after the error report.
  if (status.ok()) return {true, 0};
  write_error_report(streams.err, status.error());
  return {true, 1};
}

}  // namespace tesk
