#pragma once
// Label runs of the map format as the readers see them: three labels of the common set packed into two bytes.

#include <cstddef>
#include <cstdint>

#include "fst/bytes.hpp"
#include "fst/fst.hpp"

namespace tesk::fst::detail {

// Two bytes of a run hold a number below this; a larger one is damage.
inline constexpr unsigned kRunTriples = format::kRunRadix * format::kRunRadix * format::kRunRadix;

// The label at position pos of a run.
inline std::uint8_t run_label(const std::uint8_t* run, std::size_t pos) {
  unsigned triple = static_cast<unsigned>(read_le(run + pos / 3 * 2, 2));
  for (std::size_t digit = pos % 3; digit < 2; ++digit) triple /= format::kRunRadix;
  return static_cast<std::uint8_t>(format::kCommonLabels[triple % format::kRunRadix]);
}

}  // namespace tesk::fst::detail
