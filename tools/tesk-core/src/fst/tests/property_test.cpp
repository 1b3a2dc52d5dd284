// Maps built from seeded random key sets answer exactly as a sorted list of the same pairs does.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#include "fst/fst.hpp"
#include "walk_support.hpp"

namespace tesk::fst {
namespace {

using test::Entries;

// One instance of the suite: the name becomes the test's name, the alphabet supplies the key
// bytes, max_length bounds each key's length inclusively, and max_keys bounds the number of draws,
// which duplicates can shrink and added prefixes can grow.
struct KeySetShape {
  const char* name;
  std::string alphabet;  // empty: every byte 0x00..0xFF
  std::size_t max_length;
  std::size_t max_keys;
};

// Yields the 256 byte values in ascending order, used wherever a shape leaves its alphabet empty.
std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// The length is uniform over [0, max_length], so empty texts occur; the alphabet must not be
// empty, since each byte is picked by a remainder of its size.
std::string random_text(std::mt19937_64& rng, const std::string& alphabet, std::size_t max_length) {
  const std::size_t length = std::uniform_int_distribution<std::size_t>(0, max_length)(rng);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[rng() % alphabet.size()]);
  return text;
}

// Keys of the shape, with some of them cut into prefixes of others; values as ranks or as arbitrary numbers.
Entries random_entries(std::mt19937_64& rng, const KeySetShape& shape, bool ranks) {
  const std::string alphabet = shape.alphabet.empty() ? all_bytes() : shape.alphabet;
  // A draw of zero keys yields an empty map, which must still build, open and report no keys.
  const std::size_t count = std::uniform_int_distribution<std::size_t>(0, shape.max_keys)(rng);
  std::map<std::string, std::uint64_t> model;
  for (std::size_t i = 0; i < count; ++i) {
    std::string key = random_text(rng, alphabet, shape.max_length);
    // One time in four, a key of two or more bytes also adds its first half (for example "abba"
    // adds "ab"), so some keys are prefixes of others; the std::map drops duplicates and keeps the
    // keys sorted.
    if (rng() % 4 == 0 && key.size() > 1) model.emplace(key.substr(0, key.size() / 2), 0);
    model.emplace(std::move(key), 0);
  }
  // Values at the ends of the 64-bit range and at the top bit, so the widest outputs and their
  // sums are exercised.
  const std::uint64_t extremes[] = {0, 1, 0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL};
  std::uint64_t rank = 0;
  Entries entries;
  for (auto& [key, value] : model) {
    // With ranks, values count 0, 1, 2 in key order; otherwise a third are taken from the extremes
    // and the rest are random numbers shifted right by 0 to 63 bits, so their widths vary.
    value = ranks ? rank++ : (rng() % 3 == 0 ? extremes[rng() % 4] : rng() >> (rng() % 64));
    entries.emplace_back(key, value);
  }
  return entries;
}

// Texts to look up and to walk from: keys, their prefixes and near misses, and random texts.
std::vector<std::string> probes(std::mt19937_64& rng, const Entries& entries, const KeySetShape& shape) {
  const std::string alphabet = shape.alphabet.empty() ? all_bytes() : shape.alphabet;
  // The empty text is always probed.
  std::vector<std::string> out = {""};
  // Each of the 12 rounds adds a random text and, when there are keys, three texts from one key: a
  // prefix of length 0 to its full size, then the key with one byte replaced and one byte
  // appended, then that altered key alone.
  for (int i = 0; i < 12; ++i) {
    out.push_back(random_text(rng, alphabet, shape.max_length));
    if (entries.empty()) continue;
    std::string key = entries[rng() % entries.size()].first;
    out.push_back(key.substr(0, rng() % (key.size() + 1)));
    if (!key.empty()) key[rng() % key.size()] = alphabet[rng() % alphabet.size()];
    out.push_back(key + alphabet[rng() % alphabet.size()]);
    out.push_back(key);
  }
  return out;
}

// The key order is kept, so the result is sorted as a walk's is.
Entries model_prefix(const Entries& entries, const std::string& prefix) {
  Entries out;
  for (const auto& e : entries) {
    if (e.first.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  }
  return out;
}

Entries model_levenshtein(const Entries& entries, const std::string& text, unsigned distance) {
  Entries out;
  for (const auto& e : entries) {
    if (test::edit_distance(e.first, text) <= distance) out.push_back(e);
  }
  return out;
}

class MapAgainstModel : public ::testing::TestWithParam<KeySetShape> {};

TEST_P(MapAgainstModel, LookupsAndWalksEqualTheModel) {
  const KeySetShape& shape = GetParam();
  // The seed depends on the shape, so each instance draws its own keys and repeats them on every
  // run.
  std::mt19937_64 rng(0x5EED0000 + shape.max_length * 131 + shape.max_keys);
  for (int round = 0; round < 16; ++round) {
    const bool ranks = round % 2 == 0;
    const Entries entries = random_entries(rng, shape, ranks);
    SCOPED_TRACE(::testing::Message() << shape.name << " round " << round << ", " << entries.size() << " keys");
    // A registry of two cells misses most sharing; the map must be right all the same.
    const BuilderOptions options{round % 3 == 0 ? std::size_t{2} : std::size_t{4096}};
    Result<std::vector<std::uint8_t>> bytes = build_map(entries, options);
    ASSERT_TRUE(bytes) << bytes.message();
    Result<Map> map = Map::open(*bytes);
    ASSERT_TRUE(map) << map.message();
    EXPECT_EQ(map->len(), entries.size());

    for (const auto& [key, value] : entries) {
      auto found = map->get(key);
      ASSERT_TRUE(found) << found.message();
      // An absent key yields ~value, which always differs from value, so the assertion fails.
      ASSERT_EQ(found->value_or(~value), value);
    }
    // Walking every key must give every pair in ascending key order, without a fault.
    const test::Walk all = test::walk(*map, AllKeysAutomaton());
    EXPECT_EQ(all.fault, "");
    EXPECT_EQ(all.entries, entries);

    const std::map<std::string, std::uint64_t> lookup(entries.begin(), entries.end());
    const std::vector<std::string> texts = probes(rng, entries, shape);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& probe = texts[i];
      auto found = map->get(probe);
      ASSERT_TRUE(found) << found.message();
      const auto it = lookup.find(probe);
      // Lookups of absent texts still succeed, holding an empty optional.
      EXPECT_EQ(found->has_value(), it != lookup.end());
      EXPECT_EQ(test::walk(*map, PrefixAutomaton(probe)).entries, model_prefix(entries, probe));
      if (i % 3 != 0 || probe.size() > 12) continue;  // keeps the automata and the scans of the model quick
      for (unsigned d = 0; d <= 3; ++d) {
        Result<LevenshteinAutomaton> lev = LevenshteinAutomaton::build(probe, d);
        ASSERT_TRUE(lev) << lev.message();
        EXPECT_EQ(test::walk(*map, *lev).entries, model_levenshtein(entries, probe, d)) << "d=" << d;
        // The largest budget, so the typed walk cannot run out before it ends.
        std::uint64_t units = std::numeric_limits<std::uint64_t>::max();
        EXPECT_EQ(test::walk_typed(*map, *lev, units).entries, model_levenshtein(entries, probe, d)) << "d=" << d;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MapAgainstModel,
                         ::testing::Values(KeySetShape{"two letters", "ab", 8, 200},
                                           KeySetShape{"four letters", "abcd", 6, 300},
                                           KeySetShape{"words", "abcdefghijklmnopqrstuvwxyz0123456789 ", 12, 300},
                                           KeySetShape{"every byte", "", 10, 150},
                                           KeySetShape{"extreme bytes", std::string("\x00\x01\xFE\xFF", 4), 9, 200},
                                           KeySetShape{"long keys", "xyz", 400, 40},
                                           KeySetShape{"long phrases", "abcdef 0123XYZ", 48, 200},
                                           KeySetShape{"one key", "abc", 20, 1}),
                         [](const auto& info) {
                           std::string name;
                           // Spaces become underscores, because test names may hold only letters,
                           // digits and underscores.
                           for (const char c : std::string(info.param.name)) name += c == ' ' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace tesk::fst
