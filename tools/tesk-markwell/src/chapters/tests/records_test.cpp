// Reading CHAP/CTOC frames into chapter records, and the chapters section of a tag report.

#include <gtest/gtest.h>

#include "chapter_bytes.hpp"

namespace tesk::chapters {
namespace {

using namespace testing;

// Checks how single CHAP and CTOC frames become chapter records, and how inspect_chapters builds
// the chapters section of a tag report. Frames are either built directly as Id3Frame values for
// parse_chapter_frame or packed into walks and tags with the shared byte helpers. Each layout rule
// is matched by its exact error sentence. The inspection tests cover sourceIndex as a count of all
// frames, a broken frame kept in place as a read-only record, and the 512-record limit. kNone is
// the offset value that a record shows as null.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// status and format are the frame's two flag bytes. The tests set status to 0x40 to mark a frame
// as flagged.
id3::Id3Frame make_frame(std::string_view id, Bytes body, std::uint8_t status = 0, std::uint8_t format = 0) {
  id3::Id3Frame frame;
  frame.id = std::string(id);
  frame.body = std::move(body);
  frame.flags = {status, format};
  return frame;
}

Bytes many_subframes(int version, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    // The same small TXXX sub-frame is repeated, so only the count differs between the 256 and 257
    // cases.
    const Bytes one = sub(version, "TXXX", hex("00 41 00 42"));
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// Describes one frame to parse, the version it is read under and its status flag byte.
struct ParseCase {
  const char* name;
  int version;
  const char* frame_id;
  Bytes body;
  std::uint8_t status;
  std::string message;  // "" = parses
};

TEST(ChapterFrames, EveryLayoutRuleHasItsSentence) {
  const Bytes id255(255, 'a');
  const std::string long_id(256, 'b');
  // The rows mark boundaries: 255 ID bytes pass and 256 fail, and 15 timing bytes are one short of
  // the 16 that start, end and the two offsets need. 256 sub-frames pass and 257 fail. The size
  // bytes 00 00 01 80 read as 0x180 = 384 in v2.3, matching the 384 bytes after them, but v2.4
  // refuses them because 0x80 sets a syncsafe byte's top bit.
  const std::vector<ParseCase> cases = {
      {"flagged frame", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone), 0x40, "Flagged chapter frames remain protected"},
      {"no terminator", 4, "CHAP", bytes_of("abc"), 0, "Unterminated chapter ID"},
      {"empty id", 4, "CHAP", chap_body("", 0, 1, kNone, kNone), 0, "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {"255-byte id", 4, "CHAP", cat({id255, hex("00"), Bytes(16, 0)}), 0, ""},
      {"256-byte id", 4, "CHAP", chap_body(long_id, 0, 1, kNone, kNone), 0,
       "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {"15 timing bytes", 4, "CHAP", cat({id_bytes("c"), Bytes(15, 0)}), 0, "Truncated chapter timing/offsets"},
      {"end before start", 4, "CHAP", chap_body("c", 1000, 999, kNone, kNone), 0, "Chapter end precedes its start"},
      {"equal times", 4, "CHAP", chap_body("c", 1000, 1000, kNone, kNone), 0, ""},
      {"toc flags 4", 4, "CTOC", ctoc_body("t", 0x04, {"c"}), 0, "Invalid TOC flags or child count"},
      {"toc without children", 4, "CTOC", ctoc_body("t", 0x03, {}), 0, "Invalid TOC flags or child count"},
      {"toc without count byte", 4, "CTOC", cat({id_bytes("t"), hex("03")}), 0, "Invalid TOC flags or child count"},
      {"toc count beyond ids", 4, "CTOC", cat({id_bytes("t"), hex("03 02"), id_bytes("c")}), 0,
       "Unterminated chapter ID"},
      {"256 sub-frames", 3, "CHAP", chap_body("c", 0, 1, kNone, kNone, many_subframes(3, 256)), 0, ""},
      {"257 sub-frames", 3, "CHAP", chap_body("c", 0, 1, kNone, kNone, many_subframes(3, 257)), 0,
       "Truncated/over-limit chapter subframes"},
      {"short non-zero tail", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, hex("00 00 01")), 0,
       "Truncated/over-limit chapter subframes"},
      {"zero padding", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, Bytes(40, 0)), 0, ""},
      {"lowercase sub-frame id", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, sub(4, "Tit2", hex("00 41"))), 0,
       "Invalid chapter subframe ID"},
      {"syncsafe size with top bit", 4, "CHAP",
       chap_body("c", 0, 1, kNone, kNone, cat({bytes_of("TXXX"), hex("00 00 01 80 00 00"), Bytes(384, 0x41)})), 0,
       "Invalid ID3 syncsafe size"},
      {"same size bytes in v2.3", 3, "CHAP",
       chap_body("c", 0, 1, kNone, kNone, cat({bytes_of("TXXX"), hex("00 00 01 80 00 00"), Bytes(384, 0x41)})), 0, ""},
      {"sub-frame size 0", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, cat({bytes_of("TXXX"), Bytes(6, 0)})), 0,
       "Invalid chapter subframe extent"},
      {"sub-frame past the body", 3, "CHAP",
       chap_body("c", 0, 1, kNone, kNone, cat({bytes_of("TXXX"), hex("00 00 00 05 00 00 41")})), 0,
       "Invalid chapter subframe extent"},
      {"second title", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, cat({latin1_title(4, "A"), latin1_title(4, "B")})),
       0, "Multiple/flagged chapter titles require explicit resolution"},
      {"flagged title", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, sub(4, "TIT2", hex("00 41"), 0x40)), 0,
       "Multiple/flagged chapter titles require explicit resolution"},
      {"utf-8 title in v2.3", 3, "CHAP", chap_body("c", 0, 1, kNone, kNone, sub(3, "TIT2", hex("03 41"))), 0,
       "Invalid chapter title encoding"},
      {"utf-8 title in v2.4", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, sub(4, "TIT2", hex("03 41"))), 0, ""},
      {"encoding 4", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, sub(4, "TIT2", hex("04 41"))), 0,
       "Invalid chapter title encoding"},
      {"utf-16 title without mark", 3, "CHAP", chap_body("c", 0, 1, kNone, kNone, sub(3, "TIT2", hex("01 41 00"))), 0,
       "UTF-16 ID3 text requires a BOM"},
      {"NUL inside the title", 4, "CHAP", chap_body("c", 0, 1, kNone, kNone, sub(4, "TIT2", hex("00 41 00 42"))), 0,
       "Chapter title exceeds text bounds"},
      {"nested chapter", 4, "CHAP",
       chap_body("c", 0, 1, kNone, kNone, sub(4, "CHAP", chap_body("d", 0, 1, kNone, kNone))), 0,
       "Nested chapter frames require explicit structural review"},
  };
  for (const auto& c : cases) {
    // Every case is parsed as sourceIndex 0 under its own version.
    auto record = parse_chapter_frame(make_frame(c.frame_id, c.body, c.status), 0, c.version);
    if (c.message.empty()) {
      EXPECT_TRUE(record.ok()) << c.name << ": " << (record.ok() ? "" : record.error());
    } else {
      // ASSERT stops the test here, because error() must not be read from a record that parsed.
      ASSERT_FALSE(record.ok()) << c.name;
      EXPECT_EQ(record.error(), c.message) << c.name;
    }
  }
}

TEST(ChapterFrames, ChapterRecordCarriesEveryFieldInOrder) {
  // TIT2, then a URL sub-frame, then four zero bytes: the URL and the padding travel in extraFrames.
  const Bytes body = chap_body("ch1", 1000, 2500, kNone, 0,
                               cat({latin1_title(3, "Intro"), sub(3, "WOAR", bytes_of("http://x")), Bytes(4, 0)}));
  // The 7 passes through as sourceIndex; the 3 is the version and matches the v2.3 sub-frames in
  // the body.
  auto record = parse_chapter_frame(make_frame("CHAP", body), 7, 3);
  ASSERT_TRUE(record.ok()) << record.error();
  // The TIT2 sub-frame becomes title and is left out of extraFrames, which holds the remaining raw
  // bytes in base64.
  EXPECT_EQ(text(*record), R"({"sourceIndex":7,"readOnly":false,"elementId":"ch1","kind":"chapter","startTime":1000,)"
                           R"("endTime":2500,"startOffset":null,"endOffset":0,"title":"Intro","titlePresent":true,)"
                           R"("extraFrames":"V09BUgAAAAgAAGh0dHA6Ly94AAAAAA=="})");
}

TEST(ChapterFrames, TocRecordAndTitleForms) {
  // Flags 0x03 report as topLevel and ordered. A TOC without TIT2 has an empty title with
  // titlePresent false, unlike the present but empty title below.
  auto toc = parse_chapter_frame(make_frame("CTOC", ctoc_body("toc", 0x03, {"a", "b"})), 0, 4);
  ASSERT_TRUE(toc.ok()) << toc.error();
  EXPECT_EQ(text(*toc),
            R"({"sourceIndex":0,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,"ordered":true,)"
            R"("children":["a","b"],"title":"","titlePresent":false,"extraFrames":""})");

  // A present but empty title, and a Latin-1 title with or without its terminator.
  auto empty =
      parse_chapter_frame(make_frame("CHAP", chap_body("c", 0, 0, kNone, kNone, sub(4, "TIT2", hex("03")))), 0, 4);
  // The TIT2 holds only its encoding byte, so the title is empty yet still counts as present.
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->get("title"), json::Value(""));
  EXPECT_EQ(empty->get("titlePresent"), json::Value(true));
  for (const Bytes& title : {hex("00 41 42"), hex("00 41 42 00")}) {
    auto r = parse_chapter_frame(make_frame("CHAP", chap_body("c", 0, 0, kNone, kNone, sub(3, "TIT2", title))), 0, 3);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->get("title"), json::Value("AB"));
  }
  // FF FE is the little-endian byte order mark, E9 00 is é, and 00 00 ends the UTF-16 text.
  auto utf16 = parse_chapter_frame(
      make_frame("CHAP", chap_body("c", 0, 0, kNone, kNone, sub(3, "TIT2", hex("01 FF FE E9 00 00 00")))), 0, 3);
  ASSERT_TRUE(utf16.ok()) << utf16.error();
  EXPECT_EQ(utf16->get("title"), json::Value("\u00e9"));
}

TEST(ChapterIds, Latin1BytesRoundTripThroughText) {
  // read_chapter_id decodes the Latin-1 ID bytes into UTF-8 text and moves the cursor past the
  // NUL: two ID bytes plus the terminator leave it at 3.
  std::size_t cursor = 0;
  const Bytes body = hex("E9 41 00");
  auto id = read_chapter_id(id3::ByteView(body.data(), body.size()), cursor);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "\u00e9A");
  EXPECT_EQ(cursor, 3u);
  // validate_chapter_id turns the text back into Latin-1 bytes, so the round trip returns the two
  // original bytes.
  auto bytes = validate_chapter_id(*id);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, hex("E9 41"));

  EXPECT_EQ(validate_chapter_id("\u0100").error(), "Chapter IDs must use Latin-1 bytes");
  // An embedded NUL is refused with the same sentence as a bad length.
  EXPECT_EQ(validate_chapter_id(std::string("a\0b", 3)).error(), "Chapter IDs need 1\u2013255 non-NUL bytes");
  EXPECT_TRUE(validate_chapter_id(std::string(255, 'x')).ok());
  // 255 characters of two UTF-8 bytes each are still 255 Latin-1 bytes.
  std::string two_byte;
  // Each é takes two UTF-8 bytes but one Latin-1 byte, and the limit counts bytes after
  // conversion. So 510 text bytes pass, while one more character makes 256 Latin-1 bytes and
  // fails.
  for (int i = 0; i < 255; ++i) two_byte += "\u00e9";
  EXPECT_TRUE(validate_chapter_id(two_byte).ok());
  EXPECT_EQ(validate_chapter_id(two_byte + "x").error(), "Chapter IDs need 1\u2013255 non-NUL bytes");
}

TEST(ChapterInspection, NoChaptersIsAnEmptyWritableSection) {
  // A tag with frames but no CHAP or CTOC still gives an empty, writable section.
  const auto walk = walk_frames(4, {frame(4, "TIT2", hex("03 41"))});
  EXPECT_EQ(text(inspect_chapters(walk)),
            R"({"records":[],"writable":true,"limited":false,"recordCount":0,"reason":""})");
}

TEST(ChapterInspection, SourceIndexCountsEveryFrame) {
  // sourceIndex counts every frame of the walk. The CHAP after TIT2 and TPE1 is therefore index 2,
  // though it is the only record.
  const auto walk = walk_frames(3, {frame(3, "TIT2", hex("00 41")), frame(3, "TPE1", hex("00 42")),
                                    frame(3, "CHAP", chap_body("c", 0, 5, kNone, kNone))});
  const json::Object inspection = inspect_chapters(walk);
  ASSERT_EQ(inspection.get("records").as_array().size(), 1u);
  EXPECT_EQ(inspection.get("records").as_array()[0].as_object().get("sourceIndex"), json::Value(2));
}

// Patched bytes: a valid chapter graph whose one frame is broken in a different way each row. The broken frame
// becomes a protected record in its place and the whole graph stops being writable.
TEST(ChapterInspection, BrokenFrameBecomesProtectedRecordInPlace) {
  struct Row {
    const char* name;
    int version;
    Bytes broken;
    std::string reason;
  };
  // Each broken frame sits at index 2, after an intact table and chapter, and the TIT2 behind it
  // gives no record.
  const std::vector<Row> rows = {
      {"flagged", 3, frame(3, "CHAP", chap_body("ch1", 0, 5, kNone, kNone), 0x40),
       "Flagged chapter frames remain protected"},
      {"bad syncsafe sub-frame size", 4,
       frame(4, "CHAP",
             chap_body("ch1", 0, 5, kNone, kNone, cat({bytes_of("TIT2"), hex("00 00 00 81 00 00"), Bytes(2, 0x41)}))),
       "Invalid ID3 syncsafe size"},
      {"257 sub-frames", 4, frame(4, "CHAP", chap_body("ch1", 0, 5, kNone, kNone, many_subframes(4, 257))),
       "Truncated/over-limit chapter subframes"},
      {"256-byte id", 4, frame(4, "CHAP", chap_body(std::string(256, 'x'), 0, 5, kNone, kNone)),
       "Chapter IDs need 1\u2013255 non-NUL bytes"},
  };
  for (const auto& row : rows) {
    const int v = row.version;
    const auto walk = walk_frames(
        v, {frame(v, "CTOC", ctoc_body("toc", 0x03, {"ch0"})), frame(v, "CHAP", chap_body("ch0", 0, 5, kNone, kNone)),
            row.broken, frame(v, "TIT2", v == 4 ? hex("03 41") : hex("00 41"))});
    const json::Object inspection = inspect_chapters(walk);
    const json::Array& records = inspection.get("records").as_array();
    ASSERT_EQ(records.size(), 3u) << row.name;
    // A broken frame keeps only sourceIndex, kind, readOnly and its own reason; no element ID is
    // reported for it.
    EXPECT_EQ(text(records[2]),
              R"({"sourceIndex":2,"kind":"chapter","readOnly":true,"reason":")" + row.reason + R"("})")
        << row.name;
    EXPECT_EQ(records[1].as_object().get("elementId"), json::Value("ch0")) << row.name;
    EXPECT_EQ(inspection.get("writable"), json::Value(false)) << row.name;
    // The section's reason is the graph rule about opaque records, not the frame's own error, and
    // recordCount still includes the broken record.
    EXPECT_EQ(inspection.get("reason"), json::Value("Opaque chapter identities prevent graph editing")) << row.name;
    EXPECT_EQ(inspection.get("recordCount"), json::Value(3)) << row.name;
  }
}

TEST(ChapterInspection, MoreThan512FramesAreLimited) {
  // Builds a v2.4 tag of count chapter frames named c0, c1 and so on, with no table.
  const auto tag_of = [](std::size_t count) {
    Bytes frames;
    for (std::size_t i = 0; i < count; ++i) {
      const Bytes f = frame(4, "CHAP", chap_body("c" + std::to_string(i), 0, 1, kNone, kNone));
      frames.insert(frames.end(), f.begin(), f.end());
    }
    return fx::tag(4, 0, frames);
  };
  // Exactly 512 chapter frames is still within the limit, so the section stays writable and is not
  // marked limited.
  const json::Object full = inspect_chapters(walk_of(tag_of(512)));
  EXPECT_EQ(full.get("records").as_array().size(), 512u);
  EXPECT_EQ(full.get("writable"), json::Value(true));
  EXPECT_EQ(full.get("limited"), json::Value(false));

  // At 513 frames only the first 512 records are kept, ending at c511. The section is marked
  // limited and not writable, recordCount still counts all 513, and reason stays empty.
  const json::Object limited = inspect_chapters(walk_of(tag_of(513)));
  EXPECT_EQ(limited.get("records").as_array().size(), 512u);
  EXPECT_EQ(limited.get("records").as_array().back().as_object().get("elementId"), json::Value("c511"));
  EXPECT_EQ(limited.get("writable"), json::Value(false));
  EXPECT_EQ(limited.get("limited"), json::Value(true));
  EXPECT_EQ(limited.get("recordCount"), json::Value(513));
  EXPECT_EQ(limited.get("reason"), json::Value(""));
}

}  // namespace
}  // namespace tesk::chapters
