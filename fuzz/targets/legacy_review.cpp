// Fuzzes legacy_review with "first buffer\n--\nplan"; without a separator the plan is absent.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [first, plan] = tesk::fuzz::split(data, size);
  const bool has_plan = first.size() != size;
  tesk::fuzz::Answer answer;
  legacy_review(reinterpret_cast<const uint8_t*>(first.data()), first.size(),
       has_plan ? reinterpret_cast<const uint8_t*>(plan.data()) : nullptr, plan.size(), tesk::fuzz::capture,
       &answer);
  tesk::fuzz::check_answer(answer);
  return 0;
}
