// Span replacement on a real file through a pread/pwrite callback, checked with cmp.
#include <gtest/gtest.h>

#include "file_stream.hpp"
#include "stream/stream.hpp"
#include "stream_bytes.hpp"
#include "support.hpp"

namespace tesk::stream {
namespace {

TEST(ReplaceStreamSpanOnFile, GrowsAndShrinksASpanInTheMiddleOfAWav) {
  // The test shells out to ffmpeg to make the WAV and to cmp to compare bytes, so it is skipped
  // rather than failed where either is absent.
  if (!test::have_tool("ffmpeg") || !test::have_tool("cmp")) GTEST_SKIP() << "ffmpeg or cmp not installed";
  test::TempDir dir;
  const auto source = dir / "source.wav";
  ASSERT_EQ(test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
                      "-ac 2 -c:a pcm_s16le -t 30 '" + source.string() + "'"),
            0);
  const Bytes original = test::read_file(source);
  // Thirty seconds of 16-bit stereo at 44100 Hz is about 5.3 MB of samples, so the offset near 2
  // MB below lands well inside the audio and leaves a long tail to move.
  ASSERT_GT(original.size(), 5u << 20);

  const auto copy = dir / "copy.wav";
  const auto expected = dir / "expected.wav";
  test::write_file(copy, original);

  Bytes grown_span(300 * 1024);
  for (std::size_t i = 0; i < grown_span.size(); ++i) grown_span[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const std::size_t offset = 2 * 1000 * 1000 + 1;
  const Bytes after_grow = spliced(original, offset, 4096, grown_span);
  {
    // The scope ends the FileStream before the file is written, compared or read again.
    test::FileStream file(copy);
    ASSERT_TRUE(file.is_open());
    CallerStream stream(test::FileStream::callback, file.context(), true);
    const auto done = replace_stream_span(stream, offset, 4096, grown_span);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(file.position(), offset + grown_span.size());
  }
  test::write_file(expected, after_grow);
  EXPECT_EQ(test::run("cmp -s '" + copy.string() + "' '" + expected.string() + "'"), 0);

  const Bytes shrunk_span{'t', 'e', 's', 'k'};
  // The shrink removes the 300 KiB written above plus the 10000 bytes behind it, and puts 4 bytes
  // in their place.
  const Bytes after_shrink = spliced(after_grow, offset, grown_span.size() + 10000, shrunk_span);
  {
    test::FileStream file(copy);
    CallerStream stream(test::FileStream::callback, file.context(), true);
    const auto done = replace_stream_span(stream, offset, grown_span.size() + 10000, shrunk_span);
    ASSERT_TRUE(done.ok()) << done.error();
  }
  test::write_file(expected, after_shrink);
  EXPECT_EQ(test::run("cmp -s '" + copy.string() + "' '" + expected.string() + "'"), 0);
  // Net size: minus 4096 plus 300 KiB from the grow, then minus 300 KiB and 10000 plus 4 from the
  // shrink.
  EXPECT_EQ(test::read_file(copy).size(), original.size() - 4096 - 10000 + 4);
}

}  // namespace
}  // namespace tesk::stream
