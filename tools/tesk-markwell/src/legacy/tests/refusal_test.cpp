// Refusals of the legacy parse, the order of its checks and the order of its notes.
#include <gmock/gmock.h>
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
using ::testing::ElementsAre;

// Returns "(parsed)" on success, so an unexpected acceptance shows up as a text mismatch against
// the expected sentence.
std::string parse_error(const Bytes& bytes) {
  auto parsed = legacy_tag_parse(id3::Bytes(bytes));
  return parsed.ok() ? std::string("(parsed)") : parsed.error();
}

// Valid v2.3 and v2.4 title frames that the rows combine with one or two defects each.
const Bytes kTitle = v23_frame("TIT2", latin1_text("Song"));
const Bytes kTitle24 = v24_frame("TIT2", latin1_text("Song"));

// drop must not exceed the size, or the unsigned subtraction wraps and resize asks for a huge
// buffer.
Bytes truncated(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

// A footer whose size bytes differ from the header's.
Bytes with_bad_footer(Bytes bytes) {
  // The last byte lies in the footer's size field, so flipping its low bit makes the footer size
  // differ from the header's by one.
  bytes.back() ^= 1;
  return bytes;
}

// Flag 0x10 with a footer appended, and that footer is then corrupted.
Bytes footer_size_differs() { return with_bad_footer(tag(4, 0x10, kTitle24, true)); }

// The CRC item of a v2.4 extended header: length 5, then 35 bits in five 7-bit groups.
Bytes v24_crc_item(std::uint32_t crc) {
  // Worked example: crc 0x12345678 gives 05 01 11 51 2C 78, with 0x1 from the top four bits and
  // 0x2345678 split into four 7-bit groups.
  return concat({Bytes{5, static_cast<std::uint8_t>(crc >> 28)}, syncsafe(crc & 0x0FFFFFFF)});
}

Bytes v23_ext(std::uint32_t padding, std::optional<std::uint32_t> crc) {
  // With a CRC: size 10, flags 80 00, padding size, CRC. Without one: size 6, zero flags, padding
  // size. The "v2.3 ext size" row shows that size 8 is refused.
  return crc ? concat({be32(10), hex("80 00"), be32(padding), be32(*crc)}) : concat({be32(6), hex("00 00"), be32(padding)});
}

// One input, the exact sentence it must produce, and a name for SCOPED_TRACE.
struct RefusalRow {
  const char* name;
  Bytes input;
  const char* message;
};

TEST(LegacyParse, EachDefectHasItsSentence) {
  // Each row holds one defect, so the sentence shows which check refused it. Major version 5 is
  // refused outright. In v2.2, header flag 0x40 is compression. A 6-byte v2.3 extended header
  // cannot set the CRC bit. The restrictions item must have length 1. The first CRC byte may hold
  // only 4 bits, so 0x10 fails. 0x81 and 0x80 have the top bit set, so they are not syncsafe. A
  // v2.2 PIC needs more than the four bytes given.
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
  // EXPECT_EQ does not abort, so every row runs even after one fails; the trace names the failing
  // row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_error(row.input), row.message);
  }
}

// A tag with several defects gets the sentence of the first check that meets one: header, footer, whole-tag
// unsynchronisation, extended header, the frames in order (each frame's own checks in their order), and last the
// padding-size, footer-padding and CRC checks.
TEST(LegacyParse, TheFirstDefectInCheckOrderNamesTheTag) {
  // Each row holds two defects, and the expected sentence belongs to the earlier check. Header
  // flag 0x01 is reserved, and size 0x7F has no bytes behind it. In the "frames before" rows, the
  // declared padding or a CRC of 0 is also wrong. 0x12 joins reserved bit 0x10 with
  // unsynchronisation 0x02. In "unsynchronisation before data length", the indicator says 9. In
  // the last row, a CRC of 0 would also fail.
  const RefusalRow rows[] = {
      {"header flags before container", Bytes{'I', 'D', '3', 3, 0, 0x01, 0, 0, 0, 0x7F}, "Reserved ID3 header flags"},
      {"container before footer", truncated(tag(4, 0x10, kTitle24, true), 1), "Truncated ID3 container"},
      {"footer before extended header",
       with_bad_footer(tag(4, 0x50, concat({hex("00 00 00 00 01 00"), kTitle24}), true)),
       "ID3 footer does not match the header"},
      {"footer before its padding", with_bad_footer(tag(4, 0x10, concat({kTitle24, Bytes(3, 0)}), true)),
       "ID3 footer does not match the header"},
      {"whole-tag unsynchronisation before extended header",
       tag(3, 0xC0, concat({be32(8), hex("00 00 FF 00 41"), Bytes(8, 0), kTitle})),
       "Ambiguous unsynchronization escape"},
      {"extended header before frames",
       tag(3, 0x40, concat({be32(8), Bytes(8, 0), v23_frame("Tit2", latin1_text("A"))})),
       "Invalid v2.3 extended header size"},
      {"v2.3 extended size before its flags", tag(3, 0x40, concat({be32(10), hex("7F 01"), Bytes(4, 0)})),
       "Invalid v2.3 extended header size"},
      {"v2.4 extended size syncsafe", tag(4, 0x40, concat({hex("00 00 00 80 01 00"), kTitle24})),
       "Invalid ID3 syncsafe size"},
      {"v2.4 item data before update", tag(4, 0x40, concat({v24_ext(0x50, hex("00 02 0A")), kTitle24})),
       "Invalid extended flag data"},
      {"v2.4 CRC syncsafe before update",
       tag(4, 0x40, concat({v24_ext(0x60, hex("00 05 10 00 00 00 00")), kTitle24})), "Invalid syncsafe CRC"},
      {"v2.4 extra data before update", tag(4, 0x40, concat({v24_ext(0x40, hex("00 00")), kTitle24})),
       "Unexpected extended-header data"},
      {"v2.4 item length byte outside the body", tag(4, 0x40, v24_ext(0x10, {})), "Invalid extended flag data"},
      {"frames before padding size",
       tag(3, 0x40, concat({v23_ext(7, 0), v23_frame("TIT2", latin1_text("A"), 0, 0x01)})), "Reserved frame flags"},
      {"frames before CRC", tag(3, 0x40, concat({v23_ext(0, 0), kTitle, v23_frame("TPE1", hex("00"), 0x01, 0)})),
       "Reserved frame flags"},
      {"earlier frame first",
       tag(3, 0, concat({v23_frame("TIT2", latin1_text("A"), 0, 0x02), v23_frame("tpe1", hex("00"))})),
       "Reserved frame flags"},
      {"padding before a later frame's defect", tag(3, 0, concat({kTitle, hex("00 00"), bytes_of("tpe1")})),
       "Nonzero ID3 padding"},
      {"nonzero padding before padding size", tag(3, 0x40, concat({v23_ext(9, 0), kTitle, hex("00 01")})),
       "Nonzero ID3 padding"},
      {"header length before identifier", tag(3, 0, concat({kTitle, bytes_of("tp")})), "Truncated frame header"},
      {"identifier before size", tag(3, 0, concat({bytes_of("Tit2"), be32(0), hex("00 00")})),
       "Invalid frame identifier"},
      {"size before reserved flags", tag(3, 0, concat({bytes_of("TIT2"), be32(50), hex("00 1F 00 41")})),
       "Invalid/truncated legacy frame"},
      {"reserved flags before unsynchronisation", tag(4, 0, v24_frame("TIT2", hex("00 FF E0"), 0, 0x12)),
       "Reserved frame flags"},
      {"unsynchronisation before data length", tag(4, 0, v24_frame("TIT2", hex("00 00 00 09 FF E0"), 0, 0x03)),
       "Unescaped synchronization in flagged ID3 data"},
      {"v2.2 picture header before later frames",
       tag(2, 0, concat({v22_frame("PIC", hex("00 50 4E 47")), bytes_of("tt")})), "Truncated v2.2 picture header"},
      {"footer padding before CRC",
       tag(4, 0x50, concat({v24_ext(0x20, v24_crc_item(0)), kTitle24, Bytes(2, 0)}), true),
       "Footer tags cannot contain padding"},
  };
  // Same table loop as above: one trace per row, and no row stops the rest.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_error(row.input), row.message);
  }
}

// Format byte 0x49 sets grouping, compression and the data length indicator. The indicator says
// 999 over one content byte, which would be refused if it were checked.
TEST(LegacyParse, CompressedFramesSkipTheChecksTheyKeepUndone) {
  // Compression keeps the grouping byte and the data length indicator, so neither is checked.
  const Bytes v24 = tag(4, 0, v24_frame("TIT2", concat({syncsafe(999), hex("78")}), 0, 0x49));
  auto parsed = legacy_tag_parse(id3::Bytes(v24));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The flag byte is kept exactly as read.
  EXPECT_EQ(parsed->frames[0].flags[1], 0x49);
  EXPECT_THAT(parsed->frameNormalization[0],
              ElementsAre("Frame 0 is compressed/encrypted; archive or discard is required"));

  // Unsynchronisation is undone before the compression check, so the kept body is the decoded one.
  const Bytes unsync = tag(4, 0, v24_frame("TIT2", hex("78 FF 00 E0"), 0, 0x0A));
  auto decoded = legacy_tag_parse(id3::Bytes(unsync));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->frames[0].body, hex("78 FF E0"));
  EXPECT_EQ(decoded->frames[0].flags[1], 0x08);
  EXPECT_THAT(decoded->frameNormalization[0],
              ElementsAre("Frame 0 unsynchronization is decoded",
                          "Frame 0 is compressed/encrypted; archive or discard is required"));
}

TEST(LegacyParse, TagNotesFollowTheOrderOfTheSteps) {
  // v2.4: experimental indicator, footer, extended header with CRC and restrictions; the CRC note comes last.
  const Bytes frames = concat({kTitle24, v24_frame("TPE1", concat({Bytes{77}, latin1_text("Me")}), 0, 0x40)});
  // Extended flags 0x30 ask for a CRC and restrictions, and the CRC item comes first in the data.
  // The CRC covers both frames; this tag has a footer and no padding.
  const Bytes ext = v24_ext(0x30, concat({v24_crc_item(crc32(frames)), hex("01 0A")}));
  // Header flags 0x70 set the extended header, experimental and footer bits.
  const Bytes v24 = tag(4, 0x70, concat({ext, frames}), true);
  auto parsed = legacy_tag_parse(id3::Bytes(v24));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_THAT(parsed->normalizationNotes,
              ElementsAre("Experimental tag indicator is cleared in the ordinary target",
                          "Matching v2.4 footer is removed from the ordinary target",
                          "Extended header is removed from the ordinary target",
                          "Target removes original tag restrictions 0x0a",
                          "Extended-header CRC validated; target omits the source CRC"));
  // The grouping note of the second frame stays with that frame.
  EXPECT_THAT(parsed->frameNormalization[1], ElementsAre("Frame 1 grouping identity 77 is removed"));

  // v2.3: experimental indicator, whole-tag unsynchronisation, extended header, CRC over the decoded frames.
  const Bytes frames23 = v23_frame("TIT2", hex("00 FF E0"));
  // Flags 0xE0 add unsynchronisation to the extended header and experimental bits. Padding 2
  // matches the two zero bytes, and the CRC is taken over frames23 before unsynchronisation is
  // applied.
  const Bytes v23 = tag(3, 0xE0, unsynchronise(concat({v23_ext(2, crc32(frames23)), frames23, Bytes(2, 0)})));
  auto parsed23 = legacy_tag_parse(id3::Bytes(v23));
  ASSERT_TRUE(parsed23.ok()) << parsed23.error();
  EXPECT_THAT(parsed23->normalizationNotes,
              ElementsAre("Experimental tag indicator is cleared in the ordinary target",
                          "Whole-tag unsynchronization is decoded before frame parsing",
                          "Extended header is removed from the ordinary target",
                          "Extended-header CRC validated; target omits the source CRC"));
}

TEST(LegacyParse, CrcRangesDifferByVersion) {
  // ID3v2.3 leaves the padding out of the CRC; ID3v2.4 takes it in.
  const Bytes padding(4, 0);
  // This v2.3 CRC includes padding, which v2.3 leaves out.
  const Bytes v23_wrong = tag(3, 0x40, concat({v23_ext(4, crc32(concat({kTitle, padding}))), kTitle, padding}));
  EXPECT_EQ(parse_error(v23_wrong), "Extended-header CRC mismatch");
  // This v2.4 CRC leaves out padding, which v2.4 takes in.
  const Bytes v24_wrong = tag(4, 0x40, concat({v24_ext(0x20, v24_crc_item(crc32(kTitle24))), kTitle24, padding}));
  EXPECT_EQ(parse_error(v24_wrong), "Extended-header CRC mismatch");
}

TEST(LegacyParse, GroupIdentityIsTakenBeforeTheDataLengthIndicator) {
  // The group byte is the frame's only byte, so the data length indicator that should follow it is missing.
  EXPECT_EQ(parse_error(tag(4, 0, v24_frame("TIT2", hex("07"), 0, 0x41))), "Missing data length indicator");
}

// Each v2.2 frame is a 6-byte header plus one body byte, hence the 7 per frame. For example, 65536
// frames take 458752 body bytes.
Bytes many_frames(std::size_t count) {
  Bytes body;
  body.reserve(count * 7);
  const Bytes frame = v22_frame("TT1", hex("41"));
  for (std::size_t i = 0; i < count; ++i) body.insert(body.end(), frame.begin(), frame.end());
  return tag(2, 0, body);
}

// One frame over the limit is refused with its own sentence; the parser does not cut the list
// short.
TEST(LegacyParse, AcceptsAtMost65536Frames) {
  const Bytes at_limit = many_frames(65536);
  auto parsed = legacy_tag_parse(id3::Bytes(at_limit));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->frames.size(), 65536u);
  EXPECT_EQ(parse_error(many_frames(65537)), "Too many ID3 frames");
}

}  // namespace
}  // namespace tesk::legacy
