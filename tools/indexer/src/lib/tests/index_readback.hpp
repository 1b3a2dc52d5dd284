#pragma once
// An index directory read back with the index's own readers and every check between its four files, for the
// tests of everything that writes one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fst/fst.hpp"
#include "lib/admission.hpp"
#include "lib/bounded_read.hpp"
#include "lib/index_format.hpp"
#include "lib/json.hpp"
#include "support.hpp"

namespace tesk::indexer {

inline std::string text_of(const std::filesystem::path& path) {
  const auto bytes = test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

using PostingRows = std::vector<std::pair<std::string, std::vector<std::uint32_t>>>;

// An index read back with the index's own readers and every check between its files.
struct ReadBack {
  json::Value manifest;
  std::vector<TrackRecord> tracks;
  PostingRows postings;
};

inline ReadBack read_index(const std::filesystem::path& dir) {
  ReadBack index;
  auto manifest = json::read(text_of(dir / "manifest.json"));
  EXPECT_TRUE(manifest.ok());
  index.manifest = *manifest;
  EXPECT_TRUE(check_manifest_depth(index.manifest).ok());
  EXPECT_TRUE(check_manifest_schema(index.manifest.as_object().get("schema")).ok());
  auto root = manifest_media_root(index.manifest);
  EXPECT_TRUE(root.ok());

  ResourceAdmission admission;
  auto map_bytes = read_bounded_file((dir / "keys.fst").string(), kKeysFileLimit, admission);
  EXPECT_TRUE(map_bytes.ok()) << map_bytes.error();
  auto map = fst::Map::open(*map_bytes);
  EXPECT_TRUE(map.ok()) << map.message();
  auto postings = read_postings_table((dir / "postings.tsv").string(), *map, admission);
  EXPECT_TRUE(postings.ok()) << postings.error();
  auto tracks = read_tracks_table((dir / "tracks.tsv").string(), *root, admission);
  EXPECT_TRUE(tracks.ok()) << tracks.error();
  if (!postings.ok() || !tracks.ok()) return index;

  auto count = check_manifest_track_count(index.manifest.as_object().get("tracks"));
  EXPECT_TRUE(count.ok() && *count == tracks->size());
  EXPECT_TRUE(check_manifest_key_count(index.manifest.as_object().get("keys"), map->len()).ok());
  EXPECT_EQ(index.manifest.as_object().get("indexBytes").as_uint(), map_bytes->size());

  // The map's keys in order carry the row numbers 0 … keys − 1.
  fst::AllKeysAutomaton all;
  std::uint64_t units = 1u << 30;
  fst::Stream keys(*map, all, units);
  for (std::size_t r = 0;; ++r) {
    auto step = keys.next();
    EXPECT_TRUE(step.ok());
    if (!step.ok() || *step != fst::Stream::Step::key) {
      EXPECT_EQ(r, postings->rows());
      break;
    }
    EXPECT_EQ(keys.value(), r);
    const auto row = postings->row(r);
    for (const std::uint32_t ordinal : row) EXPECT_LT(ordinal, tracks->size());
    index.postings.emplace_back(std::string(keys.key()), std::vector<std::uint32_t>(row.begin(), row.end()));
  }
  index.tracks = std::move(*tracks);
  return index;
}

}  // namespace tesk::indexer
