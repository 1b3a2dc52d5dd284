// filename_request: one file name from a format and the metadata of one file, or the sentence that says what to fix.

#include "lib/entry.hpp"

#include "filename/filename.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace tesk::filename {
namespace {

Result<EntryAnswer> answer_request(std::string_view text) {
  auto request = structured_decode(text, kRequestCap);
  TESK_TRY(request);
  auto report = filename_render(*request);
  TESK_TRY(report);
  return EntryAnswer{std::move(report).value(), {}};
}

}  // namespace
}  // namespace tesk::filename

extern "C" void filename_request(const uint8_t* request, uint64_t request_len, ResultCallback callback, void* ctx) {
  const tesk::Span span{request, request_len};
  tesk::run_report_entry(callback, ctx, {"Invalid filename request buffer", "Markwell internal failure"},
                         span.valid_required(tesk::filename::kRequestCap),
                         [&] { return tesk::filename::answer_request(span.text()); });
}
