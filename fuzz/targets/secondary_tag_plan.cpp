// Fuzzes secondary_tag_plan with "lead tag\n--\ntail\n--\nplan".
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [lead, rest] = tesk::fuzz::split(data, size);
  const auto [tail, plan] = tesk::fuzz::split(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  tesk::fuzz::Answer answer;
  secondary_tag_plan(reinterpret_cast<const uint8_t*>(lead.data()), lead.size(),
                     reinterpret_cast<const uint8_t*>(tail.data()), tail.size(),
                     reinterpret_cast<const uint8_t*>(plan.data()), plan.size(), tesk::fuzz::capture, &answer);
  tesk::fuzz::check_answer(answer);
  return 0;
}
