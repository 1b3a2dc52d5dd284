// Lookups of keys in ascending order, each going on from the previous key's path, against lookups from the root.
#include "fst/sorted_lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "fst/fst.hpp"

namespace tesk::fst {
namespace {

using Entries = std::vector<std::pair<std::string, std::uint64_t>>;

// Seeded keys over an alphabet: short words that share prefixes and suffixes, and long unique tails (which the
// builder packs into runs); values arbitrary, so outputs lie all along the paths.
Entries seeded_entries(std::uint64_t seed, const std::string& alphabet, std::size_t count) {
  std::mt19937_64 rng(seed);
  std::map<std::string, std::uint64_t> model;
  while (model.size() < count) {
    std::string key;
    const std::size_t length = rng() % 4 == 0 ? 20 + rng() % 40 : 1 + rng() % 8;
    for (std::size_t i = 0; i < length; ++i) key.push_back(alphabet[rng() % alphabet.size()]);
    model[key] = rng() % 3 == 0 ? rng() : rng() % 1000;
  }
  return Entries(model.begin(), model.end());
}

std::vector<std::uint8_t> build(const Entries& entries) {
  auto built = build_map(entries);
  EXPECT_TRUE(built.ok()) << built.message();
  return built.ok() ? *built : std::vector<std::uint8_t>{};
}

std::optional<std::uint64_t> lookup_from_root(const Map& map, std::string_view key) {
  auto found = map.get(key);
  EXPECT_TRUE(found.ok()) << found.message();
  return found.ok() ? *found : std::nullopt;
}

const std::string kCommon = " 0123456789abcdefghijklmnopqrstuvwxyz";

TEST(SortedLookup, KeysInAscendingOrderFindTheirValues) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  for (const std::string& alphabet : {kCommon, std::string("ab"), every_byte}) {
    const Entries entries = seeded_entries(alphabet.size(), alphabet, 3000);
    const std::vector<std::uint8_t> bytes = build(entries);
    auto map = Map::open(bytes);
    ASSERT_TRUE(map.ok());
    // Every key, with probes the map does not hold among them (keys cut short, keys run on), all in ascending
    // order: each is answered exactly as from the root.
    std::vector<std::string> queries;
    for (const auto& [key, value] : entries) {
      queries.push_back(key);
      queries.push_back(key.substr(0, key.size() / 2));
      queries.push_back(key + alphabet.front());
    }
    std::sort(queries.begin(), queries.end());
    queries.erase(std::unique(queries.begin(), queries.end()), queries.end());
    SortedLookup lookup(*map);
    std::size_t found = 0;
    for (const std::string& query : queries) {
      const auto expected = lookup_from_root(*map, query);
      EXPECT_EQ(lookup.find(query), expected) << query;
      found += expected.has_value();
    }
    EXPECT_EQ(found, entries.size());
    // Out of order the lookup may only decline, never answer otherwise than a lookup from the root.
    std::vector<std::pair<std::string, std::uint64_t>> shuffled = entries;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7));
    SortedLookup unordered(*map);
    for (const auto& [key, value] : shuffled) {
      const auto found = unordered.find(key);
      if (found) {
        EXPECT_EQ(*found, value) << key;
      }
    }
  }
}

TEST(SortedLookup, EmptyMapAndEmptyKey) {
  const std::vector<std::uint8_t> empty = build({});
  auto none = Map::open(empty);
  ASSERT_TRUE(none.ok());
  SortedLookup in_empty(*none);
  EXPECT_EQ(in_empty.find(""), std::nullopt);
  EXPECT_EQ(in_empty.find("a"), std::nullopt);

  const std::vector<std::uint8_t> bytes = build({{"", 5}, {"a", 6}, {"ab", 7}});
  auto map = Map::open(bytes);
  ASSERT_TRUE(map.ok());
  SortedLookup lookup(*map);
  EXPECT_EQ(lookup.find(""), 5u);
  EXPECT_EQ(lookup.find("a"), 6u);
  EXPECT_EQ(lookup.find("ab"), 7u);
  EXPECT_EQ(lookup.find("abc"), std::nullopt);  // longer than the longest key
  EXPECT_EQ(lookup.find(""), 5u);
}

// Damaged maps: whatever the lookup confirms, a lookup from the root finds with the same value; everything else
// it declines, and the root lookup gives its verdict (absent or the sentence of the damage).
// Counts the keys the lookup confirms in a damaged map, each checked against the lookup from the root.
std::size_t confirmed_in(const std::vector<std::uint8_t>& bytes, const Entries& entries, const std::string& what) {
  auto map = Map::open(bytes);
  if (!map.ok()) return 0;
  SortedLookup lookup(*map);
  std::size_t confirmed = 0;
  for (const auto& [key, value] : entries) {
    const auto found = lookup.find(key);
    if (!found) continue;
    ++confirmed;
    auto from_root = map->get(key);
    EXPECT_TRUE(from_root.ok()) << what << ", key " << key << ": " << from_root.message();
    if (from_root.ok()) {
      EXPECT_EQ(*from_root, found) << what << ", key " << key;
    }
  }
  return confirmed;
}

TEST(SortedLookup, NeverConfirmsWhatALookupFromTheRootRefuses) {
  // Every byte of a small map set in turn to values that reach each node form's checks (flags of every kind,
  // widths out of range, deltas of zero), then seeded changes of a larger one.
  const Entries small = seeded_entries(3, kCommon, 40);
  const std::vector<std::uint8_t> small_map = build(small);
  std::size_t confirmed = 0;
  for (std::size_t at = format::kLeadSize; at < small_map.size(); ++at) {
    for (const std::uint8_t value : {0x00, 0x01, 0x02, 0x09, 0x10, 0x1F, 0x20, 0x40, 0x41, 0x5F, 0x60, 0x7F, 0x80,
                                     0x81, 0xBF, 0xC0, 0xC1, 0xFF}) {
      std::vector<std::uint8_t> bytes = small_map;
      bytes[at] = value;
      confirmed += confirmed_in(bytes, small, "byte " + std::to_string(at) + " = " + std::to_string(value));
    }
  }
  const Entries entries = seeded_entries(11, kCommon, 400);
  const std::vector<std::uint8_t> good = build(entries);
  std::mt19937_64 rng(5);
  for (int round = 0; round < 1000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    for (int changes = 1 + static_cast<int>(rng() % 3); changes > 0; --changes) {
      bytes[format::kLeadSize + rng() % (bytes.size() - format::kLeadSize)] = static_cast<std::uint8_t>(rng());
    }
    confirmed += confirmed_in(bytes, entries, "round " + std::to_string(round));
  }
  EXPECT_GT(confirmed, 0u);
}

}  // namespace
}  // namespace tesk::fst
