// The rich metadata entry point: the report of a tag as passed in and, when edits are given, the rewritten tag.

#include "lib/entry.hpp"

#include "relocate/relocate.hpp"
#include "rich/rich.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace tesk::rich {
namespace {

inline constexpr std::uint64_t kMaxTagBuffer = 16777226;  // 16 MiB after the header

Result<EntryAnswer> rich_metadata_answer(const Span& tag, const Span& edits) {
  // The tag is parsed before the edits are looked at, so a bad tag is named even when the edits are bad too.
  auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(id3::view(tag.text())));
  if (!walk.ok()) return walk.failure();
  EntryAnswer answer;
  if (!edits.present()) {
    answer.report = build_id3_report(*walk);
    return answer;
  }
  auto decoded = structured_decode(edits.text(), kPlanCap);
  if (!decoded.ok()) return decoded.failure();
  if (!decoded->is_object()) return fail("Edits must be an object");
  auto rewritten = apply_rich_edits(*walk, decoded->as_object());
  if (!rewritten.ok()) return rewritten.failure();
  TESK_TRY(relocate::relocate_leading_tag_chapter_offsets(*walk, *rewritten));
  answer.report = build_id3_report(*walk);
  answer.result = std::move(rewritten).value();
  return answer;
}

}  // namespace
}  // namespace tesk::rich

extern "C" void rich_metadata_edit(const uint8_t* tag, uint64_t tag_len, const uint8_t* edits, uint64_t edits_len,
                                   ResultCallback callback, void* ctx) {
  const tesk::Span tag_span{tag, tag_len};
  const tesk::Span edits_span{edits, edits_len};
  const bool spans_valid =
      tag_span.valid_required(tesk::rich::kMaxTagBuffer) && edits_span.valid_optional(tesk::kPlanCap);
  tesk::run_report_entry(callback, ctx, {"Invalid rich metadata span", "Rich metadata failed"}, spans_valid,
                         [&] { return tesk::rich::rich_metadata_answer(tag_span, edits_span); });
}
