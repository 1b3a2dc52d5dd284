#pragma once
// The media-root walk: one root's folders read breadth first, its karaoke candidates (audio, video, MP3+G ZIP
// bundles, UltraStar songs) found and paired with CD+G sidecars, and each candidate turned into a track record.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/admission.hpp"
#include "lib/index_format.hpp"
#include "lib/result.hpp"

namespace tesk::indexer {

// The tracks of one media root, paths relative to the root, in the order of their path components. root is the
// root's canonical text, index its place among count roots, tracks_so_far the tracks the roots before it gave.
Result<std::vector<TrackRecord>> scan_media_root(std::string_view root, std::size_t index, std::size_t count,
                                                 std::uint64_t tracks_so_far, ResourceAdmission& admission);

}  // namespace tesk::indexer
