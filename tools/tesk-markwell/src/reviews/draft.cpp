/*
 * Applies draft edits to a walked tag, shifts chapter byte offsets by the change in tag length,
 * then walks the rewritten bytes again for the caller.
 */
#include "relocate/relocate.hpp"
#include "reviews/reviews.hpp"
#include "rich/rich.hpp"

namespace tesk::reviews {

Result<id3::Id3FrameWalk> walk_drafted_tag(const id3::Id3FrameWalk& walk, const json::Object& draft) {
  auto rewritten = rich::apply_rich_edits(walk, draft);
  if (!rewritten.ok()) return rewritten.failure();
  TESK_TRY(relocate::relocate_leading_tag_chapter_offsets(walk, *rewritten));
  return id3::id3_frame_walk(std::move(*rewritten));
}

}  // namespace tesk::reviews
