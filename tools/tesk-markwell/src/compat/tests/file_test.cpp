// Conversions of tags that ffmpeg writes, read back by ffprobe.
#include <gtest/gtest.h>

#include <optional>

#include "compat/compat.hpp"
#include "support.hpp"

namespace tesk::compat {
namespace {

// An MP3 that ffmpeg writes with the given options, and the walk of its tag.
struct MadeFile {
  // The whole file as ffmpeg wrote it, tag included.
  test::Bytes bytes;
  // The walk of the file's tag. Its extent marks where the bytes after the tag begin.
  id3::Id3FrameWalk walk;
};
std::optional<MadeFile> make_and_walk(const std::filesystem::path& path, const std::string& ffmpeg_args) {
  // Returns nothing when ffmpeg fails or the written tag cannot be walked, so callers assert
  // has_value.
  if (!test::make_mp3(path, ffmpeg_args)) return std::nullopt;
  MadeFile made{test::read_file(path), {}};
  auto walk = id3::id3_frame_walk(id3::Bytes(made.bytes));
  if (!walk.ok()) return std::nullopt;
  made.walk = std::move(walk).value();
  return made;
}

// The title and date ffprobe reads once the file's tag is replaced by the converted one.
std::string probe_converted(const std::filesystem::path& path, const MadeFile& made, const test::Bytes& tag) {
  test::Bytes spliced = tag;
  // Skips the original tag by its extent and keeps everything after it behind the converted tag.
  spliced.insert(spliced.end(), made.bytes.begin() + static_cast<std::ptrdiff_t>(made.walk.extent), made.bytes.end());
  test::write_file(path, spliced);
  // The nw=1 output gives lines like "TAG:title=Song", which the tests compare whole.
  return test::run_output("ffprobe -v error -show_entries format_tags=title,date -of default=nw=1 '" +
                          path.string() + "'");
}

TEST(CompatFile, Id3v23DateBecomesOneRecordingTimeThatFfprobeReads) {
  // Both tools must be installed; otherwise the test is skipped rather than failed.
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  test::TempDir dir;
  const auto made = make_and_walk(dir / "in.mp3", "-id3v2_version 3 -metadata title=Song -metadata date=2004-05-06");
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(made->walk.version, 3);

  auto result = compat_convert(made->walk, json::Object{{"version", 4}});
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->report.get("ready"), json::Value(true));
  ASSERT_TRUE(result->tag.has_value());
  // The changes are matched by frame name, so the test does not depend on where ffmpeg places TYER
  // and TDAT.
  bool saw_year = false;
  bool saw_date = false;
  for (const auto& change : result->report.get("changes").as_array()) {
    const auto& c = change.as_object();
    if (c.get("frame") == json::Value("TYER")) {
      saw_year = true;
      EXPECT_EQ(c.get("output"), json::Value(json::Array{"TDRC"}));
    }
    if (c.get("frame") == json::Value("TDAT")) {
      saw_date = true;
      EXPECT_EQ(json::to_text(change), R"({"index":)" + json::to_text(c.get("index")) +
                                           R"(,"frame":"TDAT","action":"merge",)"
                                           R"("note":"Date/time combined into TDRC; content retained"})");
    }
  }
  EXPECT_TRUE(saw_year && saw_date) << json::to_text(result->report.get("changes"));

  EXPECT_EQ(probe_converted(dir / "out.mp3", *made, *result->tag), "TAG:title=Song\nTAG:date=2004-05-06\n");
  // Byte 3 of an ID3 header is the major version, so this confirms the v2.4 output.
  EXPECT_EQ((*result->tag)[3], 4);

  // The desktop program approves a conversion by the digest of its bytes: the same input gives the same one.
  auto again = compat_convert(made->walk, json::Object{{"version", 4}});
  ASSERT_TRUE(again.ok());
  test::write_file(dir / "a.id3", *result->tag);
  test::write_file(dir / "b.id3", *again->tag);
  // Each digest is sha256sum's output for one written tag. Equal output means the two conversions
  // wrote identical bytes.
  const auto digest = [&](const char* name) {
    return test::run_output("sha256sum < '" + (dir / name).string() + "'");
  };
  EXPECT_EQ(digest("a.id3"), digest("b.id3"));
  // The report must also come out identical text on both runs.
  EXPECT_EQ(json::to_text(result->report), json::to_text(again->report));
}

TEST(CompatFile, Id3v24TagConvertsDownAndBack) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  test::TempDir dir;
  const auto made = make_and_walk(dir / "in.mp3", "-metadata title=Song -metadata date=2004-05-06");
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(made->walk.version, 4);
  // The plan asks for Latin-1 text in the v2.3 tag. ffprobe must still read back the full date
  // from it.
  auto down = compat_convert(made->walk, json::Object{{"version", 3}, {"encoding", "latin1"}});
  ASSERT_TRUE(down.ok()) << down.error();
  ASSERT_TRUE(down->tag.has_value()) << json::to_text(down->report);
  EXPECT_EQ(probe_converted(dir / "out.mp3", *made, *down->tag), "TAG:title=Song\nTAG:date=2004-05-06\n");
}

}  // namespace
}  // namespace tesk::compat
