#include "markwell/tag_review.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "automation/automation.hpp"
#include "compat/compat.hpp"
#include "id3/id3.hpp"
#include "id3v1/id3v1.hpp"
#include "legacy/legacy.hpp"
#include "structured/structured.hpp"

namespace tesk::markwell {

namespace {

constexpr std::uint64_t kDecodeCap = 67108864;  // decoding a plan that passed its byte limit

std::string os_error(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// A file opened for reading only. Anything but a regular file is refused before it is read, so a FIFO or a
// device is never waited on.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  Status open(const std::string& path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return fail(os_error(path, errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(os_error(path, errno));
    if (S_ISDIR(st.st_mode)) return fail(path + ": is a directory, not a file");
    if (!S_ISREG(st.st_mode)) return fail(path + ": is not a regular file");
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = static_cast<std::uint64_t>(st.st_size);
    return {};
  }

  std::uint64_t size() const { return size_; }

  // Reads up to max bytes from offset into out; got is how many arrived (fewer only at the end of the file).
  Status read_into(std::uint64_t offset, std::uint8_t* out, std::size_t max, std::size_t& got) {
    got = 0;
    while (got < max) {
      const ssize_t n = ::pread(fd_, out + got, max - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(path_, errno));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {};
  }

  // Reads up to max bytes from offset into out (appending); stops early at the end of the file. Room for what the
  // file holds now is made once and read into in place, so a large text is neither regrown nor copied on the way.
  Status read_at(std::uint64_t offset, std::uint64_t max, std::string& out) {
    const std::uint64_t available = size_ > offset ? size_ - offset : 0;
    out.reserve(out.size() + static_cast<std::size_t>(std::min(max, available)));
    std::uint64_t done = 0;
    while (done < max) {
      const std::uint64_t left = max - done;
      const std::size_t room = out.capacity() - out.size();
      std::size_t got = 0;
      if (room > 0) {
        const std::size_t at = out.size();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
        out.resize(at + want);
        const Status read = read_into(offset + done, reinterpret_cast<std::uint8_t*>(out.data() + at), want, got);
        out.resize(at + got);
        TESK_TRY(read);
        if (got < want) break;
      } else {
        // The file has grown or ends here: a small read tells which without growing the text ahead of time.
        std::uint8_t buffer[65536];
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, left));
        TESK_TRY(read_into(offset + done, buffer, want, got));
        out.append(reinterpret_cast<const char*>(buffer), got);
        if (got < want) break;
      }
      done += got;
    }
    return {};
  }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
};

// A large block is fresh memory whose every page would fault on its first write; asking the kernel to provide
// them all at once costs one call instead (a kernel without that request just leaves them to fault).
void prefault(std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kWorthIt = 65536;
  if (size < kWorthIt) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + size) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// The leading tag as read from the file: memory of the size the read needs, filled by the read itself rather
// than cleared first (a cover picture makes the tag hundreds of kilobytes).
class TagBytes {
 public:
  explicit TagBytes(std::size_t capacity) : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)) {
    prefault(data_.get(), capacity);
  }
  std::uint8_t* data() { return data_.get(); }
  void set_size(std::size_t size) { size_ = size; }
  id3::ByteView view() const { return id3::ByteView(data_.get(), size_); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// The leading tag: a 10-byte probe, then the rest of the extent the header announces (less when the file ends).
Result<TagBytes> read_leading_tag(ReadOnlyFile& file, bool tolerant) {
  std::array<std::uint8_t, 10> probe{};
  std::size_t got = 0;
  TESK_TRY(file.read_into(0, probe.data(), probe.size(), got));
  const id3::ByteView probe_bytes(probe.data(), got);
  const auto parsed = tolerant ? id3::id3_header_parse_any(probe_bytes) : id3::id3_header_parse(probe_bytes);
  if (!parsed.ok()) return parsed.failure();
  const std::uint64_t extent = parsed->value_or(0);
  // The file's length when it was opened bounds the room: a header announcing more than the file holds costs no
  // memory beyond the file.
  const std::uint64_t wanted = std::max<std::uint64_t>(got, std::min(extent, file.size()));
  TagBytes tag(static_cast<std::size_t>(wanted));
  std::copy_n(probe.begin(), got, tag.data());
  std::size_t rest = 0;
  if (wanted > got) TESK_TRY(file.read_into(got, tag.data() + got, static_cast<std::size_t>(wanted - got), rest));
  tag.set_size(got + rest);
  return tag;
}

Result<std::string> read_tail(ReadOnlyFile& file) {
  std::string tail;
  const std::uint64_t start = file.size() > id3v1::kTailBytes ? file.size() - id3v1::kTailBytes : 0;
  TESK_TRY(file.read_at(start, id3v1::kTailBytes, tail));
  return tail;
}

struct PlanRule {
  std::uint64_t limit;
  const char* limit_message;
  const char* object_message;
};

Result<json::Object> read_plan(const std::string& path, const PlanRule& rule) {
  ReadOnlyFile file;
  TESK_TRY(file.open(path));
  std::string text;
  TESK_TRY(file.read_at(0, rule.limit + 1, text));
  if (text.size() > rule.limit) return fail(rule.limit_message);
  auto value = structured_decode(text, kDecodeCap);
  if (!value.ok()) return value.failure();
  if (!value->is_object()) return fail(rule.object_message);
  return std::move(value->as_object());
}

enum class Readiness { Always, RequireTrue, UnlessFalse };

bool is_ready(const json::Object& report, Readiness rule) {
  const json::Value* ready = report.find("ready");
  switch (rule) {
    case Readiness::Always: return true;
    case Readiness::RequireTrue: return ready && ready->is_bool() && ready->as_bool();
    case Readiness::UnlessFalse: return !ready || (ready->is_bool() && ready->as_bool());
  }
  return true;
}

struct Review {
  json::Object report;
  Readiness readiness = Readiness::Always;
};

Result<Review> review_file(const std::string& command, const std::string& file_path,
                           const std::optional<std::string>& plan_path) {
  ReadOnlyFile file;
  TESK_TRY(file.open(file_path));

  if (command == "id3v1") {
    auto tail = read_tail(file);
    if (!tail.ok()) return tail.failure();
    const std::span<const std::uint8_t> tail_bytes(reinterpret_cast<const std::uint8_t*>(tail->data()), tail->size());
    if (!plan_path) {
      auto report = id3v1::review_id3v1_tail(tail_bytes);
      if (!report.ok()) return report.failure();
      return Review{std::move(*report), Readiness::UnlessFalse};
    }
    auto plan = read_plan(*plan_path, {kId3v1PlanCap, "ID3v1 plan exceeds 512 KiB", "Plan must be an object"});
    if (!plan.ok()) return plan.failure();
    auto applied = id3v1::apply_id3v1_plan(tail_bytes, *plan);
    if (!applied.ok()) return applied.failure();
    return Review{std::move(applied->report), Readiness::UnlessFalse};
  }

  const bool tolerant = command == "legacy";
  auto tag = read_leading_tag(file, tolerant);
  if (!tag.ok()) return tag.failure();

  if (command == "legacy") {
    if (!plan_path) {
      auto report = legacy::review_legacy(tag->view());
      if (!report.ok()) return report.failure();
      return Review{std::move(*report), Readiness::UnlessFalse};
    }
    auto plan = read_plan(*plan_path, {kPlanCap, "Legacy plan exceeds 32 MiB", "Plan must be an object"});
    if (!plan.ok()) return plan.failure();
    auto applied = legacy::legacy_plan_apply(tag->view(), *plan);
    if (!applied.ok()) return applied.failure();
    return Review{std::move(applied->report), Readiness::UnlessFalse};
  }

  // The tag's bytes live until the review is made: the walk borrows them.
  auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(tag->view()));
  if (!walk.ok()) return walk.failure();
  if (command == "inspect") return Review{std::move(walk->fields), Readiness::Always};

  auto plan = read_plan(*plan_path, {kPlanCap, "Compatibility plan exceeds 32 MiB", "Plan must be a JSON object"});
  if (!plan.ok()) return plan.failure();
  auto converted = compat::compat_convert(*walk, *plan);
  if (!converted.ok()) return converted.failure();
  return Review{std::move(converted->report), Readiness::RequireTrue};
}

}  // namespace

Status print_structured(const json::Value& value, std::uint32_t format, std::string& out) {
  auto encoded = structured_encode(value, format);
  if (!encoded.ok()) return encoded.failure();
  // The report is usually the whole output: take its text rather than copy it.
  if (out.empty()) {
    out = std::move(*encoded);
  } else {
    out.append(*encoded);
  }
  out.push_back('\n');
  return {};
}

RunOutput run_tag_review(const std::vector<std::string>& original) {
  RunOutput run;
  const auto error = [&run](const std::string& message) {
    run.err = "Tesk Markwell: " + message + "\n";
    run.code = 1;
    return run;
  };

  std::vector<std::string> args = original;
  std::uint32_t format = 0;
  const Status option = take_format_option(args, format);
  if (!option.ok()) return error(option.error());

  if (args.size() < 2) return error(std::string(kUsageText));
  const std::string& command = args[0];
  std::size_t min_args, max_args;
  if (command == "inspect") {
    min_args = max_args = 2;
  } else if (command == "compatibility") {
    min_args = max_args = 3;
  } else if (command == "legacy" || command == "id3v1") {
    min_args = 2;
    max_args = 3;
  } else {
    return error(std::string(kUsageText));
  }
  if (args.size() < min_args || args.size() > max_args) return error(std::string(kUsageText));

  const std::optional<std::string> plan_path = args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt;
  auto review = review_file(command, args[1], plan_path);
  if (!review.ok()) return error(review.error());

  const bool ready = is_ready(review->report, review->readiness);
  auto printed = print_structured(json::Value(std::move(review->report)), format, run.out);
  if (!printed.ok()) {
    run.out.clear();
    return error(printed.error());
  }
  run.code = ready ? 0 : 2;
  return run;
}

}  // namespace tesk::markwell
