/*
 * Tests the search over a loaded index: misspelled and reordered queries, the distance cap, query
 * length and NUL refusal, prefix counts, the candidates a query yields, each work budget and how
 * posting rows resolve to tracks. The fixture writes a small library's index files into a
 * temporary directory and opens them with open_index; `files` keeps the key and posting maps the
 * files were made from, and the tests read their expected values from it. Several tests hold
 * search_index to `scan`, a brute-force pass over every key with its own bounded edit distance.
 * The tests take a key's position in postings_by_key as its row number, as `keys[row]` shows.
 */
#include "lib/index_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index_fixture.hpp"

namespace tesk::indexer {
namespace {

// The six tracks share the words "bohemian", "rhapsody" and "queen", so one query reaches several
// keys and several tracks at once.
const std::vector<test_index::Track> kLibrary = {
    {"/music/Queen - Bohemian Rhapsody.mp3", "Queen", "Bohemian Rhapsody", ""},
    {"/music/Queen - Killer Queen.mp3", "Queen", "Killer Queen", ""},
    {"/music/The Dandy Warhols - Bohemian Like You.mp3", "The Dandy Warhols", "Bohemian Like You", ""},
    {"/music/ABBA - Waterloo [SF].mp3", "ABBA", "Waterloo", "SF"},
    {"/music/Bohemia - Rhapsody in Blue.mp3", "Bohemia", "Rhapsody in Blue", ""},
    {"/music/Bon Jovi - Livin on a Prayer.mp3", "Bon Jovi", "Livin' on a Prayer", ""},
};

// A linear scan by exact title. A miss records a non-fatal failure and returns 0, so the calling
// test is already failed when it goes on with that ordinal.
std::uint32_t ordinal_of(const LoadedIndex& index, std::string_view title) {
  for (const TrackRecord& track : index.tracks()) {
    if (track.title == title) return track.ordinal;
  }
  ADD_FAILURE() << "no track " << title;
  return 0;
}

// Each test starts with kLibrary opened; a test may call open again with other tracks.
class IndexSearch : public ::testing::Test {
 protected:
  void SetUp() override { open(kLibrary); }

  void open(const std::vector<test_index::Track>& tracks) {
    // The previous loaded index is released before the directory's files are rewritten and opened
    // again.
    index.reset();
    files = test_index::make_index_files(tracks);
    test_index::write_index_files(dir.path(), files);
    auto opened = open_index(dir.path().string());
    // An ASSERT in a helper ends only open itself, not the calling test.
    ASSERT_TRUE(opened.ok()) << opened.error();
    index.emplace(std::move(opened).value());
  }

  // Keys in the map's order; a key's position here is the row number that search_index returns and
  // that `keys[row]` looks up.
  std::vector<std::string> all_keys() const {
    std::vector<std::string> keys;
    for (const auto& entry : files.postings_by_key) keys.push_back(entry.first);
    return keys;
  }

  test::TempDir dir;
  test_index::IndexFiles files;
  // Optional, so that open and the row test can drop the index and load another.
  std::optional<LoadedIndex> index;
};

// The failure text of a result, or "ok".
template <class R>
std::string outcome(const R& result) {
  // Lets one EXPECT_EQ compare either success or the exact budget message.
  return result.ok() ? "ok" : result.error();
}

bool contains(const std::vector<std::uint32_t>& ordinals, std::uint32_t ordinal) {
  return std::find(ordinals.begin(), ordinals.end(), ordinal) != ordinals.end();
}

// The edit distance of two texts when it is at most `bound`, else bound + 1.
unsigned bounded_distance(std::string_view a, std::string_view b, unsigned bound) {
  // The length difference is a lower bound on the distance, so the table is skipped when it alone
  // exceeds the bound: "abc" against "abcdef" with bound 2 returns 3 at once.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > bound) return bound + 1;
  // One row of the table: after the pass for a[i - 1], row[j] is the distance between a's first i
  // bytes and b's first j bytes.
  std::vector<unsigned> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<unsigned>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the previous row's value at j − 1, the cost of reaching this cell by
    // substitution or match.
    unsigned diagonal = row[0];
    row[0] = static_cast<unsigned>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const unsigned above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = above;
    }
  }
  // Every distance above the bound reads as bound + 1: "waterlo" against "waterloo" gives 1, but
  // with bound 0 it gives 1 as well, which the caller's `<= d` rejects.
  return std::min(row[b.size()], bound + 1);
}

// The rows a brute-force scan of every key finds for the candidates of a normalised query.
std::vector<std::uint64_t> scan(const std::vector<std::string>& keys, std::string_view normalized, unsigned distance,
                                bool prefix, bool edit_distance) {
  std::vector<std::uint64_t> rows;
  // Distances above 3 are capped here as the search is expected to cap them, so a reference at 7
  // behaves as one at 3.
  const unsigned d = std::min(distance, 3u);
  const std::vector<std::string> candidates = search_candidates(normalized);
  // Rows come in ascending order, and the break after the first matching candidate keeps each row
  // in the result once.
  for (std::size_t row = 0; row < keys.size(); ++row) {
    for (const std::string& candidate : candidates) {
      // The key must begin with the candidate; a key shorter than the candidate compares a shorter
      // piece and fails.
      const bool by_prefix = prefix && keys[row].compare(0, candidate.size(), candidate) == 0;
      const bool by_distance = edit_distance && bounded_distance(keys[row], candidate, d) <= d;
      if (by_prefix || by_distance) {
        rows.push_back(row);
        break;
      }
    }
  }
  return rows;
}

TEST_F(IndexSearch, MisspelledTitleFindsTheTrack) {
  // "rapsody" lacks one "h", one edit from the key "bohemian rhapsody", inside distance 2.
  auto found = search_tracks(*index, "bohemian rapsody", 2);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(contains(*found, ordinal_of(*index, "Bohemian Rhapsody")));
  EXPECT_FALSE(contains(*found, ordinal_of(*index, "Waterloo")));
  // One edit too few.
  auto near = search_tracks(*index, "bohemian rapsodi", 1);
  ASSERT_TRUE(near.ok());
  EXPECT_FALSE(contains(*near, ordinal_of(*index, "Bohemian Rhapsody")));
}

TEST_F(IndexSearch, WordsInAnotherOrderMeetTheSortedKey) {
  EXPECT_EQ(search_candidates("rhapsody queen"), (std::vector<std::string>{"queen rhapsody", "rhapsody queen"}));
  // Only the sorted word order is a key, so the reordered query can meet the track only through
  // its sorted candidate.
  EXPECT_EQ(files.postings_by_key.count("rhapsody queen"), 0u);
  ASSERT_EQ(files.postings_by_key.count("queen rhapsody"), 1u);
  // Case and punctuation fall away in normalisation, leaving the two words of the previous check.
  auto found = search_tracks(*index, "Rhapsody, Queen!", 1);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, (std::vector<std::uint32_t>{ordinal_of(*index, "Bohemian Rhapsody")}));
}

TEST_F(IndexSearch, DistanceZeroFindsEqualKeysAndSevenBehavesAsThree) {
  // At distance 0 the rows are exactly those whose key equals one of the query's candidates, in
  // ascending row order, which is why `equal` is sorted before the comparison.
  auto exact = search_index(*index, "bohemian rhapsody", 0, false, true);
  ASSERT_TRUE(exact.ok()) << exact.error();
  std::vector<std::uint64_t> equal;
  const std::vector<std::string> keys = all_keys();
  for (const std::string& candidate : search_candidates("bohemian rhapsody")) {
    const auto at = std::find(keys.begin(), keys.end(), candidate);
    if (at != keys.end()) equal.push_back(static_cast<std::uint64_t>(at - keys.begin()));
  }
  std::sort(equal.begin(), equal.end());
  EXPECT_FALSE(equal.empty());
  EXPECT_EQ(*exact, equal);

  // Each query gives the same rows at 7 as at 3, and those rows are what the reference scan finds
  // at 3.
  for (const char* query : {"bohemian rapsody", "queen", "rhapsody in blu", "waterlo"}) {
    auto three = search_index(*index, query, 3, false, true);
    auto seven = search_index(*index, query, 7, false, true);
    ASSERT_TRUE(three.ok() && seven.ok());
    EXPECT_EQ(*three, *seven) << query;
    EXPECT_EQ(*three, scan(keys, query, 3, false, true)) << query;
  }
}

TEST_F(IndexSearch, QueryLengthAndNul) {
  std::string query = "killer queen";
  // Padding with spaces makes the query 1024 bytes long while it still normalises to "killer
  // queen", so its length alone is tested.
  query.resize(1024, ' ');
  auto accepted = search_tracks(*index, query, 0);
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_TRUE(contains(*accepted, ordinal_of(*index, "Killer Queen")));
  auto counted = count_key_matches(*index, query, 0, true);
  ASSERT_TRUE(counted.ok());

  // At 1025 bytes the same query is refused, so the limit applies to the raw bytes before
  // normalisation.
  query.push_back(' ');
  EXPECT_EQ(search_tracks(*index, query, 0).error(), "index resource admission exceeded");
  EXPECT_EQ(count_key_matches(*index, query, 0, true).error(), "index resource admission exceeded");
  // A NUL is refused even in a six-byte query, with the same admission message.
  const std::string with_nul("queen\0", 6);
  EXPECT_EQ(search_tracks(*index, with_nul, 0).error(), "index resource admission exceeded");
  EXPECT_EQ(count_key_matches(*index, with_nul, 0, false).error(), "index resource admission exceeded");
}

TEST_F(IndexSearch, QueriesThatNormaliseToNothing) {
  // An empty query, punctuation, non-ASCII bytes and whitespace all normalise to nothing; that is
  // an empty result and a count of 0 in both modes, not an error.
  for (const char* query : {"", "?!-- ...", "\xE6\x97\xA5\xE6\x9C\xAC", "  \t "}) {
    auto found = search_tracks(*index, query, 3);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(found->empty());
    for (const bool prefix : {false, true}) {
      auto count = count_key_matches(*index, query, 3, prefix);
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(*count, 0u);
    }
  }
}

// In prefix mode the count is of keys that begin with the normalised prefix, which exceeds the
// number of tracks because one track gives several keys.
TEST_F(IndexSearch, PrefixCountsKeysNotTracks) {
  const std::vector<std::string> keys = all_keys();
  std::uint64_t expected = 0;
  std::set<std::uint32_t> tracks;
  for (const auto& [key, ordinals] : files.postings_by_key) {
    if (key.rfind("boh", 0) == 0) {
      ++expected;
      tracks.insert(ordinals.begin(), ordinals.end());
    }
  }
  auto count = count_key_matches(*index, "Boh", 2, true);
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(*count, expected);
  EXPECT_GT(*count, tracks.size());
  // Longer words and keys of several words that begin with it.
  EXPECT_TRUE(files.postings_by_key.count("bohemian rhapsody"));
  EXPECT_TRUE(files.postings_by_key.count("bohemia rhapsody in blue"));
  // The distance is not used in prefix mode; without it, a one-edit query counts by distance.
  EXPECT_EQ(*count_key_matches(*index, "Boh", 0, true), expected);
  EXPECT_EQ(*count_key_matches(*index, "waterlo", 1, false), scan(keys, "waterlo", 1, false, true).size());
  auto rows = search_index(*index, "boh", 0, true, false);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, scan(keys, "boh", 0, true, false));
}

// The query is artist and title of one track, so several of its rows hold that track;
// search_tracks must still give it once and give no ordinal twice.
TEST_F(IndexSearch, ATrackMatchedByManyKeysComesOnce) {
  const std::string query = "queen bohemian rhapsody";
  const std::uint32_t queen = ordinal_of(*index, "Bohemian Rhapsody");
  auto rows = search_index(*index, query, 0, false, true);
  ASSERT_TRUE(rows.ok());
  const std::vector<std::string> keys = all_keys();
  std::size_t rows_of_the_track = 0;
  for (const std::uint64_t row : *rows) rows_of_the_track += files.postings_by_key[keys[row]].count(queen);
  EXPECT_GE(rows_of_the_track, 5u);  // itself, its sorted form and its three pairs
  auto found = search_tracks(*index, query, 0);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(std::count(found->begin(), found->end(), queen), 1);
  std::vector<std::uint32_t> distinct = *found;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Ordinals come in the order they first appear in the given rows.
  auto bohemian = search_index(*index, "bohemian", 0, true, false);
  ASSERT_TRUE(bohemian.ok());
  ASSERT_GE(bohemian->size(), 2u);
  const std::vector<std::uint64_t> reversed(bohemian->rbegin(), bohemian->rend());
  auto resolved = resolve_posting_tracks(*index, reversed);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->front(), *files.postings_by_key[keys[reversed.front()]].begin());
  EXPECT_EQ(resolved->size(), 2u);  // the two tracks whose keys begin with "bohemian"
}

TEST_F(IndexSearch, PairCandidatesOnlyForTwoToEightDistinctWords) {
  // Nine distinct words give no pairs, eight give C(8,2) = 28 pairs plus itself and its sorted
  // key, making 30; for "a b" all three are one string.
  EXPECT_EQ(search_candidates("i h g f e d c b a").size(), 2u);  // itself and its sorted key
  EXPECT_EQ(search_candidates("h g f e d c b a").size(), 30u);    // and 28 pairs
  EXPECT_EQ(search_candidates("a b").size(), 1u);                 // itself, its sorted key and its one pair
  EXPECT_EQ(search_candidates("b a a").size(), 2u);               // "b a a"; its sorted key is its pair
  EXPECT_EQ(search_candidates("one"), std::vector<std::string>{"one"});
  // Nine words of one track: only its whole sorted key can meet the query in another order.
  const std::vector<std::string> nine = search_candidates("rhapsody bohemian queen x1 x2 x3 x4 x5 x6");
  EXPECT_EQ(std::count(nine.begin(), nine.end(), "queen rhapsody"), 0);
}

TEST_F(IndexSearch, EachBudgetFailsTheSearch) {
  // Every budget fails with the same message, whichever counter runs out.
  const std::string budget = "index search work budget exceeded";
  SearchBudgets transitions;
  transitions.transitions = 10;
  EXPECT_EQ(outcome(search_tracks(*index, "bohemian rapsody", 2, transitions)), budget);
  EXPECT_EQ(outcome(count_key_matches(*index, "b", 0, true, transitions)), budget);

  // One counter serves every candidate: the units of the whole call are the sum of each candidate's walk.
  std::uint64_t total = 0;
  const std::vector<std::string> candidates = search_candidates("rhapsody bohemian");
  ASSERT_EQ(candidates.size(), 2u);
  for (const std::string& candidate : candidates) {
    // Each candidate is walked alone with a large counter that the stream decreases, and the units
    // it used are added to the total.
    auto automaton = fst::LevenshteinAutomaton::build(candidate, 1);
    ASSERT_TRUE(automaton.ok());
    std::uint64_t units = 1'000'000;
    fst::Stream walk = fst::stream(index->keys(), *automaton, units);
    for (;;) {
      auto step = walk.next();
      ASSERT_TRUE(step.ok());
      if (*step != fst::Stream::Step::key) break;
    }
    ASSERT_GT(1'000'000 - units, 0u);
    total += 1'000'000 - units;
  }
  SearchBudgets shared;
  shared.transitions = total;
  // A budget of exactly the total passes and one less fails, so the candidates draw on a single
  // counter that is not renewed between them.
  EXPECT_EQ(outcome(search_index(*index, "rhapsody bohemian", 1, false, true, shared)), "ok");
  shared.transitions = total - 1;
  EXPECT_EQ(outcome(search_index(*index, "rhapsody bohemian", 1, false, true, shared)), budget);

  SearchBudgets keys;
  // One matched key is too few; exactly the number of matching keys passes, and one less fails in
  // count_key_matches too.
  keys.matched_keys = 1;
  EXPECT_EQ(outcome(search_tracks(*index, "queen bohemian rhapsody", 0, keys)), budget);
  keys.matched_keys = *count_key_matches(*index, "queen bohemian rhapsody", 0, false);
  EXPECT_TRUE(search_tracks(*index, "queen bohemian rhapsody", 0, keys).ok());
  keys.matched_keys -= 1;
  EXPECT_EQ(outcome(count_key_matches(*index, "queen bohemian rhapsody", 0, false, keys)), budget);

  SearchBudgets visits;
  visits.posting_visits = 1;
  EXPECT_EQ(outcome(search_tracks(*index, "queen bohemian rhapsody", 0, visits)), budget);
  auto rows = search_index(*index, "queen bohemian rhapsody", 0, false, true);
  ASSERT_TRUE(rows.ok());
  // A posting visit is counted for each entry of each resolved row, repeats included; exactly that
  // sum passes and one less fails.
  std::uint64_t entries = 0;
  for (const std::uint64_t row : *rows) entries += index->postings().row(row).size();
  visits.posting_visits = entries;
  EXPECT_TRUE(resolve_posting_tracks(*index, *rows, visits).ok());
  visits.posting_visits = entries - 1;
  EXPECT_EQ(outcome(resolve_posting_tracks(*index, *rows, visits)), budget);

  SearchBudgets states;
  // Four automaton states are too few for "queen" at distance 1, while the default budgets allow
  // it.
  states.automaton_states = 4;
  EXPECT_EQ(outcome(search_tracks(*index, "queen", 1, states)), budget);
  EXPECT_TRUE(search_tracks(*index, "queen", 1).ok());
}

TEST_F(IndexSearch, LongQueryAtDistanceThreeIsRefused) {
  // A fixed seed keeps the query the same on every run; resizing to 1024 bytes keeps it at the
  // accepted length, so the refusal comes from the work budget and not from length.
  std::mt19937 random(7);
  std::string query;
  while (query.size() < 1024) {
    query.push_back(static_cast<char>('a' + random() % 26));
    if (random() % 7 == 0 && query.size() < 1023) query.push_back(' ');
  }
  query.resize(1024);
  EXPECT_EQ(search_tracks(*index, query, 3).error(), "index search work budget exceeded");
}

TEST_F(IndexSearch, RowsBeyondThePostingsAreMissing) {
  // rows() is one past the last row and is refused; an empty list of rows resolves to no tracks
  // without error.
  EXPECT_EQ(resolve_posting_tracks(*index, {index->postings().rows()}).error(), "missing index posting");
  auto none = resolve_posting_tracks(*index, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Rows of many tracks with runs of neighbouring ordinals, gaps at every place a run can be cut, and rows whose
// ordinals do not ascend (the reader takes them): the tracks come in order of first appearance, each once, as a
// visit of every ordinal in turn gives them.
TEST_F(IndexSearch, RowsWithRunsAndGapsResolveAsVisitedOneByOne) {
  // Two hundred tracks give ordinals 0 to 199 for the crafted rows; the keys come from these
  // tracks and are kept.
  std::vector<test_index::Track> tracks;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(1000 + i);
    tracks.push_back({"/music/Artist " + n + " - Title " + n + ".mp3", "Artist " + n, "Title " + n, ""});
  }
  // The ordinals first to end − 1, leaving out those in `gaps`.
  const auto run = [](std::uint32_t first, std::uint32_t end, std::set<std::uint32_t> gaps = {}) {
    std::vector<std::uint32_t> ordinals;
    for (std::uint32_t o = first; o < end; ++o) {
      if (gaps.count(o) == 0) ordinals.push_back(o);
    }
    return ordinals;
  };
  std::vector<std::vector<std::uint32_t>> crafted = {
      run(0, 200),                       // every track
      run(0, 200, {31, 32, 64, 100, 199}),
      run(40, 72),                       // a run of exactly the short length
      run(40, 71),
      run(7, 160, {8, 9, 10, 150}),
      run(150, 200),
      {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59,
       61, 63, 65, 67, 69, 71},        // as far apart as it is long, twice over
      {0, 199},
  };
  // The second pass reverses crafted row 4, so the table no longer ascends, yet the expected order
  // of first appearance is built the same way.
  for (const bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ordinals ascend" : "one row descends");
    files = test_index::make_index_files(tracks);
    std::vector<std::vector<std::uint32_t>> rows;
    for (const auto& [key, ordinals] : files.postings_by_key) rows.emplace_back(ordinals.begin(), ordinals.end());
    // The crafted rows replace the first rows of the table, so there must be more rows than
    // crafted ones.
    ASSERT_GT(rows.size(), crafted.size());
    for (std::size_t r = 0; r < crafted.size(); ++r) rows[r] = crafted[r];
    if (!ascending) std::reverse(rows[4].begin(), rows[4].end());
    // The postings text is rewritten in the map's key order, so row r still belongs to the key at
    // position r.
    files.postings.clear();
    std::size_t r = 0;
    for (const auto& [key, ordinals] : files.postings_by_key) {
      files.postings += key;
      for (const std::uint32_t ordinal : rows[r++]) files.postings += "\t" + std::to_string(ordinal);
      files.postings += "\n";
    }
    index.reset();
    test_index::write_index_files(dir.path(), files);
    auto opened = open_index(dir.path().string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    index.emplace(std::move(opened).value());
    // rows_ascend is expected to be true only while no row descends.
    EXPECT_EQ(index->postings().rows_ascend, ascending);

    std::mt19937 random(20261217);
    for (int round = 0; round < 200; ++round) {
      std::vector<std::uint64_t> asked;
      // Row numbers fall among the first crafted.size() + 4 rows, so fixture rows join the crafted
      // ones and a row may be asked twice.
      for (std::size_t n = 1 + random() % 6; n > 0; --n) asked.push_back(random() % (crafted.size() + 4));
      std::vector<std::uint32_t> expected;
      std::vector<bool> seen(tracks.size());
      // The reference visits every ordinal of every asked row in turn and keeps the first sight of
      // each.
      for (const std::uint64_t row : asked) {
        for (const std::uint32_t ordinal : rows[row]) {
          if (!seen[ordinal]) expected.push_back(ordinal);
          seen[ordinal] = true;
        }
      }
      auto resolved = resolve_posting_tracks(*index, asked);
      ASSERT_TRUE(resolved.ok()) << resolved.error();
      EXPECT_EQ(*resolved, expected) << "round " << round;
    }
  }
}

TEST_F(IndexSearch, SeededQueriesEqualABruteForceScan) {
  // A small vocabulary makes random phrases share words, so many keys lie near each other and near
  // the queries.
  const char* words[] = {"love", "night", "blue", "queen", "dancing", "heart", "rock", "roll", "fire", "rain",
                         "moon", "baby", "dream", "song", "you", "me", "go", "a", "in", "the"};
  std::mt19937 random(20261217);
  const auto phrase = [&](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += std::string(i ? " " : "") + words[random() % std::size(words)];
    return text;
  };
  std::vector<test_index::Track> tracks = kLibrary;
  for (int i = 0; i < 60; ++i) {
    const std::string artist = phrase(1 + random() % 3);
    const std::string title = phrase(1 + random() % 4);
    // The number in the path keeps each random track's path distinct even when artist and title
    // repeat.
    tracks.push_back({"/music/" + std::to_string(i) + " " + artist + " - " + title + ".mp3", artist, title, ""});
  }
  open(tracks);
  const std::vector<std::string> keys = all_keys();
  for (int round = 0; round < 300; ++round) {
    std::string query = normalize_words(phrase(1 + random() % 4));
    // Up to two random edits: a letter replaced, removed or inserted.
    for (unsigned edits = random() % 3; edits > 0 && !query.empty(); --edits) {
      const std::size_t at = random() % query.size();
      switch (random() % 3) {
        case 0: query[at] = static_cast<char>('a' + random() % 26); break;
        case 1: query.erase(at, 1); break;
        default: query.insert(at, 1, static_cast<char>('a' + random() % 26)); break;
      }
    }
    // Normalising again clears spaces an edit may leave at an edge or doubled; a query left empty
    // is skipped.
    query = normalize_words(query);
    if (query.empty()) continue;
    // Distances run from 0 to 4, so 4 tests the cap at 3.
    const unsigned distance = random() % 5;
    const bool prefix = random() % 4 == 0;
    // Prefix mode is chosen one time in four; without it edit distance is always on, so no search
    // runs with both modes off.
    const bool edit_distance = !prefix || random() % 2 == 0;
    auto rows = search_index(*index, query, distance, prefix, edit_distance);
    ASSERT_TRUE(rows.ok()) << query << ": " << rows.error();
    EXPECT_EQ(*rows, scan(keys, query, distance, prefix, edit_distance))
        << query << " d=" << distance << " prefix=" << prefix;
  }
}

}  // namespace
}  // namespace tesk::indexer
