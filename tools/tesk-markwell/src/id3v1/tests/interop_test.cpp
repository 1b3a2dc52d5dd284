/*
 * Checks with ffprobe that a tail built by a sync plan reads back as the expected tags once
 * appended to an MP3 that has no ID3v2 tag. The plan uses Year Only and Number Only, so ffprobe
 * must see "2024" and "3" rather than the full date and the track total.
 */
#include <gtest/gtest.h>

#include <string>

#include "id3v1/id3v1.hpp"
#include "support.hpp"

namespace tesk::id3v1 {
namespace {

TEST(Id3v1Interop, FfprobeReadsASyncedTailAppendedAfterTheAudio) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  test::TempDir dir;
  // No ID3v2 tag, so what ffprobe reports can only come from the tail. ASCII texts: ffprobe does not read the
  // tail as Latin-1.
  ASSERT_TRUE(test::make_mp3(dir / "bare.mp3", "-id3v2_version 0"));
  auto plan = json::read(R"({"action":"sync","version":"1.1","fields":{"title":"Song Title","artist":["Band"],)"
                         R"("album":"Album","year":"2024-05-17","track":"3/12","genre":"Jazz","comment":"Note"},)"
                         R"("resolutions":{"year":["year"],"track":["track"]}})",
                         json::Expect::Object);
  ASSERT_TRUE(plan.ok());
  // An empty tail is absent, so sync builds from nothing and the whole result is the new tail.
  auto answer = apply_id3v1_plan({}, plan->as_object());
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_EQ(answer->result.size(), 128u) << json::to_text(answer->report);

  test::Bytes file = test::read_file(dir / "bare.mp3");
  // Appending puts the 128 bytes at the file's end, where an ID3v1 tail is read from.
  file.insert(file.end(), answer->result.begin(), answer->result.end());
  test::write_file(dir / "tagged.mp3", file);
  const std::string probed = test::run_output("ffprobe -v error -show_entries format_tags -of json '" +
                                              (dir / "tagged.mp3").string() + "'");
  auto parsed = json::read(probed);
  ASSERT_TRUE(parsed.ok()) << probed;
  const json::Object& tags = parsed->as_object().get("format").as_object().get("tags").as_object();
  EXPECT_EQ(tags.get("title"), json::Value("Song Title"));
  EXPECT_EQ(tags.get("artist"), json::Value("Band"));
  EXPECT_EQ(tags.get("album"), json::Value("Album"));
  EXPECT_EQ(tags.get("date"), json::Value("2024"));
  EXPECT_EQ(tags.get("track"), json::Value("3"));
  EXPECT_EQ(tags.get("genre"), json::Value("Jazz"));
  EXPECT_EQ(tags.get("comment"), json::Value("Note"));
}

}  // namespace
}  // namespace tesk::id3v1
