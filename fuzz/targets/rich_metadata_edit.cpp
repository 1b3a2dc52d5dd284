// Fuzzes rich_metadata_edit with a tag and an optional plan ("tag\n--\nplan"). A successful edit's bytes must walk
// cleanly and inspect again without error.
#include "fuzz_common.hpp"
#include "id3/id3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [tag, plan] = tesk::fuzz::split(data, size);
  const bool has_plan = tag.size() != size;
  tesk::fuzz::Answer answer;
  rich_metadata_edit(reinterpret_cast<const uint8_t*>(tag.data()), tag.size(),
                     has_plan ? reinterpret_cast<const uint8_t*>(plan.data()) : nullptr, plan.size(),
                     tesk::fuzz::capture, &answer);
  if (!tesk::fuzz::check_answer(answer) || answer.result.empty()) return 0;
  if (!tesk::id3::id3_frame_walk(tesk::id3::ByteView(answer.result.data(), answer.result.size())).ok()) {
    tesk::fuzz::violated("an edited tag walks cleanly");
  }
  tesk::fuzz::Answer again;
  rich_metadata_edit(answer.result.data(), answer.result.size(), nullptr, 0, tesk::fuzz::capture, &again);
  if (!tesk::fuzz::check_answer(again)) tesk::fuzz::violated("an edited tag inspects again");
  return 0;
}
