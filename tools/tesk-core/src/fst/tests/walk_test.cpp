// Walk budgets and the limits of the automata.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fst/fst.hpp"
#include "walk_support.hpp"

namespace tesk::fst {
namespace {

using test::Entries;

// The keys are listed in byte order with values 0 to 12 in that order, so an AllKeysAutomaton walk
// is expected to return this list exactly; "bohemian rhapsody" is the eighth key and so carries 7.
Entries word_entries() {
  Entries entries;
  std::uint64_t rank = 0;
  for (const char* word : {"a", "ab", "abc", "abd", "b", "ba", "bohemian", "bohemian rhapsody", "queen",
                           "queen rhapsody", "rhapsody", "rhapsody queen", "zz"}) {
    entries.emplace_back(word, rank++);
  }
  return entries;
}

// The walk lowers the caller's units in place, so the tests read what is left afterwards to see
// what was spent.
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

  // With 3 units, "a", "b" and "c" are paid for and "abc" comes out; the fourth transition, to
  // "d", finds no unit left, so the stream ends as exhausted with "abd" missing.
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
  // A budget far above need lets the whole walk run; what it leaves behind gives the exact cost of
  // the full walk.
  std::uint64_t ample = 1'000'000;
  const test::Walk all = test::walk(*map, AllKeysAutomaton(), ample);
  ASSERT_EQ(all.entries, entries);
  const std::uint64_t needed = 1'000'000 - ample;
  // Every budget below that cost must stop the walk as exhausted, spend all of it and yield only a
  // leading part of the model (possibly empty, as at k = 0).
  for (std::uint64_t k = 0; k < needed; ++k) {
    std::uint64_t units = k;
    const test::Walk cut = test::walk(*map, AllKeysAutomaton(), units);
    EXPECT_TRUE(cut.exhausted) << k;
    EXPECT_EQ(units, 0u);
    // What came out before the stop is the model's beginning.
    ASSERT_LE(cut.entries.size(), entries.size());
    EXPECT_TRUE(std::equal(cut.entries.begin(), cut.entries.end(), entries.begin())) << k;
  }
  // Exactly the measured cost is enough: the walk finishes as done, not exhausted, with every
  // entry.
  std::uint64_t exact = needed;
  const test::Walk whole = test::walk(*map, AllKeysAutomaton(), exact);
  EXPECT_FALSE(whole.exhausted);
  EXPECT_EQ(whole.entries, entries);
}

TEST(WalkBudget, ExhaustedStreamStaysEnded) {
  const auto bytes = test::must_build(word_entries());
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  // Two units run out long before the keys do; the loop pulls keys until the stream gives anything
  // other than a key.
  std::uint64_t units = 2;
  const AllKeysAutomaton all;
  Stream s = stream(*map, all, units);
  Result<Stream::Step> step = s.next();
  while (step && *step == Stream::Step::key) step = s.next();
  ASSERT_TRUE(step);
  EXPECT_EQ(*step, Stream::Step::exhausted);
  // Refilling the budget does not revive an exhausted stream: the next call reports exhausted
  // again and takes no unit.
  units = 100;
  EXPECT_EQ(*s.next(), Stream::Step::exhausted);
  EXPECT_EQ(units, 100u);
}

// Swapping two adjacent bytes costs two edits here. Also checked: "sitting" is 3 edits from
// "kitten". The empty text reaches "ba" with two insertions but not "kitten". Distance 0 matches
// only an identical key.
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
    // build fails only through its Result, so the message is printed when it does.
    Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(row.text, row.distance);
    ASSERT_TRUE(lev) << lev.message();
    EXPECT_EQ(test::walk(*map, *lev).entries, row.matches) << row.text << " d=" << row.distance;
  }
}

// Each query must stay within the default state limit, and the misspelt query must find only the
// key one insertion away.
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
  // A fixed-seed linear congruential step makes the same 1,024 pseudo-random lowercase letters on
  // every run.
  std::string text;
  std::uint32_t x = 12345;
  for (int i = 0; i < 1024; ++i) {
    x = x * 1103515245 + 12345;
    text.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  // A long text with little repetition at distance 3 needs more states than the default limit, and
  // build refuses it with a message naming that limit.
  Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(text, 3);
  ASSERT_FALSE(lev);
  EXPECT_EQ(lev.message(), "levenshtein automaton needs more than 10000 states");
  // The limit is the caller's.
  EXPECT_EQ(LevenshteinAutomaton::build("bohemian rapsody", 2, 20).message(),
            "levenshtein automaton needs more than 20 states");
  // A 16-byte start of the same text fits the default limit.
  EXPECT_TRUE(LevenshteinAutomaton::build(text.substr(0, 16), 3));
}

// The states a DFA of the text needs, counted plainly: a state is the whole row of edit distances capped at
// distance + 1, read by one byte of each kind the text holds and one byte it does not; the dead row counts too.
std::size_t reference_state_count(const std::string& text, unsigned distance) {
  const std::size_t n = text.size();
  const auto cap = static_cast<std::uint8_t>(distance + 1);
  // Every byte that is absent from the text moves each row in the same way. So the bytes of the
  // text plus one absent byte reach every row there is.
  std::set<int> kinds;
  for (const char c : text) kinds.insert(static_cast<unsigned char>(c));
  std::vector<int> bytes(kinds.begin(), kinds.end());
  // The lowest byte that is absent from the text is taken; when the text holds all 256 bytes, no
  // extra byte is added.
  for (int b = 0; b < 256; ++b) {
    if (kinds.count(b) == 0) {
      bytes.push_back(b);
      break;
    }
  }
  // The start row is the distance from the empty input to each prefix of the text. For example,
  // text "abc" at distance 1 (cap 2) gives {0, 1, 2, 2}.
  std::vector<std::uint8_t> start(n + 1);
  for (std::size_t i = 0; i <= n; ++i) start[i] = static_cast<std::uint8_t>(std::min<std::size_t>(i, cap));
  // The dead row has every entry at the cap, so nothing read later can bring any entry back within
  // the distance.
  const std::vector<std::uint8_t> dead(n + 1, cap);
  std::set<std::vector<std::uint8_t>> seen{start};
  std::vector<std::vector<std::uint8_t>> todo{start};
  // A depth-first search over rows: each row taken off the stack is extended by every chosen byte.
  while (!todo.empty()) {
    const std::vector<std::uint8_t> row = todo.back();
    todo.pop_back();
    for (const int b : bytes) {
      std::vector<std::uint8_t> next(n + 1);
      // One step of the usual edit-distance recurrence, capped. For example, "ab" at distance 0
      // (cap 1): the start {0,1,1} read with 'a' gives {1,0,1}, and then 'b' gives {1,1,0}; every
      // other byte leads to the dead row {1,1,1}.
      next[0] = static_cast<std::uint8_t>(std::min<unsigned>(row[0] + 1u, cap));
      for (std::size_t i = 1; i <= n; ++i) {
        const unsigned diagonal = row[i - 1] + (static_cast<unsigned char>(text[i - 1]) == b ? 0u : 1u);
        next[i] = static_cast<std::uint8_t>(std::min({row[i] + 1u, next[i - 1] + 1u, diagonal, unsigned{cap}}));
      }
      // The dead row is never stored, and a row that was already seen is not searched again.
      if (next != dead && seen.insert(next).second) todo.push_back(next);
    }
  }
  // Only rows that can be reached are stored, and one is added for the dead row. For "ab" at
  // distance 0 that gives 3 + 1 = 4.
  return seen.size() + 1;
}

// The automaton must build with a limit equal to the plain count and report exactly that many
// states. One state less must be refused with the matching message.
TEST(Levenshtein, StateCountAndRefusalEqualAPlainCount) {
  // A fixed seed keeps the texts the same on every run. The alphabets cover two letters, many
  // printable bytes, and bytes at both ends of the byte range.
  std::mt19937 random(4040);
  const std::string alphabets[] = {"ab", "abcdefghijklmnopqrstuvwxyz0123456789 ", std::string("\x00\x01\xfe\xff", 4)};
  for (int round = 0; round < 60; ++round) {
    const std::string& alphabet = alphabets[round % 3];
    const unsigned distance = static_cast<unsigned>(round % 4);
    // Lengths past 27 bytes at distance 3 are counted before the automaton is allowed.
    const std::size_t length = round % 10 == 9 ? 30 + random() % 12 : random() % 30;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    SCOPED_TRACE(::testing::Message() << "d=" << distance << " text of " << length << " bytes");
    const std::size_t expected = reference_state_count(text, distance);
    Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(text, distance, expected);
    ASSERT_TRUE(lev) << lev.message();
    EXPECT_EQ(lev->state_count(), expected);
    EXPECT_EQ(LevenshteinAutomaton::build(text, distance, expected - 1).message(),
              "levenshtein automaton needs more than " + std::to_string(expected - 1) + " states");
  }
  // A text that holds every byte leaves no byte outside it.
  std::string every;
  // Multiplying by 7, which is odd, permutes the bytes modulo 256, so each byte occurs exactly
  // once.
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b * 7 % 256));
  for (const unsigned distance : {0u, 1u}) {
    const std::size_t expected = reference_state_count(every, distance);
    Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(every, distance, expected);
    ASSERT_TRUE(lev) << lev.message();
    EXPECT_EQ(lev->state_count(), expected);
    // With no absent byte to add, the count still has to agree, and one state less is still
    // refused.
    EXPECT_FALSE(LevenshteinAutomaton::build(every, distance, expected - 1));
  }
}

// For "ab" at distance 0, 'x' from the start rules out every match; reading further bytes must not
// reopen one, and the dead state itself is not a match.
TEST(Levenshtein, DeadStateStaysDead) {
  Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build("ab", 0);
  ASSERT_TRUE(lev);
  const Automaton::State dead = lev->accept(lev->start(), 'x');
  EXPECT_FALSE(lev->can_match(dead));
  EXPECT_FALSE(lev->can_match(lev->accept(dead, 'a')));
  EXPECT_FALSE(lev->is_match(dead));
}

}  // namespace
}  // namespace tesk::fst
