/*
 * Checks a ZIP archive's metadata through bounded reads, without reading member data.
 * read_bounded_at reads from a file descriptor or from memory, and FilePackageSource and
 * MemoryPackageSource serve reads through it with the archive size as bound. check_zip_package
 * reads the tail to find the end record, then the central directory, then each member's local
 * header, name, extra field and optional data descriptor, and passes each piece to the zip checks;
 * the member spans are checked for overlap last.
 */
#include "main/zip_package.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "regular_file/regular_file.hpp"

namespace tesk::indexer {
namespace {

// Never adds offset and length, so no sum can overflow: offset 90, length 20, bound 100 fails
// because 20 exceeds 10.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t bound) {
  return offset <= bound && length <= bound - offset;
}

// Holds a descriptor it does not close and the size taken at open, which bounds every read.
class FilePackageSource : public PackageSource {
 public:
  FilePackageSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<Bytes> read_at(std::uint64_t offset, std::uint64_t length) override {
    return read_bounded_at(fd_, offset, length, size_);
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

Result<Bytes> read_bounded_at(int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t bound) {
  if (!within(offset, length, bound)) return fail("ZIP read exceeds bounds");
  Bytes buffer(length, 0);
  std::uint64_t done = 0;
  while (done < length) {
    // pread reads at an offset without moving the file position, and retries after a short read.
    const ssize_t n = ::pread(fd, buffer.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // Zero bytes before length is reached means the file ends sooner than the size claimed.
    if (n == 0) return fail("unexpected end of file");
    done += static_cast<std::uint64_t>(n);
  }
  return buffer;
}

Result<Bytes> read_bounded_at(std::span<const std::uint8_t> memory, std::uint64_t offset, std::uint64_t length,
                              std::uint64_t bound) {
  if (!within(offset, length, bound)) return fail("ZIP read exceeds bounds");
  // When bound equals the memory size, as MemoryPackageSource passes, this cannot fail after the
  // first check passed.
  if (!within(offset, length, memory.size())) return fail("unexpected end of file");
  const auto first = memory.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

Result<Bytes> MemoryPackageSource::read_at(std::uint64_t offset, std::uint64_t length) {
  return read_bounded_at(bytes_, offset, length, bytes_.size());
}

Result<ZipPackage> check_zip_package(PackageSource& source) {
  const std::uint64_t size = source.size();
  if (size < zip::kMinArchiveSize || size > zip::kMaxArchiveSize) return fail("ZIP size exceeds bounds");
  // Archives smaller than kEndWindow are read whole.
  const std::uint64_t window = std::min(size, zip::kEndWindow);
  auto tail = source.read_at(size - window, window);
  TESK_TRY(tail);
  auto end = zip::find_end_record(*tail, size);
  TESK_TRY(end);
  // The source fails this read when the directory lies past the archive size.
  auto directory = source.read_at(end->directory_offset, end->directory_size);
  TESK_TRY(directory);
  auto metadata = zip::parse_zip_metadata(*directory, end->directory_offset, size, end->entry_count,
                                          zip::kAudioLimit, zip::kGraphicsLimit);
  TESK_TRY(metadata);

  ZipPackage package;
  package.spans.reserve(metadata->members.size());
  std::uint64_t local_extra_total = 0;
  for (const zip::ZipMember& member : metadata->members) {
    auto header_bytes = source.read_at(member.local_header_offset, zip::kLocalHeaderSize);
    TESK_TRY(header_bytes);
    auto header = zip::check_local_header(member, *header_bytes, end->directory_offset);
    TESK_TRY(header);
    const std::uint64_t name_offset = std::uint64_t{member.local_header_offset} + zip::kLocalHeaderSize;
    auto name = source.read_at(name_offset, header->name_length);
    TESK_TRY(name);
    // The running total is checked before the extra bytes are read, so the cap also limits what is
    // read.
    local_extra_total += header->extra_length;
    if (local_extra_total > zip::kMaxLocalExtraTotal) return fail("ZIP local extra fields exceed metadata limit");
    auto extra = source.read_at(name_offset + header->name_length, header->extra_length);
    TESK_TRY(extra);
    TESK_TRY(zip::check_local_fields(member, *header, *name, *extra, local_extra_total));

    std::optional<Bytes> descriptor;
    if ((member.flags & zip::kFlagDataDescriptor) != 0) {
      // The descriptor follows the member's data and must fit before the directory; up to
      // kSignedDescriptorSize bytes are read, fewer when the directory comes sooner.
      const std::uint64_t at = header->data_offset + member.compressed_size;
      if (at > end->directory_offset || end->directory_offset - at < zip::kUnsignedDescriptorSize) {
        return fail("Truncated ZIP data descriptor");
      }
      auto read = source.read_at(at, std::min(end->directory_offset - at, zip::kSignedDescriptorSize));
      TESK_TRY(read);
      descriptor = std::move(*read);
    }
    auto member_end = zip::check_data_descriptor(
        member, *header, end->directory_offset,
        descriptor ? std::optional<zip::ByteView>(*descriptor) : std::nullopt);
    TESK_TRY(member_end);
    package.spans.push_back({member.local_header_offset, *member_end});
  }
  // Overlap is checked only once all spans are known.
  TESK_TRY(zip::check_member_overlaps(package.spans));
  package.metadata = std::move(*metadata);
  return package;
}

Status read_zip_package(const std::string& path) {
  auto file = core::open_regular_file(path, "ZIP must be a regular non-symlink file");
  TESK_TRY(file);
  // The source borrows the descriptor that file owns, and file outlives it.
  FilePackageSource source(file->descriptor.get(), file->size);
  TESK_TRY(check_zip_package(source));
  return {};
}

}  // namespace tesk::indexer
