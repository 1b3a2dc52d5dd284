// Fuzzes the ASF editor over an in-memory stream. Input: "plan\n--\nfile", or the file alone for an inspection.
// An inspection never writes, resizes or flushes the stream; the same input gives the same answer twice; a report
// has exactly its 17 keys in order. A refused plan leaves the bytes as they were; after a successful edit a fresh
// inspection gives the edit's `fields`, and after one that wrote, the declared File Size is the stream length,
// everything from the Data object on is unchanged, and a fresh inspection gives the answer again.
#include <algorithm>
#include <array>
#include <string_view>

#include "asf/asf.hpp"
#include "fuzz_common.hpp"
#include "lib/json.hpp"
#include "fake_stream.hpp"
#include "structured/structured.hpp"

namespace {

using tesk::test::FakeStream;

constexpr std::array<std::string_view, 17> kKeys = {
    "ok",     "format",         "tagType",        "fields",  "multiple", "writableFields",
    "multiWritableFields", "customNameStyle", "reservedCustomNames", "custom", "customWritable",
    "customMultiple", "artwork", "artworkWritable", "raw", "warnings", "sourceReadOnly"};

struct Outcome {
  std::string answer;  // the report as JSON text, or the error
  bool ok = false;
  FakeStream stream;
  tesk::json::Object report;
};

Outcome run(std::string_view file, const tesk::json::Value* plan) {
  Outcome out{{}, false, FakeStream(std::vector<std::uint8_t>(file.begin(), file.end())), {}};
  tesk::stream::CallerStream caller(&FakeStream::callback, out.stream.context(), plan != nullptr);
  auto report = tesk::asf::asf_container_edit(caller, plan);
  out.ok = report.ok();
  out.answer = report.ok() ? tesk::json::to_text(*report) : report.error();
  if (report.ok()) {
    out.report = *report;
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

std::uint64_t le64(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The File Size of the File Properties object among the header's children of a file the reader accepted.
std::uint64_t declared_file_size(const std::vector<std::uint8_t>& file) {
  static constexpr std::uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                       0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  const std::uint64_t header = le64(file, 16);
  for (std::uint64_t at = 30; at < header; at += le64(file, at + 16)) {
    if (std::equal(kFileProperties, kFileProperties + 16, file.begin() + static_cast<std::ptrdiff_t>(at))) {
      return le64(file, at + 40);
    }
  }
  tesk::fuzz::violated("an edited header keeps its File Properties");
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
  const std::vector<std::uint8_t> input(in.parts[1].begin(), in.parts[1].end());
  const auto& output = first.stream.data();
  if (!first.ok) {
    if (output != input) tesk::fuzz::violated("a refused plan leaves the file unchanged");
    return 0;
  }
  const std::string_view written(reinterpret_cast<const char*>(output.data()), output.size());
  const Outcome fresh = run(written, nullptr);
  tesk::fuzz::check_same_fields(first.report, fresh.ok ? &fresh.report : nullptr);
  if (output == input) return 0;
  if (declared_file_size(output) != output.size()) tesk::fuzz::violated("a written File Size is the stream length");
  const std::uint64_t old_header = le64(input, 16);
  const std::uint64_t new_header = le64(output, 16);
  if (!std::equal(input.begin() + static_cast<std::ptrdiff_t>(old_header), input.end(),
                  output.begin() + static_cast<std::ptrdiff_t>(new_header), output.end())) {
    tesk::fuzz::violated("the Data object and everything behind it only move");
  }
  if (fresh.answer != first.answer) tesk::fuzz::violated("a fresh inspection gives the answer");
  return 0;
}
