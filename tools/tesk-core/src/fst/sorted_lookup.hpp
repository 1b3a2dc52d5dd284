#pragma once
// Lookups of many keys that come in ascending order, as the rows of a table built beside the map do. Each lookup
// starts again at the place where its key parts from the previous one, so a run of sorted keys costs one pass over
// the paths they do not share instead of a walk from the root for every key. The nodes are read by a lean reader
// of its own that refuses whatever a lookup from the root would refuse, and more: it only ever confirms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fst/fst.hpp"

namespace tesk::fst {

class SortedLookup {
 public:
  explicit SortedLookup(const Map& map) : map_(map) {}

  // The key's value when the map holds the key and every node on its path reads cleanly. Nothing otherwise: the
  // key is absent, or a node on the way is damaged, or the sum overflows; Map::get tells which.
  std::optional<std::uint64_t> find(std::string_view key);

 private:
  // A node as the walk needs it, and the sum of the outputs on the way to it.
  struct Place {
    std::uint64_t sum;
    std::uint64_t final_output;
    std::size_t start;               // lowest byte of the node
    std::size_t one_target;          // chain and run nodes
    const std::uint8_t* labels;      // general nodes: labels, targets and outputs as three arrays
    const std::uint8_t* run;         // run nodes: the packed labels
    std::size_t count;
    std::size_t taken;               // general nodes: the transition last taken, and how many are checked
    std::size_t checked;
    std::size_t run_length;
    std::size_t run_pos;
    unsigned target_width;
    unsigned output_width;
    std::uint8_t one_label;
    bool final;
  };
  bool read(std::size_t address, Place& place) const;

  const Map& map_;
  // path_[d] is the place reached after the first d bytes of walked_; it holds at least walked_.size() + 1 places.
  std::vector<Place> path_;
  std::string walked_;
};

}  // namespace tesk::fst
