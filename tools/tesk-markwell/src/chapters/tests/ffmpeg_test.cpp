// Chapters as ffmpeg writes them (-map_chapters), and a broken file repaired and read back by ffprobe.

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include "chapter_bytes.hpp"
#include "tesk_markwell.h"

namespace tesk::chapters {
namespace {

using namespace testing;

// Makes chaptered MP3 files with the ffmpeg command-line tool and checks, under ID3v2.3 and v2.4,
// how their chapters read and how a broken table is repaired. Each test writes into a fresh
// TempDir, cuts the leading tag off at the extent its header reports, and walks its frames. After
// a repair it appends the original audio bytes to the new tag so that ffprobe can read the file
// back. Tests skip only without ffmpeg; without ffprobe only the read-back is left out.
// TIMEBASE=1/1000 makes START and END milliseconds, so Intro runs 0–1000 and Main part 1000–2000,
// matching two seconds of audio.
constexpr const char* kMetadata =
    ";FFMETADATA1\n"
    "title=Show\n"
    "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
    "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Main part\n";

// An MP3 of two seconds with the two chapters above, in an ID3v2.<version> tag. Callers skip only when ffmpeg is
// missing; a failing ffmpeg fails the test with its own error.
::testing::AssertionResult chaptered_mp3_made(const test::TempDir& dir, const std::filesystem::path& out,
                                              int version) {
  test::write_file(dir / "chapters.txt", std::string_view(kMetadata));
  // The silent mono lavfi source is input 0 and the metadata file is input 1. -map 0:a keeps only
  // the audio of input 0, while -map_metadata 1 and -map_chapters 1 take the title and chapters
  // from the text file. -t 2 cuts the audio to two seconds, so the last chapter ends where the
  // audio does.
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=mono -i '" +
                              (dir / "chapters.txt").string() +
                              "' -map 0:a -map_metadata 1 -map_chapters 1 -t 2 -c:a libmp3lame -b:a 64k "
                              "-id3v2_version " +
                              std::to_string(version) + " '" + out.string() + "'";
  return test::command_succeeded(command);
}

// ffprobe's chapter list of a file; when ffprobe is missing the test says that this check was left out.
std::optional<std::string> probed_chapters(const std::filesystem::path& file) {
  // A missing ffprobe is not a failure: the caller's if on the empty optional simply skips its
  // read-back checks.
  if (!test::have_tool("ffprobe")) {
    std::cout << "ffprobe is not available: " << file.filename() << " is not read back by it\n";
    return std::nullopt;
  }
  // With -of compact, ffprobe prints each chapter as one line of key=value fields joined by '|',
  // which is the form the callers' find strings match.
  const test::CommandResult probe = test::run_captured("ffprobe -v error -show_chapters -of compact '" +
                                                       file.string() + "'");
  // A non-zero status is recorded, but the output is still returned, so the callers' checks print
  // whatever ffprobe said.
  EXPECT_EQ(probe.status, 0) << probe.output;
  return probe.output;
}

// Returns the tag extent that id3_header_parse reads from the fixed ten-byte ID3v2 header. If the
// header is unreadable, it returns 0 with a failed expectation. Callers use the extent to split
// the tag bytes from the audio that follows them.
std::size_t leading_extent(const Bytes& file) {
  // std::min keeps the view inside a file shorter than ten bytes.
  auto extent = id3::id3_header_parse(id3::ByteView(file.data(), std::min<std::size_t>(file.size(), 10)));
  EXPECT_TRUE(extent.ok() && extent->has_value());
  return extent.ok() && extent->has_value() ? static_cast<std::size_t>(**extent) : 0;
}

// Gives the index of the first frame with the given ID in walk order, or frames.size() when there
// is none. Tests derive their expected sourceIndex values from it, because sourceIndex counts
// every frame of the tag.
std::size_t ordinal_of(const id3::Id3FrameWalk& walk, std::string_view id) {
  for (std::size_t i = 0; i < walk.frames.size(); ++i) {
    if (walk.frames[i].id == id) return i;
  }
  return walk.frames.size();
}

TEST(FfmpegChapters, BothVersionsReadAsAWritableGraph) {
  for (int version : {3, 4}) {
    test::TempDir dir;
    const auto path = dir / "chapters.mp3";
    // The skip check sits inside the loop, so when ffmpeg is absent the first pass skips the whole
    // test.
    if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
    ASSERT_TRUE(chaptered_mp3_made(dir, path, version));
    const Bytes file = test::read_file(path);
    const auto walk = walk_of(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(leading_extent(file))));
    // Confirms that ffmpeg honoured -id3v2_version, so each pass really tests the version it
    // names.
    ASSERT_EQ(walk.version, version);
    const std::size_t toc = ordinal_of(walk, "CTOC");
    // The expected indexes assume ffmpeg writes both CHAP frames directly after its CTOC. For
    // example, a CTOC at frame 2 puts the chapters at frames 3 and 4.
    const std::string n0 = std::to_string(toc), n1 = std::to_string(toc + 1), n2 = std::to_string(toc + 2);
    // The whole section is compared as text, so field order matters. ffmpeg's IDs toc, ch0 and ch1
    // and the millisecond times from kMetadata come through unchanged, and neither chapter has a
    // byte offset.
    EXPECT_EQ(text(inspect_chapters(walk)),
              R"({"records":[{"sourceIndex":)" + n0 +
                  R"(,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,"ordered":true,)"
                  R"("children":["ch0","ch1"],"title":"","titlePresent":false,"extraFrames":""},)"
                  R"({"sourceIndex":)" +
                  n1 +
                  R"(,"readOnly":false,"elementId":"ch0","kind":"chapter","startTime":0,"endTime":1000,)"
                  R"("startOffset":null,"endOffset":null,"title":"Intro","titlePresent":true,"extraFrames":""},)"
                  R"({"sourceIndex":)" +
                  n2 +
                  R"(,"readOnly":false,"elementId":"ch1","kind":"chapter","startTime":1000,"endTime":2000,)"
                  R"("startOffset":null,"endOffset":null,"title":"Main part","titlePresent":true,"extraFrames":""}],)"
                  R"("writable":true,"limited":false,"recordCount":3,"reason":""})")
        << "version " << version;
  }
}

// The table's second child renamed to a chapter the tag does not hold.
Bytes break_table(Bytes file) {
  // Views the bytes as text so that find can locate the frame IDs and the child ID.
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  const std::size_t ctoc = bytes.find("CTOC");
  // The search starts at the CTOC and includes the NUL, so it matches the whole child entry "ch1"
  // and not a longer ID that starts with it.
  const std::size_t child = bytes.find(std::string_view("ch1\0", 4), ctoc);
  EXPECT_NE(ctoc, std::string_view::npos);
  // The child must lie before the first CHAP frame, so the edit lands in the table's child list
  // and not in a chapter frame's own ID.
  EXPECT_LT(child, bytes.find("CHAP"));
  // Overwriting the '1' turns the child into "chX" of the same length. No frame or tag size
  // changes and the tag still parses; only the graph now points at a missing chapter.
  file[child + 2] = 'X';
  return file;
}

// The writer's part of a chapter change, done here by hand: kept frames in order, then the new frames.
Bytes rewrite_tag(const id3::Id3FrameWalk& walk, const id3::FrameChanges& changes) {
  // Frames are copied raw in walk order, skipping each index named in changes.remove, so every
  // frame after a removed one moves down by one place.
  Bytes frames;
  for (std::size_t i = 0; i < walk.frames.size(); ++i) {
    if (changes.remove.count(i) != 0) continue;
    walk.frames[i].append_raw(frames);
  }
  for (const auto& added : changes.add) {
    // Added frames are always encoded as v2.4 frames inside a v2.4 tag, whatever version the walk
    // came from.
    const Bytes f = fx::v24_frame(added.id, added.body);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  return fx::tag(4, 0, frames);
}

// Breaks a v2.4 table and follows the repair end to end. The report must refuse editing, and the
// review must propose a rebuilt contents table. The approved target must become frame changes, and
// the rewritten tag must read back writable, including through ffprobe. Finally, stale or altered
// approvals must be refused.
TEST(FfmpegChapters, BrokenTableIsRepairedAndReadBack) {
  test::TempDir dir;
  const auto path = dir / "chapters.mp3";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  ASSERT_TRUE(chaptered_mp3_made(dir, path, 4));
  const Bytes file = break_table(test::read_file(path));
  const std::size_t extent = leading_extent(file);
  const auto walk = walk_of(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(extent)));
  // The renamed child makes the graph check fail with its missing-reference sentence, so the whole
  // chapter section becomes read-only.
  const json::Object inspection = inspect_chapters(walk);
  EXPECT_EQ(inspection.get("writable"), json::Value(false));
  EXPECT_EQ(inspection.get("reason"), json::Value("TOC references a missing chapter/TOC"));
  const json::Value& source = inspection.get("records");
  const json::Array& records = source.as_array();
  // records[0] is the table and records[1] and records[2] are the chapters, in frame order; the
  // expected review below relies on this.
  const std::size_t toc = ordinal_of(walk, "CTOC");

  // The review through the entry point.
  const std::string request = R"({"source":)" + text(source) + R"(,"remove":[],"rebuildContents":true})";
  // capture_answer is the callback and &answer its context; the review's JSON arrives in
  // answer.report.
  test::Answer answer;
  chapter_repair_review(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), test::capture_answer,
                        &answer);
  // The rebuilt table is top-level and ordered. It lists the two chapters in record order and gets
  // a generated ID and the title Contents.
  const std::string contents =
      R"({"kind":"toc","elementId":"tonewright-contents-1","title":"Contents","titlePresent":true,"extraFrames":"",)"
      R"("topLevel":true,"ordered":true,"children":["ch0","ch1"]})";
  // The review keeps both chapters unchanged and appends the new table after them. It reports the
  // old table, under its sourceIndex, as removed with the cause of its removal.
  const std::string expected = R"({"records":[)" + text(records[1]) + "," + text(records[2]) + "," + contents +
                               R"(],"removed":[{"sourceIndex":)" + std::to_string(toc) + R"(,"record":)" +
                               text(records[0]) +
                               R"(,"cause":"Contents reconstruction replaces the complete old TOC, including its )"
                               R"(nested metadata"}],"rebuildContents":true,"ok":true})";
  ASSERT_EQ(answer.report, expected);

  // The approved target applied: one new CTOC with flags 0x03, the CHAP frames stay where they are.
  const json::Value review = parse(answer.report);
  const json::Value approved = review.as_object().get("records");
  // reviewed:true marks the request as approved. parse_repair_request checks the source against
  // the current walk and the target against the approved records.
  const json::Value repair =
      json::Object{{"source", source}, {"remove", json::Array{}}, {"rebuildContents", true}, {"reviewed", true}};
  auto changes = parse_repair_request(walk, repair, approved);
  ASSERT_TRUE(changes.ok()) << changes.error();
  EXPECT_EQ(changes->remove, (std::set<std::size_t>{toc}));
  ASSERT_EQ(changes->add.size(), 1u);
  EXPECT_EQ(changes->add[0].id, "CTOC");
  // A CTOC body starts with the NUL-terminated element ID, so the byte right after the ID and its
  // terminator is the flags byte. 0x03 sets both the top-level and the ordered bit.
  EXPECT_EQ(changes->add[0].body[std::string_view("tonewright-contents-1").size() + 1], 0x03);

  Bytes repaired = rewrite_tag(walk, *changes);
  // With the old table at index toc removed, the first chapter moves down into that index, which
  // the next check confirms.
  const auto repaired_walk = walk_of(repaired);
  EXPECT_EQ(repaired_walk.frames[toc].id, "CHAP");
  const json::Object reinspected = inspect_chapters(repaired_walk);
  EXPECT_EQ(reinspected.get("writable"), json::Value(true)) << text(reinspected);
  EXPECT_EQ(reinspected.get("reason"), json::Value(""));
  // The audio that followed the original tag is appended unchanged, giving ffprobe a complete
  // file.
  repaired.insert(repaired.end(), file.begin() + static_cast<std::ptrdiff_t>(extent), file.end());
  const auto out = dir / "repaired.mp3";
  test::write_file(out, repaired);
  if (const auto chapters = probed_chapters(out)) {
    // Under TIMEBASE 1/1000, END=1000 is reported as end_time=1.000000 seconds.
    EXPECT_NE(chapters->find("start_time=0.000000|end=1000|end_time=1.000000|tag:title=Intro"), std::string::npos)
        << *chapters;
    EXPECT_NE(chapters->find("tag:title=Main part"), std::string::npos) << *chapters;
  }

  // The file changed since the review, or the approved list differs: refused.
  const Bytes original = test::read_file(path);
  // The unbroken file still has its intact table, so its walk no longer matches the source records
  // that were reviewed.
  const auto original_walk =
      walk_of(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(leading_extent(original))));
  EXPECT_EQ(parse_repair_request(original_walk, repair, approved).error(),
            "Chapter repair source is incomplete or changed; review again");
  // Renaming one approved record makes the target differ from what the review produced, even
  // though the walk is the right one.
  json::Value other = approved;
  other.as_array()[0].as_object().set("title", "Renamed");
  EXPECT_EQ(parse_repair_request(walk, repair, other).error(),
            "Chapter repair differs from the approved complete target");
}

// The whole way a user takes: the rich report of a broken file, the repair review, then the approved repair as a
// plan of the rich edit, which writes the tag that ffprobe and the report read back.
TEST(FfmpegChapters, ApprovedRepairThroughTheRichEditReadsBack) {
  for (int version : {3, 4}) {
    // Labels every failure with the tag version of its pass.
    SCOPED_TRACE(version);
    test::TempDir dir;
    const auto path = dir / "chapters.mp3";
    if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
    ASSERT_TRUE(chaptered_mp3_made(dir, path, version));
    const Bytes file = break_table(test::read_file(path));
    // rich_metadata_edit gets the whole file. A null plan asks only for the report, while a plan
    // makes it write a new tag into answer.result.
    const auto rich = [](const Bytes& tag, const std::string* plan) {
      test::Answer answer;
      rich_metadata_edit(tag.data(), tag.size(), plan ? reinterpret_cast<const std::uint8_t*>(plan->data()) : nullptr,
                         plan ? plan->size() : 0, test::capture_answer, &answer);
      return answer;
    };

    // The rich report's chapters array is passed to the review as its source, unchanged.
    const json::Value before = parse(rich(file, nullptr).report);
    ASSERT_EQ(before.as_object().get("chaptersWritable"), json::Value(false));
    const std::string source = text(before.as_object().get("chapters"));
    const std::string review_request = R"({"source":)" + source + R"(,"remove":[],"rebuildContents":true})";
    test::Answer review;
    chapter_repair_review(reinterpret_cast<const std::uint8_t*>(review_request.data()), review_request.size(),
                          test::capture_answer, &review);
    const json::Value reviewed = parse(review.report);
    ASSERT_EQ(reviewed.as_object().get("ok"), json::Value(true)) << review.report;

    // The plan joins the reviewed repair request, under __chapterRepair, with the approved
    // records, under __chapters.
    const std::string plan = R"({"__chapterRepair":{"reviewed":true,"source":)" + source +
                             R"(,"remove":[],"rebuildContents":true},"__chapters":)" +
                             text(reviewed.as_object().get("records")) + "}";
    const test::Answer applied = rich(file, &plan);
    ASSERT_FALSE(applied.result.empty()) << applied.report;
    // audioOffset is where the audio starts in the input file. The new tag is joined with the
    // input's bytes from there to the end.
    const std::uint64_t audio = parse(applied.report).as_object().get("audioOffset").as_uint();
    Bytes repaired = applied.result;
    repaired.insert(repaired.end(), file.begin() + static_cast<std::ptrdiff_t>(audio), file.end());

    // One new top-level, ordered table after the kept chapter frames.
    const auto walk = walk_of(applied.result);
    std::vector<std::string> ids;
    // Only chapter frames are collected, so other frames in the tag do not affect the order
    // checked.
    for (const auto& frame : walk.frames) {
      if (frame.id == "CHAP" || frame.id == "CTOC") ids.push_back(frame.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"CHAP", "CHAP", "CTOC"}));
    // The new table is the very last frame of the rebuilt tag, not merely the last chapter frame.
    const id3::Id3Frame& table = walk.frames.back();
    ASSERT_EQ(table.id, "CTOC");
    EXPECT_EQ(table.body[std::string_view("tonewright-contents-1").size() + 1], 0x03);

    // The report is read from the whole repaired file, the new tag followed by the audio.
    const json::Value after = parse(rich(repaired, nullptr).report);
    EXPECT_EQ(after.as_object().get("chaptersWritable"), json::Value(true)) << text(after);
    EXPECT_EQ(after.as_object().get("chapterWarning"), json::Value(""));
    const auto out = dir / "repaired.mp3";
    test::write_file(out, repaired);
    if (const auto chapters = probed_chapters(out)) {
      EXPECT_NE(chapters->find("tag:title=Intro"), std::string::npos) << *chapters;
      EXPECT_NE(chapters->find("tag:title=Main part"), std::string::npos) << *chapters;
    }
  }
}

}  // namespace
}  // namespace tesk::chapters
