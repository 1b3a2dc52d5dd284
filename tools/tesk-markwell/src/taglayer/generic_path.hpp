#pragma once
// The report and edit steps of files edited through the generic tag (those whose primary tag is ID3v2, and the
// shared steps of Vorbis comment files): one report format of 16 keys, and a plan applied to the primary tag in
// memory. Writing the result is the caller's.

#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "taglayer/generic.hpp"

namespace tesk::taglayer {

inline constexpr std::size_t kMaxReportPictures = 64;
inline constexpr std::uint64_t kMaxReportPictureBytes = 16777216;
inline constexpr std::size_t kMaxRawItems = 512;

// The multiple-value fields a report offers for list edits: none unless the primary tag type is Vorbis comments;
// then each field whose texts in the tag (all of them, uncut) form a valid value list, and every field without a
// tag.
std::vector<std::string_view> vorbis_multi_writable_fields(TagType primary, const GenericTag* tag);

// The report of a file: report_tag may be null (no tag). custom: the custom records of a Vorbis comment file,
// else empty.
Result<json::Object> generic_report(FileType type, const GenericTag* report_tag, json::Array custom = {});

// Gives a new, empty tag the non-empty values of a report's `fields` (totals and dates as a field edit stores
// them), so that a tag made for a file whose report came from another tag starts from what that report showed.
Status seed_fields(GenericTag& tag, const json::Object& fields);

// Applies the plan's fields, `__values` and `__artwork` to the primary tag (edit steps 3 to 7). The plan is an
// object whose keys are all accepted.
Status apply_generic_plan(GenericTag& tag, const json::Object& plan);

}  // namespace tesk::taglayer
