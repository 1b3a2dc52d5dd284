// The elementary stream walk and the TTA check over streams ffmpeg encoded behind a hand-built ID3v2 tag, over
// hand-built frame headers, and over sources that change, fail or get cancelled under the walk.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>

#include "core/elementary.hpp"
#include "inspection_test_support.hpp"

namespace tonewright::inspection {
namespace {

using namespace test;

// Length of the hand-built ID3v2 tag placed before each stream. It is also the default offset at
// which the walk starts.
constexpr std::size_t kTagSize = 300;

// The four scan flags, written positionally in this order in every expectation.
struct Flags {
  bool ok, id3v1, trailing, ape;
};
// Also requires an empty error, so a flag check never passes on a refused scan.
void expectFlags(const ElementaryScanResult& result, Flags want) {
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.scan.ok, want.ok);
  EXPECT_EQ(result.scan.id3v1Trailer, want.id3v1);
  EXPECT_EQ(result.scan.trailingBytes, want.trailing);
  EXPECT_EQ(result.scan.apeV2Trailer, want.ape);
}
// A refusal must also leave every flag false.
void expectFailure(const ElementaryScanResult& result, const std::string& sentence) {
  EXPECT_EQ(result.error, sentence);
  EXPECT_FALSE(result.scan.ok || result.scan.id3v1Trailer || result.scan.trailingBytes || result.scan.apeV2Trailer);
}

// The offset defaults to the end of the leading tag. No cancel flag is passed.
ElementaryScanResult scan(const Bytes& file, std::string_view format, std::int64_t offset = kTagSize) {
  MemorySource source(file);
  return scanElementaryAudio(source, offset, format, nullptr);
}

Bytes header(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

// A length of 0 means no frame. Layer II is 144 × bit rate / sample rate, rounded down, plus one
// padding byte. For example, 144 × 128,000 / 44,100 gives 417, and 418 when padded. At 48 kHz and
// 384 kbit/s it is exactly 1,152. For AC-3 the size code picks a length in 16-bit words, so code 0
// at 44.1 kHz is 69 words, or 138 bytes. For E-AC-3 it is (size field + 1) × 2: field 3 gives 8
// bytes and 0x7FF gives 4,096.
TEST(ElementaryFrameLength, FollowsTheHeaderFieldsOfEachFormat) {
  struct Case {
    const char* what;
    Bytes header;
    const char* format;
    std::uint32_t length;
  };
  // The last cases show that seven header bytes are needed and that the format name must match in
  // exact case.
  const Case cases[] = {
      {"layer II 44.1 kHz 128 kbit/s, padded", header({0xFF, 0xFD, 0x82, 0xC4, 0, 0, 0}), "MP2", 418},
      {"layer II 44.1 kHz 128 kbit/s", header({0xFF, 0xFD, 0x80, 0xC4, 0, 0, 0}), "MP2", 417},
      {"layer II 48 kHz 384 kbit/s", header({0xFF, 0xFC, 0xE4, 0, 0, 0, 0}), "MP2", 1152},
      {"layer II MPEG-2 22.05 kHz 64 kbit/s", header({0xFF, 0xF5, 0x80, 0, 0, 0, 0}), "MP2", 417},
      {"layer II MPEG-2.5 8 kHz 8 kbit/s", header({0xFF, 0xE5, 0x18, 0, 0, 0, 0}), "MP2", 144},
      {"reserved version", header({0xFF, 0xED, 0x90, 0, 0, 0, 0}), "MP2", 0},
      {"layer III", header({0xFF, 0xFB, 0x90, 0, 0, 0, 0}), "MP2", 0},
      {"free bit rate", header({0xFF, 0xFD, 0x00, 0, 0, 0, 0}), "MP2", 0},
      {"bad bit rate", header({0xFF, 0xFD, 0xF0, 0, 0, 0, 0}), "MP2", 0},
      {"reserved sample rate", header({0xFF, 0xFD, 0x9C, 0, 0, 0, 0}), "MP2", 0},
      {"AC-3 44.1 kHz code 0", header({0x0B, 0x77, 0, 0, 0x40, 0x40, 0}), "AC3", 138},
      {"AC-3 44.1 kHz code 1", header({0x0B, 0x77, 0, 0, 0x41, 0x40, 0}), "AC3", 140},
      {"AC-3 48 kHz 640 kbit/s", header({0x0B, 0x77, 0, 0, 0x25, 0x40, 0}), "AC3", 2560},
      {"AC-3 32 kHz 32 kbit/s", header({0x0B, 0x77, 0, 0, 0x80, 0x40, 0}), "AC3", 192},
      {"AC-3 reserved sample rate", header({0x0B, 0x77, 0, 0, 0xC0, 0x40, 0}), "AC3", 0},
      {"AC-3 size code 38", header({0x0B, 0x77, 0, 0, 0x26, 0x40, 0}), "AC3", 0},
      {"AC-3 bitstream 11", header({0x0B, 0x77, 0, 0, 0x00, 0x58, 0}), "AC3", 0},
      {"E-AC-3 size field 0", header({0x0B, 0x77, 0x00, 0x00, 0, 0x80, 0}), "EAC3", 2},
      {"E-AC-3 size field 2", header({0x0B, 0x77, 0x00, 0x02, 0, 0x80, 0}), "EAC3", 6},
      {"E-AC-3 size field 3", header({0x0B, 0x77, 0x00, 0x03, 0, 0x80, 0}), "EAC3", 8},
      {"E-AC-3 largest", header({0x0B, 0x77, 0x07, 0xFF, 0, 0x58, 0}), "EAC3", 4096},
      {"E-AC-3 half rate", header({0x0B, 0x77, 0x00, 0x10, 0xE0, 0x80, 0}), "EAC3", 34},
      {"E-AC-3 reserved half rate", header({0x0B, 0x77, 0x00, 0x10, 0xF0, 0x80, 0}), "EAC3", 0},
      {"E-AC-3 stream type 3", header({0x0B, 0x77, 0xC0, 0x10, 0, 0x80, 0}), "EAC3", 0},
      {"E-AC-3 bitstream 17", header({0x0B, 0x77, 0x00, 0x10, 0, 0x88, 0}), "EAC3", 0},
      {"AC-3 read as E-AC-3", header({0x0B, 0x77, 0, 0, 0x41, 0x40, 0}), "EAC3", 0},
      {"six bytes", header({0xFF, 0xFD, 0x90, 0xC4, 0, 0}), "MP2", 0},
      {"another format", header({0xFF, 0xFD, 0x90, 0xC4, 0, 0, 0}), "MP3", 0},
      {"format compared exactly", header({0xFF, 0xFD, 0x90, 0xC4, 0, 0, 0}), "mp2", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elementaryFrameLength(c.header, c.format), c.length) << c.what;
  }
}

class EncodedStream : public ::testing::TestWithParam<const char*> {};

TEST_P(EncodedStream, WalksEveryFrameAndClassifiesWhatFollows) {
  if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not available";
  const std::string codec = GetParam();
  std::string format = codec;
  // Upper-cases through unsigned char so toupper gets a valid argument. This turns "mp2" into the
  // "MP2" the walk compares exactly.
  for (char& c : format) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  TempDir dir;
  const Bytes stream = ffmpegStream(dir.path(), codec);
  ASSERT_FALSE(stream.empty());
  const Bytes file = concat({id3v2Tag(kTagSize), stream});
  writeFile(dir / "tagged", file);
  // ffprobe's packet count is the reference that the walk's frame count must equal.
  const long packets = ffprobePackets(dir / "tagged");
  ASSERT_GT(packets, 1);

  const ElementaryScanResult plain = scan(file, format);
  expectFlags(plain, {true, false, false, false});
  EXPECT_EQ(plain.frames, static_cast<std::uint64_t>(packets));
  // audioEnd is an absolute offset, so it includes the leading tag.
  EXPECT_EQ(plain.audioEnd, file.size());

  const ElementaryScanResult tail = scan(concat({file, id3v1Tail()}), format);
  expectFlags(tail, {true, true, false, false});
  // A real 128-byte ID3v1 tail is reported as such and is not counted as audio.
  EXPECT_EQ(tail.audioEnd, file.size());
  const ElementaryScanResult other = scan(concat({file, id3v1Tail(false)}), format);
  // 128 bytes that are no tag are reported only as trailing bytes, after the same frames.
  expectFlags(other, {true, false, true, false});
  EXPECT_EQ(other.frames, plain.frames);
  // A tail shorter than 128 bytes is no ID3v1 tag, only bytes after the frames.
  expectFlags(scan(concat({file, bytesOf("TAG and less")}), format), {true, false, true, false});

  // Cutting ten bytes leaves the last frame short of its header's length.
  expectFailure(scan(Bytes(file.begin(), file.end() - 10), format), "Truncated elementary audio frame.");
  expectFailure(scan(file, format, static_cast<std::int64_t>(file.size())), "Invalid elementary audio extent.");
  expectFailure(scan(file, format, -1), "Invalid elementary audio extent.");
  // Starting one byte inside the tag finds no frame sync there. The same refusal answers an
  // unknown format name.
  expectFailure(scan(file, format, kTagSize - 1), "No matching elementary audio frame after the leading tag.");
  expectFailure(scan(file, "AAC"), "No matching elementary audio frame after the leading tag.");

  // A damaged header after good frames ends the walk there.
  Bytes damaged = file;
  // The index is kTagSize + audioEnd / 2 − kTagSize / 2, which equals (kTagSize + audioEnd) / 2,
  // the byte midway through the audio. Flipping it may or may not hit a header, so the frame-count
  // check below applies only when trailing bytes are reported.
  damaged[kTagSize + plain.audioEnd / 2 - kTagSize / 2] ^= 0xFF;
  const ElementaryScanResult cut = scan(damaged, format);
  if (cut.scan.trailingBytes) {
    EXPECT_TRUE(cut.scan.ok);
    EXPECT_LT(cut.frames, plain.frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodedStream, ::testing::Values("mp2", "ac3", "eac3"));

TEST(ElementaryWalk, FramesShorterThanAHeaderAreNoFrames) {
  // Size fields 0, 1 and 2 give 2-, 4- and 6-byte lengths, each shorter than the 8 bytes each
  // frame occupies here.
  for (std::uint8_t sizeField : {0, 1, 2}) {
    SCOPED_TRACE(int{sizeField});
    const Bytes frame = {0x0B, 0x77, 0x00, sizeField, 0, 0x80, 0, 0};
    expectFailure(scan(concat({frame, frame, frame}), "EAC3", 0),
                  "No matching elementary audio frame after the leading tag.");
    const Bytes good = {0x0B, 0x77, 0x00, 0x03, 0, 0x80, 0, 0};
    // After one good 8-byte frame, the short frames are not walked but reported as trailing bytes.
    expectFlags(scan(concat({good, frame, frame}), "EAC3", 0), {true, false, true, false});
  }
}

TEST(ElementaryWalk, Ac3ScannedAsEac3FindsNoFrame) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  TempDir dir;
  const Bytes stream = ffmpegStream(dir.path(), "ac3");
  ASSERT_FALSE(stream.empty());
  // AC-3 frames do not satisfy the E-AC-3 header check, so the walk refuses just as the header
  // table's "AC-3 read as E-AC-3" case gives length 0.
  expectFailure(scan(concat({id3v2Tag(kTagSize), stream}), "EAC3"),
                "No matching elementary audio frame after the leading tag.");
}

// E-AC-3 frames of an even length from 8 bytes, count of them, made on demand.
class SyntheticFrames final : public ByteSource {
 public:
  // Size field length / 2 − 1 makes (field + 1) × 2 equal length, so 8 gives field 3 and 10 gives
  // field 4. The size is count × length, for example 2,000,000 × 8 = 16,000,000 bytes.
  explicit SyntheticFrames(std::uint64_t count, std::uint8_t length = 8)
      : size_(count * length), length_(length), frame_{0x0B, 0x77, 0x00, static_cast<std::uint8_t>(length / 2 - 1),
                                                       0x00, 0x80} {}
  std::int64_t size() override { return static_cast<std::int64_t>(size_); }
  Read readAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (into.size() > largestRead) largestRead = into.size();
    // Clamping the offset to the size keeps the subtraction from wrapping, so a read at or past
    // the end returns zero bytes.
    const std::size_t count = std::min<std::uint64_t>(into.size(), size_ - std::min(offset, size_));
    for (std::size_t i = 0; i < count; ++i) {
      // Each byte is computed from its position within its frame. Header bytes come first and the
      // rest are zeros, so no buffer of the whole stream exists.
      const std::uint64_t at = (offset + i) % length_;
      into[i] = at < frame_.size() ? frame_[at] : 0;
    }
    return {Status::ok, count};
  }
  // The reads never fail, so there is never device text to report.
  std::string error() const override { return {}; }
  // The largest request seen, which the tests compare with the walk's window size.
  std::size_t largestRead = 0;

 private:
  std::uint64_t size_;
  std::uint64_t length_;
  std::array<std::uint8_t, 6> frame_;
};

TEST(ElementaryWalk, AllowsTwoMillionFramesAndNoMore) {
  SyntheticFrames most(2'000'000);
  const ElementaryScanResult passed = scanElementaryAudio(most, 0, "EAC3", nullptr);
  expectFlags(passed, {true, false, false, false});
  EXPECT_EQ(passed.frames, 2'000'000u);
  // The walk never asks for more than 65,536 bytes at once.
  EXPECT_EQ(most.largestRead, 65'536u);

  SyntheticFrames more(2'000'001);
  // One frame past two million is refused, not walked.
  expectFailure(scanElementaryAudio(more, 0, "EAC3", nullptr), "Elementary audio frame count exceeds bounds.");
}

TEST(ElementaryWalk, ReadsOnlyWhenTheNextHeaderLeavesTheWindow) {
  // 10-byte frames: the header at 65,530 reaches past the first window, so the next window starts there, and so on
  // every 65,530 bytes of the 1,000,000.
  SyntheticFrames frames(100'000, 10);
  ProbeSource probe(frames);
  const ElementaryScanResult result = scanElementaryAudio(probe, 0, "EAC3", nullptr);
  expectFlags(result, {true, false, false, false});
  EXPECT_EQ(result.frames, 100'000u);
  // Windows start every 65,530 bytes, so 1,000,000 / 65,530 ≈ 15.26 needs 16 reads. The last
  // window starts at 982,950.
  EXPECT_EQ(probe.reads, 16u);
  EXPECT_EQ(probe.largestRead, 65'536u);
}

TEST(ElementaryWalk, StopsAtTheCancelFlagWithoutAnotherRead) {
  SyntheticFrames frames(1'000);
  ProbeSource probe(frames);
  probe.maxRead = 7;  // one read a frame
  std::atomic_bool flag = false;
  // The hook sets the flag just before the tenth read. That read completes and the flag then stops
  // the walk, so ten reads are expected, not eleven.
  probe.beforeRead = [&](std::size_t reads, std::uint64_t, std::size_t) {
    if (reads == 9) flag = true;
  };
  expectFailure(scanElementaryAudio(probe, 0, "EAC3", &flag), "Cancelled.");
  EXPECT_EQ(probe.reads, 10u);
}

TEST(ElementaryWalk, NoticesASizeChangeDuringTheWalk) {
  SyntheticFrames frames(100);
  ProbeSource probe(frames);
  // Growth after the first read must be caught during the walk, not after it.
  probe.growAfterFirstRead = 1;
  expectFailure(scanElementaryAudio(probe, 0, "EAC3", nullptr), "Elementary audio changed during inspection.");
}

// A source whose reads fail: at the seek with its own text, or in the read.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(Status status) : status_(status) {}
  // A fixed size of 1,000 bytes, while every read returns the given status with no bytes.
  std::int64_t size() override { return 1000; }
  Read readAt(std::uint64_t, std::span<std::uint8_t>) override { return {status_, 0}; }
  std::string error() const override { return "Device went away"; }

 private:
  Status status_;
};

TEST(ElementaryWalk, ReportsTheDeviceTextForAFailedSeekAndASentenceForAFailedRead) {
  FailingSource seek(ByteSource::Status::seekFailed);
  // For a failed seek, the source's own text is passed through unchanged.
  expectFailure(scanElementaryAudio(seek, 0, "MP2", nullptr), "Device went away");
  FailingSource read(ByteSource::Status::readFailed);
  expectFailure(scanElementaryAudio(read, 0, "MP2", nullptr), "Cannot read complete elementary frame headers.");
  // An oversized source is refused as an extent error before any frame is read.
  SparseSource beyond(kMaxInspectedSize + 1);
  expectFailure(scanElementaryAudio(beyond, 0, "MP2", nullptr), "Invalid elementary audio extent.");
}

// --- TTA ---------------------------------------------------------------------------------------------------------

std::uint32_t le32(const Bytes& b, std::size_t at) {
  // Little-endian 32-bit fields, as used by both the TTA header and the APEv2 tag.
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}
void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct TtaFile {
  Bytes stream;            // TTA header, seek table and frames
  // Both forms keep the same items, so they differ only in whether the header is present.
  Bytes apeWithHeader;     // ffmpeg's APEv2 tag
  Bytes apeWithoutHeader;  // the same items and footer, the header left out
};

// ffmpeg's TTA of three seconds with its APEv2 tag, taken apart.
TtaFile ttaFromFfmpeg(const fs::path& dir) {
  // The title and artist give the APEv2 tag items to check. Three seconds give three frames.
  const Bytes file = ffmpegStream(dir, "tta", "-metadata title=Sine -metadata artist=Tone", 3);
  if (file.size() < 64) return {};
  std::size_t header = file.size();
  // The first "APETAGEX" is the tag's header, since the header precedes the items and the footer.
  for (std::size_t i = 0; i + 8 <= file.size(); ++i) {
    if (std::memcmp(&file[i], "APETAGEX", 8) == 0) {
      header = i;
      break;
    }
  }
  // An empty result, with no header found or no room for a 32-byte header and a 32-byte footer,
  // makes SetUp fail.
  if (header + 64 > file.size()) return {};
  TtaFile out;
  out.stream.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header));
  out.apeWithHeader.assign(file.begin() + static_cast<std::ptrdiff_t>(header), file.end());
  // Dropping the first 32 bytes removes the header and leaves the items and the footer.
  out.apeWithoutHeader.assign(out.apeWithHeader.begin() + 32, out.apeWithHeader.end());
  // The footer is the last 32 bytes. Its flags are at offset 20, little-endian, so byte 23 holds
  // the top bit that is cleared here.
  out.apeWithoutHeader[out.apeWithoutHeader.size() - 32 + 23] &= 0x7F;  // the footer no longer announces a header
  return out;
}

class Tta : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not available";
    tta_ = ttaFromFfmpeg(dir_.path());
    ASSERT_FALSE(tta_.stream.empty()) << "ffmpeg wrote no TTA file with an APEv2 tag";
    // Bits 31 and 29 set in the header's flags is the starting point that the flag edits in the
    // other tests assume.
    ASSERT_EQ(le32(tta_.apeWithHeader, 20), 0xA0000000u) << "expected ffmpeg's header flags";
  }
  // The stream sits after the leading tag, and after is appended behind it. The check starts at
  // kTagSize.
  ElementaryScanResult inspect(const Bytes& after, const Bytes& stream) const {
    const Bytes file = concat({id3v2Tag(kTagSize), stream, after});
    MemorySource source(file);
    return inspectTta(source, kTagSize, nullptr);
  }
  ElementaryScanResult inspect(const Bytes& after) const { return inspect(after, tta_.stream); }

  TempDir dir_;
  TtaFile tta_;
};

TEST_F(Tta, CountsFramesAsFfprobeDoesAndFindsTheTrailers) {
  writeFile(dir_ / "tagged.tta", concat({id3v2Tag(kTagSize), tta_.stream, tta_.apeWithHeader}));
  const long packets = ffprobePackets(dir_ / "tagged.tta");
  // Three seconds gave ffprobe three packets, which the TTA check must count too.
  ASSERT_EQ(packets, 3);

  const ElementaryScanResult plain = inspect({});
  expectFlags(plain, {true, false, false, false});
  EXPECT_EQ(plain.frames, 3u);
  // The end lies before any tag that follows, so trailers are not counted as audio.
  EXPECT_EQ(plain.audioEnd, kTagSize + tta_.stream.size());
  // Through the common entry too.
  const Bytes file = concat({id3v2Tag(kTagSize), tta_.stream});
  MemorySource source(file);
  expectFlags(scanElementaryAudio(source, kTagSize, "TTA", nullptr), {true, false, false, false});

  struct Case {
    const char* what;
    Bytes after;
    Flags flags;
  };
  // APEv2 sets both the trailing and the APEv2 flags, with or without its header. An ID3v1 tail
  // alone is not trailing. Any other byte before the APEv2 tag or the ID3v1 tag hides it, leaving
  // only trailing bytes.
  const Case cases[] = {
      {"ffmpeg's APEv2", tta_.apeWithHeader, {true, false, true, true}},
      {"ffmpeg's APEv2 and an ID3v1 tail", concat({tta_.apeWithHeader, id3v1Tail()}), {true, true, true, true}},
      {"APEv2 without header", tta_.apeWithoutHeader, {true, false, true, true}},
      {"APEv2 without header and an ID3v1 tail", concat({tta_.apeWithoutHeader, id3v1Tail()}), {true, true, true, true}},
      {"an ID3v1 tail alone", id3v1Tail(), {true, true, false, false}},
      {"128 bytes that are no tag", id3v1Tail(false), {true, false, true, false}},
      {"other bytes, then APEv2", concat({Bytes(5, 1), tta_.apeWithHeader}), {true, false, true, false}},
      {"other bytes, then an ID3v1 tail", concat({Bytes(5, 1), id3v1Tail()}), {true, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectFlags(inspect(c.after), c.flags);
  }
}

TEST_F(Tta, IgnoresAnApeTagItCannotVouchFor) {
  // Writes one 32-bit field at an offset within the header (from 0) or within the footer (from
  // size − 32).
  const auto edited = [&](std::size_t at, std::uint32_t value, bool fromFooter) {
    Bytes tag = tta_.apeWithHeader;
    putLe32(tag, (fromFooter ? tag.size() - 32 : 0) + at, value);
    return tag;
  };
  const Bytes& tag = tta_.apeWithHeader;
  struct Case {
    const char* what;
    Bytes tag;
  };
  Bytes badKey = tag;
  // Byte 32 + 8 is the first byte of the first item's key, after its 4-byte value size and 4-byte
  // flags. A zero there leaves the key empty.
  badKey[32 + 8] = 0;  // the first item's key ends at once
  Bytes extraItem = tag;
  // The item count at offset 16 is raised by one in both header and footer, so they still agree
  // but promise one item more than there are.
  putLe32(extraItem, 16, le32(tag, 16) + 1);
  putLe32(extraItem, tag.size() - 32 + 16, le32(tag, 16) + 1);
  Bytes reservedType = tag;
  // Flags 6 on the first item put 3 in its two type bits, a value that is reserved.
  putLe32(reservedType, 32 + 4, 6);
  const Case cases[] = {
      {"footer version 1000", edited(8, 1000, true)},
      {"footer size beyond the frames", edited(12, le32(tag, 12) + 1, true)},
      {"reserved footer flag", edited(20, 0x80000002u, true)},
      {"header flags without its own bit", edited(20, 0x80000000u, false)},
      {"header size differs", edited(12, le32(tag, 12) + 2, false)},
      {"a key of no bytes", badKey},
      {"one item more than there are", extraItem},
      {"reserved item type", reservedType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tag is then only trailing bytes, and an ID3v1 tail behind it is not recognized either.
    expectFlags(inspect(c.tag), {true, false, true, false});
    expectFlags(inspect(concat({c.tag, id3v1Tail()})), {true, false, true, false});
  }
}

TEST_F(Tta, RefusesBrokenHeadersTablesAndFrames) {
  // Puts the CRC of bytes [from, to) at to, so a change is refused for its content rather than for
  // a stale CRC.
  const auto withCrc = [](Bytes stream, std::size_t from, std::size_t to) {
    putLe32(stream, to, crc32(std::span(stream.data() + from, to - from)));
    return stream;
  };
  // The TTA header is 22 bytes with its CRC over bytes 0 to 17 stored at 18. The seek table of
  // three 4-byte sizes follows at 22, with its CRC at 34.
  const std::size_t table = 22;
  const std::size_t tableCrc = table + 3 * 4;
  Bytes rateFlipped = tta_.stream;
  // Changes the sample rate at bytes 10 to 13 without updating the CRC.
  rateFlipped[11] ^= 0x01;
  Bytes rateFixed = rateFlipped;
  // Byte 12 adds 0x10 × 65,536 = 1,048,576 to the rate. The header CRC is then recomputed, so only
  // the range refuses it.
  rateFixed[12] = 0x10;  // a sample rate over 1,000,000, with its CRC
  rateFixed = withCrc(rateFixed, 0, 18);
  Bytes frameOf3 = tta_.stream;
  // The second frame is set to 3 bytes, and the last frame gets one byte more than exists. Both
  // keep a valid table CRC.
  putLe32(frameOf3, table + 4, 3);
  Bytes longFrame = tta_.stream;
  putLe32(longFrame, table + 8, le32(longFrame, table + 8) + 1);
  Bytes badTableCrc = tta_.stream;
  badTableCrc[table] ^= 0x01;
  Bytes manyFrames = tta_.stream;
  // The 4-byte field at 14 set to its maximum implies more frames than the file can hold, and the
  // header CRC is kept valid.
  putLe32(manyFrames, 14, 0xFFFFFFFFu);
  Bytes formatTwo = tta_.stream;
  // The 2-byte field at 4 is set to 2, with the CRC fixed when the case is built.
  formatTwo[4] = 2;
  struct Case {
    const char* what;
    Bytes stream;
    const char* sentence;
  };
  const Case cases[] = {
      {"sample-rate byte flipped", rateFlipped, "Unsupported TTA PCM header or CRC."},
      {"sample rate out of range", rateFixed, "Unsupported TTA PCM header or CRC."},
      {"format 2", withCrc(formatTwo, 0, 18), "Unsupported TTA PCM header or CRC."},
      {"a frame of 3 bytes", withCrc(frameOf3, table, tableCrc), "Truncated TTA encoded frame."},
      {"the last frame beyond the end", withCrc(longFrame, table, tableCrc), "Truncated TTA encoded frame."},
      {"seek table CRC", badTableCrc, "Invalid TTA seek table CRC."},
      {"too many frames for the file", withCrc(manyFrames, 0, 18), "TTA seek table exceeds bounds."},
      {"no TTA1", concat({bytesOf("TTA2"), Bytes(tta_.stream.begin() + 4, tta_.stream.end())}), "Missing TTA1 header."},
      {"fewer than 26 bytes", Bytes(tta_.stream.begin(), tta_.stream.begin() + 25), "Invalid TTA header extent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectFailure(inspect({}, c.stream), c.sentence);
  }
  const Bytes file = concat({id3v2Tag(kTagSize), tta_.stream});
  MemorySource source(file);
  // Offsets of −1 and one past the file's end are refused as extent errors before any header read.
  expectFailure(inspectTta(source, -1, nullptr), "Invalid TTA header extent.");
  expectFailure(inspectTta(source, static_cast<std::int64_t>(file.size()) + 1, nullptr), "Invalid TTA header extent.");
}

TEST_F(Tta, NoticesASizeChangeAndTheCancelFlag) {
  const Bytes file = concat({id3v2Tag(kTagSize), tta_.stream, tta_.apeWithHeader});
  MemorySource memory(file);
  ProbeSource growing(memory);
  // Growth after the first read must be caught by the TTA check as well.
  growing.growAfterFirstRead = 1;
  expectFailure(inspectTta(growing, kTagSize, nullptr), "TTA changed during inspection.");

  // Raised during the header read, the seek table read and the APEv2 item read: the check stops before the seek
  // table, before the first frame and before the first item, with no further read.
  const std::size_t items = tta_.apeWithHeader.size() - 64;
  // The seek table read asks for three 4-byte sizes plus its 4-byte CRC, 16 bytes in all.
  const std::size_t tableBytes = 3 * 4 + 4;
  // Each request size is assumed to occur first in the read being targeted: 22 bytes for the
  // header, 16 for the table, and the tag minus its 64 header and footer bytes for the items.
  for (std::size_t length : {std::size_t{22}, tableBytes, items}) {
    SCOPED_TRACE(length);
    ProbeSource probe(memory);
    std::atomic_bool flag = false;
    std::size_t readsAtRaise = 0;
    // The flag rises once, on the first request of that size, and readsAtRaise records that read's
    // number.
    probe.beforeRead = [&](std::size_t reads, std::uint64_t, std::size_t asked) {
      if (asked == length && !flag) {
        flag = true;
        readsAtRaise = reads + 1;
      }
    };
    expectFailure(inspectTta(probe, kTagSize, &flag), "Cancelled.");
    // The read during which the flag rose is the last one made.
    EXPECT_EQ(probe.reads, readsAtRaise);
  }
}

}  // namespace
}  // namespace tonewright::inspection
