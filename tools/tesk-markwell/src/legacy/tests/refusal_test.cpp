#include <gtest/gtest.h>

#include <string>

#include "id3_fixture.hpp"
#include "legacy/legacy.hpp"
#include "support.hpp"

namespace tesk::legacy {
namespace {

using namespace test::id3fx;
using test::Bytes;
using test::bytes_of;
using test::hex;

std::string parse_error(const Bytes& bytes) {
  auto parsed = legacy_tag_parse(id3::ByteView(bytes.data(), bytes.size()));
  return parsed.ok() ? std::string("(parsed)") : parsed.error();
}

const Bytes kTitle = v23_frame("TIT2", latin1_text("Song"));
const Bytes kTitle24 = v24_frame("TIT2", latin1_text("Song"));

Bytes truncated(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

Bytes footer_size_differs() {
  Bytes b = tag(4, 0x10, kTitle24, true);
  b.back() ^= 1;
  return b;
}

Bytes v23_ext(std::uint32_t padding, std::optional<std::uint32_t> crc) {
  return crc ? concat({be32(10), hex("80 00"), be32(padding), be32(*crc)}) : concat({be32(6), hex("00 00"), be32(padding)});
}

struct RefusalRow {
  const char* name;
  Bytes input;
  const char* message;
};

TEST(LegacyParse, EachDefectHasItsSentence) {
  const RefusalRow rows[] = {
      {"empty", {}, "Legacy review requires a leading ID3 tag"},
      {"not ID3", bytes_of("RIFF0000000000"), "Legacy review requires a leading ID3 tag"},
      {"short header", bytes_of("ID3\x03"), "Truncated ID3 header"},
      {"v2.5", tag(5, 0, kTitle), "Unsupported ID3 version/revision"},
      {"v2.2 compression", tag(2, 0x40, v22_frame("TT2", latin1_text("A"))),
       "ID3v2.2 compression has no standardized scheme"},
      {"container", truncated(tag(3, 0, kTitle), 1), "Truncated ID3 container"},
      {"footer size", footer_size_differs(), "ID3 footer does not match the header"},
      {"footer padding", tag(4, 0x10, concat({kTitle24, Bytes(4, 0)}), true), "Footer tags cannot contain padding"},
      {"whole-tag escape", tag(3, 0x80, v23_frame("TIT2", hex("00 FF 00 41"))), "Ambiguous unsynchronization escape"},
      {"ext header short", tag(3, 0x40, hex("00 00 00")), "Truncated extended header"},
      {"v2.3 ext size", tag(3, 0x40, concat({be32(8), Bytes(8, 0), kTitle})), "Invalid v2.3 extended header size"},
      {"v2.3 ext crc bit", tag(3, 0x40, concat({be32(6), hex("80 00"), be32(0), kTitle})),
       "Invalid v2.3 extended flags/CRC"},
      {"ext padding", tag(3, 0x40, concat({v23_ext(4, std::nullopt), kTitle, Bytes(2, 0)})),
       "Extended-header padding mismatch"},
      {"ext crc", tag(3, 0x40, concat({v23_ext(0, crc32(kTitle) ^ 1), kTitle})), "Extended-header CRC mismatch"},
      // Padding is checked before the CRC.
      {"padding before crc", tag(3, 0x40, concat({v23_ext(1, 0), kTitle})), "Extended-header padding mismatch"},
      {"v2.4 ext flags", tag(4, 0x40, concat({v24_ext(0x01, {}), kTitle24})), "Invalid v2.4 extended header"},
      {"v2.4 ext item length", tag(4, 0x40, concat({v24_ext(0x10, hex("02 0A 00")), kTitle24})),
       "Invalid extended flag data"},
      {"v2.4 ext extra", tag(4, 0x40, concat({v24_ext(0x10, hex("01 0A 00")), kTitle24})),
       "Unexpected extended-header data"},
      {"v2.4 crc syncsafe", tag(4, 0x40, concat({v24_ext(0x20, hex("05 10 00 00 00 00")), kTitle24})),
       "Invalid syncsafe CRC"},
      {"update", tag(4, 0x40, concat({v24_ext(0x40, hex("00")), kTitle24})),
       "Update tags require complete multi-tag resolution before conversion"},
      {"nonzero padding", tag(3, 0, concat({kTitle, hex("00 00 01")})), "Nonzero ID3 padding"},
      {"frame header", tag(3, 0, concat({kTitle, bytes_of("TPE1")})), "Truncated frame header"},
      {"identifier", tag(3, 0, v23_frame("Tit2", latin1_text("A"))), "Invalid frame identifier"},
      {"zero size", tag(3, 0, concat({bytes_of("TIT2"), be32(0), hex("00 00 41")})), "Invalid/truncated legacy frame"},
      {"size past body", tag(3, 0, concat({bytes_of("TIT2"), be32(9), hex("00 00 00 41")})),
       "Invalid/truncated legacy frame"},
      {"v2.4 frame size", tag(4, 0, concat({bytes_of("TIT2"), hex("00 00 00 81 00 00"), Bytes(129, 0x41)})),
       "Invalid ID3 syncsafe size"},
      {"v2.3 reserved", tag(3, 0, v23_frame("TIT2", latin1_text("A"), 0, 0x01)), "Reserved frame flags"},
      {"v2.4 reserved status", tag(4, 0, v24_frame("TIT2", latin1_text("A"), 0x80, 0)), "Reserved frame flags"},
      {"v2.4 reserved format", tag(4, 0, v24_frame("TIT2", latin1_text("A"), 0, 0x10)), "Reserved frame flags"},
      {"frame escape", tag(4, 0, v24_frame("TIT2", hex("00 FF E0"), 0, 0x02)),
       "Unescaped synchronization in flagged ID3 data"},
      {"data length short", tag(4, 0, v24_frame("TIT2", hex("00 00 01"), 0, 0x01)), "Missing data length indicator"},
      {"data length", tag(4, 0, v24_frame("TIT2", concat({syncsafe(3), latin1_text("Song")}), 0, 0x01)),
       "Data length indicator mismatch"},
      {"data length syncsafe", tag(4, 0, v24_frame("TIT2", hex("00 00 00 80 00"), 0, 0x01)),
       "Invalid ID3 syncsafe size"},
      {"v2.2 picture", tag(2, 0, v22_frame("PIC", hex("00 50 4E 47"))), "Truncated v2.2 picture header"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_error(row.input), row.message);
  }
}

TEST(LegacyParse, GroupIdentityIsTakenBeforeTheDataLengthIndicator) {
  // The group byte is the frame's only byte, so the data length indicator that should follow it is missing.
  EXPECT_EQ(parse_error(tag(4, 0, v24_frame("TIT2", hex("07"), 0, 0x41))), "Missing data length indicator");
}

Bytes many_frames(std::size_t count) {
  Bytes body;
  body.reserve(count * 7);
  const Bytes frame = v22_frame("TT1", hex("41"));
  for (std::size_t i = 0; i < count; ++i) body.insert(body.end(), frame.begin(), frame.end());
  return tag(2, 0, body);
}

TEST(LegacyParse, AcceptsAtMost65536Frames) {
  const Bytes at_limit = many_frames(65536);
  auto parsed = legacy_tag_parse(id3::ByteView(at_limit.data(), at_limit.size()));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->frames.size(), 65536u);
  EXPECT_EQ(parse_error(many_frames(65537)), "Too many ID3 frames");
}

}  // namespace
}  // namespace tesk::legacy
