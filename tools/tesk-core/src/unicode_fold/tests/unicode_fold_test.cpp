/*
 * Tests the name fold and canonical decomposition against hand-picked edge cases, against every
 * scalar and against the standard's NormalizationTest.txt. Expected strings come from a UTF-8
 * encoder local to this file, so an encoder fault in the library shows up here rather than on both
 * sides of a comparison. The loops over all scalars stop after ten failures, so a broken table
 * reports a handful of code points instead of a million lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "unicode_fold/unicode_fold.hpp"

namespace tesk::unicode {
namespace {

// UTF-8 of one scalar, written here apart from the library's encoder.
std::string utf8(std::uint32_t c) {
  // Surrogates and values above U+10FFFF are not checked here; the loops that call it skip
  // surrogates themselves. U+00E9 gives 0xC3 0xA9.
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string utf8(std::initializer_list<std::uint32_t> scalars) {
  std::string out;
  for (std::uint32_t c : scalars) out += utf8(c);
  return out;
}

struct FoldCase {
  const char* what;
  std::string text;
  std::string folded;
};

TEST(UnicodeFold, EdgeCases) {
  const FoldCase cases[] = {
      {"ASCII", "Song.MP3", "song.mp3"},
      {"precomposed e acute", "Caf" + utf8(0xE9), "cafe" + utf8(0x301)},
      {"decomposed e acute", "Cafe" + utf8(0x301), "cafe" + utf8(0x301)},
      {"upper-case word", utf8({0xC9, 'C', 'O', 'L', 'E'}), "e" + utf8(0x301) + "cole"},
      {"lower-case word", utf8({0xE9, 'c', 'o', 'l', 'e'}), "e" + utf8(0x301) + "cole"},
      {"angstrom sign", utf8(0x212B), "a" + utf8(0x30A)},
      {"ohm sign", utf8(0x2126), utf8(0x3C9)},
      {"sharp s stays", utf8(0xDF), utf8(0xDF)},
      {"capital sharp s", utf8(0x1E9E), utf8(0xDF)},
      {"capital I with dot above", utf8(0x130), "i" + utf8(0x307)},
      {"fi ligature stays", utf8(0xFB01), utf8(0xFB01)},
      {"full-width A", utf8(0xFF21), utf8(0xFF41)},
      {"Hangul with trailing consonant", utf8(0xAC01), utf8({0x1100, 0x1161, 0x11A8})},
      {"Hangul without trailing consonant", utf8(0xAC00), utf8({0x1100, 0x1161})},
      {"marks reordered by class", "a" + utf8({0x301, 0x323}), "a" + utf8({0x323, 0x301})},
      {"equal classes keep their order", "a" + utf8({0x301, 0x300}), "a" + utf8({0x301, 0x300})},
      {"empty", "", ""},
      // A fold that turns a mark of class 240 into a letter ends the run of marks around it.
      {"ypogegrammeni between marks", "a" + utf8({0x301, 0x345, 0x323}), "a" + utf8({0x323, 0x301, 0x3B9})},
  };
  for (const FoldCase& c : cases) EXPECT_EQ(fold_text(c.text), c.folded) << c.what;
}

TEST(UnicodeFold, BytesOutsideScalarsPassThroughDecompositionAlone) {
  // Each case is bytes that decode_at passes on as raw bytes. 0xC0 is below the lowest two-byte
  // lead. 0xA0 after 0xED exceeds the 0x9F bound that keeps surrogates out. 0x90 after 0xF4
  // exceeds 0x8F.
  const std::string cases[] = {
      "\xFF", "\xC3", "a\xC3", "\xC0\xAF",          // a lone lead, a cut sequence, an overlong form
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",  // a surrogate, above U+10FFFF, a lone continuation
      "\xE2\x82",                                    // a three-byte sequence cut short
  };
  for (const std::string& bytes : cases) EXPECT_EQ(canonical_decompose(bytes), bytes) << bytes.size();
  // The scalar behind the broken bytes is still decomposed.
  EXPECT_EQ(canonical_decompose("\xC3" + utf8(0xE9)), "\xC3" "e" + utf8(0x301));
  // The 'A' is not a continuation byte, so the 0xC3 becomes a raw byte; canonical_decompose passes
  // such bytes on, but fold_text refuses the whole text.
  EXPECT_THROW((void)fold_text("\xC3" "A"), std::logic_error);
}

TEST(UnicodeFold, LongRunsOfMarksAreOrderedStably) {
  std::string text = "a", expected_low, expected_high;
  // 200 pairs make one run of 400 marks, past the 16 ordered in place, so the stable sort is used:
  // every U+0323 of class 220 moves ahead, and the class-230 marks keep their alternation.
  for (int i = 0; i < 200; ++i) {
    const std::uint32_t high = i % 2 ? 0x301 : 0x300;  // class 230, two kinds kept in their order
    text += utf8(high) + utf8(0x323);
    expected_high += utf8(high);
    expected_low += utf8(0x323);
  }
  EXPECT_EQ(canonical_decompose(text), "a" + expected_low + expected_high);
}

TEST(UnicodeFold, AsciiPathAgreesWithTheTablePath) {
  // A trailing non-ASCII letter sends the same ASCII through the tables.
  const std::string tail = utf8(0xE9);
  // Every byte below 0x80, controls and NUL included, so both branches of the ASCII lowering are
  // compared with the table path.
  for (int b = 0; b < 0x80; ++b) {
    const std::string ascii(1, static_cast<char>(b));
    EXPECT_EQ(fold_text(ascii + tail), fold_text(ascii) + fold_text(tail)) << b;
  }
}

TEST(UnicodeFold, FoldingAnyScalarTwiceChangesNothing) {
  int failures = 0;
  for (std::uint32_t c = 0; c <= 0x10FFFF && failures < 10; ++c) {
    // Surrogates are skipped because the helper would encode them into bytes that decode as raw
    // bytes and make fold_text throw.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string once = fold_text(utf8(c));
    if (fold_text(once) != once) {
      ADD_FAILURE() << "U+" << std::hex << c;
      ++failures;
    }
  }
}

// Turns a field of space-separated hex code points, such as "0044 0307", into UTF-8; an empty
// field gives an empty string.
std::string parse_field(const std::string& field) {
  std::istringstream in(field);
  std::string out;
  std::string hex;
  while (in >> hex) out += utf8(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

// Each data line holds columns c1 to c5. NFD must map c1, c2 and c3 to c3, and c4 and c5 to c5.
// Any scalar that Part1 does not list must come out unchanged, which the loop after the file
// checks.
TEST(UnicodeFold, DecompositionConformsToTheNormalizationTestFile) {
  std::ifstream file(TESK_SOURCE_DIR "/tools/tesk-core/data/unicode-17.0.0/NormalizationTest.txt");
  ASSERT_TRUE(file) << "NormalizationTest.txt";
  std::string line;
  std::size_t lines = 0;
  int failures = 0;
  std::vector<bool> listed_in_part1(0x110000, false);
  bool part1 = false;
  while (std::getline(file, line) && failures < 10) {
    // Every @Part line resets the flag, so it is true only from @Part1 up to the next section
    // marker.
    if (line.rfind("@Part", 0) == 0) part1 = line.rfind("@Part1", 0) == 0;
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 5; ++i) {
      const std::size_t semicolon = line.find(';', start);
      ASSERT_NE(semicolon, std::string::npos) << line;
      fields.push_back(parse_field(line.substr(start, semicolon - start)));
      start = semicolon + 1;
    }
    // std::stoul stops at the first space, so this reads the single code point that opens a Part1
    // line.
    if (part1) listed_in_part1[std::stoul(line, nullptr, 16)] = true;
    ++lines;
    const std::string& c3 = fields[2];
    const std::string& c5 = fields[4];
    for (int i : {0, 1, 2}) {
      if (canonical_decompose(fields[i]) != c3) {
        ADD_FAILURE() << "NFD(c" << i + 1 << ") on: " << line;
        ++failures;
      }
    }
    for (int i : {3, 4}) {
      if (canonical_decompose(fields[i]) != c5) {
        ADD_FAILURE() << "NFD(c" << i + 1 << ") on: " << line;
        ++failures;
      }
    }
  }
  // A truncated or wrong file would otherwise pass on a few lines.
  EXPECT_GT(lines, 19000u);
  // Every scalar the file's first section does not list is its own decomposition.
  for (std::uint32_t c = 0; c <= 0x10FFFF && failures < 10; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || listed_in_part1[c]) continue;
    if (canonical_decompose(utf8(c)) != utf8(c)) {
      ADD_FAILURE() << "U+" << std::hex << c << " is not listed but changes";
      ++failures;
    }
  }
}

}  // namespace
}  // namespace tesk::unicode
