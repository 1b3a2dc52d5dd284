// Which resolutions an issue offers: "archive" and "drop" always, then those whose condition holds and whose trial
// converts the frame. The review text limit counts characters, not bytes.
#include <gtest/gtest.h>

#include "compat/compat.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

using namespace fixture;

// One single-frame case: source and target versions, the expected issue reason, and the exact
// choices in order.
struct ChoiceRow {
  const char* name;
  id3::Id3Frame frame;
  int source;
  int target;
  const char* reason;
  json::Array choices;
};

// The plan gives only a version, so each frame converts under "auto" and must yield exactly one
// issue. "Original date without a year" loses "reduce" because "99-05" lacks a four-digit year
// even when reducing. The genre row gets "literal" but not "split", since TCON is not in the split
// list.
TEST(CompatChoices, OfferOnlyTheResolutionsWhoseTrialConverts) {
  const ChoiceRow rows[] = {
      {"ambiguous genre", frame("TCON", text_body(0, {"(abc)"}), 3), 3, 4, "Ambiguous legacy genre reference",
       {"archive", "drop", "literal"}},
      {"slash credit", frame("TCOM", text_body(0, {"A/B"}), 3), 3, 4,
       "Legacy slash-separated credits are ambiguous; choose literal text or separate entries",
       {"archive", "drop", "literal", "split"}},
      {"original date", frame("TDOR", text_body(3, {"1999-05-01"})), 4, 3,
       "ID3v2.3 retains only the original release year", {"archive", "drop", "reduce"}},
      {"original date without a year", frame("TDOR", text_body(3, {"99-05"})), 4, 3,
       "ID3v2.3 retains only the original release year", {"archive", "drop"}},
      {"custom values", frame("TXXX", cat({{3}, u8("d"), {0}, u8("a"), {0}, u8("b")})), 4, 3,
       "ID3v2.3 custom text supports only one value", {"archive", "drop", "first"}},
      {"free-form genres", frame("TCON", text_body(3, {"Rock", "17"})), 4, 3,
       "ID3v2.3 cannot retain multiple free-form genres in this order", {"archive", "drop", "first"}},
      {"legacy year", frame("TYER", text_body(0, {"2004-05"}), 3), 3, 4, "Legacy year is not a single four-digit year",
       {"archive", "drop"}},
      {"flagged title", frame("TIT2", text_body(3, {"A"}), 4, 0, 0x40), 4, 3,
       "Frame flags require an explicit archive or discard decision", {"archive", "drop"}},
      {"chapter", frame("CHAP", cat({u8("c"), {0}, Bytes(16, 0)})), 4, 3,
       "Frame has no supported representation in the target version", {"archive", "drop"}},
      {"undecodable title", frame("TIT2", Bytes{1, 'A', 0}), 4, 4, "UTF-16 ID3 text requires a BOM",
       {"archive", "drop"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    id3::Id3FrameWalk walk;
    walk.version = row.source;
    // With one frame nothing has been written yet, so no trial can fail on a duplicate key.
    walk.frames.push_back(row.frame);
    auto result = compat_convert(walk, json::Object{{"version", row.target}});
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& issues = result->report.get("issues").as_array();
    ASSERT_EQ(issues.size(), 1u) << json::to_text(result->report.get("changes"));
    EXPECT_EQ(issues[0].as_object().get("reason"), json::Value(row.reason));
    EXPECT_EQ(issues[0].as_object().get("choices"), json::Value(row.choices));
  }
}

// A title of n copies of "é" (two UTF-8 bytes each).
id3::Id3Frame accented_title(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "\xC3\xA9";
  // Encoding byte 3 is UTF-8, so the body holds 2n text bytes.
  return frame("TIT2", cat({{3}, u8(text)}));
}

TEST(CompatChoices, ReviewLimitCountsCharactersNotBytes) {
  // 65536 characters is the limit itself and is not cut; one more character is.
  for (const auto& [chars, limited] : std::vector<std::pair<std::size_t, bool>>{{65536, false}, {65537, true}}) {
    SCOPED_TRACE(chars);
    id3::Id3FrameWalk walk;
    walk.frames.push_back(accented_title(chars));
    auto result = compat_convert(walk, json::Object{{"version", 4}});
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& change = result->report.get("changes").as_array()[0].as_object();
    EXPECT_EQ(change.get("reviewLimited"), json::Value(limited));
    // Both cases show exactly 65536 characters, which is 131072 bytes of two-byte characters.
    EXPECT_EQ(change.get("text").as_string().size(), 2u * 65536u);
    // A limited frame converted under "auto" counts as one limited conversion.
    EXPECT_EQ(result->report.get("limitedConversions"), json::Value(limited ? 1 : 0));
  }
}

}  // namespace
}  // namespace tesk::compat
