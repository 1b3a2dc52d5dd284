// The caller stream over a scripted callback: the exact calls made and each failure sentence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_stream.hpp"
#include "stream/stream.hpp"

namespace tesk::stream {
namespace {

using test::Call;
using test::FakeStream;
using Shown = std::vector<std::string>;

// Byte i is i*7+1 modulo 256, for example 0→1, 1→8, 37→4. Since 7 is odd, any 256 consecutive
// bytes differ, so a misplaced byte shows up.
FakeStream::Bytes counting(std::size_t n) {
  FakeStream::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

TEST(CallerStream, ReadExactLoopsOverShortReads) {
  FakeStream fake(counting(32));
  // max_io = 1 makes the fake answer one byte per read, so read_exact needs one call per byte.
  fake.max_io = 1;
  CallerStream stream(FakeStream::callback, fake.context(), false);
  std::uint8_t buffer[16] = {};
  ASSERT_TRUE(stream.read_exact(buffer, 16).ok());
  EXPECT_EQ(fake.calls().size(), 16u);
  EXPECT_EQ(FakeStream::Bytes(buffer, buffer + 16), counting(16));
  EXPECT_EQ(fake.shown()[15], "read 1");
  // A zero-length read_exact makes no callback call, so the call count stays at 16.
  EXPECT_TRUE(stream.read_exact(buffer, 0).ok());
  EXPECT_EQ(fake.calls().size(), 16u);
}

TEST(CallerStream, ReadFailuresHaveTheirSentences) {
  const struct {
    const char* name;
    std::int64_t answer;
    std::size_t stream_length;
    const char* message;
  } cases[] = {
      {"negative", -1, 32, "Caller stream operation failed or was cancelled"},
      {"more than asked", 5, 32, "Invalid read count"},
      {"stream ends early", 0, 10, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    FakeStream fake(counting(c.stream_length));
    // Only the scripted answer replaces the first read; a 0 answer means "act normally".
    if (c.answer != 0) fake.script = [&c](const Call&, std::size_t) { return std::optional<std::int64_t>(c.answer); };
    CallerStream stream(FakeStream::callback, fake.context(), false);
    std::uint8_t buffer[16] = {};
    // The "more than asked" case asks for 4 so that the scripted 5 exceeds it. The short stream
    // answers 10 and then 0, which is the fill sentence.
    const auto read = stream.read_exact(buffer, c.answer == 5 ? 4 : 16);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), c.message) << c.name;
  }
}

TEST(CallerStream, ShortStreamLeavesItsBytesConsumed) {
  FakeStream fake(counting(10));
  CallerStream stream(FakeStream::callback, fake.context(), false);
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(stream.read_exact(buffer, 16).error(), "failed to fill whole buffer");
  // Consumed bytes are not rewound: the second read asks for the remaining 6, gets 0, and the
  // position stays at 10.
  EXPECT_EQ(fake.position(), 10u);
  EXPECT_EQ(fake.shown(), (Shown{"read 16", "read 6"}));
}

TEST(CallerStream, ReadOnlyStreamRefusesWritesBeforeAnyCall) {
  FakeStream fake(counting(4));
  CallerStream stream(FakeStream::callback, fake.context(), false);
  const std::uint8_t bytes[2] = {1, 2};
  EXPECT_EQ(stream.write_all(bytes, 2).error(), "Read-only stream");
  EXPECT_EQ(stream.set_len(1).error(), "Read-only stream");
  MediaStream media(stream);
  EXPECT_EQ(media.write_all(bytes, 2).error(), "Read-only stream");
  // No recorded call shows the writable check comes before the callback, and that MediaStream adds
  // no call either.
  EXPECT_TRUE(fake.calls().empty());
}

TEST(CallerStream, WriteFailuresHaveTheirSentences) {
  const struct {
    std::int64_t answer;
    const char* message;
  } cases[] = {
      {0, "failed to write whole buffer"},
      {4, "Invalid write count"},
      {-7, "Caller stream operation failed or was cancelled"},
  };
  for (const auto& c : cases) {
    FakeStream fake;
    // The script answers every write: 0 means no progress, 4 exceeds the 3 asked, and -7 is a
    // failure. Each case stops after one call.
    fake.script = [&c](const Call&, std::size_t) { return std::optional<std::int64_t>(c.answer); };
    CallerStream stream(FakeStream::callback, fake.context(), true);
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(stream.write_all(bytes, 3).error(), c.message);
    EXPECT_EQ(fake.calls().size(), 1u);
  }
}

TEST(CallerStream, WriteAllLoopsOverShortWrites) {
  FakeStream fake;
  fake.max_io = 2;
  CallerStream stream(FakeStream::callback, fake.context(), true);
  const auto bytes = counting(5);
  ASSERT_TRUE(stream.write_all(bytes.data(), bytes.size()).ok());
  // With max_io = 2, the 5 bytes go as 2, 2 and 1, and each call asks for everything still left.
  EXPECT_EQ(fake.shown(), (Shown{"write 5", "write 3", "write 1"}));
  EXPECT_EQ(fake.data(), bytes);
}

TEST(CallerStream, SeeksPassOriginInTheLengthArgument) {
  FakeStream fake(counting(20));
  CallerStream stream(FakeStream::callback, fake.context(), true);
  EXPECT_EQ(*stream.seek(SeekFrom::end(0)), 20u);
  EXPECT_EQ(*stream.seek(SeekFrom::start(7)), 7u);
  EXPECT_EQ(*stream.stream_position(), 7u);
  ASSERT_TRUE(stream.seek_relative(-3).ok());
  EXPECT_EQ(*stream.seek(SeekFrom::end(-2)), 18u);
  ASSERT_TRUE(stream.rewind().ok());
  EXPECT_EQ(*stream.stream_len(), 20u);
  ASSERT_TRUE(stream.set_len(12).ok());
  ASSERT_TRUE(stream.flush().ok());
  // Origin codes are 0 for start, 1 for end and 2 for current. stream_position shows as "seek 2
  // 0", and seek_relative(-3) from 7 lands at 4. End -2 of 20 is 18.
  EXPECT_EQ(fake.shown(), (Shown{"seek 1 0", "seek 0 7", "seek 2 0", "seek 2 -3", "seek 1 -2", "seek 0 0", "size",
                                 "setlen 12", "flush"}));
  EXPECT_EQ(fake.data().size(), 12u);
}

TEST(CallerStream, PositionsAbove63BitsAreRefusedBeforeAnyCall) {
  FakeStream fake;
  CallerStream stream(FakeStream::callback, fake.context(), true);
  // 2^63 is one past the int64 maximum; too_large - 1 is the largest value accepted and passed on.
  const std::uint64_t too_large = std::uint64_t{1} << 63;
  EXPECT_EQ(stream.seek(SeekFrom::start(too_large)).error(), "number too large to fit in target type");
  EXPECT_EQ(stream.set_len(too_large).error(), "number too large to fit in target type");
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_TRUE(stream.seek(SeekFrom::start(too_large - 1)).ok());
}

TEST(CallerStream, EveryNegativeAnswerIsTheCancellationSentence) {
  FakeStream fake;
  // Every op is answered with -1, so each method must map it to the one sentence.
  fake.script = [](const Call&, std::size_t) { return std::optional<std::int64_t>(-1); };
  CallerStream stream(FakeStream::callback, fake.context(), true);
  const std::string message = "Caller stream operation failed or was cancelled";
  EXPECT_EQ(stream.seek(SeekFrom::start(0)).error(), message);
  EXPECT_EQ(stream.stream_position().error(), message);
  EXPECT_EQ(stream.stream_len().error(), message);
  EXPECT_EQ(stream.set_len(0).error(), message);
  EXPECT_EQ(stream.flush().error(), message);
  EXPECT_EQ(stream.rewind().error(), message);
}

// A caller's callback declares the length argument signed, like the offset.
std::int64_t record_lengths(void* ctx, std::uint32_t op, std::int64_t, std::uint8_t*, std::int64_t len) {
  static_cast<std::vector<std::int64_t>*>(ctx)->push_back(len);
  // Reads (op 0) answer 0, meaning end of stream; every other op answers 3.
  return op == 0 ? 0 : 3;
}

TEST(CallerStream, CallbackTakesASignedLength) {
  std::vector<std::int64_t> lengths;
  CallerStream stream(record_lengths, &lengths, true);
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(stream.read(buffer, 4).value(), 0u);
  EXPECT_EQ(stream.seek(SeekFrom::end(-1)).value(), 3u);
  EXPECT_EQ(stream.stream_len().value(), 3u);
  // The recorded lengths are 4 for the read, 1 for the End origin code, and 0 for size.
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{4, 1, 0}));
}

TEST(ReadingPatterns, ByteReaderReadsOneByteAtATime) {
  FakeStream fake(counting(2));
  CallerStream stream(FakeStream::callback, fake.context(), false);
  MediaStream media(stream);
  // Two dereferences: one for the Result, one for the optional byte.
  EXPECT_EQ(**read_byte(media), counting(2)[0]);
  EXPECT_EQ(**read_byte(media), counting(2)[1]);
  EXPECT_FALSE(read_byte(media)->has_value());
  // The third read is at the end and answers 0, which becomes nullopt rather than an error.
  EXPECT_EQ(fake.shown(), (Shown{"read 1", "read 1", "read 1"}));

  FakeStream greedy(counting(8));
  // Answering 2 to a one-byte read is an invalid count, not a byte.
  greedy.script = [](const Call&, std::size_t) { return std::optional<std::int64_t>(2); };
  CallerStream over(FakeStream::callback, greedy.context(), false);
  EXPECT_EQ(read_byte(over).error(), "Invalid read count");
}

TEST(ReadingPatterns, LimitedViewReadsAsEndOfStreamWhenItsBudgetIsSpent) {
  FakeStream fake(counting(10));
  CallerStream stream(FakeStream::callback, fake.context(), false);
  LimitedReader view(stream, 3);
  std::uint8_t buffer[4] = {};
  // The first read asks min(4, 3) = 3. Then the spent budget answers 0 without calling the stream,
  // so the fill fails with 3 bytes kept.
  EXPECT_EQ(view.read_exact(buffer, 4).error(), "failed to fill whole buffer");
  EXPECT_EQ(FakeStream::Bytes(buffer, buffer + 3), counting(3));
  EXPECT_EQ(view.remaining(), 0u);
  EXPECT_EQ(fake.shown(), (Shown{"read 3"}));
  // Once the budget is spent, reads return 0 and make no further callback call.
  EXPECT_EQ(*view.read(buffer, 4), 0u);
  EXPECT_EQ(fake.calls().size(), 1u);
}

TEST(ReadingPatterns, ReadToEndCollectsShortReads) {
  FakeStream fake(counting(300000));
  // Reads of 7000 bytes under 64 KiB steps shrink the vector back after each read. The loop ends
  // on the first 0, after 299995 bytes.
  fake.max_io = 7000;
  CallerStream stream(FakeStream::callback, fake.context(), false);
  ASSERT_TRUE(stream.seek(SeekFrom::start(5)).ok());
  const auto all = read_to_end(stream);
  ASSERT_TRUE(all.ok());
  const auto expected = counting(300000);
  EXPECT_EQ(*all, FakeStream::Bytes(expected.begin() + 5, expected.end()));
}

}  // namespace
}  // namespace tesk::stream
