// Fuzzes id3v1_review with "tail\n--\nplan"; without a separator the plan is absent.
// Result bytes are none or one 128-byte ID3v1 tail.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  tesk::fuzz::Answer answer;
  id3v1_review(in.data(0), in.size(0), in.data(1), in.size(1), tesk::fuzz::capture, &answer);
  tesk::fuzz::check_answer(answer);
  tesk::fuzz::check_tail(answer.result);
  return 0;
}
