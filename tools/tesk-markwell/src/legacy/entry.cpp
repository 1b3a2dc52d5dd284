/*
 * Exposes the legacy tag review through a C entry point. The tag span is checked against
 * kLegacyTagLimit and the optional plan span against kPlanCap. run_report_entry then receives the
 * callback, the two error messages, the check result and a lambda that produces the answer.
 */
#include "legacy/legacy.hpp"
#include "lib/entry.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace {
// A tag with an ID3v2.4 footer: 16 MiB of content, the header and the footer.
constexpr std::uint64_t kLegacyTagLimit = 16777236;
}  // namespace

extern "C" void legacy_review(const uint8_t* tag, uint64_t tag_len, const uint8_t* plan, uint64_t plan_len,
                              ResultCallback callback, void* ctx) {
  const tesk::Span tag_span{tag, tag_len};
  const tesk::Span plan_span{plan, plan_len};
  const bool spans_valid = tag_span.valid_required(kLegacyTagLimit) && plan_span.valid_optional(tesk::kPlanCap);
  tesk::run_report_entry(
      callback, ctx, {"Invalid legacy review span", "Legacy review failed"}, spans_valid,
      [&]() -> tesk::Result<tesk::EntryAnswer> {
        const tesk::id3::ByteView tag_bytes(tag, static_cast<std::size_t>(tag_len));
        // Without a plan only the read-only review is returned, with no bytes.
        if (!plan_span.present()) {
          auto report = tesk::legacy::review_legacy(tag_bytes);
          if (!report.ok()) return report.failure();
          return tesk::EntryAnswer{std::move(report).value(), {}};
        }
        // With a plan, its text is decoded and must be an object; the converted tag bytes, empty
        // when nothing is ready, go back with the report.
        auto decoded = tesk::structured_decode(plan_span.text(), tesk::kPlanCap);
        if (!decoded.ok()) return decoded.failure();
        if (!decoded->is_object()) return tesk::fail("Legacy plan must be an object");
        auto applied = tesk::legacy::legacy_plan_apply(tag_bytes, decoded->as_object());
        if (!applied.ok()) return applied.failure();
        return tesk::EntryAnswer{std::move(applied->report), std::move(applied->bytes)};
      });
}
