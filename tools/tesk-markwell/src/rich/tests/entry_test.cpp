/*
 * Drives rich_metadata_edit, the C entry that takes a tag buffer and an optional edits text and
 * answers through a callback with a result buffer and a JSON report. The two edit helpers wrap
 * that call and insist on a single answer, and error_of builds the exact text of a failure report.
 * Cases cover a new tag from an empty buffer, each failure message, the size limits, inspect-only
 * calls and chapter offsets that move when the tag grows. An ffmpeg round trip splices the
 * answered tag in front of the original audio at the reported audioOffset.
 */
#include <gtest/gtest.h>

#include "checks/checks.hpp"
#include "id3/id3.hpp"
#include "lib/entry.hpp"
#include "rich/rich.hpp"
#include "support.hpp"
#include "tag_bytes.hpp"
#include "tesk_markwell.h"

namespace tesk::rich {
namespace {

using namespace fixture;
using test::Answer;
using test::hex;

Answer edit(const Bytes& tag, const std::string* edits) {
  Answer answer;
  // A null edits pointer sends a null span of length 0, which the entry treats as inspect-only: it
  // answers a report with an empty result.
  const auto* edit_bytes = edits ? reinterpret_cast<const std::uint8_t*>(edits->data()) : nullptr;
  rich_metadata_edit(tag.data(), tag.size(), edit_bytes, edits ? edits->size() : 0, test::capture_answer, &answer);
  // Every call, successful or failing, must answer exactly once; any other count fails the calling
  // test without stopping it.
  EXPECT_EQ(answer.calls, 1);
  return answer;
}
// This overload always sends a present edits text, even an empty one, while a literal nullptr
// picks the pointer overload.
Answer edit(const Bytes& tag, const std::string& edits) { return edit(tag, &edits); }

// The message is pasted in unescaped, so this matches only messages without quotes or backslashes,
// as all messages checked here are.
std::string error_of(const std::string& message) { return R"({"ok":false,"error":")" + message + "\"}"; }

TEST(RichMetadataEntry, NewTagFromAnEmptyBuffer) {
  // A real byte gives a non-null pointer with length 0, which is accepted; a null tag pointer is
  // refused even with length 0.
  const std::uint8_t nothing = 0;
  const Bytes expected = hex("49 44 33 04 00 00 00 00 00 0C 54 49 54 32 00 00 00 02 00 00 03 41");
  // The JSON plan and the line-based plan text must produce byte-identical tags.
  for (const std::string& plan : {std::string(R"({"title":"A"})"), std::string("GCF profile=generic\ntitle=A\n")}) {
    Answer answer;
    rich_metadata_edit(&nothing, 0, reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size(),
                       test::capture_answer, &answer);
    ASSERT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.result, expected) << plan;
    const auto report = json::read(answer.report);
    ASSERT_TRUE(report.ok());
    EXPECT_TRUE(report->as_object().get("ok").as_bool());
    // The report describes the input buffer, which held no tag, so the title reads empty and
    // audioOffset is 0 even though the result carries the new title.
    EXPECT_EQ(report->as_object().get("fields").as_object().get("title").as_string(), "");
    EXPECT_EQ(report->as_object().get("audioOffset").as_uint(), 0u);
  }
}

TEST(RichMetadataEntry, FailuresAnswerTheirMessage) {
  const Bytes v4 = tag_bytes(4, {{"TIT2", utf8("T")}});
  const Bytes v3 = tag_bytes(3, {{"TIT2", latin1("T")}});
  // A copy of a version 4 tag with the header's major-version byte set to 2.
  Bytes v22 = tag_bytes(4, {});
  v22[3] = 2;
  std::string custom129 = R"({"__custom":{)";
  // Names N0 to N128 make 129 custom edits, one over the limit.
  for (int i = 0; i < 129; ++i) custom129 += (i ? "," : "") + std::string("\"N") + std::to_string(i) + "\":[\"v\"]";
  custom129 += "}}";
  const struct {
    const Bytes* tag;
    std::string edits;
    std::string message;
  } cases[] = {
      {&v4, "[]", "Edits must be an object"},
      {&v22, "[", "Unsupported ID3 version"},
      {&v4, R"({"Title":"x"})", "Unknown metadata field: Title"},
      {&v3, R"({"__values":{"title":["a"]}})", "title: multiple-value editing unavailable for this tag"},
      {&v4, custom129, "At most 128 custom edits are supported"},
      {&v4, R"({"__chapterRepair":{"reviewed":true}})", "Chapter repair requires its complete approved target"},
  };
  // The v22 case pairs an unsupported version with malformed edits and still gets the version
  // message, so the tag is checked before the edits are decoded.
  for (const auto& c : cases) EXPECT_EQ(edit(*c.tag, c.edits).report, error_of(c.message)) << c.edits;

  Answer span;
  // A null edits pointer with a nonzero length is an invalid span.
  rich_metadata_edit(v4.data(), v4.size(), nullptr, 1, test::capture_answer, &span);
  EXPECT_EQ(span.report, error_of("Invalid rich metadata span"));
  Answer null_tag;
  rich_metadata_edit(nullptr, 0, nullptr, 0, test::capture_answer, &null_tag);
  EXPECT_EQ(null_tag.report, error_of("Invalid rich metadata span"));
  Answer too_long;
  // A claimed length far beyond the real buffer also gets the span message.
  rich_metadata_edit(v4.data(), 16777227, nullptr, 0, test::capture_answer, &too_long);
  EXPECT_EQ(too_long.report, error_of("Invalid rich metadata span"));
  // An empty edits text is present and fails to decode.
  const Answer empty_edits = edit(v4, std::string());
  EXPECT_EQ(empty_edits.report.rfind(R"({"ok":false,"error":")", 0), 0u);
  EXPECT_TRUE(empty_edits.result.empty());

  rich_metadata_edit(v4.data(), v4.size(), nullptr, 0, nullptr, nullptr);  // null callback: nothing happens
  // Arms a one-shot internal fault, so the very next call, an inspect-only one, answers the
  // generic failure message instead of a report.
  tesk::testing::force_internal_failure_once();
  EXPECT_EQ(edit(v4, nullptr).report, error_of("Rich metadata failed"));
}

TEST(RichMetadataEntry, TwoEightMebibytePicturesExceedTheTag) {
  Bytes image = png(10, 10);
  // Zero bytes pad the PNG to exactly 8388608 bytes. Each picture alone is within the writable
  // size, but two of them hold 16777216 bytes of image data, a full 16 MiB before any frame header
  // is counted.
  image.resize(8388608, 0);
  const std::string data = checks::base64_encode(id3::view(image));
  const std::string entry = R"({"mime":"image/png","type":3,"description":"","data":")" + data + "\"}";
  const Answer answer = edit(tag_bytes(4, {}), R"({"__artwork":[)" + entry + "," + entry + "]}");
  EXPECT_EQ(answer.report, error_of("Rewritten tag exceeds 16 MiB"));
  EXPECT_TRUE(answer.result.empty());
}

TEST(RichMetadataEntry, InspectOnlyAndReportOfTheUneditedTag) {
  const Bytes tag = tag_bytes(4, {{"TIT2", utf8("Old")}});
  const Answer inspect = edit(tag, nullptr);
  EXPECT_TRUE(inspect.result.empty());
  auto walk = id3::id3_frame_walk(id3::Bytes(tag));
  ASSERT_TRUE(walk.ok());
  // The inspect report must equal the report built straight from a walk of the same bytes.
  EXPECT_EQ(inspect.report, json::to_text(json::Value(build_id3_report(*walk))));
  const Answer edited = edit(tag, R"({"title":"New"})");
  EXPECT_EQ(edited.report, inspect.report);  // the report still shows the old title
  EXPECT_EQ(edited.result, tag_bytes(4, {{"TIT2", utf8("New")}}));
}

TEST(RichMetadataEntry, ChapterByteOffsetsFollowTheGrownTag) {
  // Measure the tag first, then place the offsets behind it.
  const auto make = [](std::uint32_t base) {
    return tag_bytes(4, {{"CHAP", chapter("c1", base, base + 100)},
                         {"CHAP", chapter("c2", 0xFFFFFFFF, 0xFFFFFFFF)},
                         {"TIT2", utf8("T")}});
  };
  // The tag's size does not depend on the offset values, so a build with base 0 measures the
  // extent; make(extent) then puts c1's start exactly where the tag ends.
  const std::uint32_t extent = static_cast<std::uint32_t>(make(0).size());
  const Bytes tag = make(extent);
  const Answer answer = edit(tag, R"({"title":"A much longer title"})");
  ASSERT_FALSE(answer.result.empty()) << answer.report;
  // The title goes from 1 character to 19, so the tag grows by 18 bytes, and c1's offsets, which
  // point past the tag, must move by the same 18.
  const std::uint32_t grown = static_cast<std::uint32_t>(answer.result.size() - tag.size());
  EXPECT_EQ(grown, 18u);
  auto walk = id3::id3_frame_walk(id3::Bytes(answer.result));
  ASSERT_TRUE(walk.ok());
  ASSERT_EQ(walk->frames[0].id, "CHAP");
  EXPECT_EQ(walk->frames[0].body, chapter("c1", extent + grown, extent + grown + 100));
  // The all-ones offsets of c2 are carried over unchanged.
  EXPECT_EQ(walk->frames[1].body, chapter("c2", 0xFFFFFFFF, 0xFFFFFFFF));
  auto input_walk = id3::id3_frame_walk(id3::Bytes(tag));
  ASSERT_TRUE(input_walk.ok());
  // The report still describes the input tag with its old offsets.
  EXPECT_EQ(answer.report, json::to_text(json::Value(build_id3_report(*input_walk))));
}

TEST(RichMetadataEntry, ChapterOffsetInsideTheTagRefusesTheEdit) {
  // Offset 5 lies inside the original tag, so a growing edit cannot shift it; the edit is refused
  // and the result stays empty.
  const Bytes tag = tag_bytes(4, {{"CHAP", chapter("c1", 5, 0xFFFFFFFF)}, {"TIT2", utf8("T")}});
  const Answer answer = edit(tag, R"({"title":"A much longer title"})");
  EXPECT_EQ(answer.report, error_of("Chapter byte offset points inside original metadata"));
  EXPECT_TRUE(answer.result.empty());
}

TEST(RichMetadataEntry, EndToEndOnFfmpegFiles) {
  // Without both tools the round trip is skipped rather than failed.
  if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  for (const int version : {3, 4}) {
    SCOPED_TRACE(version);
    test::TempDir dir;
    const auto original = dir / "in.mp3";
    ASSERT_TRUE(test::make_mp3(original, "-id3v2_version " + std::to_string(version) +
                                             " -metadata title=Old -metadata artist=Someone -metadata album=Album"));
    const auto cover = dir / "cover.png";
    ASSERT_EQ(test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=48x32 -frames:v 1 '" +
                        cover.string() + "'"),
              0);
    const Bytes file = test::read_file(original);
    const std::string data = checks::base64_encode(id3::view(test::read_file(cover)));
    std::string plan = R"({"title":"New Title","__custom":{"MOOD":["calm"]},"__artwork":[{"mime":"image/png",)"
                       R"("type":3,"description":"Front","data":")" + data + "\"}]";
    // Multiple artist values are sent only for version 4, because version 3 refuses multiple-value
    // editing.
    if (version == 4) plan += R"(,"__values":{"artist":["First","Second"]})";
    plan += "}";

    const Answer answer = edit(file, plan);
    ASSERT_FALSE(answer.result.empty()) << answer.report;
    const auto report = json::read(answer.report);
    ASSERT_TRUE(report.ok());
    // audioOffset is where the original tag ends; the result holds only the new tag, so the audio
    // is copied back from that point.
    const std::uint64_t audio_offset = report->as_object().get("audioOffset").as_uint();
    ASSERT_GT(audio_offset, 0u);
    Bytes spliced = answer.result;
    spliced.insert(spliced.end(), file.begin() + static_cast<std::ptrdiff_t>(audio_offset), file.end());
    const auto edited_path = dir / "out.mp3";
    test::write_file(edited_path, spliced);

    const std::string probe = test::run_output("ffprobe -v error -show_format -show_streams '" +
                                               edited_path.string() + "'");
    EXPECT_NE(probe.find("TAG:title=New Title"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:MOOD=calm"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:album=Album"), std::string::npos) << probe;
    EXPECT_NE(probe.find("attached_pic=1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=png"), std::string::npos) << probe;
    if (version == 4) {
      EXPECT_NE(probe.find("First"), std::string::npos) << probe;
    }

    auto new_walk = id3::id3_frame_walk(id3::Bytes(spliced));
    ASSERT_TRUE(new_walk.ok()) << new_walk.error();
    // The walked extent of the spliced file must equal the result size, which shows that the
    // result is the whole tag and nothing else.
    EXPECT_EQ(new_walk->extent, answer.result.size());
    EXPECT_TRUE(std::equal(spliced.begin() + static_cast<std::ptrdiff_t>(new_walk->extent), spliced.end(),
                           file.begin() + static_cast<std::ptrdiff_t>(audio_offset), file.end()));

    // Inspecting the result alone must read the edits back: version 4 reports the first of the new
    // artist values, and version 3 keeps the old artist.
    const auto inspected = json::read(edit(answer.result, nullptr).report);
    ASSERT_TRUE(inspected.ok());
    const auto& fields = inspected->as_object().get("fields").as_object();
    EXPECT_EQ(fields.get("title").as_string(), "New Title");
    EXPECT_EQ(fields.get("album").as_string(), "Album");
    EXPECT_EQ(fields.get("artist").as_string(), version == 4 ? "First" : "Someone");
    const auto& artwork = inspected->as_object().get("artwork").as_array();
    ASSERT_EQ(artwork.size(), 1u);
    EXPECT_EQ(artwork[0].as_object().get("description").as_string(), "Front");
    EXPECT_EQ(artwork[0].as_object().get("data").as_string(), data);
  }
}

}  // namespace
}  // namespace tesk::rich
