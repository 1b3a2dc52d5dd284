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
    // All texts in one walk: the union of their keys, each once, and the units of the walks one by one.
    std::vector<const LevenshteinAutomaton*> each;
    for (const LevenshteinAutomaton& a : automata) each.push_back(&a);
    std::uint64_t units = kPlenty;
    const test::Walk together = test::walk_union(*map, each, units);
    EXPECT_EQ(together.fault, "");
    EXPECT_EQ(together.entries, model(form.keys, form.texts, d)) << "d=" << d;
    EXPECT_EQ(kPlenty - units, spent) << "d=" << d;
    // Exactly those units are enough; one fewer runs out.
    units = spent;
    EXPECT_FALSE(test::walk_union(*map, each, units).exhausted);
    EXPECT_EQ(units, 0u);
    if (spent > 0) {
      units = spent - 1;
      EXPECT_TRUE(test::walk_union(*map, each, units).exhausted);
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
        std::uint64_t joint_units = kPlenty;
        const test::Walk alone = test::walk_typed(*map, *lev, alone_units);
        const test::Walk joint = test::walk_union(*map, std::vector<const LevenshteinAutomaton*>{&*lev}, joint_units);
        EXPECT_EQ(joint.fault, alone.fault);
        EXPECT_EQ(joint.entries, alone.entries);
        EXPECT_EQ(joint_units, alone_units);
      }
    }
  }
}

}  // namespace
}  // namespace tesk::fst
