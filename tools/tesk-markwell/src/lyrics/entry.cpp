// lyrics_draft_validate: answers whether a later write would accept a proposed lyric list, without a tag.

#include <set>

#include "lib/entry.hpp"
#include "lyrics/lyrics.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace tesk::lyrics {

namespace {

// kRequestCap bounds the span check in the C entry and also the structured decode, so an oversized
// request is refused before any JSON is read.
constexpr std::uint64_t kRequestCap = 33554432;
constexpr std::uint64_t kMaxSourceIndex = 65535;

// Runs the same apply_lyrics_edit_list that a write uses, but with source records supplied by the
// caller instead of a tag's review. The frame changes it computes are dropped, and only {"ok":
// true} is reported.
Result<EntryAnswer> validate_draft(std::string_view text) {
  auto decoded = structured_decode(text, kRequestCap);
  TESK_TRY(decoded);
  if (!decoded->is_object()) return fail("Lyrics request must be an object");
  const json::Object& request = decoded->as_object();
  // The size test together with the records lookup demands exactly four keys. The other three are
  // then checked only through their values below.
  if (request.size() != 4 || !request.contains("records")) {
    return fail("Use version/source/limited/records for lyric draft validation");
  }
  const json::Value& version = request.get("version");
  if (!version.is_uint() || (version.as_uint() != 3 && version.as_uint() != 4)) {
    return fail("Lyrics ID3 version must be 3 or 4");
  }
  const json::Value& source = request.get("source");
  // A source list longer than kMaxLyricRecords is refused, because a review never emits more
  // records than that.
  if (!source.is_array() || source.as_array().size() > kMaxLyricRecords) return fail("Invalid inspected lyric source");
  const json::Value& limited = request.get("limited");
  if (!limited.is_bool()) return fail("Lyrics limited must be a boolean");

  // seen refuses two source records with one sourceIndex. Each record also needs a boolean
  // readOnly. Every other field is left for apply_lyrics_edit_list to judge.
  std::set<std::uint64_t> seen;
  for (const json::Value& record : source.as_array()) {
    const json::Value* index = record.is_object() ? record.as_object().find("sourceIndex") : nullptr;
    if (index == nullptr || !index->is_uint() || index->as_uint() > kMaxSourceIndex) {
      return fail("Invalid inspected lyric source index");
    }
    if (!seen.insert(index->as_uint()).second || !record.as_object().get("readOnly").is_bool()) {
      return fail("Invalid or duplicated inspected lyric source");
    }
  }

  // writable is passed as !limited, matching the review, where the two flags are always
  // complements.
  TESK_TRY(apply_lyrics_edit_list(static_cast<int>(version.as_uint()), source.as_array(), !limited.as_bool(),
                                  request.get("records")));
  EntryAnswer answer;
  answer.report.append("ok", true);
  return answer;
}

}  // namespace

}  // namespace tesk::lyrics

// The request span is checked against kRequestCap and then handed to validate_draft.
// run_report_entry delivers the outcome to callback with ctx.
extern "C" void lyrics_draft_validate(const uint8_t* request, uint64_t request_len, ResultCallback callback,
                                      void* ctx) {
  const tesk::Span span{request, request_len};
  tesk::run_report_entry(callback, ctx, {"Invalid lyrics validation span", "Lyrics validation failed"},
                         span.valid_required(tesk::lyrics::kRequestCap),
                         [&] { return tesk::lyrics::validate_draft(span.text()); });
}
