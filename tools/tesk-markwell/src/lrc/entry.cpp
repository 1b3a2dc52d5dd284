/*
 * Serves the C entry lrc_process, which hands run_report_entry the span check against the 2 MiB
 * cap and a lambda running process on the request text. process decodes the request into a JSON
 * value, requires an object and dispatches on its action to lrc_parse or lrc_format. The result is
 * answered as a JSON report.
 */
#include "lib/entry.hpp"
#include "lrc/lrc.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace tesk::lrc {
namespace {

constexpr std::uint64_t kRequestCap = 2097152;  // 2 MiB, as buffer and as decoder limit

Result<EntryAnswer> process(std::string_view text) {
  auto decoded = structured_decode(text, kRequestCap);
  if (!decoded.ok()) return decoded.failure();
  if (!decoded->is_object()) return fail("LRC request must be an object");
  const json::Object& request = decoded->as_object();
  const json::Value& action = request.get("action");
  EntryAnswer answer;
  // Parse takes exactly two members, action and text; format takes three, action plus the cues and
  // metadata that lrc_format reads.
  if (action.is_string() && action.as_string() == "parse" && request.size() == 2) {
    const json::Value& lrc_text = request.get("text");
    if (!lrc_text.is_string()) return fail("LRC text must be a string");
    auto report = lrc_parse(lrc_text.as_string());
    if (!report.ok()) return report.failure();
    // lrc_parse's report already carries ok and the cue data, so it is passed through whole.
    answer.report = std::move(report).value();
    return answer;
  }
  if (action.is_string() && action.as_string() == "format" && request.size() == 3) {
    auto formatted = lrc_format(request);
    if (!formatted.ok()) return formatted.failure();
    // For format the report is built here from ok and the written LRC text.
    answer.report.append("ok", true);
    answer.report.append("text", std::move(formatted).value());
    return answer;
  }
  // A non-string or unknown action, or a wrong member count, ends here.
  return fail("Use only action/text for parse, or action/cues/metadata for format");
}

}  // namespace
}  // namespace tesk::lrc

extern "C" void lrc_process(const uint8_t* request, uint64_t request_len, ResultCallback callback, void* ctx) {
  const tesk::Span span{request, request_len};
  tesk::run_report_entry(callback, ctx, {"Invalid LRC request span", "LRC processing failed"},
                         span.valid_required(tesk::lrc::kRequestCap),
                         [&] { return tesk::lrc::process(span.text()); });
}
