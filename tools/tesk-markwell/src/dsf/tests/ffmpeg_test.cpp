// Real files through the media probe driver: DSF files built around tags that ffmpeg wrote, read and edited by the
// dispatcher, with ffprobe and ffmpeg checking that the title is where a player looks and the sound is untouched.
#include <gtest/gtest.h>

#include <algorithm>

#include "dsf_test_support.hpp"
#include "id3/id3.hpp"
#include "rich/rich.hpp"

namespace tesk::dsf {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Wraps a path in single quotes so a temporary path with spaces stays one argument on the shell
// command line.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Result of one media_probe run; status stays -1 and report stays an empty object when the output
// is not a JSON object.
struct Probe {
  int status = -1;
  std::string text;
  json::Object report;
};

// media_probe over a file, with a plan written to a file when given.
Probe probe(const test::TempDir& dir, const fs::path& file, const std::string* plan = nullptr) {
  // The plan goes to plan.json in the test's directory and is overwritten by each call that passes
  // one, so only the current plan is read.
  std::string options;
  if (plan != nullptr) {
    test::write_file(dir / "plan.json", *plan);
    options = " --plan-file " + quoted(dir / "plan.json");
  }
  // Trailing newlines are stripped below so the text parses as JSON and two runs can be compared
  // as strings.
  Probe out;
  const test::CommandResult run = test::run_captured(std::string(MEDIA_PROBE) + " " + quoted(file) + options);
  out.status = run.status;
  out.text = run.output;
  while (!out.text.empty() && out.text.back() == '\n') out.text.pop_back();
  // Output that is not valid JSON, or is JSON but not an object, leaves report empty; the caller
  // then sees it only through status and text.
  auto value = json::read(out.text);
  if (value && value->is_object()) out.report = value->as_object();
  return out;
}

// Prints just the title value, with neither key nor section wrapper, so the result is the title
// followed by one newline.
std::string ffprobe_title(const fs::path& file) {
  return test::run_output("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + quoted(file));
}

// The trailing "-" sends ffmpeg's output to stdout, where run_output captures it; args choose the
// muxer, such as md5 or hash.
std::string ffmpeg_out(const fs::path& file, const std::string& args) {
  return test::run_output("ffmpeg -nostdin -v error -i " + quoted(file) + " " + args + " -");
}

// A DSF of 0.1 s of stereo silence at 2,822,400 Hz.
DsfShape silence(Bytes tag = {}) {
  // 282240 samples at 2,822,400 Hz give 282240 / 2822400 = 0.1 s; every other field keeps
  // DsfShape's defaults.
  DsfShape shape;
  shape.samples = 282240;
  shape.tag = std::move(tag);
  return shape;
}

// cmp -s exits 0 only when the two files are byte for byte identical, and prints nothing either
// way.
bool same_file(const fs::path& a, const fs::path& b) { return test::run("cmp -s " + quoted(a) + " " + quoted(b)) == 0; }

TEST(DsfFfmpeg, ProbeReportsAnFfmpegTagWithTheTagReportsKeyOrder) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  // The same check runs on a tag written at each of the two versions; SCOPED_TRACE names the
  // failing one.
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    test::TempDir dir;
    const Bytes tag = test::dsffx::ffmpeg_tag(dir.path(), "-metadata title='Probe Title' -metadata artist=Someone", version);
    ASSERT_FALSE(tag.empty()) << "ffmpeg did not write a tagged MP3";
    const auto file = dir / "tagged.dsf";
    test::write_file(file, test::dsffx::dsf_file(silence(tag)));

    const Probe run = probe(dir, file);
    ASSERT_EQ(run.status, 0) << run.text;
    const json::Object& report = run.report;
    EXPECT_EQ(report.get("format"), json::Value("Dsf"));
    EXPECT_EQ(report.get("tagType"), json::Value("Id3v2"));
    // An intact ffmpeg file is editable in place, so neither read-only nor conversion is reported,
    // and no audioOffset key appears.
    EXPECT_EQ(report.get("sourceReadOnly"), json::Value(false));
    EXPECT_EQ(report.get("requiresConversion"), json::Value(false));
    EXPECT_FALSE(report.contains("audioOffset"));
    EXPECT_EQ(report.get("fields").as_object().get("title"), json::Value("Probe Title"));

    // The tag's own report with the container keys set, then its last key moved into audioOffset's place.
    std::vector<std::string> expected =
        keys_of(rich::build_id3_report(id3::id3_frame_walk(id3::Bytes(tag)).value()));
    // Container keys the tag report lacks are appended in this order. For report keys [x,
    // audioOffset, y], the list becomes [x, audioOffset, y, format, tagType, sourceReadOnly,
    // requiresConversion, artworkWritable]. Then artworkWritable takes audioOffset's slot and the
    // tail is dropped, giving [x, artworkWritable, y, format, tagType, sourceReadOnly,
    // requiresConversion].
    for (const char* key : {"format", "tagType", "sourceReadOnly", "requiresConversion", "artworkWritable"}) {
      if (std::find(expected.begin(), expected.end(), key) == expected.end()) expected.push_back(key);
    }
    *std::find(expected.begin(), expected.end(), "audioOffset") = expected.back();
    expected.pop_back();
    EXPECT_EQ(keys_of(report), expected);

    EXPECT_EQ(ffprobe_title(file), "Probe Title\n");
    // An MD5 line shows ffmpeg could still decode the audio behind the tag.
    EXPECT_NE(ffmpeg_out(file, "-map 0:a -f md5").find("MD5="), std::string::npos);
  }
}

TEST(DsfFfmpeg, TitleEditWithoutPointerInsertsATagFfmpegReadsAndKeepsTheSound) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  test::TempDir dir;
  const DsfShape shape = silence();
  const Bytes original = test::dsffx::dsf_file(shape);
  const auto source = dir / "bare.dsf";
  const auto copy = dir / "copy.dsf";
  test::write_file(source, original);
  test::write_file(copy, original);
  // Both baselines come from the untouched source: a hash of the copied packets and an MD5 of the
  // decoded sound. They are compared after the edit.
  const std::string packets = ffmpeg_out(source, "-map 0:a -c:a copy -f hash");
  const std::string decoded = ffmpeg_out(source, "-map 0:a -f md5");
  ASSERT_NE(packets.find("SHA256="), std::string::npos) << packets;
  ASSERT_NE(decoded.find("MD5="), std::string::npos) << decoded;

  // A bare file has no tag, so a title edit must append one and set the pointer.
  const std::string plan = R"({"title":"N"})";
  const Probe edit = probe(dir, copy, &plan);
  ASSERT_EQ(edit.status, 0) << edit.text;
  const Bytes edited = test::read_file(copy);
  // Offset 20 holds the 8-byte little-endian metadata pointer; it now points at the old end of
  // file, where the tag was appended. Offset 12 is the total file size and must match the new
  // length.
  EXPECT_EQ(test::dsffx::le_field(edited, 20, 8), original.size());  // the data end
  EXPECT_EQ(test::dsffx::le_field(edited, 12, 8), edited.size());
  // Apart from those two 8-byte fields, every byte up to the old length is unchanged, so the edit
  // only appended.
  EXPECT_EQ(Bytes(edited.begin(), edited.begin() + static_cast<std::ptrdiff_t>(original.size()) ),
            [&] {
              Bytes head = original;
              for (int i = 0; i < 8; ++i) {
                head[12 + static_cast<std::size_t>(i)] = edited[12 + static_cast<std::size_t>(i)];
                head[20 + static_cast<std::size_t>(i)] = edited[20 + static_cast<std::size_t>(i)];
              }
              return head;
            }());
  EXPECT_EQ(ffprobe_title(copy), "N\n");
  EXPECT_EQ(ffmpeg_out(copy, "-map 0:a -c:a copy -f hash"), packets);
  EXPECT_EQ(ffmpeg_out(copy, "-map 0:a -f md5"), decoded);
  // The edit's report is the one the written file gives.
  EXPECT_EQ(edit.text, probe(dir, copy).text);
  EXPECT_EQ(edit.report.get("fields").as_object().get("title"), json::Value("N"));
}

TEST(DsfFfmpeg, WrongTotalSizeIsReadOnlyAndEditsLeaveTheFileAsItWas) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  test::TempDir dir;
  const Bytes tag = test::dsffx::ffmpeg_tag(dir.path(), "-metadata title=Kept -metadata MOOD=calm", 3, true);
  ASSERT_FALSE(tag.empty()) << "ffmpeg did not write a tagged MP3";
  DsfShape shape = silence(tag);
  // The declared total is 4 bytes larger than the file actually built, which makes the metadata
  // read only.
  shape.totalSize = test::dsffx::data_end(shape) + tag.size() + 4;
  const auto file = dir / "wrong_size.dsf";
  const auto pristine = dir / "pristine.dsf";
  test::write_file(file, test::dsffx::dsf_file(shape));
  test::write_file(pristine, test::dsffx::dsf_file(shape));

  const Probe inspected = probe(dir, file);
  ASSERT_EQ(inspected.status, 0) << inspected.text;
  const json::Object& report = inspected.report;
  EXPECT_EQ(report.get("sourceReadOnly"), json::Value(true));
  EXPECT_EQ(report.get("writableFields"), json::Value(json::Array{}));
  // Both lists must be non-empty with every entry read only, so the test fails if the ffmpeg tag
  // lost its MOOD text or its artwork.
  for (const char* list : {"artwork", "custom"}) {
    const json::Array& entries = report.get(list).as_array();
    ASSERT_FALSE(entries.empty()) << list;
    for (const auto& entry : entries) EXPECT_EQ(entry.as_object().get("readOnly"), json::Value(true)) << list;
  }

  // This plan restates the values already present. It succeeds with the same report and writes
  // nothing, so the file still matches pristine.
  const std::string restated = R"({"title":"Kept","__custom":{"MOOD":["calm"]}})";
  const Probe same = probe(dir, file, &restated);
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.text, inspected.text);
  EXPECT_TRUE(same_file(file, pristine));

  const std::string changing = R"({"title":"Changed"})";
  // A real change is refused with status 1 and this exact error object, and the file is left
  // byte-identical.
  const Probe refused = probe(dir, file, &changing);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.text,
            R"({"ok":false,"error":"DSF metadata is read only; unchanged copies preserve exact bytes"})");
  EXPECT_TRUE(same_file(file, pristine));
}

// No ffmpeg is needed here, so this test does not skip. Four zero bytes after the data, with no
// tag, still make the file read only.
TEST(DsfFfmpeg, BytesAfterTheDataWithoutPointerAreReportedThroughTheProbe) {
  test::TempDir dir;
  DsfShape shape = silence();
  shape.after = {0, 0, 0, 0};
  const auto file = dir / "extra.dsf";
  test::write_file(file, test::dsffx::dsf_file(shape));
  const Probe run = probe(dir, file);
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.report.get("sourceReadOnly"), json::Value(true));
  EXPECT_EQ(run.report.get("warnings"),
            json::Value(json::Array{json::Value("Unmodeled DSF bytes outside Data/ID3 retained read only")}));
}

}  // namespace
}  // namespace tesk::dsf
