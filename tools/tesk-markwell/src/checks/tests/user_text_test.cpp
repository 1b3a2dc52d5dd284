/*
 * Tests splitting an ID3 text at its terminator and parsing a TXXX body into a description and
 * NUL-joined values, including which message each malformed body fails with. The txxx helper wraps
 * a raw hex body in a frame whose identifier is TXXX, so that parse_user_text_frame can be fed
 * bytes directly.
 */
#include <gtest/gtest.h>

#include "checks/checks.hpp"
#include "support.hpp"

namespace tesk::checks {
namespace {

using test::hex;

id3::Id3Frame txxx(const Bytes& body) {
  id3::Id3Frame frame;
  frame.id = "TXXX";
  frame.body = body;
  return frame;
}

TEST(TerminatedText, Utf16PairsStartAtEvenOffsets) {
  // With encoding 1 the terminator is a zero pair at an even offset. Offsets 0–1 hold 41 00 and
  // 2–3 hold 00 00, so the text is 41 00 and the rest is 42 00. With encoding 0 the zero byte at
  // offset 1 ends the text, leaving four bytes.
  const Bytes bytes = hex("41 00 00 00 42 00");
  const auto utf16 = split_terminated_text(id3::view(bytes), 1);
  ASSERT_TRUE(utf16.ok());
  EXPECT_EQ(Bytes(utf16->text.begin(), utf16->text.end()), hex("41 00"));
  EXPECT_EQ(Bytes(utf16->rest.begin(), utf16->rest.end()), hex("42 00"));
  const auto latin = split_terminated_text(id3::view(bytes), 0);
  ASSERT_TRUE(latin.ok());
  EXPECT_EQ(latin->text.size(), 1u);
  EXPECT_EQ(latin->rest.size(), 4u);
  // Encodings beyond 3 use a single zero byte too.
  EXPECT_EQ(split_terminated_text(id3::view(bytes), 9)->text.size(), 1u);
  // A final odd byte never takes part in a UTF-16 terminator.
  const Bytes odd = hex("41 00 00");
  // Under encoding 2 the bytes pair up as 41 00 and a lone 00, so no pair is all zero.
  const auto missing = split_terminated_text(id3::view(odd), 2);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Missing text terminator");
  EXPECT_FALSE(split_terminated_text(id3::ByteView(), 0).ok());
}

TEST(UserText, ReadsDescriptionAndJoinedValues) {
  // In the UTF-16 cases the values carry no mark of their own. 41 00 reads as A only because the
  // description's FF FE gives the byte order, and 00 41 reads as A under the description's FE FF.
  const struct {
    const char* name;
    Bytes body;
    std::string description;
    std::string values;
  } cases[] = {
      {"UTF-8 two values", hex("03 4D 4F 4F 44 00 61 00 62"), "MOOD", std::string("a\0b", 3)},
      {"Latin-1", hex("00 E9 00 78"), "\xC3\xA9", "x"},
      {"nothing after the description", hex("03 4B 00"), "K", ""},
      {"UTF-16 values inherit the description's mark", hex("01 FF FE 4B 00 00 00 41 00 00 00 42 00"), "K",
       std::string("A\0B", 3)},
      {"UTF-16 big-endian mark inherited", hex("01 FE FF 00 4B 00 00 00 41"), "K", "A"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_user_text_frame(txxx(c.body));
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
    EXPECT_EQ(parsed->description, c.description) << c.name;
    EXPECT_EQ(parsed->values, c.values) << c.name;
  }
}

// Each body stops at a different stage: the empty check, the terminator search, decoding the
// description (C3 28 is not valid UTF-8), the missing mark, and the encoding byte. Encoding 7
// still splits on one zero byte, so it fails only when decoding.
TEST(UserText, FailsWithTheFirstMessage) {
  const struct {
    Bytes body;
    const char* message;
  } cases[] = {
      {{}, "Empty user text"},
      {hex("03 4B 4B"), "Missing text terminator"},
      {hex("03 C3 28 00 41"), "Invalid UTF-8 ID3 text"},
      {hex("01 4B 00 00 00 41 00"), "UTF-16 ID3 text requires a BOM"},
      {hex("07 4B 00 41"), "Unsupported ID3 text encoding"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_user_text_frame(txxx(c.body));
    ASSERT_FALSE(parsed.ok()) << c.message;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

}  // namespace
}  // namespace tesk::checks
