// The DSDIFF audio identity over files of scripts/dff_files.py: what it leaves out, what changes it, the order in
// which it is fed, its refusals and its bounds.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "core/dff.hpp"
#include "inspection_test_support.hpp"

namespace tonewright::inspection {
namespace {

using namespace test;

// Result of one identity run: the bytes handed to the sink, and the refusal sentence, which is
// empty on success. When error is set, fed stays empty because identityOf returns before copying
// the sink.
struct Identity {
  Bytes fed;
  std::string error;
};

// Feeds the identity into a RecordingSink and keeps its bytes only when feedDffAudioIdentity
// succeeds. A refusal therefore shows up as a sentence with no bytes, so tests check error before
// they compare fed. A null cancel means no flag is polled.
Identity identityOf(ByteSource& source, const std::atomic_bool* cancel = nullptr) {
  RecordingSink sink;
  Identity out;
  if (!feedDffAudioIdentity(source, sink, cancel, out.error)) return out;
  out.fed = sink.bytes();
  return out;
}

Identity identityOfFile(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process, which matters because these tests
  // also run python3, ffprobe and the media probe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An open failure becomes an Identity with a sentence rather than a test failure, so the
  // caller's error assertion names the path.
  if (fd < 0) return {{}, "cannot open " + path.string()};
  FileSource source(fd);
  Identity out = identityOf(source);
  ::close(fd);
  return out;
}

// Each test gets a fresh TempDir. SetUp writes all the variant files into it, and identity and
// file resolve a variant name to "<name>.dff" there.
class DffIdentity : public ::testing::Test {
 protected:
  // The assertion ends the test when the generator cannot run, so no identity is compared against
  // files that were never written.
  void SetUp() override { ASSERT_TRUE(makeDffVariants(dir_.path())) << "python3 and scripts/dff_files.py are needed"; }
  Identity identity(const std::string& name) const { return identityOfFile(dir_ / (name + ".dff")); }
  Bytes file(const std::string& name) const { return readFile(dir_ / (name + ".dff")); }
  TempDir dir_;
};

// Every variant in the first list must feed exactly the base bytes with no refusal. Every variant
// in the second list must feed something, and something different. Together they pin down both
// what the identity ignores and what it must notice.
TEST_F(DffIdentity, LeavesOutId3ChunksTitleArtistAndWhereChunksLie) {
  const Identity base = identity("base");
  ASSERT_EQ(base.error, "");
  ASSERT_FALSE(base.fed.empty());
  for (const char* name :
       {"id3", "id3-changed", "id3-moved", "id3-in-prop", "diti-changed", "diar-changed", "no-diin", "wrong-form-size"}) {
    SCOPED_TRACE(name);
    const Identity other = identity(name);
    EXPECT_EQ(other.error, "");
    EXPECT_TRUE(other.fed == base.fed);
  }
  for (const char* name : {"diin-marker", "sound-byte", "shorter-sound"}) {
    SCOPED_TRACE(name);
    const Identity other = identity(name);
    EXPECT_EQ(other.error, "");
    EXPECT_FALSE(other.fed.empty());
    EXPECT_FALSE(other.fed == base.fed);
  }
}

TEST_F(DffIdentity, KeepsADstIndexRewrittenForMovedFramesAndNotAWrongOne) {
  const Identity dst = identity("dst");
  ASSERT_EQ(dst.error, "");
  // The verified index counts as its 20 frame sizes (7 bytes each), not its offsets.
  Bytes sizes = concat({bytesOf(kDffVerifiedIndexMarker), be(20, 8)});
  // Tail built so far: marker, the count 20 as 8 big-endian bytes, then twenty sizes of 7, each as
  // 8 big-endian bytes. That is the marker plus 168 bytes. Only this end of fed is compared here.
  for (int i = 0; i < 20; ++i) sizes = concat({sizes, be(7, 8)});
  ASSERT_GE(dst.fed.size(), sizes.size());
  EXPECT_TRUE(Bytes(dst.fed.end() - static_cast<std::ptrdiff_t>(sizes.size()), dst.fed.end()) == sizes);

  const Identity moved = identity("dst-moved");
  EXPECT_EQ(moved.error, "");
  // Frames placed at other offsets, with the index rewritten to match, must change nothing,
  // because only the sizes enter the identity.
  EXPECT_TRUE(moved.fed == dst.fed);

  // One wrong entry: the index counts as its stored bytes.
  const Identity wrong = identity("dst-wrong-entry");
  ASSERT_EQ(wrong.error, "");
  const Bytes stored = file("dst-wrong-entry");
  // The stored index is the last 12 + 20 × 12 = 252 bytes of the file: a 12-byte chunk header and
  // twenty 12-byte entries. These bytes follow the other marker verbatim.
  const Bytes index(stored.end() - (12 + 20 * 12), stored.end());
  const Bytes tail = concat({bytesOf(kDffStoredIndexMarker), index});
  ASSERT_GE(wrong.fed.size(), tail.size());
  EXPECT_TRUE(Bytes(wrong.fed.end() - static_cast<std::ptrdiff_t>(tail.size()), wrong.fed.end()) == tail);
}

TEST_F(DffIdentity, IsFedInItsFixedOrder) {
  // base: FRM8 header, FVER (16 bytes), PROP, DIIN (title and artist only), DSD sound of 4,000 bytes.
  const Bytes bytes = file("base");
  const auto at = [&](std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // The FRM8 header (4-byte id, 8-byte size, "DSD ") is 16 bytes and FVER is 12 + 4 bytes, so PROP
  // starts at byte 32.
  const std::size_t prop = 32;
  // Only the low two bytes of PROP's 8-byte big-endian size are read, which is enough while PROP
  // stays under 65,536 bytes. propEnd is then the header's 12 bytes past that length.
  const std::size_t propEnd = prop + 12 + (std::size_t{bytes[prop + 10]} << 8 | bytes[prop + 11]);
  ASSERT_EQ(at(prop, prop + 4), bytesOf("PROP"));
  // Expected order: label, "FRM8", "DSD ", all of FVER, "PROP", the 8-byte value 3, "SND ", and
  // PROP's body past its 12-byte header and "SND ". After those come the last 4,012 bytes, the
  // sound chunk's 12-byte header plus its 4,000 bytes. Nothing comes from DIIN or from the stored
  // sizes of FRM8 and PROP.
  const Bytes expected = concat({bytesOf(kDffIdentityLabel), bytesOf("FRM8"), bytesOf("DSD "), at(16, 32),
                                 bytesOf("PROP"), be(3, 8), bytesOf("SND "), at(prop + 16, propEnd),
                                 at(bytes.size() - 4012, bytes.size())});
  const Identity base = identity("base");
  ASSERT_EQ(base.error, "");
  EXPECT_TRUE(base.fed == expected);
}

TEST_F(DffIdentity, RefusesWhatItCannotVouchFor) {
  // When ffprobe exists, it confirms that the generated base and dst files decode as plain DSD and
  // as DST.
  if (haveTool("ffprobe")) {
    const auto codec = [&](const char* name) {
      return runCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + quoted(dir_ / name)).output;
    };
    EXPECT_EQ(codec("base.dff"), "dsd_msbf\n");
    EXPECT_EQ(codec("dst.dff"), "dst\n");
  }
  struct Case {
    const char* name;
    const char* sentence;
  };
  const Case cases[] = {
      {"prop-xxxx", "Invalid DFF Sound Property."},
      {"odd-no-pad", "DFF chunk exceeds its container."},
      {"spare-byte", "Invalid DFF chunk extent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sentences are compared exactly.
    EXPECT_EQ(identity(c.name).error, c.sentence);
  }

  Bytes riff = file("base");
  // copy_n takes the four letters without the literal's terminating NUL, overwriting the FRM8 id.
  std::copy_n("RIFF", 4, riff.begin());
  Bytes form = file("base");
  // Bytes 12 to 15 hold the form type, here replaced so the FRM8 id is right but the form is not
  // DSD.
  std::copy_n("WAVE", 4, form.begin() + 12);
  // An 18-byte form whose PROP body is only two bytes, too short to hold a four-byte property
  // type.
  Bytes tinyProp = concat({bytesOf("FRM8"), be(4 + 12 + 2, 8), bytesOf("DSD "), chunkHeader("PROP", 2), bytesOf("SN")});
  // One byte short of the 16-byte form header, which is refused with the same size sentence as an
  // oversized source.
  const Bytes fifteen(15, 0);
  for (const auto& [bytes, sentence] : std::vector<std::pair<Bytes, std::string>>{
           {riff, "Invalid DFF Form."},
           {form, "Invalid DFF Form."},
           {tinyProp, "Invalid DFF property container."},
           {fifteen, "DFF file size exceeds bounds."}}) {
    SCOPED_TRACE(sentence);
    MemorySource source(bytes);
    EXPECT_EQ(identityOf(source).error, sentence);
  }
  // One byte past kMaxInspectedSize is refused, so the size bound holds at the top as well as the
  // bottom.
  SparseSource huge(kMaxInspectedSize + 1);
  EXPECT_EQ(identityOf(huge).error, "DFF file size exceeds bounds.");
}

TEST_F(DffIdentity, NoticesAChangedSize) {
  const Bytes bytes = file("id3");
  MemorySource memory(bytes);
  // The probe wraps the file's bytes and is told to grow after its first read. The identity must
  // refuse rather than feed a file whose size moved.
  ProbeSource growing(memory);
  growing.growAfterFirstRead = 2;
  EXPECT_EQ(identityOf(growing).error, "DFF changed during verification.");
}

TEST_F(DffIdentity, ReadsAtMostOneMebibyteInsideTheFileAndStopsAtTheCancelFlag) {
  const fs::path big = dir_ / "big.dff";
  // Builds a file with 5,000,001 DSD sound bytes, large enough to need several reads.
  ASSERT_EQ(runCommand("python3 " + quoted(fs::path(TONEWRIGHT_INSPECTION_TESTS) / "../../../../scripts/dff_files.py") +
                       " dsd " + quoted(big) + " 5000001").status,
            0);
  const Bytes bytes = readFile(big);
  MemorySource memory(bytes);
  ProbeSource probe(memory);
  const Identity identity = identityOf(probe);
  EXPECT_EQ(identity.error, "");
  // Every read is at most 1 MiB (1,048,576 bytes), and the largest is exactly that. The sound
  // alone is about 4.77 such reads, hence more than five reads in all.
  EXPECT_EQ(probe.largestRead, std::size_t{1} << 20);
  // No read may reach past the end of the file.
  EXPECT_LE(probe.highestEnd, bytes.size());
  // Everything but the title and artist of DIIN is fed, with the label and the count and type of PROP.
  EXPECT_GT(identity.fed.size(), 5'000'000u);
  EXPECT_GT(probe.reads, 5u);

  // Raised before the start, or during the nth read: no read follows.
  for (std::size_t raiseAt : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(raiseAt);
    ProbeSource cancelled(memory);
    std::atomic_bool flag = raiseAt == 0;
    cancelled.beforeRead = [&](std::size_t reads, std::uint64_t, std::size_t) {
      if (reads + 1 == raiseAt) flag = true;
    };
    EXPECT_EQ(identityOf(cancelled, &flag).error, "Cancelled.");
    EXPECT_EQ(cancelled.reads, raiseAt);
  }
}

// A DSDIFF file whose one top-level chunk of id holds count empty sub-chunks of sub (or, at top level, count chunks).
Bytes manyChunks(std::string_view id, std::string_view sub, std::size_t count) {
  // Each empty sub-chunk is a 12-byte header with size 0. When id is empty they lie directly in
  // the form. The form size counts the four bytes of "DSD " plus the chunks.
  Bytes body;
  body.reserve(count * 12 + 64);
  const Bytes empty = chunkHeader(sub, 0);
  for (std::size_t i = 0; i < count; ++i) body.insert(body.end(), empty.begin(), empty.end());
  const Bytes chunks = id.empty() ? body : concat({chunkHeader(id, body.size()), body});
  return concat({bytesOf("FRM8"), be(4 + chunks.size(), 8), bytesOf("DSD "), chunks});
}

// Each bound is tried at its largest accepted count and one past it: 65,536 top-level COMT chunks,
// 1,000,000 DSTF frames and 2,000,002 DSTC chunks. For the accepted cases the trace sentence is
// empty.
TEST(DffIdentityBounds, CountsChunksSubChunksAndFrames) {
  struct Case {
    Bytes file;
    const char* sentence;
  };
  const Case cases[] = {
      {manyChunks("", "COMT", 65'536), ""},
      {manyChunks("", "COMT", 65'537), "DFF metadata chunk count exceeds bounds."},
      {manyChunks("DST ", "DSTF", 1'000'000), ""},
      {manyChunks("DST ", "DSTF", 1'000'001), "DFF DST frame count exceeds bounds."},
      {manyChunks("DST ", "DSTC", 2'000'002), ""},
      {manyChunks("DST ", "DSTC", 2'000'003), "DFF DST chunk count exceeds bounds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    MemorySource source(c.file);
    EXPECT_EQ(identityOf(source).error, c.sentence);
  }
}

#ifdef MEDIA_PROBE
TEST_F(DffIdentity, SurvivesATitleEditByTheTagLibrary) {
  for (const char* name : {"base", "id3", "dst"}) {
    SCOPED_TRACE(name);
    const fs::path edited = dir_ / (std::string(name) + "-edited.dff");
    fs::copy_file(dir_ / (std::string(name) + ".dff"), edited);
    // The media probe rewrites the copy's title through its plan argument. 2>&1 puts its
    // complaints into the assertion message.
    const Command run =
        runCommand(std::string(MEDIA_PROBE) + " " + quoted(edited) + " --plan '{\"title\":\"Edited title\"}' 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    // The edit must really have changed the file's bytes, or the equality below would prove
    // nothing.
    ASSERT_FALSE(readFile(edited) == file(name));
    const Identity before = identity(name);
    const Identity after = identityOfFile(edited);
    EXPECT_EQ(after.error, "");
    // The identity of the untouched original must equal that of the edited copy.
    EXPECT_TRUE(after.fed == before.fed);
  }
}
#endif

}  // namespace
}  // namespace tonewright::inspection
