// Fuzzes the two extent probes with header prefixes against a direct model of the header rules: at most 10 bytes,
// "ID3" or no tag, version and flag checks, a syncsafe size of at most 16 MiB, the footer counted by the tolerant
// probe only.
#include "fuzz_common.hpp"

namespace {

int64_t model(const uint8_t* h, size_t size, bool tolerant) {
  if (size > 10) return -1;
  if (size < 3 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return 0;
  if (size < 10) return -1;
  const uint8_t version = h[3], flags = h[5];
  if (h[4] != 0) return -1;
  if (!tolerant && ((version != 3 && version != 4) || flags != 0)) return -1;
  if (tolerant) {
    if (version < 2 || version > 4) return -1;
    const uint8_t reserved = version == 2 ? 0x7F : version == 3 ? 0x1F : 0x0F;
    if (flags & reserved) return -1;
  }
  int64_t body = 0;
  for (int i = 6; i < 10; ++i) {
    if (h[i] & 0x80) return -1;
    body = (body << 7) | h[i];
  }
  if (body > 16777216) return -1;
  return body + (tolerant && version == 4 && (flags & 0x10) ? 20 : 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (id3_leading_extent(data, size) != model(data, size, false)) tesk::fuzz::violated("strict extent");
  if (id3_leading_extent_any(data, size) != model(data, size, true)) tesk::fuzz::violated("tolerant extent");
  return 0;
}
