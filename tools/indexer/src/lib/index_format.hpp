#pragma once
// The files of an index directory as the reader checks them: the TSV field codec, the index path normalisation,
// the manifest rules, and the readers of tracks.tsv and postings.tsv with their limits and messages.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/admission.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::fst {
class Map;
}

namespace tesk::indexer {

inline constexpr std::uint64_t kMaxIndexField = 32768;
inline constexpr std::uint64_t kManifestLimit = 1048576;
inline constexpr std::size_t kMaxManifestDepth = 32;
inline constexpr std::uint64_t kMaxTrackRows = 500000;
inline constexpr std::uint64_t kKeysFileLimit = 67108864;
inline constexpr std::uint64_t kMaxKeys = 16000000;
inline constexpr std::uint64_t kTracksFileLimit = 268435456;
inline constexpr std::uint64_t kTracksLineLimit = 1048576;
inline constexpr std::uint64_t kTrackTextLimit = 268435456;
inline constexpr std::uint64_t kPostingsFileLimit = 536870912;
inline constexpr std::uint64_t kPostingsLineLimit = 4194304;
inline constexpr std::uint64_t kMaxPostingKey = 65536;
inline constexpr std::uint64_t kMaxPostingOrdinals = 500000;
inline constexpr std::uint64_t kMaxAllOrdinals = 32000000;

inline constexpr std::string_view kIndexSchema = "tesk.fst-index.v1";
inline constexpr std::string_view kTracksHeader = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider";
inline constexpr std::string_view kTracksHeaderWithoutProvider = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle";

struct TrackRecord {
  std::string media_path;
  std::string cdg_path;
  std::string artist;
  std::string title;
  std::string provider;
  std::uint32_t ordinal = 0;
};

// Backslash first, then tab, line feed and carriage return, each as a backslash and a letter.
std::string escape_tsv_field(std::string_view text);
// The reverse; a backslash before any other byte, or at the very end, stays as it is.
std::string unescape_tsv_field(std::string_view text);
Status check_index_field(std::string_view text);
Result<std::uint64_t> escaped_field_length(std::string_view text);

// Paths ordered component by component, each component by its bytes: "A/b.mp3" before "A b.mp3".
bool precedes_by_path_components(std::string_view a, std::string_view b);

// An absolute path as it is, a relative one under the base; then "." and ".." resolved by name, "/" the only
// separator (a backslash is an ordinary character of a file name here).
Result<std::string> normalize_index_path(std::string_view base, std::string_view path);
// The same, taking the path's storage (an already normal absolute path comes back without a copy).
Result<std::string> normalize_owned_index_path(std::string_view base, std::string&& path);

// An unsigned 32-bit decimal as the index tables write it; a leading "+" is accepted. The messages are those of
// the integer reader the tables were specified with.
Result<std::uint32_t> parse_index_u32(std::string_view text);

// The manifest: no value more than 32 levels below the top object; the optional track count a JSON integer of at
// most 500,000.
Status check_manifest_depth(const json::Value& manifest);
Result<std::uint64_t> check_manifest_track_count(const json::Value& value);
// The optional key count: a JSON integer equal to the map's key count.
Status check_manifest_key_count(const json::Value& value, std::uint64_t key_count);
// The optional schema, exactly "tesk.fst-index.v1".
Status check_manifest_schema(const json::Value& value);
// mediaRoot: a string holding something other than ASCII white space, then a valid index field.
Result<std::string> manifest_media_root(const json::Value& manifest);

struct TableLimits {
  std::uint64_t file_bytes;
  std::uint64_t line_bytes;
};
inline constexpr TableLimits kTracksLimits{kTracksFileLimit, kTracksLineLimit};
inline constexpr TableLimits kPostingsLimits{kPostingsFileLimit, kPostingsLineLimit};

Result<std::vector<TrackRecord>> parse_tracks_table(const std::string& path, std::string_view media_root,
                                                    ResourceAdmission& admission, TableLimits limits);
Result<std::vector<TrackRecord>> read_tracks_table(const std::string& path, std::string_view media_root,
                                                   ResourceAdmission& admission);

// The reservations a read asked for while it ran away from its admission record, in order; replay() makes them on
// the record afterwards with the outcome asking each in turn would have had.
class ReservationLog {
 public:
  void note(std::uint64_t n);
  // The other log's reservations after this one's.
  void append(const ReservationLog& other);
  std::uint64_t total() const { return total_; }
  Status replay(ResourceAdmission& admission) const;

 private:
  std::vector<std::uint64_t> amounts_;
  std::uint64_t total_ = 0;
};

// read_tracks_table for a thread of its own: every reservation is noted in `log` (to be replayed in turn), and a
// raised `stop` ends the read early. Room for `expected_rows` rows (the manifest's count) is taken at once. The
// table is read in `parts` parts, each on a thread of its own (0: one part per 4 MiB, two at most), and row by row
// when they cannot vouch for it; the outcome and the log are the same whatever the number.
Result<std::vector<TrackRecord>> read_tracks_table_noting(const std::string& path, std::string_view media_root,
                                                          std::uint64_t expected_rows, ReservationLog& log,
                                                          const std::atomic<bool>& stop, std::size_t parts = 0);

// The postings of an index, flat: the ordinals of row r are ordinals[offsets[r], offsets[r + 1]).
struct Postings {
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> ordinals;
  // Every row's ordinals strictly ascend, as the build writes them; the reader does not require it, and only the
  // open sets this, after looking at every row.
  bool rows_ascend = false;

  std::size_t rows() const { return offsets.size() - 1; }
  std::span<const std::uint32_t> row(std::size_t r) const {
    return {ordinals.data() + offsets[r], static_cast<std::size_t>(offsets[r + 1] - offsets[r])};
  }
};

// Every row's key must be in the map with the row's number as its value.
Result<Postings> parse_postings_table(const std::string& path, const fst::Map& keys, ResourceAdmission& admission,
                                      TableLimits limits);
// The same with the table read in the given number of parts, each on a thread of its own, and row by row when
// they cannot vouch for it (0: row by row only); parse_postings_table takes one part per 4 MiB of the table, three
// at most. The outcome is the same whatever the number.
Result<Postings> parse_postings_table_in_parts(const std::string& path, const fst::Map& keys,
                                               ResourceAdmission& admission, TableLimits limits, std::size_t parts);
// The same under the index's limits, and then as many rows as the map has keys.
Result<Postings> read_postings_table(const std::string& path, const fst::Map& keys, ResourceAdmission& admission);

}  // namespace tesk::indexer
