// Fuzzes ilst_container_edit (the MP4 item list editor and its in-place save) over an in-memory stream:
// "plan\n--\nfile", or the whole input as the file for an inspection. An inspection never writes; a refusal leaves
// the file as it was (this stream never fails). After a successful edit a fresh inspection gives the edit's
// `fields`; after one that wrote, the box walk passes, inspecting the edited file gives exactly the edit's report,
// and every chunk offset, fragment base offset and fragment index offset still points at the same media bytes it
// pointed at before.
#include <string>
#include <string_view>
#include <vector>

#include "fake_stream.hpp"
#include "fuzz_common.hpp"
#include "ilst/ilst.hpp"
#include "lib/utf8.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tesk::test::FakeStream;

std::uint64_t be(const Bytes& b, std::uint64_t at, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = v << 8 | b[at + i];
  return v;
}

bool is(const Bytes& b, std::uint64_t at, const char* type) {
  return b[at] == type[0] && b[at + 1] == type[1] && b[at + 2] == type[2] && b[at + 3] == type[3];
}

// Every absolute offset of the tracks, fragments and fragment index, in file order, walked without the library.
// Tables that do not fit their box end the walk of that box; they are compared as found.
void offsets_in(const Bytes& b, std::uint64_t from, std::uint64_t to, int depth, std::vector<std::uint64_t>& out) {
  static const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "moof", "traf", "mfra"};
  while (depth < 12 && to >= from && to - from >= 8) {
    std::uint64_t size = be(b, from, 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (to - from < 16) return;
      size = be(b, from + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - from;
    }
    if (size < header || size > to - from) return;
    const std::uint64_t content = from + header;
    const std::uint64_t end = from + size;
    const std::uint64_t length = end - content;
    if ((is(b, from + 4, "stco") || is(b, from + 4, "co64")) && length >= 8) {
      const unsigned width = is(b, from + 4, "co64") ? 8 : 4;
      const std::uint64_t count = be(b, content + 4, 4);
      for (std::uint64_t i = 0; i < count && 8 + (i + 1) * width <= length; ++i) {
        out.push_back(be(b, content + 8 + i * width, width));
      }
    } else if (is(b, from + 4, "tfhd") && length >= 16 && (be(b, content, 4) & 1) != 0) {
      out.push_back(be(b, content + 8, 8));
    } else if (is(b, from + 4, "tfra") && length >= 16) {
      const unsigned width = b[content] == 1 ? 8 : 4;
      const std::uint64_t sizes = be(b, content + 8, 4);
      const std::uint64_t entry = 2 * width + ((sizes >> 4 & 3) + 1) + ((sizes >> 2 & 3) + 1) + ((sizes & 3) + 1);
      const std::uint64_t count = be(b, content + 12, 4);
      for (std::uint64_t i = 0; i < count && 16 + (i + 1) * entry <= length; ++i) {
        out.push_back(be(b, content + 16 + i * entry + width, width));
      }
    } else {
      for (const char* type : kContainers) {
        if (is(b, from + 4, type)) offsets_in(b, content, end, depth + 1, out);
      }
    }
    from = end;
  }
}

// The content ranges of the top-level media data boxes (first), or the starts of the top-level fragments.
std::vector<std::pair<std::uint64_t, std::uint64_t>> top_level(const Bytes& b, bool fragments) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t at = 0; b.size() - at >= 8;) {
    std::uint64_t size = be(b, at, 4);
    std::uint64_t header = 8;
    if (size == 1 && b.size() - at >= 16) {
      size = be(b, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = b.size() - at;
    }
    if (size < header || size > b.size() - at) break;
    if (!fragments && is(b, at + 4, "mdat")) out.emplace_back(at + header, at + size);
    if (fragments && is(b, at + 4, "moof")) out.emplace_back(at, at + 1);
    at += size;
  }
  return out;
}

std::vector<std::uint64_t> offsets_of(const Bytes& file) {
  std::vector<std::uint64_t> out;
  offsets_in(file, 0, file.size(), 0, out);
  return out;
}

bool wrote(const FakeStream& stream) {
  for (const auto& call : stream.calls()) {
    if (call.op == 1 || call.op == 4 || call.op == 5) return true;
  }
  return false;
}

tesk::Result<tesk::json::Object> run(FakeStream& stream, const tesk::json::Value* plan) {
  tesk::stream::CallerStream caller(FakeStream::callback, stream.context(), plan != nullptr);
  return tesk::ilst::ilst_container_edit(caller, plan);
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
    return 0;
  }
  if (!answer.ok()) {
    // Only a failed read-back comes after the save has written; it tells the caller to discard the staged copy.
    const bool read_back_failed =
        answer.error() == "MP4 native atom readback mismatch; staged stream must not be published";
    if (stream.data() != original && !read_back_failed) {
      tesk::fuzz::violated("a refused edit leaves the file as it was");
    }
    if (answer.error().empty()) tesk::fuzz::violated("a refusal has a sentence");
    return 0;
  }
  const Bytes edited = stream.data();
  {
    FakeStream fresh(edited);
    auto inspected = run(fresh, nullptr);
    tesk::fuzz::check_same_fields(*answer, inspected.ok() ? &*inspected : nullptr);
  }
  if (edited == original) return 0;

  tesk::test::FakeStream walked(edited);
  tesk::stream::CallerStream walker(FakeStream::callback, walked.context(), false);
  tesk::ilst::WalkState state;
  if (!tesk::ilst::walk_mp4_boxes(walker, 0, edited.size(), 0, state).ok()) {
    tesk::fuzz::violated("an edited file walks clean");
  }
  FakeStream again(edited);
  auto reinspected = run(again, nullptr);
  if (!reinspected.ok() || tesk::json::to_text(*reinspected) != tesk::json::to_text(*answer)) {
    tesk::fuzz::violated("inspecting the edited file gives the answer of the edit");
  }

  const auto before = offsets_of(original);
  const auto after = offsets_of(edited);
  if (before.size() != after.size()) tesk::fuzz::violated("an edit keeps every offset table");
  const auto media = top_level(original, false);
  const auto fragments_before = top_level(original, true);
  const auto fragments_after = top_level(edited, true);
  auto inside = [](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::uint64_t offset) {
    for (const auto& [from, to] : ranges) {
      if (offset >= from && offset < to) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (inside(fragments_before, before[i]) && !inside(fragments_after, after[i])) {
      tesk::fuzz::violated("an offset of a fragment still points at a fragment");
    }
    if (!inside(media, before[i])) continue;
    if (after[i] >= edited.size()) tesk::fuzz::violated("an offset inside the file stays inside the file");
    for (std::uint64_t k = 0; k < 8 && before[i] + k < original.size(); ++k) {  // the media bytes moved as a whole
      if (after[i] + k >= edited.size() || original[before[i] + k] != edited[after[i] + k]) {
        tesk::fuzz::violated("an offset points at the same bytes after the edit");
      }
    }
  }
  return 0;
}
