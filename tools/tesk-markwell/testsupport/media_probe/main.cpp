// media_probe: a test driver for the media dispatcher, never shipped. It runs media_adapter_run over a file, in
// place, and prints the report on one line.
//
//   media_probe FILE [--plan TEXT | --plan-file PATH] [--max-io N] [--fail-at K] [--count-ops]
//
// Without a plan the file is opened read-only and the stream refuses write, set length and flush, as the indexer's
// does. --max-io serves at most N bytes per read or write call; --fail-at makes call K (from 1) and every later one
// fail, as a cancelled caller does; --count-ops prints the operation counts on standard error.
// Exit status: 0 when the report's ok is true, 1 when false, 2 on usage errors.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "lib/json.hpp"
#include "tesk_markwell.h"

namespace {

constexpr const char* kUsage =
    "usage: media_probe FILE [--plan TEXT | --plan-file PATH] [--max-io N] [--fail-at K] [--count-ops]\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "media_probe: %s\n%s", message.c_str(), kUsage);
  return 2;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

void keep_report(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t*, std::uint64_t,
                 void* ctx) {
  static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(report), report_len);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> file;
  std::optional<std::string> plan;
  std::optional<std::uint64_t> max_io;
  std::optional<std::uint64_t> fail_at;
  bool count_ops = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--plan" || arg == "--plan-file") {
      if (!has_value) return usage_error(std::string(arg) + " needs a value");
      if (plan) return usage_error("give one plan");
      if (arg == "--plan") {
        plan = argv[++i];
      } else {
        std::ifstream in(argv[++i], std::ios::binary);
        if (!in) return usage_error(std::string("cannot read ") + argv[i]);
        plan = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    } else if (arg == "--max-io" || arg == "--fail-at") {
      if (!has_value) return usage_error(std::string(arg) + " needs a value");
      const auto value = parse_count(argv[++i]);
      if (!value) return usage_error(std::string(arg) + " needs a positive whole number");
      (arg == "--max-io" ? max_io : fail_at) = value;
    } else if (arg == "--count-ops") {
      count_ops = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + std::string(arg));
    } else if (!file) {
      file = std::string(arg);
    } else {
      return usage_error("give one file");
    }
  }
  if (!file) return usage_error("no file given");

  using tesk::test::FileStream;
  FileStream source(*file, plan ? FileStream::Access::ReadWrite : FileStream::Access::ReadOnly);
  if (!source.is_open()) return usage_error("cannot open " + *file);
  tesk::test::CountingStream counted(FileStream::callback, source.context());
  counted.refuse_changes = !plan;
  if (max_io) counted.max_io = *max_io;
  counted.fail_at = fail_at;

  std::string report;
  // A plan given as an empty text is still a plan: a non-null pointer of length 0.
  const auto* plan_bytes = plan ? reinterpret_cast<const std::uint8_t*>(plan->data()) : nullptr;
  media_adapter_run(tesk::test::CountingStream::callback, counted.context(), plan_bytes, plan ? plan->size() : 0,
                    keep_report, &report);

  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fputc('\n', stdout);
  if (count_ops) std::fprintf(stderr, "%s\n", counted.summary().c_str());

  const auto parsed = tesk::json::read(report);
  if (!parsed.ok() || !parsed->is_object()) return 1;
  const tesk::json::Value& ok = parsed->as_object().get("ok");
  return ok.is_bool() && ok.as_bool() ? 0 : 1;
}
