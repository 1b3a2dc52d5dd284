/*
 * Runs the ASF reader and editor against WMA files that ffmpeg writes, and checks the results with
 * ffprobe and ffmpeg. Each test skips when ffmpeg is missing, builds a tagged file with make_wma,
 * then inspects or edits it and compares the JSON report with what the tools see. The fx layout
 * helpers split a file into header children and tail, so a test can patch or add header objects
 * and rebuild the file. The edit tests also check that the bytes from the Data object on and the
 * decoded audio are unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "asf_tests.hpp"
#include "checks/checks.hpp"

namespace tesk::asf {
namespace {

using namespace tesk::asf::testing;
namespace fx = tesk::test::asffx;
using tesk::test::TempDir;

// The tagged WMA and a small PNG made by ffmpeg; false when ffmpeg fails to make them.
bool make_wma_and_png(const TempDir& dir, const std::filesystem::path& wma, test::Bytes& picture) {
  // A single 16x16 frame from ffmpeg's lavfi color source gives a small PNG; the WMA is made
  // first, and if either step fails the function returns false before picture is touched.
  const auto png = dir / "cover.png";
  if (!make_wma(wma, "", kTags) ||
      test::run("ffmpeg -v error -y -f lavfi -i color=red:s=16x16 -frames:v 1 '" + png.string() + "'") != 0) {
    return false;
  }
  picture = test::read_file(png);
  return true;
}

// ffprobe lists an attached picture and ffmpeg extracts exactly these bytes from the file.
void expect_ffmpeg_reads_cover(const TempDir& dir, const std::filesystem::path& file, const test::Bytes& picture) {
  const std::string streams = test::run_output("ffprobe -v error -show_entries stream_disposition=attached_pic "
                                               "-of csv=p=0 '" + file.string() + "'");
  // The csv output has one line per stream with its attached_pic disposition, so any '1' means at
  // least one stream is marked as an attached picture; the raw output is printed on failure.
  EXPECT_NE(streams.find('1'), std::string::npos) << streams;
  const auto extracted = dir / "x.png";
  // Stream copy into image2 writes the embedded bytes unchanged, so equality with picture shows
  // the cover came through byte for byte, not just that some image exists.
  ASSERT_EQ(test::run("ffmpeg -v error -y -i '" + file.string() + "' -map 0:v -c copy -f image2 '" +
                      extracted.string() + "'"),
            0);
  EXPECT_EQ(test::read_file(extracted), picture);
}

TEST(AsfFfmpeg, TaggedFileReportsEveryField) {
  TempDir dir;
  const auto wma = dir / "t.wma";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(make_wma(wma, "", kTags)) << "ffmpeg could not write WMA";
  auto report = inspect_file(wma);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(keys_of(*report), kReportKeys);
  const auto& fields = report->get("fields").as_object();
  EXPECT_EQ(fields.get("title").as_string(), "Song T");
  EXPECT_EQ(fields.get("artist").as_string(), "Art A");
  EXPECT_EQ(fields.get("album").as_string(), "Alb");
  EXPECT_EQ(fields.get("genre").as_string(), "Rock");
  EXPECT_EQ(fields.get("track").as_string(), "3");
  EXPECT_EQ(fields.get("comment").as_string(), "Cmt");
  EXPECT_EQ(fields.get("copyright").as_string(), "(c) X");
  EXPECT_EQ(json::to_text(report->get("multiple").as_object().get("title")), R"(["Song T","Song T"])");
  EXPECT_EQ(strings(report->get("warnings")),
            (std::vector<std::string>{"title: multiple values; use Values to retain every entry",
                                      "artist: multiple values; use Values to retain every entry",
                                      "copyright: multiple values; use Values to retain every entry"}));
  EXPECT_EQ(strings(report->get("writableFields")), kFieldNames);
  std::vector<std::string> custom_keys;
  for (const auto& entry : report->get("custom").as_array()) {
    custom_keys.push_back(entry.as_object().get("key").as_string());
  }
  // Custom entries are the keys outside the named fields, compared in the order the report lists
  // them.
  EXPECT_EQ(custom_keys, (std::vector<std::string>{"date", "MOOD", "WM/EncodingSettings"}));
  EXPECT_FALSE(report->get("sourceReadOnly").as_bool());
}

TEST(AsfFfmpeg, ChapterMarkersMakeTheFileReadOnly) {
  TempDir dir;
  test::write_file(dir / "ch.txt",
                   ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
  const auto wma = dir / "ch.wma";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(make_wma(wma, "-i '" + (dir / "ch.txt").string() + "'", "-map 0 -map_metadata 1 -map_chapters 1 " + kTags))
      << "ffmpeg could not write WMA";
  // This ffmpeg counts the Marker object out of the header's children.
  auto as_written = inspect_file(wma);
  // Until the count is repaired, the reader refuses the whole file instead of reading it as read
  // only.
  ASSERT_FALSE(as_written.ok());
  EXPECT_EQ(as_written.error(), "ASF header object count mismatch");

  test::Bytes bytes = test::read_file(wma);
  fx::AsfLayout layout = fx::AsfLayout::split(bytes);
  ASSERT_LT(layout.find(fx::ids::marker), layout.children.size());
  // Offset 24 is the low byte of the header's 32-bit object count, after its 16-byte GUID and
  // 8-byte size; writing the actual number of children, Marker included, gets the reader past the
  // count check so the marker rules can be observed.
  bytes[24] = static_cast<std::uint8_t>(layout.children.size());
  test::write_file(wma, bytes);
  auto report = inspect_file(wma);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->get("sourceReadOnly").as_bool());
  const auto warnings = strings(report->get("warnings"));
  ASSERT_FALSE(warnings.empty());
  // The marker warning comes first, then each name in kFieldNames gets its own read-only warning,
  // collected here by the text before the colon.
  EXPECT_EQ(warnings[0], "ASF markers need offset-aware review; retained read only");
  std::vector<std::string> read_only_warnings;
  for (const auto& w : warnings) {
    if (w.find(": scoped/typed or over-limit ASF values; read only") != std::string::npos) {
      read_only_warnings.push_back(w.substr(0, w.find(':')));
    }
  }
  EXPECT_EQ(read_only_warnings, kFieldNames);
  // With the source read only, no field, custom value or artwork is offered for editing.
  EXPECT_TRUE(report->get("writableFields").as_array().empty());
  EXPECT_FALSE(report->get("customWritable").as_bool());
  EXPECT_FALSE(report->get("artworkWritable").as_bool());
}

TEST(AsfFfmpeg, BuilderPictureIsReadByFfmpegAndByTheReport) {
  TempDir dir;
  const auto wma = dir / "t.wma";
  test::Bytes picture;
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(make_wma_and_png(dir, wma, picture)) << "ffmpeg could not write WMA or PNG";
  fx::AsfLayout layout = fx::AsfLayout::split(test::read_file(wma));
  const std::size_t extension = layout.find(fx::ids::header_extension);
  ASSERT_LT(extension, layout.children.size());
  // The cover is added as a WM/Picture record, picture type 3 with its MIME type and description,
  // in a Metadata Library object appended to the existing header extension.
  layout.children[extension] = fx::extension_with(
      layout.children[extension],
      fx::attribute_object(fx::ids::metadata_library,
                           {fx::metadata_record(0, 0, "WM/Picture", 1,
                                                fx::picture_value(3, "image/png", "Front", picture))}));
  // Adding header bytes changes the file length, so the declared File Size must be rewritten; a
  // mismatch would make the reader warn and mark the file read only.
  layout.fix_file_size = true;
  const auto with_cover = dir / "cover.wma";
  test::write_file(with_cover, layout.build());

  expect_ffmpeg_reads_cover(dir, with_cover, picture);

  auto report = inspect_file(with_cover);
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->get("artwork").as_array().size(), 1u);
  // Picture data is reported as base64, sourceIndex 0 points at the first picture record, and
  // readOnly false agrees with artworkWritable below.
  EXPECT_EQ(json::to_text(report->get("artwork").as_array()[0]),
            R"({"mime":"image/png","type":3,"description":"Front","data":")" +
                checks::base64_encode(id3::ByteView(picture.data(), picture.size())) +
                R"(","sourceIndex":0,"readOnly":false})");
  EXPECT_TRUE(report->get("artworkWritable").as_bool());
}

std::string ffprobe_tags(const std::filesystem::path& path) {
  return test::run_output("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 '" +
                          path.string() + "'");
}

// Decoding only the audio to an MD5 digest compares the sound itself, whatever happens to the
// header.
std::string audio_md5(const std::filesystem::path& path) {
  return test::run_output("ffmpeg -v error -i '" + path.string() + "' -map 0:a -f md5 -");
}

TEST(AsfFfmpegEdit, TitleAlbumAndCustomValueAreWrittenAndReadByFfprobe) {
  TempDir dir;
  const auto wma = dir / "t.wma";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(make_wma(wma, "", kTags)) << "ffmpeg could not write WMA";
  const test::Bytes before = test::read_file(wma);
  const std::string md5 = audio_md5(wma);
  // One plan sets two named fields and replaces the custom MOOD list; the answer must equal what a
  // fresh inspection of the written file reports.
  const json::Value plan = json::read(R"({"title":"New","album":"Alb 2","__custom":{"MOOD":["Calm"]}})").value();
  auto answer = edit_file(wma, &plan);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(json::to_text(*answer), json::to_text(inspect_file(wma).value()));
  // Setting title collapses the duplicate title that ffmpeg wrote into a single value.
  EXPECT_EQ(json::to_text(answer->get("multiple").as_object().get("title")), R"(["New"])");
  EXPECT_TRUE(answer->get("warnings").as_array().size() == 2u) << json::to_text(answer->get("warnings"));

  const std::string tags = ffprobe_tags(wma);
  EXPECT_NE(tags.find("TAG:title=New\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:album=Alb 2\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:MOOD=Calm\n"), std::string::npos) << tags;

  const test::Bytes after = test::read_file(wma);
  const fx::AsfLayout old_layout = fx::AsfLayout::split(before);
  const fx::AsfLayout new_layout = fx::AsfLayout::split(after);
  EXPECT_EQ(new_layout.tail, old_layout.tail);  // the Data object and everything behind it
  std::uint64_t declared = 0;
  // The File Size QWORD lies at 30 + 24 + 16, past the header object, the File Properties object
  // header and its 16-byte File ID; it is little-endian, so counting i down from 7 shifts the most
  // significant byte in first, and bytes 01 02 00 … give 0x0201 = 513.
  for (int i = 7; i >= 0; --i) declared = declared << 8 | after.at(30 + 24 + 16 + static_cast<std::size_t>(i));
  EXPECT_EQ(declared, after.size());
  EXPECT_EQ(audio_md5(wma), md5);
}

TEST(AsfFfmpegEdit, SecondArtistGoesIntoTheExistingExtension) {
  TempDir dir;
  const auto wma = dir / "t.wma";
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(make_wma(wma, "", kTags)) << "ffmpeg could not write WMA";
  // The child count before the edit shows that the second value goes into an existing object
  // rather than a new header child.
  const std::size_t children = fx::AsfLayout::split(test::read_file(wma)).children.size();
  const json::Value plan = json::read(R"({"__values":{"artist":["A","B"]}})").value();
  auto answer = edit_file(wma, &plan);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(json::to_text(inspect_file(wma)->get("multiple").as_object().get("artist")), R"(["A","B"])");
  const fx::AsfLayout layout = fx::AsfLayout::split(test::read_file(wma));
  EXPECT_EQ(layout.children.size(), children);
  const test::Bytes& extension = layout.children.at(layout.find(fx::ids::header_extension));
  // The search matches the exact bytes of an Author record holding B inside the extension, while
  // the first value A stays in Content Description.
  const test::Bytes record = fx::metadata_record(0, 0, "Author", 0, fx::utf16("B"));
  EXPECT_NE(std::search(extension.begin(), extension.end(), record.begin(), record.end()), extension.end());
  const test::Bytes& description = layout.children.at(layout.find(fx::ids::content_description));
  const test::Bytes author = fx::utf16("A");
  EXPECT_NE(std::search(description.begin(), description.end(), author.begin(), author.end()), description.end());
}

TEST(AsfFfmpegEdit, PictureFromAPlanIsReadByFfmpegAndRemovedAgain) {
  TempDir dir;
  const auto wma = dir / "t.wma";
  test::Bytes picture;
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(make_wma_and_png(dir, wma, picture)) << "ffmpeg could not write WMA or PNG";
  // The plan carries the PNG as base64 together with its MIME type, picture type 3 and
  // description.
  const json::Value add = json::read(R"({"__artwork":[{"mime":"image/png","type":3,"description":"Cover","data":")" +
                                     checks::base64_encode(id3::ByteView(picture.data(), picture.size())) + R"("}]})")
                              .value();
  auto added = edit_file(wma, &add);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->get("artwork").as_array().size(), 1u);
  expect_ffmpeg_reads_cover(dir, wma, picture);

  // An empty artwork list removes every picture, and ffprobe then lists no video stream at all.
  const json::Value remove = json::read(R"({"__artwork":[]})").value();
  auto removed = edit_file(wma, &remove);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(removed->get("artwork").as_array().empty());
  EXPECT_EQ(test::run_output("ffprobe -v error -select_streams v -show_entries stream=index -of csv=p=0 '" +
                             wma.string() + "'"),
            "");
}

}  // namespace
}  // namespace tesk::asf
