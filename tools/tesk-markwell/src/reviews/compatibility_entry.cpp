#include "compat/compat.hpp"
#include "lib/entry.hpp"
#include "reviews/reviews.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace tesk::reviews {

namespace {
constexpr EntryMessages kCompatibilityEntry{"Invalid compatibility span", "Compatibility inspection failed"};
}  // namespace

Result<EntryAnswer> review_compatibility(id3::ByteView tag, std::string_view request) {
  // The tag is walked before the request is decoded, so a bad tag is reported even beside a bad request.
  auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(tag));
  if (!walk.ok()) return walk.failure();
  auto decoded = structured_decode_object(request, kPlanCap);
  if (!decoded.ok()) return decoded.failure();
  json::Object edits = std::move(*decoded);
  json::Value* staged = edits.find("__id3");
  if (!staged) return fail("Compatibility plan required");
  json::Value plan = std::move(*staged);
  // The last member takes the place of the plan, which sets the order the edits are read in.
  edits.erase_swap_last("__id3");

  auto edited = walk_drafted_tag(*walk, edits);
  if (!edited.ok()) return edited.failure();
  if (!plan.is_object()) return fail("Compatibility plan must be an object");

  auto converted = compat::compat_convert(*edited, plan.as_object());
  if (!converted.ok()) return converted.failure();
  EntryAnswer answer;
  answer.report = std::move(converted->report);
  if (converted->tag) answer.result = std::move(*converted->tag);
  return answer;
}

}  // namespace tesk::reviews

extern "C" void compatibility_review(const uint8_t* tag, uint64_t tag_len, const uint8_t* plan, uint64_t plan_len,
                                     ResultCallback callback, void* ctx) {
  const tesk::Span tag_span{tag, tag_len}, plan_span{plan, plan_len};
  tesk::run_report_entry(
      callback, ctx, tesk::reviews::kCompatibilityEntry,
      tag_span.valid_required(tesk::reviews::kLeadTagLimit) && plan_span.valid_required(tesk::kPlanCap),
      [&]() -> tesk::Result<tesk::EntryAnswer> {
        return tesk::reviews::review_compatibility(tesk::id3::view(tag_span.text()), plan_span.text());
      });
}
