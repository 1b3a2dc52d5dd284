// FLAC files made by ffmpeg and metaflac, inspected and edited through the dispatcher, checked with metaflac, flac
// and ffmpeg; damaged chains read in both modes.
#include <gtest/gtest.h>

#include <sstream>

#include "checks/checks.hpp"
#include "fake_stream.hpp"
#include "vorbis/vorbis.hpp"
#include "vorbis_test_support.hpp"

namespace tesk::vorbis::testing {
namespace {

// Fixture for the tests that run ffmpeg and metaflac; each test gets its own temporary directory,
// dir.
class FlacFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests are skipped, not failed, when either tool is missing.
    if (!test::have_tool("ffmpeg") || !test::have_tool("metaflac")) GTEST_SKIP() << "ffmpeg or metaflac missing";
  }
  test::TempDir dir;
};

// metaflac arguments that give TITLE, artist and one custom name in two cases, so that custom
// records and edits must treat MYFIELD and myfield as one name.
const char* kTags =
    "--remove-all-tags --set-tag=TITLE=a --set-tag=MYFIELD=x --set-tag=artist=b --set-tag=myfield=y";

// Inspection groups MYFIELD and myfield under the first spelling; the title edit then removes
// TITLE and appends TITLE=N at the end while the other comments keep their order and spelling. The
// unchanged size shows the edit fit the existing padding, and the audio hash and flac -t show the
// frames are untouched.
TEST_F(FlacFiles, ATitleEditKeepsEveryOtherCommentTheVendorThePaddingAndTheAudio) {
  const auto path = dir / "song.flac";
  ASSERT_TRUE(make_flac(path, kTags));
  const json::Object inspected = parse_report(dispatch(path));
  ASSERT_TRUE(inspected.get("ok").as_bool()) << dispatch(path);
  EXPECT_EQ(inspected.get("fields").as_object().get("title").as_string(), "a");
  EXPECT_EQ(inspected.get("fields").as_object().get("artist").as_string(), "b");
  EXPECT_EQ(json::to_text(inspected.get("custom")),
            R"([{"key":"MYFIELD","value":"x","values":["x","y"],"readOnly":false}])");
  EXPECT_EQ(inspected.get("format").as_string(), "Flac");
  EXPECT_EQ(inspected.get("tagType").as_string(), "VorbisComments");

  const std::string vendor = test::run_output("metaflac --show-vendor-tag " + quoted(path));
  const auto size = fs::file_size(path);
  const std::string hash = audio_hash(path);
  const json::Object edited = parse_report(edit(path, R"({"title":"N"})"));
  ASSERT_TRUE(edited.get("ok").as_bool()) << edit(path, R"({"title":"N"})");
  EXPECT_EQ(edited.get("fields").as_object().get("title").as_string(), "N");
  EXPECT_EQ(flac_tags(path), "MYFIELD=x\nartist=b\nmyfield=y\nTITLE=N\n");
  EXPECT_EQ(test::run_output("metaflac --show-vendor-tag " + quoted(path)), vendor);
  EXPECT_TRUE(test::command_succeeded("flac -t -s " + quoted(path)));
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_EQ(audio_hash(path), hash);
}

// TOTALTRACKS and TRACKTOTAL are both aliases of the track total, and TRACKNUMBER appears in two
// cases; the edit removes all four and appends the new pair under the native names, leaving ALBUM
// first.
TEST_F(FlacFiles, TrackNumbersAndTotalsUnderEveryNameGiveWayToTheNewPair) {
  const auto path = dir / "track.flac";
  ASSERT_TRUE(make_flac(path, "--remove-all-tags --set-tag=TRACKNUMBER=1 --set-tag=tracknumber=2 "
                              "--set-tag=TOTALTRACKS=9 --set-tag=ALBUM=k --set-tag=TRACKTOTAL=10"));
  const json::Object report = parse_report(edit(path, R"({"track":"3/12"})"));
  ASSERT_TRUE(report.get("ok").as_bool());
  EXPECT_EQ(report.get("fields").as_object().get("track").as_string(), "3/12");
  EXPECT_EQ(flac_tags(path), "ALBUM=k\nTRACKNUMBER=3\nTRACKTOTAL=12\n");
}

TEST_F(FlacFiles, CustomEditsRemoveReplaceOrKeepEveryCaseOfAName) {
  const auto path = dir / "custom.flac";
  const std::string tags = "--remove-all-tags --set-tag=MYFIELD=p --set-tag=TITLE=t --set-tag=myfield=q";
  ASSERT_TRUE(make_flac(path, tags));
  // An empty list removes both spellings of the name.
  ASSERT_TRUE(parse_report(edit(path, R"({"__custom":{"MyField":[]}})")).get("ok").as_bool());
  EXPECT_EQ(flac_tags(path), "TITLE=t\n");

  ASSERT_TRUE(make_flac(path, tags));
  // A new list replaces both spellings and is appended after TITLE in the edit's spelling.
  ASSERT_TRUE(parse_report(edit(path, R"({"__custom":{"MyField":["x","y"]}})")).get("ok").as_bool());
  EXPECT_EQ(flac_tags(path), "TITLE=t\nMyField=x\nMyField=y\n");

  // The current values under any case of the name: nothing moves.
  ASSERT_TRUE(make_flac(path, tags));
  const json::Object same = parse_report(edit(path, R"({"__custom":{"myFIELD":["p","q"]}})"));
  ASSERT_TRUE(same.get("ok").as_bool());
  EXPECT_EQ(flac_tags(path), "MYFIELD=p\nTITLE=t\nmyfield=q\n");
  // The report still keys the record by the file's first spelling.
  EXPECT_EQ(json::to_text(same.get("custom")),
            R"([{"key":"MYFIELD","value":"p","values":["p","q"],"readOnly":false}])");
}

// Each refused plan must fail with its exact sentence and leave the file's bytes as they were.
TEST_F(FlacFiles, RefusedPlansLeaveTheFileByteForByte) {
  const auto path = dir / "refuse.flac";
  ASSERT_TRUE(make_flac(path, kTags));
  const test::Bytes original = test::read_file(path);
  std::string many = R"({"__custom":{)";
  // 129 names, one over the limit on custom edits.
  for (int i = 0; i < 129; ++i) many += (i ? "," : "") + std::string("\"F") + std::to_string(i) + "\":[\"v\"]";
  many += "}}";
  std::string huge = R"({"__custom":{)";
  const std::string value = "\"" + std::string(4096, 'v') + "\"";
  // 100 names of 64 values of 4096 bytes each, about 26 MB in all, which passes the count limit
  // but is refused as too large.
  for (int i = 0; i < 100; ++i) {
    huge += (i ? "," : "") + std::string("\"F") + std::to_string(i) + "\":[";
    for (int j = 0; j < 64; ++j) huge += (j ? "," : "") + value;
    huge += "]";
  }
  huge += "}}";
  const struct {
    std::string plan;
    std::string error;
  } cases[] = {
      {R"({"__custom":{"Title":["v"]}})", kInvalidCustomName},
      {R"({"__custom":{"coverart":["v"]}})", kInvalidCustomName},
      {R"({"__custom":{"rating:someone":["v"]}})", kInvalidCustomName},
      {R"({"__custom":{"a=b":["v"]}})", kInvalidCustomName},
      {R"({"__custom":{"~x":["v"]}})", kInvalidCustomName},
      {R"({"__custom":{"é":["v"]}})", kInvalidCustomName},
      {R"({"__custom":{"TotalTracks":["v"]}})", kInvalidCustomName},
      {R"({"__custom":{"MyField":["v"],"MYFIELD":["w"]}})", "Duplicate custom names"},
      {many, "At most 128 custom edits are supported"},
      {huge, kMetadataTooLarge},
      {R"({"__custom":{" x":["v"]}})", std::string(checks::kCustomNameMessage)},
      {R"({"__custom":{"x":[""]}})", std::string(checks::kValueMessage)},
      {R"({"__custom":[]})", "__custom must be an object"},
  };
  // Each failure is labelled with the start of its plan, because the two generated plans are very
  // long.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(edit(path, c.plan)), c.error) << c.plan.substr(0, 60);
    EXPECT_EQ(test::read_file(path), original) << c.plan.substr(0, 60);
  }
}

// With the padding removed, a 3000-byte title cannot fit in place, so the audio moves behind a new
// 1024-byte padding block; the audio hash shows the frames moved intact.
TEST_F(FlacFiles, AnEditThatDoesNotFitItsPaddingMovesTheAudioBehindNewPadding) {
  const auto path = dir / "grow.flac";
  ASSERT_TRUE(make_flac(path, "--remove-all-tags --set-tag=TITLE=a"));
  ASSERT_TRUE(test::command_succeeded("metaflac --remove --block-type=PADDING --dont-use-padding " + quoted(path)));
  const std::string hash = audio_hash(path);
  const std::string long_title(3000, 'z');
  ASSERT_TRUE(parse_report(edit(path, R"({"title":")" + long_title + "\"}")).get("ok").as_bool());
  EXPECT_EQ(flac_tags(path), "TITLE=" + long_title + "\n");
  EXPECT_NE(test::run_output("metaflac --list --block-type=PADDING " + quoted(path)).find("length: 1024"),
            std::string::npos);
  EXPECT_TRUE(test::command_succeeded("flac -t -s " + quoted(path)));
  EXPECT_EQ(audio_hash(path), hash);
  // Shrinking back fits the old region: the length stays.
  const auto size = fs::file_size(path);
  // A short title fits in the region that is now larger, so the file is not resized again.
  ASSERT_TRUE(parse_report(edit(path, R"({"title":"b"})")).get("ok").as_bool());
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_TRUE(test::command_succeeded("flac -t -s " + quoted(path)));
}

// Two pictures: a front cover measured from a 40x30 image, and a back cover given to metaflac with
// a width of 7, so width 7 can only come from stored information.
TEST_F(FlacFiles, PicturesKeepTheirBlocksInformationAndOtherBlocksStayInOrder) {
  const auto path = dir / "pictures.flac";
  const auto png = dir / "cover.png";
  ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=40x30 "
                                      "-frames:v 1 " + quoted(png)));
  ASSERT_TRUE(make_flac(path, "--remove-all-tags --set-tag=TITLE=a --add-seekpoint=0.5s '--import-picture-from=3||front||" +
                                  png.string() + "'"));
  ASSERT_TRUE(test::command_succeeded("metaflac '--import-picture-from=4|image/png|back|7x9x5/3|" + png.string() +
                                      "' " + quoted(path)));
  const json::Object report = parse_report(dispatch(path));
  ASSERT_EQ(report.get("artwork").as_array().size(), 2u) << dispatch(path);
  const std::string before = test::run_output("metaflac --list --block-type=SEEKTABLE,PICTURE " + quoted(path));
  ASSERT_NE(before.find("width: 7"), std::string::npos);
  ASSERT_TRUE(parse_report(edit(path, R"({"title":"b"})")).get("ok").as_bool());
  const std::string after = test::run_output("metaflac --list --block-type=SEEKTABLE,PICTURE " + quoted(path));
  // Block numbers may move; the listing of each block stays.
  const auto body = [](std::string text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("METADATA block #", 0) != 0 && line.find("is last") == std::string::npos) out += line + "\n";
    }
    return out;
  };
  EXPECT_EQ(body(after), body(before));
  // Removing the first picture keeps the second's stored information.
  json::Array artwork = report.get("artwork").as_array();
  // Removing the first artwork entry changes the picture list, so every picture is rebuilt; the
  // one left keeps width 7 because its stored information is reused instead of being measured from
  // the 40x30 image.
  artwork.erase(artwork.begin());
  ASSERT_TRUE(parse_report(edit(path, R"({"__artwork":)" + json::to_text(json::Value(artwork)) + "}"))
                  .get("ok")
                  .as_bool());
  const std::string left = test::run_output("metaflac --list --block-type=PICTURE " + quoted(path));
  EXPECT_NE(left.find("width: 7"), std::string::npos) << left;
  EXPECT_EQ(left.find("width: 40"), std::string::npos) << left;
  EXPECT_TRUE(test::command_succeeded("flac -t -s " + quoted(path)));
}

TEST_F(FlacFiles, ALeadingId3TagIsSkippedAndKept) {
  const auto path = dir / "id3.flac";
  ASSERT_TRUE(make_flac(path, "--remove-all-tags --set-tag=TITLE=a"));
  // A small ID3 tag, padded with zeros to 20 bytes, goes before the FLAC data; after the edit
  // those 20 leading bytes must be unchanged and the new title must be readable.
  test::Bytes bytes = test::hex("49 44 33 03 00 00 00 00 00 0A");
  bytes.resize(20, 0);
  const test::Bytes flac = test::read_file(path);
  bytes.insert(bytes.end(), flac.begin(), flac.end());
  test::write_file(path, bytes);
  ASSERT_EQ(parse_report(dispatch(path)).get("fields").as_object().get("title").as_string(), "a");
  ASSERT_TRUE(parse_report(edit(path, R"({"title":"b"})")).get("ok").as_bool());
  const test::Bytes after = test::read_file(path);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 20, after.begin()));
  EXPECT_EQ(parse_report(dispatch(path)).get("fields").as_object().get("title").as_string(), "b");
}

// ---- Damaged chains, both modes ------------------------------------------------------------------------------

test::Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// FLAC metadata block header: the type with 0x80 set on the last block, then the body length in
// three big-endian bytes.
test::Bytes block(std::uint8_t type, bool last, const test::Bytes& body) {
  test::Bytes out{std::uint8_t(type | (last ? 0x80 : 0)), std::uint8_t(body.size() >> 16), std::uint8_t(body.size() >> 8),
                  std::uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Vorbis comment body with vendor "ven"; count_shift raises the stated count above the number of
// entries, and overrun lengthens only the last entry's stated length, so comments({"A=1","B=2"},
// 0, 9) states 12 bytes for B=2 while only 3 remain.
test::Bytes comments(const std::vector<std::string>& entries, std::uint32_t count_shift = 0, std::uint32_t overrun = 0) {
  test::Bytes out = le32(3);
  for (char c : std::string("ven")) out.push_back(std::uint8_t(c));
  const auto n = le32(std::uint32_t(entries.size()) + count_shift);
  out.insert(out.end(), n.begin(), n.end());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto len = le32(std::uint32_t(entries[i].size()) + (i + 1 == entries.size() ? overrun : 0));
    out.insert(out.end(), len.begin(), len.end());
    for (char c : entries[i]) out.push_back(std::uint8_t(c));
  }
  return out;
}

// Marker, then the blocks, then 16 bytes of 0xAA so that something follows the metadata.
test::Bytes flac_of(const std::vector<test::Bytes>& blocks) {
  test::Bytes out = test::bytes_of("fLaC");
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  out.resize(out.size() + 16, 0xAA);  // audio frames
  return out;
}

Result<CommentBlock> read_mode(const test::Bytes& bytes, ReadMode mode) {
  test::FakeStream fake(bytes);
  // Opened with false, while the writer test opens its stream with true before calling write_flac.
  stream::CallerStream stream(test::FakeStream::callback, fake.context(), false);
  auto file = read_flac(stream, mode);
  if (!file) return file.failure();
  return file->block;
}

// Renders the comments as name=value; pairs so a result can be compared with the table's expected
// text.
std::string names(const CommentBlock& block) {
  std::string out;
  for (const auto& c : block.comments) out += c.name + "=" + c.value + ";";
  return out;
}

// Each damaged chain must fail with the table's sentence in strict mode, while best attempt keeps
// the comments it can read; a comment without = is skipped, so A=1 and C=3 remain.
TEST(vorbis_flac_modes, StrictRefusesWhatBestAttemptReadsAround) {
  const test::Bytes info(34, 0);
  // Block type 0 is STREAMINFO, 4 the comment block and 6 a picture; a picture body of only
  // le32(7) is too short to parse.
  const struct {
    const char* name;
    test::Bytes file;
    const char* strict;
    const char* tolerant;  // comments read, or the sentence
  } cases[] = {
      {"intact", flac_of({block(0, false, info), block(4, true, comments({"A=1", "B=2"}))}), "A=1;B=2;", "A=1;B=2;"},
      {"a comment length past the block",
       flac_of({block(0, false, info), block(4, true, comments({"A=1", "B=2"}, 0, 9)), }), kMalformedComments, "A=1;"},
      {"a count above the comments", flac_of({block(0, false, info), block(4, true, comments({"A=1"}, 5))}),
       kMalformedComments, "A=1;"},
      {"a comment without =", flac_of({block(0, false, info), block(4, true, comments({"A=1", "B", "C=3"}))}),
       kMalformedComments, "A=1;C=3;"},
      {"two comment blocks",
       flac_of({block(0, false, info), block(4, false, comments({"A=1"})), block(4, true, comments({"B=2"}))}),
       kMalformedFlac, "A=1;"},
      {"STREAMINFO not first", flac_of({block(4, false, comments({"A=1"})), block(0, true, info)}), kMalformedFlac,
       "A=1;"},
      {"a broken picture", flac_of({block(0, false, info), block(4, false, comments({"A=1"})), block(6, true, le32(7))}),
       kMalformedPicture, "A=1;"},
  };
  for (const auto& c : cases) {
    auto strict = read_mode(c.file, ReadMode::Strict);
    EXPECT_EQ(strict ? names(*strict) : strict.error(), c.strict) << c.name;
    auto tolerant = read_mode(c.file, ReadMode::BestAttempt);
    EXPECT_EQ(tolerant ? names(*tolerant) : tolerant.error(), c.tolerant) << c.name;
  }
  // A chain that runs past the end of the file: strict refuses; best attempt stops at the last whole block.
  test::Bytes cut = test::bytes_of("fLaC");
  // The last block declares 500 bytes, and cutting 400 from the end leaves it incomplete, so best
  // attempt keeps the comments from the whole block before it.
  for (const auto& b : {block(0, false, info), block(4, false, comments({"A=1"})), block(2, true, test::Bytes(500, 1))}) {
    cut.insert(cut.end(), b.begin(), b.end());
  }
  cut.resize(cut.size() - 400);
  EXPECT_EQ(read_mode(cut, ReadMode::Strict).error(), kMalformedFlac);
  ASSERT_TRUE(read_mode(cut, ReadMode::BestAttempt));
  EXPECT_EQ(names(*read_mode(cut, ReadMode::BestAttempt)), "A=1;");
  // A wrong marker is refused even in best attempt mode.
  EXPECT_EQ(read_mode(test::bytes_of("fLaX0000"), ReadMode::BestAttempt).error(), kNotFlac);
}

// The same damaged file is run with no plan, with an array and with unparseable text; each report
// carries the read failure kMalformedComments and the file stays unchanged.
TEST(vorbis_flac_modes, TheDispatcherAnswersWithTheStrictSentenceEvenForABadPlan) {
  const test::Bytes info(34, 0);
  const test::Bytes file = flac_of({block(0, false, info), block(4, true, comments({"A=1", "B=2"}, 0, 9))});
  for (const char* plan : {"", "[]", "{"}) {
    test::FakeStream fake(file);
    test::Answer answer;
    const std::string text = plan;
    // An empty plan is passed as a null pointer with length 0.
    media_adapter_run(test::FakeStream::callback, fake.context(),
                      *plan ? reinterpret_cast<const std::uint8_t*>(text.data()) : nullptr, text.size(),
                      &test::capture_answer, &answer);
    EXPECT_EQ(error_of(answer.report), kMalformedComments) << plan;
    EXPECT_EQ(fake.data(), file);
  }
}

// 16777216 is 2^24, one more than a 24-bit block length can hold; write_flac must refuse the block
// and leave the writable stream's bytes unchanged.
TEST(vorbis_flac_writer, ABlockAboveTheLengthFieldIsRefusedAndNothingIsWritten) {
  const test::Bytes info(34, 0);
  const test::Bytes file = flac_of({block(0, false, info), block(4, true, comments({"A=1"}))});
  test::FakeStream fake(file);
  stream::CallerStream stream(test::FakeStream::callback, fake.context(), true);
  auto flac = read_flac(stream, ReadMode::Strict);
  ASSERT_TRUE(flac);
  CommentBlock big = flac->block;
  big.comments.push_back({"X", std::string(16777216, 'x')});
  EXPECT_EQ(write_flac(stream, *flac, big).error(), kFlacBlockTooLarge);
  EXPECT_EQ(fake.data(), file);
}

}  // namespace
}  // namespace tesk::vorbis::testing
