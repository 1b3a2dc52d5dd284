/*
 * Checks the DFF files the test builder makes against ffprobe and ffmpeg, and checks
 * dff_container_edit on those same files. The first test reads a built file's codec, channel count
 * and native tags with ffprobe and takes an MD5 of the decoded audio. It then inspects the file
 * through a file stream with no plan, edits the title with a plan, and compares each result with
 * ffprobe, the builder's bytes and the first MD5. The second test adds an album, which appends an
 * ID3 chunk, and hands that chunk's tag to ffprobe inside an MP3. Both tests skip when either tool
 * is missing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dff_test_support.hpp"
#include "file_stream.hpp"

namespace tesk::dff {
namespace {

using namespace tesk::test::dfffx;

// 0.1 s of 2-channel DSD at 2,822,400 Hz: 282,240 one-bit samples per channel.
constexpr std::size_t kTenthOfASecond = 2 * 282240 / 8;

TEST(DffFiles, BuilderFilesAreWhatFfmpegReadsAndTheInspectionAgrees) {
  if (!test::have_tool("ffprobe") || !test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  const auto path = dir / "native.dff";
  // Each byte holds eight one-bit samples, so two channels of 282,240 samples take 2 × 282,240 / 8
  // = 70,560 bytes.
  test::write_file(path, dsd_file("Native T", "Native A", kTenthOfASecond));

  // nw=1 drops the section wrappers, so each value comes out as a bare key=value line that the
  // checks below can match together with its newline.
  const std::string probe = test::run_output(
      "ffprobe -v error -show_entries stream=codec_name,channels:format_tags=title,artist -of default=nw=1 '" +
      path.string() + "'");
  EXPECT_THAT(probe, ::testing::HasSubstr("codec_name=dsd_msbf\n"));
  EXPECT_THAT(probe, ::testing::HasSubstr("channels=2\n"));
  EXPECT_THAT(probe, ::testing::HasSubstr("TAG:title=Native T\n"));
  EXPECT_THAT(probe, ::testing::HasSubstr("TAG:artist=Native A\n"));
  // Stderr is merged into the captured output, so any decoder error breaks the match against a
  // single MD5 line; the digest is kept to compare after the edit.
  const std::string md5 = test::run_output("ffmpeg -v error -i '" + path.string() + "' -map 0:a -f md5 - 2>&1");
  EXPECT_THAT(md5, ::testing::MatchesRegex("MD5=[0-9a-f]{32}\n"));

  // The same file through a real file stream that serves small reads.
  test::FileStream file(path, 7);
  ASSERT_TRUE(file.is_open());
  // The last argument is false here and true in each stream that is written through below.
  stream::CallerStream stream(test::FileStream::callback, file.context(), false);
  // A null plan asks only for a report: the tag type, the native fields and any warnings.
  auto report = dff_container_edit(stream, nullptr);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->get("tagType").as_string(), "DffNative");
  EXPECT_EQ(report->get("fields").as_object().get("title").as_string(), "Native T");
  EXPECT_EQ(report->get("fields").as_object().get("artist").as_string(), "Native A");
  EXPECT_TRUE(report->get("warnings").as_array().empty());
  // The inspection leaves the file byte for byte as the builder made it.
  EXPECT_EQ(test::read_file(path), dsd_file("Native T", "Native A", kTenthOfASecond));

  // An edit of the native title through the same kind of stream is what ffprobe then shows; the sound decodes the
  // same.
  test::FileStream writable(path, 7);
  stream::CallerStream edit_stream(test::FileStream::callback, writable.context(), true);
  const json::Value plan = json::Object{{"title", "Edited Title"}};
  // The plan names only the title, so the artist must come through unchanged.
  auto edited = dff_container_edit(edit_stream, &plan);
  ASSERT_TRUE(edited.ok()) << edited.error();
  EXPECT_THAT(test::run_output("ffprobe -v error -show_entries format_tags=title -of default=nw=1 '" +
                               path.string() + "'"),
              ::testing::HasSubstr("TAG:title=Edited Title\n"));
  // The edited file equals what the builder makes with the new title, so the edit rewrites the
  // native text in the builder's own layout and changes nothing else.
  EXPECT_EQ(test::read_file(path), dsd_file("Edited Title", "Native A", kTenthOfASecond));
  // An unchanged digest shows that the sound data decodes the same after the edit.
  EXPECT_EQ(test::run_output("ffmpeg -v error -i '" + path.string() + "' -map 0:a -f md5 - 2>&1"), md5);
}

TEST(DffFiles, AnAppendedId3ChunkHoldsATagOtherReadersRead) {
  if (!test::have_tool("ffprobe") || !test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  const auto path = dir / "native.dff";
  const test::Bytes original = dsd_file("Native T", "Native A", kTenthOfASecond);
  test::write_file(path, original);
  {
    // The stream and the file go out of scope at the closing brace, before the bytes are read
    // back.
    test::FileStream file(path);
    stream::CallerStream stream(test::FileStream::callback, file.context(), true);
    // Adding an album leaves DIIN as it was and appends an ID3 chunk, as the checks below show.
    const json::Value plan = json::Object{{"album", "Alb"}};
    auto edited = dff_container_edit(stream, &plan);
    ASSERT_TRUE(edited.ok()) << edited.error();
  }
  const test::Bytes bytes = test::read_file(path);
  // Everything up to the new chunk is as it was (the DIIN chunk too), but the form size.
  ASSERT_GT(bytes.size(), original.size() + 12);
  // Bytes 0 to 11 are FRM8 and the 8-byte form size, which grows with the new chunk; from byte 12
  // on, the original must match the start of the new file.
  EXPECT_TRUE(std::equal(original.begin() + 12, original.end(), bytes.begin() + 12));
  // The new chunk starts right where the original file ended, and its id is "ID3 ".
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(original.size()),
                        bytes.begin() + static_cast<std::ptrdiff_t>(original.size()) + 4),
            "ID3 ");
  // The tag in that chunk, put in front of an MP3 that has none, is what ffprobe reads.
  const test::Bytes tag(bytes.begin() + static_cast<std::ptrdiff_t>(original.size()) + 12, bytes.end());
  const auto plain = dir / "plain.mp3";
  // anullsrc gives 0.2 s of mono silence, and -write_id3v2 0 keeps ffmpeg from adding its own
  // ID3v2 tag, so any tag ffprobe finds later is the one from the DFF chunk.
  ASSERT_EQ(test::run("ffmpeg -v error -f lavfi -i anullsrc=r=44100:cl=mono -t 0.2 -c:a libmp3lame "
                      "-write_id3v2 0 '" + plain.string() + "'"),
            0);
  // tag skips the chunk's 12-byte header (4 bytes of id, 8 of size), so tagged begins with the ID3
  // header itself and then the MP3 frames.
  test::Bytes tagged = tag;
  const test::Bytes audio = test::read_file(plain);
  tagged.insert(tagged.end(), audio.begin(), audio.end());
  const auto mp3 = dir / "tagged.mp3";
  test::write_file(mp3, tagged);
  const std::string tags = test::run_output("ffprobe -v error -show_entries format_tags -of default=nw=1 '" +
                                            mp3.string() + "'");
  // Title and artist were only in the native DIIN text, yet the appended ID3 tag carries them
  // along with the album.
  EXPECT_THAT(tags, ::testing::HasSubstr("TAG:title=Native T\n"));
  EXPECT_THAT(tags, ::testing::HasSubstr("TAG:artist=Native A\n"));
  EXPECT_THAT(tags, ::testing::HasSubstr("TAG:album=Alb\n"));
}

}  // namespace
}  // namespace tesk::dff
