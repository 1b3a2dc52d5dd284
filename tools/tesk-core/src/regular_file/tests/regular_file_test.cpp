/*
 * Tests for the three openers declared in regular_file.hpp. A regular file opens with its size and
 * a readable descriptor. Links, folders, FIFOs, sockets and /dev/null are refused with exactly the
 * caller's refusal text, and the refusals are timed so that none blocks. A missing entry gives the
 * system's text for ENOENT. Each test builds its entries in a fresh test::TempDir.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "regular_file/regular_file.hpp"
#include "support.hpp"

namespace tesk::core {
namespace {

// Every refusal must come back as this exact text, so the equality checks tell a refusal apart
// from a system error.
constexpr std::string_view kRefusal = "must be a regular file";

TEST(OpenRegularFile, OpensARegularFileWithItsSize) {
  test::TempDir dir;
  test::write_file(dir / "a.bin", "12345");
  auto file = open_regular_file((dir / "a.bin").string(), kRefusal);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->size, 5u);
  char buffer[8];
  // Of the 8-byte buffer, read fills 5 bytes, which matches `size` and shows that the descriptor
  // reads from offset 0.
  EXPECT_EQ(::read(file->descriptor.get(), buffer, sizeof buffer), 5);
}

TEST(OpenRegularFile, RefusesEveryOtherKindAtOnce) {
  test::TempDir dir;
  test::write_file(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  // Opened for reading without non-blocking mode, this FIFO would wait for a writer, so a blocking
  // open would fail the time bound below.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "sock").string();
  // The path must be shorter than sun_path so that strcpy's terminating null still fits.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto start = std::chrono::steady_clock::now();
  // /dev/null stands for a device, the one kind not created in the temporary folder.
  for (const std::string& path : {(dir / "link").string(), (dir / "folder").string(), (dir / "fifo").string(),
                                 socket_path, std::string("/dev/null")}) {
    auto file = open_regular_file(path, kRefusal);
    ASSERT_FALSE(file.ok()) << path;
    EXPECT_EQ(file.error(), kRefusal) << path;
  }
  // Nothing waited for a writer on the FIFO.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(sock);
}

// The forms that find the entry by its name in an open folder refuse the same kinds. The listed form trusts the
// folder listing for its first look, so it opens the entry and refuses it by the open file's own metadata; a
// socket cannot be opened at all.
TEST(OpenRegularFile, EntriesOfAnOpenFolder) {
  test::TempDir dir;
  test::write_file(dir / "a.bin", "12345");
  test::write_file(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  // Each check runs twice, once for open_listed_regular_file and once for open_regular_file_at,
  // against the same folder descriptor.
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed" : "looked up");
    const auto open = [&](const char* name) {
      return listed ? open_listed_regular_file(folder, name, kRefusal) : open_regular_file_at(folder, name, kRefusal);
    };
    auto file = open("a.bin");
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->size, 5u);
    const auto start = std::chrono::steady_clock::now();
    for (const char* name : {"link", "folder", "fifo"}) {
      auto refused = open(name);
      ASSERT_FALSE(refused.ok()) << name;
      EXPECT_EQ(refused.error(), kRefusal) << name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A name with no entry fails in the system call, so both forms give the system's text and not
    // the refusal.
    auto missing = open("missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));
  }
  ::close(folder);
}

// A missing path yields strerror(ENOENT), not the refusal, so a caller can tell an absent file
// from one of the wrong kind.
TEST(OpenRegularFile, MissingFileGivesTheSystemText) {
  test::TempDir dir;
  auto file = open_regular_file((dir / "missing").string(), kRefusal);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), std::strerror(ENOENT));
}

}  // namespace
}  // namespace tesk::core
