// Walk budgets and the limits of the automata.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fst/fst.hpp"
#include "walk_support.hpp"

namespace tesk::fst {
namespace {

using test::Entries;

Entries word_entries() {
  Entries entries;
  std::uint64_t rank = 0;
  for (const char* word : {"a", "ab", "abc", "abd", "b", "ba", "bohemian", "bohemian rhapsody", "queen",
                           "queen rhapsody", "rhapsody", "rhapsody queen", "zz"}) {
    entries.emplace_back(word, rank++);
  }
  return entries;
}

TEST(WalkBudget, EachFollowedTransitionCostsOneUnit) {
  const auto bytes = test::must_build({{"a", 0}, {"ab", 1}, {"abc", 2}, {"abd", 3}, {"b", 4}});
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  // "ab" then "c" and "d": four transitions; the walk never steps into "b".
  std::uint64_t units = 4;
  test::Walk full = test::walk(*map, PrefixAutomaton("ab"), units);
  EXPECT_FALSE(full.exhausted);
  EXPECT_EQ(units, 0u);
  EXPECT_EQ(full.entries, (Entries{{"ab", 1}, {"abc", 2}, {"abd", 3}}));

  units = 3;
  test::Walk cut = test::walk(*map, PrefixAutomaton("ab"), units);
  EXPECT_TRUE(cut.exhausted);
  EXPECT_EQ(units, 0u);
  EXPECT_EQ(cut.entries, (Entries{{"ab", 1}, {"abc", 2}}));
}

TEST(WalkBudget, KUnitsStopAtTheTransitionAfterTheKth) {
  const Entries entries = word_entries();
  const auto bytes = test::must_build(entries);
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  std::uint64_t ample = 1'000'000;
  const test::Walk all = test::walk(*map, AllKeysAutomaton(), ample);
  ASSERT_EQ(all.entries, entries);
  const std::uint64_t needed = 1'000'000 - ample;
  for (std::uint64_t k = 0; k < needed; ++k) {
    std::uint64_t units = k;
    const test::Walk cut = test::walk(*map, AllKeysAutomaton(), units);
    EXPECT_TRUE(cut.exhausted) << k;
    EXPECT_EQ(units, 0u);
    // What came out before the stop is the model's beginning.
    ASSERT_LE(cut.entries.size(), entries.size());
    EXPECT_TRUE(std::equal(cut.entries.begin(), cut.entries.end(), entries.begin())) << k;
  }
  std::uint64_t exact = needed;
  const test::Walk whole = test::walk(*map, AllKeysAutomaton(), exact);
  EXPECT_FALSE(whole.exhausted);
  EXPECT_EQ(whole.entries, entries);
}

TEST(WalkBudget, ExhaustedStreamStaysEnded) {
  const auto bytes = test::must_build(word_entries());
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  std::uint64_t units = 2;
  const AllKeysAutomaton all;
  Stream s = stream(*map, all, units);
  Result<Stream::Step> step = s.next();
  while (step && *step == Stream::Step::key) step = s.next();
  ASSERT_TRUE(step);
  EXPECT_EQ(*step, Stream::Step::exhausted);
  units = 100;
  EXPECT_EQ(*s.next(), Stream::Step::exhausted);
  EXPECT_EQ(units, 100u);
}

TEST(Levenshtein, TranspositionCostsTwo) {
  const auto bytes = test::must_build({{"ba", 7}, {"kitten", 8}});
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  struct Row {
    const char* text;
    unsigned distance;
    Entries matches;
  };
  const Row rows[] = {
      {"ab", 1, {}},
      {"ab", 2, {{"ba", 7}}},
      {"sitting", 2, {}},
      {"sitting", 3, {{"kitten", 8}}},
      {"kitten", 0, {{"kitten", 8}}},
      {"", 2, {{"ba", 7}}},
      {"kittens", 0, {}},
  };
  for (const Row& row : rows) {
    Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(row.text, row.distance);
    ASSERT_TRUE(lev) << lev.message();
    EXPECT_EQ(test::walk(*map, *lev).entries, row.matches) << row.text << " d=" << row.distance;
  }
}

TEST(Levenshtein, BenchmarkQueriesBuildWithinTheDefaultLimit) {
  struct Query {
    const char* text;
    unsigned distance;
  };
  const Query queries[] = {{"bohemian rapsody", 2},
                           {"rhapsody queen", 1},
                           {"catalog artist 42 venue standard 4242", 1},
                           {"venue standard 4242 catalog artist 42", 1},
                           {"zzzz nonexistent karaoke", 2}};
  const auto bytes = test::must_build(word_entries());
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  for (const Query& q : queries) {
    Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(q.text, q.distance);
    ASSERT_TRUE(lev) << q.text << ": " << lev.message();
    EXPECT_LE(lev->state_count(), LevenshteinAutomaton::kDefaultMaxStates);
  }
  Result<LevenshteinAutomaton> typo = LevenshteinAutomaton::build("bohemian rapsody", 2);
  EXPECT_EQ(test::walk(*map, *typo).entries, (Entries{{"bohemian rhapsody", 7}}));
}

TEST(Levenshtein, LongVariedTextIsRefused) {
  std::string text;
  std::uint32_t x = 12345;
  for (int i = 0; i < 1024; ++i) {
    x = x * 1103515245 + 12345;
    text.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(text, 3);
  ASSERT_FALSE(lev);
  EXPECT_EQ(lev.message(), "levenshtein automaton needs more than 10000 states");
  // The limit is the caller's.
  EXPECT_EQ(LevenshteinAutomaton::build("bohemian rapsody", 2, 20).message(),
            "levenshtein automaton needs more than 20 states");
  EXPECT_TRUE(LevenshteinAutomaton::build(text.substr(0, 16), 3));
}

}  // namespace
}  // namespace tesk::fst
