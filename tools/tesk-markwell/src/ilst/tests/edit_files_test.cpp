// The MP4 editor over ffmpeg's M4As in each layout: a new title and a 500 KB cover are read by ffprobe and
// AtomicParsley, the audio stays bit-identical, the boxes walk clean and every offset still points where it should;
// a second edit of the same length rewrites only the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "checks/checks.hpp"
#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "ilst/ilst.hpp"
#include "mp4_fixture.hpp"

namespace tesk::ilst {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::M4aLayout;

// Pairs the edit's report with the stream operation counts, so tests can check how much was
// written.
struct FileEdit {
  Result<json::Object> report;
  test::OpCounts counts;
};

// The file is wrapped in a counting stream, and the editor reads and writes through that layer.
// This is how `counts` reflects every write and length change.
FileEdit edit_file(const fs::path& path, const std::string& plan_text) {
  test::FileStream file(path);
  test::CountingStream counting(test::FileStream::callback, file.context());
  stream::CallerStream caller(test::CountingStream::callback, counting.context(), true);
  auto plan = json::read(plan_text);
  EXPECT_TRUE(plan.ok());
  auto report = ilst_container_edit(caller, &*plan);
  return {std::move(report), counting.counts()};
}

// Walks every box from offset 0 to the file length in read-only mode, with a fresh walk state. Any
// malformed box fails the result.
Status walk_file(const fs::path& path) {
  test::FileStream file(path, test::FileStream::Access::ReadOnly);
  stream::CallerStream caller(test::FileStream::callback, file.context(), false);
  auto size = caller.stream_len();
  if (!size) return size.failure();
  WalkState state;
  return walk_mp4_boxes(caller, 0, *size, 0, state);
}

// Collects the text between `Atom "` and the next quote on each line, in output order. The offset
// 6 is the length of `Atom "`.
std::vector<std::string> atomicparsley_atoms(const fs::path& path) {
  std::istringstream lines(test::run_output("AtomicParsley '" + path.string() + "' -t 2>&1"));
  std::vector<std::string> atoms;
  for (std::string line; std::getline(lines, line);) {
    const auto open = line.find("Atom \"");
    if (open == std::string::npos) continue;
    const auto close = line.find('"', open + 6);
    atoms.push_back(line.substr(open + 6, close - open - 6));
  }
  return atoms;
}

// The payload size plus the 8-byte box header gives the full list size, or 0 when there is no
// list.
std::uint64_t ilst_size(const Bytes& file) {
  auto boxes = test::parse_mp4(file);
  test::Mp4Node root;
  root.children = boxes;
  const test::Mp4Node* list = root.find("moov/udta/meta/ilst");
  return list == nullptr ? 0 : list->payload.size() + 8;
}

// When `rename_udta` is set, the fixture's `moov/udta` box is renamed so the edit runs on a file
// with no user-data box.
struct LayoutCase {
  const char* name;
  M4aLayout layout;
  bool rename_udta;
};

// Three layouts, plus the movie-box-first layout again with its user-data box renamed.
constexpr LayoutCase kLayouts[] = {
    {"moov_first", M4aLayout::MoovFirst, false},
    {"moov_last", M4aLayout::MoovLast, false},
    {"fragmented", M4aLayout::Fragmented, false},
    {"udta_renamed", M4aLayout::MoovFirst, true},
};

class Mp4EditFiles : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Mp4EditFiles, TitleAndCoverThenASameLengthTitle) {
  // The whole case is skipped, not failed, when any external tool is missing.
  for (const char* tool : {"ffmpeg", "ffprobe", "AtomicParsley"}) {
    if (!test::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const LayoutCase& c = GetParam();
  test::TempDir dir;
  const fs::path path = dir / "a.m4a";
  ASSERT_TRUE(test::make_m4a(path, c.layout));
  if (c.rename_udta) {
    auto boxes = test::parse_mp4(test::read_file(path));
    test::Mp4Node root;
    root.children = boxes;
    ASSERT_NE(root.find("moov/udta"), nullptr);
    // Renaming to `free` keeps every byte and size, so no offset changes.
    root.find("moov/udta")->type = "free";
    test::write_file(path, test::serialize_mp4(root.children));
  }
  // The audio fingerprints are taken before any edit so each later check compares against the
  // untouched file.
  const std::string packets = test::audio_packet_hash(path);
  const std::string decoded = test::decoded_audio_md5(path);
  const Bytes cover = test::cover_jpeg(500 * 1024);
  ASSERT_FALSE(cover.empty());

  // The picture uses type 0 and an empty description, the only form the MP4 artwork pass accepts.
  const std::string picture = R"({"mime":"image/jpeg","type":0,"description":"","data":")" +
                              checks::base64_encode(id3::view(cover)) + R"("})";
  const FileEdit first = edit_file(path, R"({"title":"N","__artwork":[)" + picture + "]}");
  ASSERT_TRUE(first.report.ok()) << first.report.error();
  EXPECT_EQ(first.report->get("fields").as_object().get("title").as_string(), "N");
  EXPECT_EQ(test::probed_title(path), "N");
  EXPECT_TRUE(test::probed_attached_picture(path));
  EXPECT_EQ(test::audio_packet_hash(path), packets);
  EXPECT_EQ(test::decoded_audio_md5(path), decoded);
  EXPECT_TRUE(walk_file(path).ok());
  EXPECT_EQ(test::mp4_offset_faults(test::read_file(path)), "");
  const auto atoms = atomicparsley_atoms(path);
  ASSERT_GE(atoms.size(), 2u);
  // The title pass runs before the artwork pass, so `©nam` is second to last and `covr` is last.
  EXPECT_EQ(atoms[atoms.size() - 2], "\xc2\xa9nam");
  EXPECT_EQ(atoms.back(), "covr");

  // The same length again: nothing moves and only about the list is written.
  const Bytes before = test::read_file(path);
  const FileEdit second = edit_file(path, R"({"title":"M"})");
  ASSERT_TRUE(second.report.ok()) << second.report.error();
  const Bytes after = test::read_file(path);
  EXPECT_EQ(after.size(), before.size());
  // A one-character title replaced by another keeps the length. The file must not be resized, and
  // writes stay within twice the list size.
  EXPECT_LE(second.counts.bytes_written, 2 * ilst_size(after));
  EXPECT_EQ(second.counts.setlen, 0u);
  EXPECT_EQ(test::probed_title(path), "M");
  EXPECT_EQ(test::audio_packet_hash(path), packets);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4EditFiles, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

class Mp4EditForms : public ::testing::Test {
 protected:
  // Each test starts from a file whose title is "T".
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe", "AtomicParsley"}) {
      if (!test::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // The movie box after the media data: reshaping the metadata moves no sample.
    ASSERT_TRUE(test::make_m4a(path_, M4aLayout::MoovLast, "T"));
  }
  std::string probed_genre() const {
    // `nw=1:nk=1` prints the bare value followed by a newline, hence the "Jazz\n" comparison
    // below.
    return test::run_output("ffprobe -v error -show_entries format_tags=genre -of default=nw=1:nk=1 '" +
                            path_.string() + "' 2>&1");
  }
  test::TempDir dir_;
  fs::path path_ = dir_ / "a.m4a";
};

test::Mp4Node* meta_of(test::Mp4Node& root) { return root.find("moov/udta/meta"); }

TEST_F(Mp4EditForms, PlainMetaBoxInspectsEditsAndReadsBackInFfprobe) {
  test::Mp4Node root;
  root.children = test::parse_mp4(test::read_file(path_));
  ASSERT_NE(root.find("moov/udta/meta"), nullptr);
  root.find("moov/udta/meta")->payload.clear();  // no version and flags: the handler box comes first
  test::write_file(path_, test::serialize_mp4(root.children));
  ASSERT_EQ(test::mp4_offset_faults(test::read_file(path_)), "");
  ASSERT_EQ(test::probed_title(path_), "T");
  const std::string packets = test::audio_packet_hash(path_);

  // An empty plan only inspects the file, so nothing may be written.
  const FileEdit inspected = edit_file(path_, "{}");
  ASSERT_TRUE(inspected.report.ok()) << inspected.report.error();
  EXPECT_EQ(inspected.report->get("fields").as_object().get("title").as_string(), "T");
  // A missing `sourceReadOnly` key means the plain meta form was accepted as editable.
  EXPECT_FALSE(inspected.report->contains("sourceReadOnly"));
  EXPECT_EQ(inspected.counts.write, 0u);

  // In place, then grown past the room the list has.
  for (const std::string& comment : {std::string("C"), std::string(3000, 'c')}) {
    const FileEdit edited = edit_file(path_, R"({"title":"N","comment":")" + comment + R"("})");
    ASSERT_TRUE(edited.report.ok()) << edited.report.error();
    EXPECT_EQ(test::probed_title(path_), "N");
    EXPECT_EQ(test::audio_packet_hash(path_), packets);
    EXPECT_TRUE(walk_file(path_).ok());
    const Bytes after = test::read_file(path_);
    EXPECT_EQ(test::mp4_offset_faults(after), "");
    test::Mp4Node now;
    now.children = test::parse_mp4(after);
    ASSERT_NE(meta_of(now), nullptr);
    // After either edit the meta box still has no version and flags, and the handler box stays
    // first.
    EXPECT_TRUE(meta_of(now)->payload.empty());
    ASSERT_FALSE(meta_of(now)->children.empty());
    EXPECT_EQ(meta_of(now)->children.front().type, "hdlr");
  }
}

TEST_F(Mp4EditForms, NumberedGenreIsShownAndReplacedByTheGenreText) {
  // The command leaves a numbered `gnre` atom and no `©gen` text atom.
  ASSERT_EQ(test::run("AtomicParsley '" + path_.string() + "' --genre Rock --overWrite >/dev/null 2>&1"), 0);
  auto atoms = atomicparsley_atoms(path_);
  ASSERT_EQ(std::count(atoms.begin(), atoms.end(), "gnre"), 1);
  ASSERT_EQ(std::count(atoms.begin(), atoms.end(), "\xc2\xa9gen"), 0);

  // The repeated genre equals the value derived from `gnre`, so the single-field pass skips it and
  // writes nothing.
  const FileEdit inspected = edit_file(path_, R"({"genre":"Rock"})");
  ASSERT_TRUE(inspected.report.ok()) << inspected.report.error();
  EXPECT_EQ(inspected.report->get("fields").as_object().get("genre").as_string(), "Rock");
  EXPECT_EQ(inspected.counts.write, 0u);

  // A changed genre is written as `©gen`, and the old `gnre` atom is removed.
  const FileEdit edited = edit_file(path_, R"({"genre":"Jazz"})");
  ASSERT_TRUE(edited.report.ok()) << edited.report.error();
  EXPECT_EQ(edited.report->get("fields").as_object().get("genre").as_string(), "Jazz");
  atoms = atomicparsley_atoms(path_);
  EXPECT_EQ(std::count(atoms.begin(), atoms.end(), "gnre"), 0);
  EXPECT_EQ(std::count(atoms.begin(), atoms.end(), "\xc2\xa9gen"), 1);
  EXPECT_EQ(probed_genre(), "Jazz\n");
}

}  // namespace
}  // namespace tesk::ilst
