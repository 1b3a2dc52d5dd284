// Fuzzes secondary_tag_plan with "lead tag\n--\ntail\n--\nplan"; missing buffers are absent. Result
// bytes are none or one 128-byte ID3v1 tail.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 3);
  tesk::fuzz::Answer answer;
  secondary_tag_plan(in.data(0), in.size(0), in.data(1), in.size(1), in.data(2), in.size(2), tesk::fuzz::capture,
                     &answer);
  tesk::fuzz::check_answer(answer);
  tesk::fuzz::check_tail(answer.result);
  return 0;
}
