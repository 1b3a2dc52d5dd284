/*
 * Tests both relocation entry points on tags built byte by byte, and on mp3 files made by ffmpeg
 * when that tool is installed. Each leading-tag case builds the old tag and the rewritten tag from
 * the same frames at two sizes, so only padding and offsets can differ. Results are read back
 * through the chapter parser, which turns the sentinel into null. Refusals are compared by their
 * exact sentence, which also pins the order of the checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "chapters/chapters.hpp"
#include "id3/id3.hpp"
#include "relocate/relocate.hpp"
#include "support.hpp"
#include "lyric_tag_builder.hpp"

namespace tesk::relocate {
namespace {

using test::Bytes;
using test::be32;
using test::concat;
using test::hex;

// The ignore sentinel in test CHAP frames: relocation skips it and the chapter reader returns null
// for it.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Body layout: ID, NUL, start time 0, end time 1000, start offset, end offset, each value as
// big-endian 32 bits, then any sub-frames.
Bytes chap(std::string_view id, std::uint32_t start_offset, std::uint32_t end_offset, const Bytes& subframes = {}) {
  return concat({test::bytes_of(id), hex("00"), be32(0), be32(1000), be32(start_offset), be32(end_offset), subframes});
}

Bytes ctoc(std::string_view id, std::uint8_t flags, std::string_view child) {
  // ID, NUL, the flags byte, an entry count of 1 and one NUL-terminated child ID.
  return concat({test::bytes_of(id), hex("00"), Bytes{flags, 1}, test::bytes_of(child), hex("00")});
}

// A v2.4 tag of the given frames padded to exactly total bytes.
Bytes tag_of(const std::vector<std::pair<std::string, Bytes>>& frames, std::size_t total,
             std::array<std::uint8_t, 2> chap_flags = {0, 0}) {
  // Version 4 tag. used counts the 10-byte tag header plus a 10-byte header and the body of each
  // frame, and the remainder becomes padding. For example, one TIT2 of 2 bytes uses 22, so a
  // 300-byte tag gets 278 bytes of padding. total must be at least used.
  test::TagBuilder builder(4);
  std::size_t used = 10;
  for (const auto& [id, body] : frames) {
    // TIT2 always gets zero flags, so the flag cases touch only the chapter frames.
    builder.frame(id, body, id == "TIT2" ? std::array<std::uint8_t, 2>{0, 0} : chap_flags);
    used += 10 + body.size();
  }
  return builder.build(total - used);
}

id3::Id3FrameWalk walk_of(const Bytes& tag) {
  auto walk = id3::id3_frame_walk(id3::Bytes(tag));
  // A bad tag is recorded as a test failure, and an empty walk is returned so the calling test can
  // go on.
  EXPECT_TRUE(walk.ok()) << (walk.ok() ? "" : walk.error());
  return walk.ok() ? *walk : id3::Id3FrameWalk{};
}

// The (start, end) offsets of the CHAP frames of a tag, read back through the chapter reader.
std::vector<std::pair<json::Value, json::Value>> offsets_of(const Bytes& tag) {
  std::vector<std::pair<json::Value, json::Value>> out;
  const id3::Id3FrameWalk walk = walk_of(tag);
  for (const id3::Id3Frame& frame : walk.frames) {
    // CTOC frames are skipped, and the pairs keep CHAP order in the tag.
    if (frame.id != "CHAP") continue;
    auto record = chapters::parse_chapter_frame(frame, 0, walk.version);
    EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error());
    if (record.ok()) out.emplace_back(record->get("startOffset"), record->get("endOffset"));
  }
  return out;
}

// Relocates a rewritten copy of the old tag (same frames) grown to new_length; returns "" or the refusal.
std::string relocate_grown(const std::vector<std::pair<std::string, Bytes>>& frames, std::size_t old_extent,
                           std::size_t new_length, Bytes* rewritten = nullptr) {
  const Bytes old_tag = tag_of(frames, old_extent);
  Bytes tag = tag_of(frames, new_length);
  // The old tag is walked while the new one is relocated, matching the leading-tag contract. The
  // rewritten copy is handed back even after a refusal.
  const Status status = relocate_leading_tag_chapter_offsets(walk_of(old_tag), tag);
  if (rewritten) *rewritten = tag;
  return status.ok() ? "" : status.error();
}

TEST(LeadingTagRelocation, GrowthMovesUsedOffsetsAndKeepsTheSentinel) {
  const std::vector<std::pair<std::string, Bytes>> frames = {
      {"TIT2", hex("03 61")}, {"CHAP", chap("ch0", 5000, kNone)}, {"CTOC", ctoc("toc", 3, "ch0")}};
  Bytes tag;
  // 5000 lies past the 300-byte old tag, so it moves by the 100 bytes of growth while the end
  // sentinel stays null.
  ASSERT_EQ(relocate_grown(frames, 300, 400, &tag), "");
  Bytes expected = tag_of(frames, 400);
  const auto offsets = offsets_of(tag);
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_EQ(offsets[0].first, json::Value(5100));
  EXPECT_TRUE(offsets[0].second.is_null());
  // Nothing but the four offset bytes changed.
  std::size_t differing = 0;
  // expected holds the same frames at the new size with the original offsets, so it can differ
  // from tag only where relocation wrote.
  for (std::size_t i = 0; i < tag.size(); ++i) differing += tag[i] != expected[i] ? 1 : 0;
  EXPECT_EQ(differing, 1u);  // 5000 = 00 00 13 88, 5100 = 00 00 13 EC

  // Shrinking by 50 moves the offset down: 5000 - 300 + 250 = 4950.
  ASSERT_EQ(relocate_grown(frames, 300, 250, &tag), "");
  EXPECT_EQ(offsets_of(tag)[0].first, json::Value(4950));
}

TEST(LeadingTagRelocation, OffsetRulesTable) {
  struct Case {
    const char* name;
    std::uint32_t start;
    std::uint32_t end;
    std::size_t new_length;
    std::string expected;  // refusal, or "start,end" after the move
  };
  // The old tag is 4096 bytes, so 4096 is the first byte after it and moves by 100. The last four
  // cases show that the start offset is checked before the end offset.
  const Case cases[] = {
      {"first byte after the old tag moves", 4096, 4097, 4196, "4196,4197"},
      {"last byte of the old tag", 4095, kNone, 4196, "Chapter byte offset points inside original metadata"},
      {"end offset inside the old tag", kNone, 10, 4196, "Chapter byte offset points inside original metadata"},
      {"past 32 bits", 0xFFFFFF00, kNone, 4096 + 0x100, "Relocated chapter byte offset overflows"},
      {"onto the sentinel", 0xFFFFFF00, kNone, 4096 + 0xFF, "Relocated chapter offset collides with ignore sentinel"},
      {"start offset is checked first", 4095, 0xFFFFFF00, 4096 + 0x100,
       "Chapter byte offset points inside original metadata"},
      {"start offset overflows before the end is checked", 0xFFFFFF00, 4095, 4096 + 0x100,
       "Relocated chapter byte offset overflows"},
  };
  for (const Case& c : cases) {
    Bytes tag;
    // A single CHAP per case, with old extent 4096 and the case's new length.
    const std::string outcome = relocate_grown({{"CHAP", chap("c", c.start, c.end)}}, 4096, c.new_length, &tag);
    // A refusal is compared by text. A success is compared as start and end joined with a comma.
    if (!outcome.empty()) {
      EXPECT_EQ(outcome, c.expected) << c.name;
      continue;
    }
    const auto offsets = offsets_of(tag);
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(json::to_text(offsets[0].first) + "," + json::to_text(offsets[0].second), c.expected) << c.name;
  }
}

TEST(LeadingTagRelocation, ChapterFramesAreCheckedBeforeTheyAreTrusted) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> frames;
    std::array<std::uint8_t, 2> flags;
    std::string expected;
  };
  // Each case breaks one check. The CTOC is refused for flags although it has no offsets. An
  // unterminated ID is reported even with flags set. A syncsafe size byte with its top bit set is
  // invalid. A chapter sub-frame inside a CHAP is refused. A TOC body with a child count of zero
  // is refused.
  const Case cases[] = {
      {"flagged CTOC, although it has no offsets", {{"CTOC", ctoc("toc", 3, "c")}}, {0x00, 0x40},
       "Cannot relocate flagged chapter data"},
      {"flagged CHAP", {{"CHAP", chap("c", 5000, kNone)}}, {0x20, 0x00}, "Cannot relocate flagged chapter data"},
      {"ID read before flags", {{"CHAP", hex("63 68")}}, {0x00, 0x40}, "Unterminated chapter ID"},
      {"empty ID", {{"CHAP", concat({hex("00"), Bytes(16, 0xFF)})}}, {0, 0},
       "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {"15 bytes after the ID", {{"CHAP", concat({hex("63 00"), Bytes(15, 1)})}}, {0, 0},
       "Cannot relocate truncated chapter data"},
      {"bad sub-frame size", {{"CHAP", chap("c", 5000, kNone, hex("54 49 54 32 00 00 01 80 00 00 03"))}}, {0, 0},
       "Invalid ID3 syncsafe size"},
      {"nested chapter", {{"CHAP", chap("c", 5000, kNone, concat({hex("43 48 41 50 00 00 00 02 00 00 63 00")}))}},
       {0, 0}, "Nested chapter frames require explicit structural review"},
      {"TOC without children", {{"CTOC", hex("74 00 03 00")}}, {0, 0}, "Invalid TOC flags or child count"},
  };
  for (const Case& c : cases) {
    // Different sizes for old and new, so the length changes and the checks are reached.
    const Bytes old_tag = tag_of(c.frames, 300, c.flags);
    Bytes tag = tag_of(c.frames, 400, c.flags);
    const Status status = relocate_leading_tag_chapter_offsets(walk_of(old_tag), tag);
    EXPECT_EQ(status.ok() ? "" : status.error(), c.expected) << c.name;
  }
}

TEST(LeadingTagRelocation, NothingIsReadWhenNothingCanMove) {
  const std::vector<std::pair<std::string, Bytes>> flagged = {{"CHAP", chap("c", 4095, kNone)}};
  // Same length: untouched, even though the frame would fail every check.
  const Bytes old_tag = tag_of(flagged, 300, {0x00, 0x40});
  Bytes tag = old_tag;
  // Equal lengths return before any frame is read, so the flagged frame and the offset inside the
  // old tag pass unnoticed.
  EXPECT_TRUE(relocate_leading_tag_chapter_offsets(walk_of(old_tag), tag).ok());
  EXPECT_EQ(tag, old_tag);
  // No chapter frames before the edit (or no tag at all): the rewritten bytes are not even walked.
  Bytes garbage = hex("49 44 33 04 00 00 00 00 01 00");
  // The old walk has no chapter frames, so the ten bytes of header alone, which would not walk,
  // are never looked at.
  EXPECT_TRUE(relocate_leading_tag_chapter_offsets(walk_of(tag_of({{"TIT2", hex("03 61")}}, 100)), garbage).ok());
  // A default walk has no frames, so it also skips the walk.
  EXPECT_TRUE(relocate_leading_tag_chapter_offsets(id3::Id3FrameWalk{}, garbage).ok());
  // Otherwise a rewritten tag that does not walk is refused with the walk's sentence.
  EXPECT_EQ(relocate_leading_tag_chapter_offsets(walk_of(old_tag), garbage).error(), "Truncated ID3 tag");
}

TEST(LeadingTagRelocation, EndToEndOffsetsFollowTheAudioBytes) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  // Audio without any ID3 tag, with varied content so that a wrong offset shows.
  ASSERT_EQ(test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:r=44100 -t 0.5 -c:a libmp3lame "
                      "-b:a 64k -id3v2_version 0 -write_xing 0 '" + (dir / "audio.mp3").string() + "'"),
            0);
  const Bytes audio = test::read_file(dir / "audio.mp3");
  // The audio must be longer than the last point used below, so every offset lands inside it.
  ASSERT_GT(audio.size(), 3000u);

  const std::size_t old_extent = 512;
  // Audio positions: the first byte, two inner bytes and the last byte. Each chapter offset is the
  // tag extent plus one of these.
  const std::vector<std::uint32_t> points = {0, 417, 1234, static_cast<std::uint32_t>(audio.size() - 1)};
  auto frames_for = [&](std::size_t extent) {
    return std::vector<std::pair<std::string, Bytes>>{
        {"TIT2", hex("03 61")},
        {"CHAP", chap("ch0", static_cast<std::uint32_t>(extent + points[0]),
                      static_cast<std::uint32_t>(extent + points[1]), hex("54 49 54 32 00 00 00 02 00 00 03 41"))},
        {"CHAP", chap("ch1", static_cast<std::uint32_t>(extent + points[2]),
                      static_cast<std::uint32_t>(extent + points[3]))},
        {"CTOC", ctoc("toc", 3, "ch0")}};
  };
  // The old tag is padded to exactly 512 bytes, so the audio starts at the old extent.
  const Bytes old_file = concat({tag_of(frames_for(old_extent), old_extent), audio});
  test::write_file(dir / "old.mp3", old_file);

  // The edit adds a frame and keeps the chapter frames as they were; the tag grows by 1,000 bytes.
  auto rewritten_frames = frames_for(old_extent);
  // The added TPE1 frame and 1000 more bytes of padding push the audio 1000 bytes later.
  rewritten_frames.insert(rewritten_frames.begin() + 1, {"TPE1", hex("03 62 62 62")});
  Bytes tag = tag_of(rewritten_frames, old_extent + 1000);
  const auto old_walk = walk_of(test::read_file(dir / "old.mp3"));
  // The walk of the whole file must stop at the tag, or the offsets would be measured from the
  // wrong place.
  ASSERT_EQ(old_walk.extent, old_extent);
  ASSERT_TRUE(relocate_leading_tag_chapter_offsets(old_walk, tag).ok());
  test::write_file(dir / "new.mp3", concat({tag, audio}));

  const Bytes new_file = test::read_file(dir / "new.mp3");
  const auto old_offsets = offsets_of(old_file);
  const auto new_offsets = offsets_of(new_file);
  ASSERT_EQ(new_offsets.size(), 2u);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    for (const auto& [was, now] : {std::pair{old_offsets[i].first, new_offsets[i].first},
                                   std::pair{old_offsets[i].second, new_offsets[i].second}}) {
      EXPECT_EQ(now.as_uint(), was.as_uint() + 1000);
      // A relocated offset must read the same audio byte in the new file that the old offset read
      // in the old file.
      EXPECT_EQ(new_file.at(now.as_uint()), old_file.at(was.as_uint()));
      // Counts the positions where a stale offset would read a different byte, so that a
      // relocation doing nothing cannot pass.
      moved += new_file.at(was.as_uint()) != old_file.at(was.as_uint()) ? 1 : 0;
    }
  }
  EXPECT_GT(moved, 0u) << "the fixture cannot tell a moved offset from a stale one";
}

TEST(LeadingTagRelocation, FfmpegChapterFramesPassTheChecks) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  test::write_file(dir / "meta.txt",
                   ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=100\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=100\nEND=200\ntitle=Two\n");
  // Both ID3 versions ffmpeg can write, since v3 and v4 store frame sizes differently.
  for (const int version : {3, 4}) {
    const auto file = dir / ("v" + std::to_string(version) + ".mp3");
    ASSERT_EQ(test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=mono -i '" +
                        (dir / "meta.txt").string() + "' -map 0 -map_chapters 1 -t 0.2 -c:a libmp3lame " +
                        "-id3v2_version " + std::to_string(version) + " '" + file.string() + "'"),
              0);
    const Bytes original = test::read_file(file);
    const id3::Id3FrameWalk walk = walk_of(original);
    ASSERT_GT(walk.extent, 10u);
    Bytes old_tag(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(walk.extent));
    // ffmpeg writes FFFFFFFF offsets; give the second chapter a start offset 10 bytes into the audio.
    std::size_t frame = 10;  // the CHAP frame of ch1 (the CTOC lists the ID too)
    for (std::size_t i = 0; i < walk.frames.size(); ++i) {
      if (walk.frames[i].id == "CHAP" && walk.frames[i].body.size() > 2 && walk.frames[i].body[2] == '1') break;
      frame += walk.frames[i].raw().size();
    }
    // The 10-byte frame header and "ch1" with its NUL must fit, and the assertion below checks
    // that they really sit there.
    ASSERT_LE(frame + 14, old_tag.size());
    ASSERT_EQ(test::text_of(Bytes(old_tag.begin() + static_cast<std::ptrdiff_t>(frame),
                                  old_tag.begin() + static_cast<std::ptrdiff_t>(frame) + 14)).substr(10),
              std::string("ch1\0", 4));
    // Skips the frame header, the 4 ID bytes and the two 4-byte times to reach the start offset.
    const std::size_t field = frame + 10 + 4 + 8;
    // 10 bytes into the audio, which lies past the old extent, so relocation must move it.
    const Bytes start = be32(static_cast<std::uint32_t>(walk.extent + 10));
    std::copy(start.begin(), start.end(), old_tag.begin() + static_cast<std::ptrdiff_t>(field));

    // The rewritten tag: the same frames with 64 more bytes of padding.
    Bytes tag = old_tag;
    tag.insert(tag.end(), 64, 0);
    // The tag header's syncsafe size at bytes 6 to 9 must cover the 64 added padding bytes, or the
    // walk would stop at the old extent.
    const Bytes size = test::id3fx::syncsafe(static_cast<std::uint32_t>(tag.size() - 10));
    std::copy(size.begin(), size.end(), tag.begin() + 6);
    const Status status = relocate_leading_tag_chapter_offsets(walk_of(old_tag), tag);
    ASSERT_TRUE(status.ok()) << version << ": " << status.error();
    const auto offsets = offsets_of(tag);
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_TRUE(offsets[0].first.is_null() && offsets[0].second.is_null());
    // 64 bytes of growth plus the 10 already set: extent + 74.
    EXPECT_EQ(offsets[1].first, json::Value(walk.extent + 74));
    EXPECT_TRUE(offsets[1].second.is_null());
  }
}

std::string relocate_dff(std::uint32_t start, std::uint32_t end, const std::vector<SoundChunk>& chunks,
                         const std::vector<SpanReplacement>& replacements) {
  // A 200-byte tag with one CHAP. The DSDIFF rule depends only on chunks and replacements, not on
  // the tag's length.
  Bytes tag = tag_of({{"CHAP", chap("c", start, end)}}, 200);
  const Status status = relocate_chapter_offsets(tag, chunks, replacements);
  if (!status.ok()) return status.error();
  const auto offsets = offsets_of(tag);
  return json::to_text(offsets.at(0).first) + "," + json::to_text(offsets.at(0).second);
}

TEST(DffRelocation, OffsetsMustLieInSoundDataAndMoveWithEarlierReplacements) {
  // Data runs from 1012 to 1512 inclusive, so 1011 and 1513 are refused.
  const std::vector<SoundChunk> chunk = {{1000, 500}};
  const std::vector<SpanReplacement> none;
  EXPECT_EQ(relocate_dff(1012, 1512, chunk, none), "1012,1512");
  EXPECT_EQ(relocate_dff(1011, kNone, chunk, none), "DFF chapter byte offset lies outside sound payload");
  EXPECT_EQ(relocate_dff(1012, 1513, chunk, none), "DFF chapter byte offset lies outside sound payload");
  // With no chunks, two sentinels pass because nothing is checked, but any used offset is refused.
  EXPECT_EQ(relocate_dff(kNone, kNone, {}, none), "null,null");
  EXPECT_EQ(relocate_dff(kNone, 1100, {}, none), "DFF chapter byte offset lies outside sound payload");

  const std::vector<SoundChunk> early = {{0, 4000}};
  const std::vector<SpanReplacement> grow = {{100, 50, 80}};
  // The replacement ends at 150, so the start 149 stays and the end 150 moves by 30.
  EXPECT_EQ(relocate_dff(149, 150, early, grow), "149,180");
  // Only {100, 50, 80} ends at or before 150. The one at 2000 lies after it, and the one at 140
  // keeps its length.
  EXPECT_EQ(relocate_dff(150, kNone, early, {{100, 50, 80}, {2000, 10, 0}, {140, 10, 10}}), "180,null");
  EXPECT_EQ(relocate_dff(150, kNone, early, {{0, 150, 0}}), "0,null");
  // Removing the first 150 bytes brings 150 to 0, and one more removed byte would make it
  // negative.
  EXPECT_EQ(relocate_dff(150, kNone, early, {{0, 150, 0}, {0, 1, 0}}), "DFF relocated offset exceeds bounds");

  // One chunk covers nearly all 32-bit positions, so only the bounds checks can refuse.
  const std::vector<SoundChunk> whole = {{0, 0xFFFFFFF0}};
  EXPECT_EQ(relocate_dff(0xFFFFFFF0, kNone, whole, {{0, 0, 0x10}}), "DFF chapter offset overflows");
  EXPECT_EQ(relocate_dff(0xFFFFFFF0, kNone, whole, {{0, 0, 0x11}}), "DFF relocated offset exceeds bounds");
  EXPECT_EQ(relocate_dff(0xFFFFFFF0, kNone, whole, {{0, 0, 0x0F}}),
            "Relocated chapter offset collides with ignore sentinel");
  // Huge planned lengths cannot wrap the sum.
  EXPECT_EQ(relocate_dff(100, kNone, whole, {{0, 0, UINT64_MAX}, {0, 0, UINT64_MAX}}),
            "DFF relocated offset exceeds bounds");
  // The chunk's data start overflows 64 bits too, but in 128 bits it lies past 100, so the offset
  // is outside.
  EXPECT_EQ(relocate_dff(100, kNone, {{UINT64_MAX, UINT64_MAX}}, none),
            "DFF chapter byte offset lies outside sound payload");
}

TEST(DffRelocation, ChapterFramesAreCheckedToo) {
  // The DSDIFF entry always walks the tag, so the frame checks refuse even with no chunks or
  // replacements.
  Bytes tag = tag_of({{"CTOC", ctoc("toc", 3, "c")}}, 200, {0x40, 0x00});
  EXPECT_EQ(relocate_chapter_offsets(tag, {}, {}).error(), "Cannot relocate flagged chapter data");
  // The 12 bytes after the one-character ID are short of the 16 needed.
  Bytes short_chap = tag_of({{"CHAP", concat({hex("63 00"), Bytes(12, 1)})}}, 200);
  EXPECT_EQ(relocate_chapter_offsets(short_chap, {}, {}).error(), "Cannot relocate truncated chapter data");
}

}  // namespace
}  // namespace tesk::relocate
