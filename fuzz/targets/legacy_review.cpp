// Fuzzes legacy_review with "tag\n--\nplan"; without a separator the plan is absent.
// Converted tag bytes must form one complete tag that walks cleanly.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  tesk::fuzz::Answer answer;
  legacy_review(in.data(0), in.size(0), in.data(1), in.size(1), tesk::fuzz::capture, &answer);
  if (tesk::fuzz::check_answer(answer) && !answer.result.empty()) {
    tesk::fuzz::check_tag(answer.result, "a converted tag is one complete tag that walks cleanly");
  }
  return 0;
}
