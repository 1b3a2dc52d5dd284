#pragma once
// Change detection of the container editors that keep their metadata in one ID3v2 tag: each plan member is
// checked and compared with the inspection report, so a plan that restates the report writes nothing.

#include <string>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::rich {

// The sentences an editor gives for a `__values` name outside the value fields and for any other member that
// is not a canonical field with a string value.
struct PlanMemberTexts {
  const char* unknown_value_field;
  const char* unknown_field;
};

// Whether the member already holds what the report shows; the member is validated either way. `__chapterRepair`
// never matches.
Result<bool> plan_member_matches(const std::string& key, const json::Value& value, const json::Object& report,
                                 const PlanMemberTexts& texts);

// Whether two walks hold the same frames (header and body) in the same order.
bool same_frames(const id3::Id3FrameWalk& a, const id3::Id3FrameWalk& b);

}  // namespace tesk::rich
