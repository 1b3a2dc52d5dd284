/*
 * Checks build_id3_report against MP3 files written by ffmpeg, so fields, artwork and sections are
 * compared with what the encoder stored rather than with hand-built frames. make_tagged_mp3 first
 * renders a cover PNG, then encodes a short silent MP3 with that cover attached and the common
 * fields set. The remaining cases show that the chapter and lyric sections are copied from
 * chapters::inspect_chapters and lyrics::lyrics_records_review. Hand-built walks then show how the
 * record limits and protected records of those sections turn into warnings, in a fixed order.
 */
#include <gtest/gtest.h>

#include "chapters/chapters.hpp"
#include "checks/checks.hpp"
#include "id3/id3.hpp"
#include "lyrics/lyrics.hpp"
#include "rich/rich.hpp"
#include "support.hpp"
#include "tag_bytes.hpp"

namespace tesk::rich {
namespace {

// An MP3 with a PNG cover and the usual fields, made by ffmpeg in the given ID3 version.
bool make_tagged_mp3(const test::TempDir& dir, int version, const std::string& cover, const std::string& out) {
  // The cover is written first because the second command reads it as its video input; if that
  // step fails, the helper returns false.
  if (test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=blue:s=40x30 -frames:v 1 '" + cover + "'") !=
      0) {
    return false;
  }
  (void)dir;
  // anullsrc supplies silent audio, the cover is copied unchanged as an attached picture, and the
  // title carries non-ASCII UTF-8 text.
  return test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -t 0.2 -i anullsrc=r=44100:cl=mono -i '" + cover +
                   "' -map 0:a -map 1:v -c:a libmp3lame -b:a 64k -c:v copy -disposition:v attached_pic"
                   " -id3v2_version " + std::to_string(version) +
                   " -metadata title='\xC3\x9Cn\xC3\xAF" "code' -metadata artist=Artist -metadata album=Album"
                   " -metadata date=2004 -metadata track=3/9 -metadata genre=Rock -metadata comment=Hello '" +
                   out + "'") == 0;
}

TEST(RichReportFiles, FfmpegTagsWithCover) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  for (const int version : {3, 4}) {
    SCOPED_TRACE(version);
    test::TempDir dir;
    const std::string cover = (dir / "cover.png").string();
    const std::string mp3 = (dir / "a.mp3").string();
    ASSERT_TRUE(make_tagged_mp3(dir, version, cover, mp3));
    const test::Bytes file = test::read_file(mp3);
    const auto walk = id3::id3_frame_walk(id3::Bytes(file));
    ASSERT_TRUE(walk.ok()) << walk.error();
    const auto report = build_id3_report(*walk);
    const auto& fields = report.get("fields").as_object();
    EXPECT_EQ(fields.get("title").as_string(), "\xC3\x9Cn\xC3\xAF" "code");
    EXPECT_EQ(fields.get("artist").as_string(), "Artist");
    EXPECT_EQ(fields.get("album").as_string(), "Album");
    EXPECT_EQ(fields.get("year").as_string(), "2004");
    EXPECT_EQ(fields.get("track").as_string(), "3/9");
    EXPECT_EQ(fields.get("genre").as_string(), "Rock");
    // ffmpeg stores a comment as a user text frame named "comment".
    bool comment_found = false;
    for (const auto& record : report.get("custom").as_array()) {
      if (record.as_object().get("key").as_string() == "comment") {
        // Assigned rather than set once, so the last record keyed "comment" decides the outcome.
        comment_found = record.as_object().get("value").as_string() == "Hello";
      }
    }
    EXPECT_TRUE(comment_found);
    const auto& artwork = report.get("artwork").as_array();
    ASSERT_EQ(artwork.size(), 1u);
    const auto& picture = artwork[0].as_object();
    EXPECT_EQ(picture.get("mime").as_string(), "image/png");
    EXPECT_FALSE(picture.get("readOnly").as_bool());
    // The picture data must be the cover file's exact bytes in base64, so the stored copy has to
    // match byte for byte.
    EXPECT_EQ(picture.get("data").as_string(), checks::base64_encode(id3::view(test::read_file(cover))));
    // audioOffset equals the walk's extent, the byte where the tag ends.
    EXPECT_EQ(report.get("audioOffset").as_uint(), walk->extent);
    EXPECT_EQ(json::to_text(report.get("warnings")), "[]");
    // Version 3 offers no multiple values for fields or custom names; version 4 offers the twelve
    // multi-value fields and multiple custom values.
    if (version == 3) {
      EXPECT_EQ(json::to_text(report.get("multiWritableFields")), "[]");
      EXPECT_FALSE(report.get("customMultiple").as_bool());
    } else {
      EXPECT_EQ(report.get("multiWritableFields").as_array().size(), 12u);
      EXPECT_TRUE(report.get("customMultiple").as_bool());
    }
  }
}

TEST(RichReportFiles, ChapterAndLyricSectionsComeFromTheirInspections) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  test::TempDir dir;
  const auto meta = dir / "chapters.txt";
  // Two chapters in ffmpeg's metadata text format, in milliseconds: 0 to 100 and 100 to 200.
  test::write_file(meta,
                   ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=100\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=100\nEND=200\ntitle=Two\n");
  const auto mp3 = dir / "c.mp3";
  // -map_chapters 1 takes the chapters from the second input, the metadata file.
  ASSERT_EQ(test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -t 0.3 -i anullsrc=r=44100:cl=mono -i '" +
                      meta.string() + "' -map 0 -map_chapters 1 -c:a libmp3lame -b:a 64k '" + mp3.string() + "'"),
            0);
  const test::Bytes file = test::read_file(mp3);
  auto walk = id3::id3_frame_walk(id3::Bytes(file));
  ASSERT_TRUE(walk.ok()) << walk.error();
  // A lyric frame of our own, appended to the parsed tag.
  id3::Id3Frame uslt;
  uslt.id = "USLT";
  // The body holds an encoding byte, the language eng, an empty terminated descriptor and the
  // lyric text.
  uslt.set_raw(id3::view(fixture::frame_bytes(4, {"USLT", {3, 'e', 'n', 'g', 0, 'l', 'a', 'l', 'a'}})));
  walk->frames.push_back(uslt);

  const auto report = build_id3_report(*walk);
  const auto chapters = chapters::inspect_chapters(*walk);
  const auto lyrics = lyrics::lyrics_records_review(*walk);
  // Each section of the report must be exactly what the standalone inspection returns for the same
  // walk.
  EXPECT_EQ(report.get("chapters"), chapters.get("records"));
  EXPECT_GE(report.get("chapters").as_array().size(), 2u);
  EXPECT_EQ(report.get("chapterRecordCount"), chapters.get("recordCount"));
  EXPECT_EQ(report.get("chaptersWritable"), chapters.get("writable"));
  EXPECT_EQ(report.get("lyrics"), lyrics.get("records"));
  // The appended frame is the only lyric record in the walk.
  EXPECT_EQ(report.get("lyricsRecordCount").as_uint(), 1u);
  EXPECT_EQ(report.get("lyricsWritable"), lyrics.get("writable"));
}

TEST(RichReportSections, ProtectedChaptersAndLimitedLyricsWarn) {
  // 513 CHAP frames: more than the record limit.
  std::vector<fixture::Frame> frames;
  // Each body is an element id such as c0 with its terminator, followed by 16 bytes: eight zeros,
  // then eight 0xFF. The ids are all distinct, so the count of 513 alone trips the record limit.
  for (int i = 0; i < 513; ++i) {
    fixture::Bytes body = fixture::bytes("c" + std::to_string(i));
    body.push_back(0);
    for (int b = 0; b < 16; ++b) body.push_back(b < 8 ? 0 : 0xFF);
    frames.push_back({"CHAP", body});
  }
  // 65 lyric frames with distinct descriptors, one more than the 64 named in the warning.
  for (int i = 0; i < 65; ++i) {
    fixture::Bytes body{3, 'e', 'n', 'g'};
    const std::string description = "d" + std::to_string(i);
    body.insert(body.end(), description.begin(), description.end());
    body.push_back(0);
    body.push_back('x');
    frames.push_back({"USLT", body});
  }
  const auto report = build_id3_report(fixture::hand_walk(4, frames));
  EXPECT_FALSE(report.get("chaptersWritable").as_bool());
  EXPECT_TRUE(report.get("chaptersLimited").as_bool());
  EXPECT_TRUE(report.get("lyricsLimited").as_bool());
  const auto& warnings = report.get("warnings").as_array();
  ASSERT_GE(warnings.size(), 2u);
  // Chapter warnings come before lyric warnings.
  EXPECT_EQ(warnings[0].as_string(), "Chapters protected: record limit");
  EXPECT_EQ(warnings[1].as_string(), "Lyrics inspection limited to 64 records; lyrics editing disabled");
}

TEST(RichReportSections, ProtectedLyricRecordsWarnWithTheirReason) {
  const fixture::Bytes body{3, 'e', 'n', 'g', 'd', 0, 'x'};
  // The fourth member is the frame's second flag byte; once set, it makes the lyric record
  // protected, with a reason that the warning quotes.
  const auto report = build_id3_report(fixture::hand_walk(4, {{"USLT", body, 0, 0x02}}));
  const auto& lyrics = report.get("lyrics").as_array();
  ASSERT_EQ(lyrics.size(), 1u);
  const json::Value& reason = lyrics[0].as_object().get("reason");
  ASSERT_TRUE(reason.is_string());
  // The warning wraps the record's own reason as "Lyrics: <reason>; preserved", so the two texts
  // must stay in step.
  EXPECT_EQ(json::to_text(report.get("warnings")), "[\"Lyrics: " + reason.as_string() + "; preserved\"]");
}

}  // namespace
}  // namespace tesk::rich
