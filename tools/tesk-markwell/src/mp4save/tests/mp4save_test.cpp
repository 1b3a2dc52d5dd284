// The in-place MP4 save over real ffmpeg files in each layout and over hand-reshaped ones: the tags read back with
// ffprobe, the audio packets and decoded audio stay the same, every offset still points where it did, an edit
// that fits writes little and moves nothing, and the refusals leave the file untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "mp4_fixture.hpp"
#include "mp4save/mp4save.hpp"
#include "support.hpp"

namespace tesk::mp4save {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::M4aLayout;

// The status of one save and the stream operations it issued, as counted between the save and the
// file.
struct Saved {
  Status status;
  test::OpCounts counts;
};

// Puts a counting stream between the file and save_ilst, so tests can assert how many writes and
// length changes a save issued.
Saved save(const fs::path& path, const std::optional<Bytes>& ilst) {
  test::FileStream file(path);
  test::CountingStream counting(test::FileStream::callback, file.context());
  stream::CallerStream caller(test::CountingStream::callback, counting.context(), true);
  Status status = save_ilst(caller, ilst);
  return {status, counting.counts()};
}

// An item list holding only a ©nam title item.
Bytes title_list(const std::string& title) {
  return test::ilst_box({{"\xA9nam", {{1, test::bytes_of(title)}}}});
}

// Adds a cover item of `cover` bytes, large enough to push the list past any free space already in
// the file.
Bytes title_and_cover(const std::string& title, std::size_t cover) {
  return test::ilst_box({{"\xA9nam", {{1, test::bytes_of(title)}}}, {"covr", {{13, test::cover_jpeg(cover)}}}});
}

// Byte search over a whole file, used to check that old list text was cleared.
bool contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class Mp4Save : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixtures are made and checked with ffmpeg and ffprobe, so these tests are skipped without
    // them.
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  fs::path made(M4aLayout layout, const std::string& name) {
    const fs::path path = dir_ / name;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value; a
    // failed fixture still yields the path and later checks fail.
    EXPECT_TRUE(test::make_m4a(path, layout));
    return path;
  }
  test::TempDir dir_;
};

struct LayoutCase {
  const char* name;
  M4aLayout layout;
  bool rename_udta;  // the user data box renamed to free, so the save has to create udta and meta
};

// The renamed cases leave a free box in moov where udta was, so the save finds no udta and must
// build udta and meta around the new list.
constexpr LayoutCase kLayouts[] = {
    {"moov_first", M4aLayout::MoovFirst, false}, {"moov_last", M4aLayout::MoovLast, false},
    {"fragmented", M4aLayout::Fragmented, false}, {"udta_renamed_moov_first", M4aLayout::MoovFirst, true},
    {"udta_renamed_fragmented", M4aLayout::Fragmented, true},
};

class Mp4SaveLayouts : public Mp4Save, public ::testing::WithParamInterface<LayoutCase> {};

// A 500 KiB cover fits no free space, so the save splices the grown list in with 1,024 bytes of
// padding and must shift every offset behind it.
TEST_P(Mp4SaveLayouts, GrowingEditKeepsEveryOffsetAndTheAudio) {
  const LayoutCase& c = GetParam();
  const fs::path path = made(c.layout, "a.m4a");
  if (c.rename_udta) {
    auto boxes = test::parse_mp4(test::read_file(path));
    test::Mp4Node root;
    root.children = boxes;
    // Only the type bytes change: the box keeps its size and content, which the save now counts as
    // free space.
    test::Mp4Node* udta = root.find("moov/udta");
    ASSERT_NE(udta, nullptr);
    udta->type = "free";
    test::write_file(path, test::serialize_mp4(root.children));
  }
  // The fixture must start with every offset pointing at its data, so any fault found afterwards
  // comes from the save.
  ASSERT_EQ(test::mp4_offset_faults(test::read_file(path)), "");
  const std::string packets = test::audio_packet_hash(path);
  const std::string decoded = test::decoded_audio_md5(path);

  const Saved saved = save(path, title_and_cover("N", 500 * 1024));
  ASSERT_TRUE(saved.status.ok()) << saved.status.error();

  const Bytes after = test::read_file(path);
  EXPECT_EQ(test::mp4_offset_faults(after), "");
  EXPECT_EQ(test::probed_title(path), "N");
  EXPECT_TRUE(test::probed_attached_picture(path));
  EXPECT_EQ(test::audio_packet_hash(path), packets);
  EXPECT_EQ(test::decoded_audio_md5(path), decoded);
  auto boxes = test::parse_mp4(after);
  test::Mp4Node root;
  root.children = boxes;
  ASSERT_NE(root.find("moov/udta/meta/ilst"), nullptr);
  ASSERT_NE(root.find("moov/udta/meta/hdlr"), nullptr);
  // Bytes 8 to 11 of the hdlr payload are its handler type, after version and flags and the
  // predefined field.
  EXPECT_EQ(test::text_of(Bytes(root.find("moov/udta/meta/hdlr")->payload.begin() + 8,
                                root.find("moov/udta/meta/hdlr")->payload.begin() + 12)),
            "mdir");
  if (c.layout == M4aLayout::Fragmented) {
    // Fragmented files carry tfra, whose moof offsets the save had to move.
    EXPECT_FALSE(root.find_all("tfra").empty());
  }

  // The grown list left its padding behind: a second, slightly longer title moves nothing.
  const std::uint64_t size = after.size();
  // N2 is one byte longer than N; the padding left by the first save absorbs it, so the file size
  // stays the same.
  const Saved again = save(path, title_and_cover("N2", 500 * 1024));
  ASSERT_TRUE(again.status.ok()) << again.status.error();
  EXPECT_EQ(test::read_file(path).size(), size);
  EXPECT_EQ(test::probed_title(path), "N2");
  EXPECT_EQ(test::audio_packet_hash(path), packets);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4SaveLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mp4Save, SameLengthEditRewritesOnlyTheListInPlace) {
  const fs::path path = made(M4aLayout::MoovFirst, "a.m4a");
  // First title and Other title have the same length, so the second list replaces the first byte
  // for byte.
  ASSERT_TRUE(save(path, title_list("First title")).status.ok());
  const Bytes before = test::read_file(path);
  const Bytes list = title_list("Other title");
  const Saved saved = save(path, list);
  ASSERT_TRUE(saved.status.ok()) << saved.status.error();
  const Bytes after = test::read_file(path);
  EXPECT_EQ(after.size(), before.size());
  // The list plus at most a free header for the space after it.
  EXPECT_LE(saved.counts.bytes_written, 2 * list.size());
  // No length change: the edit needed no splice.
  EXPECT_EQ(saved.counts.setlen, 0u);
  EXPECT_EQ(test::probed_title(path), "Other title");
  std::size_t differing = 0;
  for (std::size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i];
  // Only the five letters of First against Other differ; the rewritten headers keep their values.
  EXPECT_LE(differing, std::string("Other").size());
}

TEST_F(Mp4Save, ShorterListLeavesFreeSpaceWithoutTheOldText) {
  const fs::path path = made(M4aLayout::MoovFirst, "a.m4a");
  ASSERT_TRUE(save(path, title_list("A rather long and memorable old title")).status.ok());
  const std::uint64_t size = test::read_file(path).size();
  const Saved saved = save(path, title_list("New"));
  ASSERT_TRUE(saved.status.ok()) << saved.status.error();
  const Bytes after = test::read_file(path);
  EXPECT_EQ(after.size(), size);
  // Old list bytes that fall inside the new free box are zeroed, so the old title text is gone.
  EXPECT_FALSE(contains(after, "memorable"));
  EXPECT_EQ(test::mp4_offset_faults(after), "");
  EXPECT_EQ(test::probed_title(path), "New");
}

TEST_F(Mp4Save, RemovingTheListLeavesTheAudioAndNoTitle) {
  const fs::path path = made(M4aLayout::MoovFirst, "a.m4a");
  const std::string packets = test::audio_packet_hash(path);
  const std::uint64_t size = test::read_file(path).size();
  // With no list, the old one and the free space around it become a single free box, so the file
  // size is unchanged.
  const Saved saved = save(path, std::nullopt);
  ASSERT_TRUE(saved.status.ok()) << saved.status.error();
  EXPECT_EQ(test::read_file(path).size(), size);
  EXPECT_EQ(test::probed_title(path), "");
  EXPECT_EQ(test::audio_packet_hash(path), packets);
  // Nothing to remove: not a byte written.
  const Saved none = save(path, std::nullopt);
  ASSERT_TRUE(none.status.ok());
  // With neither a list to write nor one in the file, save_ilst returns before its first write.
  EXPECT_EQ(none.counts.write, 0u);
}

// Converts every stco to co64 and puts the movie box in front of the media data, with 64-bit offsets to it.
Bytes with_co64_in_front(const Bytes& moov_last) {
  auto boxes = test::parse_mp4(moov_last);
  test::Mp4Node root;
  root.children = boxes;
  const test::Mp4Node* media = root.find("mdat");
  const std::uint64_t old_media = media->start;
  std::vector<test::Mp4Node*> tables = root.find_all("stco");
  for (test::Mp4Node* table : tables) {
    table->type = "co64";
    // Keeps version, flags and entry count; each 4-byte entry becomes 8 bytes by four leading zero
    // bytes.
    Bytes payload(table->payload.begin(), table->payload.begin() + 8);
    const std::uint64_t count = (table->payload.size() - 8) / 4;
    for (std::uint64_t i = 0; i < count; ++i) {
      for (int k = 0; k < 4; ++k) payload.push_back(0);
      payload.insert(payload.end(), table->payload.begin() + 8 + static_cast<long>(4 * i),
                     table->payload.begin() + 12 + static_cast<long>(4 * i));
    }
    table->payload = payload;
  }
  std::vector<test::Mp4Node> ordered;
  for (const auto& box : root.children) {
    if (box.type != "mdat" && box.type != "moov") ordered.push_back(box);
  }
  ordered.push_back(*root.find("moov"));
  ordered.back().large = true;  // a 64-bit size field on the movie box as well
  // The media data's new start is the serialized length of everything in front of it, measured
  // after the tables were widened and moov made large, since both change that length.
  const std::uint64_t new_media = test::serialize_mp4(ordered).size();
  ordered.push_back(*root.find("mdat"));
  // The moov copy is second to last; its co64 entries shift by how far the media data moved.
  for (test::Mp4Node* table : ordered[ordered.size() - 2].find_all("co64")) {
    const std::uint64_t count = (table->payload.size() - 8) / 8;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t v = 0;
      for (int k = 0; k < 8; ++k) v = v << 8 | table->payload[8 + 8 * i + k];
      v = v - old_media + new_media;
      for (int k = 7; k >= 0; --k) table->payload[8 + 8 * i + k] = static_cast<std::uint8_t>(v >> (8 * (7 - k)));
    }
  }
  return test::serialize_mp4(ordered);
}

// A 100 KiB cover grows moov, whose 64-bit size field must stay 64-bit, and the co64 entries
// pointing behind it must move by the growth.
TEST_F(Mp4Save, Co64FileWithLargeMovieBoxStillDecodesAfterGrowing) {
  const fs::path path = made(M4aLayout::MoovLast, "a.m4a");
  const std::string decoded = test::decoded_audio_md5(path);
  test::write_file(path, with_co64_in_front(test::read_file(path)));
  ASSERT_EQ(test::mp4_offset_faults(test::read_file(path)), "");
  ASSERT_EQ(test::decoded_audio_md5(path), decoded);

  const Saved saved = save(path, title_and_cover("N", 100 * 1024));
  ASSERT_TRUE(saved.status.ok()) << saved.status.error();
  const Bytes after = test::read_file(path);
  EXPECT_EQ(test::mp4_offset_faults(after), "");
  EXPECT_EQ(test::decoded_audio_md5(path), decoded);
  EXPECT_EQ(test::probed_title(path), "N");
  auto boxes = test::parse_mp4(after);
  test::Mp4Node root;
  root.children = boxes;
  ASSERT_NE(root.find("moov"), nullptr);
  EXPECT_TRUE(root.find("moov")->large);
  EXPECT_FALSE(root.find_all("co64").empty());
}

// Refusals come before the first write: the file keeps every byte.
struct RefusalCase {
  const char* name;
  const char* message;
};

constexpr RefusalCase kRefusals[] = {
    {"stco_overflow", kChunkOffsetOverflow},
    {"saio_in_sample_table", kUnmodeledOffsets},
    {"iloc", kUnmodeledOffsets},
};

class Mp4SaveRefusals : public Mp4Save, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Mp4SaveRefusals, RefusedGrowingEditWritesNothing) {
  const RefusalCase& c = GetParam();
  const fs::path path = made(M4aLayout::MoovFirst, "a.m4a");
  auto boxes = test::parse_mp4(test::read_file(path));
  test::Mp4Node root;
  root.children = boxes;
  const std::string name = c.name;
  if (name == "stco_overflow") {
    // The first stco entry follows 8 bytes of version, flags and count; set to FF FF FF F0, it
    // passes 32 bits on any growth above 15 bytes.
    test::Mp4Node* table = root.find_all("stco").front();
    for (int k = 0; k < 4; ++k) table->payload[8 + k] = 0xFF;
    table->payload[11] = 0xF0;
  } else if (name == "saio_in_sample_table") {
    test::Mp4Node saio;
    saio.type = "saio";
    saio.payload = test::hex("00000000 00000001 00000010");
    // A saio directly under stbl is enough to mark the scan; its content is never read.
    root.find_all("stbl").front()->children.push_back(saio);
  } else {
    test::Mp4Node meta;
    meta.type = "meta";
    meta.container = true;
    meta.payload = Bytes(4, 0);
    test::Mp4Node iloc;
    iloc.type = "iloc";
    iloc.payload = test::hex("00000000 4400 0000");
    meta.children.push_back(iloc);
    // A top-level meta after moov holding an iloc: iloc is flagged wherever it is, and the edited
    // range ends before the end of the file, so the save refuses.
    root.children.push_back(meta);
  }
  test::write_file(path, test::serialize_mp4(root.children));
  const Bytes before = test::read_file(path);

  // A 64 KiB cover makes the edit grow, so offsets are scanned and the refusal is reached.
  const Saved saved = save(path, title_and_cover("N", 64 * 1024));
  ASSERT_FALSE(saved.status.ok());
  EXPECT_EQ(saved.status.error(), c.message);
  // Every check runs before the first write, so a refusal issues no write and no length change.
  EXPECT_EQ(saved.counts.write, 0u);
  EXPECT_EQ(saved.counts.setlen, 0u);
  EXPECT_EQ(test::read_file(path), before);

  // An edit that fits moves nothing, so the same file takes it.
  if (name != "stco_overflow") {
    // A list that fits leaves delta at 0, so the offset scan that raises the refusal never runs.
    const Saved small = save(path, title_list("T"));
    EXPECT_TRUE(small.status.ok()) << small.status.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, Mp4SaveRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp4SaveBytes, FileWithoutMovieBoxIsRefused) {
  test::TempDir dir;
  const fs::path path = dir / "x.m4a";
  // Only an ftyp box: the path search finds no moov, so nothing can hold the list.
  test::write_file(path, test::box_bytes("ftyp", test::bytes_of("M4A \0\0\0\0")));
  const Saved saved = save(path, title_list("T"));
  ASSERT_FALSE(saved.status.ok());
  EXPECT_EQ(saved.status.error(), kNoMovie);
}

TEST(Mp4SaveBytes, BrokenBoxesAreRefusedBeforeWriting) {
  test::TempDir dir;
  const fs::path path = dir / "x.m4a";
  Bytes file = test::box_bytes("ftyp", test::bytes_of("M4A "));
  // moov holds trak, which holds an empty mdia, 24 bytes in all; the mdia header is the file's
  // last 8 bytes.
  const Bytes moov = test::box_bytes("moov", test::box_bytes("trak", test::box_bytes("mdia", {})));
  file.insert(file.end(), moov.begin(), moov.end());
  // The item list search never enters trak, so this fault shows only in the offset scan brought on
  // by the growing edit, still before any write.
  file[file.size() - 5] = 0x40;  // the mdia box now claims more than its track holds
  test::write_file(path, file);
  const Saved saved = save(path, title_and_cover("T", 4096));
  ASSERT_FALSE(saved.status.ok());
  EXPECT_EQ(saved.status.error(), "MP4 box extends outside its parent");
  EXPECT_EQ(saved.counts.write, 0u);
}

// A movie box that is the last box and runs to the end of the file (size 0) keeps its size field.
TEST(Mp4SaveBytes, MovieBoxRunningToTheEndGrowsWithoutASizeField) {
  test::TempDir dir;
  const fs::path path = dir / "x.m4a";
  Bytes file = test::box_bytes("ftyp", test::bytes_of("M4A "));
  Bytes moov = test::box_bytes("moov", test::box_bytes("mvhd", Bytes(100, 0)));
  // A zero size field makes moov run to the end of the file.
  moov[0] = moov[1] = moov[2] = moov[3] = 0;
  file.insert(file.end(), moov.begin(), moov.end());
  test::write_file(path, file);
  // moov holds no free box, so udta, meta and the list go at moov's end, which is the file's end,
  // with padding; moov's to_end keeps its size field from being rewritten.
  const Saved saved = save(path, title_list("T"));
  ASSERT_TRUE(saved.status.ok()) << saved.status.error();
  const Bytes after = test::read_file(path);
  EXPECT_EQ(test::mp4_offset_faults(after), "");
  auto boxes = test::parse_mp4(after);
  test::Mp4Node root;
  root.children = boxes;
  ASSERT_NE(root.find("moov/udta/meta/ilst"), nullptr);
  const Bytes list = title_list("T");
  EXPECT_EQ(root.find("moov/udta/meta/ilst")->payload, Bytes(list.begin() + 8, list.end()));
  // ftyp takes 12 bytes, so moov's size field is bytes 12 to 15.
  EXPECT_EQ(after[12], 0);  // the size field of moov is still 0
  EXPECT_EQ(after[15], 0);
}

// Inside the movie box a box of size 0 runs to the end: user data appended behind it would be read as part of it.
TEST(Mp4SaveBytes, NoMetadataIsAppendedBehindABoxRunningToTheEndOfTheMovie) {
  test::TempDir dir;
  const fs::path path = dir / "x.m4a";
  Bytes file = test::box_bytes("ftyp", test::bytes_of("M4A "));
  Bytes open_box = test::box_bytes("junk", Bytes(40, 0));
  // The junk box runs to moov's end, so anything placed after it would be read as part of it.
  open_box[0] = open_box[1] = open_box[2] = open_box[3] = 0;
  const Bytes moov = test::box_bytes("moov", open_box);
  file.insert(file.end(), moov.begin(), moov.end());
  test::write_file(path, file);
  const Saved saved = save(path, title_list("T"));
  ASSERT_FALSE(saved.status.ok());
  EXPECT_EQ(saved.status.error(), kNoRoomAfterOpenBox);
  EXPECT_EQ(saved.counts.write, 0u);
  EXPECT_EQ(test::read_file(path), file);
}

// An item list the readers find directly in moov/meta is replaced where it is; no second list is made under udta.
TEST(Mp4SaveBytes, ListOutsideUserDataIsReplacedWhereItIs) {
  test::TempDir dir;
  const fs::path path = dir / "x.m4a";
  // A full meta box straight in moov: 4 zero bytes of version and flags, then the old list.
  Bytes meta_payload(4, 0);
  const Bytes old_list = title_list("Old");
  meta_payload.insert(meta_payload.end(), old_list.begin(), old_list.end());
  Bytes moov_payload = test::box_bytes("mvhd", Bytes(100, 0));
  const Bytes meta = test::box_bytes("meta", meta_payload);
  moov_payload.insert(moov_payload.end(), meta.begin(), meta.end());
  Bytes file = test::box_bytes("ftyp", test::bytes_of("M4A "));
  const Bytes moov = test::box_bytes("moov", moov_payload);
  file.insert(file.end(), moov.begin(), moov.end());
  test::write_file(path, file);

  const Bytes list = title_list("A longer new title");
  // The path search enters the meta directly under moov and finds the list there, so no udta is
  // built; the longer list grows meta and moov around it.
  const Saved saved = save(path, list);
  ASSERT_TRUE(saved.status.ok()) << saved.status.error();
  auto boxes = test::parse_mp4(test::read_file(path));
  test::Mp4Node root;
  root.children = boxes;
  EXPECT_EQ(root.find("moov/udta"), nullptr);
  ASSERT_NE(root.find("moov/meta/ilst"), nullptr);
  EXPECT_EQ(root.find("moov/meta/ilst")->payload, Bytes(list.begin() + 8, list.end()));
  EXPECT_EQ(root.find_all("ilst").size(), 1u);
}

// A plain meta box (no version and flags, its handler first) that holds no item list yet takes the new one among
// its children and stays plain; the readers' walk of the result finds it.
TEST(Mp4SaveBytes, PlainMetaBoxTakesTheNewListInItsOwnForm) {
  test::TempDir dir;
  const fs::path path = dir / "x.m4a";
  // A 25-byte handler payload naming mdir, as make_meta builds it; as a 33-byte box first in the
  // content it makes meta_children_offset return 0, so the meta is plain.
  Bytes handler(25, 0);
  std::memcpy(handler.data() + 8, "mdir", 4);
  const Bytes meta = test::box_bytes("meta", test::box_bytes("hdlr", handler));
  Bytes moov_payload = test::box_bytes("mvhd", Bytes(100, 0));
  const Bytes udta = test::box_bytes("udta", meta);
  moov_payload.insert(moov_payload.end(), udta.begin(), udta.end());
  Bytes file = test::box_bytes("ftyp", test::bytes_of("M4A "));
  const Bytes moov = test::box_bytes("moov", moov_payload);
  file.insert(file.end(), moov.begin(), moov.end());
  test::write_file(path, file);

  const Bytes list = title_list("T");
  const Saved saved = save(path, list);
  ASSERT_TRUE(saved.status.ok()) << saved.status.error();
  test::Mp4Node root;
  root.children = test::parse_mp4(test::read_file(path));
  test::Mp4Node* saved_meta = root.find("moov/udta/meta");
  ASSERT_NE(saved_meta, nullptr);
  // An empty payload means no version and flags were read in front of the children.
  EXPECT_TRUE(saved_meta->payload.empty());
  ASSERT_GE(saved_meta->children.size(), 2u);
  EXPECT_EQ(saved_meta->children[0].type, "hdlr");
  EXPECT_EQ(saved_meta->children[0].payload, handler);
  EXPECT_EQ(saved_meta->children[1].type, "ilst");
  EXPECT_EQ(saved_meta->children[1].payload, Bytes(list.begin() + 8, list.end()));
  // Only free space, such as the padding, may follow the list.
  for (std::size_t i = 2; i < saved_meta->children.size(); ++i) EXPECT_EQ(saved_meta->children[i].type, "free");
  EXPECT_EQ(root.find_all("ilst").size(), 1u);
}

TEST(Mp4SaveBytes, MetaFormFromItsFirstBytes) {
  struct Case {
    const char* name;
    Bytes head;
    std::uint64_t length;
    std::uint64_t offset;
  };
  // In the full-box cases the first 4 bytes read as a size of 0, or 16,777,216 for version 1,
  // neither fitting 80 bytes, so both give 4; a 4-byte content gives 4 without reading a size.
  const std::vector<Case> cases = {
      {"full box, version and flags 0", {0, 0, 0, 0, 0, 0, 0, 33}, 80, 4},
      {"full box, version 1", {1, 0, 0, 0, 0, 0, 0, 33}, 80, 4},
      {"plain, handler first", {0, 0, 0, 33, 'h', 'd', 'l', 'r'}, 80, 0},
      {"plain, handler filling the content", {0, 0, 0, 80, 'h', 'd', 'l', 'r'}, 80, 0},
      {"handler larger than the content", {0, 0, 0, 81, 'h', 'd', 'l', 'r'}, 80, 4},
      {"child size below a header", {0, 0, 0, 7, 'h', 'd', 'l', 'r'}, 80, 4},
      {"a type that is no text", {0, 0, 0, 33, 0, 0, 0, 1}, 80, 4},
      {"plain, item list first", {0, 0, 0, 40, 'i', 'l', 's', 't'}, 80, 0},
      {"plain, a copyright-sign type", {0, 0, 0, 40, 0xA9, 'n', 'a', 'm'}, 80, 0},
      {"content of 4 bytes", {0, 0, 0, 0}, 4, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_children_offset(c.head.data(), c.length), c.offset) << c.name;
}

}  // namespace
}  // namespace tesk::mp4save
