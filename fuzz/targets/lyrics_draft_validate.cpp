// Fuzzes the lyrics_draft_validate request entry with arbitrary request texts; it never answers with result bytes.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  tesk::fuzz::request(lyrics_draft_validate, data, size);
  return 0;
}
