/*
 * Tests how compat_convert pages the report, the 16 MiB ceiling on a converted tag, and the
 * refusal of a result the walk will not accept. Some walks come from hand-made tag bytes passed
 * through id3_frame_walk. Others fill an Id3FrameWalk directly, so a single 16 MiB frame never has
 * to be walked.
 */
#include <gtest/gtest.h>

#include "compat/compat.hpp"
#include "fixture.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

using namespace fixture;

// Parses the plan text as a JSON object and passes that object to compat_convert, so each test can
// write its plan as a string literal.
Result<CompatibilityResult> convert(const id3::Id3FrameWalk& walk, std::string_view plan) {
  auto parsed = json::read(plan, json::Expect::Object);
  EXPECT_TRUE(parsed.ok());
  return compat_convert(walk, parsed->as_object());
}

// Collects the "index" field of each entry in a report array, in the order the report lists them.
std::vector<std::uint64_t> indexes(const json::Value& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries.as_array()) out.push_back(e.as_object().get("index").as_uint());
  return out;
}

// Half-open range: range(512, 600) holds 512 to 599, which is 88 values.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (auto i = from; i < to; ++i) out.push_back(i);
  return out;
}

// Each TXXX gets its own description, d0 to d599. With a page size of 512, page 0 lists changes 0
// to 511 and page 1 lists 512 to 599. Page 2 and page 128, the highest page accepted, list
// nothing. The counts stay at 600 on every page.
TEST(CompatPaging, SixHundredFramesSpanTwoPages) {
  Bytes frames;
  for (int i = 0; i < 600; ++i) {
    frames = cat({frames, frame_bytes("TXXX", cat({{0}, u8("d" + std::to_string(i)), {0}, u8("v")}), 4)});
  }
  auto walk = id3::id3_frame_walk(tag_bytes(4, frames));
  ASSERT_TRUE(walk.ok());
  const std::vector<std::pair<int, std::vector<std::uint64_t>>> pages{
      {0, range(0, 512)}, {1, range(512, 600)}, {2, {}}, {128, {}}};
  for (const auto& [page, expected] : pages) {
    SCOPED_TRACE(page);
    auto result = convert(*walk, R"({"version":3,"page":)" + std::to_string(page) + "}");
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& report = result->report;
    EXPECT_EQ(report.get("changeCount"), json::Value(600));
    EXPECT_EQ(report.get("frameCount"), json::Value(600));
    EXPECT_EQ(report.get("pageSize"), json::Value(512));
    EXPECT_EQ(report.get("page"), json::Value(page));
    EXPECT_EQ(indexes(report.get("changes")), expected);
    // The tag and its report do not depend on the page.
    EXPECT_TRUE(result->tag.has_value());
  }
}

// The issues are cut into pages by their own position in the issue list. Page 0 holds the first
// 512 issues, frames 1 to 512, and page 1 holds frames 513 to 599. The changes on that same page
// are frames 512 to 599.
TEST(CompatPaging, IssuesArePagedByTheirOwnOrder) {
  // 600 titles: every one after the first duplicates it, so the issues are frames 1 to 599.
  Bytes frames;
  for (int i = 0; i < 600; ++i) frames = cat({frames, frame_bytes("TIT2", text_body(0, {"t"}), 4)});
  auto walk = id3::id3_frame_walk(tag_bytes(4, frames));
  ASSERT_TRUE(walk.ok());
  auto first = convert(*walk, R"({"version":4})");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->report.get("issueCount"), json::Value(599));
  EXPECT_EQ(indexes(first->report.get("issues")), range(1, 513));
  auto second = convert(*walk, R"({"version":4,"page":1})");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(indexes(second->report.get("issues")), range(513, 600));
  EXPECT_EQ(indexes(second->report.get("changes")), range(512, 600));
}

// A walk holding one PRIV frame (carried unchanged) whose frame takes frame_size bytes, after the given frames.
id3::Id3FrameWalk walk_with_priv(std::size_t frame_size, std::vector<id3::Id3Frame> before = {}) {
  // frame_size includes the 10-byte frame header, so the PRIV body is frame_size - 10 bytes long.
  id3::Id3FrameWalk walk;
  walk.version = 4;
  walk.frames = std::move(before);
  walk.frames.push_back(frame("PRIV", Bytes(frame_size - 10, 0x55)));
  return walk;
}

// A 16777216-byte frame plus the 10-byte tag header gives 16777226 bytes. The header bytes 08 00
// 00 00 are the synchsafe size: 0x08 << 21 = 16777216.
TEST(CompatLimits, BodyOfExactlySixteenMebibytesConverts) {
  auto result = convert(walk_with_priv(16777216), R"({"version":4})");
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->tag.has_value());
  EXPECT_EQ(result->tag->size(), 16777226u);
  EXPECT_EQ(Bytes(result->tag->begin(), result->tag->begin() + 10), test::hex("49 44 33 04 00 00 08 00 00 00"));
}

// One byte over the limit fails with the same message whether or not an earlier TIT2 adds an
// issue. That TIT2 has 0x40 in its second flag byte.
TEST(CompatLimits, OneByteMoreFailsIssuesOrNot) {
  const std::string message =
      "Converted ID3 tag exceeds 16 MiB; choose a smaller representation or review individual archives";
  auto plain = convert(walk_with_priv(16777217), R"({"version":4})");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), message);
  auto with_issue = convert(walk_with_priv(16777217, {frame("TIT2", text_body(0, {"a"}), 4, 0, 0x40)}),
                            R"({"version":4})");
  ASSERT_FALSE(with_issue.ok());
  EXPECT_EQ(with_issue.error(), message);
}

// 65537 frames give a converted tag that id3_frame_walk refuses. compat_convert then returns the
// walk's own message and no tag.
TEST(CompatLimits, ResultThatDoesNotWalkFailsWithTheWalksMessage) {
  id3::Id3FrameWalk walk;
  walk.version = 4;
  for (int i = 0; i < 65537; ++i) walk.frames.push_back(frame("PCNT", Bytes{1}));
  auto too_many = convert(walk, R"({"version":3})");
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "Too many ID3 frames");
}

}  // namespace
}  // namespace tesk::compat
