// Fuzzes ape_container_edit over an in-memory stream: "plan\n--\nfile", or the whole input as the file for an
// inspection. The file's first bytes pick its type: "tBaK" a TAK stream, "MAC " an APE file, "MPCK" or "MP+" a
// Musepack file, anything else a WavPack file. An inspection never writes; a refusal leaves the file as it was.
// After a successful edit a fresh inspection of the bytes gives the edit's `fields`; when it wrote, the bytes before
// the old tag are unchanged, so is an ID3v1 tail, and inspecting the edited file gives the edit's report; for TAK,
// the bytes before apeOffset are unchanged and tak_read passes again.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ape/ape.hpp"
#include "fake_stream.hpp"
#include "fuzz_common.hpp"
#include "lib/utf8.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tesk::test::FakeStream;

bool wrote(const FakeStream& stream) {
  for (const auto& call : stream.calls()) {
    if (call.op == 1 || call.op == 4) return true;
  }
  return false;
}

std::string_view type_of(const Bytes& file) {
  const auto starts = [&](const char* magic) {
    return file.size() >= std::strlen(magic) && std::memcmp(file.data(), magic, std::strlen(magic)) == 0;
  };
  if (starts("tBaK")) return "Tak";
  if (starts("MAC ")) return "Ape";
  if (starts("MPCK") || starts("MP+")) return "Mpc";
  return "WavPack";
}

tesk::Result<tesk::json::Object> run(FakeStream& stream, std::string_view type, const tesk::json::Value* plan) {
  tesk::stream::CallerStream caller(FakeStream::callback, stream.context(), plan != nullptr);
  return tesk::ape::ape_container_edit(caller, type, plan);
}

// Where the old tag started: the TAK layout's apeOffset, or the span the layer's reader found.
std::uint64_t tag_start(const Bytes& file, std::string_view type, bool& has_tail) {
  FakeStream stream(file);
  tesk::stream::CallerStream caller(FakeStream::callback, stream.context(), false);
  if (type == "Tak") {
    auto layout = tesk::ape::tak_read(caller);
    if (!layout) tesk::fuzz::violated("an edited TAK file was readable before the edit");
    has_tail = layout->secondary_id3v1_present;
    return layout->ape_offset;
  }
  auto found = tesk::taglayer::read_ape_file_tag(caller);
  if (!found) tesk::fuzz::violated("an edited file was readable before the edit");
  has_tail = found->id3v1_tail;
  return found->span.offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  const bool inspection = !in.present(1);
  const std::string_view file_part = inspection ? in.parts[0] : in.parts[1];
  const Bytes original(file_part.begin(), file_part.end());
  const std::string_view type = type_of(original);

  tesk::json::Value plan;
  if (!inspection) {
    if (!tesk::utf8::is_valid(in.parts[0])) return 0;
    auto decoded = tesk::json::read(in.parts[0]);
    if (!decoded) return 0;
    plan = std::move(*decoded);
  }

  FakeStream stream(original);
  auto answer = run(stream, type, inspection ? nullptr : &plan);
  if (inspection) {
    if (wrote(stream)) tesk::fuzz::violated("an inspection never writes");
    if (answer.ok() && answer->get("tagType").is_null()) tesk::fuzz::violated("a report is complete");
    return 0;
  }
  if (!answer.ok()) {
    if (stream.data() != original) tesk::fuzz::violated("a refused edit leaves the file as it was");
    if (answer.error().empty()) tesk::fuzz::violated("a refusal has a sentence");
    return 0;
  }
  const Bytes& edited = stream.data();
  {
    FakeStream fresh(edited);
    auto inspected = run(fresh, type, nullptr);
    tesk::fuzz::check_same_fields(*answer, inspected.ok() ? &*inspected : nullptr);
  }
  if (!wrote(stream)) {
    if (edited != original) tesk::fuzz::violated("an edit that changes nothing writes nothing");
    return 0;
  }
  bool has_tail = false;
  const std::uint64_t start = tag_start(original, type, has_tail);
  if (edited.size() < start || !std::equal(original.begin(), original.begin() + static_cast<long>(start), edited.begin())) {
    tesk::fuzz::violated("the bytes before the tag are unchanged");
  }
  if (has_tail && !std::equal(original.end() - 128, original.end(), edited.end() - 128)) {
    tesk::fuzz::violated("the ID3v1 tail is unchanged and last");
  }
  if (type == "Tak") {
    FakeStream again(edited);
    tesk::stream::CallerStream caller(FakeStream::callback, again.context(), false);
    auto layout = tesk::ape::tak_read(caller);
    if (!layout) tesk::fuzz::violated("an edited TAK stream reads again");
    if (layout->ape_offset != start) tesk::fuzz::violated("the TAK tag stays where it was");
  }
  if (answer->get("raw").as_array().empty()) return 0;
  FakeStream again(edited);
  auto reinspected = run(again, type, nullptr);
  if (!reinspected.ok() || tesk::json::to_text(*reinspected) != tesk::json::to_text(*answer)) {
    tesk::fuzz::violated("inspecting the edited file gives the answer of the edit");
  }
  return 0;
}
