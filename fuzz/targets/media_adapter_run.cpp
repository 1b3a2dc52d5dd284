// Fuzzes media_adapter_run over an in-memory file: "plan\n--\nfile bytes" edits with the plan, input without the
// separator is the file, inspected. The stream is writable only with a plan, as the callers' streams are. An
// inspection never tries to write, set the length or flush; a successful edit leaves bytes that inspect again,
// with the same `fields` the edit reported, and a leading ID3v2.3 tag the edit wrote walks cleanly.
#include <algorithm>
#include <vector>

#include "fuzz_common.hpp"
#include "id3/id3.hpp"
#include "lib/json.hpp"

namespace {

class MemoryFile {
 public:
  MemoryFile(std::vector<std::uint8_t> bytes, bool writable) : bytes_(std::move(bytes)), writable_(writable) {}

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  int changes_tried() const { return changes_tried_; }

  static std::int64_t callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                               std::int64_t len) {
    return static_cast<MemoryFile*>(ctx)->handle(op, offset, buffer, len);
  }

 private:
  // Files above this are refused, so a plan cannot make one input hold gigabytes.
  static constexpr std::uint64_t kLargestFile = std::uint64_t{64} << 20;

  std::int64_t handle(std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::int64_t len) {
    const std::uint64_t size = bytes_.size();
    switch (op) {
      case 0: {
        if (len < 0) return -1;
        const std::uint64_t n =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(len), pos_ < size ? size - pos_ : 0);
        if (n == 0) return 0;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer);
        pos_ += n;
        return static_cast<std::int64_t>(n);
      }
      case 1: {
        ++changes_tried_;
        if (!writable_ || len < 0 || pos_ + static_cast<std::uint64_t>(len) > kLargestFile) return -1;
        const auto n = static_cast<std::uint64_t>(len);
        if (pos_ + n > size) bytes_.resize(pos_ + n);
        std::copy_n(buffer, n, bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ += n;
        return len;
      }
      case 2: {
        const std::int64_t base = len == 0 ? 0 : len == 1 ? static_cast<std::int64_t>(size)
                                              : len == 2 ? static_cast<std::int64_t>(pos_)
                                                         : -1;
        if (base < 0 || offset < -base || offset > static_cast<std::int64_t>(kLargestFile)) return -1;
        pos_ = static_cast<std::uint64_t>(base + offset);
        return static_cast<std::int64_t>(pos_);
      }
      case 3:
        return static_cast<std::int64_t>(size);
      case 4:
        ++changes_tried_;
        if (!writable_ || offset < 0 || static_cast<std::uint64_t>(offset) > kLargestFile) return -1;
        bytes_.resize(static_cast<std::size_t>(offset));
        return 0;
      case 5:
        ++changes_tried_;
        return writable_ ? 0 : -1;
      default:
        return -1;
    }
  }

  std::vector<std::uint8_t> bytes_;
  bool writable_;
  std::uint64_t pos_ = 0;
  int changes_tried_ = 0;
};

tesk::fuzz::Answer run(MemoryFile& file, const std::uint8_t* plan, std::uint64_t plan_len) {
  tesk::fuzz::Answer answer;
  media_adapter_run(MemoryFile::callback, &file, plan, plan_len, tesk::fuzz::capture, &answer);
  return answer;
}

// The extent of a leading ID3v2.3 tag, or 0.
std::uint64_t leading_v23_extent(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 10 || bytes[3] != 3) return 0;
  const auto extent = tesk::id3::id3_header_parse_any(tesk::id3::ByteView(bytes.data(), 10));
  return extent.ok() && extent->has_value() ? **extent : 0;
}

// Whether the edit wrote the leading ID3v2.3 tag: its bytes differ from what the file held there before. A tag the
// edit left alone keeps whatever damage it came with.
bool leading_tag_written(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
  const std::uint64_t extent = std::min<std::uint64_t>(leading_v23_extent(after), after.size());
  if (extent == 0) return false;
  if (before.size() < extent) return true;
  return !std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(extent), before.begin());
}

const tesk::json::Value* fields_of(const tesk::json::Value& report) {
  return report.is_object() ? report.as_object().find("fields") : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 2);
  const bool edit = in.present(1);
  const std::size_t file_part = edit ? 1 : 0;
  const std::uint8_t* file_data = in.data(file_part);
  const std::vector<std::uint8_t> original(file_data, file_data + in.size(file_part));
  MemoryFile file(original, edit);
  const tesk::fuzz::Answer answer = edit ? run(file, in.data(0), in.size(0)) : run(file, nullptr, 0);
  const bool ok = tesk::fuzz::check_answer(answer);
  if (!answer.result.empty()) tesk::fuzz::violated("the dispatcher never answers with result bytes");
  if (!edit) {
    if (file.changes_tried() != 0) tesk::fuzz::violated("an inspection never writes, sets the length or flushes");
    return 0;
  }
  if (!ok) return 0;
  const auto& bytes = file.bytes();
  if (leading_tag_written(original, bytes) && !tesk::id3::id3_frame_walk(tesk::id3::TagBytes::borrow(bytes)).ok()) {
    tesk::fuzz::violated("a written ID3v2.3 tag walks");
  }
  MemoryFile edited(file.bytes(), false);
  const tesk::fuzz::Answer again = run(edited, nullptr, 0);
  if (!tesk::fuzz::check_answer(again)) tesk::fuzz::violated("an edited file inspects again");
  if (edited.changes_tried() != 0) tesk::fuzz::violated("an inspection never writes, sets the length or flushes");
  const auto reported = tesk::json::read(answer.report);
  const auto inspected = tesk::json::read(again.report);
  const tesk::json::Value* edited_fields = reported.ok() ? fields_of(*reported) : nullptr;
  if (edited_fields != nullptr) {
    const tesk::json::Value* fresh_fields = inspected.ok() ? fields_of(*inspected) : nullptr;
    if (fresh_fields == nullptr || !(*fresh_fields == *edited_fields)) {
      tesk::fuzz::violated("a fresh inspection of the edited bytes gives the fields the edit reported");
    }
  }
  return 0;
}
