#pragma once
// Opening an index: a path names either an index directory or an index root whose current.txt points at the
// current generation; the four files are read in a fixed order and proved consistent before anything searches.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "lib/admission.hpp"
#include "lib/index_format.hpp"
#include "lib/result.hpp"

namespace tesk::indexer {

inline constexpr const char* kInvalidCurrentPointer = "invalid current index pointer";
inline constexpr std::uint64_t kCurrentPointerLimit = 4096;
inline constexpr std::string_view kGenerationsPrefix = "generations/";

// The index directory a path stands for: the path itself when it holds no current.txt, else the generation that
// file names ("generations/" and ASCII digits, white space around it ignored).
Result<std::string> resolve_current_generation(const std::string& path);

// A loaded index: immutable once opened. It owns the bytes of its key map and the memory reservation of its open,
// which is released when the index goes away.
class LoadedIndex {
 public:
  LoadedIndex(LoadedIndex&&) noexcept = default;
  LoadedIndex& operator=(LoadedIndex&&) = delete;
  LoadedIndex(const LoadedIndex&) = delete;
  LoadedIndex& operator=(const LoadedIndex&) = delete;

  const std::string& media_root() const { return media_root_; }
  const fst::Map& keys() const { return *keys_; }
  const Postings& postings() const { return postings_; }
  const std::vector<TrackRecord>& tracks() const { return tracks_; }
  std::uint64_t reserved() const { return admission_.reserved(); }

 private:
  friend Result<LoadedIndex> open_index(const std::string& path);
  LoadedIndex(std::string media_root, std::vector<std::uint8_t> key_bytes, Postings postings,
              std::vector<TrackRecord> tracks, ResourceAdmission admission);

  std::string media_root_;
  // The map reads these bytes in place; a move of the vector keeps their address.
  std::vector<std::uint8_t> key_bytes_;
  std::optional<fst::Map> keys_;
  Postings postings_;
  std::vector<TrackRecord> tracks_;
  ResourceAdmission admission_;
};

// Reads and checks manifest.json, keys.fst, postings.tsv and tracks.tsv, then their agreement; the first failure
// ends the open with its message and releases everything it had reserved.
Result<LoadedIndex> open_index(const std::string& path);

}  // namespace tesk::indexer
