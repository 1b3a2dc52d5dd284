// Span replacement over a scripted callback: the exact call sequence, the chunk order of the tail move, the bounds
// and the read-back proof.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_stream.hpp"
#include "stream/stream.hpp"
#include "stream_bytes.hpp"

namespace tesk::stream {
namespace {

using test::Call;
using test::FakeStream;
using Shown = std::vector<std::string>;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kGiB4 = std::uint64_t{4} << 30;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct SequenceCase {
  const char* name;
  std::uint64_t offset;
  std::uint64_t old_length;
  std::string replacement;
  Shown calls;
};

// Traced on the 12-byte "0123456789AB": growing 2 bytes at 4 into 4 first sets the length to 14,
// then moves the 6-byte tail from 6 to 8, writes the new bytes at 4, flushes and reads them back;
// shrinking 4 bytes into 1 moves the tail from 8 to 5 before cutting to 9, so no tail byte is lost
// to the cut. An empty replacement writes and reads back nothing but still seeks.
TEST(ReplaceStreamSpan, MakesExactlyTheseCalls) {
  const SequenceCase cases[] = {
      {"grow",
       4,
       2,
       "wxyz",
       {"size", "setlen 14", "seek 0 6", "read 6", "seek 0 8", "write 6", "seek 0 4", "write 4", "flush",
        "seek 0 4", "read 4"}},
      {"shrink",
       4,
       4,
       "z",
       {"size", "seek 0 8", "read 4", "seek 0 5", "write 4", "setlen 9", "seek 0 4", "write 1", "flush", "seek 0 4",
        "read 1"}},
      {"equal", 4, 2, "zz", {"size", "seek 0 4", "write 2", "flush", "seek 0 4", "read 2"}},
      {"append at end", 12, 0, "!", {"size", "setlen 13", "seek 0 12", "write 1", "flush", "seek 0 12", "read 1"}},
      {"empty for empty", 3, 0, "", {"size", "seek 0 3", "flush", "seek 0 3"}},
      {"remove all after offset", 10, 2, "", {"size", "setlen 10", "seek 0 10", "flush", "seek 0 10"}},
  };
  for (const auto& c : cases) {
    const Bytes original = text("0123456789AB");
    FakeStream fake(original);
    CallerStream stream(FakeStream::callback, fake.context(), true);
    const Bytes replacement = text(c.replacement);
    const auto done = replace_stream_span(stream, c.offset, c.old_length, replacement);
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    EXPECT_EQ(fake.shown(), c.calls) << c.name;
    EXPECT_EQ(fake.data(), spliced(original, c.offset, c.old_length, replacement)) << c.name;
    // Because the read-back comes last, the stream is left just past the replacement.
    EXPECT_EQ(fake.position(), c.offset + replacement.size()) << c.name;
  }
}

// The (position, length) of every tail read, in call order.
std::vector<std::pair<std::int64_t, std::uint64_t>> tail_reads(const FakeStream& fake, std::size_t readback) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> out;
  const auto& calls = fake.calls();
  // Starts at 1 to look one call back, and stops before the last readback calls so the read-back
  // read is not counted as part of the tail move.
  for (std::size_t i = 1; i + readback < calls.size(); ++i) {
    // A read (op 0) right after a seek (op 2) is a tail read: the seek gives its position, the
    // read its length.
    if (calls[i].op == 0 && calls[i - 1].op == 2) out.emplace_back(calls[i - 1].offset, calls[i].len);
  }
  return out;
}

TEST(ReplaceStreamSpan, MovesALongTailInMegabyteChunksInTheSafeDirection) {
  const std::uint64_t offset = 1000;
  const std::uint64_t old_length = 100;
  // A 2.5 MiB tail splits into two full 1 MiB chunks and one half chunk; growing starts with the
  // chunk that ends at the tail's end, at t + 1.5 MiB.
  const std::uint64_t tail = 5 * kMiB / 2;
  const std::int64_t t = offset + old_length;
  const Bytes original = pattern(offset + old_length + tail, 1);
  using P = std::pair<std::int64_t, std::uint64_t>;
  const struct {
    const char* name;
    std::size_t new_length;
    std::vector<P> reads;
  } cases[] = {
      {"grow: back to front", 300, {{t + 3 * kMiB / 2, kMiB}, {t + kMiB / 2, kMiB}, {t, kMiB / 2}}},
      {"shrink: front to back", 10, {{t, kMiB}, {t + kMiB, kMiB}, {t + 2 * kMiB, kMiB / 2}}},
  };
  for (const auto& c : cases) {
    FakeStream fake(original);
    CallerStream stream(FakeStream::callback, fake.context(), true);
    const Bytes replacement = pattern(c.new_length, 2);
    ASSERT_TRUE(replace_stream_span(stream, offset, old_length, replacement).ok()) << c.name;
    EXPECT_EQ(fake.data(), spliced(original, offset, old_length, replacement)) << c.name;
    // Growing moves the tail to higher offsets, so it is copied back to front and no chunk is
    // overwritten before it is read; shrinking moves it lower, so front to back.
    EXPECT_EQ(tail_reads(fake, 1), c.reads) << c.name;
  }
}

TEST(ReplaceStreamSpan, CallbackServingSmallPiecesStillMovesEveryByte) {
  const Bytes original = pattern(3 * kMiB + 17, 4);
  for (const std::size_t new_length : {std::size_t{5000}, std::size_t{3}}) {
    FakeStream fake(original);
    // Each callback call serves at most 65539 bytes, which does not divide the 1 MiB chunks, so
    // partial reads and writes land mid-chunk and must be continued.
    fake.max_io = 65536 + 3;
    CallerStream stream(FakeStream::callback, fake.context(), true);
    const Bytes replacement = pattern(new_length, 5);
    ASSERT_TRUE(replace_stream_span(stream, 77, 1000, replacement).ok());
    EXPECT_EQ(fake.data(), spliced(original, 77, 1000, replacement));
  }
}

// Bounds are checked against the 12-byte stream after only the size call: offset + old_length may
// reach the end but not pass it, and a replacement may be up to exactly 16 MiB.
TEST(ReplaceStreamSpan, RefusesSpansOutsideTheStagingBounds) {
  const struct {
    const char* name;
    std::uint64_t offset;
    std::uint64_t old_length;
    std::size_t replacement;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"span past end", 5, 10, 1, "Replacement span exceeds staging bounds"},
      {"offset past end", 13, 0, 1, "Replacement span exceeds staging bounds"},
      {"replacement over 16 MiB", 0, 0, 16 * kMiB + 1, "Replacement span exceeds staging bounds"},
      {"replacement of 16 MiB", 0, 12, 16 * kMiB, nullptr},
      {"span up to the end", 5, 7, 1, nullptr},
  };
  for (const auto& c : cases) {
    FakeStream fake(text("0123456789AB"));
    CallerStream stream(FakeStream::callback, fake.context(), true);
    const auto done = replace_stream_span(stream, c.offset, c.old_length, Bytes(c.replacement, 0x5A));
    if (c.message == nullptr) {
      EXPECT_TRUE(done.ok()) << c.name << ": " << done.error();
      continue;
    }
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error(), c.message) << c.name;
    EXPECT_EQ(fake.shown(), Shown{"size"}) << c.name;
  }
}

// Sizes of exactly 4 GiB are accepted, whether already there or reached by growing one byte; a
// stream over 4 GiB is refused outright, and an edit that would make a 4 GiB stream one byte
// longer is refused before any seek.
TEST(ReplaceStreamSpan, FourGibibyteStreamsWithoutStorage) {
  const Bytes four = text("abcd");
  {
    auto fake = FakeStream::sparse(kGiB4);
    CallerStream stream(FakeStream::callback, fake.context(), true);
    const auto done = replace_stream_span(stream, kGiB4 - 4, 4, four);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(fake.shown(), (Shown{"size", "seek 0 " + std::to_string(kGiB4 - 4), "write 4", "flush",
                                   "seek 0 " + std::to_string(kGiB4 - 4), "read 4"}));
  }
  {
    auto fake = FakeStream::sparse(kGiB4 - 1);
    CallerStream stream(FakeStream::callback, fake.context(), true);
    ASSERT_TRUE(replace_stream_span(stream, kGiB4 - 1, 0, Bytes{1}).ok());
    EXPECT_EQ(fake.shown()[1], "setlen " + std::to_string(kGiB4));
  }
  {
    auto fake = FakeStream::sparse(kGiB4 + 1);
    CallerStream stream(FakeStream::callback, fake.context(), true);
    EXPECT_EQ(replace_stream_span(stream, 0, 4, four).error(), "Replacement span exceeds staging bounds");
    EXPECT_EQ(fake.shown(), Shown{"size"});
  }
  {
    auto fake = FakeStream::sparse(kGiB4);
    CallerStream stream(FakeStream::callback, fake.context(), true);
    EXPECT_EQ(replace_stream_span(stream, kGiB4 - 3, 3, four).error(), "Edited stream exceeds 4 GiB");
    EXPECT_EQ(fake.shown(), Shown{"size"});
  }
}

TEST(ReplaceStreamSpan, ReadOnlyStreams) {
  {
    FakeStream fake(text("0123456789AB"));
    CallerStream stream(FakeStream::callback, fake.context(), false);
    EXPECT_EQ(replace_stream_span(stream, 4, 2, text("wxyz")).error(), "Read-only stream");
    EXPECT_EQ(fake.shown(), Shown{"size"});
  }
  {
    FakeStream fake(text("0123456789AB"));
    CallerStream stream(FakeStream::callback, fake.context(), false);
    // An equal-size replacement needs no length change, so it gets as far as the seek and is
    // refused only at its write, leaving the data unchanged; the grow above is refused straight
    // after size.
    EXPECT_EQ(replace_stream_span(stream, 4, 2, text("zz")).error(), "Read-only stream");
    EXPECT_EQ(fake.shown(), (Shown{"size", "seek 0 4"}));
    EXPECT_EQ(fake.data(), text("0123456789AB"));
  }
}

TEST(ReplaceStreamSpan, ReadBackCatchesACallbackThatIgnoresWrites) {
  FakeStream fake(text("0123456789AB"));
  // Every write is answered with its full length in place of the fake, so each write reports
  // success while the bytes stay as they were, and only the read-back comparison can notice.
  fake.script = [](const Call& call, std::size_t) -> std::optional<std::int64_t> {
    if (call.op == 1) return static_cast<std::int64_t>(call.len);
    return std::nullopt;
  };
  CallerStream stream(FakeStream::callback, fake.context(), true);
  EXPECT_EQ(replace_stream_span(stream, 2, 3, text("xyz")).error(), "Exact staged span readback failed");
}

TEST(ReplaceStreamSpan, StreamFailuresPassThroughUnchanged) {
  const struct {
    const char* name;
    // A script sees each call and its index; returning a value answers the call with it, and
    // nullopt lets the fake serve it normally.
    std::function<std::optional<std::int64_t>(const Call&, std::size_t)> script;
    const char* message;
  } cases[] = {
      {"cancelled after the first call",
       [](const Call&, std::size_t i) { return i > 0 ? std::optional<std::int64_t>(-1) : std::nullopt; },
       "Caller stream operation failed or was cancelled"},
      {"size fails", [](const Call&, std::size_t) { return std::optional<std::int64_t>(-1); },
       "Caller stream operation failed or was cancelled"},
      {"read overcounts",
       [](const Call& c, std::size_t) {
         return c.op == 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(c.len) + 1) : std::nullopt;
       },
       "Invalid read count"},
      {"write stalls",
       [](const Call& c, std::size_t) { return c.op == 1 ? std::optional<std::int64_t>(0) : std::nullopt; },
       "failed to write whole buffer"},
      {"flush fails",
       [](const Call& c, std::size_t) { return c.op == 5 ? std::optional<std::int64_t>(-1) : std::nullopt; },
       "Caller stream operation failed or was cancelled"},
  };
  // Every case uses the grow of 3 bytes at 2 into 4, so size, setlen, seek, read, write and flush
  // are all reached; a read returning more than asked and a write returning 0 get their own
  // messages, while -1 from any call gives the generic stream failure.
  for (const auto& c : cases) {
    FakeStream fake(text("0123456789AB"));
    fake.script = c.script;
    CallerStream stream(FakeStream::callback, fake.context(), true);
    const auto done = replace_stream_span(stream, 2, 3, text("wxyz"));
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace tesk::stream
