// Hostile bodies: every identifier the conversion handles specially, with random bytes, under every target and
// resolution. Nothing may read out of bounds, and the report must stay consistent.
#include <gtest/gtest.h>

#include <random>

#include "compat/compat.hpp"
#include "fixture.hpp"

namespace tesk::compat {
namespace {

// The identifiers the test picks from at random for each frame.
constexpr std::string_view kIds[] = {"APIC", "COMM", "USLT", "USER", "WXXX", "GEOB", "SYLT", "OWNE", "COMR",
                                     "TXXX", "IPLS", "TIPL", "TMCL", "TCON", "TPE1", "TDRC", "TDOR", "TYER",
                                     "TORY", "TIT2", "PRIV", "TDAT", "TIME", "CHAP"};

// Bodies are 0 to 24 bytes. Each byte is zero with chance 3 in 10, an ASCII digit 2 in 10, FF 1 in
// 10, FE 1 in 10, and any byte 3 in 10. The first byte is then set to a value from 0 to 4, so it
// poses as an encoding byte, valid or not.
Bytes random_body(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> pick(0, 9);
  Bytes body(static_cast<std::size_t>(length(rng)));
  for (auto& b : body) {
    const int p = pick(rng);
    b = p < 3 ? 0 : p < 5 ? static_cast<std::uint8_t>('0' + pick(rng)) : p < 6 ? 0xFF : p < 7 ? 0xFE
                                                                                    : static_cast<std::uint8_t>(rng());
  }
  if (!body.empty()) body[0] = static_cast<std::uint8_t>(pick(rng) % 5);
  return body;
}

// The fixed seed gives the same bodies on every run. Each frame goes through both target versions,
// a random encoding from 0 to 3, and every resolution name. The whole walk must then convert with
// one change per frame. It must be ready exactly when nothing is unresolved, and only a ready
// result carries a tag, which must walk again.
TEST(CompatRobustness, RandomBodiesNeitherCrashNorBreakTheReport) {
  std::mt19937 rng(20041231);
  for (int round = 0; round < 300; ++round) {
    id3::Id3FrameWalk walk;
    walk.version = round % 2 == 0 ? 3 : 4;
    for (int i = 0; i < 12; ++i) {
      const auto id = kIds[rng() % std::size(kIds)];
      walk.frames.push_back(fixture::frame(id, random_body(rng), walk.version));
      for (std::uint8_t target : {3, 4}) {
        for (std::string_view resolution : {"auto", "first", "split", "literal", "reduce"}) {
          (void)classify_frame_for_target(walk.frames.back(), static_cast<std::uint8_t>(walk.version),
                                          {target, static_cast<std::uint8_t>(rng() % 4)}, resolution);
        }
      }
      (void)review_text(walk.frames.back());
    }
    for (int version : {3, 4}) {
      auto result = compat_convert(walk, json::Object{{"version", version}, {"encoding", "utf16"}});
      ASSERT_TRUE(result.ok()) << result.error();
      const auto& report = result->report;
      EXPECT_EQ(report.get("changeCount"), json::Value(walk.frames.size()));
      EXPECT_EQ(report.get("changes").as_array().size(), walk.frames.size());
      const bool ready = report.get("ready").as_bool();
      EXPECT_EQ(ready, report.get("unresolved") == json::Value(0));
      EXPECT_EQ(ready, result->tag.has_value());
      if (ready) {
        EXPECT_TRUE(id3::id3_frame_walk(id3::Bytes(*result->tag)).ok());
      }
    }
  }
}

}  // namespace
}  // namespace tesk::compat
