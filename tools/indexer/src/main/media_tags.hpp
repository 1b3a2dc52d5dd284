#pragma once
// The karaoke provider a media file's own tags name. A file that begins with an ID3v2 tag is searched for its
// KARAOKE_PROVIDER user text; a file of one of the container extensions is handed to the tag library's media
// dispatcher and the provider is picked from the report's custom fields. Nothing here ever fails: every error ends
// in one of the three answers.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "tesk_markwell.h"

namespace tesk::indexer {

// No decision (the tags say nothing about the provider), none (they speak of it but give no usable code), or a
// canonical provider code.
struct MediaTagAnswer {
  enum class Kind { NoDecision, None, Code };
  Kind kind = Kind::NoDecision;
  std::string code;  // only for Kind::Code

  static MediaTagAnswer no_decision() { return {}; }
  static MediaTagAnswer none() { return {Kind::None, {}}; }
  static MediaTagAnswer of(std::optional<std::string> code) {
    return code ? MediaTagAnswer{Kind::Code, std::move(*code)} : none();
  }
  bool operator==(const MediaTagAnswer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MediaTagAnswer& answer);

// The dispatcher's signature, as media_adapter_run has it.
using MediaDispatcher = void (*)(StreamCallback stream, void* stream_ctx, const std::uint8_t* plan,
                                 std::uint64_t plan_len, ResultCallback callback, void* ctx);

// Where a media file's bytes come from; position-based like the file it stands for.
class MediaFile {
 public:
  virtual ~MediaFile() = default;
  // At most length bytes into buffer; 0 at the end; negative on failure.
  virtual std::int64_t read(std::uint8_t* buffer, std::int64_t length) = 0;
  // origin 0 start, 1 end, 2 current; the new position or negative.
  virtual std::int64_t seek(std::int64_t offset, int origin) = 0;
  // The length from the file's metadata, or negative.
  virtual std::int64_t size() = 0;
};

// A media file over an open descriptor (not owned).
class DescriptorMediaFile : public MediaFile {
 public:
  explicit DescriptorMediaFile(int fd) : fd_(fd) {}
  std::int64_t read(std::uint8_t* buffer, std::int64_t length) override;
  std::int64_t seek(std::int64_t offset, int origin) override;
  std::int64_t size() override;

 private:
  int fd_;
};

// A media file over an open descriptor (not owned) whose first bytes the caller has read already: reads within them
// are served from memory, the rest with pread at the file position.
class PrefixedMediaFile : public MediaFile {
 public:
  PrefixedMediaFile(int fd, std::uint64_t size, std::span<const std::uint8_t> start)
      : fd_(fd), size_(size), start_(start) {}
  std::int64_t read(std::uint8_t* buffer, std::int64_t length) override;
  std::int64_t seek(std::int64_t offset, int origin) override;
  std::int64_t size() override { return static_cast<std::int64_t>(size_); }

 private:
  int fd_;
  std::uint64_t size_;
  std::span<const std::uint8_t> start_;
  std::uint64_t position_ = 0;
};

// The dispatcher's stream over a MediaFile (ctx), for reading only: 0 read, 2 seek, 3 size; every other
// operation, an unknown origin, a negative offset from the start and any failure give -1.
std::int64_t file_stream_callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                                  std::int64_t length);

// Parses the report into the std::optional<json::Value> at ctx, replacing what it held; text that is not JSON
// leaves nothing.
void collect_report_callback(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result,
                             std::uint64_t result_len, void* ctx);

// The provider a dispatcher report names through its custom fields.
MediaTagAnswer provider_from_report(const json::Value& report);

// The provider of the already open file; extension is the path's extension without its dot.
MediaTagAnswer read_media_tags(MediaFile& file, std::string_view extension, MediaDispatcher dispatcher);

// The file at path, opened only when it is a regular file (no link), through the given dispatcher; without one the
// container road gives no decision.
MediaTagAnswer read_media_tags(const std::string& path, MediaDispatcher dispatcher);
// The same through the tag library's media_adapter_run.
MediaTagAnswer read_media_tags(const std::string& path);
// An open regular file of the given size whose first bytes are `start`, through media_adapter_run; never throws.
MediaTagAnswer read_media_tags(int fd, std::uint64_t size, std::span<const std::uint8_t> start,
                               std::string_view extension);

}  // namespace tesk::indexer
