// Fuzzes caf_container_edit over an in-memory stream: "plan\n--\nfile", or the whole input as the file for an
// inspection. An inspection never writes. A refusal leaves the file as it was (this stream never fails, so nothing
// can stop a write half way). After a successful edit every chunk but "info" is byte for byte what it was, in the
// same order, and inspecting the edited file again gives exactly the answer.
#include <string>
#include <string_view>
#include <vector>

#include "caf/caf.hpp"
#include "fuzz_common.hpp"
#include "lib/utf8.hpp"
#include "fake_stream.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tesk::test::FakeStream;

struct Chunk {
  std::string type;
  Bytes bytes;
};

// The chunks as stored, walked without the library; only called on files the library accepted.
std::vector<Chunk> chunks_other_than_info(const Bytes& file) {
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size = (size << 8) | file[at + 4 + i];
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::size_t end = type == "data" && size == ~std::uint64_t{0} ? file.size() : at + 12 + size;
    if (end > file.size()) tesk::fuzz::violated("an accepted file has whole chunks");
    if (type != "info") {
      chunks.push_back({type, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                                    file.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    at = end;
  }
  return chunks;
}

bool wrote(const FakeStream& stream) {
  for (const auto& call : stream.calls()) {
    if (call.op == 1 || call.op == 4) return true;
  }
  return false;
}

tesk::Result<tesk::json::Object> run(FakeStream& stream, const tesk::json::Value* plan) {
  tesk::stream::CallerStream caller(FakeStream::callback, stream.context(), plan != nullptr);
  return tesk::caf::caf_container_edit(caller, plan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  const bool inspection = !in.present(1);
  const std::string_view file_part = inspection ? in.parts[0] : in.parts[1];
  const Bytes original(file_part.begin(), file_part.end());

  tesk::json::Value plan;
  if (!inspection) {
    if (!tesk::utf8::is_valid(in.parts[0])) return 0;
    auto decoded = tesk::json::read(in.parts[0]);
    if (!decoded) return 0;
    plan = std::move(*decoded);
  }

  FakeStream stream(original);
  auto answer = run(stream, inspection ? nullptr : &plan);
  if (inspection) {
    if (wrote(stream)) tesk::fuzz::violated("an inspection never writes");
    if (answer.ok() && answer->get("sourceReadOnly").is_null()) tesk::fuzz::violated("a report is complete");
    return 0;
  }
  if (!answer.ok()) {
    if (stream.data() != original) tesk::fuzz::violated("a refused edit leaves the file as it was");
    if (answer.error().empty()) tesk::fuzz::violated("a refusal has a sentence");
    return 0;
  }
  const Bytes edited = stream.data();
  const auto before = chunks_other_than_info(original);
  const auto after = chunks_other_than_info(edited);
  if (before.size() != after.size()) tesk::fuzz::violated("an edit keeps every chunk but the Information chunk");
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].type != after[i].type || before[i].bytes != after[i].bytes) {
      tesk::fuzz::violated("every chunk but the Information chunk stays byte for byte");
    }
  }
  FakeStream again(edited);
  auto reinspected = run(again, nullptr);
  if (!reinspected.ok() || tesk::json::to_text(*reinspected) != tesk::json::to_text(*answer)) {
    tesk::fuzz::violated("inspecting the edited file gives the answer of the edit");
  }
  return 0;
}
