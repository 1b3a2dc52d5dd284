// Fuzzes the chapter_validate request entry with arbitrary request texts; it never answers with result bytes.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  tesk::fuzz::Answer answer;
  chapter_validate(data, size, tesk::fuzz::capture, &answer);
  tesk::fuzz::check_answer(answer);
  if (!answer.result.empty()) tesk::fuzz::violated("a request entry answers without result bytes");
  return 0;
}
