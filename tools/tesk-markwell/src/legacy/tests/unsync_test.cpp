/*
 * Checks decode_unsynchronization against a table of hex inputs, each either decoded or refused
 * with an exact message. Rows cover escape removal, a trailing escape, the empty input, and the
 * two refusals.
 */
#include <gtest/gtest.h>

#include "legacy/legacy.hpp"
#include "support.hpp"

namespace tesk::legacy {
namespace {

using test::hex;
using test::to_hex;

struct UnsyncRow {
  const char* input;
  const char* decoded;  // nullptr when the message is expected
  const char* message;
};

TEST(Unsynchronization, DecodesEscapesAndRefusesAmbiguousOrUnescapedRuns) {
  // Traces: "FF 00 E0" drops the 00, "FF 41 00" keeps it since no FF precedes it, and "41 FF 00"
  // drops a final escape.
  const UnsyncRow rows[] = {
      {"FF 00 E0", "FF E0", nullptr},
      {"FF 00 00", "FF 00", nullptr},
      {"41 FF 00", "41 FF", nullptr},
      {"41 FF", "41 FF", nullptr},
      {"FF 00 FF 00 FF", "FF FF FF", nullptr},
      {"FF 41 00", "FF 41 00", nullptr},
      {"", "", nullptr},
      {"FF 00 41", nullptr, "Ambiguous unsynchronization escape"},
      {"FF 00 DF", nullptr, "Ambiguous unsynchronization escape"},
      {"FF E5", nullptr, "Unescaped synchronization in flagged ID3 data"},
      {"FF 00 FF E0", nullptr, "Unescaped synchronization in flagged ID3 data"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto input = hex(row.input);
    auto out = decode_unsynchronization(id3::ByteView(input.data(), input.size()));
    if (row.decoded != nullptr) {
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(to_hex(*out), row.decoded);
    } else {
      ASSERT_FALSE(out.ok());
      // The whole error text must match, not just the failure.
      EXPECT_EQ(out.error(), row.message);
    }
  }
}

}  // namespace
}  // namespace tesk::legacy
