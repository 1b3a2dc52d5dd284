// Conversions of tags that ffmpeg writes, read back by ffprobe.
#include <gtest/gtest.h>

#include "compat/compat.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

std::string probe_tags(const std::filesystem::path& file) {
  return test::run_output("ffprobe -v error -show_entries format_tags=title,date -of default=nw=1 '" +
                          file.string() + "'");
}

TEST(CompatFile, Id3v23DateBecomesOneRecordingTimeThatFfprobeReads) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  test::TempDir dir;
  ASSERT_TRUE(test::make_mp3(dir / "in.mp3", "-id3v2_version 3 -metadata title=Song -metadata date=2004-05-06"));
  const test::Bytes file = test::read_file(dir / "in.mp3");
  auto walk = id3::id3_frame_walk(id3::view(file));
  ASSERT_TRUE(walk.ok()) << walk.error();
  ASSERT_EQ(walk->version, 3);

  auto result = compat_convert(*walk, json::Object{{"version", 4}});
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->report.get("ready"), json::Value(true));
  ASSERT_TRUE(result->tag.has_value());
  for (const auto& change : result->report.get("changes").as_array()) {
    const auto& c = change.as_object();
    if (c.get("frame") == json::Value("TYER")) {
      EXPECT_EQ(c.get("output"), json::Value(json::Array{"TDRC"}));
    }
    if (c.get("frame") == json::Value("TDAT")) {
      EXPECT_EQ(json::to_text(change), R"({"index":)" + json::to_text(c.get("index")) +
                                           R"(,"frame":"TDAT","action":"merge",)"
                                           R"("note":"Date/time combined into TDRC; content retained"})");
    }
  }

  test::Bytes spliced = *result->tag;
  spliced.insert(spliced.end(), file.begin() + static_cast<std::ptrdiff_t>(walk->extent), file.end());
  test::write_file(dir / "out.mp3", spliced);
  EXPECT_EQ(probe_tags(dir / "out.mp3"), "TAG:title=Song\nTAG:date=2004-05-06\n");
  EXPECT_EQ(spliced[3], 4);

  // The desktop program approves a conversion by the digest of its bytes: the same input gives the same one.
  auto again = compat_convert(*walk, json::Object{{"version", 4}});
  ASSERT_TRUE(again.ok());
  test::write_file(dir / "a.id3", *result->tag);
  test::write_file(dir / "b.id3", *again->tag);
  const auto digest = [&](const char* name) {
    return test::run_output("sha256sum < '" + (dir / name).string() + "'");
  };
  EXPECT_EQ(digest("a.id3"), digest("b.id3"));
  EXPECT_EQ(json::to_text(result->report), json::to_text(again->report));
}

TEST(CompatFile, Id3v24TagConvertsDownAndBack) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  test::TempDir dir;
  ASSERT_TRUE(test::make_mp3(dir / "in.mp3", "-metadata title=Song -metadata date=2004-05-06"));
  const test::Bytes file = test::read_file(dir / "in.mp3");
  auto walk = id3::id3_frame_walk(id3::view(file));
  ASSERT_TRUE(walk.ok()) << walk.error();
  ASSERT_EQ(walk->version, 4);
  auto down = compat_convert(*walk, json::Object{{"version", 3}, {"encoding", "latin1"}});
  ASSERT_TRUE(down.ok()) << down.error();
  ASSERT_TRUE(down->tag.has_value()) << json::to_text(down->report);
  test::Bytes spliced = *down->tag;
  spliced.insert(spliced.end(), file.begin() + static_cast<std::ptrdiff_t>(walk->extent), file.end());
  test::write_file(dir / "out.mp3", spliced);
  EXPECT_EQ(probe_tags(dir / "out.mp3"), "TAG:title=Song\nTAG:date=2004-05-06\n");
}

}  // namespace
}  // namespace tesk::compat
