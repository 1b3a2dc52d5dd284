// Fuzzes the chapter_repair_review request entry with arbitrary request texts; it never answers with result bytes.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  tesk::fuzz::request(chapter_repair_review, data, size);
  return 0;
}
