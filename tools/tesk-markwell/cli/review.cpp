/*
 * Runs one Markwell command line. The automation front sees the arguments first and, when it
 * handles them, its exit code is returned. Otherwise the tag review runs, and its collected output
 * and error text go to the given streams. Any exception becomes one error line with exit code 1.
 */
#include "review.hpp"


namespace tesk::cli {

namespace {

int run_review(const std::vector<std::string>& args, const ConsoleStreams& streams) {
  const AutomationOutcome front =
      run_automation_command(args, markwell::kToolName, markwell::kToolVersion, streams);
  if (front.handled) return front.exit_code;
  const markwell::RunOutput run = markwell::run_tag_review(args);
  if (!run.out.empty()) {
    const Status written = write_text(streams.out, run.out, false);
    if (!written.ok()) return report_failure(written.error(), streams);
  }
  // A failed write of the error text is ignored. Only a failed write of the report text changes
  // the exit code.
  if (!run.err.empty()) (void)write_text(streams.err, run.err, false);
  return run.code;
}

}  // namespace

int report_failure(std::string_view message, const ConsoleStreams& streams) {
  std::string line = "Tesk Markwell: ";
  line.append(message);
  (void)write_text(streams.err, line, true);
  return 1;
}

int run_tag_review(const std::vector<std::string>& args, const ConsoleStreams& streams) {
  try {
    return run_review(args, streams);
  } catch (...) {
    // An exhausted allocator or another internal fault still ends in one error line.
    return report_failure("Markwell internal failure", streams);
  }
}

}  // namespace tesk::cli
