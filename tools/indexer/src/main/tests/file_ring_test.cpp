#include "main/file_ring.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace tesk::indexer {
namespace {

// Each kind of entry a folder listing may hold, read in one batch: only regular files come back open, with their
// first bytes up to the room given; the rest give no file and nothing waits on the FIFO.
TEST(FileRing, ReadsTheHeadsOfRegularFilesOnly) {
  auto ring = FileRing::create();
  if (!ring) GTEST_SKIP() << "no io_uring on this system";
  test::TempDir dir;
  std::string big(10000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  test::write_file(dir / "big.bin", big);
  test::write_file(dir / "small.bin", "12345");
  test::write_file(dir / "empty.bin", "");
  std::filesystem::create_symlink(dir / "small.bin", dir / "link.bin");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  struct Case {
    const char* name;
    bool opened;
    std::uint64_t size;
    std::string head;
  };
  const std::vector<Case> cases = {
      {"big.bin", true, big.size(), big.substr(0, 4096)},
      {"small.bin", true, 5, "12345"},
      {"empty.bin", true, 0, ""},
      {"link.bin", false, 0, ""},
      {"folder", false, 0, ""},
      {"fifo.mp3", false, 0, ""},
      {"missing", false, 0, ""},
  };
  // Twice, so a second batch on the same ring sees nothing of the first.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::array<std::uint8_t, 4096>> buffers(cases.size());
    std::vector<HeadRead> batch(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      batch[i].folder_fd = folder;
      batch[i].name = cases[i].name;
      batch[i].buffer = buffers[i].data();
      batch[i].capacity = buffers[i].size();
    }
    const auto start = std::chrono::steady_clock::now();
    ring->read_heads(batch);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::vector<core::FileDescriptor> open;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      ASSERT_EQ(batch[i].file.has_value(), c.opened);
      if (!c.opened) continue;
      EXPECT_EQ(batch[i].file->size, c.size);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffers[i].data()), batch[i].filled), c.head);
      open.push_back(std::move(batch[i].file->descriptor));
    }
    // Handed over, the descriptors are closed when the call returns.
    std::vector<int> numbers;
    for (const core::FileDescriptor& fd : open) numbers.push_back(fd.get());
    ring->close_all(open);
    for (const int fd : numbers) {
      errno = 0;
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
      EXPECT_EQ(errno, EBADF);
    }
  }
  ::close(folder);
}

// A batch as large as the ring takes, of files shorter than the room: each read stops at its file's end.
TEST(FileRing, FullBatchOfShortFiles) {
  auto ring = FileRing::create();
  if (!ring) GTEST_SKIP() << "no io_uring on this system";
  test::TempDir dir;
  for (std::size_t i = 0; i < FileRing::kMaxBatch; ++i)
    test::write_file(dir / ("f" + std::to_string(i)), std::string(i + 1, static_cast<char>('A' + i % 26)));
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < FileRing::kMaxBatch; ++i) names.push_back("f" + std::to_string(i));
  std::vector<std::array<std::uint8_t, 64>> buffers(FileRing::kMaxBatch);
  std::vector<HeadRead> batch(FileRing::kMaxBatch);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i].folder_fd = folder;
    batch[i].name = names[i].c_str();
    batch[i].buffer = buffers[i].data();
    batch[i].capacity = 16;
  }
  ring->read_heads(batch);
  std::vector<core::FileDescriptor> open;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    ASSERT_TRUE(batch[i].file.has_value()) << i;
    EXPECT_EQ(batch[i].file->size, i + 1);
    EXPECT_EQ(batch[i].filled, std::min<std::uint64_t>(i + 1, 16)) << i;
    EXPECT_EQ(buffers[i][0], static_cast<std::uint8_t>('A' + i % 26));
    open.push_back(std::move(batch[i].file->descriptor));
  }
  ring->close_all(open);
  ::close(folder);
}

}  // namespace
}  // namespace tesk::indexer
