// Opening and searching indexes that the index build made from a library of ffmpeg-made tracks, walked by the
// program's own walk; some are then damaged by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "lib/admission.hpp"
#include "lib/index_build.hpp"
#include "lib/index_open.hpp"
#include "lib/index_search.hpp"
#include "lib/json.hpp"
#include "lib/search_keys.hpp"
#include "main/media_walk.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

namespace fs = std::filesystem;

// Five songs by three artists; the suite setup files each under a folder named by the text before
// " - ", so Queen and ABBA get two files each and Bon Jovi one, and the build must report exactly
// five tracks.
const std::vector<std::string> kSongs = {"Queen - Bohemian Rhapsody", "Queen - Under Pressure", "ABBA - Waterloo",
                                         "ABBA - Mamma Mia", "Bon Jovi - Livin On A Prayer"};

std::string text_of(const fs::path& path) { return test::text_of(test::read_file(path)); }

// Only the first occurrence is replaced; when the text is absent, the failed assertion ends this
// helper (not the calling test), and the test is marked failed with the missing text shown.
void replace_in_file(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = text_of(path);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  test::write_file(path, text);
}

// Fits scan_media_root, with its default walk limits, to the RootWalk shape, and builds an index
// from this single root.
Result<BuildStats> build_with_walk(const std::string& root, const std::string& out) {
  const RootWalk walk = [](std::string_view r, std::size_t i, std::size_t n, std::uint64_t so_far,
                           ResourceAdmission& admission) { return scan_media_root(r, i, n, so_far, admission); };
  const std::vector<std::string> roots = {root};
  return build_index(roots, out, walk);
}

// One library and its index for the whole suite; each test works on its own copy.
class BuiltIndex : public ::testing::Test {
 protected:
  // Allocated in SetUpTestSuite and deleted in TearDownTestSuite, so the library and its built
  // index live across every test of the suite.
  static inline test::TempDir* shared = nullptr;
  static inline std::string built;  // the index directory the build wrote
  static inline bool have_ffmpeg = false;

  static void SetUpTestSuite() {
    shared = new test::TempDir;
    have_ffmpeg = test::have_tool("ffmpeg");
    // Without ffmpeg nothing is built and built stays empty; SetUp then skips every test, so no
    // test reads it.
    if (!have_ffmpeg) return;
    const fs::path media = fs::canonical(shared->path()) / "media";
    for (const std::string& song : kSongs) {
      // For example "ABBA - Waterloo" becomes media/ABBA/ABBA - Waterloo.mp3.
      const fs::path file = media / song.substr(0, song.find(" - ")) / (song + ".mp3");
      fs::create_directories(file.parent_path());
      ASSERT_TRUE(test::mp3_made(file, ""));
    }
    built = (fs::canonical(shared->path()) / "index").string();
    auto stats = build_with_walk(media.string(), built);
    ASSERT_TRUE(stats.ok()) << stats.error();
    ASSERT_EQ(stats->tracks, kSongs.size());
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  test::TempDir tmp;
  // The process-wide admission counter at SetUp; by TearDown the test body's objects are gone, so
  // an equal count shows that everything they reserved was given back.
  std::uint64_t counter_before = 0;

  void SetUp() override {
    if (!have_ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
    counter_before = process_admission_counter().load();
  }
  void TearDown() override { EXPECT_EQ(process_admission_counter().load(), counter_before); }

  // A copy of the built index as generation 7 of an index root; returns the root.
  std::string root_copy(const std::string& name = "root") {
    // Each name gives a separate root inside the test's own directory, so one test can hold
    // several damaged copies side by side.
    const fs::path root = fs::canonical(tmp.path()) / name;
    fs::create_directories(root / "generations");
    fs::copy(built, root / "generations" / "7", fs::copy_options::recursive);
    // The pointer names the generation relative to the root, with a trailing newline.
    test::write_file(root / "current.txt", "generations/7\n");
    return root.string();
  }
  // A linear search by title; a title not found records a failure and gives ordinal 0, which the
  // caller's comparison then also fails on.
  std::uint32_t ordinal_of(const LoadedIndex& index, const std::string& title) {
    for (const TrackRecord& track : index.tracks()) {
      if (track.title == title) return track.ordinal;
    }
    ADD_FAILURE() << title;
    return 0;
  }
};

TEST_F(BuiltIndex, OpenFailuresComeInStepOrder) {
  // The expected message comes from the fst library itself for a 3-byte map, so the test does not
  // depend on its wording; the JSON message below is taken the same way.
  const auto truncated_map_message = [] {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    auto map = fst::Map::open(bytes);
    return map.ok() ? std::string() : std::string(map.message());
  }();
  ASSERT_FALSE(truncated_map_message.empty());
  const auto broken_json = json::read("{\"schema\":");
  ASSERT_FALSE(broken_json.ok());
  const std::string json_message = broken_json.error();
  struct Fault {
    std::string message;
    std::function<void(const fs::path& root, const fs::path& gen)> plant;
  };
  // Listed in the order the open checks them: pointer, manifest JSON, schema, key map, tracks
  // header, track count, key count.
  const std::vector<Fault> faults = {
      {"invalid current index pointer",
       [](const fs::path& root, const fs::path&) { test::write_file(root / "current.txt", "generations/\n"); }},
      {json_message,
       [](const fs::path&, const fs::path& gen) { test::write_file(gen / "manifest.json", "{\"schema\":"); }},
      {"invalid index schema",
       [](const fs::path&, const fs::path& gen) {
         replace_in_file(gen / "manifest.json", "tesk.fst-index.v1", "tesk.fst-index.v2");
       }},
      {truncated_map_message,
       [](const fs::path&, const fs::path& gen) { test::write_file(gen / "keys.fst", test::Bytes{1, 2, 3}); }},
      {"invalid index track header",
       [](const fs::path&, const fs::path& gen) { replace_in_file(gen / "tracks.tsv", "ordinal\t", "Ordinal\t"); }},
      {"manifest track count disagrees",
       [](const fs::path&, const fs::path& gen) {
         // The built manifest must hold "\"tracks\": 5," with five songs; otherwise
         // replace_in_file fails the test.
         replace_in_file(gen / "manifest.json", "\"tracks\": 5,", "\"tracks\": 6,");
       }},
      {"manifest key count disagrees",
       [](const fs::path&, const fs::path& gen) { replace_in_file(gen / "manifest.json", "\"keys\": ", "\"keys\": 1"); }},
  };
  // Fault k planted together with every later one: the open reports fault k. With the tracks header damaged and
  // the track count raised, the header is reported: the count is compared only after both tables were read.
  for (std::size_t k = 0; k <= faults.size(); ++k) {
    const std::string root = root_copy("round" + std::to_string(k));
    // Planted from the last fault down to k: for k = 5 only faults 6 and 5 are planted, and for k
    // = 7 none, the clean open. Going downward lets the manifest edits of faults 6 and 5 find
    // their text before fault 1 overwrites the whole manifest.
    for (std::size_t later = faults.size(); later-- > k;) faults[later].plant(root, fs::path(root) / "generations" / "7");
    const std::uint64_t before = process_admission_counter().load();
    auto opened = open_index(root);
    if (k == faults.size()) {
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_EQ(opened->tracks().size(), kSongs.size());
      continue;
    }
    ASSERT_FALSE(opened.ok()) << k;
    EXPECT_EQ(opened.error(), faults[k].message) << k;
    // A failed open leaves the admission counter where it was.
    EXPECT_EQ(process_admission_counter().load(), before) << k;
  }
}

TEST_F(BuiltIndex, CurrentPointerForms) {
  const std::string root = root_copy();
  // Renamed so every pointer row names a multi-digit generation.
  fs::rename(fs::path(root) / "generations" / "7", fs::path(root) / "generations" / "123");
  const struct {
    std::string pointer;
    std::string message;  // empty: opens
  } rows[] = {
      {"  generations/123\n", ""},
      {"generations/123", ""},
      {"generations/", "invalid current index pointer"},
      {"generations/12a\n", "invalid current index pointer"},
      {"generations\\123\n", "invalid current index pointer"},
      {"generations/123" + std::string(4096 - 15, ' '), ""},
      {"generations/123" + std::string(4097 - 15, ' '), "index resource admission exceeded"},
  };
  for (const auto& row : rows) {
    test::write_file(fs::path(root) / "current.txt", row.pointer);
    const std::uint64_t before = process_admission_counter().load();
    auto opened = open_index(root);
    if (row.message.empty()) {
      EXPECT_TRUE(opened.ok()) << row.pointer.size() << " " << (opened.ok() ? "" : opened.error());
    } else {
      ASSERT_FALSE(opened.ok()) << row.pointer;
      EXPECT_EQ(opened.error(), row.message);
      EXPECT_EQ(process_admission_counter().load(), before);
    }
  }
}

TEST_F(BuiltIndex, TheEmptyLibraryOpensAndFindsNothing) {
  const fs::path media = fs::canonical(tmp.path()) / "empty";
  fs::create_directories(media);
  auto stats = build_with_walk(media.string(), (fs::canonical(tmp.path()) / "index").string());
  ASSERT_TRUE(stats.ok()) << stats.error();
  auto index = open_index((fs::canonical(tmp.path()) / "index").string());
  ASSERT_TRUE(index.ok()) << index.error();
  // Every distance from 0 to 7 with each query, both as a whole search and as prefix and exact key
  // counts.
  for (unsigned distance = 0; distance <= 7; ++distance) {
    for (const std::string query : {"queen", "bohemian rapsody", "a"}) {
      auto found = search_tracks(*index, query, distance);
      ASSERT_TRUE(found.ok());
      EXPECT_TRUE(found->empty());
      for (const bool prefix : {true, false}) {
        auto count = count_key_matches(*index, query, distance, prefix);
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(*count, 0u);
      }
    }
  }
}

// The bounded edit distance of two byte strings: a value above the limit stands for "too far".
unsigned edit_distance(std::string_view a, std::string_view b, unsigned limit) {
  // One row of the edit-distance table: after outer step i, row[j] is the distance between the
  // first i bytes of a and the first j of b; diagonal keeps the previous row's value at j - 1.
  std::vector<unsigned> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<unsigned>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    unsigned diagonal = row[0];
    row[0] = static_cast<unsigned>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const unsigned up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = up;
    }
  }
  // Values beyond the limit are clamped to limit + 1: "abc" against "abd" at limit 0 gives 1,
  // meaning too far.
  return std::min(row[b.size()], limit + 1);
}

std::vector<std::string> all_keys(const LoadedIndex& index) {
  fst::AllKeysAutomaton all;
  // A budget of 2^30 units for the walk; an error or a non-key step ends the loop, so a failure
  // yields fewer keys rather than an error.
  std::uint64_t units = 1u << 30;
  fst::Stream stream(index.keys(), all, units);
  std::vector<std::string> keys;
  for (;;) {
    auto step = stream.next();
    if (!step.ok() || *step != fst::Stream::Step::key) break;
    keys.emplace_back(stream.key());
  }
  return keys;
}

// The tracks a brute-force scan finds: every key against every candidate of the query.
std::set<std::uint32_t> scan(const LoadedIndex& index, const std::vector<std::string>& keys, std::string_view query,
                             unsigned distance) {
  std::set<std::uint32_t> found;
  // Distances above kMaxSearchDistance are compared at that cap.
  const unsigned limit = std::min(distance, kMaxSearchDistance);
  for (const std::string& candidate : search_candidates(normalize_words(query))) {
    for (std::size_t row = 0; row < keys.size(); ++row) {
      // keys is in stream order, and its row number is used as the postings row of that key.
      if (edit_distance(candidate, keys[row], limit) > limit) continue;
      for (const std::uint32_t ordinal : index.postings().row(row)) found.insert(ordinal);
    }
  }
  return found;
}

TEST_F(BuiltIndex, SearchFindsMisspelledAndReorderedTitles) {
  auto index = open_index(built);
  ASSERT_TRUE(index.ok()) << index.error();
  const std::uint32_t queen = ordinal_of(*index, "Bohemian Rhapsody");
  const auto found = [&](std::string_view query, unsigned distance) {
    auto result = search_tracks(*index, query, distance);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? *result : std::vector<std::uint32_t>{};
  };
  EXPECT_EQ(found("bohemian rapsody", 2), std::vector<std::uint32_t>{queen});
  // Case and punctuation are dropped and the words reordered, matching the key of the words in
  // sorted order within one edit.
  EXPECT_EQ(found("Rhapsody, Queen!", 1), std::vector<std::uint32_t>{queen});  // through the sorted-word key
  EXPECT_EQ(found("bohemian rhapsody", 0), std::vector<std::uint32_t>{queen});
  // At distance 0 a single wrong letter finds nothing.
  EXPECT_TRUE(found("bohemian rhapsodi", 0).empty());
  EXPECT_TRUE(found("...!?", 2).empty());
  for (const std::string query : {"bohemain rapsodyy", "waterlooo", "queen under presure", "mama mia"}) {
    EXPECT_EQ(found(query, 7), found(query, 3)) << query;
  }

  // Two keys of one track ("queen under pressure" and "under pressure queen" both within reach) give it once.
  const std::vector<std::uint32_t> pressure = found("queen under pressure", 3);
  EXPECT_EQ(std::count(pressure.begin(), pressure.end(), ordinal_of(*index, "Under Pressure")), 1);
  EXPECT_EQ(std::set<std::uint32_t>(pressure.begin(), pressure.end()).size(), pressure.size());
  EXPECT_EQ(search_candidates(normalize_words("nine eight seven six five four three two one")).size(), 2u);  // no pairs

  // By prefix one word matches every key that begins with it, counted as keys.
  const std::vector<std::string> keys = all_keys(*index);
  // rfind from position 0 tests whether the key starts with "queen".
  const auto starting = static_cast<std::uint64_t>(
      std::count_if(keys.begin(), keys.end(), [](const std::string& key) { return key.rfind("queen", 0) == 0; }));
  EXPECT_GT(starting, 2u);
  auto prefix = count_key_matches(*index, "queen", 0, true);
  ASSERT_TRUE(prefix.ok());
  EXPECT_EQ(*prefix, starting);

  // A 1024-byte query is admitted; one byte more is refused before any search.
  EXPECT_TRUE(search_tracks(*index, std::string(1024, 'q'), 2).ok());
  auto overlong = search_tracks(*index, std::string(1025, 'q'), 2);
  ASSERT_FALSE(overlong.ok());
  EXPECT_EQ(overlong.error(), "index resource admission exceeded");
}

TEST_F(BuiltIndex, EachSearchBudgetFailsTheSearch) {
  auto index = open_index(built);
  ASSERT_TRUE(index.ok());
  // Each budget set is lowered alone, the others keeping their defaults, and each alone must fail
  // the same search.
  SearchBudgets transitions;
  transitions.transitions = 3;
  SearchBudgets matched;
  matched.matched_keys = 0;
  SearchBudgets visits;
  visits.posting_visits = 0;
  SearchBudgets states;
  states.automaton_states = 2;
  for (const SearchBudgets& budgets : {transitions, matched, visits, states}) {
    auto result = search_tracks(*index, "bohemian rapsody", 2, budgets);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "index search work budget exceeded");
  }
  // A fixed seed keeps the query reproducible: 1024 random letters as one word at distance 3
  // exceed the default work budget.
  std::mt19937 random(7);
  std::string long_query;
  for (int i = 0; i < 1024; ++i) long_query.push_back(static_cast<char>('a' + random() % 26));
  auto refused = search_tracks(*index, long_query, 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "index search work budget exceeded");
}

TEST_F(BuiltIndex, SeededQueriesEqualABruteForceScan) {
  auto index = open_index(built);
  ASSERT_TRUE(index.ok());
  const std::vector<std::string> keys = all_keys(*index);
  std::mt19937 random(2024);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz ";
  // Sixty rounds: a random track's title, or artist and title, given 0 to 2 random edits and
  // searched at distance 0 to 3, compared as sets with the brute-force scan.
  for (int round = 0; round < 60; ++round) {
    const TrackRecord& track = index->tracks()[random() % index->tracks().size()];
    std::string query = random() % 2 == 0 ? track.title : track.artist + " " + track.title;
    for (unsigned edits = random() % 3; edits > 0; --edits) {
      // at can equal the length, where only an insertion applies; erase and replace are skipped
      // there.
      const std::size_t at = random() % (query.size() + 1);
      switch (random() % 3) {
        case 0: query.insert(at, 1, letters[random() % letters.size()]); break;
        case 1: if (at < query.size()) query.erase(at, 1); break;
        default: if (at < query.size()) query[at] = letters[random() % letters.size()]; break;
      }
    }
    const unsigned distance = random() % 4;
    auto result = search_tracks(*index, query, distance);
    ASSERT_TRUE(result.ok()) << query << ": " << result.error();
    EXPECT_EQ(std::set<std::uint32_t>(result->begin(), result->end()), scan(*index, keys, query, distance))
        << query << " at " << distance;
  }
}

}  // namespace
}  // namespace tesk::indexer
