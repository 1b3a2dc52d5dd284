// The two flat extent probes: the desktop program passes at most the first 10 bytes of a file.
#include "id3/id3.hpp"
#include "lib/entry.hpp"
#include "tesk_markwell.h"

namespace {

int64_t leading_extent(const uint8_t* header, uint64_t header_len,
                       tesk::id3::HeaderParse (*parse)(tesk::id3::ByteView)) {
  if (header == nullptr || header_len > 10) return -1;
  try {
    tesk::testing::check_forced_failure();
    const auto parsed = parse(tesk::id3::ByteView(header, static_cast<std::size_t>(header_len)));
    if (!parsed) return -1;
    return parsed->has_value() ? static_cast<int64_t>(**parsed) : 0;
  } catch (...) {
    return -1;
  }
}

}  // namespace

extern "C" int64_t id3_leading_extent(const uint8_t* header, uint64_t header_len) {
  return leading_extent(header, header_len, tesk::id3::id3_header_parse);
}

extern "C" int64_t id3_leading_extent_any(const uint8_t* header, uint64_t header_len) {
  return leading_extent(header, header_len, tesk::id3::id3_header_parse_any);
}
