// The DSF editor's entry as the media dispatcher calls it: without a plan an inspection; with one, the tag is
// rebuilt, written over the old tag's bytes, the header's size and pointer follow, and the layout is read back.

#include <array>

#include "dsf/dsf.hpp"
#include "id3/id3.hpp"
#include "rich/plan_match.hpp"
#include "rich/rich.hpp"

namespace tesk::dsf {

namespace {

constexpr rich::PlanMemberTexts kPlanTexts{"Unknown DSF value field", "Unknown/invalid DSF field edit"};
constexpr const char* kReadOnly = "DSF metadata is read only; unchanged copies preserve exact bytes";
constexpr const char* kTooLarge = "Edited DSF exceeds 4 GiB";
constexpr const char* kReadback = "Exact DSF ID3/header readback failed";

std::array<std::uint8_t, 16> size_fields(std::uint64_t total_size, std::uint64_t pointer) {
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(total_size >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(pointer >> (8 * i));
  }
  return out;
}

}  // namespace

Result<json::Object> dsf_container_edit(stream::CallerStream& stream, const json::Value* plan) {
  auto layout = parse_dsf(stream);
  if (!layout) return layout.failure();
  auto report = build_dsf_report(*layout);
  if (!report || plan == nullptr) return report;
  if (!plan->is_object()) return fail("Edits must be an object");
  const json::Object& edits = plan->as_object();

  // Every member is validated, even after the first one that changes something.
  bool changes = false;
  for (const auto& [key, value] : edits) {
    auto matches = rich::plan_member_matches(key, value, *report, kPlanTexts);
    if (!matches) return matches.failure();
    changes = changes || !*matches;
  }
  if (!changes) return report;
  if (report->get("sourceReadOnly") == json::Value(true)) return fail(kReadOnly);

  auto old_walk = id3::id3_frame_walk(id3::TagBytes::borrow(layout->metadata));
  if (!old_walk) return old_walk.failure();
  auto tag = rich::apply_rich_edits(*old_walk, edits);
  if (!tag) return tag.failure();
  auto new_walk = id3::id3_frame_walk(id3::TagBytes::borrow(*tag));
  if (!new_walk) return new_walk.failure();
  if (rich::same_frames(*new_walk, *old_walk)) return report;

  const std::uint64_t new_size = layout->streamSize - layout->id3Extent + tag->size();
  if (new_size > kMaxStreamSize) return fail(kTooLarge);
  TESK_TRY(stream::replace_stream_span(stream, layout->metadataOffset, layout->id3Extent, *tag));
  TESK_TRY(stream::replace_stream_span(stream, kSizeFieldsOffset, 16, size_fields(new_size, layout->metadataOffset)));

  auto written = parse_dsf(stream);
  if (!written) return written.failure();
  const id3::ByteView stored = id3::view(written->metadata);
  if (written->metadataOffset != layout->metadataOffset || written->streamSize != new_size ||
      stored.substr(0, tag->size()) != id3::view(*tag)) {
    return fail(kReadback);
  }
  return build_dsf_report(*written);
}

}  // namespace tesk::dsf
