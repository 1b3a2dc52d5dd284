// Fuzzes the DSDIFF editor's entry with "plan\n--\nfile" or the file alone (an inspection), over an in-memory
// stream. Invariants: an inspection never writes or resizes the stream; a report never holds "audioOffset",
// always has format "Dff", and has tagType "Id3v2" exactly when the file holds an ID3 chunk at top level or in
// PROP (found here by a walk of our own); the same input gives the same answer twice; a failed edit leaves the
// bytes as they were; what a successful edit wrote inspects to the very report the edit returned, has the form size
// of its length, the input's sound data, and a DST index whose entries point at the frames.
#include <algorithm>
#include <optional>
#include <string_view>

#include "dff/dff.hpp"
#include "fuzz_common.hpp"
#include "structured/structured.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Memory {
  Bytes data;
  std::uint64_t position = 0;
  bool changed = false;
};

std::int64_t serve(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::int64_t len) {
  auto* m = static_cast<Memory*>(ctx);
  switch (op) {
    case 0: {
      const std::uint64_t left = m->position < m->data.size() ? m->data.size() - m->position : 0;
      const std::uint64_t n = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(len));
      std::copy_n(m->data.begin() + static_cast<std::ptrdiff_t>(m->position), n, buffer);
      m->position += n;
      return static_cast<std::int64_t>(n);
    }
    case 1: {
      m->changed = true;
      const auto n = static_cast<std::uint64_t>(len);
      if (m->position + n > m->data.size()) m->data.resize(m->position + n);
      std::copy_n(buffer, n, m->data.begin() + static_cast<std::ptrdiff_t>(m->position));
      m->position += n;
      return len;
    }
    case 2: {
      const std::int64_t base = len == 0 ? 0 : len == 1 ? static_cast<std::int64_t>(m->data.size())
                                                         : static_cast<std::int64_t>(m->position);
      if (base + offset < 0) return -1;
      m->position = static_cast<std::uint64_t>(base + offset);
      return static_cast<std::int64_t>(m->position);
    }
    case 3:
      return static_cast<std::int64_t>(m->data.size());
    case 4:
      m->changed = true;
      m->data.resize(static_cast<std::size_t>(offset));
      return 0;
    case 5:
      return 0;
    default:
      return -1;
  }
}

std::uint64_t be64(const Bytes& b, std::uint64_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
  return v;
}

bool is_id3(const Bytes& b, std::uint64_t at) {
  const std::string_view id(reinterpret_cast<const char*>(b.data() + at), 4);
  return id == "ID3 " || id == "id3 ";
}

// Whether a list of chunks over [start, end) holds an ID3 chunk; PROP lists are searched too at top level.
bool holds_id3(const Bytes& b, std::uint64_t start, std::uint64_t end, bool top) {
  std::uint64_t at = start;
  while (at + 12 <= end) {
    const std::uint64_t size = be64(b, at + 4);
    if (size > end - at - 12) return false;
    if (is_id3(b, at)) return true;
    if (top && std::string_view(reinterpret_cast<const char*>(b.data() + at), 4) == "PROP" && size >= 4 &&
        holds_id3(b, at + 16, at + 12 + size, false)) {
      return true;
    }
    at += 12 + size + (size & 1);
  }
  return false;
}

tesk::dff::DffFile parse_memory(const Bytes& bytes) {
  Memory memory{bytes};
  tesk::stream::CallerStream stream(serve, &memory, false);
  auto file = tesk::dff::dff_parse(stream);
  if (!file) tesk::fuzz::violated("an edited file parses again");
  return std::move(*file);
}

Bytes sound_data(const Bytes& bytes, const tesk::dff::DffFile& file) {
  for (const auto& chunk : file.chunks) {
    if (chunk.is("DSD ") || chunk.is("DST ")) {
      const auto at = static_cast<std::ptrdiff_t>(chunk.data_offset());
      return Bytes(bytes.begin() + at, bytes.begin() + at + static_cast<std::ptrdiff_t>(chunk.size));
    }
  }
  return {};
}

// The stored facts about itself an edited file must still get right.
void check_written(const Bytes& input, const Bytes& output) {
  if (be64(output, 4) != output.size() - 12) tesk::fuzz::violated("the form size is the length - 12");
  const tesk::dff::DffFile before = parse_memory(input);
  const tesk::dff::DffFile after = parse_memory(output);
  if (sound_data(input, before) != sound_data(output, after)) tesk::fuzz::violated("the sound data is kept");
  if (after.dstIndex && after.dstIndex->size == 12 * after.dstFrames.size()) {
    for (std::size_t i = 0; i < after.dstFrames.size(); ++i) {
      if (be64(output, after.dstIndex->data_offset() + 12 * i) != after.dstFrames[i].dataOffset) {
        tesk::fuzz::violated("every DST index entry points at its frame");
      }
    }
  }
}

struct Outcome {
  bool ok = false;
  std::string text;  // the report as JSON, or the error
  Memory memory;
};

Outcome run(const Bytes& file, const tesk::json::Value* plan) {
  Outcome out;
  out.memory.data = file;
  tesk::stream::CallerStream stream(serve, &out.memory, plan != nullptr);
  auto report = tesk::dff::dff_container_edit(stream, plan);
  out.ok = report.ok();
  out.text = report ? tesk::json::to_text(tesk::json::Value(*report)) : report.error();
  if (report) {
    if (report->contains("audioOffset")) tesk::fuzz::violated("a DSDIFF report never holds audioOffset");
    const auto& format = report->get("format");
    if (!format.is_string() || format.as_string() != "Dff") tesk::fuzz::violated("a DSDIFF report has format Dff");
    const auto& tag_type = report->get("tagType");
    const bool id3 = holds_id3(out.memory.data, 16, out.memory.data.size(), true);
    if (!tag_type.is_string() || (tag_type.as_string() == "Id3v2") != id3) {
      tesk::fuzz::violated("tagType is Id3v2 exactly when the file holds an ID3 chunk");
    }
  }
  if (out.text.empty()) tesk::fuzz::violated("a failure has a sentence");
  return out;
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
  if (!with_plan && (first.memory.changed || first.memory.data != file)) {
    tesk::fuzz::violated("an inspection never writes");
  }
  if (!first.ok && first.memory.data != file) tesk::fuzz::violated("a refused edit leaves the bytes unchanged");
  if (with_plan && first.ok) {
    const Outcome again = run(first.memory.data, nullptr);
    if (!again.ok || again.text != first.text) tesk::fuzz::violated("an edited file inspects to the edit's report");
    if (first.memory.changed) check_written(file, first.memory.data);
  }
  const Outcome second = run(file, plan_ptr);
  if (second.ok != first.ok || second.text != first.text || second.memory.data != first.memory.data) {
    tesk::fuzz::violated("the same input gives the same answer");
  }
  return 0;
}
