// Fuzzes rich_metadata_edit with a tag and an optional plan ("tag\n--\nplan"). A successful edit gives the whole
// new tag, the same bytes for the same input, and those bytes walk cleanly and inspect again without error.
#include "fuzz_common.hpp"

namespace {

tesk::fuzz::Answer edit(const uint8_t* tag, uint64_t tag_len, const uint8_t* plan, uint64_t plan_len) {
  tesk::fuzz::Answer answer;
  rich_metadata_edit(tag, tag_len, plan, plan_len, tesk::fuzz::capture, &answer);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  const tesk::fuzz::Answer answer = edit(in.data(0), in.size(0), in.data(1), in.size(1));
  const bool ok = tesk::fuzz::check_answer(answer);
  if (!in.present(1)) {
    if (!answer.result.empty()) tesk::fuzz::violated("an inspection answers without result bytes");
    return 0;
  }
  if (!ok) return 0;
  if (answer.result.empty()) tesk::fuzz::violated("a successful edit answers with the new tag");
  const tesk::fuzz::Answer twice = edit(in.data(0), in.size(0), in.data(1), in.size(1));
  if (twice.report != answer.report || twice.result != answer.result) {
    tesk::fuzz::violated("the same tag and edits give the same answer");
  }
  tesk::fuzz::check_tag(answer.result, "an edited tag is one complete tag that walks cleanly");
  const tesk::fuzz::Answer again = edit(answer.result.data(), answer.result.size(), nullptr, 0);
  if (!tesk::fuzz::check_answer(again)) tesk::fuzz::violated("an edited tag inspects again");
  return 0;
}
