/*
 * Builds an index in memory from a list of tracks and then writes it out as files. The tracks are
 * sorted by media path, so a track's ordinal is its place in that order. Each track's keys are
 * gathered into one sorted key-to-ordinals map. From that map come postings.tsv, the key map
 * entries (each key's value is its postings row number) and a manifest whose counts agree. Tests
 * may change an IndexFiles between make_index_files and write_index_files to plant faults.
 */
#pragma once
// Small index directories written by hand for the open and search tests: the four files made from a list of
// tracks, with each track's keys taken from track_search_keys and keys.fst built by the map library.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "lib/index_format.hpp"
#include "lib/search_keys.hpp"
#include "providers/providers.hpp"
#include "support.hpp"

namespace tesk::indexer::test_index {

struct Track {
  std::string media_path;  // absolute; the tracks are numbered in ascending order of these
  std::string artist;
  std::string title;
  std::string provider;
};

struct IndexFiles {
  std::string manifest;
  std::string tracks;
  std::string postings;
  std::vector<std::uint8_t> keys;
  // std::map and std::set keep keys and ordinals ascending and hold each only once, so a key
  // produced twice for one track records that ordinal once.
  std::map<std::string, std::set<std::uint32_t>> postings_by_key;  // key → ordinals, keys ascending
};

// media_root and the counts are pasted into the JSON text as they are, with no escaping.
inline std::string manifest_text(const std::string& media_root, std::size_t tracks, std::size_t keys) {
  return "{\n  \"schema\": \"tesk.fst-index.v1\",\n  \"mediaRoot\": \"" + media_root + "\",\n  \"tracks\": " +
         std::to_string(tracks) + ",\n  \"keys\": " + std::to_string(keys) + "\n}\n";
}

inline IndexFiles make_index_files(std::vector<Track> tracks, const std::string& media_root = "/music") {
  // The vector is taken by value, so sorting does not touch the caller's list. With "/music/ABBA…"
  // and "/music/Queen…", ABBA gets ordinal 0 and Queen gets 1.
  std::sort(tracks.begin(), tracks.end(),
            [](const Track& a, const Track& b) { return a.media_path < b.media_path; });
  IndexFiles files;
  files.tracks = std::string(kTracksHeader) + "\n";
  for (std::uint32_t ordinal = 0; ordinal < tracks.size(); ++ordinal) {
    const Track& track = tracks[ordinal];
    // The empty field between the media path and the artist is the cdg column. The provider is
    // written without escaping.
    files.tracks += std::to_string(ordinal) + "\t" + escape_tsv_field(track.media_path) + "\t\t" +
                    escape_tsv_field(track.artist) + "\t" + escape_tsv_field(track.title) + "\t" + track.provider +
                    "\n";
    // Every key the call reports for this track adds this track's ordinal under that key.
    const Status made = track_search_keys({track.media_path, track.artist, track.title, track.provider},
                                          providers::provider_catalog(), [&](std::string_view key) -> Status {
                                            files.postings_by_key[std::string(key)].insert(ordinal);
                                            return {};
                                          });
    // EXPECT rather than ASSERT, so a failed key build is reported and the build carries on.
    EXPECT_TRUE(made.ok());
  }
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (const auto& [key, ordinals] : files.postings_by_key) {
    files.postings += key;
    for (const std::uint32_t ordinal : ordinals) files.postings += "\t" + std::to_string(ordinal);
    files.postings += "\n";
    // entries.size() before the emplace equals the number of postings rows already written, so
    // each key maps to its own row number. Iterating the std::map hands keys to build_map in
    // ascending order.
    entries.emplace_back(key, entries.size());
  }
  auto built = fst::build_map(entries);
  EXPECT_TRUE(built.ok());
  files.keys = *built;
  // The track count is read after the sort; sorting does not change it.
  files.manifest = manifest_text(media_root, tracks.size(), entries.size());
  return files;
}

inline void write_index_files(const std::filesystem::path& dir, const IndexFiles& files) {
  // Creates the directory and any missing parents before the four files are written.
  std::filesystem::create_directories(dir);
  test::write_file(dir / "manifest.json", files.manifest);
  test::write_file(dir / "tracks.tsv", files.tracks);
  test::write_file(dir / "postings.tsv", files.postings);
  test::write_file(dir / "keys.fst", files.keys);
}

}  // namespace tesk::indexer::test_index
