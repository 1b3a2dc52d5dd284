// The frame walk over tags written by ffmpeg and over hand-built tags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "id3/id3.hpp"
#include "id3_fixture.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk::id3 {
namespace {

using namespace test::id3fx;
using test::hex;

// A tag without header flags: the frames, then the given number of padding zeros.
Bytes id3_tag(std::uint8_t version, const Bytes& frames, std::size_t padding = 0) {
  // The header flags byte is always 0, so these tags never hit the walk's refusal of header flags.
  // The padding zeros sit inside the tag, after the frames.
  return tag(version, 0, concat({frames, Bytes(padding, 0)}));
}

// A missing key and a non-string value both give "<absent>", so a test can tell an absent field
// from one decoded as the empty string.
std::string field(const Id3FrameWalk& walk, std::string_view name) {
  const auto* v = walk.fields.find(name);
  return v && v->is_string() ? v->as_string() : std::string("<absent>");
}

// Keys come out in the order walk.fields iterates them. The tests compare this with the order in
// which the first feeding frames appear in the tag.
std::vector<std::string> field_names(const Id3FrameWalk& walk) {
  std::vector<std::string> names;
  for (const auto& [key, value] : walk.fields) names.push_back(key);
  return names;
}

// Parameterised over the ID3v2 minor version handed to ffmpeg (3 and 4, per the instantiation
// below).
class FfmpegWalk : public ::testing::TestWithParam<int> {};

TEST_P(FfmpegWalk, ReadsTheBasicFieldsFfmpegWrote) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const int version = GetParam();
  test::TempDir dir;
  const auto path = dir / "tagged.mp3";
  ASSERT_TRUE(test::make_mp3(path, "-id3v2_version " + std::to_string(version) +
                                       " -metadata 'title=Ünïcode' -metadata 'artist=Ärtist' -metadata album=Album"
                                       " -metadata date=2004-05-06 -metadata track=3/9 -metadata genre=Rock"
                                       " -metadata comment=Hello"));
  const auto file = test::read_file(path);
  ASSERT_GE(file.size(), 10u);

  const auto walk = id3_frame_walk(id3::Bytes(file));
  ASSERT_TRUE(walk.ok()) << walk.error();
  EXPECT_EQ(walk->version, version);
  EXPECT_EQ(static_cast<std::int64_t>(walk->extent), id3_leading_extent(file.data(), 10));
  EXPECT_EQ(field(*walk, "title"), "Ünïcode");
  EXPECT_EQ(field(*walk, "artist"), "Ärtist");
  EXPECT_EQ(field(*walk, "album"), "Album");
  // For version 3 only the year is expected to survive; version 4 keeps the whole date.
  EXPECT_EQ(field(*walk, "year"), version == 3 ? "2004" : "2004-05-06");
  EXPECT_EQ(field(*walk, "track"), "3/9");
  EXPECT_EQ(field(*walk, "genre"), "Rock");
  // ffmpeg writes the comment as a user-defined text frame, which feeds no basic field.
  EXPECT_EQ(field(*walk, "comment"), "<absent>");
  bool saw_comment_txxx = false;
  for (const auto& frame : walk->frames) {
    // Each frame's raw bytes are its 10-byte header followed by its body, and the header opens
    // with the four-character id.
    EXPECT_EQ(frame.raw().size(), frame.body.size() + 10);
    EXPECT_EQ(std::string(frame.header.begin(), frame.header.begin() + 4), frame.id);
    if (frame.id == "TXXX") saw_comment_txxx = true;
  }
  EXPECT_TRUE(saw_comment_txxx);
  // There is no "comment" key here, because the TXXX frame feeds no field.
  EXPECT_EQ(field_names(*walk), (std::vector<std::string>{"title", "artist", "album", "year", "track", "genre"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, FfmpegWalk, ::testing::Values(3, 4));

// These bytes do not start an ID3 header. The walk still succeeds, with no frames, extent 0 and
// version 4.
TEST(FrameWalk, BufferWithoutTagIsAnEmptyWalk) {
  const auto bytes = hex("FF FB 50 C0 00 00");
  const auto walk = id3_frame_walk(id3::Bytes(bytes));
  ASSERT_TRUE(walk.ok());
  EXPECT_TRUE(walk->frames.empty());
  EXPECT_TRUE(walk->fields.empty());
  EXPECT_EQ(walk->extent, 0u);
  EXPECT_EQ(walk->version, 4);
}

// Both TYER and TDRC feed "year" and both TIT2 frames feed "title"; in each case the first one
// wins. The first COMM has a non-empty descriptor and feeds nothing, so "comment" comes from the
// second COMM, trimmed to "Hi". The flagged APIC is kept along with its flags. All 7 frames stay
// in the list; only the fields drop the later duplicates.
TEST(FrameWalk, FirstFeedingFrameWinsAndKeepsItsPlace) {
  const auto tag = id3_tag(3,
                           concat({
                               v23_frame("TYER", latin1_text("1999")),
                               v23_frame("TIT2", latin1_text("A")),
                               v23_frame("TDRC", latin1_text("2001")),
                               v23_frame("TIT2", latin1_text("B")),
                               v23_frame("COMM", hex("00 65 6E 67 6E 6F 74 65 00 78")),
                               v23_frame("COMM", hex("00 65 6E 67 00 20 48 69 20 00")),
                               v23_frame("APIC", hex("00 01 02"), 0x40, 0x01),
                           }),
                           16);
  const auto walk = id3_frame_walk(id3::Bytes(tag));
  ASSERT_TRUE(walk.ok()) << walk.error();
  EXPECT_EQ(walk->frames.size(), 7u);
  // The 16 padding bytes count toward the extent.
  EXPECT_EQ(walk->extent, tag.size());
  EXPECT_EQ(field_names(*walk), (std::vector<std::string>{"year", "title", "comment"}));
  EXPECT_EQ(field(*walk, "year"), "1999");
  EXPECT_EQ(field(*walk, "title"), "A");
  EXPECT_EQ(field(*walk, "comment"), "Hi");
  EXPECT_EQ(walk->frames[6].flags, (std::array<std::uint8_t, 2>{0x40, 0x01}));
  EXPECT_EQ(walk->frames[6].body, hex("00 01 02"));
}

TEST(FrameWalk, KeepsValueSeparatorsInsideABasicField) {
  // Two values "A" and "B" in UTF-16, then trailing zero characters and white space.
  const auto tag = id3_tag(4, v24_frame("TPE1", hex("01 FF FE 41 00 00 00 42 00 20 00 00 00")));
  const auto walk = id3_frame_walk(id3::Bytes(tag));
  ASSERT_TRUE(walk.ok()) << walk.error();
  // The length 3 is given explicitly because a plain literal would end at the zero; the zero
  // separating the values stays inside the field.
  EXPECT_EQ(field(*walk, "artist"), std::string("A\0B", 3));
}

TEST(FrameWalk, EmptyTagHasNoFrames) {
  const auto walk = id3_frame_walk(id3_tag(3, {}));
  ASSERT_TRUE(walk.ok()) << walk.error();
  EXPECT_TRUE(walk->frames.empty());
  // A tag with only its header has an extent of exactly the 10 header bytes.
  EXPECT_EQ(walk->extent, 10u);
  EXPECT_EQ(walk->version, 3);
}

// There is no padding here, so the last frame ends exactly at the extent.
TEST(FrameWalk, FrameReachingExactlyToTheExtentIsAccepted) {
  const auto tag = id3_tag(4, v24_frame("TIT2", latin1_text("x")));
  const auto walk = id3_frame_walk(id3::Bytes(tag));
  ASSERT_TRUE(walk.ok()) << walk.error();
  EXPECT_EQ(walk->frames.size(), 1u);
}

TEST(FrameWalk, NeverReadsBeyondTheExtent) {
  auto tag = id3_tag(3, v23_frame("TIT2", latin1_text("x")), 4);
  // These three bytes lie beyond the tag. If the walk read them, they would look like nonzero
  // padding and the walk would fail.
  tag.insert(tag.end(), {0xFF, 0xFB, 0x50});
  const auto walk = id3_frame_walk(id3::Bytes(tag));
  ASSERT_TRUE(walk.ok()) << walk.error();
  EXPECT_EQ(walk->extent, tag.size() - 3);
}

// name labels a failing case in the output, and message is the exact error sentence expected.
struct WalkError {
  const char* name;
  Bytes tag;
  const char* message;
};

TEST(FrameWalk, RefusesBrokenTagsWithTheirSentence) {
  const auto title = v23_frame("TIT2", latin1_text("x"));
  // Dropping the last byte leaves the size in the tag header claiming one byte more than the
  // buffer holds.
  auto truncated = id3_tag(3, title);
  truncated.pop_back();
  auto bad_v4_size = id3_tag(4, v24_frame("TIT2", latin1_text("x")));
  // Offset 10 + 4 to 10 + 7 is the first frame's size field. Setting the high bit of its last byte
  // makes it an invalid version-4 syncsafe size.
  bad_v4_size[10 + 7] = 0x80;
  auto zero_size = id3_tag(3, concat({v23_frame("TIT2", {}), title}));
  auto oversize = id3_tag(3, title);
  oversize[10 + 7] = 3;  // body size 3 with 2 body bytes left
  auto huge_size = id3_tag(3, title);
  for (int i = 4; i < 8; ++i) huge_size[10 + i] = 0xFF;
  // The third-to-last of 8 padding bytes is made nonzero.
  auto padding = id3_tag(3, title, 8);
  padding[padding.size() - 3] = 1;
  auto flags_tag = id3_tag(3, title);
  // Byte 5 of the tag header is its flags byte.
  flags_tag[5] = 0x80;
  const WalkError cases[] = {
      {"extent beyond buffer", truncated, "Truncated ID3 tag"},
      {"nonzero padding", padding, "Nonzero ID3 padding"},
      {"short frame header", id3_tag(3, concat({title, hex("54 41 4C 42 00 00")})), "Truncated ID3 frame header"},
      {"lowercase identifier", id3_tag(3, v23_frame("tit2", latin1_text("x"))), "Invalid ID3 frame identifier"},
      {"identifier with space", id3_tag(3, v23_frame("TIT ", latin1_text("x"))), "Invalid ID3 frame identifier"},
      {"v2.4 size not syncsafe", bad_v4_size, "Invalid ID3 syncsafe size"},
      {"size zero", zero_size, "Invalid or truncated ID3 frame"},
      {"size past extent", oversize, "Invalid or truncated ID3 frame"},
      {"size FFFFFFFF", huge_size, "Invalid or truncated ID3 frame"},
      {"flagged title", id3_tag(3, v23_frame("TIT2", latin1_text("x"), 0x00, 0x40)),
       "Flagged editable ID3 frames are unsupported; original file was preserved"},
      {"flagged comment", id3_tag(4, v24_frame("COMM", hex("00 65 6E 67 00 41"), 0x20, 0x00)),
       "Flagged editable ID3 frames are unsupported; original file was preserved"},
      {"header flag", flags_tag, "ID3 header flags are unsupported; original file was preserved"},
      {"v2.2 header", id3_tag(2, hex("54 54 32 00 00 02 00 41")), "Unsupported ID3 version"},
      {"UTF-16 title without mark", id3_tag(3, v23_frame("TIT2", hex("01"))), "UTF-16 ID3 text requires a BOM"},
      {"UTF-16 comment descriptor without mark", id3_tag(3, v23_frame("COMM", hex("01 65 6E 67 00 00 41 00"))),
       "UTF-16 ID3 text requires a BOM"},
      {"short comment", id3_tag(3, v23_frame("COMM", hex("00 65 6E"))), "Truncated ID3 comment"},
      {"unterminated comment", id3_tag(3, v23_frame("COMM", hex("00 65 6E 67 41"))),
       "Missing ID3 comment descriptor terminator"},
      {"bad UTF-8 title", id3_tag(4, v24_frame("TIT2", hex("03 C3 28"))), "Invalid UTF-8 ID3 text"},
      {"unknown encoding", id3_tag(4, v24_frame("TALB", hex("04 41"))), "Unsupported ID3 text encoding"},
  };
  // Each case must fail, and with exactly its sentence; the case name is streamed so a failure
  // shows which case it was.
  for (const auto& c : cases) {
    const auto walk = id3_frame_walk(id3::Bytes(c.tag));
    ASSERT_FALSE(walk.ok()) << c.name;
    EXPECT_EQ(walk.error(), c.message) << c.name;
  }
}

TEST(FrameWalk, UndecodableTextInOtherFramesIsNotTheWalksBusiness) {
  // Neither frame feeds a basic field, so their undecodable bodies are kept unread and the walk
  // succeeds.
  const auto tag = id3_tag(4, concat({v24_frame("TXXX", hex("01 41")), v24_frame("TPE2", hex("03 FF"))}));
  const auto walk = id3_frame_walk(id3::Bytes(tag));
  ASSERT_TRUE(walk.ok()) << walk.error();
  EXPECT_EQ(walk->frames.size(), 2u);
}

// Each frame is a 10-byte header plus a 1-byte body, hence the reserve of 11 bytes per frame.
Bytes one_byte_frames(std::size_t count) {
  Bytes content;
  content.reserve(count * 11);
  const auto frame = v23_frame("PRIV", {0x41});
  for (std::size_t i = 0; i < count; ++i) content.insert(content.end(), frame.begin(), frame.end());
  return id3_tag(3, content);
}

// 65536 frames are accepted, and one more is refused with its own sentence.
TEST(FrameWalk, AcceptsAtMost65536Frames) {
  const auto most = one_byte_frames(65536);
  const auto walk = id3_frame_walk(id3::Bytes(most));
  ASSERT_TRUE(walk.ok()) << walk.error();
  EXPECT_EQ(walk->frames.size(), 65536u);

  const auto too_many = one_byte_frames(65537);
  const auto refused = id3_frame_walk(id3::Bytes(too_many));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Too many ID3 frames");
}

// A walk cannot be handed bytes it would outlive: a plain view, a buffer it would have to copy silently, or a
// borrowed temporary.
static_assert(!std::is_constructible_v<TagBytes, ByteView>);
// A TagBytes can be built only from an rvalue Bytes. borrow accepts only a const lvalue, and the
// Borrowable concept below shows that temporaries and strings are refused.
static_assert(!std::is_constructible_v<TagBytes, const Bytes&>);
static_assert(!std::is_constructible_v<TagBytes, Bytes&>);
static_assert(std::is_constructible_v<TagBytes, Bytes&&>);
template <class T>
concept Borrowable = requires(T&& bytes) { TagBytes::borrow(std::forward<T>(bytes)); };
static_assert(Borrowable<const Bytes&> && !Borrowable<Bytes> && !Borrowable<std::string>);

TEST(FrameWalk, FramesViewTheWalkedBytesAndKeepThemAlive) {
  Bytes tag = id3_tag(4, concat({v24_frame("TIT2", latin1_text("Title")), v24_frame("PRIV", hex("6F 00 01 02 03"))}));
  // The start is captured before the move. The checks below need the frames to point into this
  // same allocation, so the buffer must be moved in, not copied.
  const std::uint8_t* const start = tag.data();
  const std::size_t size = tag.size();
  Id3Frames frames;
  {
    auto walk = id3_frame_walk(std::move(tag));
    ASSERT_TRUE(walk.ok()) << walk.error();
    ASSERT_EQ(walk->frames.size(), 2u);
    // No body was copied: each one is a view into the buffer that was moved in.
    for (const auto& frame : walk->frames) {
      EXPECT_TRUE(frame.body.borrows());
      EXPECT_GE(frame.body.data(), start);
      EXPECT_LE(frame.body.data() + frame.body.size(), start + size);
    }
    // The copy of the list outlives the walk, and its bodies still read the moved-in buffer.
    frames = walk->frames;  // the copied list shares the bytes with the walk, which then ends
  }
  ASSERT_EQ(frames.size(), 2u);
  // The PRIV frame comes last and there is no padding, so its 5-byte body is the last 5 bytes of
  // the buffer.
  EXPECT_EQ(frames[1].body.data(), start + size - 5);
  EXPECT_TRUE(frames[1].body == hex("6F 00 01 02 03"));
  // A frame taken out of its list owns its bytes.
  const Id3Frame copy = frames[0];
  EXPECT_FALSE(copy.body.borrows());
  EXPECT_NE(copy.body.data(), frames[0].body.data());
  EXPECT_EQ(copy.raw(), v24_frame("TIT2", latin1_text("Title")));
}

TEST(FrameWalk, SharedAndStringBuffersWalkLikeOwnedOnes) {
  const Bytes tag = id3_tag(3, v23_frame("TALB", latin1_text("Album")));
  auto shared = std::make_shared<const Bytes>(tag);
  auto from_shared = id3_frame_walk(shared);
  // The walk must hold its own reference, since it is still read after the caller's pointer is
  // dropped.
  shared.reset();
  auto from_string = id3_frame_walk(std::string(tag.begin(), tag.end()));
  // Borrowing is allowed here because tag outlives from_borrow.
  auto from_borrow = id3_frame_walk(TagBytes::borrow(tag));
  for (const Result<Id3FrameWalk>* walk : {&from_shared, &from_string, &from_borrow}) {
    ASSERT_TRUE(walk->ok()) << walk->error();
    EXPECT_EQ(field(**walk, "album"), "Album");
    EXPECT_EQ((*walk)->frames[0].raw(), v23_frame("TALB", latin1_text("Album")));
  }
}

TEST(FrameWalk, ListNamesAKeeperOnlyWhenItOwnsWhatItsFramesBorrow) {
  const Bytes tag = id3_tag(3, v23_frame("TALB", latin1_text("Album")));
  auto shared = std::make_shared<const Bytes>(tag);
  const auto from_shared = id3_frame_walk(shared);
  const auto from_bytes = id3_frame_walk(Bytes(tag));
  const auto from_borrow = id3_frame_walk(TagBytes::borrow(tag));
  ASSERT_TRUE(from_shared.ok() && from_bytes.ok() && from_borrow.ok());
  // A shared buffer becomes the keeper itself. A moved-in Bytes gets some non-null keeper, while
  // borrowed bytes get none, and copies of that list get none either.
  EXPECT_EQ(from_shared->frames.keeper().get(), static_cast<const void*>(shared.get()));
  EXPECT_NE(from_bytes->frames.keeper(), nullptr);
  // The caller's bytes: nothing may hold on to them past the call.
  EXPECT_EQ(from_borrow->frames.keeper(), nullptr);
  const Id3Frames copied = from_borrow->frames;
  EXPECT_EQ(copied.keeper(), nullptr);
  // A list of frames of their own keeps nothing to share.
  Id3Frames owned;
  // push_back copies the frame, which then owns its bytes, so the new list has nothing to keep
  // alive.
  owned.push_back(from_bytes->frames[0]);
  EXPECT_EQ(owned.keeper(), nullptr);
}

TEST(FrameWalk, PaddingIsCheckedToItsLastByte) {
  const auto title = v23_frame("TIT2", latin1_text("x"));
  // Padding lengths below, at and above 8 and well past it are each checked clean, then with 0x80
  // at every position from the second byte to the last.
  for (std::size_t padding : {1u, 7u, 8u, 9u, 17u, 64u}) {
    EXPECT_TRUE(id3_frame_walk(id3_tag(3, title, padding)).ok()) << padding;
    for (std::size_t at = 1; at < padding; ++at) {
      auto tag = id3_tag(3, title, padding);
      tag[tag.size() - padding + at] = 0x80;
      const auto walk = id3_frame_walk(std::move(tag));
      ASSERT_FALSE(walk.ok()) << padding << " " << at;
      EXPECT_EQ(walk.error(), "Nonzero ID3 padding");
    }
  }
}

}  // namespace
}  // namespace tesk::id3
