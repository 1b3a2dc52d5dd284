/*
 * Runs 3000 rounds of random ID3 frame walks through the report builder and the rich edit path,
 * with one fixed edit plan, checking only that the report keeps its size and that any edit failure
 * carries a message.
 */
#include <gtest/gtest.h>

#include "rich/rich.hpp"
#include "tag_bytes.hpp"

namespace tesk::rich {
namespace {

// Random short bodies for every frame kind the report and the edit path read; the sanitizers watch the reads.
TEST(RichRobustness, ArbitraryFrameBodiesNeverBreakReportOrEdit) {
  // A fixed nonzero xorshift32 seed, so every run replays the same rounds.
  std::uint32_t state = 2463534242u;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const char* const ids[] = {"TIT2", "TXXX", "COMM", "APIC", "TYER", "TDRC", "TPE1", "CHAP", "USLT"};
  const auto plan = json::read(R"({"title":"x","comment":"c","catalog":"1","__custom":{"K":["v"]},"__artwork":[]})");
  ASSERT_TRUE(plan.ok());
  for (int round = 0; round < 3000; ++round) {
    std::vector<fixture::Frame> frames;
    const std::size_t count = 1 + next() % 4;
    for (std::size_t f = 0; f < count; ++f) {
      fixture::Bytes body(next() % 12);
      for (auto& b : body) {
        const std::uint32_t r = next() % 8;
        // Three bytes in eight are zero, and one each is 0xFF or 0xFE, to favour terminators and
        // byte-order-mark bytes.
        b = r < 3 ? 0 : r == 3 ? 0xFF : r == 4 ? 0xFE : static_cast<std::uint8_t>(next());
      }
      // Half the time the body starts with 0 to 3, the range of ID3 text encoding bytes.
      if (!body.empty() && next() % 2) body[0] = static_cast<std::uint8_t>(next() % 4);
      frames.push_back({ids[next() % std::size(ids)], body});
    }
    const auto walk = fixture::hand_walk(next() % 2 ? 3 : 4, frames);
    const auto report = build_id3_report(walk);
    // The report keeps 25 entries whatever the frames hold.
    EXPECT_EQ(report.size(), 25u);
    auto edited = apply_rich_edits(walk, plan->as_object());
    // A refused edit is allowed, but only with a message.
    if (!edited.ok()) {
      EXPECT_FALSE(edited.error().empty());
    }
  }
}

}  // namespace
}  // namespace tesk::rich
