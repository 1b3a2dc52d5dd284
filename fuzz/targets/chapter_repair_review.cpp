// Fuzzes the chapter_repair_review request entry with arbitrary request texts.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::fuzz::Answer answer;
  chapter_repair_review(data, size, tesk::fuzz::capture, &answer);
  tesk::fuzz::check_answer(answer);
  return 0;
}
