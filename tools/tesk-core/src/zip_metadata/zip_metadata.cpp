/*
 * Validates a ZIP archive's metadata in stages before any member data is used. find_end_record
 * finds the end record in the archive's tail and checks that the directory fills the space before
 * it. parse_zip_metadata walks the central directory, checks each entry's method, flags, name,
 * attributes and extent, and picks the single MP3 and CDG pair by folded stem. The check_
 * functions compare a member's local header, local name and extra field, and data descriptor with
 * its directory entry. check_member_overlaps refuses spans that share a byte. Split, ZIP64,
 * encrypted and non-ASCII names without the UTF-8 flag are all refused.
 */
#include "zip_metadata/zip_metadata.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "lib/utf8.hpp"
#include "unicode_fold/unicode_fold.hpp"

namespace tesk::zip {
namespace {

// Signatures of the end record, central directory header, local header and data descriptor,
// compared against little-endian reads.
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kDirectorySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// All-ones in these fields means the real value sits in a ZIP64 record, so such values are refused
// wherever they appear.
constexpr std::uint32_t kUnknown32 = 0xFFFFFFFF;
constexpr std::uint16_t kUnknown16 = 0xFFFF;
// Version 2.0 is the highest version-needed accepted, both in the directory and in local headers.
constexpr std::uint16_t kMaxVersionNeeded = 20;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// Bit 11 declares names as UTF-8.
constexpr std::uint16_t kFlagUtf8Names = 1u << 11;
// Data descriptors and UTF-8 names for both methods; deflate's compression level bits besides.
constexpr std::uint16_t kStoredFlags = kFlagDataDescriptor | kFlagUtf8Names;
// Bits 1 and 2 are deflate's compression option and are allowed only with deflate. Bit 0
// (encryption) and every other bit are never allowed.
constexpr std::uint16_t kDeflatedFlags = kStoredFlags | (1u << 1) | (1u << 2);
// The top byte of the external attributes is the high byte of a Unix mode: a folder entry may carry only the
// directory type, any other entry only the regular-file type.
constexpr std::uint32_t kFolderTypeBits = 0xB0000000;
// The Unix type nibble sits in 0xF0000000. Removing the directory type 0x40000000 gives the folder
// mask, and removing the regular type 0x80000000 gives the file mask. A symlink mode 0120777 sets
// 0xA1FF0000, which meets 0x70000000 and is refused. 0100644 sets 0x81A40000 and passes.
// Attributes of 0 pass for both.
constexpr std::uint32_t kFileTypeBits = 0x70000000;

// Little-endian; the caller must have checked that at + 1 lies inside b.
std::uint16_t u16(ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

std::uint32_t u32(ByteView b, std::size_t at) {
  // Each byte is widened before shifting, so the top byte shifts within an unsigned 32-bit value
  // and not an int.
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::string_view text_of(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Central and local extra fields alike: blocks of id, payload size and payload; ZIP64 information is refused.
Status walk_extra_field(ByteView extra) {
  std::size_t pos = 0;
  while (pos < extra.size()) {
    // Each block needs a 4-byte head of id and payload size.
    if (extra.size() - pos < 4) return fail("Truncated ZIP extra field");
    const std::uint16_t id = u16(extra, pos);
    const std::uint16_t size = u16(extra, pos + 2);
    if (id == kZip64ExtraId) return fail("ZIP64 extra field is unsupported");
    // Written as a subtraction that cannot wrap. A 6-byte field whose head claims 3 payload bytes
    // has only 2 and fails.
    if (size > extra.size() - pos - 4) return fail("Truncated ZIP extra field payload");
    pos += 4 + std::size_t{size};
  }
  return {};
}

// NUL, ':' and a backslash are refused wherever they appear.
bool unsafe_name_byte(char c) { return c == '\0' || c == ':' || c == '\\'; }

// Every component nonempty (one trailing '/' may end a folder name), not "." or "..", not ending in a space or a
// dot, and free of control bytes.
bool safe_path_components(std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    // With npos as the count, the last component is the rest of the name.
    const std::string_view component = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Only an empty component after the final slash counts. "a/b/" passes, "a//" fails on its
    // middle component, and "/" fails because its empty first component starts at 0.
    const bool trailing_folder_mark = component.empty() && start == name.size() && start > 0;
    if (!trailing_folder_mark) {
      if (component.empty() || component == "." || component == "..") return false;
      if (component.back() == ' ' || component.back() == '.') return false;
      for (char c : component) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
      }
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_folder_name(std::string_view name) { return !name.empty() && name.back() == '/'; }

}  // namespace

// The window size and accepted archive sizes come from the header's limits.
Result<ZipEndRecord> find_end_record(ByteView tail, std::uint64_t archive_size) {
  // The tail must be exactly the last min(archive_size, kEndWindow) bytes, so an archive smaller
  // than the window is read whole.
  if (archive_size < kMinArchiveSize || archive_size > kMaxArchiveSize ||
      tail.size() != std::min(archive_size, kEndWindow)) {
    return fail("Invalid ZIP end-record buffer/size");
  }
  // Backwards from the last place a record fits; a signature whose comment length does not reach exactly to the
  // end of the file is passed over.
  std::optional<std::size_t> found;
  // start counts down from the last place a record fits, with comment_length 0 tried first, so the
  // candidate nearest the end wins.
  for (std::size_t start = tail.size() - kEndRecordSize + 1; start-- > 0;) {
    const std::size_t comment_length = tail.size() - kEndRecordSize - start;
    if (u32(tail, start) == kEndSignature && u16(tail, start + 20) == comment_length) {
      found = start;
      break;
    }
  }
  if (!found) return fail("ZIP end record is missing or truncated");
  const ByteView record = tail.subspan(*found, kEndRecordSize);
  const std::uint64_t comment_length = tail.size() - kEndRecordSize - *found;
  const std::uint16_t disk = u16(record, 4), directory_disk = u16(record, 6);
  const std::uint16_t disk_entries = u16(record, 8), total_entries = u16(record, 10);
  const std::uint32_t directory_size = u32(record, 12), directory_offset = u32(record, 16);
  // Only a single disk is accepted: both disk numbers 0 and the per-disk count equal to the total.
  if (total_entries == kUnknown16 || disk != 0 || directory_disk != 0 || disk_entries != total_entries ||
      directory_size == kUnknown32 || directory_offset == kUnknown32) {
    return fail("Split/ZIP64 archive is unsupported");
  }
  // The directory must end exactly where the end record begins. The sum is taken in 64 bits so two
  // 32-bit fields cannot wrap.
  if (total_entries < kMinEntries || total_entries > kMaxEntries || directory_size < 1 ||
      directory_size > kMaxDirectorySize ||
      std::uint64_t{directory_offset} + directory_size + kEndRecordSize + comment_length != archive_size) {
    return fail("Invalid ZIP end-record directory geometry");
  }
  return ZipEndRecord{directory_offset, directory_size, total_entries};
}

Result<ZipMetadata> parse_zip_metadata(ByteView directory, std::uint64_t directory_offset,
                                       std::uint64_t archive_size, std::uint64_t entry_count,
                                       std::uint64_t audio_limit, std::uint64_t graphics_limit) {
  // directory_offset <= archive_size is tested before archive_size - directory_offset is taken, so
  // the subtraction cannot wrap. With offset 950, size 100 and archive 1,000, only 50 bytes
  // remain, so the directory is refused.
  if (archive_size > kMaxArchiveSize || directory.size() < 1 || directory.size() > kMaxDirectorySize ||
      directory_offset > archive_size || directory.size() > archive_size - directory_offset ||
      entry_count < kMinEntries || entry_count > kMaxEntries) {
    return fail("ZIP directory exceeds package bounds");
  }
  ZipMetadata metadata;
  metadata.members.reserve(entry_count);
  // These sets hold each accepted member's identity, so a later entry with the same folded name or
  // the same local header offset is refused. The stem maps record member positions under the
  // folded name without its suffix.
  std::set<std::string> folded_names;
  std::set<std::uint32_t> local_offsets;
  std::map<std::string, std::vector<std::size_t>> audio_by_stem, cdg_by_stem;
  // Summed over all members, folders included, and refused as soon as it passes kMaxExpandedTotal.
  std::uint64_t expanded_total = 0;
  std::size_t pos = 0;
  for (std::uint64_t entry = 0; entry < entry_count; ++entry) {
    // pos is the start of the current entry. Each entry advances it by its full length, and after
    // the last it must equal the directory size.
    const std::size_t left = directory.size() - pos;
    if (left < kDirectoryHeaderSize || u32(directory, pos) != kDirectorySignature) {
      return fail("Invalid ZIP directory signature/count");
    }
    const ByteView header = directory.subspan(pos, kDirectoryHeaderSize);
    const std::uint16_t version_needed = u16(header, 6);
    const std::uint16_t flags = u16(header, 8);
    const std::uint16_t method = u16(header, 10);
    const std::uint32_t crc32 = u32(header, 16);
    const std::uint32_t compressed_size = u32(header, 20);
    const std::uint32_t uncompressed_size = u32(header, 24);
    const std::size_t name_length = u16(header, 28);
    const std::size_t extra_length = u16(header, 30);
    const std::size_t comment_length = u16(header, 32);
    const std::uint16_t disk_start = u16(header, 34);
    const std::uint32_t external_attributes = u32(header, 38);
    const std::uint32_t local_header_offset = u32(header, 42);
    // The lengths are 16-bit, so the sum cannot overflow. The compare against left keeps every
    // subspan below inside the directory.
    const std::size_t entry_size = kDirectoryHeaderSize + name_length + extra_length + comment_length;
    if (entry_size > left) return fail("Truncated ZIP directory entry");
    const ByteView name_bytes = directory.subspan(pos + kDirectoryHeaderSize, name_length);
    TESK_TRY(walk_extra_field(directory.subspan(pos + kDirectoryHeaderSize + name_length, extra_length)));

    // Each method has its own flag mask, so deflate's option bits on a stored member are refused.
    const std::uint16_t allowed_flags = method == kMethodStored ? kStoredFlags : kDeflatedFlags;
    if (version_needed > kMaxVersionNeeded || (method != kMethodStored && method != kMethodDeflated) ||
        (flags & ~allowed_flags) != 0 || disk_start != 0 || compressed_size == kUnknown32 ||
        uncompressed_size == kUnknown32 || local_header_offset == kUnknown32) {
      return fail("Unsupported ZIP method/flags/disk/ZIP64");
    }
    const std::string_view name = text_of(name_bytes);
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '/' ||
        std::any_of(name.begin(), name.end(), unsafe_name_byte)) {
      return fail("Unsafe ZIP member name");
    }
    // fold_text throws std::logic_error on bytes that are not valid UTF-8, so this check must stay
    // ahead of the fold below.
    if (!utf8::is_valid(name)) return fail("Invalid ZIP filename encoding");
    // Without bit 11, any byte of 0x80 or more is refused, even when the name is valid UTF-8.
    if ((flags & kFlagUtf8Names) == 0 &&
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return fail("Legacy ZIP filenames require explicit decoding");
    }
    if (!safe_path_components(name)) return fail("Unsafe ZIP path component");
    // Identity is the folded name, so "Song.MP3" and "song.mp3", or a precomposed and a decomposed
    // é, count as one member.
    std::string folded = unicode::fold_text(name);
    if (folded_names.count(folded) != 0 || local_offsets.count(local_header_offset) != 0) {
      return fail("Duplicate ZIP member identity");
    }
    // Whether an entry is a folder rests on the name's trailing '/', not on its attributes.
    const bool folder = is_folder_name(name);
    if ((external_attributes & (folder ? kFolderTypeBits : kFileTypeBits)) != 0) {
      return fail("ZIP symlink or special member is unsupported");
    }
    // The central name length stands in for the local one here; check_local_header repeats the
    // bound with the local lengths. The sum is 64-bit so a size near 4 GiB cannot wrap.
    if (local_header_offset >= directory_offset ||
        std::uint64_t{local_header_offset} + kLocalHeaderSize + name_length + compressed_size > directory_offset) {
      return fail("ZIP member extent overlaps directory");
    }
    if (method == kMethodStored && compressed_size != uncompressed_size) return fail("Stored ZIP size mismatch");
    expanded_total += uncompressed_size;
    if (expanded_total > kMaxExpandedTotal) return fail("ZIP expanded size exceeds limit");
    if (folder && (compressed_size != 0 || uncompressed_size != 0)) return fail("Nonempty ZIP directory member");

    // position indexes members; the stem maps and the chosen audio_member and cdg_member refer to
    // it.
    const std::size_t position = metadata.members.size();
    metadata.members.push_back(ZipMember{std::string(name), crc32, compressed_size, uncompressed_size,
                                         local_header_offset, method, flags});
    local_offsets.insert(local_header_offset);
    if (!folder) {
      // The suffix comes from the folded name, so ".MP3" matches. The stem keeps its folder path,
      // so "a/song.mp3" pairs only with "a/song.cdg". In "dir.x/song" the last dot gives
      // ".x/song", which matches neither.
      const std::size_t dot = folded.rfind('.');
      if (dot != std::string::npos) {
        const std::string_view suffix = std::string_view(folded).substr(dot);
        if (suffix == ".mp3" || suffix == ".cdg") {
          if (uncompressed_size == 0) return fail("Empty karaoke ZIP member");
          auto& by_stem = suffix == ".mp3" ? audio_by_stem : cdg_by_stem;
          by_stem[folded.substr(0, dot)].push_back(position);
        }
      }
    }
    folded_names.insert(std::move(folded));
    pos += entry_size;
  }
  if (pos != directory.size()) return fail("ZIP directory count/size mismatch");

  const std::vector<std::size_t>* audio = nullptr;
  const std::vector<std::size_t>* cdg = nullptr;
  std::size_t matched = 0;
  // Any second matching stem makes the archive ambiguous below, so the pair kept never depends on
  // the map's order.
  for (const auto& [stem, positions] : audio_by_stem) {
    const auto graphics = cdg_by_stem.find(stem);
    if (graphics == cdg_by_stem.end()) continue;
    ++matched;
    audio = &positions;
    cdg = &graphics->second;
  }
  if (matched == 0) return fail("ZIP has no matched MP3/CDG pair");
  if (matched > 1 || audio->size() > 1 || cdg->size() > 1) return fail("Ambiguous MP3+G ZIP pairs");
  metadata.audio_member = audio->front();
  metadata.cdg_member = cdg->front();
  if (metadata.members[metadata.audio_member].uncompressed_size > audio_limit) {
    return fail("ZIP audio exceeds the 256 MiB playback input limit");
  }
  if (metadata.members[metadata.cdg_member].uncompressed_size > graphics_limit) {
    return fail("ZIP graphics exceeds the 64 MiB CDG input limit");
  }
  return metadata;
}

Result<ZipLocalHeader> check_local_header(const ZipMember& member, ByteView header, std::uint64_t directory_offset) {
  // Fields are read at the local header's fixed offsets: flags at 6, method at 8, CRC at 14, sizes
  // at 18 and 22, name and extra lengths at 26 and 28.
  if (header.size() < kLocalHeaderSize) return fail("Truncated ZIP directory");
  // Flags and method must equal the directory's exactly, so a local header cannot add or drop the
  // descriptor bit.
  if (u32(header, 0) != kLocalSignature || u16(header, 4) > kMaxVersionNeeded || u16(header, 6) != member.flags ||
      u16(header, 8) != member.method) {
    return fail("ZIP local header disagrees with directory");
  }
  ZipLocalHeader local;
  local.name_length = u16(header, 26);
  local.extra_length = u16(header, 28);
  local.crc32 = u32(header, 14);
  local.compressed_size = u32(header, 18);
  local.uncompressed_size = u32(header, 22);
  // The data starts after the local name and the local extra field, whose length may differ from
  // the directory's.
  local.data_offset = std::uint64_t{member.local_header_offset} + kLocalHeaderSize + local.name_length +
                      local.extra_length;
  if (local.name_length != member.name.size() || local.data_offset + member.compressed_size > directory_offset) {
    return fail("ZIP local member geometry exceeds data region");
  }
  return local;
}

Status check_local_fields(const ZipMember& member, const ZipLocalHeader& header, ByteView local_name,
                          ByteView local_extra, std::uint64_t local_extra_total) {
  if (local_extra_total > kMaxLocalExtraTotal) return fail("ZIP local extra fields exceed metadata limit");
  TESK_TRY(walk_extra_field(local_extra));
  // An exact byte comparison: names that differ only in case or normal form, which the fold treats
  // as equal, are refused here.
  if (text_of(local_name) != member.name) return fail("ZIP local filename disagrees with directory");
  if ((member.flags & kFlagDataDescriptor) == 0) {
    if (header.crc32 != member.crc32 || header.compressed_size != member.compressed_size ||
        header.uncompressed_size != member.uncompressed_size) {
      return fail("ZIP local sizes/CRC disagree with directory");
    }
    return {};
  }
  // With a data descriptor the local values may be left 0 until the descriptor gives them.
  const auto zero_or = [](std::uint32_t local, std::uint32_t central) { return local == 0 || local == central; };
  if (!zero_or(header.crc32, member.crc32) || !zero_or(header.compressed_size, member.compressed_size) ||
      !zero_or(header.uncompressed_size, member.uncompressed_size)) {
    return fail("ZIP descriptor local fields disagree with directory");
  }
  return {};
}

Result<std::uint64_t> check_data_descriptor(const ZipMember& member, const ZipLocalHeader& header,
                                            std::uint64_t directory_offset, std::optional<ByteView> descriptor) {
  // end is where the member's compressed data stops.
  const std::uint64_t end = header.data_offset + member.compressed_size;
  if ((member.flags & kFlagDataDescriptor) == 0) return end;
  // The unsigned descriptor must fit between the data and the directory. This is checked before
  // the buffer is looked at.
  if (end > directory_offset || directory_offset - end < kUnsignedDescriptorSize) {
    return fail("Truncated ZIP data descriptor");
  }
  // std::nullopt reads as an empty view and fails as truncated below.
  const ByteView bytes = descriptor.value_or(ByteView{});
  if (bytes.size() < kUnsignedDescriptorSize) return fail("Truncated ZIP directory");
  const auto agrees = [&](std::size_t at) {
    return u32(bytes, at) == member.crc32 && u32(bytes, at + 4) == member.compressed_size &&
           u32(bytes, at + 8) == member.uncompressed_size;
  };
  // The signed form, a signature then CRC and sizes, is tried first, and only when the buffer is
  // long enough. Otherwise the unsigned form is read from byte 0. The value returned is the offset
  // just past whichever form matched.
  if (bytes.size() >= kSignedDescriptorSize && u32(bytes, 0) == kDescriptorSignature && agrees(4)) {
    return end + kSignedDescriptorSize;
  }
  if (agrees(0)) return end + kUnsignedDescriptorSize;
  return fail("ZIP data descriptor disagrees with directory");
}

Status check_member_overlaps(std::vector<MemberSpan> spans) {
  // spans is taken by value, so sorting leaves the caller's vector alone. Once sorted by start,
  // any overlap shows between neighbours: if span A overlaps a later span B, the span right after
  // A starts no later than B, and so before A's end.
  std::sort(spans.begin(), spans.end(), [](const MemberSpan& a, const MemberSpan& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) return fail("Overlapping ZIP members");
  }
  return {};
}

}  // namespace tesk::zip
