// Fuzzes the index directory's readers: manifest `\n--\n` tracks.tsv `\n--\n` postings.tsv `\n--\n` a key list (one
// key per line, built into keys.fst in ascending order with each key's rank as its value). The files are written to
// a temporary folder and read in the order an index open reads them. Every failure is one line of text; a success
// holds every invariant between the files; the admission counter returns to where it was.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fst/fst.hpp"
#include "fuzz_common.hpp"
#include "lib/admission.hpp"
#include "lib/bounded_read.hpp"
#include "lib/index_format.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;

const fs::path& folder() { return tesk::fuzz::process_folder("tesk-fuzz-index-"); }

void write(const char* name, std::string_view bytes) { tesk::fuzz::replace_file(folder() / name, bytes); }

void check_message(const std::string& message) { tesk::fuzz::check_one_line(message); }

// The reads of an index open, each failure ending it. Returns the failure text, or "" on success.
std::string read_index(const std::vector<std::uint8_t>& map_bytes) {
  ResourceAdmission admission;
  if (auto reserved = admission.reserve(kOpenReservation); !reserved.ok()) return reserved.error();
  auto text = read_bounded_text((folder() / "manifest.json").string(), kManifestLimit);
  if (!text.ok()) return text.error();
  auto manifest = tesk::json::read(*text);
  if (!manifest.ok()) return manifest.error();
  if (auto depth = check_manifest_depth(*manifest); !depth.ok()) return depth.error();
  auto root = manifest_media_root(*manifest);
  if (!root.ok()) return root.error();
  const tesk::json::Object empty;
  const tesk::json::Object& top = manifest->is_object() ? manifest->as_object() : empty;
  if (const auto* schema = top.find("schema"); schema && !check_manifest_schema(*schema).ok()) {
    return check_manifest_schema(*schema).error();
  }
  std::optional<std::uint64_t> track_count;
  if (const auto* tracks = top.find("tracks")) {
    auto count = check_manifest_track_count(*tracks);
    if (!count.ok()) return count.error();
    track_count = *count;
  }
  auto map = tesk::fst::Map::open(map_bytes);
  if (!map.ok()) return map.message();
  if (map->len() > kMaxKeys) return kAdmissionExceeded;
  auto postings = read_postings_table((folder() / "postings.tsv").string(), *map, admission);
  if (!postings.ok()) return postings.error();
  auto tracks = read_tracks_table((folder() / "tracks.tsv").string(), *root, admission);
  if (!tracks.ok()) return tracks.error();
  if (track_count && *track_count != tracks->size()) return "manifest track count disagrees";
  if (const auto* keys = top.find("keys")) {
    if (auto checked = check_manifest_key_count(*keys, map->len()); !checked.ok()) return checked.error();
  }
  for (std::uint32_t ordinal : postings->ordinals) {
    if (ordinal >= tracks->size()) return "index posting references an unknown track";
  }

  // What a success promises.
  if (postings->rows() != map->len()) tesk::fuzz::violated("a posting row per key");
  std::set<std::string> paths;
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    const TrackRecord& track = (*tracks)[i];
    if (track.ordinal != i || track.media_path.empty()) tesk::fuzz::violated("ordinals are row numbers");
    if (!paths.insert(track.media_path).second) tesk::fuzz::violated("media paths are unique");
    if (track.provider.size() > 3) tesk::fuzz::violated("provider codes are at most three characters");
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers parts = tesk::fuzz::split(data, size, 4);
  write("manifest.json", parts.present(0) ? parts.parts[0] : "");
  write("tracks.tsv", parts.present(1) ? parts.parts[1] : "");
  write("postings.tsv", parts.present(2) ? parts.parts[2] : "");
  std::set<std::string> keys;
  if (parts.present(3)) {
    std::string_view list = parts.parts[3];
    while (!list.empty()) {
      const std::size_t end = std::min(list.find('\n'), list.size());
      if (end > 0) keys.emplace(list.substr(0, end));
      list.remove_prefix(std::min(end + 1, list.size()));
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (const std::string& key : keys) entries.emplace_back(key, entries.size());
  // A small registry: the map stays correct, and the fuzzer does not clear megabytes per input.
  auto map_bytes = tesk::fst::build_map(entries, tesk::fst::BuilderOptions{1024});
  if (!map_bytes.ok()) tesk::fuzz::violated("sorted distinct keys build a map");

  const std::uint64_t before = process_admission_counter().load();
  const std::string failure = read_index(*map_bytes);
  if (!failure.empty()) check_message(failure);
  if (process_admission_counter().load() != before) tesk::fuzz::violated("the admission counter is released");
  return 0;
}
