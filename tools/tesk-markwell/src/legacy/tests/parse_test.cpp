/*
 * Checks that legacy_tag_parse turns an ID3v2.2, v2.3 or v2.4 tag into a LegacyTag whose frames
 * use the v2.3-or-later layout, and that it records what it changed. Each test builds bytes with
 * the id3fx fixture helpers and parses them through the local parse wrapper. It then compares
 * frame ids, bodies, flag bytes and raw() re-encodings against frames built directly in the target
 * layout. Tag-level changes land in normalizationNotes in the order of the parse steps. Per-frame
 * changes land in frameNormalization at the frame's own index.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id3_fixture.hpp"
#include "legacy/legacy.hpp"
#include "support.hpp"

namespace tesk::legacy {
namespace {

using namespace test::id3fx;
using test::Bytes;
using test::bytes_of;
using test::hex;
using test::to_hex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Notes = std::vector<std::string>;

// Copies the fixture bytes into the id3::Bytes type the parser takes; the Result holds either the
// tag or an error sentence.
Result<LegacyTag> parse(const Bytes& bytes) { return legacy_tag_parse(id3::Bytes(bytes)); }

// Frame identifiers in output order, so a whole frame list can be matched with one ElementsAre.
std::vector<std::string> ids(const LegacyTag& tag) {
  std::vector<std::string> out;
  for (const auto& f : tag.frames) out.push_back(f.id);
  return out;
}

// Image bytes appended after every picture header; the tests only compare them and never inspect
// them.
const Bytes kPng = hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D");

// A v2.2 PIC body: encoding, 3-byte image format, picture type, description, NUL, data.
Bytes pic_body(std::string_view format) {
  return concat({Bytes{0}, bytes_of(format), Bytes{3}, bytes_of("cover"), Bytes{0}, kPng});
}

// A v2.2 tag comes out as version 3 with sourceVersion 2. TT2 maps to TIT2 and PIC is rebuilt as
// APIC, while an identifier with no mapping gets a leading Z, so XYZ becomes ZXYZ.
TEST(LegacyParse, V22TagBecomesV23FramesWithPictureLayoutConverted) {
  const Bytes input = tag(2, 0, concat({v22_frame("TT2", latin1_text("Song")), v22_frame("PIC", pic_body("PNG")),
                                        v22_frame("XYZ", hex("01 02")), v22_frame("PIC", pic_body("BMP"))}));
  auto parsed = parse(input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const LegacyTag& t = *parsed;
  EXPECT_EQ(t.version, 3);
  EXPECT_EQ(t.sourceVersion, 2);
  EXPECT_THAT(ids(t), ElementsAre("TIT2", "APIC", "ZXYZ", "APIC"));
  EXPECT_THAT(t.sourceFrameIds, ElementsAre("TT2", "PIC", "XYZ", "PIC"));
  EXPECT_THAT(t.normalizationNotes, ElementsAre("ID3v2.2 frame identifiers/layout are converted to the target version"));
  EXPECT_EQ(t.frames[0].body, latin1_text("Song"));
  EXPECT_EQ(t.frames[0].raw(), v23_frame("TIT2", latin1_text("Song")));

  // APIC replaces the three-byte format with a NUL-terminated MIME type; everything after it, from
  // picture type 3 to the image bytes, is copied unchanged.
  const Bytes apic = concat({Bytes{0}, bytes_of("image/png"), Bytes{0}, Bytes{3}, bytes_of("cover"), Bytes{0}, kPng});
  // Comparing hex strings makes a mismatch print readable bytes.
  EXPECT_EQ(to_hex(Bytes(t.frames[1].body.begin(), t.frames[1].body.end())), to_hex(apic));
  // A converted picture keeps a zero status byte, unlike the BMP frame below.
  EXPECT_EQ(t.frames[1].flags[0], 0);

  EXPECT_EQ(t.frames[2].body, hex("01 02"));
  EXPECT_EQ(t.frames[3].body, pic_body("BMP"));  // unknown format: unchanged, flagged
  EXPECT_EQ(t.frames[3].flags[0], 0x80);
  EXPECT_EQ(t.frames[3].flags[1], 0x00);
  // raw() rebuilds the v2.3 header with status 0x80, so the flag travels with the frame.
  EXPECT_EQ(t.frames[3].raw(), v23_frame("APIC", pic_body("BMP"), 0x80, 0));
  // sourceBytes spans the whole input and extent equals its length, because nothing follows this
  // tag.
  EXPECT_TRUE(t.sourceBytes == id3::view(input));
  EXPECT_EQ(t.extent, input.size());
}

// Only exact upper-case spellings map to a MIME type; any other three bytes leave the PIC body as
// it was and set status 0x80.
TEST(LegacyParse, V22PictureFormatsMatchUpperCaseOnly) {
  struct Row {
    const char* format;
    const char* mime;  // nullptr: kept and flagged
  };
  // "-->" is carried into the MIME field as written rather than being mapped.
  for (const Row& row : {Row{"JPG", "image/jpeg"}, Row{"-->", "-->"}, Row{"jpg", nullptr}, Row{"Png", nullptr}}) {
    SCOPED_TRACE(row.format);
    auto parsed = parse(tag(2, 0, v22_frame("PIC", pic_body(row.format))));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const auto& frame = parsed->frames[0];
    if (row.mime == nullptr) {
      EXPECT_EQ(frame.flags[0], 0x80);
      EXPECT_EQ(frame.body, pic_body(row.format));
    } else {
      EXPECT_EQ(frame.flags[0], 0);
      EXPECT_EQ(frame.body, concat({Bytes{0}, bytes_of(row.mime), Bytes{0}, Bytes{3}, bytes_of("cover"), Bytes{0},
                                    kPng}));
    }
  }
}

TEST(LegacyParse, V23WholeTagUnsynchronisationWithExtendedHeaderCrc) {
  // A title holding FF E0 and FF 00 so the unsynchronisation has something to undo.
  const Bytes frames = concat({v23_frame("TIT2", hex("00 41 FF E0 42 FF 00")), v23_frame("TPE1", latin1_text("Me"))});
  const Bytes padding(6, 0);
  // v2.3 extended header: size 10, flags 0x8000 for a CRC, a padding size of 6 that matches the
  // padding below, and a CRC over the frames alone.
  const Bytes ext = concat({be32(10), hex("80 00"), be32(6), be32(crc32(frames))});
  // Flags 0xC0 set unsynchronisation and the extended header. The extended header, frames and
  // padding are unsynchronised together, so decoding must come before the extended header size can
  // be read.
  const Bytes input = tag(3, 0xC0, unsynchronise(concat({ext, frames, padding})));
  auto parsed = parse(input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_THAT(parsed->normalizationNotes,
              ElementsAre("Whole-tag unsynchronization is decoded before frame parsing",
                          "Extended header is removed from the ordinary target",
                          "Extended-header CRC validated; target omits the source CRC"));
  EXPECT_THAT(ids(*parsed), ElementsAre("TIT2", "TPE1"));
  EXPECT_EQ(parsed->frames[0].body, hex("00 41 FF E0 42 FF 00"));
  // sourceFlags keeps the header flag byte as read, even though the notes say those features are
  // dropped.
  EXPECT_EQ(parsed->sourceFlags, 0xC0);
  EXPECT_EQ(parsed->version, 3);
  // In v2.3 whole-tag decoding is noted once for the tag, so no frame gets a note of its own.
  EXPECT_THAT(parsed->frameNormalization, ElementsAre(IsEmpty(), IsEmpty()));
}

TEST(LegacyParse, V24FooterAndRestrictionsAreNotedAndRemoved) {
  // Extended flag 0x10 carries one restrictions item: length 1, value 0x0A.
  const Bytes body = concat({v24_ext(0x10, hex("01 0A")), v24_frame("TIT2", latin1_text("Song"))});
  // Flags 0x50 set the extended header and footer bits, and true appends the footer. extent is
  // taken before the trailing byte is added.
  Bytes input = tag(4, 0x50, body, true);
  const std::size_t extent = input.size();
  input.push_back(0xFF);  // audio after the tag
  auto parsed = parse(input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_THAT(parsed->normalizationNotes, ElementsAre("Matching v2.4 footer is removed from the ordinary target",
                                                      "Extended header is removed from the ordinary target",
                                                      "Target removes original tag restrictions 0x0a"));
  // extent and sourceBytes stop at the footer's last byte, which leaves out the appended 0xFF.
  EXPECT_EQ(parsed->extent, extent);
  EXPECT_EQ(parsed->sourceBytes.size(), extent);
  EXPECT_EQ(parsed->sourceBytes.back(), input[extent - 1]);
  EXPECT_EQ(parsed->frames[0].raw(), v24_frame("TIT2", latin1_text("Song")));

  // Without a footer (flags 0x40) the restrictions byte 0x05 still gets its note, written as two
  // lower-case hex digits.
  auto low = parse(tag(4, 0x40, concat({v24_ext(0x10, hex("01 05")), v24_frame("TIT2", latin1_text("A"))})));
  ASSERT_TRUE(low.ok()) << low.error();
  EXPECT_EQ(low->normalizationNotes.back(), "Target removes original tag restrictions 0x05");
}

TEST(LegacyParse, V24CrcCoversPaddingAndExperimentalIsNoted) {
  const Bytes frames = v24_frame("TIT2", latin1_text("Song"));
  const Bytes padding(5, 0);
  // Unlike v2.3, the v2.4 CRC takes in the padding.
  const std::uint32_t crc = crc32(concat({frames, padding}));
  // Top 4 bits in one byte, the low 28 bits as syncsafe; for example 0xFFFFFFFF gives 05 0F 7F 7F
  // 7F 7F.
  const Bytes crc_item = concat({Bytes{5, static_cast<std::uint8_t>(crc >> 28)}, syncsafe(crc & 0x0FFFFFFF)});
  // Flags 0x60 set the extended header and experimental bits; extended flag 0x20 says a CRC item
  // follows.
  auto parsed = parse(tag(4, 0x60, concat({v24_ext(0x20, crc_item), frames, padding})));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_THAT(parsed->normalizationNotes, ElementsAre("Experimental tag indicator is cleared in the ordinary target",
                                                      "Extended header is removed from the ordinary target",
                                                      "Extended-header CRC validated; target omits the source CRC"));
}

TEST(LegacyParse, FrameNotesStayOnTheirFrame) {
  // Format byte 0x20 in v2.3 marks grouping, so the body starts with group identity 7 before the
  // text.
  const Bytes input = tag(3, 0, concat({v23_frame("TIT2", latin1_text("A")), v23_frame("TPE1", latin1_text("B")),
                                        v23_frame("TALB", concat({Bytes{7}, latin1_text("C")}), 0, 0x20)}));
  auto parsed = parse(input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_THAT(parsed->normalizationNotes, IsEmpty());
  // The note names frame 2 by its position and sits only in that frame's list.
  EXPECT_THAT(parsed->frameNormalization,
              ElementsAre(IsEmpty(), IsEmpty(), ElementsAre("Frame 2 grouping identity 7 is removed")));
  // Removing the group byte also clears the grouping flag, so raw() equals a plain TALB frame.
  EXPECT_EQ(parsed->frames[2].body, latin1_text("C"));
  EXPECT_EQ(parsed->frames[2].flags[1], 0);
  EXPECT_EQ(parsed->frames[2].raw(), v23_frame("TALB", latin1_text("C")));
}

TEST(LegacyParse, V24FrameUnsynchronisationGroupingAndDataLength) {
  const Bytes text = hex("00 41 FF E1 42");
  // Grouping byte, then the data length indicator, then the data; the frame content is unsynchronised.
  const Bytes content = concat({Bytes{200}, syncsafe(static_cast<std::uint32_t>(text.size())), text});
  // Format byte 0x43 sets grouping, unsynchronisation and the data length indicator; the indicator
  // holds the decoded text length, 5.
  auto parsed = parse(tag(4, 0, v24_frame("TIT2", unsynchronise(content), 0, 0x43)));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->frames[0].body, text);
  EXPECT_EQ(parsed->frames[0].flags[1], 0);
  // The notes follow the decoding order: unsynchronisation, then the group byte, then the length
  // indicator.
  EXPECT_THAT(parsed->frameNormalization[0],
              ElementsAre("Frame 0 unsynchronization is decoded", "Frame 0 grouping identity 200 is removed",
                          "Frame 0 validated data length indicator is removed"));

  // Whole-tag flag in v2.4 means every frame was unsynchronised.
  auto whole = parse(tag(4, 0x80, concat({v24_frame("TIT2", unsynchronise(text)), v24_frame("TPE1", hex("00 42"))})));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->frames[0].body, text);
  // TPE1 holds no FF byte yet still gets the note, because the whole-tag flag alone triggers
  // per-frame decoding.
  EXPECT_THAT(whole->frameNormalization, ElementsAre(ElementsAre("Frame 0 unsynchronization is decoded"),
                                                     ElementsAre("Frame 1 unsynchronization is decoded")));
  // Unlike v2.3, whole-tag unsynchronisation in v2.4 adds no tag-level note.
  EXPECT_THAT(whole->normalizationNotes, IsEmpty());
}

TEST(LegacyParse, CompressedOrEncryptedFramesAreKeptByteForByte) {
  // The indicator claims 100 bytes while only five follow, and parsing still succeeds because
  // compressed content is not decoded.
  const Bytes data = concat({syncsafe(100), hex("78 9C 01 02 03")});
  // Format byte 0x09 sets compression and the data length indicator; both stay set since nothing
  // is undone.
  auto v24 = parse(tag(4, 0, v24_frame("TIT2", data, 0, 0x09)));
  ASSERT_TRUE(v24.ok()) << v24.error();
  EXPECT_EQ(v24->frames[0].body, data);
  EXPECT_EQ(v24->frames[0].flags[1], 0x09);
  EXPECT_THAT(v24->frameNormalization[0], ElementsAre("Frame 0 is compressed/encrypted; archive or discard is required"));

  // v2.3 encryption with grouping: the group byte is not touched either.
  const Bytes enc = hex("05 11 22 33");
  // Status 0x40 and format 0x60 (encryption plus grouping) are kept as read; the TPE1 frame before
  // it moves the note to index 1.
  auto v23 = parse(tag(3, 0, concat({v23_frame("TPE1", latin1_text("X")), v23_frame("TIT2", enc, 0x40, 0x60)})));
  ASSERT_TRUE(v23.ok()) << v23.error();
  EXPECT_EQ(v23->frames[1].body, enc);
  EXPECT_EQ(v23->frames[1].flags[0], 0x40);
  EXPECT_EQ(v23->frames[1].flags[1], 0x60);
  EXPECT_EQ(v23->frames[1].raw(), v23_frame("TIT2", enc, 0x40, 0x60));
  EXPECT_THAT(v23->frameNormalization[1], ElementsAre("Frame 1 is compressed/encrypted; archive or discard is required"));
}

// COMM body: text encoding 0, language "eng", descriptor, NUL, text.
Bytes comm(std::string_view descriptor, std::string_view text) {
  return concat({Bytes{0}, bytes_of("eng"), bytes_of(descriptor), Bytes{0}, bytes_of(text)});
}

// The frame with descriptor "note" and the frame with status 0x40 are passed over; the first
// remaining COMM wins and later ones are ignored.
TEST(LegacyParse, CommentIsTheFirstPlainCommWithEmptyDescriptor) {
  auto parsed = parse(tag(3, 0, concat({v23_frame("COMM", comm("note", "skip")),
                                        v23_frame("COMM", comm("", "flagged"), 0x40, 0),
                                        v23_frame("COMM", comm("", " first ")), v23_frame("COMM", comm("", "second"))})));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // Surrounding spaces are kept, and comment is the only field produced.
  EXPECT_EQ(json::to_text(json::Value(parsed->fields)), R"({"comment":" first "})");

  auto none = parse(tag(3, 0, v23_frame("COMM", hex("01 65 6E 67 00 00 41 00"))));  // UTF-16 without a mark
  ASSERT_TRUE(none.ok()) << none.error();
  // A comment that cannot be decoded gives no field rather than a parse error.
  EXPECT_TRUE(none->fields.empty());
}

}  // namespace
}  // namespace tesk::legacy
