// The chapter entry points of the desktop program: a draft check before staging, and the repair preview.

#include "lib/entry.hpp"

#include "chapters/chapters.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace tesk::chapters {
namespace {

// A dry run of a chapter edit. The request carries the inspected source, the writable flag and the
// proposed records. Only success or the first failure is reported; the frame changes are
// discarded.
Result<EntryAnswer> validate_request(std::string_view text) {
  auto decoded = structured_decode(text, kChapterRequestCap);
  if (!decoded) return decoded.failure();
  if (!decoded->is_object()) return fail("Chapter validation needs an object");
  const json::Object& request = decoded->as_object();
  // Exactly four keys are required. A misspelt key leaves its expected key missing, which then
  // reads as null and fails its type check.
  if (request.size() != 4) return fail("Use version/source/writable/records for chapter validation");
  const json::Value& version = request.get("version");
  if (!version.is_uint() || (version.as_uint() != 3 && version.as_uint() != 4)) {
    return fail("Chapter version must be 3 or 4");
  }
  const json::Value& source = request.get("source");
  // Uses the same 512-record limit that inspection produces.
  if (!source.is_array() || source.as_array().size() > kChapterRecordLimit) {
    return fail("Invalid inspected chapter source");
  }
  // Ordinals must be unique and carry a boolean readOnly, which apply_chapter_edit_list relies on
  // when it matches records to sources.
  TESK_TRY(check_inspected_source(source.as_array(), "Invalid inspected chapter source"));
  const json::Value& writable = request.get("writable");
  if (!writable.is_bool()) return fail("Chapter writable must be boolean");
  auto changes = apply_chapter_edit_list(static_cast<int>(version.as_uint()), source.as_array(), writable.as_bool(),
                                         request.get("records"));
  if (!changes) return changes.failure();
  EntryAnswer answer;
  answer.report.append("ok", true);
  return answer;
}

// The repair preview: runs repair_chapters on the given source and returns its report (records,
// removed, rebuildContents) with ok added.
Result<EntryAnswer> repair_review_request(std::string_view text) {
  auto decoded = structured_decode(text, kChapterRequestCap);
  if (!decoded) return decoded.failure();
  if (!decoded->is_object()) return fail("Chapter repair review must be an object");
  const json::Object& request = decoded->as_object();
  // Takes three keys. The shape of remove and the source records are checked inside
  // repair_chapters.
  if (request.size() != 3) return fail("Use source/remove/rebuildContents for repair review");
  const json::Value& source = request.get("source");
  if (!source.is_array()) return fail("Complete inspected source records are required");
  const json::Value& rebuild = request.get("rebuildContents");
  if (!rebuild.is_bool()) return fail("Rebuild choice must be boolean");
  auto report = repair_chapters(source.as_array(), request.get("remove"), rebuild.as_bool());
  if (!report) return report.failure();
  EntryAnswer answer;
  answer.report = std::move(report).value();
  answer.report.append("ok", true);
  return answer;
}

}  // namespace
}  // namespace tesk::chapters

// C entry point. The request span is checked against the 48 MiB cap, and the lambda reads it as
// text. run_report_entry receives the two failure messages, one for the span and one for the
// handler.
extern "C" void chapter_validate(const uint8_t* request, uint64_t request_len, ResultCallback callback, void* ctx) {
  const tesk::Span span{request, request_len};
  tesk::run_report_entry(callback, ctx, {"Invalid chapter validation span", "Chapter validation failed"},
                         span.valid_required(tesk::chapters::kChapterRequestCap),
                         [&] { return tesk::chapters::validate_request(span.text()); });
}

extern "C" void chapter_repair_review(const uint8_t* request, uint64_t request_len, ResultCallback callback,
                                      void* ctx) {
  // Same shape as chapter_validate, with the repair review as the handler.
  const tesk::Span span{request, request_len};
  tesk::run_report_entry(callback, ctx, {"Invalid chapter repair span", "Chapter repair review failed"},
                         span.valid_required(tesk::chapters::kChapterRequestCap),
                         [&] { return tesk::chapters::repair_review_request(span.text()); });
}
