// The layout reader: each refusal at its boundary, the warnings in their order, and what is read.
#include <gtest/gtest.h>

#include <functional>

#include "dsf_test_support.hpp"

namespace tesk::dsf {
namespace {

using namespace testing;
namespace fx = test::id3fx;

// The exact warning sentences, listed in the order the reader is expected to give them.
constexpr const char* kWarnTotal = "Declared DSF size disagrees with physical file; metadata is read only";
constexpr const char* kWarnVersion = "Unknown DSF version/reserved data retained read only";
constexpr const char* kWarnChannel = "Unknown/mismatched DSF channel type retained read only";
constexpr const char* kWarnOutside = "Unmodeled DSF bytes outside Data/ID3 retained read only";
constexpr const char* kWarnTrailing = "Additional/unmodeled DSF trailing metadata retained read only";
// Unsigned subtraction wraps modulo 2^64, so this is 2^64 - 32767.
constexpr std::uint64_t kTwoTo64Minus32767 = 0 - std::uint64_t{32767};

// One case: shape edits the DsfShape before it is built, bytes edits the built file, an empty
// error means the file must parse, and warnings must match exactly, in order.
struct Row {
  const char* name;
  std::function<void(DsfShape&)> shape;
  std::function<void(Bytes&)> bytes;  // applied to the built file
  std::string error;                  // empty: the file reads
  std::vector<std::string> warnings;
};

// Writes the low width bytes of value at offset at, least significant first.
void set_le(Bytes& file, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<Row> rows() {
  const auto none = [](DsfShape&) {};
  const auto keep = [](Bytes&) {};
  // Captured by the pointer rows, which place the pointer relative to the end of this tag.
  const Bytes tag = small_tag();
  // Boundaries: the header is 28 + 52 + 12 = 92 bytes, so 91 is too short; the DSD and fmt chunk
  // sizes must be exactly 28 and 52; a data size below its 12-byte header is invalid; and the
  // frequency limit is 50,000,000 inclusive. A 4096-byte block holds 32768 one-bit samples, so
  // 65537 samples need 3 blocks per channel. Rounding 2^64 - 32767 up by adding 32767 overflows,
  // while 2^64 - 32768 does not overflow but needs far more than 3 blocks.
  return {
      {"clean", none, keep, "", {}},
      {"length 91", none, [](Bytes& b) { b.resize(91); }, "DSF size exceeds bounds", {}},
      // 92 bytes pass the size check and stop at the block rule: one sample needs a block.
      {"length 92", [](DsfShape& s) { s.blocks = 0; s.tag.clear(); }, keep,
       "DSF sample count and padded Data size disagree", {}},
      {"DSD chunk size 29", [](DsfShape& s) { s.dsdChunkSize = 29; }, keep, "Invalid DSF chunk headers", {}},
      {"fmt id", [](DsfShape& s) { s.fmtId = "fmt_"; }, keep, "Invalid DSF chunk headers", {}},
      {"fmt chunk size 53", [](DsfShape& s) { s.fmtChunkSize = 53; }, keep, "Invalid DSF chunk headers", {}},
      {"data id", [](DsfShape& s) { s.dataId = "DATA"; }, keep, "Invalid DSF chunk headers", {}},
      {"format id 1", [](DsfShape& s) { s.formatId = 1; }, keep, "Unsupported DSF audio description", {}},
      {"0 channels", [](DsfShape& s) { s.channels = 0; s.blocks = 0; }, keep, "Unsupported DSF audio description", {}},
      {"7 channels", [](DsfShape& s) { s.channels = 7; s.channelType = 7; }, keep,
       "Unsupported DSF audio description", {}},
      {"6 channels", [](DsfShape& s) { s.channels = 6; }, keep, "", {}},
      {"2 bits per sample", [](DsfShape& s) { s.bits = 2; }, keep, "Unsupported DSF audio description", {}},
      {"8 bits per sample, same blocks", [](DsfShape& s) { s.bits = 8; }, keep, "", {}},
      {"block size 4095", [](DsfShape& s) { s.blockSize = 4095; }, keep, "Unsupported DSF audio description", {}},
      {"frequency 0", [](DsfShape& s) { s.frequency = 0; }, keep, "Unsupported DSF audio description", {}},
      {"frequency 50,000,001", [](DsfShape& s) { s.frequency = 50000001; }, keep,
       "Unsupported DSF audio description", {}},
      {"frequency 50,000,000", [](DsfShape& s) { s.frequency = 50000000; }, keep, "", {}},
      {"no samples", [](DsfShape& s) { s.samples = 0; s.blocks = 0; }, keep, "Unsupported DSF audio description", {}},
      {"data size 11", [](DsfShape& s) { s.dataSize = 11; }, keep, "Invalid DSF Data extent", {}},
      {"data size one past the stream", [](DsfShape& s) { s.dataSize = 12 + test::dsffx::sound_bytes(s) + s.tag.size() + 1; },
       keep, "Invalid DSF Data extent", {}},
      {"sample count 2^64 - 32767", [](DsfShape& s) { s.samples = kTwoTo64Minus32767; s.blocks = 3; }, keep,
       "DSF sample count overflow", {}},
      {"sample count 2^64 - 32768", [](DsfShape& s) { s.samples = kTwoTo64Minus32767 - 1; s.blocks = 3; }, keep,
       "DSF sample count and padded Data size disagree", {}},
      {"one block too many", [](DsfShape& s) { s.blocks = 4; }, keep, "DSF sample count and padded Data size disagree",
       {}},
      {"one block too few", [](DsfShape& s) { s.blocks = 2; }, keep, "DSF sample count and padded Data size disagree",
       {}},
      {"a partly filled last block", [](DsfShape& s) { s.samples = 32768 * 2 + 1; }, keep, "", {}},
      {"pointer inside the data", [](DsfShape& s) { s.pointer = test::dsffx::data_end(s) - 1; }, keep,
       "Invalid DSF metadata pointer", {}},
      {"pointer leaving 9 bytes", [tag](DsfShape& s) { s.pointer = test::dsffx::data_end(s) + tag.size() - 9; }, keep,
       "Invalid DSF metadata pointer", {}},
      {"pointer past the end", [tag](DsfShape& s) { s.pointer = test::dsffx::data_end(s) + tag.size() + 1; }, keep,
       "Invalid DSF metadata pointer", {}},
      {"pointer at a 10-byte tag", [](DsfShape& s) { s.tag = fx::tag(3, 0, {}); }, keep, "", {}},
      {"pointer to something else", [](DsfShape& s) { s.tag = test::bytes_of("TAG-------"); }, keep,
       "DSF metadata pointer does not reference ID3", {}},
      {"tag extent past the end", [tag](DsfShape& s) { s.tag = Bytes(tag.begin(), tag.end() - 1); }, keep,
       "Truncated DSF ID3", {}},
      {"tag version 5", [](DsfShape& s) { s.tag = fx::tag(5, 0, {}); }, keep, "Unsupported ID3 version/revision", {}},
      {"tag with a footer", [](DsfShape& s) { s.tag = fx::tag(4, 0x10, fx::v24_frame("TIT2", fx::latin1_text("F")), true); },
       keep, "", {}},
      {"total size off by one", [](DsfShape& s) { s.totalSize = test::dsffx::data_end(s) + s.tag.size() + 1; }, keep,
       "", {kWarnTotal}},
      {"version 2", [](DsfShape& s) { s.version = 2; }, keep, "", {kWarnVersion}},
      {"reserved 1", [](DsfShape& s) { s.reserved = 1; }, keep, "", {kWarnVersion}},
      {"type 5 with 4 channels", [](DsfShape& s) { s.channels = 4; s.channelType = 5; }, keep, "", {}},
      {"type 5 with 5 channels", [](DsfShape& s) { s.channels = 5; s.channelType = 5; }, keep, "", {kWarnChannel}},
      {"type 0", [](DsfShape& s) { s.channels = 1; s.channelType = 0; }, keep, "", {kWarnChannel}},
      {"type 8", [](DsfShape& s) { s.channels = 6; s.channelType = 8; }, keep, "", {kWarnChannel}},
      {"bytes between the data and the tag", [](DsfShape& s) { s.between = {0}; }, keep, "", {kWarnOutside}},
      {"pointer 0, ending at the data end", [](DsfShape& s) { s.tag.clear(); }, keep, "", {}},
      {"pointer 0 with bytes after the data", [](DsfShape& s) { s.tag.clear(); s.after = {0}; }, keep, "",
       {kWarnOutside}},
      {"pointer 0 before a tag", [](DsfShape& s) { s.pointer = 0; }, keep, "", {kWarnOutside}},
      {"zero bytes after the tag", [](DsfShape& s) { s.after = Bytes(100, 0); }, keep, "", {}},
      {"one non-zero byte after the tag", [](DsfShape& s) { s.after = {0, 0, 1, 0}; }, keep, "", {kWarnTrailing}},
      {"all five, in checking order",
       [](DsfShape& s) {
         // A declared total of 5 disagrees with any built file; reserved 9 trips the version
         // warning; and channel type 3 mismatches the default channel count.
         s.totalSize = 5;
         s.reserved = 9;
         s.channelType = 3;
         // A byte between the data and the tag is outside-bytes; a non-zero byte after the tag is
         // trailing. Only non-zero trailing bytes warn.
         s.between = {7};
         s.after = {0xFF};
       },
       keep, "", {kWarnTotal, kWarnVersion, kWarnChannel, kWarnOutside, kWarnTrailing}},
      {"the header checked before the pointer", [](DsfShape& s) { s.formatId = 1; s.pointer = 1; }, keep,
       "Unsupported DSF audio description", {}},
      {"the pointer checked before the warnings", [](DsfShape& s) { s.version = 0; s.pointer = 1; }, keep,
       "Invalid DSF metadata pointer", {}},
      {"block rule holds for 8 bits", [](DsfShape& s) { s.bits = 8; s.samples = 4096 * 8; s.blocks = 1; }, keep, "",
       {}},
  };
}

// Every row starts from the default tagged shape, so each row changes just what its name says.
TEST(DsfReader, GivesItsErrorOrExactlyItsWarnings) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    DsfShape shape = tagged();
    row.shape(shape);
    Bytes file = test::dsffx::dsf_file(shape);
    row.bytes(file);
    const auto layout = parse_bytes(file);
    if (!row.error.empty()) {
      ASSERT_FALSE(layout.ok());
      EXPECT_EQ(layout.error(), row.error);
      continue;
    }
    ASSERT_TRUE(layout.ok()) << layout.error();
    EXPECT_EQ(layout->warnings, row.warnings);
    // Read-only is set exactly when there is at least one warning; error rows never reach this
    // check.
    EXPECT_EQ(layout->readOnly, !row.warnings.empty());
  }
}

// A wrong magic is not reported separately; it shares the chunk-header error with the size and id
// faults.
TEST(DsfReader, WrongMagicIsAChunkHeaderFault) {
  DsfShape shape = tagged();
  shape.dsdId = "DSF ";
  const auto layout = parse_bytes(test::dsffx::dsf_file(shape));
  ASSERT_FALSE(layout.ok());
  EXPECT_EQ(layout.error(), "Invalid DSF chunk headers");
}

TEST(DsfReader, LayoutOfATaggedFileAndOfOneWithoutPointer) {
  DsfShape shape = tagged();
  shape.after = {0, 0};
  const Bytes file = test::dsffx::dsf_file(shape);
  const auto layout = parse_bytes(file);
  ASSERT_TRUE(layout.ok()) << layout.error();
  // streamSize covers the whole file. metadata holds everything from the pointer to the end,
  // including the two trailing zeros, while id3Extent counts only the tag.
  EXPECT_EQ(layout->streamSize, file.size());
  EXPECT_EQ(layout->metadataOffset, test::dsffx::data_end(shape));
  EXPECT_EQ(layout->id3Extent, shape.tag.size());
  Bytes metadata = shape.tag;
  metadata.insert(metadata.end(), {0, 0});
  EXPECT_EQ(layout->metadata, metadata);

  // With no tag, the metadata offset still reports the data end, and the extent and region are
  // empty.
  shape.tag.clear();
  shape.after.clear();
  const auto bare = parse_bytes(test::dsffx::dsf_file(shape));
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->metadataOffset, test::dsffx::data_end(shape));
  EXPECT_EQ(bare->id3Extent, 0u);
  EXPECT_TRUE(bare->metadata.empty());
}

// The region limit is 16 MiB of tag plus its header: a tag of exactly that extent is read, one more byte is not.
TEST(DsfReader, MetadataRegionIsBoundedBeforeItIsRead) {
  // A 16777216-byte body plus the 10-byte tag header gives 16777226, the largest region the reader
  // accepts.
  const std::uint32_t largest = 16777216;
  DsfShape shape = tagged(fx::tag(4, 0, Bytes(largest, 0)));
  const Bytes file = test::dsffx::dsf_file(shape);
  ASSERT_EQ(file.size() - test::dsffx::data_end(shape), 16777226u);
  const auto layout = parse_bytes(file);
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->id3Extent, 16777226u);

  // One more byte is refused after only the 92-byte header is read: the region length comes from
  // the stream size, not from a read. Calls with op 0 are the reads summed here.
  Bytes longer = file;
  longer.push_back(0);
  test::FakeStream fake(longer);
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  const auto refused = parse_dsf(stream);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "DSF metadata exceeds 16 MiB");
  std::uint64_t read = 0;
  for (const auto& call : fake.calls()) read += call.op == 0 ? call.len : 0;
  EXPECT_EQ(read, 92u);
}

// Only the header and the region from the pointer to the end are read; the sound data never is.
TEST(DsfReader, ReadsOnlyTheHeaderAndTheMetadataRegion) {
  DsfShape shape = tagged();
  // 40 blocks per channel make the sound large, yet the expected trace skips it with a single seek
  // from the header to the data end.
  shape.samples = 32768 * 40;
  const Bytes file = test::dsffx::dsf_file(shape);
  test::FakeStream fake(file);
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  ASSERT_TRUE(parse_dsf(stream).ok());
  std::vector<std::string> shown = fake.shown();
  EXPECT_EQ(shown, (std::vector<std::string>{"size", "seek 0 0", "read 92",
                                             "seek 0 " + std::to_string(test::dsffx::data_end(shape)),
                                             "read " + std::to_string(shape.tag.size())}));
}

TEST(DsfReader, StreamsAbove4GiBAreRefusedAndExactly4GiBIsRead) {
  // A sparse stream: the header is patched in, the rest reads as zeros. One channel of blocks fills it exactly.
  const std::uint64_t four_gib = std::uint64_t{4} << 30;
  // Here blocks = 2^20 - 1, so data_end = 92 + (2^32 - 4096) = 4294963292. The tag body is then
  // 4096 - 92 - 10 = 3994 bytes, and the file ends exactly at 4 GiB.
  const std::uint64_t blocks = (four_gib >> 12) - 1;  // leaves room for a 4004-byte tag
  DsfShape shape;
  shape.channels = 1;
  shape.samples = blocks * 32768;
  const std::uint64_t data_end = 92 + blocks * 4096;
  const Bytes tag = fx::tag(4, 0, Bytes(four_gib - data_end - 10, 0));
  shape.pointer = data_end;
  shape.totalSize = four_gib;
  // With no blocks the builder writes only the header, so the data chunk size at offset 84 is
  // patched to 12 + blocks * 4096 by hand.
  shape.blocks = 0;  // the header only; the sound is the sparse stream's zeros
  Bytes header = test::dsffx::dsf_file(shape);
  set_le(header, 84, 12 + blocks * 4096, 8);
  ASSERT_EQ(header.size(), 92u);

  auto fake = test::FakeStream::sparse(four_gib);
  fake.patch(0, header);
  fake.patch(data_end, tag);
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  const auto layout = parse_dsf(stream);
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_TRUE(layout->warnings.empty());

  // One byte past 4 GiB is refused on the size alone, so no tag patch is needed.
  auto larger = test::FakeStream::sparse(four_gib + 1);
  larger.patch(0, header);
  stream::CallerStream large_stream(FakeStream::callback, larger.context(), false);
  const auto refused = parse_dsf(large_stream);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "DSF size exceeds bounds");
}

TEST(DsfReader, StreamFailuresGiveTheStreamSentence) {
  const Bytes file = test::dsffx::dsf_file(tagged());
  // Each op number in turn is made to return -1, and every failure surfaces as the same stream
  // sentence.
  for (std::uint32_t failing : {3u, 2u, 0u}) {
    SCOPED_TRACE(failing);
    test::FakeStream fake(file);
    fake.script = [failing](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
      if (call.op == failing) return -1;
      return std::nullopt;
    };
    stream::CallerStream stream(FakeStream::callback, fake.context(), false);
    const auto layout = parse_dsf(stream);
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(layout.error(), "Caller stream operation failed or was cancelled");
  }
}

TEST(DsfReadStreamSpan, ReadsExactlyOrSaysWhy) {
  test::FakeStream fake(test::bytes_of("0123456789"));
  // Each callback moves at most 3 bytes, so the 7-byte span at offset 2 needs several reads that
  // read_stream_span must join.
  fake.max_io = 3;
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  auto read = read_stream_span(stream, 2, 7);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(test::text_of(*read), "2345678");
  // Offset 8 plus 3 bytes runs past the 10-byte stream, so the read comes up short.
  const auto short_read = read_stream_span(stream, 8, 3);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error(), "failed to fill whole buffer");
  const std::size_t calls = fake.calls().size();
  // An offset of 2^63 does not fit a signed 64-bit value. It is refused without calling the
  // stream, so the call count stays the same.
  const auto far = read_stream_span(stream, std::uint64_t{1} << 63, 1);
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "Caller stream operation failed or was cancelled");
  EXPECT_EQ(fake.calls().size(), calls);  // refused before the callback is asked
}

}  // namespace
}  // namespace tesk::dsf
