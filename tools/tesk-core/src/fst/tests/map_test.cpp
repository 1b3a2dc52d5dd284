// The byte format of a small map, the builder's refusals and the reader's answers to damaged bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fst/fst.hpp"
#include "walk_support.hpp"

namespace tesk::fst {
namespace {

using test::Entries;
using Bytes = std::vector<std::uint8_t>;

// Writes v little-endian, low byte first, as all three 8-byte trailer fields are stored.
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A map image: the lead, the given node bytes, and the trailer.
Bytes image(const Bytes& nodes, std::uint64_t keys, std::uint64_t longest, std::uint64_t root) {
  // The lead is 8 bytes: the magic, then a version byte of 1 and three zero bytes. Node bytes
  // therefore start at address 8, which is where the byte comments in these tests start counting.
  Bytes out = {'T', 'F', 'S', 'T', 1, 0, 0, 0};
  out.insert(out.end(), nodes.begin(), nodes.end());
  // The trailer is 24 bytes: key count, then longest key length, then root address. So good.size()
  // - 16 in the damage table is the low byte of the longest-key field.
  put_u64(out, keys);
  put_u64(out, longest);
  put_u64(out, root);
  return out;
}

TEST(MapFormat, SmallMapHasTheseBytes) {
  const Entries entries = {{"ax", 3}, {"b", 4}, {"bx", 9}};
  // A node's flag is its highest byte and its fields lie below it. The root flag 0x03 at 23 gives
  // a count of 2, and sizes 0x11 at 22 give output and target widths of 1. Labels sit at 16..17,
  // targets at 18..19 and outputs at 20..21. Targets count down from the node's lowest byte, so
  // 'a' with target 6 reaches 16 - 6 = 10.
  const Bytes expected = image(
      {
          0x01, 0x41,                                      // 8..9: final, no transitions (shared by both "x")
          0xE3,                                            // 10: one-byte chain node, 'x' to the node before
          0x78, 0x02, 0x05, 0x11, 0x42,                    // 11..15: final, 'x' output 5 to 15 - 2 - 4 = 9
          0x61, 0x62, 0x06, 0x01, 0x03, 0x04, 0x11, 0x03,  // 16..23: root, 'a' +3 to 10, 'b' +4 to 15
      },
      3, 2, 23);
  Result<Bytes> bytes = build_map(entries);
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(*bytes, expected);
}

// The run flag at 27 has bit 0x40 set, so its target is the byte just below its fields. Its length
// byte 0x04 at 26 needs (4 + 2) / 3 * 2 = 4 packed bytes, 22..25, so the target is 21.
TEST(MapFormat, LongUniqueChainIsPackedIntoARun) {
  // Labels more than 12 bytes above the end of a key that nothing shares are packed three to two bytes.
  const Entries entries = {{"abcdefghijklmnopq", 5}};
  const Bytes nodes = {
      0x01, 0x41,                                                                // 8..9: final
      0xDC, 0xDB, 0xDA, 0xD9, 0xD8, 0xD7, 0xD6, 0xD5, 0xD4, 0xD3, 0xD2, 0xD1,  // 10..21: chain 'q' up to 'f'
      0x1B, 0x42, 0x37, 0x50, 0x04, 0x5F,                                        // 22..27: run "bcd", "e" to 21
      0x61, 0x01, 0x05, 0x11, 0x02,                                              // 28..32: root, 'a' +5 to 27
  };
  Result<Bytes> bytes = build_map(entries);
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(*bytes, image(nodes, 1, 17, 32));
  Result<Map> map = Map::open(*bytes);
  ASSERT_TRUE(map) << map.message();
  EXPECT_EQ(map->get("abcdefghijklmnopq")->value_or(0), 5u);
  EXPECT_FALSE(map->get("abcdefghijklmnop")->has_value());
  EXPECT_FALSE(map->get("abcdx")->has_value());
  EXPECT_EQ(test::walk(*map, AllKeysAutomaton()).entries, entries);
  EXPECT_EQ(test::walk(*map, PrefixAutomaton("abc")).entries, entries);
}

// The root at 9 has flag 0x01: no transitions and not final. So even the empty key is absent.
TEST(MapFormat, EmptyMapIsAValidMapOfNoKeys) {
  Result<Bytes> bytes = build_map(Entries{});
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(*bytes, image({0x01, 0x01}, 0, 0, 9));
  Result<Map> map = Map::open(*bytes);
  ASSERT_TRUE(map) << map.message();
  EXPECT_EQ(map->len(), 0u);
  EXPECT_FALSE(map->get("")->has_value());
  EXPECT_TRUE(test::walk(*map, AllKeysAutomaton()).entries.empty());
}

// Covers the largest value on the empty key, a zero byte and 0xFF bytes as labels, and a zero
// value. The fallback 7 is none of these values, so an absent key fails the check.
TEST(MapFormat, EmptyKeyAndExtremeBytesAndValues) {
  const Entries entries = {{"", 0xFFFFFFFFFFFFFFFFULL}, {std::string(1, '\0'), 0}, {"\xFF\xFF", 1}};
  const Bytes bytes = test::must_build(entries);
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  for (const auto& [key, value] : entries) EXPECT_EQ(map->get(key)->value_or(7), value) << key.size();
  EXPECT_EQ(test::walk(*map, AllKeysAutomaton()).entries, entries);
}

// A sink that takes at most `limit` bytes and then refuses with its own sentence.
class LimitedSink final : public Sink {
 public:
  // The limit is checked before the count, so a refused write leaves taken unchanged. calls counts
  // refused writes as well as accepted ones.
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}
  Status write(std::span<const std::uint8_t> bytes) override {
    ++calls;
    if (taken + bytes.size() > limit_) return Status::fail("sink refuses: quota of the test reached");
    taken += bytes.size();
    return {};
  }
  std::size_t taken = 0;
  int calls = 0;

 private:
  std::size_t limit_;
};

// The zero-padded counter keeps the keys in ascending order, as insert requires. The tail varies
// the endings so that the keys do not all share one suffix.
Entries many_keys(int count) {
  Entries entries;
  for (int i = 0; i < count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "key %08d tail %d", i, i * 7919 % 1000);
    entries.emplace_back(key, i);
  }
  return entries;
}

TEST(MapBuilderRefusals, OutOfOrderOrRepeatedKeyStopsTheBuilder) {
  // "b" repeats the first key, while "a" and "" lie below it. In the "ab" case the repeated "b" is
  // refused first, and the later "ab" must return that same sentence.
  for (const std::string_view second : {"b", "a", "", "ab"}) {
    SCOPED_TRACE(std::string(second));
    LimitedSink sink(SIZE_MAX);
    MapBuilder builder(sink);
    ASSERT_TRUE(builder.insert("b", 1).ok());
    Status refused = builder.insert(second == "ab" ? "b" : second, 2);
    if (second == "ab") refused = builder.insert("ab", 2);
    EXPECT_EQ(refused.message(), "map key is not above the previous key");
    // The builder stays refused and nothing more reaches the sink.
    EXPECT_EQ(builder.insert("c", 3).message(), refused.message());
    EXPECT_EQ(builder.finish().message(), refused.message());
    // One accepted key has not yet reached the sink, and nothing may reach it after the refusal.
    EXPECT_EQ(sink.calls, 0);
    EXPECT_EQ(builder.len(), 1u);
  }
}

TEST(MapBuilderRefusals, SinkSentenceComesBackUnchanged) {
  const Entries entries = many_keys(12000);
  const Bytes whole = test::must_build(entries);
  ASSERT_GT(whole.size(), std::size_t{1} << 16);  // more than one buffer of the builder
  // Each limit is below the full size, so the refusal must surface either from some insert or from
  // finish. The limits include one that fails on the first write and one that fails on the last
  // byte.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{100}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(limit);
    LimitedSink sink(limit);
    MapBuilder builder(sink, {1024});
    Status status;
    for (const auto& [key, value] : entries) {
      status = builder.insert(key, value);
      if (!status.ok()) break;
    }
    if (status.ok()) status = builder.finish();
    EXPECT_EQ(status.message(), "sink refuses: quota of the test reached");
    // Only accepted writes are counted, so taken never exceeds the limit even when the sink
    // refuses part way.
    EXPECT_LE(sink.taken, limit);
    const int calls = sink.calls;
    // After the refusal the builder repeats the sink's sentence without calling the sink again.
    EXPECT_EQ(builder.insert("zzz", 1).message(), status.message());
    EXPECT_EQ(sink.calls, calls);
  }
  // A limit equal to the full size succeeds. The refusal therefore starts only past the limit, and
  // the builder writes nothing beyond the image.
  LimitedSink exact(whole.size());
  MapBuilder builder(exact, {1024});
  for (const auto& [key, value] : entries) ASSERT_TRUE(builder.insert(key, value).ok());
  EXPECT_TRUE(builder.finish().ok());
  EXPECT_EQ(exact.taken, whole.size());
  EXPECT_EQ(builder.bytes_written(), whole.size());
}

TEST(MapBuilderRefusals, NoKeysAfterFinish) {
  VectorSink sink;
  MapBuilder builder(sink);
  ASSERT_TRUE(builder.finish().ok());
  EXPECT_EQ(builder.insert("a", 1).message(), "map builder is already finished");
}

// The first sentence a reader meets in the bytes: open, a lookup of each probe, a walk of every key.
std::string first_fault(const Bytes& bytes, const std::vector<std::string>& probes) {
  // The checks run in the order a caller meets them, so the returned sentence is the first fault
  // met, not every fault.
  Result<Map> map = Map::open(bytes);
  if (!map) return map.message();
  for (const std::string& probe : probes) {
    auto found = map->get(probe);
    if (!found) return found.message();
  }
  return test::walk(*map, AllKeysAutomaton()).fault;
}

struct Hostile {
  const char* name;
  Bytes bytes;
  std::string message;
};

TEST(MapReader, DamagedBytesGiveASentence) {
  const Bytes good = test::must_build({{"ax", 3}, {"b", 4}, {"bx", 9}});
  // Copies the good image with one byte replaced, so each row holds exactly one piece of damage.
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const std::uint64_t max = 0xFFFFFFFFFFFFFFFFULL;
  // The node at 11 has flag 0x61: final, with a final output. Width 1 at 9 and output 1 at 8 are
  // read below its sizes byte at 10.
  Bytes big_output = {0x01, 0x01, 0x01, 0x61, 0x61, 0x01};  // 8..11: final, output 1; 12..: root 'a' to 11
  for (int i = 0; i < 8; ++i) big_output.push_back(0xFF);
  // Root sizes 0x81 give an 8-byte output and a 1-byte target, and flag 0x02 gives one transition.
  // 'a' then carries 2^64 - 1, and adding the final output 1 overflows.
  big_output.insert(big_output.end(), {0x81, 0x02});
  const std::vector<Hostile> table = {
      {"empty", {}, "map is shorter than its lead and trailer"},
      {"truncated header", Bytes(good.begin(), good.begin() + 31), "map is shorter than its lead and trailer"},
      {"truncated trailer", Bytes(good.begin(), good.end() - 1), "map root lies outside the map"},
      {"magic", with(0, 'X'), "map does not begin with the map magic"},
      {"version", with(4, 2), "map version is not supported"},
      {"root beyond the end", image({0x01, 0x01}, 0, 0, 10), "map root lies outside the map"},
      {"root far beyond the end", image({0x01, 0x01}, 0, 0, max), "map root lies outside the map"},
      {"root inside the lead", image({0x01, 0x01}, 0, 0, 3), "map root lies outside the map"},
      {"target at its own node", image({0x01, 0x41, 0x61, 0x00, 0x01, 0x02}, 1, 1, 13),
       "map node at 13 points at or above itself"},
      {"chain target at its own node", image({0x01, 0x41, 0x00, 0x01, 0x8C}, 1, 1, 12),
       "map node at 12 points at or above itself"},
      {"target before the first node", image({0x01, 0x41, 0x61, 0x03, 0x01, 0x02}, 1, 1, 13),
       "map node at 13 points before the first node"},
      {"chain node at the first byte", image({0xCC}, 1, 1, 8), "map node at 8 points before the first node"},
      {"descending labels", image({0x01, 0x41, 0x62, 0x61, 0x01, 0x02, 0x01, 0x03}, 2, 1, 15),
       "map node at 15 has labels out of order"},
      {"repeated label", image({0x01, 0x41, 0x61, 0x61, 0x01, 0x02, 0x01, 0x03}, 2, 1, 15),
       "map node at 15 has labels out of order"},
      {"chain deeper than the longest key", image({0x01, 0x41, 0xCC, 0xCC}, 1, 1, 11),
       "map path is deeper than its longest key"},
      {"longest key of zero", with(good.size() - 16, 0), "map path is deeper than its longest key"},
      {"overflowing outputs", image(big_output, 1, 1, 23), "map output sum overflows"},
      {"output width of nine", with(22, 0x91), "map node at 23 has an invalid field width"},
      {"target width of zero", with(22, 0x10), "map node at 23 has an invalid field width"},
      {"count below the lead", image({0x00}, 1, 1, 8), "map node at 8 runs past the start of the map"},
      {"transitions below the lead", image({0x01, 0x1E}, 1, 1, 9), "map node at 9 runs past the start of the map"},
      {"run of one label", image({0x01, 0x41, 0x00, 0x00, 0x01, 0x5F}, 1, 2, 13),
       "map node at 13 has an invalid label run"},
      {"run label out of range", image({0x01, 0x41, 0xFF, 0xFF, 0x02, 0x5F}, 1, 2, 13),
       "map node at 13 has an invalid label run"},
      {"run with a final output bit", image({0x01, 0x41, 0x00, 0x00, 0x02, 0x7F}, 1, 2, 13),
       "map node at 13 has an invalid flag"},
      {"run deeper than the longest key", image({0x01, 0x41, 0x00, 0x00, 0x03, 0x5F}, 1, 2, 13),
       "map path is deeper than its longest key"},
      {"final output on a non-final node", image({0x01, 0x01, 0x01, 0x21}, 0, 0, 11),
       "map node at 11 has a final output but is not final"},
      {"chain width of nine", image({0x01, 0x41, 0x01, 0x09, 0x8C}, 1, 1, 12),
       "map node at 12 has an invalid field width"},
  };
  // The probes mix present keys, absent keys and a prefix. A row's damage therefore shows up
  // through lookup, walk or open, whichever reaches it first.
  for (const Hostile& row : table) {
    EXPECT_EQ(first_fault(row.bytes, {"a", "ax", "aa", "b", "bx"}), row.message) << row.name;
  }
}

TEST(MapReader, OpenDecodesOnlyTheLeadAndTrailer) {
  // Node bytes that are all damage still open: the damage is met by the first read that reaches it.
  Bytes nodes(64 * 1024, 0x3F);
  // The root is the last node byte, so open sees a root inside the map and checks nothing deeper.
  const Bytes bytes = image(nodes, 12, 3, 8 + nodes.size() - 1);
  Result<Map> map = Map::open(bytes);
  ASSERT_TRUE(map) << map.message();
  EXPECT_EQ(map->len(), 12u);
  // The lookup's result is a failure, not a missing key: the first node read meets the damage.
  EXPECT_FALSE(map->get("a"));
}

}  // namespace
}  // namespace tesk::fst
