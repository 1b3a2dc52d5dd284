// Golden bytes of the frames whose layout stays while their texts change encoding.
#include <gtest/gtest.h>

#include "compat/compat.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

using test::hex;
using test::to_hex;

// A frame body in UTF-16 and the same frame in UTF-8. Converting either one must give exactly the
// other.
struct Golden {
  std::string id;
  std::string utf16;  // body in encoding 1
  std::string utf8;   // the same frame in encoding 3
};

// "65 6E 67" = "eng"; FF FE starts every UTF-16 text.
const std::vector<Golden> kGolden{
    {"COMM", "01 65 6E 67 FF FE 64 00 00 00 FF FE 68 00 69 00", "03 65 6E 67 64 00 68 69"},
    {"USLT", "01 65 6E 67 FF FE 00 00 FF FE 6C 00 61 00", "03 65 6E 67 00 6C 61"},
    {"APIC", "01 69 6D 61 67 65 2F 70 6E 67 00 03 FF FE 63 00 00 00 89 50 4E 47 00 00",
     "03 69 6D 61 67 65 2F 70 6E 67 00 03 63 00 89 50 4E 47 00 00"},
    {"GEOB", "01 74 2F 70 00 FF FE 61 00 2E 00 74 00 00 00 FF FE 64 00 00 00 DE AD 00",
     "03 74 2F 70 00 61 2E 74 00 64 00 DE AD 00"},
    {"SYLT",
     "01 65 6E 67 02 01 FF FE 64 00 00 00 FF FE 6C 00 61 00 00 00 00 00 03 E8 FF FE 6F 00 00 00 00 00 07 D0",
     "03 65 6E 67 02 01 64 00 6C 61 00 00 00 03 E8 6F 00 00 00 07 D0"},
    {"OWNE", "01 55 53 44 31 00 32 30 30 34 30 35 30 36 FF FE 53 00",
     "03 55 53 44 31 00 32 30 30 34 30 35 30 36 53"},
    {"COMR",
     "01 55 53 44 31 00 32 30 30 34 31 32 33 31 68 74 74 70 00 01 FF FE 53 00 00 00 FF FE 44 00 00 00 "
     "69 2F 70 00 89 50",
     "03 55 53 44 31 00 32 30 30 34 31 32 33 31 68 74 74 70 00 01 53 00 44 00 69 2F 70 00 89 50"},
    {"WXXX", "01 FF FE 64 00 00 00 68 74 74 70 3A 2F 2F 61", "03 64 00 68 74 74 70 3A 2F 2F 61"},
    {"USER", "01 65 6E 67 FF FE 74 00", "03 65 6E 67 74"},
    {"TXXX", "01 FF FE 64 00 00 00 FF FE 61 00 00 00 62 00", "03 64 00 61 00 62"},
};

// Converts a v2.4 frame to a v2.4 target in the given encoding, with resolution "auto". It expects
// exactly one frame with the same id back. On failure it records the error and returns an empty
// body.
Bytes convert(const std::string& id, const Bytes& body, std::uint8_t encoding) {
  const auto source = fixture::frame(id, body);
  auto got = classify_frame_for_target(source, 4, {4, encoding}, "auto");
  EXPECT_TRUE(got.ok()) << id << ": " << got.error();
  if (!got.ok()) return {};
  EXPECT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].id, id);
  return (*got)[0].whole_body();
}

// Each pair is checked in both directions. Non-text fields such as language, MIME type, picture
// type, price, dates, syllable timestamps and binary data must come out unchanged.
TEST(Reencode, Utf16ToUtf8AndBackGivesTheGoldenBytes) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE(g.id);
    EXPECT_EQ(to_hex(convert(g.id, hex(g.utf16), 3)), to_hex(hex(g.utf8)));
    EXPECT_EQ(to_hex(convert(g.id, hex(g.utf8), 1)), to_hex(hex(g.utf16)));
  }
}

// Each text listed has no mark and is read in the byte order of the text before it. In UTF-8 no
// mark is written at all.
TEST(Reencode, MarklessTextsInheritTheMarkOfTheTextBeforeThem) {
  // Lyrics text, second GEOB text, syllables and the TXXX value carry no mark of their own.
  const std::vector<Golden> inherit{
      {"USLT", "01 65 6E 67 FF FE 64 00 00 00 6C 00", "03 65 6E 67 64 00 6C"},
      {"GEOB", "01 00 FF FE 61 00 00 00 64 00 00 00", "03 00 61 00 64 00"},
      {"SYLT", "01 65 6E 67 02 01 FF FE 00 00 6C 00 00 00 00 00 00 01", "03 65 6E 67 02 01 00 6C 00 00 00 00 01"},
      {"TXXX", "01 FF FE 64 00 00 00 76 00", "03 64 00 76"},
      // Big-endian marks are read and written back as FF FE.
      {"COMM", "01 65 6E 67 FE FF 00 64 00 00 FE FF 00 68", "03 65 6E 67 64 00 68"},
  };
  for (const auto& g : inherit) {
    SCOPED_TRACE(g.id);
    EXPECT_EQ(to_hex(convert(g.id, hex(g.utf16), 3)), to_hex(hex(g.utf8)));
  }
}

// A SYLT whose last syllable has an incomplete four-byte timestamp is refused in either encoding.
// A COMR that ends right after its URL is refused as well, each with its own message.
TEST(Reencode, RefusesTruncatedLyricsTimestampAndMissingReceiptType) {
  const std::vector<std::pair<std::string, std::string>> bad{
      {"SYLT", "03 65 6E 67 02 01 00 6C 61 00 00 00 03"},
      {"SYLT", "01 65 6E 67 02 01 FF FE 00 00 FF FE 6C 00 00 00 00 00 03"},
      {"COMR", "03 55 53 44 31 00 32 30 30 34 31 32 33 31 68 74 74 70 00"},
  };
  const std::vector<std::string> messages{"Truncated lyrics timestamp", "Truncated lyrics timestamp",
                                          "Missing receipt type"};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const auto source = fixture::frame(bad[i].first, hex(bad[i].second));
    auto got = classify_frame_for_target(source, 4, {4, 1}, "auto");
    ASSERT_FALSE(got.ok()) << i;
    EXPECT_EQ(got.error(), messages[i]);
  }
  // A syllable without its own terminator.
  const auto open_cue = fixture::frame("SYLT", hex("03 65 6E 67 02 01 00 6C 61"));
  // The last syllable's text runs to the end of the body with no terminator.
  auto open = classify_frame_for_target(open_cue, 4, {4, 1}, "auto");
  EXPECT_EQ(open.error(), "Missing text terminator");
}

}  // namespace
}  // namespace tesk::compat
