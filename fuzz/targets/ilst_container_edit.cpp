// Fuzzes the MP4 editor over an in-memory stream. Input: "plan\n--\nfile", or the file alone for an inspection.
// An inspection never writes, resizes or flushes the stream; the same input gives the same answer twice; a
// successful report holds the 17 keys in order (and "sourceReadOnly" after them when the metadata is read only).
// A refused plan leaves the bytes as they were; after a successful edit a fresh inspection of the bytes gives the
// edit's `fields` (the edits themselves are checked further by mp4_container_edit).
#include <array>
#include <string_view>

#include "fake_stream.hpp"
#include "fuzz_common.hpp"
#include "ilst/ilst.hpp"
#include "lib/json.hpp"
#include "structured/structured.hpp"

namespace {

using tesk::test::FakeStream;

constexpr std::array<std::string_view, 18> kKeys = {
    "ok",      "format",         "tagType",        "fields",       "multiple",        "writableFields",
    "multiWritableFields", "customNameStyle", "customNameHint", "reservedCustomNames", "custom", "customWritable",
    "customMultiple", "artwork",   "artworkWritable", "raw",          "warnings",        "sourceReadOnly"};

struct Outcome {
  std::string answer;
  bool ok = false;
  FakeStream stream;
  tesk::json::Object report;
};

Outcome run(std::string_view file, const tesk::json::Value* plan) {
  Outcome out{{}, false, FakeStream(std::vector<std::uint8_t>(file.begin(), file.end())), {}};
  tesk::stream::CallerStream caller(&FakeStream::callback, out.stream.context(), plan != nullptr);
  auto report = tesk::ilst::ilst_container_edit(caller, plan);
  out.ok = report.ok();
  out.answer = report.ok() ? tesk::json::to_text(*report) : report.error();
  if (report.ok()) {
    out.report = *report;
    const auto& object = *report;
    if (object.size() != 17 && object.size() != 18) tesk::fuzz::violated("a report has its 17 keys");
    for (std::size_t i = 0; i < object.size() && i < kKeys.size(); ++i) {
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
  const Outcome edited = run(in.parts[1], &*plan);
  const std::vector<std::uint8_t> input(in.parts[1].begin(), in.parts[1].end());
  // Only a failed read-back comes after the save has written; it tells the caller to discard the staged copy.
  const bool read_back_failed =
      edited.answer.find("MP4 native atom readback mismatch; staged stream must not be published") != std::string::npos;
  if (!edited.ok && edited.stream.data() != input && !read_back_failed) {
    tesk::fuzz::violated("a refused plan leaves the file unchanged");
  }
  if (edited.ok) {
    const auto& output = edited.stream.data();
    const Outcome fresh = run(std::string_view(reinterpret_cast<const char*>(output.data()), output.size()), nullptr);
    tesk::fuzz::check_same_fields(edited.report, fresh.ok ? &fresh.report : nullptr);
  }
  return 0;
}
