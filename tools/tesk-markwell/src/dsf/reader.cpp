// The DSF layout: the 92-byte header checked field by field, the block-size rule, the metadata pointer and the
// ID3v2 tag it names. Faults in what the file must hold stop the reading with one sentence; what is legal enough
// to show but not modelled exactly becomes a warning, which makes the metadata read-only.

#include <algorithm>
#include <cstring>

#include "dsf/dsf.hpp"
#include "id3/id3.hpp"

namespace tesk::dsf {

namespace {

constexpr const char* kSizeBounds = "DSF size exceeds bounds";
constexpr const char* kChunkHeaders = "Invalid DSF chunk headers";
constexpr const char* kAudioDescription = "Unsupported DSF audio description";
constexpr const char* kDataExtent = "Invalid DSF Data extent";
constexpr const char* kSampleOverflow = "DSF sample count overflow";
constexpr const char* kBlockRule = "DSF sample count and padded Data size disagree";
constexpr const char* kPointer = "Invalid DSF metadata pointer";
constexpr const char* kMetadataBounds = "DSF metadata exceeds 16 MiB";
constexpr const char* kNotId3 = "DSF metadata pointer does not reference ID3";
constexpr const char* kTruncatedId3 = "Truncated DSF ID3";

constexpr const char* kWarnTotalSize = "Declared DSF size disagrees with physical file; metadata is read only";
constexpr const char* kWarnVersion = "Unknown DSF version/reserved data retained read only";
constexpr const char* kWarnChannelType = "Unknown/mismatched DSF channel type retained read only";
constexpr const char* kWarnOutside = "Unmodeled DSF bytes outside Data/ID3 retained read only";
constexpr const char* kWarnTrailing = "Additional/unmodeled DSF trailing metadata retained read only";

constexpr std::uint64_t kDsdChunkSize = 28;
constexpr std::uint64_t kFmtChunkSize = 52;
constexpr std::uint64_t kDataHeaderSize = 12;
constexpr std::uint32_t kMaxChannels = 6;
constexpr std::uint32_t kMaxSamplingFrequency = 50000000;
// Wraps in unsigned arithmetic to 2^64 − 32767; any sample count below it can have 32767 added
// when rounding up to whole blocks without overflowing.
constexpr std::uint64_t kSampleCountLimit = 0 - kSamplesPerBlock + 1;  // 2^64 − 32,767
// The room a nonzero pointer must leave before the file end, enough for a 10-byte ID3 header.
constexpr std::uint64_t kMinTagRoom = 10;

// Channel count of each channel type; type 0 and types above 7 match no count.
constexpr std::uint32_t kChannelsOfType[] = {0, 1, 2, 3, 4, 4, 5, 6};

// A view over the 92 header bytes; it does no bounds checks, so offsets must stay inside the span
// read.
struct Header {
  const std::uint8_t* bytes;

  // Little-endian: the loop starts at the highest byte, so bytes 01 02 at width 2 give 0x0201.
  std::uint64_t le(std::size_t at, int width) const {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
  }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(le(at, 4)); }
  std::uint64_t u64(std::size_t at) const { return le(at, 8); }
  bool id(std::size_t at, const char (&four)[5]) const { return std::memcmp(bytes + at, four, 4) == 0; }
};

// For example type 2 matches two channels, types 4 and 5 both match four, and type 0 matches
// nothing since at least one channel is required.
bool channel_type_matches(std::uint32_t type, std::uint32_t channels) {
  return type < std::size(kChannelsOfType) && kChannelsOfType[type] == channels;
}

}  // namespace

Result<DsfLayout> parse_dsf(stream::CallerStream& stream) {
  auto length = stream.stream_len();
  if (!length) return fail(stream::kStreamFailed);
  const std::uint64_t size = *length;
  // Checking the lower bound first keeps the 92-byte header read in range; the upper bound is
  // inclusive, so a stream of exactly 4 GiB is accepted.
  if (size < kHeaderSize || size > kMaxStreamSize) return fail(kSizeBounds);
  auto read = read_stream_span(stream, 0, kHeaderSize);
  if (!read) return read.failure();
  const Header h{read->data()};

  // The chunk layout is fixed: DSD at 0 with size 28, fmt at 28 with size 52, data at 80.
  if (!h.id(0, "DSD ") || h.u64(4) != kDsdChunkSize || !h.id(28, "fmt ") || h.u64(32) != kFmtChunkSize ||
      !h.id(80, "data")) {
    return fail(kChunkHeaders);
  }
  const std::uint32_t version = h.u32(40);
  const std::uint32_t format_id = h.u32(44);
  const std::uint32_t channel_type = h.u32(48);
  const std::uint32_t channels = h.u32(52);
  const std::uint32_t frequency = h.u32(56);
  const std::uint32_t bits = h.u32(60);
  const std::uint64_t samples = h.u64(64);
  const std::uint32_t block_size = h.u32(72);
  const std::uint32_t reserved = h.u32(76);
  // These faults stop the reading; version, reserved and channel type are checked later and only
  // warn.
  if (format_id != 0 || channels < 1 || channels > kMaxChannels || (bits != 1 && bits != 8) ||
      block_size != kBlockSizePerChannel || frequency < 1 || frequency > kMaxSamplingFrequency || samples == 0) {
    return fail(kAudioDescription);
  }
  const std::uint64_t data_size = h.u64(84);
  // size is at least 92 here, so size - 80 cannot underflow.
  if (data_size < kDataHeaderSize || data_size > size - kDataChunkOffset) return fail(kDataExtent);
  if (samples >= kSampleCountLimit) return fail(kSampleOverflow);
  // Every channel fills whole blocks whatever the bits per sample. The sound bytes are below 4 GiB, so a block
  // count beyond them disagrees before the product could overflow.
  const std::uint64_t blocks = (samples + kSamplesPerBlock - 1) / kSamplesPerBlock;
  const std::uint64_t sound = data_size - kDataHeaderSize;
  // E.g. 32769 samples need 2 blocks, so with two channels the sound must be exactly 16384 bytes.
  if (blocks > sound / kBlockSizePerChannel || sound != channels * blocks * kBlockSizePerChannel) {
    return fail(kBlockRule);
  }
  const std::uint64_t data_end = kDataChunkOffset + data_size;
  const std::uint64_t pointer = h.u64(20);
  // A nonzero pointer must lie between the data end and the file end with at least 10 bytes after
  // it.
  if (pointer != 0 && (pointer < data_end || pointer > size || size - pointer < kMinTagRoom)) return fail(kPointer);

  DsfLayout layout;
  layout.streamSize = size;
  // Without a pointer the metadata offset is the data end, where an edit inserts a new tag;
  // metadata stays empty and id3Extent 0.
  layout.metadataOffset = pointer != 0 ? pointer : data_end;
  if (h.u64(12) != size) layout.warnings.emplace_back(kWarnTotalSize);
  if (version != 1 || reserved != 0) layout.warnings.emplace_back(kWarnVersion);
  if (!channel_type_matches(channel_type, channels)) layout.warnings.emplace_back(kWarnChannelType);
  // Bytes between the data end and the tag, or after the data when no tag exists, are not
  // modelled.
  if ((pointer == 0 && size != data_end) || (pointer != 0 && pointer != data_end)) {
    layout.warnings.emplace_back(kWarnOutside);
  }

  if (pointer != 0) {
    const std::uint64_t region = size - pointer;
    if (region > kMaxMetadataRegion) return fail(kMetadataBounds);
    auto metadata = read_stream_span(stream, pointer, region);
    if (!metadata) return metadata.failure();
    layout.metadata = std::move(*metadata);
    const id3::ByteView bytes = id3::view(layout.metadata);
    if (bytes.substr(0, 3) != id3::view("ID3")) return fail(kNotId3);
    // A success whose inner value tests false is refused as not ID3, like a missing "ID3" marker.
    auto extent = id3::id3_header_parse_any(bytes);
    if (!extent) return extent.failure();
    if (!*extent) return fail(kNotId3);
    // A tag claiming more than the bytes to the end of the file is truncated.
    if (**extent > region) return fail(kTruncatedId3);
    layout.id3Extent = **extent;
    const auto tail = bytes.substr(layout.id3Extent);
    // Zero bytes after the tag are accepted as padding; any nonzero byte there warns.
    if (std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; })) {
      layout.warnings.emplace_back(kWarnTrailing);
    }
  }
  // Any warning, including those found before the tag, makes the layout read-only.
  layout.readOnly = !layout.warnings.empty();
  return layout;
}

}  // namespace tesk::dsf
