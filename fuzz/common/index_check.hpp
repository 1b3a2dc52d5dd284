/*
 * Reads the manifest, keys.fst, postings.tsv and tracks.tsv back in that order and checks them
 * against the build's `BuildStats` and against each other. Any mismatch goes to `violated` with a
 * short sentence. The steps must run in this order: the opened map feeds the postings read, and
 * the manifest's media root feeds the tracks read.
 */
#pragma once
// The invariants of a written index directory: its four files read back through the index readers with every check
// between them, posting lists rising strictly and tracks ordered by path.

#include <filesystem>

#include "fst/fst.hpp"
#include "fuzz_common.hpp"
#include "lib/bounded_read.hpp"
#include "lib/index_build.hpp"
#include "lib/index_format.hpp"

namespace tesk::fuzz {

inline void check_index_directory(const std::filesystem::path& dir, const indexer::BuildStats& stats) {
  // One admission object is passed to every bounded file read below, so the three reads share it.
  indexer::ResourceAdmission admission;
  auto text = indexer::read_bounded_text((dir / "manifest.json").string(), indexer::kManifestLimit);
  if (!text.ok()) violated("manifest reads back");
  auto manifest = json::read(*text);
  if (!manifest.ok() || !indexer::check_manifest_depth(*manifest).ok()) violated("manifest is JSON");
  const auto& top = manifest->as_object();
  auto root = indexer::manifest_media_root(*manifest);
  if (!root.ok() || !indexer::check_manifest_schema(top.get("schema")).ok()) violated("manifest fields");
  auto map_bytes = indexer::read_bounded_file((dir / "keys.fst").string(), indexer::kKeysFileLimit, admission);
  // The byte count must equal `stats.index_bytes`, so a short or padded keys.fst fails here before
  // it is opened.
  if (!map_bytes.ok() || map_bytes->size() != stats.index_bytes) violated("keys.fst reads back");
  auto map = fst::Map::open(*map_bytes);
  if (!map.ok() || map->len() != stats.keys) violated("keys.fst opens");
  if (!indexer::check_manifest_key_count(top.get("keys"), map->len()).ok()) violated("manifest key count");
  auto postings = indexer::read_postings_table((dir / "postings.tsv").string(), *map, admission);
  if (!postings.ok()) violated("postings.tsv reads back");
  auto tracks = indexer::read_tracks_table((dir / "tracks.tsv").string(), *root, admission);
  if (!tracks.ok() || tracks->size() != stats.tracks) violated("tracks.tsv reads back");
  auto count = indexer::check_manifest_track_count(top.get("tracks"));
  if (!count.ok() || *count != tracks->size()) violated("manifest track count");
  // Ordinals index into the tracks table: with 3 tracks, ordinal 3 fails.
  for (const std::uint32_t ordinal : postings->ordinals) {
    if (ordinal >= tracks->size()) violated("postings name known tracks");
  }
  for (std::size_t r = 0; r < postings->rows(); ++r) {
    const auto row = postings->row(r);
    for (std::size_t i = 1; i < row.size(); ++i) {
      // Using `>=` also rejects duplicates, so a row of 5, 5 fails as well as 6, 5.
      if (row[i - 1] >= row[i]) violated("posting lists rise strictly");
    }
  }
  for (std::size_t i = 1; i < tracks->size(); ++i) {
    // Paths compare as strings, so two tracks with the same path fail too.
    if ((*tracks)[i - 1].media_path >= (*tracks)[i].media_path) violated("tracks ordered by path");
  }
}

}  // namespace tesk::fuzz
