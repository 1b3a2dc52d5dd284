#pragma once
// The index build: the tracks of one to 64 media roots merged, numbered by path, turned into search keys and
// written as an index directory (tracks.tsv, postings.tsv, keys.fst, manifest.json), every quantity bounded.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fst/fst.hpp"
#include "lib/admission.hpp"
#include "lib/index_format.hpp"
#include "lib/result.hpp"

namespace tesk::indexer {

inline constexpr std::uint64_t kMaxMediaRoots = 64;
inline constexpr std::uint64_t kZipAudioBytes = 268435456;
inline constexpr std::uint64_t kZipGraphicsBytes = 67108864;
inline constexpr std::string_view kCompanionPolicy = "unicode17-nfd-simple-unique-v1";
inline constexpr const char* kNoMediaRoot = "at least one --media-root is required";

// The bounds of one build. The defaults are the index's own; tests lower them to reach each one.
struct BuildLimits {
  std::uint64_t roots = kMaxMediaRoots;
  std::uint64_t tracks = kMaxTrackRows;
  std::uint64_t track_text = kTrackTextLimit;  // sum of the tracks' row estimates
  std::uint64_t key_bytes = kMaxPostingKey;
  std::uint64_t keys = kMaxKeys;
  std::uint64_t postings = kMaxAllOrdinals;
  std::uint64_t key_postings = kMaxPostingOrdinals;
  std::uint64_t postings_bytes = kPostingsFileLimit;  // estimate of postings.tsv
  std::uint64_t keys_file_bytes = kKeysFileLimit;
  std::uint64_t manifest_bytes = kManifestLimit;
  std::uint64_t operation_bytes = kOperationLimit;
  std::uint64_t process_bytes = kProcessLimit;
  std::uint64_t build_reservation = kBuildReservation;
};

// What a build returns: the counts written and its two timings in milliseconds.
struct BuildStats {
  std::uint64_t tracks = 0;
  std::uint64_t keys = 0;
  std::uint64_t index_bytes = 0;
  double scan_ms = 0;
  double build_ms = 0;
};

// The bytes of keys.fst as the map builder writes them, held in memory and never more than the limit.
class BoundedIndexBuffer {
 public:
  explicit BoundedIndexBuffer(std::uint64_t limit = kKeysFileLimit) : limit_(limit), sink_(*this) {}
  BoundedIndexBuffer(const BoundedIndexBuffer&) = delete;
  BoundedIndexBuffer& operator=(const BoundedIndexBuffer&) = delete;

  // Takes all the bytes, growing the capacity to exactly what is held, or fails past the limit.
  Result<std::size_t> write(std::span<const std::uint8_t> bytes);
  Status write_all(std::span<const std::uint8_t> bytes);

  // The map builder's view of this buffer.
  fst::Sink& sink() { return sink_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  class BuilderSink final : public fst::Sink {
   public:
    explicit BuilderSink(BoundedIndexBuffer& buffer) : buffer_(buffer) {}
    fst::Status write(std::span<const std::uint8_t> bytes) override;

   private:
    BoundedIndexBuffer& buffer_;
  };

  std::uint64_t limit_;
  std::vector<std::uint8_t> bytes_;
  BuilderSink sink_;
};

// Every key of the build with the ordinals of the tracks that carry it, charged to the build's admission as it
// grows. Tracks come in ordinal order, so each list rises strictly.
class PostingsAccumulator {
 public:
  PostingsAccumulator(ResourceAdmission& admission, const BuildLimits& limits)
      : admission_(admission), limits_(limits) {}

  friend Status add_postings(PostingsAccumulator& accumulator, std::string key, std::uint32_t ordinal);

  std::uint64_t keys() const { return postings_.size(); }
  std::uint64_t total_postings() const { return total_postings_; }
  std::uint64_t estimated_bytes() const { return estimated_bytes_; }
  // The keys with their lists in ascending byte order of the keys.
  using Entry = std::pair<const std::string, std::vector<std::uint32_t>>;
  std::vector<const Entry*> sorted() const;

 private:
  ResourceAdmission& admission_;
  BuildLimits limits_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> postings_;
  std::uint64_t total_postings_ = 0;
  std::uint64_t estimated_bytes_ = 0;
};

// Keys under two bytes are never indexed; a repeat of the list's last ordinal is dropped.
Status add_postings(PostingsAccumulator& accumulator, std::string key, std::uint32_t ordinal);

// One root's walk: given the root's canonical text, its place among the k roots, the tracks accepted so far and
// the build's admission, the root's tracks in candidate order, their paths relative to the root.
using RootWalk = std::function<Result<std::vector<TrackRecord>>(std::string_view root, std::size_t index,
                                                                std::size_t count, std::uint64_t tracks_so_far,
                                                                ResourceAdmission& admission)>;

// Builds the index of the roots into the directory; the walk supplies each root's tracks.
Result<BuildStats> build_index(std::span<const std::string> roots, const std::string& index_dir,
                               const RootWalk& walk, const BuildLimits& limits = {});

// The manifest as written: a fixed layout, one key a line.
std::string manifest_text(std::span<const std::string> roots, const BuildStats& stats, std::int64_t created_unix);

}  // namespace tesk::indexer
