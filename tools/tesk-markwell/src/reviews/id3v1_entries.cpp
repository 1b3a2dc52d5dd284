/*
 * Serves the C entry points for ID3v1 tails: reviewing a tail, applying an ID3v1 plan to it, and a
 * secondary-tag plan. The secondary-tag plan first applies the draft edits to the leading tag,
 * then fills the ID3v1 fields from the edited tag. Source values come from fixed frames per field,
 * in tag order, with each field capped at 65 values. The bytes to review are checked for validity
 * before the work runs, and each path returns either a report or a failure through the shared
 * entry runner.
 */
#include <array>
#include <string_view>
#include <utility>

#include "id3/text.hpp"
#include "id3v1/id3v1.hpp"
#include "lib/entry.hpp"
#include "reviews/reviews.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace tesk::reviews {

namespace {

constexpr EntryMessages kId3v1Entry{"Invalid ID3v1 buffer", "Markwell internal failure"};
constexpr EntryMessages kSecondaryEntry{"Invalid secondary-tag span", "Markwell internal failure"};

// A tail span: a length of 0 is an empty tail whatever the pointer; a null pointer with a length is invalid.
bool valid_tail(const Span& tail) {
  // A non-empty tail must be no longer than kTailBytes.
  return tail.length == 0 || (tail.data != nullptr && tail.length <= id3v1::kTailBytes);
}

std::span<const std::uint8_t> tail_bytes(const Span& tail) {
  if (tail.length == 0) return {};
  return {tail.data, static_cast<std::size_t>(tail.length)};
}

struct SourceField {
  std::string_view name;
  // Up to two frame IDs feed a field, and an empty second ID matches no frame.
  std::array<std::string_view, 2> frames;
};

// Year is fed by TDRC and TYER. Every other field is fed by one frame.
constexpr std::array<SourceField, 7> kSources = {{
    {"title", {"TIT2", ""}},
    {"artist", {"TPE1", ""}},
    {"album", {"TALB", ""}},
    {"year", {"TDRC", "TYER"}},
    {"track", {"TRCK", ""}},
    {"genre", {"TCON", ""}},
    {"comment", {"COMM", ""}},
}};

// The plan refuses a field with more than 64 values whatever their number, so one more than that is all a field
// needs to keep: a hostile tag of millions of empty values then costs no more than a short one.
constexpr std::size_t kKeptSourceValues = 65;

void keep_value(json::Array& values, std::string value) {
  if (values.size() < kKeptSourceValues) values.emplace_back(std::move(value));
}

// The values one frame feeds into its field. A COMM frame feeds only when its descriptor decodes to the empty text.
Status collect_frame_values(const id3::Id3Frame& frame, json::Array& values) {
  const id3::ByteView body = id3::view(frame.body);
  if (frame.id == "COMM") {
    auto parts = id3::parse_comment_descriptor(body);
    if (!parts.ok()) return parts.failure();
    // The first body byte is the text encoding, and the descriptor and the text are both decoded
    // with it.
    const std::uint8_t encoding = body[0];
    auto descriptor = id3::decode_text_value(parts->descriptor, encoding, parts->descriptor);
    if (!descriptor.ok()) return descriptor.failure();
    // A COMM frame with a non-empty descriptor feeds nothing, but a descriptor that fails to
    // decode still refuses the whole collection.
    if (!descriptor->empty()) return {};
    auto text = id3::decode_text_value(parts->text, encoding, parts->descriptor);
    if (!text.ok()) return text.failure();
    keep_value(values, std::move(*text));
    return {};
  }
  // The walk refuses empty frames, so a text frame always has its encoding byte.
  if (body.empty()) return {};
  // Every value of a multi-value text frame is kept, up to the cap.
  auto decoded = id3::decode_text_values(body.substr(1), body[0]);
  if (!decoded.ok()) return decoded.failure();
  for (std::string& value : *decoded) keep_value(values, std::move(value));
  return {};
}

// The seven ID3v1 source fields as the (edited) leading tag holds them, every value of every feeding frame.
Result<json::Object> source_fields(const id3::Id3FrameWalk& walk) {
  json::Object fields;
  // Fields follow the order of kSources, and a field with no feeding frames still gets an empty
  // array. An error in any feeding frame fails the whole result.
  for (const SourceField& source : kSources) {
    json::Array values;
    for (const id3::Id3Frame& frame : walk.frames) {
      if (frame.id != source.frames[0] && frame.id != source.frames[1]) continue;
      TESK_TRY(collect_frame_values(frame, values));
    }
    fields.append(std::string(source.name), std::move(values));
  }
  return fields;
}

}  // namespace

Result<EntryAnswer> apply_secondary_tag_plan(id3::ByteView lead, std::span<const std::uint8_t> tail,
                                             json::Object plan) {
  // The __id3v1 member is the ID3v1 plan. It is taken out so that the remaining members form the
  // draft of leading-tag edits.
  json::Value* staged = plan.find("__id3v1");
  if (!staged) return fail("Secondary-tag plan required");
  json::Value id3v1_plan = std::move(*staged);
  plan.erase("__id3v1");
  // A pending ID3v2 conversion plan refuses the review before the tag is walked.
  if (plan.contains("__id3")) return fail("Save or clear ID3v2 conversion before secondary-tag review");

  auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(lead));
  if (!walk.ok()) return walk.failure();
  // The draft is applied, and its chapter offsets are relocated, before the ID3v1 plan's shape is
  // checked, so draft errors are reported first.
  auto edited = walk_drafted_tag(*walk, plan);
  if (!edited.ok()) return edited.failure();

  if (!id3v1_plan.is_object()) return fail("Secondary-tag plan must be an object");
  json::Object& id3v1_object = id3v1_plan.as_object();
  // Fields supplied by the caller are refused, so a sync always uses values from the edited
  // leading tag.
  if (id3v1_object.contains("fields")) return fail("Draft review obtains fields from the actual leading tag");
  const json::Value& action = id3v1_object.get("action");
  // Only the sync action gets fields filled in. Any other action goes to the ID3v1 plan as given.
  if (action.is_string() && action.as_string() == "sync") {
    auto fields = source_fields(*edited);
    if (!fields.ok()) return fields.failure();
    id3v1_object.append("fields", std::move(*fields));
  }
  return id3v1::apply_id3v1_plan(tail, id3v1_object);
}

}  // namespace tesk::reviews

using tesk::EntryAnswer;
using tesk::Result;
using tesk::Span;

extern "C" void id3v1_review(const uint8_t* tail, uint64_t tail_len, const uint8_t* plan, uint64_t plan_len,
                             ResultCallback callback, void* ctx) {
  const Span tail_span{tail, tail_len}, plan_span{plan, plan_len};
  tesk::run_report_entry(callback, ctx, tesk::reviews::kId3v1Entry,
                         tesk::reviews::valid_tail(tail_span) && plan_span.valid_optional(tesk::kId3v1PlanCap),
                         [&]() -> Result<EntryAnswer> {
                           const auto bytes = tesk::reviews::tail_bytes(tail_span);
                           // Without a plan the tail is only reviewed, and the answer carries a
                           // report with no result bytes.
                           if (!plan_span.present()) {
                             auto report = tesk::id3v1::review_id3v1_tail(bytes);
                             if (!report.ok()) return report.failure();
                             return EntryAnswer{std::move(*report), {}};
                           }
                           auto decoded = tesk::structured_decode(plan_span.text(), tesk::kId3v1PlanCap);
                           if (!decoded.ok()) return decoded.failure();
                           // Unlike the secondary-tag plan, this plan involves no leading tag and
                           // may hold any ID3v1 plan members.
                           if (!decoded->is_object()) return tesk::fail("ID3v1 plan must be an object");
                           return tesk::id3v1::apply_id3v1_plan(bytes, decoded->as_object());
                         });
}

extern "C" void secondary_tag_plan(const uint8_t* lead, uint64_t lead_len, const uint8_t* tail, uint64_t tail_len,
                                   const uint8_t* plan, uint64_t plan_len, ResultCallback callback, void* ctx) {
  const Span lead_span{lead, lead_len}, tail_span{tail, tail_len}, plan_span{plan, plan_len};
  // The leading tag and the plan must be present, while the tail may be empty.
  tesk::run_report_entry(callback, ctx, tesk::reviews::kSecondaryEntry,
                         lead_span.valid_required(tesk::reviews::kLeadTagLimit) &&
                             tesk::reviews::valid_tail(tail_span) && plan_span.valid_required(tesk::kPlanCap),
                         [&]() -> Result<EntryAnswer> {
                           auto decoded = tesk::structured_decode_object(plan_span.text(), tesk::kPlanCap);
                           if (!decoded.ok()) return decoded.failure();
                           return tesk::reviews::apply_secondary_tag_plan(tesk::id3::view(lead_span.text()),
                                                                          tesk::reviews::tail_bytes(tail_span),
                                                                          std::move(*decoded));
                         });
}
