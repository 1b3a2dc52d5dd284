#pragma once
// The karaoke ZIP bundle check of the media walk: every read goes through one bounded reader, the metadata checks
// of the core library judge what was read, and member data is never read.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "zip_metadata/zip_metadata.hpp"

namespace tesk::indexer {

using Bytes = std::vector<std::uint8_t>;

// Reads exactly length bytes at offset into a new zero-filled buffer. An offset beyond bound, or fewer than length
// bytes between offset and bound, fails with "ZIP read exceeds bounds" before the file is touched; a failed or
// short read gives the system's error text.
Result<Bytes> read_bounded_at(int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t bound);
// The same over bytes already in memory.
Result<Bytes> read_bounded_at(std::span<const std::uint8_t> memory, std::uint64_t offset, std::uint64_t length,
                              std::uint64_t bound);

// Where the check's reads come from; each read is bounded by the archive size.
class PackageSource {
 public:
  virtual ~PackageSource() = default;
  virtual std::uint64_t size() const = 0;
  virtual Result<Bytes> read_at(std::uint64_t offset, std::uint64_t length) = 0;
};

class MemoryPackageSource : public PackageSource {
 public:
  explicit MemoryPackageSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<Bytes> read_at(std::uint64_t offset, std::uint64_t length) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// What an accepted bundle was found to hold.
struct ZipPackage {
  zip::ZipMetadata metadata;
  std::vector<zip::MemberSpan> spans;  // in directory order
};

// The check after the open: size bounds, end record, directory, then every member's local header, name, extra
// field and data descriptor, and finally the member spans.
Result<ZipPackage> check_zip_package(PackageSource& source);

// The whole check of the archive at path; only a regular file that is not a link is opened.
Status read_zip_package(const std::string& path);

}  // namespace tesk::indexer
