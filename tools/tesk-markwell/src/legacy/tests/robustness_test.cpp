// Hostile tags: legacy fixtures with random bytes changed, reviewed with and without a plan. Every call answers
// exactly once, and written bytes always form a tag that the ordinary walk accepts.
#include <gtest/gtest.h>

#include <random>

#include "id3_fixture.hpp"
#include "legacy/legacy.hpp"
#include "lib/json.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk::legacy {
namespace {

using namespace test::id3fx;
using test::Bytes;
using test::bytes_of;
using test::hex;

std::vector<Bytes> seeds() {
  // The same v24_frames bytes are both the tag body and the input to crc32 below, so the checksum
  // in the extended header matches the frames it follows.
  const Bytes v24_frames = concat({v24_frame("TIT2", latin1_text("Song")), v24_frame("TPE1", hex("07 00 41"), 0, 0x40),
                                   v24_frame("TALB", unsynchronise(concat({syncsafe(3), hex("00 FF E0")})), 0, 0x03),
                                   v24_frame("TCON", hex("78 9C 00"), 0, 0x08)});
  // v23_frames is hashed before unsynchronise is applied to the whole body, so the stored crc32
  // covers the frames as built, not the escaped bytes.
  const Bytes v23_frames = concat({v23_frame("TIT2", hex("00 FF E0")), v23_frame("COMM", hex("00 65 6E 67 00 41")),
                                   v23_frame("TPE1", hex("09 00 42"), 0, 0x20)});
  return {
      tag(2, 0, concat({v22_frame("TT2", latin1_text("A")), v22_frame("PIC", hex("00 50 4E 47 03 00 89 50")),
                        v22_frame("COM", hex("00 65 6E 67 00 41")), Bytes(4, 0)})),
      tag(2, 0x80, unsynchronise(concat({v22_frame("TP1", hex("00 FF E1")), v22_frame("XYZ", hex("01"))}))),
      tag(3, 0xE0, unsynchronise(concat({be32(10), hex("80 00"), be32(3), be32(crc32(v23_frames)), v23_frames,
                                         Bytes(3, 0)}))),
      tag(4, 0x70, concat({v24_ext(0x30, concat({Bytes{5, static_cast<std::uint8_t>(crc32(v24_frames) >> 28)},
                                                 syncsafe(crc32(v24_frames) & 0x0FFFFFFF), hex("01 0A")})),
                           v24_frames}),
          true),
  };
}

// Returns whether the answer carried bytes to write.
bool answer_once(const Bytes& input, const char* plan) {
  // Answer collects what capture_answer records: the number of callback calls, the report text and
  // any result bytes.
  test::Answer answer;
  const auto* plan_bytes = reinterpret_cast<const std::uint8_t*>(plan);
  // A null plan goes over as a null pointer with length 0; a plan's length comes from its
  // string_view and so excludes the terminating NUL.
  legacy_review(input.data(), input.size(), plan_bytes, plan ? std::string_view(plan).size() : 0, test::capture_answer,
                &answer);
  // Even a broken tag must produce exactly one callback, and its report must parse as a JSON
  // object.
  EXPECT_EQ(answer.calls, 1);
  auto report = json::read(answer.report);
  EXPECT_TRUE(report.ok() && report->is_object()) << answer.report;
  // Only a non-empty result is checked by the frame walk; an empty result means there was nothing
  // to write.
  if (answer.result.empty()) return false;
  EXPECT_TRUE(id3::id3_frame_walk(id3::Bytes(answer.result)).ok());
  return true;
}

TEST(LegacyRobustness, MutatedTagsAlwaysAnswerOnce) {
  // A fixed seed makes every run mutate the same way, and SCOPED_TRACE prints the hex of any input
  // that fails.
  std::mt19937 rng(20261216);
  const auto bases = seeds();
  for (const auto& base : bases) {
    // The return value is ignored here; the seeds only need to answer once and parse with
    // legacy_tag_parse.
    answer_once(base, nullptr);  // the seeds themselves parse
    auto parsed = legacy_tag_parse(id3::Bytes(base));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
  }
  const char* plans[] = {nullptr, R"({"version":4,"normalize":true,"archiveSource":true})",
                         R"({"version":3,"normalize":true,"archiveSource":false,"resolutions":{"0":"archive"}})"};
  int written = 0;
  for (int round = 0; round < 400; ++round) {
    // Rounds cycle through the four seeds: round 5 takes bases[1].
    Bytes input = bases[static_cast<std::size_t>(round) % bases.size()];
    // One to three edits per round, each choosing a position and one of four changes.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % input.size();
      switch (rng() % 4) {
        case 0: input[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: input[at] = 0xFF; break;
        case 2: input[at] = 0; break;
        // Truncation keeps at least one byte, so a later rng() % input.size() never divides by
        // zero.
        default: input.resize(at == 0 ? 1 : at); break;
      }
    }
    SCOPED_TRACE(test::to_hex(input));
    // Each mutated input is reviewed under all three plans: 400 rounds × 3 = 1200 calls.
    for (const char* plan : plans) written += answer_once(input, plan) ? 1 : 0;
  }
  // Some mutations leave a convertible tag, so the writing path is exercised too.
  EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace tesk::legacy
