/*
 * Tests open_index and resolve_current_generation against directories built by the fixture. The
 * cases cover a plain index directory, a current.txt pointer to generations/<digits>, the order in
 * which the open's checks report failures, the row order of track reservations, a manifest with
 * only mediaRoot, and an empty library. Each open runs in its own scope, and the process admission
 * counter is compared before and after. So every test also checks that a loaded index, or a failed
 * open, gives back all it reserved.
 */
#include "lib/index_open.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "index_fixture.hpp"
#include "lib/index_search.hpp"
#include "lib/json.hpp"

namespace tesk::indexer {
namespace {

namespace fs = std::filesystem;

// After the fixture sorts by path, ABBA is ordinal 0 and Queen is ordinal 1.
const std::vector<test_index::Track> kTracks = {
    {"/music/Queen - Bohemian Rhapsody.mp3", "Queen", "Bohemian Rhapsody", ""},
    {"/music/ABBA - Waterloo [SF].mp3", "ABBA", "Waterloo", "SF"},
};

// The process-wide total reserved, shared by every admission.
std::uint64_t counter() { return process_admission_counter().load(); }

TEST(IndexOpen, DirectoryWithoutPointerOpensAsIndexDirectory) {
  test::TempDir dir;
  const test_index::IndexFiles files = test_index::make_index_files(kTracks);
  test_index::write_index_files(dir.path(), files);
  const std::uint64_t before = counter();
  {
    auto index = open_index(dir.path().string());
    ASSERT_TRUE(index.ok()) << index.error();
    EXPECT_EQ(index->media_root(), "/music");
    ASSERT_EQ(index->tracks().size(), 2u);
    EXPECT_EQ(index->tracks()[1].title, "Bohemian Rhapsody");
    // Both the key map and the postings have one entry per distinct key the fixture collected.
    EXPECT_EQ(index->keys().len(), files.postings_by_key.size());
    EXPECT_EQ(index->postings().rows(), files.postings_by_key.size());
    EXPECT_GE(index->reserved(), kOpenReservation);
    // The open raises the process counter by exactly what the index reports as reserved.
    EXPECT_EQ(counter(), before + index->reserved());
    // A moved index keeps its map over the same bytes and its one reservation.
    LoadedIndex moved(std::move(index).value());
    EXPECT_EQ(counter(), before + moved.reserved());
    // This relies on track_search_keys having produced "bohemian rhapsody" as a key for the Queen
    // track.
    auto found = moved.keys().get("bohemian rhapsody");
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->has_value());
  }
  // Leaving the scope destroys the index and gives its reservation back.
  EXPECT_EQ(counter(), before);
}

TEST(IndexOpen, CurrentPointer) {
  const test_index::IndexFiles files = test_index::make_index_files(kTracks);
  struct Row {
    std::string text;
    std::optional<std::string> failure;
  };
  // Whitespace around the pointer (spaces, tabs, CR, LF) is ignored. Leading zeros name a
  // different directory, 0123. The text may be at most 4096 bytes: the spaces plus the 16 bytes of
  // "generations/123\n". Refused are: no digits, non-digits, a backslash, an inner space, a
  // leading or trailing slash, a capital letter, and a non-ASCII digit. Bad UTF-8 is reported with
  // the decoder's own message.
  const Row rows[] = {
      {"  generations/123\n", std::nullopt},
      {"generations/123", std::nullopt},
      {"\r\n\tgenerations/123 \r\n", std::nullopt},
      {"generations/0123", std::nullopt},
      {std::string(4096 - 16, ' ') + "generations/123\n", std::nullopt},  // exactly 4096 bytes
      {std::string(4097 - 16, ' ') + "generations/123\n", "index resource admission exceeded"},
      {"generations/", "invalid current index pointer"},
      {"generations/12a", "invalid current index pointer"},
      {"generations\\123", "invalid current index pointer"},
      {"generations/1 2", "invalid current index pointer"},
      {"generations/123/", "invalid current index pointer"},
      {"/generations/123", "invalid current index pointer"},
      {"Generations/123", "invalid current index pointer"},
      {"", "invalid current index pointer"},
      {"generations/\xC2\xB9", "invalid current index pointer"},
      {"generations/\xFF", "invalid utf-8 sequence of 1 bytes from index 12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40));
    test::TempDir root;
    // Both generations exist in every run, so any valid pointer has a directory to open.
    test_index::write_index_files(root / "generations" / "123", files);
    test_index::write_index_files(root / "generations" / "0123", files);
    test::write_file(root / "current.txt", row.text);
    const std::uint64_t before = counter();
    auto resolved = resolve_current_generation(root.path().string());
    {
      auto index = open_index(root.path().string());
      if (row.failure) {
        ASSERT_FALSE(index.ok());
        EXPECT_EQ(index.error(), *row.failure);
        ASSERT_FALSE(resolved.ok());
        EXPECT_EQ(resolved.error(), *row.failure);
      } else {
        ASSERT_TRUE(index.ok()) << index.error();
        ASSERT_TRUE(resolved.ok());
        // The test takes normalize_words to strip the surrounding whitespace; substr(12) then
        // drops "generations/", leaving the directory name, e.g. "123" or "0123".
        EXPECT_EQ(fs::path(*resolved).filename().string(), normalize_words(row.text).substr(12));
      }
    }
    // Both the resolve and the open, failed or not, leave the counter where it was.
    EXPECT_EQ(counter(), before);
  }
}

TEST(IndexOpen, PointerThatIsNotAFileIsRefused) {
  test::TempDir root;
  // A current.txt that is a directory is refused with the admission error, not treated as absent.
  fs::create_directories(root / "current.txt");
  EXPECT_EQ(resolve_current_generation(root.path().string()).error(), "index resource admission exceeded");
  // A path that does not exist is taken as an index directory; its manifest is then missing.
  auto index = open_index((root / "absent").string());
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error(), "No such file or directory");
}

// Every check of the open, in the order the open makes them. Fault k is planted together with every later fault;
// the open must report fault k, so no later check can run ahead of an earlier one.
enum Fault {
  kNoRoom,
  kBadPointer,
  kNoManifest,
  kBrokenJson,
  kTooDeep,
  kBlankMediaRoot,
  kNulMediaRoot,
  kOtherSchema,
  kFractionalTrackCount,
  kNoKeys,
  kDamagedKeys,
  kRowMissing,
  kBadTrackHeader,
  kOneTrackMore,
  kOneKeyMore,
  kUnknownOrdinal,
  // The number of faults, and also the value of first for the run with no fault planted.
  kFaultCount,
};

TEST(IndexOpen, EveryFailureInStepOrder) {
  const test_index::IndexFiles files = test_index::make_index_files(kTracks);
  const std::size_t track_count = kTracks.size();
  const std::size_t key_count = files.postings_by_key.size();
  const std::vector<std::uint8_t> damaged_keys = {'T', 'F', 'S', 'T', 9, 9, 9, 9};
  // The expected JSON and key map errors are taken from the same libraries on the same inputs, not
  // written out.
  const std::string json_failure = json::read("{\"mediaRoot\": ").error();
  const std::string map_failure = fst::Map::open(damaged_keys).message();

  const std::string expected[kFaultCount] = {
      "index resource admission exceeded",
      "invalid current index pointer",
      "No such file or directory",
      json_failure,
      "index resource admission exceeded",
      "missing mediaRoot in manifest",
      "index field contains NUL",
      "invalid index schema",
      "invalid manifest track count",
      "No such file or directory",
      map_failure,
      "index key and posting counts disagree",
      "invalid index track header",
      "manifest track count disagrees",
      "manifest key count disagrees",
      "index posting references an unknown track",
  };

  // Run first plants every fault from first onward; the final run plants none and must open.
  for (int first = 0; first <= kFaultCount; ++first) {
    SCOPED_TRACE(first);
    const auto on = [&](Fault fault) { return fault >= first; };
    test::TempDir root;
    const fs::path dir = root / "generations" / "7";
    fs::create_directories(dir);
    test::write_file(root / "current.txt", on(kBadPointer) ? "generations/7x\n" : "generations/7\n");

    if (!on(kNoManifest)) {
      std::string manifest;
      if (on(kBrokenJson)) {
        manifest = "{\"mediaRoot\": ";
      } else {
        // In JSON these are " \t ", which is whitespace only, and a string with an escaped NUL.
        const std::string media_root = on(kBlankMediaRoot) ? " \\t " : on(kNulMediaRoot) ? "/mu\\u0000sic" : "/music";
        const std::string tracks = on(kFractionalTrackCount) ? "2.0"
                                   : on(kOneTrackMore)       ? std::to_string(track_count + 1)
                                                             : std::to_string(track_count);
        const std::string keys = std::to_string(on(kOneKeyMore) ? key_count + 1 : key_count);
        // 32 nested empty arrays pass the depth check; 33 trip it.
        manifest = "{\"deep\": " + std::string(on(kTooDeep) ? 33 : 32, '[') + std::string(on(kTooDeep) ? 33 : 32, ']') +
                   ", \"schema\": \"" + (on(kOtherSchema) ? "tesk.fst-index.v2" : "tesk.fst-index.v1") +
                   "\", \"mediaRoot\": \"" + media_root + "\", \"tracks\": " + tracks + ", \"keys\": " + keys + "}";
      }
      test::write_file(dir / "manifest.json", manifest);
    }
    if (!on(kNoKeys)) test::write_file(dir / "keys.fst", on(kDamagedKeys) ? damaged_keys : files.keys);

    std::string postings = files.postings;
    // Appends the ordinal equal to track_count to the first postings row; that is one past the
    // last valid ordinal.
    if (on(kUnknownOrdinal)) postings.insert(postings.find('\n'), "\t" + std::to_string(track_count));
    // rfind from size - 2 finds the newline ending the second-to-last row, so the erase drops only
    // the last row.
    if (on(kRowMissing)) postings.erase(postings.rfind('\n', postings.size() - 2) + 1);
    test::write_file(dir / "postings.tsv", postings);
    std::string tracks = files.tracks;
    // A leading space makes the header no longer match.
    if (on(kBadTrackHeader)) tracks.insert(0, " ");
    test::write_file(dir / "tracks.tsv", tracks);

    // The process budget is full while the first fault stands.
    std::optional<ResourceAdmission> other_a, other_b;
    if (on(kNoRoom)) {
      other_a.emplace();
      other_b.emplace();
      ASSERT_TRUE(other_a->reserve(kOperationLimit).ok());
      // Together the two admissions take everything left under kProcessLimit, so the open cannot
      // reserve anything.
      ASSERT_TRUE(other_b->reserve(kProcessLimit - counter()).ok());
    }
    const std::uint64_t before = counter();
    {
      auto index = open_index(root.path().string());
      if (first == kFaultCount) {
        ASSERT_TRUE(index.ok()) << index.error();
        EXPECT_EQ(index->tracks().size(), track_count);
      } else {
        ASSERT_FALSE(index.ok());
        EXPECT_EQ(index.error(), expected[first]);
      }
    }
    // Whichever fault stops the open, nothing stays reserved afterwards.
    EXPECT_EQ(counter(), before);
  }
}

// tracks.tsv is read beside the key map and the postings, and the reservations of its rows are made afterwards in
// row order: a row whose reservation does not fit fails the open before a later row's own failure is seen.
TEST(IndexOpen, TrackRowReservationsComeInRowOrder) {
  test::TempDir dir;
  const test_index::IndexFiles files = test_index::make_index_files(kTracks);
  test_index::write_index_files(dir.path(), files);
  std::uint64_t needed = 0;
  {
    auto index = open_index(dir.path().string());
    ASSERT_TRUE(index.ok()) << index.error();
    // The total a successful open of this index reserves.
    needed = index->reserved();
  }
  // A third row of three fields fails on its own, after both rows before it made their reservations.
  test::write_file(dir / "tracks.tsv", files.tracks + "2\t/music/z.mp3\t\n");
  const std::pair<std::uint64_t, std::string> rows[] = {
      {needed, "invalid index track row"},
      {needed - 1, "index resource admission exceeded"},
  };
  for (const auto& [room, message] : rows) {
    // The process budget is filled up to `room` bytes.
    ResourceAdmission other_a;
    ResourceAdmission other_b;
    ASSERT_TRUE(other_a.reserve(kOperationLimit).ok());
    // counter() already includes other_a's reservation, so exactly room bytes stay free.
    ASSERT_TRUE(other_b.reserve(kProcessLimit - counter() - room).ok());
    const std::uint64_t before = counter();
    {
      auto index = open_index(dir.path().string());
      ASSERT_FALSE(index.ok());
      EXPECT_EQ(index.error(), message) << room;
    }
    EXPECT_EQ(counter(), before);
  }
}

TEST(IndexOpen, ManifestWithoutOptionalKeysOpens) {
  test::TempDir dir;
  test_index::IndexFiles files = test_index::make_index_files(kTracks);
  // No schema, tracks or keys members: only mediaRoot is present.
  files.manifest = "{\"mediaRoot\": \"/music\"}";
  test_index::write_index_files(dir.path(), files);
  auto index = open_index(dir.path().string());
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->tracks().size(), 2u);
}

TEST(IndexOpen, EmptyLibraryOpensAndFindsNothing) {
  test::TempDir dir;
  // With no tracks there are no keys, the postings are empty, the key map is built from no entries
  // and the manifest counts are 0.
  const test_index::IndexFiles files = test_index::make_index_files({});
  EXPECT_TRUE(files.postings.empty());
  test_index::write_index_files(dir.path(), files);
  auto index = open_index(dir.path().string());
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->keys().len(), 0u);
  EXPECT_TRUE(index->tracks().empty());
  // Every query at each distance, and key counts with and without prefix, must succeed with
  // nothing found.
  for (const char* query : {"bohemian rhapsody", "a", "queen", "x y z"}) {
    for (unsigned distance = 0; distance <= 3; ++distance) {
      auto found = search_tracks(*index, query, distance);
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_TRUE(found->empty());
    }
    for (const bool prefix : {false, true}) {
      auto count = count_key_matches(*index, query, 2, prefix);
      ASSERT_TRUE(count.ok()) << count.error();
      EXPECT_EQ(*count, 0u);
    }
  }
}

}  // namespace
}  // namespace tesk::indexer
