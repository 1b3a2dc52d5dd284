/*
 * Tests the memory admission guard and the bounded file readers that draw on it. ResourceAdmission
 * records share one atomic counter: each holds its own reservation, gives it back when destroyed
 * or moved from, and refuses any request that would pass 1 GiB for itself or 2 GiB on the counter.
 * The bounded-read tests make files in a temporary folder and check the reservation a read takes,
 * the size limit, the refusal of non-regular files and the UTF-8 check on text.
 */
#include "lib/admission.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/bounded_read.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

// 2^30 bytes, the limit of a single record that the first test probes.
constexpr std::uint64_t kGiB = 1073741824;

TEST(ResourceAdmission, OperationAndProcessLimits) {
  std::atomic<std::uint64_t> counter{0};
  {
    ResourceAdmission a(counter);
    EXPECT_TRUE(a.reserve(kGiB - 1).ok());
    EXPECT_TRUE(a.reserve(1).ok());  // exactly 1 GiB
    // One byte past the record's limit is refused and leaves the record and the counter as they
    // were.
    const auto refused = a.reserve(1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "index resource admission exceeded");
    EXPECT_EQ(a.reserved(), kGiB);
    EXPECT_EQ(counter.load(), kGiB);

    ResourceAdmission b(counter);
    EXPECT_TRUE(b.reserve(kGiB - 10).ok());
    ResourceAdmission c(counter);
    // Each record is far below its own limit, but together they would pass 2 GiB.
    EXPECT_FALSE(c.reserve(11).ok());
    // A refusal reserves nothing: the counter still holds a's GiB plus b's GiB - 10.
    EXPECT_EQ(c.reserved(), 0u);
    EXPECT_EQ(counter.load(), 2 * kGiB - 10);
    // The last 10 bytes up to the 2 GiB total are still granted.
    EXPECT_TRUE(c.reserve(10).ok());
    EXPECT_FALSE(c.reserve(UINT64_MAX).ok());  // overflow is a refusal, not a wrap
  }
  // Leaving the scope destroys a, b and c, and each returns its bytes.
  EXPECT_EQ(counter.load(), 0u);
}

TEST(ResourceAdmission, MovingKeepsOneReservation) {
  std::atomic<std::uint64_t> counter{5};
  {
    ResourceAdmission a(counter);
    ASSERT_TRUE(a.reserve(100).ok());
    // The move hands a's 100 bytes to b without counting them twice: the counter stays at 5 + 100.
    ResourceAdmission b(std::move(a));
    EXPECT_EQ(counter.load(), 105u);
    ResourceAdmission c(counter);
    ASSERT_TRUE(c.reserve(1).ok());
    c = std::move(b);  // c's own byte is released, b's hundred move over
    EXPECT_EQ(counter.load(), 105u);
    EXPECT_EQ(c.reserved(), 100u);
  }
  EXPECT_EQ(counter.load(), 5u);
}

class BoundedReads : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string path(const char* name) { return (dir / name).string(); }
  void write(const char* name, std::size_t size) { test::write_file(dir / name, std::string(size, 'x')); }
};

TEST_F(BoundedReads, FileAtItsLimitIsReadAndOneByteMoreIsRefused) {
  write("at", 4096);
  write("over", 4097);
  std::atomic<std::uint64_t> counter{0};
  ResourceAdmission admission(counter);
  auto at = read_bounded_file(path("at"), 4096, admission);
  ASSERT_TRUE(at.ok()) << at.error();
  EXPECT_EQ(at->size(), 4096u);
  // The read reserves the file size plus one byte, 4097, the same extra byte the empty-file test
  // sees.
  EXPECT_EQ(admission.reserved(), 4097u);
  auto over = read_bounded_file(path("over"), 4096, admission);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "index resource admission exceeded");
  EXPECT_EQ(admission.reserved(), 4097u);  // refused before anything was reserved or allocated
}

TEST_F(BoundedReads, EmptyFileReservesOneByte) {
  write("empty", 0);
  std::atomic<std::uint64_t> counter{0};
  ResourceAdmission admission(counter);
  auto bytes = read_bounded_file(path("empty"), 10, admission);
  ASSERT_TRUE(bytes.ok());
  EXPECT_TRUE(bytes->empty());
  EXPECT_EQ(admission.reserved(), 1u);
}

TEST_F(BoundedReads, OnlyRegularFilesAreOpened) {
  write("target", 10);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const char* name : {"folder", "link", "fifo"}) {
    SCOPED_TRACE(name);
    auto text = read_bounded_text(path(name), 1048576);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "index resource admission exceeded");
  }
  auto missing = read_bounded_text(path("missing"), 10);
  ASSERT_FALSE(missing.ok());
  // A missing file gives the operating system's message.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST_F(BoundedReads, TextMustBeUtf8) {
  // 0xFF is never valid in UTF-8; the two-byte é after "caf" passes unchanged.
  test::write_file(dir / "bad", test::Bytes{'a', 0xFF});
  auto text = read_bounded_text(path("bad"), 10);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().find("invalid"), std::string::npos) << text.error();
  test::write_file(dir / "good", std::string_view("caf\xC3\xA9"));
  EXPECT_EQ(read_bounded_text(path("good"), 10).value(), "caf\xC3\xA9");
}

}  // namespace
}  // namespace tesk::indexer
