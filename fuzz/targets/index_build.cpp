// Fuzzes the index build over hand-made track lists: each input line is one record handed over by a root's walk,
// "<root digit><media>\t<cdg>\t<artist>\t<title>\t<provider>", under three roots made in a temporary folder, with
// the track bound lowered so that bounds are reached too. A failure is one line of text; a success is an index
// whose four files pass the index readers with every check between them; the admission counter returns to where
// it was.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "fuzz_common.hpp"
#include "lib/bounded_read.hpp"
#include "lib/index_build.hpp"
#include "lib/index_format.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tesk-fuzz-build-" + std::to_string(::getpid()));
    for (const char* root : {"r0", "r1", "r1/r2"}) fs::create_directories(d / root);
    return fs::canonical(d);
  }();
  return dir;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

void check_message(const std::string& message) {
  if (message.empty() || message.find('\n') != std::string::npos) tesk::fuzz::violated("one line of failure text");
}

void check_index(const fs::path& dir, const BuildStats& stats) {
  ResourceAdmission admission;
  auto text = read_bounded_text((dir / "manifest.json").string(), kManifestLimit);
  if (!text.ok()) tesk::fuzz::violated("manifest reads back");
  auto manifest = tesk::json::read(*text);
  if (!manifest.ok() || !check_manifest_depth(*manifest).ok()) tesk::fuzz::violated("manifest is JSON");
  const auto& top = manifest->as_object();
  auto root = manifest_media_root(*manifest);
  if (!root.ok() || !check_manifest_schema(top.get("schema")).ok()) tesk::fuzz::violated("manifest fields");
  auto map_bytes = read_bounded_file((dir / "keys.fst").string(), kKeysFileLimit, admission);
  if (!map_bytes.ok() || map_bytes->size() != stats.index_bytes) tesk::fuzz::violated("keys.fst reads back");
  auto map = tesk::fst::Map::open(*map_bytes);
  if (!map.ok() || map->len() != stats.keys) tesk::fuzz::violated("keys.fst opens");
  if (!check_manifest_key_count(top.get("keys"), map->len()).ok()) tesk::fuzz::violated("manifest key count");
  auto postings = read_postings_table((dir / "postings.tsv").string(), *map, admission);
  if (!postings.ok()) tesk::fuzz::violated("postings.tsv reads back");
  auto tracks = read_tracks_table((dir / "tracks.tsv").string(), *root, admission);
  if (!tracks.ok() || tracks->size() != stats.tracks) tesk::fuzz::violated("tracks.tsv reads back");
  auto count = check_manifest_track_count(top.get("tracks"));
  if (!count.ok() || *count != tracks->size()) tesk::fuzz::violated("manifest track count");
  for (const std::uint32_t ordinal : postings->ordinals) {
    if (ordinal >= tracks->size()) tesk::fuzz::violated("postings name known tracks");
  }
  for (std::size_t r = 0; r < postings->rows(); ++r) {
    const auto row = postings->row(r);
    for (std::size_t i = 1; i < row.size(); ++i) {
      if (row[i - 1] >= row[i]) tesk::fuzz::violated("posting lists rise strictly");
    }
  }
  for (std::size_t i = 1; i < tracks->size(); ++i) {
    if ((*tracks)[i - 1].media_path >= (*tracks)[i].media_path) tesk::fuzz::violated("tracks ordered by path");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string roots[] = {(folder() / "r0").string(), (folder() / "r1").string(),
                               (folder() / "r1/r2").string()};
  std::map<std::string, std::vector<TrackRecord>> library;
  for (const std::string& line : split(input, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> fields = split(std::string_view(line).substr(1), '\t');
    fields.resize(5);
    TrackRecord record{fields[0], fields[1], fields[2], fields[3], fields[4], 0};
    library[roots[static_cast<unsigned char>(line[0]) % 3]].push_back(std::move(record));
  }
  const RootWalk walk = [&](std::string_view root, std::size_t, std::size_t, std::uint64_t,
                            ResourceAdmission&) -> tesk::Result<std::vector<TrackRecord>> {
    return library[std::string(root)];
  };
  BuildLimits limits;
  limits.tracks = 24;
  limits.keys_file_bytes = 1 << 20;
  const std::uint64_t before = process_admission_counter().load();
  const fs::path out = folder() / "index";
  auto stats = build_index(roots, out.string(), walk, limits);
  if (process_admission_counter().load() != before) tesk::fuzz::violated("admission released");
  if (!stats.ok()) {
    check_message(stats.error());
    return 0;
  }
  check_index(out, *stats);
  if (process_admission_counter().load() != before) tesk::fuzz::violated("admission released");
  return 0;
}
