// The header parsers, the two flat probes and the small byte primitives.
#include <gtest/gtest.h>

#include <string>

#include "id3/id3.hpp"
#include "lib/entry.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk::id3 {
namespace {

using test::hex;

// One header in hex and the extent each probe should answer: 0 when the bytes are not a tag, -1
// when they are refused, otherwise the header, size and any footer in bytes.
struct ProbeCase {
  const char* name;
  std::string header_hex;
  std::int64_t strict;
  std::int64_t tolerant;
};

// Size bytes 00 00 02 01 are syncsafe, 2*128+1 = 257, and adding the 10-byte header gives 267. The
// v2.4 footer flag 0x10 adds ten more, giving 277. 08 00 00 00 is 8<<21 = 16777216, which is
// exactly kMaxTagSize and is still allowed, while one byte more is refused. Only the tolerant
// probe takes v2.2, the flags E0 or a footer.
TEST(ExtentProbe, AnswersEachHeaderForm) {
  const ProbeCase cases[] = {
      {"empty", "", 0, 0},
      {"two bytes ID", "49 44", 0, 0},
      {"not a tag", "52 49 46 46 00 00 00 00 00 00", 0, 0},
      {"ID3 alone", "49 44 33", -1, -1},
      {"nine bytes", "49 44 33 03 00 00 00 00 02", -1, -1},
      {"v2.3 size 257", "49 44 33 03 00 00 00 00 02 01", 267, 267},
      {"v2.4 size 257", "49 44 33 04 00 00 00 00 02 01", 267, 267},
      {"v2.2", "49 44 33 02 00 00 00 00 02 01", -1, 267},
      {"v2.4 footer", "49 44 33 04 00 10 00 00 02 01", -1, 277},
      {"v2.3 flags E0", "49 44 33 03 00 E0 00 00 02 01", -1, 267},
      {"v2.3 reserved 10", "49 44 33 03 00 10 00 00 02 01", -1, -1},
      {"v2.5", "49 44 33 05 00 00 00 00 02 01", -1, -1},
      {"revision 1", "49 44 33 03 01 00 00 00 02 01", -1, -1},
      {"size byte 80", "49 44 33 03 00 00 00 80 00 00", -1, -1},
      {"16 MiB", "49 44 33 03 00 00 08 00 00 00", 16777226, 16777226},
      {"16 MiB + 1", "49 44 33 03 00 00 08 00 00 01", -1, -1},
      {"16 MiB with footer", "49 44 33 04 00 10 08 00 00 00", -1, 16777236},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.header_hex);
    // A non-null pointer even for the empty case.
    const std::uint8_t dummy = 0;
    // Both probes answer -1 for a null pointer, so the empty case needs a real address to check
    // that zero bytes answer 0.
    const std::uint8_t* data = bytes.empty() ? &dummy : bytes.data();
    EXPECT_EQ(id3_leading_extent(data, bytes.size()), c.strict) << c.name;
    EXPECT_EQ(id3_leading_extent_any(data, bytes.size()), c.tolerant) << c.name;
  }
}

// Null with length zero gives -1, while an empty non-null buffer gives 0. Eleven bytes are refused
// even though the first ten form a valid header, so callers must pass at most the header.
TEST(ExtentProbe, RefusesNullAndLongBuffers) {
  const auto eleven = hex("49 44 33 03 00 00 00 00 02 01 00");
  EXPECT_EQ(id3_leading_extent(nullptr, 0), -1);
  EXPECT_EQ(id3_leading_extent_any(nullptr, 0), -1);
  EXPECT_EQ(id3_leading_extent(eleven.data(), eleven.size()), -1);
  EXPECT_EQ(id3_leading_extent_any(eleven.data(), eleven.size()), -1);
}

// A forced failure affects one call only: after two of them, the third call answers 267 again.
TEST(ExtentProbe, CaughtInternalFailureAnswersMinusOne) {
  const auto header = hex("49 44 33 03 00 00 00 00 02 01");
  testing::force_internal_failure_once();
  EXPECT_EQ(id3_leading_extent(header.data(), header.size()), -1);
  testing::force_internal_failure_once();
  EXPECT_EQ(id3_leading_extent_any(header.data(), header.size()), -1);
  EXPECT_EQ(id3_leading_extent(header.data(), header.size()), 267);
}

// The two parsers word the same fault differently, so each case holds one expected message per
// parser.
struct ParseCase {
  std::string header_hex;
  std::string strict;    // message, or "" for success
  std::string tolerant;  // message, or "" for success
};

// The tolerant parser accepts v2.2, the 0x80 flag and the 0x10 footer flag in v2.4. For v2.2 it
// refuses 0x40 as compression, but 0x41 reports reserved flags instead. A size byte FF has its
// high bit set, so it fails as syncsafe in both parsers.
TEST(HeaderParse, EachParserKeepsItsOwnSentences) {
  const ParseCase cases[] = {
      {"49 44 33 03 00 00 00", "Truncated ID3 header", "Truncated ID3 header"},
      {"49 44 33 02 00 00 00 00 00 01", "Unsupported ID3 version", ""},
      {"49 44 33 03 01 00 00 00 00 01", "Unsupported ID3 version", "Unsupported ID3 version/revision"},
      {"49 44 33 01 00 00 00 00 00 01", "Unsupported ID3 version", "Unsupported ID3 version/revision"},
      {"49 44 33 03 00 80 00 00 00 01", "ID3 header flags are unsupported; original file was preserved", ""},
      {"49 44 33 03 00 10 00 00 00 01", "ID3 header flags are unsupported; original file was preserved",
       "Reserved ID3 header flags"},
      {"49 44 33 04 00 08 00 00 00 01", "ID3 header flags are unsupported; original file was preserved",
       "Reserved ID3 header flags"},
      {"49 44 33 02 00 40 00 00 00 01", "Unsupported ID3 version", "ID3v2.2 compression has no standardized scheme"},
      {"49 44 33 02 00 41 00 00 00 01", "Unsupported ID3 version", "Reserved ID3 header flags"},
      {"49 44 33 02 00 80 00 00 00 01", "Unsupported ID3 version", ""},
      {"49 44 33 04 00 00 00 00 00 FF", "Invalid ID3 syncsafe size", "Invalid ID3 syncsafe size"},
      {"49 44 33 03 00 00 08 00 00 01", "ID3 tag exceeds the 16 MiB limit", "ID3 tag exceeds 16 MiB"},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.header_hex);
    const auto strict = id3_header_parse(view(bytes));
    const auto tolerant = id3_header_parse_any(view(bytes));
    EXPECT_EQ(strict.ok() ? "" : strict.error(), c.strict) << c.header_hex;
    EXPECT_EQ(tolerant.ok() ? "" : tolerant.error(), c.tolerant) << c.header_hex;
  }
}

// Bytes past the header are ignored here, unlike the extent probes. Size 00 00 00 05 plus the
// 10-byte header gives 15.
TEST(HeaderParse, LooksOnlyAtTheFirstTenBytes) {
  auto bytes = hex("49 44 33 04 00 00 00 00 00 05 FF FF FF");
  const auto parsed = id3_header_parse(view(bytes));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(**parsed, 15u);
}

// 7F 7F 7F 7F is 2^28-1 = 268435455. A byte with its high bit set, or a length other than four,
// fails.
TEST(Syncsafe, DecodesFourSevenBitBytes) {
  EXPECT_EQ(*decode_syncsafe(view(hex("7F 7F 7F 7F"))), 268435455u);
  EXPECT_EQ(*decode_syncsafe(view(hex("00 00 02 01"))), 257u);
  for (const char* bad : {"00 00 00 80", "00 00 01", "00 00 00 00 00"}) {
    const auto r = decode_syncsafe(view(hex(bad)));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Invalid ID3 syncsafe size");
  }
}

// 0xCBF43926 is the standard CRC-32 check value for "123456789", and empty input gives 0.
TEST(Crc32, MatchesTheIeeeCheckValue) {
  EXPECT_EQ(crc32_ieee(ByteView()), 0u);
  EXPECT_EQ(crc32_ieee(view(std::string_view("123456789"))), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee(view(std::string_view("a"))), 0xE8B7BE43u);
}

// A 200-byte body is written as syncsafe 00 00 01 48 in v2.4 (1*128+72) and as plain 00 00 00 C8
// in v2.3. The flags are copied as given. A 16777216-byte body encodes as 08 00 00 00.
TEST(BuildFrame, WritesTheSizeFieldForTheTargetVersion) {
  const Bytes body(200, 0x41);
  const auto v4 = build_id3_frame("TIT2", view(body), {0x00, 0x00}, 4);
  const auto v3 = build_id3_frame("TIT2", view(body), {0x40, 0x02}, 3);
  ASSERT_EQ(v4.size(), 210u);
  ASSERT_EQ(v3.size(), 210u);
  EXPECT_EQ(test::to_hex(Bytes(v4.begin(), v4.begin() + 10)), test::to_hex(hex("54 49 54 32 00 00 01 48 00 00")));
  EXPECT_EQ(test::to_hex(Bytes(v3.begin(), v3.begin() + 10)), test::to_hex(hex("54 49 54 32 00 00 00 C8 40 02")));
  EXPECT_EQ(Bytes(v4.begin() + 10, v4.end()), body);
  const auto big = build_id3_frame("APIC", view(Bytes(16777216, 1)), {0, 0}, 4);
  EXPECT_EQ(test::to_hex(Bytes(big.begin() + 4, big.begin() + 8)), test::to_hex(hex("08 00 00 00")));
}

}  // namespace
}  // namespace tesk::id3
