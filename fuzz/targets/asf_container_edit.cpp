// Fuzzes the ASF editor over an in-memory stream. Input: "plan\n--\nfile", or the file alone for an inspection.
// An inspection never writes, resizes or flushes the stream; the same input gives the same answer twice; a report
// has exactly its 17 keys in order.
#include <array>
#include <string_view>

#include "asf/asf.hpp"
#include "fuzz_common.hpp"
#include "lib/json.hpp"
#include "stream/tests/fake_stream.hpp"
#include "structured/structured.hpp"

namespace {

using tesk::stream::testing::FakeStream;

constexpr std::array<std::string_view, 17> kKeys = {
    "ok",     "format",         "tagType",        "fields",  "multiple", "writableFields",
    "multiWritableFields", "customNameStyle", "reservedCustomNames", "custom", "customWritable",
    "customMultiple", "artwork", "artworkWritable", "raw", "warnings", "sourceReadOnly"};

struct Outcome {
  std::string answer;  // the report as JSON text, or the error
  bool ok = false;
  FakeStream stream;
};

Outcome run(std::string_view file, const tesk::json::Value* plan) {
  Outcome out{{}, false, FakeStream(std::vector<std::uint8_t>(file.begin(), file.end()))};
  tesk::stream::CallerStream caller(&FakeStream::callback, out.stream.context(), plan != nullptr);
  auto report = tesk::asf::asf_container_edit(caller, plan);
  out.ok = report.ok();
  out.answer = report.ok() ? tesk::json::to_text(*report) : report.error();
  if (report.ok()) {
    const auto& object = *report;
    if (object.size() != kKeys.size()) tesk::fuzz::violated("a report has exactly its 17 keys");
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (object.at(i).first != kKeys[i]) tesk::fuzz::violated("a report keeps its key order");
    }
  } else if (out.answer.empty()) {
    tesk::fuzz::violated("a failure carries a sentence");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  if (!in.present(1)) {
    const std::string_view file = in.parts[0];
    const Outcome first = run(file, nullptr);
    for (const auto& call : first.stream.calls()) {
      if (call.op == 1 || call.op == 4 || call.op == 5) tesk::fuzz::violated("an inspection never changes the stream");
    }
    if (run(file, nullptr).answer != first.answer) tesk::fuzz::violated("the same file gives the same report twice");
    return 0;
  }
  auto plan = tesk::structured_decode(in.parts[0], tesk::kPlanCap);
  if (!plan) return 0;
  const Outcome first = run(in.parts[1], &*plan);
  const Outcome twice = run(in.parts[1], &*plan);
  if (twice.answer != first.answer || twice.stream.data() != first.stream.data()) {
    tesk::fuzz::violated("the same file and plan give the same answer and bytes twice");
  }
  return 0;
}
