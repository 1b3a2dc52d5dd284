// Fuzzes the two extent probes with header prefixes.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int64_t extent : {id3_leading_extent(data, size), id3_leading_extent_any(data, size)}) {
    if (extent < -1 || (extent > 0 && extent < 10) || extent > 16777236) tesk::fuzz::violated("extent range");
    if (size > 10 && extent != -1) tesk::fuzz::violated("more than 10 header bytes are refused");
  }
  return 0;
}
