// In-place range replacement: the four cases in their exact call order, long tails both ways, the growth's appended
// zeros and back-to-front move, the refusals, over the scripted stream and over a real file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_stream.hpp"
#include "file_stream.hpp"
#include "stream/stream.hpp"
#include "stream_bytes.hpp"
#include "support.hpp"

namespace tesk::stream {
namespace {

using test::FakeStream;
using Shown = std::vector<std::string>;

constexpr std::uint64_t kMiB = 1 << 20;

struct RangeCase {
  const char* name;
  std::uint64_t prefix;     // bytes before the range
  std::uint64_t range;      // bytes replaced
  std::uint64_t tail;       // bytes behind the range
  std::size_t replacement;  // new bytes
};

// The four cases on a 100-byte stream, then long tails in both directions.
constexpr RangeCase kRangeCases[] = {
    {"same size", 10, 10, 80, 10},   {"growth to 115", 10, 10, 80, 25},
    {"shrink to 93", 10, 10, 80, 3}, {"range at the end, to 50", 40, 60, 0, 10},
    {"long tail grows", 10, 10, 200000, 25}, {"long tail shrinks", 10, 10, 200000, 3},
};

// Wraps the fake as a CallerStream and then a MediaStream, the stream type splice_stream_range
// takes.
Status splice(FakeStream& fake, bool writable, std::uint64_t start, std::uint64_t end, const Bytes& bytes) {
  CallerStream caller(FakeStream::callback, fake.context(), writable);
  MediaStream stream(caller);
  return splice_stream_range(stream, start, end, bytes);
}

TEST(splice_stream_range, EveryCaseLeavesTheExpectedBytesWhateverTheCallbackServesPerCall) {
  // With max_io 1 every read and write is served one byte per call, so only looping until the
  // whole buffer is done gives the right bytes.
  for (const std::uint64_t max_io : {std::uint64_t{1}, kMiB}) {
    for (const auto& c : kRangeCases) {
      const Bytes original = pattern(c.prefix + c.range + c.tail, 1);
      const Bytes replacement = pattern(c.replacement, 2);
      FakeStream fake(original);
      fake.max_io = max_io;
      const auto done = splice(fake, true, c.prefix, c.prefix + c.range, replacement);
      ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
      const Bytes expected = spliced(original, c.prefix, c.range, replacement);
      // The size is checked first so a length mismatch stops the case before the byte comparisons.
      ASSERT_EQ(fake.data().size(), expected.size()) << c.name << " at " << max_io;
      // The moved bytes: the old tail sits right behind the new bytes.
      EXPECT_TRUE(std::equal(original.end() - static_cast<std::ptrdiff_t>(c.tail), original.end(),
                             fake.data().begin() + static_cast<std::ptrdiff_t>(c.prefix + c.replacement)))
          << c.name << " at " << max_io;
      EXPECT_EQ(fake.data(), expected) << c.name << " at " << max_io;
    }
  }
}

// Traced on 100 bytes: growing 10..20 into 25 first appends 15 zeros at the end, reads the 80-byte
// tail at 20 and writes it at 35, then writes the new bytes at 10; shrinking into 3 moves the tail
// to 13 and cuts to 93 before writing. Unlike replace_stream_span there is no flush and no
// read-back, and a range at the end needs no tail move, cutting only when it shrinks.
TEST(splice_stream_range, ShortCasesMakeExactlyTheseCalls) {
  const struct {
    const char* name;
    std::uint64_t start, end;
    std::size_t n;
    Shown calls;
  } cases[] = {
      {"same size: only the new bytes", 10, 20, 10, {"size", "seek 0 10", "write 10"}},
      {"range at the end: no buffer, cut after writing", 40, 100, 10, {"size", "seek 0 40", "write 10", "setlen 50"}},
      {"range at the end growing: no cut", 90, 100, 20, {"size", "seek 0 90", "write 20"}},
      {"growth: zeros appended, tail moved from the back",
       10,
       20,
       25,
       {"size", "seek 1 0", "write 15", "seek 0 20", "read 80", "seek 0 35", "write 80", "seek 0 10", "write 25"}},
      {"shrink: tail moved from the front, then cut",
       10,
       20,
       3,
       {"size", "seek 0 20", "read 80", "seek 0 13", "write 80", "setlen 93", "seek 0 10", "write 3"}},
  };
  for (const auto& c : cases) {
    FakeStream fake(pattern(100, 3));
    ASSERT_TRUE(splice(fake, true, c.start, c.end, pattern(c.n, 4)).ok()) << c.name;
    EXPECT_EQ(fake.shown(), c.calls) << c.name;
  }
}

TEST(splice_stream_range, GrowthAppendsZerosInBufferPiecesThenMovesTheTailFromTheBackWithoutFlushing) {
  const std::uint64_t growth = 100000;
  const std::uint64_t tail = 200000;
  const Bytes original = pattern(20 + tail, 5);
  FakeStream fake(original);
  const Bytes replacement = pattern(10 + growth, 6);
  // The range 10..20 becomes 100010 bytes, growing the stream by 100000.
  ASSERT_TRUE(splice(fake, true, 10, 20, replacement).ok());
  EXPECT_EQ(fake.data(), spliced(original, 10, 10, replacement));

  const auto& calls = fake.calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(test::show(calls[0]), "size");
  EXPECT_EQ(test::show(calls[1]), "seek 1 0");
  std::size_t i = 2;
  std::uint64_t appended = 0;
  // After size and the seek to the end, the writes that follow are the appended zeros: each
  // flagged as zeros, none over kSpliceBufferSize, together the growth.
  for (; i < calls.size() && calls[i].op == 1; ++i) {
    EXPECT_TRUE(calls[i].zeros);
    EXPECT_LE(calls[i].len, kSpliceBufferSize);
    appended += calls[i].len;
  }
  EXPECT_EQ(appended, growth);
  // Then seek/read/seek/write per piece, from the last piece down to the range's end.
  std::int64_t previous = static_cast<std::int64_t>(20 + tail);
  std::uint64_t moved = 0;
  // The last two calls write the 100010 new bytes at 10, so the tail pieces fill the calls
  // between.
  const std::size_t last_move = calls.size() - 2;  // the new bytes' seek and write come last
  // Each tail piece is seek, read, seek, write: it ends where the previous piece began and is
  // written growth bytes higher, so the pieces walk down from 200020 to the range's end at 20.
  for (; i + 4 <= last_move; i += 4) {
    ASSERT_EQ(calls[i].op, 2u);
    ASSERT_EQ(calls[i + 1].op, 0u);
    ASSERT_EQ(calls[i + 3].op, 1u);
    EXPECT_LT(calls[i].offset, previous);
    EXPECT_EQ(calls[i].offset + static_cast<std::int64_t>(calls[i + 1].len), previous);
    EXPECT_EQ(calls[i + 2].offset, calls[i].offset + static_cast<std::int64_t>(growth));
    EXPECT_LE(calls[i + 1].len, kSpliceBufferSize);
    previous = calls[i].offset;
    moved += calls[i + 1].len;
  }
  EXPECT_EQ(previous, 20);
  EXPECT_EQ(moved, tail);
  EXPECT_EQ(i, last_move);
  const Shown shown = fake.shown();
  EXPECT_EQ(Shown(shown.end() - 2, shown.end()), (Shown{"seek 0 10", "write 100010"}));
  // The growth never flushes: no call has op 5, the flush.
  for (const auto& call : calls) EXPECT_NE(call.op, 5u);
}

// A range end past the 100-byte length is refused after the size query, a start above the end
// before any call; either way the data is unchanged.
TEST(splice_stream_range, RefusalsTouchNothing) {
  const Bytes original = pattern(100, 7);
  const struct {
    const char* name;
    std::uint64_t start, end;
    std::size_t n;
    const char* message;
    Shown calls;
  } cases[] = {
      {"end beyond the stream", 10, 101, 5, "range extends beyond file length", {"size"}},
      {"end before start", 20, 10, 5, "range start exceeds range end", {}},
  };
  for (const auto& c : cases) {
    FakeStream fake(original);
    const auto done = splice(fake, true, c.start, c.end, pattern(c.n, 8));
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error(), c.message) << c.name;
    EXPECT_EQ(fake.shown(), c.calls) << c.name;
    EXPECT_EQ(fake.data(), original) << c.name;
  }
}

TEST(splice_stream_range, ReadOnlyStreamRefusesTheFirstWrite) {
  const Bytes original = pattern(100, 9);
  for (const auto& c : kRangeCases) {
    // Only the 100-byte cases; the long-tail ones are skipped here.
    if (c.prefix + c.range + c.tail != 100) continue;
    FakeStream fake(original);
    const auto done = splice(fake, false, c.prefix, c.prefix + c.range, pattern(c.replacement, 10));
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error(), kReadOnlyStream) << c.name;
    EXPECT_EQ(fake.data(), original) << c.name;
    // The refusal comes before any write (op 1) or set length (op 4) reaches the fake, so even the
    // growth's zero appending never starts.
    for (const auto& call : fake.calls()) EXPECT_TRUE(call.op != 1 && call.op != 4) << c.name;
  }
}

TEST(splice_stream_range, FailingCallsGiveTheStreamMessage) {
  // Each of the five operations a shrink uses fails in turn with -1, and every one must surface as
  // kStreamFailed rather than a message of its own.
  for (const std::uint32_t failing_op : {3u, 2u, 0u, 1u, 4u}) {
    FakeStream fake(pattern(100, 11));
    fake.script = [failing_op](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
      if (call.op == failing_op) return -1;
      return std::nullopt;
    };
    // A shrink uses every operation: size, seek, read, write and set length.
    const auto done = splice(fake, true, 10, 20, pattern(3, 12));
    ASSERT_FALSE(done.ok()) << failing_op;
    EXPECT_EQ(done.error(), kStreamFailed) << failing_op;
  }
}

// The same cases on a file on disk, at one byte and 1 MiB per call, compared with cmp against the
// expected bytes written beside it.
TEST(splice_stream_range_on_file, EveryCaseOnACopyOfARealFile) {
  if (!test::have_tool("cmp")) GTEST_SKIP() << "cmp not installed";
  test::TempDir dir;
  for (const std::uint64_t max_io : {std::uint64_t{1}, kMiB}) {
    for (const auto& c : kRangeCases) {
      const Bytes original = pattern(c.prefix + c.range + c.tail, 13);
      const Bytes replacement = pattern(c.replacement, 14);
      const auto copy = dir / "copy.bin";
      const auto expected = dir / "expected.bin";
      test::write_file(copy, original);
      test::write_file(expected, spliced(original, c.prefix, c.range, replacement));
      {
        // The scope closes the file before cmp reads it.
        test::FileStream file(copy, max_io);
        ASSERT_TRUE(file.is_open());
        CallerStream caller(test::FileStream::callback, file.context(), true);
        MediaStream stream(caller);
        const auto done = splice_stream_range(stream, c.prefix, c.prefix + c.range, replacement);
        ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
      }
      EXPECT_EQ(test::run("cmp -s '" + copy.string() + "' '" + expected.string() + "'"), 0)
          << c.name << " at " << max_io;
    }
  }
}

}  // namespace
}  // namespace tesk::stream
