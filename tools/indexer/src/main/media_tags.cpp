/*
 * Decides which karaoke provider a media file's own tags name. read_media_tags reads the first ten
 * bytes. A file that starts with "ID3" is parsed as an ID3v2 tag and searched for provider frames.
 * Any other file goes to the dispatcher, but only when its extension is one of the container ones.
 * There, file_stream_callback serves the dispatcher's reads from a MediaFile, and
 * collect_report_callback parses its JSON report for provider_from_report. DescriptorMediaFile
 * reads the descriptor directly. PrefixedMediaFile serves bytes the caller has already read from
 * memory and the rest with pread. The path and descriptor entry points turn exceptions into no
 * decision.
 */
#include "main/media_tags.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "id3/id3.hpp"
#include "lib/search_keys.hpp"
#include "lib/utf8.hpp"
#include "main/ascii_text.hpp"
#include "providers/providers.hpp"
#include "regular_file/regular_file.hpp"

namespace tesk::indexer {
namespace {

// An ID3v2 header is ten bytes.
constexpr std::size_t kId3HeaderSize = 10;

// Fills the whole buffer; false on a failure or an early end.
bool read_exact(MediaFile& file, std::uint8_t* buffer, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    const std::int64_t got = file.read(buffer + filled, static_cast<std::int64_t>(length - filled));
    // A read that claims more than was asked counts as a failure, so filled can never pass length.
    if (got <= 0 || static_cast<std::uint64_t>(got) > length - filled) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

MediaTagAnswer read_id3_provider(MediaFile& file, const std::uint8_t (&header)[kId3HeaderSize]) {
  const auto extent = id3::id3_header_parse(id3::ByteView(header, kId3HeaderSize));
  // A missing, empty, or shorter-than-header extent gives no decision.
  if (!extent || !*extent || **extent < kId3HeaderSize) return MediaTagAnswer::no_decision();
  // One buffer per thread, kept between files: a walk reads one tag after another, and tags with a cover picture
  // are large enough that a fresh allocation for each costs more than reading them.
  thread_local id3::Bytes tag;
  // resize keeps the capacity from earlier files. The header bytes are copied in front and the
  // rest is read after them, so the parser sees the whole tag.
  tag.resize(static_cast<std::size_t>(**extent));
  std::copy(header, header + kId3HeaderSize, tag.begin());
  if (!read_exact(file, tag.data() + kId3HeaderSize, tag.size() - kId3HeaderSize))
    return MediaTagAnswer::no_decision();
  const auto walk = id3::id3_frame_walk(id3::TagBytes::borrow(tag));
  // A tag with no provider frame says nothing, which gives no decision rather than none.
  if (!walk || !providers::has_provider_frame(walk->frames)) return MediaTagAnswer::no_decision();
  return MediaTagAnswer::of(providers::provider_from_frames(walk->frames));
}

// The container extensions handed to the dispatcher.
bool on_dispatcher_road(std::string_view extension) {
  // An extension that is not valid UTF-8 never matches.
  if (!utf8::is_valid(extension)) return false;
  // The comparison ignores case, so "FLAC" also matches.
  for (std::string_view known : {"m4a", "mp4", "wav", "ogg", "flac"})
    if (equals_ignoring_ascii_case(extension, known)) return true;
  return false;
}

// id3 and caf styles need the exact description. mp4 also accepts its iTunes freeform key name.
// Any other style, including an absent one (empty), compares ignoring ASCII case.
bool key_matches(const json::Value& key, std::string_view style) {
  if (!key.is_string()) return false;
  const std::string& name = key.as_string();
  if (style == "id3" || style == "caf") return name == providers::kProviderDescription;
  if (style == "mp4")
    return name == providers::kProviderDescription || name == "----:com.apple.iTunes:KARAOKE_PROVIDER";
  return equals_ignoring_ascii_case(name, providers::kProviderDescription);
}

MediaTagAnswer read_dispatcher_provider(MediaFile& file, MediaDispatcher dispatcher) {
  // The file has been read past its header, so it is rewound first. A missing dispatcher or a
  // failed seek gives no decision.
  if (!dispatcher || file.seek(0, 0) != 0) return MediaTagAnswer::no_decision();
  std::optional<json::Value> report;
  // No plan is passed. If the callback never runs, or its report is not JSON, report stays empty.
  dispatcher(&file_stream_callback, &file, nullptr, 0, &collect_report_callback, &report);
  if (!report) return MediaTagAnswer::no_decision();
  return provider_from_report(*report);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const MediaTagAnswer& answer) {
  switch (answer.kind) {
    case MediaTagAnswer::Kind::NoDecision: return out << "no decision";
    case MediaTagAnswer::Kind::None: return out << "none";
    case MediaTagAnswer::Kind::Code: return out << "code " << answer.code;
  }
  return out;
}

std::int64_t DescriptorMediaFile::read(std::uint8_t* buffer, std::int64_t length) {
  while (true) {
    // EINTR is retried; 0 means end of file.
    const ssize_t got = ::read(fd_, buffer, static_cast<std::size_t>(length));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t DescriptorMediaFile::seek(std::int64_t offset, int origin) {
  // Origin 0 maps to SEEK_SET, 1 to SEEK_END, and anything else to SEEK_CUR.
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_END : SEEK_CUR;
  const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

std::int64_t DescriptorMediaFile::size() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

std::int64_t PrefixedMediaFile::read(std::uint8_t* buffer, std::int64_t length) {
  if (length <= 0) return 0;
  const auto wanted = static_cast<std::uint64_t>(length);
  std::uint64_t served = 0;
  // After a seek, position_ may lie past start_; in that case nothing is served from memory.
  if (position_ < start_.size()) {
    served = std::min<std::uint64_t>(wanted, start_.size() - position_);
    std::copy_n(start_.data() + position_, served, buffer);
    position_ += served;
  }
  // Like a read of the file itself: whole unless the file ends or fails first.
  while (served < wanted) {
    // pread reads at position_ without moving the descriptor's own offset.
    const ssize_t got = ::pread(fd_, buffer + served, wanted - served, static_cast<off_t>(position_));
    if (got < 0 && errno == EINTR) continue;
    // A failure after some bytes returns what was served: 100 wanted, 40 from memory, then a
    // failing pread gives 40. Only a failure with nothing served gives -1.
    if (got < 0) return served > 0 ? static_cast<std::int64_t>(served) : -1;
    if (got == 0) break;
    served += static_cast<std::uint64_t>(got);
    position_ += static_cast<std::uint64_t>(got);
  }
  return static_cast<std::int64_t>(served);
}

std::int64_t PrefixedMediaFile::seek(std::int64_t offset, int origin) {
  // The end is the size the caller gave, not what fstat reports.
  const std::int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<std::int64_t>(size_)
                                                          : static_cast<std::int64_t>(position_);
  // Overflow and negative results are rejected: base 10 with offset -11 gives -1. A position past
  // the end is allowed, and reads there return 0.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  position_ = static_cast<std::uint64_t>(base + offset);
  return static_cast<std::int64_t>(position_);
}

std::int64_t file_stream_callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                                  std::int64_t length) {
  try {
    if (!ctx) return -1;
    MediaFile& file = *static_cast<MediaFile*>(ctx);
    std::int64_t result = -1;
    switch (op) {
      case 0:
        // A null buffer is accepted only for a zero-length read.
        if (length < 0 || (length > 0 && !buffer)) return -1;
        result = length == 0 ? 0 : file.read(buffer, length);
        if (result > length) return -1;
        break;
      case 2:
        // length carries the origin (0 to 2). A negative offset is refused only for origin 0.
        if (length < 0 || length > 2 || (length == 0 && offset < 0)) return -1;
        result = file.seek(offset, static_cast<int>(length));
        break;
      case 3:
        result = file.size();
        break;
      default:
        return -1;
    }
    // Every failure becomes -1, whatever negative value the file returned.
    return result < 0 ? -1 : result;
  } catch (...) {
    return -1;
  }
}

void collect_report_callback(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t*,
                             std::uint64_t, void* ctx) {
  try {
    if (!ctx) return;
    auto& kept = *static_cast<std::optional<json::Value>*>(ctx);
    // The old value is reset first, so a later report that fails to parse cannot leave an earlier
    // one behind.
    kept.reset();
    if (!report && report_len != 0) return;
    auto parsed = json::read(std::string_view(reinterpret_cast<const char*>(report), report_len));
    if (parsed) kept = std::move(*parsed);
  } catch (...) {
    // A report that cannot be kept is no report.
  }
}

// ok must be a true boolean and custom must be an array. Among matching entries, a second match
// gives none. A values field that is not an array gives no decision. A values list not of exactly
// one item gives none. A non-string item gives none. A string gives its canonical code, or none
// when it has no canonical code.
MediaTagAnswer provider_from_report(const json::Value& report) {
  if (!report.is_object()) return MediaTagAnswer::no_decision();
  const json::Object& top = report.as_object();
  const json::Value* ok = top.find("ok");
  if (!ok || !ok->is_bool() || !ok->as_bool()) return MediaTagAnswer::no_decision();
  const json::Value* style_value = top.find("customNameStyle");
  // A missing style is empty, which falls through to the case-insensitive comparison.
  const std::string_view style =
      style_value && style_value->is_string() ? std::string_view(style_value->as_string()) : std::string_view();
  const json::Value* custom = top.find("custom");
  if (!custom || !custom->is_array()) return MediaTagAnswer::no_decision();

  std::optional<MediaTagAnswer> candidate;
  for (const json::Value& entry : custom->as_array()) {
    if (!entry.is_object()) continue;
    const json::Value* key = entry.as_object().find("key");
    if (!key || !key_matches(*key, style)) continue;
    if (candidate) return MediaTagAnswer::none();
    const json::Value* values = entry.as_object().find("values");
    if (!values || !values->is_array()) return MediaTagAnswer::no_decision();
    const json::Array& list = values->as_array();
    if (list.size() != 1) return MediaTagAnswer::none();
    const json::Value& value = list.front();
    candidate = value.is_string() ? MediaTagAnswer::of(providers::canonical_provider_code(value.as_string()))
                                  : MediaTagAnswer::none();
  }
  // With no matching entry, the report gives no decision.
  return candidate.value_or(MediaTagAnswer::no_decision());
}

MediaTagAnswer read_media_tags(MediaFile& file, std::string_view extension, MediaDispatcher dispatcher) {
  std::uint8_t header[kId3HeaderSize];
  if (!read_exact(file, header, kId3HeaderSize)) return MediaTagAnswer::no_decision();
  // The ID3 start is checked before the extension, so a tagged file is read as ID3 whatever its
  // name.
  if (header[0] == 'I' && header[1] == 'D' && header[2] == '3') return read_id3_provider(file, header);
  if (!on_dispatcher_road(extension)) return MediaTagAnswer::no_decision();
  return read_dispatcher_provider(file, dispatcher);
}

MediaTagAnswer read_media_tags(const std::string& path, MediaDispatcher dispatcher) {
  try {
    auto opened = core::open_regular_file(path, "not a regular file");
    if (!opened) return MediaTagAnswer::no_decision();
    // The descriptor stays owned by opened, which lives until the call returns.
    DescriptorMediaFile file(opened->descriptor.get());
    const std::string extension = std::filesystem::path(path).extension().string();
    // extension() keeps the dot, which substr(1) drops: "song.M4A" gives "M4A".
    return read_media_tags(file, extension.empty() ? extension : extension.substr(1), dispatcher);
  } catch (...) {
    return MediaTagAnswer::no_decision();
  }
}

MediaTagAnswer read_media_tags(const std::string& path) { return read_media_tags(path, &media_adapter_run); }

MediaTagAnswer read_media_tags(int fd, std::uint64_t size, std::span<const std::uint8_t> start,
                               std::string_view extension) {
  try {
    // The file starts at position 0, so a start of ten bytes or more supplies the whole header
    // from memory.
    PrefixedMediaFile file(fd, size, start);
    return read_media_tags(file, extension, &media_adapter_run);
  } catch (...) {
    return MediaTagAnswer::no_decision();
  }
}

}  // namespace tesk::indexer
