/*
 * Pins the ZIP metadata checks to the boundaries where they refuse: the end-record window, the
 * directory's bounds and entry count, short local-header and descriptor buffers, and overlapping
 * member spans. Each case compares the exact error string, so it also fixes which check refuses
 * first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zip_metadata/zip_metadata.hpp"

namespace tesk::zip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty end record (no entries, no comment) at the end of size bytes.
Bytes empty_end_record(std::size_t size) {
  // Zero apart from the signature, so the entry counts, directory size, offset and comment length
  // all read 0.
  Bytes bytes(size, 0);
  const std::size_t at = size - 22;
  bytes[at] = 0x50;
  bytes[at + 1] = 0x4B;
  bytes[at + 2] = 0x05;
  bytes[at + 3] = 0x06;
  return bytes;
}

TEST(ZipEndRecord, TailMustBeTheWholeWindow) {
  const Bytes record = empty_end_record(22);
  // A 22-byte archive passes the size checks but fails on geometry, since zero entries is too few.
  // 23 claimed bytes against a 22-byte tail fails because the tail must equal the smaller of the
  // archive size and the window. 21 bytes is below the smallest archive.
  EXPECT_EQ(find_end_record(record, 22).error(), "Invalid ZIP end-record directory geometry");
  EXPECT_EQ(find_end_record(record, 23).error(), "Invalid ZIP end-record buffer/size");
  EXPECT_EQ(find_end_record(Bytes(21, 0), 21).error(), "Invalid ZIP end-record buffer/size");
  // A 65,557-byte tail is the full window: it is accepted for an archive of exactly 536,870,912
  // bytes (512 MiB) and refused one byte above. A 65,558-byte tail never equals the window.
  const Bytes window = empty_end_record(65'557);
  EXPECT_EQ(find_end_record(window, 536'870'913).error(), "Invalid ZIP end-record buffer/size");
  EXPECT_EQ(find_end_record(window, 536'870'912).error(), "Invalid ZIP end-record directory geometry");
  EXPECT_EQ(find_end_record(Bytes(65'558, 0), 70'000).error(), "Invalid ZIP end-record buffer/size");
}

TEST(ZipDirectory, BoundsAreCheckedBeforeAnyEntry) {
  const Bytes directory(100, 0);
  struct Case {
    const char* what;
    std::size_t directory_size;
    std::uint64_t offset, archive, entries;
  };
  // The first four break the size or offset checks, and 1 or 4,097 entries lie outside the allowed
  // count, so all are refused before any byte of the directory is read.
  const Case cases[] = {
      {"archive over 512 MiB", 100, 0, 536'870'913, 2},
      {"empty directory", 0, 0, 1000, 2},
      {"directory past the archive", 100, 950, 1000, 2},
      {"offset past the archive", 100, 1001, 1000, 2},
      {"one entry", 100, 0, 1000, 1},
      {"4,097 entries", 100, 0, 1000, 4097},
  };
  for (const Case& c : cases) {
    auto result = parse_zip_metadata(Bytes(c.directory_size, 0), c.offset, c.archive, c.entries, kAudioLimit,
                                     kGraphicsLimit);
    EXPECT_EQ(result.error(), "ZIP directory exceeds package bounds") << c.what;
  }
  // 8,388,609 bytes, one past 8 MiB, is refused as a directory even though the archive is large
  // enough to hold it.
  auto large = parse_zip_metadata(Bytes(8'388'609, 0), 0, 9'000'000, 2, kAudioLimit, kGraphicsLimit);
  EXPECT_EQ(large.error(), "ZIP directory exceeds package bounds");
  // With bounds and count valid the walk starts, and the zero signature of the first header stops
  // it.
  auto walked = parse_zip_metadata(directory, 0, 1000, 2, kAudioLimit, kGraphicsLimit);
  EXPECT_EQ(walked.error(), "Invalid ZIP directory signature/count");
}

TEST(ZipChecks, ShortBuffersAreRefused) {
  ZipMember member;
  member.name = "song.mp3";
  member.flags = kFlagDataDescriptor;
  // 29 bytes is shorter than a local header.
  EXPECT_EQ(check_local_header(member, Bytes(29, 0), 1000).error(), "Truncated ZIP directory");
  ZipLocalHeader header;
  header.data_offset = 100;
  const Bytes eleven(11, 0);
  // The descriptor flag demands a descriptor. With room before the directory, eleven bytes or none
  // read as truncated. With the directory at 111, only 11 bytes follow the data end at 100.
  EXPECT_EQ(check_data_descriptor(member, header, 1000, ByteView(eleven)).error(), "Truncated ZIP directory");
  EXPECT_EQ(check_data_descriptor(member, header, 1000, std::nullopt).error(), "Truncated ZIP directory");
  EXPECT_EQ(check_data_descriptor(member, header, 111, std::nullopt).error(), "Truncated ZIP data descriptor");
  member.flags = 0;
  // Without the flag the result is the data end: data_offset 100 plus a compressed size of 0.
  EXPECT_EQ(*check_data_descriptor(member, header, 100, std::nullopt), 100u);
}

TEST(ZipChecks, SpansMayTouchButNotOverlap) {
  // Spans are half-open: 0–100 and 100–200 touch and pass, while 0–101 overlaps.
  EXPECT_TRUE(check_member_overlaps({{100, 200}, {0, 100}, {200, 250}}).ok());
  EXPECT_EQ(check_member_overlaps({{100, 200}, {0, 101}}).error(), "Overlapping ZIP members");
  // A span inside a long one is caught though a later span starts behind both.
  EXPECT_EQ(check_member_overlaps({{0, 500}, {10, 20}, {600, 700}}).error(), "Overlapping ZIP members");
  EXPECT_TRUE(check_member_overlaps({}).ok());
}

}  // namespace
}  // namespace tesk::zip
