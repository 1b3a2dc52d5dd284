#include "lib/index_format.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <functional>
#include <exception>
#include <thread>

#include "fst/fst.hpp"
#include "fst/sorted_lookup.hpp"
#include "lib/bounded_read.hpp"
#include "lib/search_keys.hpp"
#include "lib/utf8.hpp"
#include "providers/providers.hpp"

namespace tesk::indexer {
namespace {

constexpr const char* kFieldContainsNul = "index field contains NUL";
constexpr const char* kPathNotUtf8 = "index path is not UTF-8";
constexpr const char* kInvalidTrackCount = "invalid manifest track count";
constexpr const char* kKeyCountDisagrees = "manifest key count disagrees";
constexpr const char* kMissingMediaRoot = "missing mediaRoot in manifest";
constexpr const char* kInvalidSchema = "invalid index schema";
constexpr const char* kMissingTrackHeader = "missing index track header";
constexpr const char* kInvalidTrackHeader = "invalid index track header";
constexpr const char* kInvalidTrackRow = "invalid index track row";
constexpr const char* kInvalidOrdinalOrPath = "invalid index track ordinal or media path";
constexpr const char* kDuplicateMediaPath = "duplicate normalized media path";
constexpr const char* kInvalidPostingKey = "invalid index posting key";
constexpr const char* kEmptyPosting = "empty index posting";
constexpr const char* kKeyTableDisagree = "index key and posting table disagree";
constexpr const char* kKeyCountsDisagree = "index key and posting counts disagree";

// Table files are read in chunks of this size; a line longer than what is left of a chunk moves to the front.
constexpr std::size_t kTableChunk = std::size_t{256} << 10;

// True when the bytes are valid UTF-8; plain ASCII is passed eight bytes at a time.
bool is_utf8_line(std::string_view line) {
  const char* p = line.data();
  const char* const end = p + line.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word & 0x8080808080808080u) return utf8::is_valid(line);
  }
  for (; p != end; ++p) {
    if (static_cast<unsigned char>(*p) & 0x80) return utf8::is_valid(line);
  }
  return true;
}

// Lines of a table file, read in large chunks and handed out in place. Each line is taken up to the line limit
// plus two bytes, must be UTF-8, and loses one line feed and then one carriage return. The file is read from its
// start at offsets of this reader's own, so two readers can share one open file; the caller keeps it open.
class TableLines {
 public:
  // Reads from byte `offset` of the file on (a part of a table read apart; 0 for the whole table), `chunk` bytes
  // at a time (less than a whole chunk for a small part).
  TableLines(const BoundedFile& file, TableLimits limits, std::uint64_t offset = 0, std::size_t chunk = kTableChunk)
      : fd_(file.fd()), limits_(limits), chunk_(chunk), offset_(offset), line_start_(offset) {}

  // The offset in the file of the next line's first byte.
  std::uint64_t line_start() const { return line_start_; }

  // Passes over the bytes up to and including the next line feed, or to the end of the file, unchecked (the rest
  // of a line a part of the table begins inside). False when that is more than one capped line, or on a read
  // error.
  bool skip_past_line_feed() {
    const std::uint64_t cap = limits_.line_bytes + 2;
    for (;;) {
      const std::size_t available = end_ - pos_;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(available, cap));
      const char* start = buffer_.data() + pos_;
      if (const void* lf = want > 0 ? std::memchr(start, '\n', want) : nullptr) {
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
        pos_ += length;
        line_start_ += length;
        return true;
      }
      if (want == cap) return false;
      if (ended_) {
        // The last line, without a line feed: nothing of the part is left.
        pos_ += available;
        line_start_ += available;
        return true;
      }
      if (!fill().ok()) return false;
    }
  }

  // The next line, or none at the end of the file. The view lives until the next call.
  Result<std::optional<std::string_view>> next() {
    const std::uint64_t cap = limits_.line_bytes + 2;
    std::size_t length = 0;
    for (;;) {
      const std::size_t available = end_ - pos_;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(available, cap));
      const char* start = buffer_.data() + pos_;
      if (const void* lf = want > 0 ? std::memchr(start, '\n', want) : nullptr) {
        length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
        break;
      }
      if (want == cap || (ended_ && available > 0)) {
        length = want;
        break;
      }
      if (ended_) return std::optional<std::string_view>();
      auto filled = fill();
      if (!filled.ok()) return filled.failure();
    }
    std::string_view line(buffer_.data() + pos_, length);
    pos_ += length;
    line_start_ += length;
    if (!is_utf8_line(line)) return fail(kInvalidUtf8Stream);
    consumed_ += line.size();
    if (consumed_ > limits_.file_bytes) return fail(kAdmissionExceeded);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limits_.line_bytes) return fail(kAdmissionExceeded);
    return std::optional<std::string_view>(line);
  }

 private:
  // Keeps the unread bytes, moved to the front, and reads more behind them; the buffer grows only for a line
  // longer than a chunk, and never past what one capped line needs.
  Status fill() {
    const std::size_t kept = end_ - pos_;
    if (pos_ > 0 && kept > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
    pos_ = 0;
    end_ = kept;
    if (buffer_.size() - kept < chunk_ / 2) {
      const std::uint64_t room = std::max<std::uint64_t>(chunk_, 2 * buffer_.size());
      buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(room, limits_.line_bytes + 2 + chunk_)));
    }
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer_.data() + end_, buffer_.size() - end_, static_cast<off_t>(offset_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) ended_ = true;
      end_ += static_cast<std::size_t>(n);
      offset_ += static_cast<std::uint64_t>(n);
      return {};
    }
  }

  int fd_;
  TableLimits limits_;
  std::size_t chunk_;
  std::uint64_t offset_;
  std::uint64_t line_start_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  std::uint64_t consumed_ = 0;
};

bool is_json_integer(const json::Value& value) { return value.is_uint(); }

std::size_t depth_of(const json::Value& value) {
  // Iterative, so a hostile manifest cannot exhaust the stack before the limit is seen.
  std::size_t deepest = 0;
  std::vector<std::pair<const json::Value*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (deepest > kMaxManifestDepth) return deepest;
    if (current->is_array()) {
      for (const json::Value& item : current->as_array()) pending.emplace_back(&item, depth + 1);
    } else if (current->is_object()) {
      for (const auto& member : current->as_object()) pending.emplace_back(&member.second, depth + 1);
    }
  }
  return deepest;
}

// A rooted path without empty, "." or ".." segments is its own normal form (the common case of every row).
bool already_normal(std::string_view path) {
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if ((segment.empty() && end != path.size()) || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// The media paths already read, as an open-addressing table of row numbers into the rows read so far: one flat
// array probed linearly, each row's hash kept beside it, so a lookup touches few cache lines and the rows may move.
class SeenPaths {
 public:
  // Room for `expected` paths without growing.
  SeenPaths(const std::vector<TrackRecord>& rows, std::size_t expected) : rows_(rows) {
    std::size_t slots = 1024;
    while (slots < 2 * expected) slots *= 2;
    slots_.assign(slots, kEmpty);
    hashes_.reserve(expected);
  }

  // False when the path is already present; otherwise records row `row` (whose media path it is).
  bool insert(std::string_view path, std::uint32_t row) {
    if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = std::hash<std::string_view>{}(path);
    std::size_t slot = find_slot(path, hash);
    if (slots_[slot] != kEmpty) return false;
    slots_[slot] = row;
    hashes_.push_back(hash);
    return true;
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  std::size_t find_slot(std::string_view path, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t row = slots_[slot];
      if (row == kEmpty || (hashes_[row] == hash && rows_[row].media_path == path)) return slot;
    }
  }

  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t row : old) {
      if (row == kEmpty) continue;
      std::size_t slot = hashes_[row] & mask;
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
      slots_[slot] = row;
    }
  }

  const std::vector<TrackRecord>& rows_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint64_t> hashes_;
};

}  // namespace

bool precedes_by_path_components(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  // Paths of one walk share long beginnings: skip them eight bytes at a time.
  std::size_t i = 0;
  for (std::uint64_t x, y; i + 8 <= common; i += 8) {
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  for (; i < common; ++i) {
    if (a[i] == b[i]) continue;
    // A separator ends the shorter component, which sorts first.
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

std::string escape_tsv_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string unescape_tsv_field(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    const char decoded = next == '\\' ? '\\' : next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : 0;
    if (decoded) {
      out.push_back(decoded);
      ++i;
    } else {
      out.push_back('\\');
    }
  }
  return out;
}

Status check_index_field(std::string_view text) {
  if (text.size() > kMaxIndexField) return fail(kAdmissionExceeded);
  if (text.find('\0') != std::string_view::npos) return fail(kFieldContainsNul);
  return {};
}

Result<std::uint64_t> escaped_field_length(std::string_view text) {
  if (auto checked = check_index_field(text); !checked.ok()) return checked.failure();
  std::uint64_t length = 0;
  for (char c : text) length += (c == '\t' || c == '\n' || c == '\r' || c == '\\') ? 2 : 1;
  if (length > kMaxIndexField) return fail(kAdmissionExceeded);
  return length;
}

Result<std::string> normalize_index_path(std::string_view base, std::string_view path) {
  return normalize_owned_index_path(base, std::string(path));
}

Result<std::string> normalize_owned_index_path(std::string_view base, std::string&& path) {
  if (path.empty()) return std::string();
  std::string joined;
  if (path.front() == '/') {
    joined = std::move(path);
  } else {
    joined = base;
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(path);
  }
  if (!utf8::is_valid(joined)) return fail(kPathNotUtf8);
  if (joined.front() == '/' && already_normal(joined)) {
    if (auto checked = check_index_field(joined); !checked.ok()) return checked.failure();
    return joined;
  }

  enum class Change { None, Copied, Removed };
  const bool rooted = joined.front() == '/';
  std::vector<std::string_view> names;  // ".." survives only at the front of a relative path
  Change last = Change::None;
  std::string_view rest = joined;
  std::string_view final_segment;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    final_segment = segment;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
        last = Change::Removed;
      } else if (!rooted) {
        names.push_back(segment);
        last = Change::Copied;
      }
      continue;
    }
    names.push_back(segment);
    last = Change::Copied;
  }
  std::string result = rooted ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) result.push_back('/');
    result.append(names[i]);
  }
  if (result.empty()) result = ".";
  const bool ends_in_name = !names.empty() && names.back() != "..";
  const bool text_asks_for_separator = joined.back() == '/' || final_segment == ".";
  if (ends_in_name && (last == Change::Removed || (last == Change::Copied && text_asks_for_separator))) {
    result.push_back('/');
  }
  if (!utf8::is_valid(result)) return fail(kPathNotUtf8);
  if (auto checked = check_index_field(result); !checked.ok()) return checked.failure();
  return result;
}

Result<std::uint32_t> parse_index_u32(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

Status check_manifest_depth(const json::Value& manifest) {
  if (depth_of(manifest) > kMaxManifestDepth) return fail(kAdmissionExceeded);
  return {};
}

Result<std::uint64_t> check_manifest_track_count(const json::Value& value) {
  if (!is_json_integer(value) || value.as_uint() > kMaxTrackRows) return fail(kInvalidTrackCount);
  return value.as_uint();
}

Status check_manifest_key_count(const json::Value& value, std::uint64_t key_count) {
  if (!is_json_integer(value) || value.as_uint() != key_count) return fail(kKeyCountDisagrees);
  return {};
}

Status check_manifest_schema(const json::Value& value) {
  if (!value.is_string() || value.as_string() != kIndexSchema) return fail(kInvalidSchema);
  return {};
}

Result<std::string> manifest_media_root(const json::Value& manifest) {
  const json::Value* root = manifest.is_object() ? manifest.as_object().find("mediaRoot") : nullptr;
  if (!root || !root->is_string() ||
      root->as_string().find_first_not_of("\t\n\v\f\r ") == std::string::npos) {
    return fail(kMissingMediaRoot);
  }
  if (auto checked = check_index_field(root->as_string()); !checked.ok()) return checked.failure();
  return root->as_string();
}

namespace {

// The rows of tracks.tsv; each row's memory is asked of `reserve`. A raised `stop` ends the read early with a
// failure nobody is meant to see.
using Reserve = std::function<Status(std::uint64_t)>;

constexpr const char* kStopped = "stopped";

// One row after the row limit: its fields split and checked, its ordinal read and compared with `ordinal` (or,
// with `any_ordinal`, taken into it), its paths normalised, its texts unescaped and its provider found.
Status read_track_row(std::string_view line, std::string_view media_root, std::uint32_t& ordinal, bool any_ordinal,
                      TrackRecord& track) {
  // Every raw field, however many, must be a valid index field; then a row holds five or six of them.
  std::array<std::string_view, 6> fields;
  const bool has_nul = std::memchr(line.data(), '\0', line.size()) != nullptr;
  std::size_t field_count = 0;
  for (std::size_t start = 0;;) {
    const auto* tab = static_cast<const char*>(std::memchr(line.data() + start, '\t', line.size() - start));
    const std::size_t end = tab ? static_cast<std::size_t>(tab - line.data()) : line.size();
    const std::string_view field = line.substr(start, end - start);
    if (field.size() > kMaxIndexField) return fail(kAdmissionExceeded);
    if (has_nul) TESK_TRY(check_index_field(field));
    if (field_count < fields.size()) fields[field_count] = field;
    ++field_count;
    if (!tab) break;
    start = end + 1;
  }
  if (field_count < 5 || field_count > 6) return fail(kInvalidTrackRow);
  auto parsed = parse_index_u32(fields[0]);
  if (!parsed.ok()) return parsed.failure();
  if (any_ordinal) ordinal = *parsed;
  if (*parsed != ordinal || fields[1].empty()) return fail(kInvalidOrdinalOrPath);

  track.ordinal = *parsed;
  auto media = normalize_owned_index_path(media_root, unescape_tsv_field(fields[1]));
  if (!media.ok()) return media.failure();
  track.media_path = std::move(media).value();
  auto cdg = normalize_owned_index_path(media_root, unescape_tsv_field(fields[2]));
  if (!cdg.ok()) return cdg.failure();
  track.cdg_path = std::move(cdg).value();
  track.artist = unescape_tsv_field(fields[3]);
  track.title = unescape_tsv_field(fields[4]);
  if (field_count == 6) {
    track.provider = providers::canonical_provider_code(unescape_tsv_field(fields[5])).value_or("");
  } else {
    // Paths are UTF-8 by now, so the stem is too.
    track.provider = providers::split_provider_value(media_path_stem(track.media_path)).code.value_or("");
  }
  return {};
}

// The text a row holds in memory, as the track text limit counts it.
std::uint64_t track_text_cost(const TrackRecord& track) {
  return track.media_path.size() + track.artist.size() + track.title.size() + track.provider.size() +
         track.cdg_path.size() + media_path_extension(track.media_path).size();
}

std::uint64_t track_reservation(std::uint64_t cost) { return 2 * cost + 400; }

Result<std::vector<TrackRecord>> read_track_rows(const std::string& path, std::string_view media_root,
                                                 TableLimits limits, std::uint64_t expected_rows,
                                                 const Reserve& reserve, const std::atomic<bool>* stop) {
  auto file = open_bounded_file(path, limits.file_bytes);
  if (!file.ok()) return file.failure();
  TableLines lines(*file, limits);
  // The rows expected, as far as a table of this size can hold them (a row takes at least seven bytes), have
  // their room taken once.
  const auto expected = static_cast<std::size_t>(std::min(expected_rows, file->size() / 7 + 1));
  std::vector<TrackRecord> tracks;
  tracks.reserve(expected);
  SeenPaths seen_paths(tracks, expected);
  std::uint64_t text_total = 0;
  bool header_seen = false;
  try {
    for (;;) {
      auto next = lines.next();
      if (!next.ok()) return next.failure();
      if (!*next) break;
      const std::string_view line = **next;
      if (!header_seen) {
        if (line != kTracksHeader && line != kTracksHeaderWithoutProvider) return fail(kInvalidTrackHeader);
        header_seen = true;
        continue;
      }
      if (tracks.size() >= kMaxTrackRows) return fail(kAdmissionExceeded);
      if (stop && tracks.size() % 4096 == 0 && stop->load(std::memory_order_relaxed)) return fail(kStopped);
      TrackRecord track;
      auto ordinal = static_cast<std::uint32_t>(tracks.size());
      TESK_TRY(read_track_row(line, media_root, ordinal, false, track));
      const std::uint64_t cost = track_text_cost(track);
      text_total += cost;
      if (text_total > kTrackTextLimit) return fail(kAdmissionExceeded);
      if (auto reserved = reserve(track_reservation(cost)); !reserved.ok()) return reserved.failure();

      // A failed allocation here (or anywhere in the row) is caught below as an admission refusal.
      const std::uint32_t row = static_cast<std::uint32_t>(tracks.size());
      if (!seen_paths.insert(tracks.emplace_back(std::move(track)).media_path, row)) return fail(kDuplicateMediaPath);
    }
    if (!header_seen) return fail(kMissingTrackHeader);
    return tracks;
  } catch (const std::bad_alloc&) {
    return fail(kAdmissionExceeded);
  }
}

// Parts of a table read apart, each on a thread of its own (the first on the calling thread): part p holds the
// lines that begin at its offsets [begin, end). A part that cannot get a thread is read here afterwards.
template <class Part, class ReadPart>
void read_parts(std::vector<Part>& parts, const ReadPart& read_part) {
  std::vector<std::thread> threads;
  try {
    threads.reserve(parts.size() - 1);
    for (std::size_t p = 1; p < parts.size(); ++p) threads.emplace_back(read_part, std::ref(parts[p]));
  } catch (const std::exception&) {
  }
  read_part(parts[0]);
  for (std::thread& thread : threads) thread.join();
  for (std::size_t p = threads.size() + 1; p < parts.size(); ++p) read_part(parts[p]);
}

// Cuts [0, size) into `count` parts at even offsets; the last one reads on to the end of the file.
template <class Part>
std::vector<Part> cut_parts(std::uint64_t size, std::size_t count) {
  std::vector<Part> parts(count);
  for (std::size_t p = 0; p < count; ++p) {
    parts[p].begin = size * p / count;
    parts[p].end = p + 1 == count ? UINT64_MAX : size * (p + 1) / count;
  }
  return parts;
}

// The lines of one part: a part after the first passes over the line it begins inside. False when that line is
// more than one capped line long, or on a read error.
bool start_part(TableLines& lines, std::uint64_t begin) { return begin == 0 || lines.skip_past_line_feed(); }

// The reader of a part's lines, from the byte before the part on; a small part takes a small chunk.
TableLines part_lines(const BoundedFile& file, TableLimits limits, std::uint64_t begin, std::uint64_t end) {
  const std::uint64_t span = std::min(end, file.size()) - std::min(begin, file.size());
  const auto chunk = static_cast<std::size_t>(std::clamp<std::uint64_t>(span + 4096, 8192, kTableChunk));
  return TableLines(file, limits, begin == 0 ? 0 : begin - 1, chunk);
}

// tracks.tsv read in parts. The outcome is taken only when every row is sound, each part's paths ascend (so no two
// are the same) and the parts join up; anything else is left to the row-by-row reader, which tells what is wrong
// and where. Raised, `stop` ends the read with a failure nobody is meant to see.
struct TracksPart {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::vector<TrackRecord> rows;
  ReservationLog log;
  enum class Outcome { sound, doubt, stopped } outcome = Outcome::doubt;
};

constexpr std::uint64_t kBytesPerTracksPart = std::uint64_t{4} << 20;
constexpr std::size_t kMaxTracksParts = 2;

void read_tracks_part(const BoundedFile& file, std::string_view media_root, std::uint64_t expected_rows,
                      std::atomic<std::uint64_t>& text_total, const std::atomic<bool>& stop,
                      std::atomic<bool>& doubt, TracksPart& part) {
  using Outcome = TracksPart::Outcome;
  auto give_up = [&](Outcome outcome) {
    part.outcome = outcome;
    if (outcome == Outcome::doubt) doubt.store(true, std::memory_order_relaxed);
  };
  try {
    TableLines lines = part_lines(file, kTracksLimits, part.begin, part.end);
    if (!start_part(lines, part.begin)) return give_up(Outcome::doubt);
    part.rows.reserve(static_cast<std::size_t>(std::min(expected_rows, kMaxTrackRows)));
    bool header_seen = part.begin != 0;
    std::uint32_t first_ordinal = 0;
    std::uint64_t pending_text = 0;
    for (;;) {
      if (lines.line_start() >= part.end) break;
      const std::size_t row = part.rows.size();
      if (row % 1024 == 0 || pending_text > kTableChunk) {
        if (stop.load(std::memory_order_relaxed)) return give_up(Outcome::stopped);
        if (doubt.load(std::memory_order_relaxed)) return give_up(Outcome::doubt);
        const std::uint64_t adding = std::exchange(pending_text, 0);
        if (text_total.fetch_add(adding, std::memory_order_relaxed) + adding > kTrackTextLimit) {
          return give_up(Outcome::doubt);
        }
      }
      auto next = lines.next();
      if (!next.ok()) return give_up(Outcome::doubt);
      if (!*next) break;
      const std::string_view line = **next;
      if (!header_seen) {
        if (line != kTracksHeader && line != kTracksHeaderWithoutProvider) return give_up(Outcome::doubt);
        header_seen = true;
        continue;
      }
      if (row >= kMaxTrackRows) return give_up(Outcome::doubt);
      TrackRecord& track = part.rows.emplace_back();
      std::uint32_t ordinal = first_ordinal + static_cast<std::uint32_t>(row);
      if (!read_track_row(line, media_root, ordinal, row == 0, track).ok()) return give_up(Outcome::doubt);
      if (row == 0) first_ordinal = ordinal;
      if (row > 0 && !(part.rows[row - 1].media_path < track.media_path)) return give_up(Outcome::doubt);
      const std::uint64_t cost = track_text_cost(track);
      pending_text += cost;
      part.log.note(track_reservation(cost));
    }
    if (!header_seen) return give_up(Outcome::doubt);
    if (text_total.fetch_add(pending_text, std::memory_order_relaxed) + pending_text > kTrackTextLimit) {
      return give_up(Outcome::doubt);
    }
    part.outcome = Outcome::sound;
  } catch (const std::bad_alloc&) {
    give_up(Outcome::doubt);
  }
}

// The rows when the read in parts could vouch for them; nothing when the row-by-row reader must look.
std::optional<Result<std::vector<TrackRecord>>> read_tracks_in_parts(const std::string& path,
                                                                     std::string_view media_root,
                                                                     std::uint64_t expected_rows,
                                                                     ReservationLog& log,
                                                                     const std::atomic<bool>& stop,
                                                                     std::size_t part_count) {
  auto file = open_bounded_file(path, kTracksLimits.file_bytes);
  if (!file.ok()) return std::nullopt;
  const std::size_t count =
      part_count > 0 ? part_count
                : static_cast<std::size_t>(
                      std::clamp<std::uint64_t>(file->size() / kBytesPerTracksPart, 1, kMaxTracksParts));
  auto parts = cut_parts<TracksPart>(file->size(), count);
  std::atomic<std::uint64_t> text_total{0};
  std::atomic<bool> doubt{false};
  const std::uint64_t expected_per_part = std::min(expected_rows, file->size() / 7 + 1) / count + 16;
  read_parts(parts, [&](TracksPart& part) {
    read_tracks_part(*file, media_root, part.begin == 0 ? expected_per_part * count : expected_per_part * 5 / 4,
                     text_total, stop, doubt, part);
  });
  try {
    std::vector<TrackRecord>& rows = parts[0].rows;
    for (TracksPart& part : parts) {
      if (part.outcome == TracksPart::Outcome::stopped) return Result<std::vector<TrackRecord>>(fail(kStopped));
      if (part.outcome != TracksPart::Outcome::sound) return std::nullopt;
      if (&part == &parts[0] || part.rows.empty()) continue;
      // The part's first row must follow the rows before it, in number and in path order.
      if (part.rows.front().ordinal != rows.size()) return std::nullopt;
      if (!rows.empty() && !(rows.back().media_path < part.rows.front().media_path)) return std::nullopt;
      if (rows.size() + part.rows.size() > kMaxTrackRows) return std::nullopt;
      rows.insert(rows.end(), std::make_move_iterator(part.rows.begin()), std::make_move_iterator(part.rows.end()));
      parts[0].log.append(part.log);
    }
    log = std::move(parts[0].log);
    return Result<std::vector<TrackRecord>>(std::move(rows));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

Result<std::vector<TrackRecord>> parse_tracks_table(const std::string& path, std::string_view media_root,
                                                    ResourceAdmission& admission, TableLimits limits) {
  return read_track_rows(path, media_root, limits, 0, [&](std::uint64_t n) { return admission.reserve(n); }, nullptr);
}

Result<std::vector<TrackRecord>> read_tracks_table(const std::string& path, std::string_view media_root,
                                                   ResourceAdmission& admission) {
  return parse_tracks_table(path, media_root, admission, kTracksLimits);
}

Result<std::vector<TrackRecord>> read_tracks_table_noting(const std::string& path, std::string_view media_root,
                                                          std::uint64_t expected_rows, ReservationLog& log,
                                                          const std::atomic<bool>& stop, std::size_t parts) {
  if (auto read = read_tracks_in_parts(path, media_root, expected_rows, log, stop, parts)) return std::move(*read);
  return read_track_rows(
      path, media_root, kTracksLimits, expected_rows,
      [&](std::uint64_t n) {
        log.note(n);
        return Status{};
      },
      &stop);
}

void ReservationLog::note(std::uint64_t n) {
  amounts_.push_back(n);
  if (__builtin_add_overflow(total_, n, &total_)) total_ = UINT64_MAX;
}

void ReservationLog::append(const ReservationLog& other) {
  amounts_.insert(amounts_.end(), other.amounts_.begin(), other.amounts_.end());
  if (__builtin_add_overflow(total_, other.total_, &total_)) total_ = UINT64_MAX;
}

Status ReservationLog::replay(ResourceAdmission& admission) const {
  // All at once when the whole fits, which is when each one in turn would; else one by one to the one that fails.
  if (admission.reserve(total_).ok()) return {};
  for (const std::uint64_t n : amounts_) TESK_TRY(admission.reserve(n));
  return {};
}

namespace {

// Key readers beside the reader of the ordinals, for a table of at least this many rows (else one).
constexpr std::size_t kKeyReaders = 2;
constexpr std::uint64_t kRowsPerKeyReader = 65536;

// postings.tsv read row by row without looking the keys up. `rows_looked_up` counts the rows whose key a reader
// that looks each key up in turn would have looked up before the failure: the rows read, and the failing row too
// when its lookup comes first in the row.
Status read_posting_rows(const BoundedFile& file, std::uint64_t expected_rows, ResourceAdmission& admission,
                         TableLimits limits, Postings& postings, std::uint64_t& rows_looked_up) {
  // Room for what a table of this size and this many rows most likely holds, taken once: growing these arrays
  // step by step would copy them and touch fresh memory again at every step. A row takes at least three bytes;
  // an ordinal takes about eight in an index's own table, and more room is found when there are more.
  const std::uint64_t size = file.size();
  postings.offsets.reserve(static_cast<std::size_t>(std::min({expected_rows, size / 3 + 1, kMaxKeys})) + 1);
  postings.ordinals.reserve(static_cast<std::size_t>(std::min(size / 8 + 1, kMaxAllOrdinals)));
  TableLines lines(file, limits);
  rows_looked_up = 0;
  for (;;) {
    auto next = lines.next();
    if (!next.ok()) return next.failure();
    if (!*next) break;
    const std::string_view line = **next;
    const std::size_t tab = line.find('\t');
    const std::string_view key = line.substr(0, tab);
    if (key.empty() || key.find('\0') != std::string_view::npos || key.size() > kMaxPostingKey) {
      return fail(kInvalidPostingKey);
    }
    if (postings.rows() >= kMaxKeys) return fail(kAdmissionExceeded);
    ++rows_looked_up;

    if (tab == std::string_view::npos) return fail(kEmptyPosting);
    std::string_view rest = line.substr(tab + 1);
    const std::size_t fields = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\t')) + 1;
    if (fields > kMaxPostingOrdinals) return fail(kAdmissionExceeded);
    if (postings.ordinals.size() + fields > kMaxAllOrdinals) return fail(kAdmissionExceeded);
    TESK_TRY(admission.reserve(8 * (fields + 1) + 40));
    for (const char* field = rest.data();;) {
      const char* end = field;
      while (end != rest.data() + rest.size() && *end != '\t') ++end;
      auto ordinal = parse_index_u32(std::string_view(field, static_cast<std::size_t>(end - field)));
      if (!ordinal.ok()) return ordinal.failure();
      postings.ordinals.push_back(*ordinal);
      if (end == rest.data() + rest.size()) break;
      field = end + 1;
    }
    postings.offsets.push_back(postings.ordinals.size());
  }
  return {};
}

// The first row whose key the map does not hold with the row's number as its value, and the map's verdict on it;
// or the row where this reader's own reading failed, and why. `row` stays at its largest when every key read is
// confirmed.
struct KeyVerdict {
  std::uint64_t row = UINT64_MAX;
  std::string message;
};

// Confirms the keys of rows `from` to `to` (excluded), and of no row at or past `limit`. The rows before `from`
// are read and passed over, so that the rows are counted as every reader counts them.
KeyVerdict confirm_posting_keys(const BoundedFile& file, TableLimits limits, const fst::Map& map, std::uint64_t from,
                                std::uint64_t to, const std::atomic<std::uint64_t>& limit) {
  std::uint64_t row = 0;
  try {
    TableLines lines(file, limits);
    // Rows come in key order, so each lookup goes on from where the previous row's key parts from its own; only a
    // key it cannot confirm is looked up again from the root, for the map's own verdict.
    fst::SortedLookup lookup(map);
    for (; row < to && row < limit.load(std::memory_order_relaxed); ++row) {
      auto next = lines.next();
      if (!next.ok()) return {row, next.error()};
      if (!*next) break;
      if (row < from) continue;
      const std::string_view key = (*next)->substr(0, (*next)->find('\t'));
      if (lookup.find(key) == row) continue;
      auto value = map.get(key);
      if (!value.ok()) return {row, value.message()};
      if (!*value || **value != row) return {row, kKeyTableDisagree};
    }
  } catch (const std::bad_alloc&) {
    return {row, kAdmissionExceeded};
  }
  return {};
}

// postings.tsv read in parts, in one pass per part: each row's own checks, its ordinals read and its key
// confirmed in the map (the first key of a part with whatever value it has, the part's later keys with the values
// that follow it). The outcome is taken only when every row is sound and the parts join up (each part's first
// value is the number of rows before it) within the limits and the room the admission record has; anything else
// is left to the reader of rows in turn, which tells what is wrong and where.
struct PostingsPart {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  Postings rows;  // the part's offsets are counted from its own first ordinal
  std::uint64_t first_value = 0;
  std::uint64_t end_offset = 0;  // where the part's last line ended
  bool sound = false;
};

constexpr std::uint64_t kBytesPerPostingsPart = std::uint64_t{4} << 20;
constexpr std::size_t kMaxPostingsParts = 3;

// What the rows of a part ask of the admission record: 8 bytes per field (key included) and 40 per row.
std::uint64_t postings_reservation(std::uint64_t rows, std::uint64_t ordinals) { return 8 * (ordinals + rows) + 40 * rows; }

// `wanted` gathers what all parts will ask of the admission record; past `room` nobody goes on.
void read_postings_part(const BoundedFile& file, TableLimits limits, const fst::Map& map, std::uint64_t expected_rows,
                        std::uint64_t expected_ordinals, std::uint64_t room, std::atomic<std::uint64_t>& wanted,
                        std::atomic<bool>& doubt, PostingsPart& part) {
  auto give_up = [&] { doubt.store(true, std::memory_order_relaxed); };
  try {
    TableLines lines = part_lines(file, limits, part.begin, part.end);
    if (!start_part(lines, part.begin)) return give_up();
    Postings& rows = part.rows;
    rows.offsets.reserve(static_cast<std::size_t>(expected_rows) + 1);
    rows.ordinals.reserve(static_cast<std::size_t>(expected_ordinals));
    fst::SortedLookup lookup(map);
    std::uint64_t counted_rows = 0;
    std::uint64_t counted_ordinals = 0;
    // What the rows read so far ask for joins `wanted` every few thousand rows or ordinals, and at the end.
    auto count_in = [&] {
      const std::uint64_t adding =
          postings_reservation(rows.rows() - std::exchange(counted_rows, rows.rows()),
                               rows.ordinals.size() - std::exchange(counted_ordinals, rows.ordinals.size()));
      return wanted.fetch_add(adding, std::memory_order_relaxed) + adding <= room;
    };
    for (std::uint64_t row = 0;; ++row) {
      if (lines.line_start() >= part.end) break;
      if (row - counted_rows >= 4096 || rows.ordinals.size() - counted_ordinals >= 65536) {
        if (doubt.load(std::memory_order_relaxed)) return;
        if (!count_in()) return give_up();
      }
      auto next = lines.next();
      if (!next.ok()) return give_up();
      if (!*next) break;
      const std::string_view line = **next;
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos || tab == 0 || tab > kMaxPostingKey) return give_up();
      const std::string_view key = line.substr(0, tab);
      if (std::memchr(key.data(), '\0', key.size()) != nullptr) return give_up();
      const std::optional<std::uint64_t> value = lookup.find(key);
      if (!value) return give_up();
      if (row == 0) {
        part.first_value = *value;
      } else if (*value - part.first_value != row) {
        return give_up();
      }
      // The ordinals, separated by single tabs, read as the reader of rows in turn reads them.
      const char* p = line.data() + tab + 1;
      const char* const end = line.data() + line.size();
      const std::size_t before = rows.ordinals.size();
      for (;;) {
        const auto* next_tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
        const char* const field_end = next_tab != nullptr ? next_tab : end;
        const auto ordinal = parse_index_u32(std::string_view(p, static_cast<std::size_t>(field_end - p)));
        if (!ordinal.ok()) return give_up();
        rows.ordinals.push_back(*ordinal);
        if (next_tab == nullptr) break;
        p = next_tab + 1;
      }
      if (rows.ordinals.size() - before > kMaxPostingOrdinals) return give_up();
      rows.offsets.push_back(rows.ordinals.size());
    }
    if (!count_in()) return give_up();
    part.end_offset = lines.line_start();
    part.sound = true;
  } catch (const std::bad_alloc&) {
    give_up();
  }
}

// The postings when the read in parts could vouch for them, with their room reserved; nothing when the reader of
// rows in turn must look.
std::optional<Postings> read_postings_in_parts(const BoundedFile& file, const fst::Map& keys,
                                               ResourceAdmission& admission, TableLimits limits, std::size_t count) {
  auto parts = cut_parts<PostingsPart>(file.size(), count);
  std::atomic<std::uint64_t> wanted{0};
  std::atomic<bool> doubt{false};
  const std::uint64_t room = admission.headroom();
  // Room for what a table of this size and this many rows most likely holds, taken once: growing these arrays
  // step by step would copy them and touch fresh memory again at every step. A row takes at least three bytes;
  // an ordinal takes about eight in an index's own table, and more room is found when there are more. The first
  // part holds the whole table in the end.
  const std::uint64_t size = file.size();
  const std::uint64_t all_rows = std::min({keys.len(), size / 3 + 1, kMaxKeys});
  const std::uint64_t all_ordinals = std::min(size / 8 + 1, kMaxAllOrdinals);
  read_parts(parts, [&](PostingsPart& part) {
    const bool first = part.begin == 0;
    read_postings_part(file, limits, keys, first ? all_rows : all_rows / count * 5 / 4 + 16,
                       first ? all_ordinals : all_ordinals / count * 5 / 4 + 16, room, wanted, doubt, part);
  });
  try {
    Postings& postings = parts[0].rows;
    if (!parts[0].sound || (postings.rows() > 0 && parts[0].first_value != 0)) return std::nullopt;
    for (std::size_t p = 1; p < parts.size(); ++p) {
      const PostingsPart& part = parts[p];
      if (!part.sound) return std::nullopt;
      if (part.rows.rows() == 0) continue;
      if (part.first_value != postings.rows()) return std::nullopt;
      if (postings.rows() + part.rows.rows() > kMaxKeys) return std::nullopt;
      if (postings.ordinals.size() + part.rows.ordinals.size() > kMaxAllOrdinals) return std::nullopt;
      const std::uint64_t base = postings.ordinals.size();
      postings.ordinals.insert(postings.ordinals.end(), part.rows.ordinals.begin(), part.rows.ordinals.end());
      for (std::size_t r = 1; r < part.rows.offsets.size(); ++r) postings.offsets.push_back(base + part.rows.offsets[r]);
    }
    if (parts.back().end_offset > limits.file_bytes) return std::nullopt;
    if (postings.rows() > kMaxKeys || postings.ordinals.size() > kMaxAllOrdinals) return std::nullopt;
    if (!admission.reserve(postings_reservation(postings.rows(), postings.ordinals.size())).ok()) return std::nullopt;
    return std::move(postings);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The table read in `count` parts, and when they cannot vouch for it (or with no parts), row by row with the keys
// confirmed beside.
Result<Postings> parse_postings_file(const BoundedFile& file, const fst::Map& keys, ResourceAdmission& admission,
                                     TableLimits limits, std::size_t count) {
  if (count > 0) {
    if (auto postings = read_postings_in_parts(file, keys, admission, limits, count)) return std::move(*postings);
  }
  // The keys are confirmed by other readers of the same open file, each on a thread of its own and for one part
  // of the rows the map expects (the last part open-ended), while this one reads the ordinals; they stop once they
  // have passed the rows this one needed.
  std::atomic<std::uint64_t> limit{UINT64_MAX};
  const std::uint64_t expected = keys.len();
  const std::size_t parts = expected >= kRowsPerKeyReader ? kKeyReaders : 1;
  std::vector<KeyVerdict> verdicts(parts);
  std::vector<std::thread> confirmers;
  auto confirm = [&](std::size_t part) {
    const std::uint64_t to = part + 1 == parts ? UINT64_MAX : expected * (part + 1) / parts;
    verdicts[part] = confirm_posting_keys(file, limits, keys, expected * part / parts, to, limit);
  };
  // Parts that get no thread (none can be had, or no memory for one) are confirmed here afterwards.
  try {
    confirmers.reserve(parts);
    for (std::size_t part = 0; part < parts; ++part) confirmers.emplace_back(confirm, part);
  } catch (const std::exception&) {
  }
  Postings postings;
  std::uint64_t rows_looked_up = 0;
  Status rows;
  try {
    rows = read_posting_rows(file, keys.len(), admission, limits, postings, rows_looked_up);
  } catch (const std::bad_alloc&) {
    rows = fail(kAdmissionExceeded);
  }
  limit.store(rows_looked_up, std::memory_order_relaxed);
  for (std::thread& confirmer : confirmers) confirmer.join();
  for (std::size_t part = confirmers.size(); part < parts; ++part) confirm(part);
  // A key that fails its lookup, or a reading failure met before the rows needed were all confirmed, came first.
  const auto first = std::min_element(verdicts.begin(), verdicts.end(),
                                      [](const KeyVerdict& a, const KeyVerdict& b) { return a.row < b.row; });
  if (first->row < rows_looked_up) return fail(first->message);
  if (!rows.ok()) return rows.failure();
  return postings;
}

}  // namespace

Result<Postings> parse_postings_table(const std::string& path, const fst::Map& keys, ResourceAdmission& admission,
                                      TableLimits limits) {
  auto file = open_bounded_file(path, limits.file_bytes);
  if (!file.ok()) return file.failure();
  const auto count = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(file->size() / kBytesPerPostingsPart, 1, kMaxPostingsParts));
  return parse_postings_file(*file, keys, admission, limits, count);
}

Result<Postings> parse_postings_table_in_parts(const std::string& path, const fst::Map& keys,
                                               ResourceAdmission& admission, TableLimits limits, std::size_t parts) {
  auto file = open_bounded_file(path, limits.file_bytes);
  if (!file.ok()) return file.failure();
  return parse_postings_file(*file, keys, admission, limits, parts);
}

Result<Postings> read_postings_table(const std::string& path, const fst::Map& keys, ResourceAdmission& admission) {
  auto postings = parse_postings_table(path, keys, admission, kPostingsLimits);
  if (!postings.ok()) return postings;
  if (postings->rows() != keys.len()) return fail(kKeyCountsDisagree);
  return postings;
}

}  // namespace tesk::indexer
