#include "main/media_walk.hpp"

namespace tesk::indexer {

Result<std::vector<TrackRecord>> scan_media_root(std::string_view, std::size_t, std::size_t, std::uint64_t,
                                                 ResourceAdmission&) {
  return std::vector<TrackRecord>{};
}

}  // namespace tesk::indexer
