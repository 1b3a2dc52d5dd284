// Fuzzes the Vorbis comment editor over FLAC and Ogg files with "plan\n--\nfile" or the file alone (an
// inspection), as the dispatcher routes them: the read for the dispatcher, then the inspection or the edit.
// Invariants: an inspection never writes; a refused edit leaves the bytes as they were; the same input gives the
// same answer twice; an edited file inspects to the report the edit returned. After a successful edit of a FLAC
// file the block chain ends with exactly one last-block flag and the audio after it is the input's; of an Ogg file
// whose pages all verified and ran without a gap, every page still verifies, the sequence numbers still run
// without a gap and the walk still reaches the end.
#include <optional>
#include <string_view>

#include "fake_stream.hpp"
#include "fuzz_common.hpp"
#include "id3/id3.hpp"
#include "ogg/ogg.hpp"
#include "structured/structured.hpp"
#include "taglayer/taglayer.hpp"
#include "vorbis/vorbis.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tesk::taglayer::FileType;

struct Outcome {
  bool ok = false;
  std::string text;
  Bytes bytes;
  bool wrote = false;
};

Outcome run(FileType type, const Bytes& file, const tesk::json::Value* plan) {
  tesk::test::FakeStream fake(file);
  tesk::stream::CallerStream stream(tesk::test::FakeStream::callback, fake.context(), plan != nullptr);
  tesk::Result<tesk::json::Object> report = tesk::fail("no report");
  auto block = tesk::vorbis::read_for_dispatch(stream, type);
  if (!block) {
    report = block.failure();
  } else if (plan == nullptr) {
    report = tesk::vorbis::vorbis_inspect(stream, type, *block);
  } else if (!plan->is_object()) {
    report = tesk::fail("Edits must be an object");
  } else if (tesk::taglayer::plan_has_unlisted_key(plan->as_object())) {
    report = tesk::fail("Unknown metadata field");
  } else {
    report = tesk::vorbis::vorbis_edit(stream, type, std::move(*block), plan->as_object());
  }
  Outcome out;
  out.ok = report.ok();
  out.text = report ? tesk::json::to_text(tesk::json::Value(*report)) : report.error();
  if (out.text.empty()) tesk::fuzz::violated("a failure has a sentence");
  out.bytes = fake.data();
  for (const auto& call : fake.calls()) out.wrote = out.wrote || call.op == 1 || call.op == 4;
  return out;
}

// The offset after the metadata chain, checking that exactly one block carries the last-block flag.
std::uint64_t flac_audio_offset(const Bytes& bytes) {
  const auto tag = tesk::id3::id3_header_parse_any(tesk::id3::ByteView(bytes.data(), std::min<std::size_t>(bytes.size(), 10)));
  std::uint64_t at = (tag.ok() && tag->has_value() ? **tag : 0) + 4;
  while (true) {
    if (at + 4 > bytes.size()) tesk::fuzz::violated("the block chain lies within the file");
    const std::uint64_t length = (std::uint64_t{bytes[at + 1]} << 16) | (std::uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
    const bool last = (bytes[at] & 0x80) != 0;
    at += 4 + length;
    if (at > bytes.size()) tesk::fuzz::violated("the block chain lies within the file");
    if (last) return at;
  }
}

void check_written(FileType type, const Bytes& input, const Bytes& output) {
  if (type == FileType::Flac) {
    const std::uint64_t old_audio = flac_audio_offset(input);
    const std::uint64_t new_audio = flac_audio_offset(output);
    if (input.size() - old_audio != output.size() - new_audio ||
        !std::equal(input.begin() + static_cast<std::ptrdiff_t>(old_audio), input.end(),
                    output.begin() + static_cast<std::ptrdiff_t>(new_audio))) {
      tesk::fuzz::violated("the FLAC audio is kept");
    }
    return;
  }
  const auto before = tesk::ogg::check_pages(input);
  if (before.bad_crc != 0 || before.sequence_gaps != 0 || before.walked_bytes != input.size()) return;
  const auto after = tesk::ogg::check_pages(output);
  if (after.bad_crc != 0) tesk::fuzz::violated("every Ogg page's CRC verifies");
  if (after.sequence_gaps != 0) tesk::fuzz::violated("Ogg sequence numbers run without a gap");
  if (after.walked_bytes != output.size()) tesk::fuzz::violated("the Ogg pages still reach the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  const bool with_plan = in.present(1);
  const std::string_view file_text = in.parts[with_plan ? 1 : 0];
  const Bytes file(file_text.begin(), file_text.end());
  const auto type = tesk::taglayer::identify_file_type_in(file);
  if (!type || tesk::taglayer::primary_tag_type(*type) != tesk::taglayer::TagType::VorbisComments) return 0;
  std::optional<tesk::json::Value> plan;
  if (with_plan) {
    auto decoded = tesk::structured_decode(in.parts[0], 33554432);
    if (!decoded) return 0;
    plan = std::move(*decoded);
  }
  tesk::taglayer::set_read_options(tesk::taglayer::ReadOptions{});
  const tesk::json::Value* plan_ptr = plan ? &*plan : nullptr;
  const Outcome first = run(*type, file, plan_ptr);
  if (!with_plan && (first.wrote || first.bytes != file)) tesk::fuzz::violated("an inspection never writes");
  if (!first.ok && first.bytes != file) tesk::fuzz::violated("a refused edit leaves the bytes unchanged");
  if (with_plan && first.ok) {
    check_written(*type, file, first.bytes);
    const Outcome again = run(*type, first.bytes, nullptr);
    if (!again.ok || again.text != first.text) tesk::fuzz::violated("an edited file inspects to the edit's report");
  }
  const Outcome second = run(*type, file, plan_ptr);
  if (second.ok != first.ok || second.text != first.text || second.bytes != first.bytes) {
    tesk::fuzz::violated("the same input gives the same answer");
  }
  return 0;
}
