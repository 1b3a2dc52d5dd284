// media_adapter_run: the flat entry of the media dispatcher.
#include "lib/entry.hpp"
#include "media/media.hpp"
#include "tesk_markwell.h"

extern "C" void media_adapter_run(StreamCallback stream, void* stream_context, const uint8_t* plan,
                                  uint64_t plan_len, ResultCallback callback, void* ctx) {
  if (stream == nullptr || callback == nullptr) return;
  // The span check is the core's first step; the frame adds the single answer and the internal-failure guard.
  tesk::run_report_entry(callback, ctx, {tesk::media::kInvalidEditSpan, tesk::media::kAdapterFailed}, true,
                         [&]() -> tesk::Result<tesk::EntryAnswer> {
                           auto report = tesk::media::media_adapter_core(plan, plan_len, stream, stream_context);
                           if (!report) return report.failure();
                           return tesk::EntryAnswer{std::move(report).value(), {}};
                         });
}
