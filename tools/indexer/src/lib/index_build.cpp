/*
 * Builds an index directory from one or more media roots. build_index resolves and de-duplicates
 * the roots, has the caller's walk list each root's tracks, and merges them into one list sorted
 * by the bytes of their media paths. The tracks are then numbered in that order, their search keys
 * are gathered into a PostingsAccumulator, and the tables are written: tracks.tsv first, then
 * postings.tsv and keys.fst from one pass over the sorted keys, and manifest.json last. Every
 * track, key and posting is charged to one ResourceAdmission and checked against BuildLimits as it
 * is added, so a build over a bound stops before it writes anything large.
 */
#include "lib/index_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <iterator>
#include <memory>
#include <new>
#include <span>

#include "lib/bounded_read.hpp"
#include "lib/progress.hpp"
#include "lib/search_keys.hpp"
#include "lib/utf8.hpp"
#include "providers/providers.hpp"

namespace tesk::indexer {

namespace {

// Size of OutputFile's buffer; an append of at least this many bytes bypasses the buffer.
constexpr std::size_t kOutputBufferBytes = 8192;
constexpr std::uint64_t kTrackReservation = 384;
constexpr std::uint64_t kKeyReservation = 136;
constexpr std::uint64_t kPostingReservation = 8;
// Each track's row estimate starts here, before the escaped lengths of its five text fields are
// added.
constexpr std::uint64_t kRowEstimateBase = 16;

Failure admission_exceeded() { return fail(kAdmissionExceeded); }

// Loops because write may take only part of the bytes; a call broken by a signal (EINTR) is
// retried rather than failed.
Status write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// A file created new (replacing one of the same name), written through an 8 KiB buffer.
class OutputFile {
 public:
  static Result<std::unique_ptr<OutputFile>> create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    return std::unique_ptr<OutputFile>(new OutputFile(fd));
  }
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Worked example: with 8000 bytes held, a 500-byte append flushes those 8000 and then buffers
  // the 500. A 9000-byte append flushes and then goes straight to the file. An append that fits is
  // only copied.
  Status append(std::string_view bytes) {
    if (used_ + bytes.size() > kOutputBufferBytes) {
      TESK_TRY(flush());
      if (bytes.size() >= kOutputBufferBytes) return write_fully(fd_, bytes.data(), bytes.size());
    }
    std::copy(bytes.begin(), bytes.end(), buffer_ + used_);
    used_ += bytes.size();
    return {};
  }
  Status flush() {
    const std::size_t used = used_;
    used_ = 0;
    return write_fully(fd_, buffer_, used);
  }
  // Flushes what is held and closes the file; a failed close is a failed write.
  Status close() {
    TESK_TRY(flush());
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(os_error_text(errno));
    return {};
  }

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_;
  std::size_t used_ = 0;
  char buffer_[kOutputBufferBytes];
};

Status write_whole_file(const std::string& path, std::string_view bytes) {
  auto file = OutputFile::create(path);
  if (!file.ok()) return file.failure();
  TESK_TRY((*file)->append(bytes));
  return (*file)->close();
}

// realpath resolves relative paths and links, so two spellings of one folder become the same text.
// std::unique then drops them, because the sort puts equal strings side by side. A root that does
// not exist fails the whole build.
Result<std::vector<std::string>> canonical_roots(std::span<const std::string> roots) {
  std::vector<std::string> canonical;
  canonical.reserve(roots.size());
  for (const std::string& root : roots) {
    char* resolved = ::realpath(root.c_str(), nullptr);
    if (resolved == nullptr) return fail(os_error_text(errno));
    canonical.emplace_back(resolved);
    std::free(resolved);
  }
  std::sort(canonical.begin(), canonical.end(),
            [](const std::string& a, const std::string& b) { return precedes_by_path_components(a, b); });
  canonical.erase(std::unique(canonical.begin(), canonical.end()), canonical.end());
  return canonical;
}

// Every root's tracks, sorted by the bytes of their full media paths, no path twice.
using TrackList = std::vector<TrackRecord>;

// Plain byte order, which differs from the walk's component order. For example, "/a-b" sorts
// before "/a/b" here because '-' is below '/', but after it in component order.
bool media_path_below(const TrackRecord& a, const TrackRecord& b) { return a.media_path < b.media_path; }

// Whether `path` is among `tracks`, which are sorted by media path.
bool holds_media_path(std::span<const TrackRecord> tracks, const std::string& path) {
  // A binary search, so `tracks` must already be in byte order; the build's list stays so because
  // every merge ends in that order.
  const auto place = std::lower_bound(tracks.begin(), tracks.end(), path,
                                      [](const TrackRecord& t, const std::string& p) { return t.media_path < p; });
  return place != tracks.end() && place->media_path == path;
}

// Adds one root's tracks: paths joined to the root and normalised, the first occurrence of a path kept. The
// records kept are gathered at the front of `records` itself, so the first root's list becomes the build's.
Status merge_root_tracks(std::string_view root, std::vector<TrackRecord>&& records, TrackList& tracks,
                         std::uint64_t& text_estimate, ResourceAdmission& admission, const BuildLimits& limits) {
  // Taken before `tracks` grows; nothing is added to `tracks` until the loop ends, so the span
  // stays valid.
  const std::span<const TrackRecord> earlier(tracks);
  std::size_t kept = 0;
  std::size_t highest = 0;  // the kept record whose path comes last in component order
  for (TrackRecord& record : records) {
    // A row without a media path would make an index the reader refuses.
    if (record.media_path.empty()) return fail("invalid index track ordinal or media path");
    auto media = normalize_owned_index_path(root, std::move(record.media_path));
    if (!media.ok()) return media.failure();
    auto cdg = normalize_owned_index_path(root, std::move(record.cdg_path));
    if (!cdg.ok()) return cdg.failure();
    if (holds_media_path(earlier, *media)) continue;
    // A walk gives its paths in component order, each once: a path that comes after every path kept so far is
    // new, and any other is looked for among this root's tracks.
    const auto mine = records.begin() + static_cast<std::ptrdiff_t>(kept);
    // Worked example: with "/r/a" and "/r/b" kept, "/r/c" follows "/r/b" in component order and is
    // taken without a scan. A repeated "/r/a" does not follow it, so the kept records are scanned,
    // the repeat is found, and it is skipped.
    const bool last = kept == 0 || precedes_by_path_components(records[highest].media_path, *media);
    if (!last && std::any_of(records.begin(), mine, [&](const TrackRecord& t) { return t.media_path == *media; }))
      continue;

    std::uint64_t estimate = kRowEstimateBase;
    // Every field must have a bounded escaped length, no NUL, and be valid UTF-8. The escaped
    // lengths are added to the estimate that track_text limits.
    for (const std::string* field : {&*media, &*cdg, &record.artist, &record.title, &record.provider}) {
      auto length = escaped_field_length(*field);
      if (!length.ok()) return length.failure();
      // The tables are UTF-8 text; a field that is not would make an index the reader refuses.
      if (!utf8::is_valid(*field)) return fail(kInvalidUtf8Stream);
      estimate += *length;
    }
    // text_estimate runs across all roots, so the limit bounds the whole build and not each root
    // on its own.
    if (text_estimate + estimate > limits.track_text) return admission_exceeded();
    // Counts the tracks already accepted. For example, with a limit of 3, two earlier tracks and
    // one kept here, the next track is refused.
    if (earlier.size() + kept >= limits.tracks) return admission_exceeded();
    TESK_TRY(admission.reserve(2 * media->size() + kTrackReservation));

    record.media_path = std::move(*media);
    record.cdg_path = std::move(*cdg);
    // Moves the record down into the next kept slot. When nothing has been skipped yet, that slot
    // is the record itself and the move is skipped.
    if (&*mine != &record) *mine = std::move(record);
    if (last) highest = kept;
    ++kept;
    text_estimate += estimate;
  }
  // Drops the skipped and moved-from records; what is left is sorted by bytes so it can be merged.
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
  std::sort(records.begin(), records.end(), media_path_below);
  // The first root's list becomes the build's list without a copy.
  if (tracks.empty()) {
    tracks = std::move(records);
    return {};
  }
  const std::size_t before = tracks.size();
  tracks.reserve(before + records.size());
  std::move(records.begin(), records.end(), std::back_inserter(tracks));
  // Both halves are in byte order and share no path, because paths already held were skipped
  // above; the merged list is therefore sorted with each path once.
  std::inplace_merge(tracks.begin(), tracks.begin() + static_cast<std::ptrdiff_t>(before), tracks.end(),
                     media_path_below);
  return {};
}

// Tracks are visited in ordinal order, so each key's ordinal list grows in ascending order.
// add_postings drops a key a track yields twice, because it repeats the list's last ordinal.
Status make_postings(TrackList& tracks, PostingsAccumulator& postings) {
  const std::uint64_t n = tracks.size();
  report_key_stage_start(n);
  ProgressTimer timer;
  timer.start();
  const json::Value& catalog = providers::provider_catalog();
  std::uint64_t i = 0;
  for (const TrackRecord& track : tracks) {
    if (timer.due()) report_key_stage(i, n);
    const std::uint32_t ordinal = track.ordinal;
    TESK_TRY(track_search_keys({track.media_path, track.artist, track.title, track.provider}, catalog,
                               [&](std::string_view key) { return add_postings(postings, std::string(key), ordinal); }));
    ++i;
  }
  return {};
}

// One header line, then one line per track in ordinal order: the ordinal, then five tab-separated
// escaped fields.
Status write_tracks_table(const std::string& path, const TrackList& tracks) {
  auto file = OutputFile::create(path);
  if (!file.ok()) return file.failure();
  OutputFile& out = **file;
  TESK_TRY(out.append(kTracksHeader));
  TESK_TRY(out.append("\n"));
  std::string line;
  for (const TrackRecord& track : tracks) {
    line = std::to_string(track.ordinal);
    for (const std::string* field : {&track.media_path, &track.cdg_path, &track.artist, &track.title, &track.provider}) {
      line += '\t';
      line += escape_tsv_field(*field);
    }
    line += '\n';
    TESK_TRY(out.append(line));
  }
  return out.close();
}

// postings.tsv row by row while the same keys go into the map, each key's value its row number.
Result<std::vector<std::uint8_t>> write_postings_and_keys(const std::string& path,
                                                          const PostingsAccumulator& postings,
                                                          const BuildLimits& limits) {
  std::vector<const PostingsAccumulator::Entry*> rows;
  try {
    // Sorting needs a second array as large as the key count; running out of memory for it is
    // reported as an admission refusal.
    rows = postings.sorted();
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  auto file = OutputFile::create(path);
  if (!file.ok()) return file.failure();
  OutputFile& out = **file;
  BoundedIndexBuffer buffer(limits.keys_file_bytes);
  fst::MapBuilder builder(buffer.sink());
  std::string line;
  std::uint64_t row = 0;
  for (const PostingsAccumulator::Entry* entry : rows) {
    // Rows go out in ascending byte order of their keys, and each key is inserted with its row
    // number as its value.
    const fst::Status inserted = builder.insert(entry->first, row++);
    if (!inserted.ok()) return fail(inserted.message());
    line = entry->first;
    for (const std::uint32_t ordinal : entry->second) {
      line += '\t';
      line += std::to_string(ordinal);
    }
    line += '\n';
    TESK_TRY(out.append(line));
  }
  // postings.tsv is complete and closed before the map is finished. keys.fst is written by the
  // caller only after both succeed.
  TESK_TRY(out.close());
  const fst::Status finished = builder.finish();
  if (!finished.ok()) return fail(finished.message());
  return buffer.take();
}

Result<std::int64_t> seconds_since_1970() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return fail(os_error_text(errno));
  // A clock before 1970 is refused rather than written as a negative createdUnix.
  if (now.tv_sec < 0) return fail("system clock is set before 1970");
  return static_cast<std::int64_t>(now.tv_sec);
}

// A build removes a manifest left by an earlier build before it writes any table, so a build that fails part
// way never leaves an old manifest vouching for new tables.
Status remove_old_manifest(const std::string& path) {
  // A missing manifest is the normal case for a new directory and is not a failure.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Result<std::size_t> BoundedIndexBuffer::write(std::span<const std::uint8_t> bytes) {
  const std::uint64_t held = bytes_.size();
  // Tests bytes.size() against the limit first, so that limit_ - bytes.size() cannot wrap. Worked
  // example: with a limit of 100 and 60 held, a 50-byte write is refused because 60 > 100 - 50.
  if (bytes.size() > limit_ || held > limit_ - bytes.size()) return admission_exceeded();
  if (bytes.empty()) return std::size_t{0};
  try {
    // Grows the capacity to exactly what is held plus the new bytes, never beyond, so the buffer
    // stays within the limit.
    if (bytes_.capacity() - bytes_.size() < bytes.size()) bytes_.reserve(bytes_.size() + bytes.size());
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

Status BoundedIndexBuffer::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto taken = write(bytes);
    if (!taken.ok()) return taken.failure();
    bytes = bytes.subspan(*taken);
  }
  return {};
}

fst::Status BoundedIndexBuffer::BuilderSink::write(std::span<const std::uint8_t> bytes) {
  const Status written = buffer_.write_all(bytes);
  // Passes the buffer's failure text on to the map builder, which returns it from insert or
  // finish.
  return written.ok() ? fst::Status() : fst::Status::fail(written.error());
}

// The pointers point into the map's entries and stay usable only while the map is left unchanged.
std::vector<const PostingsAccumulator::Entry*> PostingsAccumulator::sorted() const {
  std::vector<const Entry*> entries;
  entries.reserve(postings_.size());
  for (const Entry& entry : postings_) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->first < b->first; });
  return entries;
}

Status add_postings(PostingsAccumulator& accumulator, std::string key, std::uint32_t ordinal) {
  const BuildLimits& limits = accumulator.limits_;
  const std::uint64_t length = key.size();
  // One-byte and empty keys are skipped without failing. A key over key_bytes refuses the whole
  // build.
  if (length < 2) return {};
  if (length > limits.key_bytes) return admission_exceeded();

  auto held = accumulator.postings_.find(key);
  const bool is_new = held == accumulator.postings_.end();
  // A repeat of the list's last ordinal returns before any limit is tested, so it costs nothing.
  if (!is_new && !held->second.empty() && held->second.back() == ordinal) return {};
  if (accumulator.total_postings_ >= limits.postings) return admission_exceeded();
  if (is_new && accumulator.postings_.size() >= limits.keys) return admission_exceeded();
  if (!is_new && held->second.size() >= limits.key_postings) return admission_exceeded();

  // Worked example for the postings.tsv estimate: a new key "ab" adds 2 + 8 = 10 bytes, and each
  // later ordinal for it adds 7.
  const std::uint64_t estimate = accumulator.estimated_bytes_ + (is_new ? length + 8 : 7);
  if (estimate > limits.postings_bytes) return admission_exceeded();
  TESK_TRY(accumulator.admission_.reserve(is_new ? 2 * length + kKeyReservation : kPostingReservation));

  try {
    if (is_new) held = accumulator.postings_.emplace(std::move(key), std::vector<std::uint32_t>()).first;
    held->second.push_back(ordinal);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  // The estimate and the posting count are updated only after the insert has succeeded.
  accumulator.estimated_bytes_ = estimate;
  ++accumulator.total_postings_;
  return {};
}

std::string manifest_text(std::span<const std::string> roots, const BuildStats& stats, std::int64_t created_unix) {
  std::string roots_list;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) roots_list += ", ";
    roots_list += '"' + escape_json_text(roots[i]) + '"';
  }
  // mediaRoot repeats the first root; with no roots it is left empty.
  const std::string first_root = roots.empty() ? std::string() : escape_json_text(roots.front());
  std::string text = "{\n";
  text += "  \"schema\": \"" + std::string(kIndexSchema) + "\",\n";
  text += "  \"companionPolicy\": \"" + std::string(kCompanionPolicy) + "\",\n";
  text += "  \"zipMemberLimits\": {\"audioBytes\": " + std::to_string(kZipAudioBytes) +
          ", \"graphicsBytes\": " + std::to_string(kZipGraphicsBytes) + "},\n";
  text += "  \"mediaRoot\": \"" + first_root + "\",\n";
  text += "  \"mediaRoots\": [" + roots_list + "],\n";
  text += "  \"tracks\": " + std::to_string(stats.tracks) + ",\n";
  text += "  \"keys\": " + std::to_string(stats.keys) + ",\n";
  text += "  \"indexBytes\": " + std::to_string(stats.index_bytes) + ",\n";
  text += "  \"scanMs\": " + fixed_decimals(stats.scan_ms, 6) + ",\n";
  text += "  \"buildMs\": " + fixed_decimals(stats.build_ms, 6) + ",\n";
  text += "  \"createdUnix\": " + std::to_string(created_unix) + "\n";
  text += "}\n";
  return text;
}

Result<BuildStats> build_index(std::span<const std::string> roots, const std::string& index_dir,
                               const RootWalk& walk, const BuildLimits& limits) {
  if (roots.empty()) return fail(kNoMediaRoot);
  // The count is checked on the roots as given, before duplicates are merged.
  if (roots.size() > limits.roots) return admission_exceeded();

  ResourceAdmission admission(process_admission_counter(), limits.operation_bytes, limits.process_bytes);
  // The build's fixed reservation is taken before any root is resolved or walked.
  TESK_TRY(admission.reserve(limits.build_reservation));

  auto canonical = canonical_roots(roots);
  if (!canonical.ok()) return canonical.failure();

  const std::uint64_t scan_start = monotonic_now_ns();
  TrackList tracks;
  std::uint64_t text_estimate = 0;
  for (std::size_t i = 0; i < canonical->size(); ++i) {
    const std::string& root = (*canonical)[i];
    if (!utf8::is_valid(root)) return fail("invalid UTF-8 root");
    // The root is checked before its walk: it must be valid UTF-8, within the field length bound
    // and free of NUL.
    TESK_TRY(check_index_field(root));
    auto records = walk(root, i, canonical->size(), tracks.size(), admission);
    if (!records.ok()) return records.failure();
    TESK_TRY(merge_root_tracks(root, std::move(*records), tracks, text_estimate, admission, limits));
  }
  std::uint32_t ordinal = 0;
  // Ordinals are numbered in byte order of the media paths, so each track's ordinal is its row
  // number in tracks.tsv.
  for (TrackRecord& track : tracks) track.ordinal = ordinal++;

  BuildStats stats;
  stats.tracks = tracks.size();
  const std::uint64_t scan_end = monotonic_now_ns();
  // The scan time covers resolving the roots, the walks and the merges; the build time starts
  // after it.
  stats.scan_ms = elapsed_ms(scan_start, scan_end);
  const std::uint64_t build_start = monotonic_now_ns();

  PostingsAccumulator postings(admission, limits);
  TESK_TRY(make_postings(tracks, postings));
  stats.keys = postings.keys();

  report_table_write(stats.tracks);
  std::error_code error;
  std::filesystem::create_directories(index_dir, error);
  if (error) return fail(error.message());
  const std::filesystem::path dir(index_dir);
  // The old manifest is removed before any table is written and the new one is written last. A
  // manifest is therefore present only after every table of this build has been written.
  TESK_TRY(remove_old_manifest((dir / "manifest.json").string()));
  TESK_TRY(write_tracks_table((dir / "tracks.tsv").string(), tracks));

  report_key_file_write(stats.tracks);
  auto keys_file = write_postings_and_keys((dir / "postings.tsv").string(), postings, limits);
  if (!keys_file.ok()) return keys_file.failure();
  TESK_TRY(write_whole_file((dir / "keys.fst").string(),
                            std::string_view(reinterpret_cast<const char*>(keys_file->data()), keys_file->size())));
  // index_bytes is the size of keys.fst alone.
  stats.index_bytes = keys_file->size();
  stats.build_ms = elapsed_ms(build_start, monotonic_now_ns());

  auto created = seconds_since_1970();
  if (!created.ok()) return created.failure();
  const std::string manifest = manifest_text(*canonical, stats, *created);
  // A manifest over its bound refuses the build, leaving the new tables without a manifest.
  if (manifest.size() > limits.manifest_bytes) return admission_exceeded();
  TESK_TRY(write_whole_file((dir / "manifest.json").string(), manifest));
  return stats;
}

}  // namespace tesk::indexer
