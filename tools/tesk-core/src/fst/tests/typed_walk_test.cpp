// The walks that call an automaton's moves directly, try only the labels that can live, and walk several automata
// at once answer as the plain walk and a brute-force model do, and spend the same units.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#include "fst/fst.hpp"
#include "walk_support.hpp"

namespace tesk::fst {
namespace {

using test::Entries;

constexpr std::uint64_t kPlenty = std::numeric_limits<std::uint64_t>::max();

struct NodeFormCase {
  const char* name;
  std::vector<std::string> keys;
  std::vector<std::string> texts;
};

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (const int b : list) s.push_back(static_cast<char>(b));
  return s;
}

std::vector<NodeFormCase> node_form_cases() {
  std::vector<NodeFormCase> cases;
  // A long unique tail becomes one-label chain nodes and a run.
  cases.push_back({"chain and run",
                   {"abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwxyz", "b"},
                   {"abcdefghijklmnopqrstuvw", "abcdefghijkXmnopqrstuvw", "abcdefghijklmnopqrstuvwxy", "abc", ""}});
  // A node listing every byte after "a": only the window's few labels can live in it.
  NodeFormCase wide{"wide list with every byte", {"a", "b", "zz"}, {"a", "ab", "a0", "zz", "b"}};
  for (int b = 0; b < 256; ++b) {
    wide.keys.push_back("a" + bytes({b}));
    wide.keys.push_back("a" + bytes({b, 'q'}));
  }
  wide.texts.push_back(bytes({'a', 0}));
  wide.texts.push_back(bytes({'a', 255}));
  wide.texts.push_back(bytes({'a', 255, 'q'}));
  wide.texts.push_back(bytes({0, 255}));
  cases.push_back(wide);
  // Bytes 0 and 255 as labels and text, first and last in their nodes.
  cases.push_back({"bytes 0 and 255",
                   {bytes({0}), bytes({0, 0}), bytes({0, 255}), bytes({1, 2, 3}), bytes({255}), bytes({255, 0, 255}),
                    bytes({255, 255}), bytes({255, 255, 255, 255})},
                   {bytes({0}), bytes({255}), bytes({255, 255}), bytes({0, 255, 0}), bytes({254, 254})}});
  // Windows that reach the text's end: keys just shorter and longer than the text, differing near the end.
  cases.push_back({"windows at the text end",
                   {"abc", "abcd", "abcde", "abcdef", "abcdefg", "abcdeh", "abcdx", "abcxe", "abdc", "bacd", "zabcd"},
                   {"abcd", "abcde", "abcdz", "a", "ab"}});
  // A text that repeats its bytes: the places after a window hold the byte too and must change nothing.
  cases.push_back({"bytes repeated past the window",
                   {"aaaa", "aaaaa", "aaaaaaa", "aaaaaaaab", "aaab", "aabaaaa", "abaaaaaa", "baaaaaa", "aaaaaaaaaaaa"},
                   {"aaaaaaa", "aaaaaaaaa", "aabaaaa", "aaa"}});
  return cases;
}

Entries model(const std::vector<std::string>& keys, const std::vector<std::string>& texts, unsigned distance) {
  std::map<std::string, std::uint64_t> found;
  for (std::size_t row = 0; row < keys.size(); ++row) {
    for (const std::string& text : texts) {
      if (test::edit_distance(keys[row], text) <= distance) found.emplace(keys[row], row);
    }
  }
  return Entries(found.begin(), found.end());
}

class TypedWalks : public ::testing::TestWithParam<NodeFormCase> {};

TEST_P(TypedWalks, EqualThePlainWalkAndTheModelOnEveryNodeForm) {
  NodeFormCase form = GetParam();
  std::sort(form.keys.begin(), form.keys.end());
  form.keys.erase(std::unique(form.keys.begin(), form.keys.end()), form.keys.end());
  Entries entries;
  for (std::size_t row = 0; row < form.keys.size(); ++row) entries.emplace_back(form.keys[row], row);
  const std::vector<std::uint8_t> bytes = test::must_build(entries);
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  for (unsigned d = 0; d <= 3; ++d) {
    std::vector<LevenshteinAutomaton> automata;
    std::uint64_t spent = 0;
    for (const std::string& text : form.texts) {
      SCOPED_TRACE(::testing::Message() << "d=" << d << " text of " << text.size() << " bytes");
      Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(text, d);
      ASSERT_TRUE(lev) << lev.message();
      std::uint64_t plain_units = kPlenty;
      std::uint64_t typed_units = kPlenty;
      const test::Walk plain = test::walk(*map, *lev, plain_units);
      const test::Walk typed = test::walk_typed(*map, *lev, typed_units);
      EXPECT_EQ(typed.entries, model(form.keys, {text}, d));
      EXPECT_EQ(typed.entries, plain.entries);
      EXPECT_EQ(typed_units, plain_units);
      spent += kPlenty - plain_units;
      automata.push_back(std::move(*lev));
    }
    // All texts in one walk: the union of their keys, each once, and the units of the walks one by one, whether
    // the walk keeps what it met below nodes or not.
    std::vector<const LevenshteinAutomaton*> each;
    for (const LevenshteinAutomaton& a : automata) each.push_back(&a);
    for (const UnionOptions options : {UnionOptions{}, test::kKeepAll, test::kKeepNone}) {
      SCOPED_TRACE(::testing::Message() << "d=" << d << " kept below " << options.reuse_below);
      std::uint64_t units = kPlenty;
      const test::Walk together = test::walk_union(*map, each, units, options);
      EXPECT_EQ(together.fault, "");
      EXPECT_EQ(together.entries, model(form.keys, form.texts, d));
      EXPECT_EQ(kPlenty - units, spent);
      // Exactly those units are enough; one fewer runs out.
      units = spent;
      EXPECT_FALSE(test::walk_union(*map, each, units, options).exhausted);
      EXPECT_EQ(units, 0u);
      if (spent > 0) {
        units = spent - 1;
        EXPECT_TRUE(test::walk_union(*map, each, units, options).exhausted);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TypedWalks, ::testing::ValuesIn(node_form_cases()), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) name += (c == ' ' ? '_' : c);
  return name;
});

TEST(UnionWalk, PrefixesAndNoAutomaton) {
  const Entries entries = {{"ab", 0}, {"abc", 1}, {"b", 2}, {"ba", 3}, {"c", 4}};
  const std::vector<std::uint8_t> bytes = test::must_build(entries);
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  const PrefixAutomaton ab("ab");
  const PrefixAutomaton b("b");
  const PrefixAutomaton none("x");
  std::uint64_t units = kPlenty;
  EXPECT_EQ(test::walk_union(*map, std::vector<const PrefixAutomaton*>{&b, &ab, &none}, units).entries,
            (Entries{{"ab", 0}, {"abc", 1}, {"b", 2}, {"ba", 3}}));
  std::uint64_t one_by_one = kPlenty;
  for (const PrefixAutomaton* a : {&b, &ab, &none}) test::walk_typed(*map, *a, one_by_one);
  EXPECT_EQ(units, one_by_one);
  units = kPlenty;
  const test::Walk empty = test::walk_union(*map, std::vector<const PrefixAutomaton*>{}, units);
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ(units, kPlenty);
}

// A damaged map stops the one walk with a sentence, never a read outside the bytes.
TEST(UnionWalk, DamagedNodeIsAFault) {
  const Entries entries = {{"ab", 0}, {"ac", 1}, {"b", 2}};
  std::vector<std::uint8_t> bytes = test::must_build(entries);
  Result<Map> good = Map::open(bytes);
  ASSERT_TRUE(good);
  const std::size_t root = good->root();
  bytes[root - 1] = 0x0F;  // the root's sizes byte: a delta width past 8
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map);
  Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build("ab", 1);
  ASSERT_TRUE(lev);
  std::uint64_t units = kPlenty;
  const test::Walk walk = test::walk_union(*map, std::vector<const LevenshteinAutomaton*>{&*lev}, units);
  EXPECT_NE(walk.fault, "");
  EXPECT_EQ(walk.fault, test::walk(*map, *lev).fault);
}

// Damage at any byte of a map of chains, runs and wide nodes: one automaton walked alone and in the joint walk
// meets the same keys, the same sentence at the same node and spends the same units.
TEST(UnionWalk, DamageAnywhereEndsAsTheSingleWalkDoes) {
  Entries entries;
  for (const char* key : {"abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz", "abcx", "abd", "b", "bcdefghijk",
                          "bcdefghijkl", "bcdefghijz", "bq", "bz", "zebra"}) {
    entries.emplace_back(key, entries.size());
  }
  const std::vector<std::uint8_t> good = test::must_build(entries);
  ASSERT_FALSE(good.empty());
  for (const auto& [text, distance] : {std::pair{"abcdefghijklmnopq", 2u}, std::pair{"bcdefghijk", 1u}}) {
    Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(text, distance);
    ASSERT_TRUE(lev) << lev.message();
    for (std::size_t at = format::kLeadSize; at + format::kTrailSize < good.size(); ++at) {
      for (const int value : {0x00, 0x01, 0x40, 0x80, 0xC1, 0x1F, 0x5F, 0xFF, good[at] ^ 0x01}) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = static_cast<std::uint8_t>(value);
        Result<Map> map = Map::open(bytes);
        if (!map) continue;
        SCOPED_TRACE(::testing::Message() << text << ": byte " << at << " set to " << value);
        std::uint64_t alone_units = kPlenty;
        const test::Walk alone = test::walk_typed(*map, *lev, alone_units);
        for (const UnionOptions options : {test::kKeepNone, test::kKeepAll}) {
          std::uint64_t joint_units = kPlenty;
          const test::Walk joint =
              test::walk_union(*map, std::vector<const LevenshteinAutomaton*>{&*lev}, joint_units, options);
          EXPECT_EQ(joint.fault, alone.fault);
          EXPECT_EQ(joint.entries, alone.entries);
          EXPECT_EQ(joint_units, alone_units);
        }
      }
    }
  }
}

// Keys like a library's: numbers each followed by a few words, whose tails the map shares between numbers. The
// walk that keeps what it met below shared nodes gives the same keys, values and units as the one that keeps
// nothing, and runs out at the same key at every budget; without keys it gives the same values.
TEST(UnionWalk, KeptWalksGiveWhatTheirWalkGaveAtEveryBudget) {
  std::vector<std::string> keys;
  for (int n = 0; n < 300; ++n) {
    for (const char* words : {"artist", "standard", "standard venue", "venue", "venue standard"}) {
      keys.push_back(std::to_string(n) + " " + words);
    }
    keys.push_back("venue standard " + std::to_string(n));
  }
  std::sort(keys.begin(), keys.end());
  Entries entries;
  for (std::size_t row = 0; row < keys.size(); ++row) entries.emplace_back(keys[row], row);
  const std::vector<std::uint8_t> bytes = test::must_build(entries);
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  const std::vector<std::string> texts = {"184 standard", "184 standard venue", "184 venue", "standard venue",
                                          "venue standard 184"};
  std::vector<LevenshteinAutomaton> automata;
  for (const std::string& text : texts) {
    Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(text, 2);
    ASSERT_TRUE(lev) << lev.message();
    automata.push_back(std::move(*lev));
  }
  std::vector<const LevenshteinAutomaton*> each;
  for (const LevenshteinAutomaton& a : automata) each.push_back(&a);

  std::uint64_t units = kPlenty;
  const test::Walk walked = test::walk_union(*map, each, units, test::kKeepNone);
  const std::uint64_t spent = kPlenty - units;
  ASSERT_EQ(walked.fault, "");
  EXPECT_EQ(walked.entries, model(keys, texts, 2));
  units = kPlenty;
  EXPECT_EQ(test::walk_union(*map, each, units, test::kKeepAll).entries, walked.entries);
  EXPECT_EQ(kPlenty - units, spent);

  units = kPlenty;
  UnionStream<LevenshteinAutomaton> values(*map, each, units, UnionOptions{.keys = false, .reuse_below = 1});
  for (const auto& [key, value] : walked.entries) {
    Result<StreamStep> step = values.next();
    ASSERT_TRUE(step && *step == StreamStep::key) << key;
    EXPECT_EQ(values.value(), value) << key;
    EXPECT_EQ(values.key(), "");
  }
  Result<StreamStep> last = values.next();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, StreamStep::done);
  EXPECT_EQ(kPlenty - units, spent);

  for (std::uint64_t budget = 0; budget <= spent; budget += budget < 64 ? 1 : 97) {
    SCOPED_TRACE(::testing::Message() << "budget " << budget);
    std::uint64_t none_units = budget;
    std::uint64_t all_units = budget;
    const test::Walk none = test::walk_union(*map, each, none_units, test::kKeepNone);
    const test::Walk all = test::walk_union(*map, each, all_units, test::kKeepAll);
    EXPECT_EQ(all.entries, none.entries);
    EXPECT_EQ(all.exhausted, none.exhausted);
    EXPECT_EQ(all_units, none_units);
  }
}

// A walk may hold only so many joint states: one that would need more ends with its sentence, having given keys of
// the whole walk in its order and nothing else; with room enough it is the whole walk, whether it keeps walks or not.
TEST(UnionWalk, WalkNeedingMoreJointStatesThanItMayHoldEndsWithItsSentence) {
  Entries entries;
  for (int n = 0; n < 100; ++n) {
    entries.emplace_back(std::to_string(n) + " standard venue", 0);
    entries.emplace_back("venue standard " + std::to_string(n), 0);
  }
  std::sort(entries.begin(), entries.end());
  for (std::size_t row = 0; row < entries.size(); ++row) entries[row].second = row;
  const std::vector<std::uint8_t> bytes = test::must_build(entries);
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  std::vector<LevenshteinAutomaton> automata;
  for (const char* text : {"42 standard venue", "standard venue", "venue standard 42"}) {
    Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(text, 2);
    ASSERT_TRUE(lev) << lev.message();
    automata.push_back(std::move(*lev));
  }
  const std::vector<const LevenshteinAutomaton*> each{&automata[0], &automata[1], &automata[2]};
  std::uint64_t units = kPlenty;
  const test::Walk whole = test::walk_union(*map, each, units, test::kKeepNone);
  ASSERT_EQ(whole.fault, "");
  ASSERT_FALSE(whole.entries.empty());
  bool ended_early = false;
  bool walked_whole = false;
  for (std::size_t moves = 0; moves <= 20'000 && !walked_whole; moves += 13) {
    for (const std::size_t below : {std::size_t{1}, std::numeric_limits<std::size_t>::max()}) {
      SCOPED_TRACE(::testing::Message() << "room for " << moves << " moves, kept " << below << " bytes below");
      units = kPlenty;
      const test::Walk walked =
          test::walk_union(*map, each, units, UnionOptions{.reuse_below = below, .max_joint_moves = moves});
      if (walked.fault.empty()) {
        EXPECT_EQ(walked.entries, whole.entries);
        walked_whole = true;
        continue;
      }
      EXPECT_EQ(walked.fault, kTooManyJointStates);
      ASSERT_LE(walked.entries.size(), whole.entries.size());
      EXPECT_TRUE(std::equal(walked.entries.begin(), walked.entries.end(), whole.entries.begin()));
      if (moves == 0) {
        EXPECT_TRUE(walked.entries.empty());
      }
      ended_early = true;
    }
  }
  EXPECT_TRUE(ended_early);
  EXPECT_TRUE(walked_whole);
}

// A kept walk is given again only where every step of it would pass here too: a shared tail reached deeper than
// the longest key allows, or with an output sum it would carry past 64 bits, is walked, and fails as the walk that
// keeps nothing fails. Every distance a node must lie below its parent to be kept is tried, so the steps inside a
// kept walk are sometimes kept and given again themselves and sometimes not.
TEST(UnionWalk, KeptWalkArrivingDeeperOrHigherIsWalkedAgain) {
  const PrefixAutomaton every("");
  const std::vector<const PrefixAutomaton*> each{&every};
  auto expect_as_walked = [&](const std::vector<std::uint8_t>& bytes, const Entries& entries,
                              const std::string& fault) {
    Result<Map> opened = Map::open(bytes);
    ASSERT_TRUE(opened);
    const Map& map = *opened;
    std::uint64_t none_units = kPlenty;
    const test::Walk none = test::walk_union(map, each, none_units, test::kKeepNone);
    EXPECT_EQ(none.entries, entries);
    EXPECT_EQ(none.fault, fault);
    for (std::size_t below = 1; below <= bytes.size(); ++below) {
      SCOPED_TRACE(::testing::Message() << "kept " << below << " bytes below");
      std::uint64_t units = kPlenty;
      const test::Walk kept = test::walk_union(map, each, units, UnionOptions{.reuse_below = below});
      EXPECT_EQ(kept.entries, none.entries);
      EXPECT_EQ(kept.fault, none.fault);
      EXPECT_EQ(units, none_units);
    }
  };
  {
    // The node after "a" and "bbb" ("xpq" and "y") is entered from the root and from the node after "bb", whose
    // other keys are written between the two, so some distances keep it, and the step to the first node of the
    // map ('y') below it, but not the steps down "xpq" before it.
    Entries entries;
    for (const char* key : {"axpq", "ay", "bbbxpq", "bbby"}) entries.emplace_back(key, entries.size());
    for (char c = 'c'; c <= 'h'; ++c) {
      for (char digit = '0'; digit <= '9' - (c - 'c'); ++digit) entries.emplace_back(std::string("bb") + c + digit, 0);
    }
    for (std::size_t row = 0; row < entries.size(); ++row) entries[row].second = row;
    std::vector<std::uint8_t> bytes = test::must_build(entries);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() - format::kTrailSize + 8] = 5;  // the longest key: 5 bytes, not 6
    expect_as_walked(bytes, Entries{{"axpq", 0}, {"ay", 1}}, "map path is deeper than its longest key");
  }
  {
    // As above, 'x' (4 more) before 'y' (nothing more) below the node after "a" and "b"; the keys after "c",
    // written between that node and the root, carry values past 2^63, so the root's outputs are eight bytes wide.
    Entries entries{{"axpq", 5}, {"ay", 1}, {"bxpq", 11}, {"by", 7}, {"c", std::uint64_t{1} << 63}};
    for (char c = 'c'; c <= 'h'; ++c) {
      for (char digit = '0'; digit <= '9' - (c - 'c'); ++digit) {
        entries.emplace_back(std::string("c") + c + digit, (std::uint64_t{1} << 63) + entries.size());
      }
    }
    std::vector<std::uint8_t> bytes = test::must_build(entries);
    ASSERT_FALSE(bytes.empty());
    Result<Map> good = Map::open(bytes);
    ASSERT_TRUE(good);
    Result<Node> root = good->node(good->root());
    ASSERT_TRUE(root);
    ASSERT_EQ(root->output_width, 8u);
    ASSERT_EQ(root->label(1), 'b');
    // 'b' now carries 2^64 - 3: "bxpq" (4 more) does not fit.
    const std::size_t at = static_cast<std::size_t>(root->outputs - bytes.data()) + 8;
    for (std::size_t k = 0; k < 8; ++k) bytes[at + k] = k == 0 ? 0xFD : 0xFF;
    expect_as_walked(bytes, Entries{{"axpq", 5}, {"ay", 1}}, "map output sum overflows");
  }
}

}  // namespace
}  // namespace tesk::fst
