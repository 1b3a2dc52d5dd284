// Fuzzes the DSF editor's entry with "plan\n--\nfile" or the file alone (an inspection), over an in-memory
// stream. Invariants: an inspection never writes or resizes the stream; a report never holds "audioOffset" and
// has format "Dsf" and tagType "Id3v2"; the same input gives the same answer twice; a refused edit leaves the bytes
// as they were (nothing fails after the first write on a memory stream); after a successful edit that wrote, the
// total-size field equals the stream length, the pointer names the written tag, the header and sound data are
// kept, and the file inspects again with ok true, to the very report the edit returned.
#include <algorithm>
#include <optional>
#include <string_view>

#include "dsf/dsf.hpp"
#include "fake_stream.hpp"
#include "fuzz_common.hpp"
#include "structured/structured.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tesk::test::FakeStream;

std::uint64_t le64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

struct Outcome {
  bool ok = false;
  bool wrote = false;
  std::string text;  // the report as JSON, or the error
  Bytes bytes;
};

Outcome run(const Bytes& file, const tesk::json::Value* plan) {
  FakeStream fake(file);
  tesk::stream::CallerStream stream(FakeStream::callback, fake.context(), plan != nullptr);
  auto report = tesk::dsf::dsf_container_edit(stream, plan);
  Outcome out;
  out.ok = report.ok();
  out.text = report ? tesk::json::to_text(tesk::json::Value(*report)) : report.error();
  out.bytes = fake.data();
  for (const auto& call : fake.calls()) out.wrote = out.wrote || call.op == 1 || call.op == 4;
  if (report) {
    if (report->contains("audioOffset")) tesk::fuzz::violated("a DSF report never holds audioOffset");
    if (!(report->get("format") == tesk::json::Value("Dsf"))) tesk::fuzz::violated("a DSF report has format Dsf");
    if (!(report->get("tagType") == tesk::json::Value("Id3v2"))) tesk::fuzz::violated("a DSF report has tagType Id3v2");
    if (!(report->get("ok") == tesk::json::Value(true))) tesk::fuzz::violated("a DSF report has ok true");
  }
  if (out.text.empty()) tesk::fuzz::violated("a failure has a sentence");
  return out;
}

// What a written file must still get right about itself, against the input it came from.
void check_written(const Bytes& input, const Bytes& output) {
  if (output.size() < 92 || le64(output, 12) != output.size()) {
    tesk::fuzz::violated("the total-size field equals the stream length after an edit");
  }
  const std::uint64_t data_end = 80 + le64(input, 84);
  const std::uint64_t old_pointer = le64(input, 20);
  const std::uint64_t pointer = le64(output, 20);
  if (pointer != (old_pointer != 0 ? old_pointer : data_end)) tesk::fuzz::violated("the pointer names the tag");
  if (pointer + 3 > output.size() || output[pointer] != 'I' || output[pointer + 1] != 'D' || output[pointer + 2] != '3') {
    tesk::fuzz::violated("the pointer references an ID3 tag");
  }
  if (!std::equal(input.begin() + 28, input.begin() + static_cast<std::ptrdiff_t>(data_end), output.begin() + 28) ||
      !std::equal(input.begin(), input.begin() + 12, output.begin())) {
    tesk::fuzz::violated("the header and the sound data are kept");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  const bool with_plan = in.present(1);
  const std::string_view file_text = in.parts[with_plan ? 1 : 0];
  const Bytes file(file_text.begin(), file_text.end());
  std::optional<tesk::json::Value> plan;
  if (with_plan) {
    auto decoded = tesk::structured_decode(in.parts[0], 33554432);
    if (!decoded) return 0;
    plan = std::move(*decoded);
  }
  const tesk::json::Value* plan_ptr = plan ? &*plan : nullptr;
  const Outcome first = run(file, plan_ptr);
  if (!with_plan && (first.wrote || first.bytes != file)) tesk::fuzz::violated("an inspection never writes");
  if (!first.ok && (first.wrote || first.bytes != file)) tesk::fuzz::violated("a refused edit leaves the bytes as they were");
  if (with_plan && first.ok) {
    if (first.wrote) check_written(file, first.bytes);
    const Outcome again = run(first.bytes, nullptr);
    if (!again.ok) tesk::fuzz::violated("an edited file inspects again with ok true");
    if (again.text != first.text) tesk::fuzz::violated("an edited file inspects to the edit's report");
  }
  const Outcome second = run(file, plan_ptr);
  if (second.ok != first.ok || second.text != first.text || second.bytes != first.bytes) {
    tesk::fuzz::violated("the same input gives the same answer");
  }
  return 0;
}
