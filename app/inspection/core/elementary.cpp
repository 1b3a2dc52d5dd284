/*
 * Checks that an elementary audio stream runs from a given offset to the end of the file frame by
 * frame, and reports what follows the last frame. For MP2, AC-3 and E-AC-3, scanElementaryAudio
 * reads each header through a read-ahead window, takes the frame length from elementaryFrameLength
 * and jumps over the body. TTA goes to inspectTta, which checks the CRC-guarded header and seek
 * table, sums the table's frame sizes, then looks for an ID3v1 tail and an APEv2 tag before it.
 * Both walks read the file size again at the end and fail if it moved.
 */
#include "elementary.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tonewright::inspection {
namespace {

constexpr char kInvalidExtent[] = "Invalid elementary audio extent.";
constexpr char kFrameCountBounds[] = "Elementary audio frame count exceeds bounds.";
constexpr char kUnreadableHeaders[] = "Cannot read complete elementary frame headers.";
constexpr char kNoFirstFrame[] = "No matching elementary audio frame after the leading tag.";
constexpr char kTruncatedFrame[] = "Truncated elementary audio frame.";
constexpr char kElementaryChanged[] = "Elementary audio changed during inspection.";

constexpr char kTtaExtent[] = "Invalid TTA header extent.";
constexpr char kTtaMissing[] = "Missing TTA1 header.";
constexpr char kTtaHeader[] = "Unsupported TTA PCM header or CRC.";
constexpr char kTtaTableBounds[] = "TTA seek table exceeds bounds.";
constexpr char kTtaTableCrc[] = "Invalid TTA seek table CRC.";
constexpr char kTtaTruncated[] = "Truncated TTA encoded frame.";
constexpr char kTtaChanged[] = "TTA changed during inspection.";

constexpr std::size_t kTtaHeaderBytes = 22;
constexpr std::uint64_t kTtaMaxFrames = 2'000'000;
constexpr std::size_t kId3v1Bytes = 128;
constexpr std::size_t kApeFooterBytes = 32;
constexpr std::uint32_t kApeVersion = 2000;
constexpr std::uint32_t kApeMaxTagBytes = 16'777'216;
constexpr std::uint32_t kApeMaxItems = 65'536;
constexpr std::uint32_t kApeHasHeader = 1u << 31;
constexpr std::uint32_t kApeIsHeader = 1u << 29;
// Since the is-header bit 29 lies in this mask, a footer flagged as a header is refused, while
// bits 0 and 30 pass.
constexpr std::uint32_t kApeReservedFlags = 0x3FFFFFFEu;  // bits 1 to 29
// Trailer areas and the seek table are read in pieces of at most this size.
constexpr std::size_t kPieceBytes = 1 << 20;

// Bit rates in kbit/s by index, and sample rates in Hz by index.
constexpr std::array<std::uint32_t, 15> kLayer2Mpeg1 = {0,   32,  48,  56,  64,  80,  96, 112,
                                                        128, 160, 192, 224, 256, 320, 384};
constexpr std::array<std::uint32_t, 15> kLayer2Mpeg2 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr std::array<std::uint32_t, 3> kMpegSampleRates = {44'100, 48'000, 32'000};
constexpr std::array<std::uint32_t, 19> kAc3Rates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                     192, 224, 256, 320, 384, 448, 512, 576, 640};

ElementaryScanResult failure(std::string text) {
  ElementaryScanResult result;
  result.error = std::move(text);
  return result;
}

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Length is kbit/s × 144000 / sample rate plus the padding bit, with the rate halved for version 2
// and quartered for version 0; bad sync or layer bits, version 1, bit rate index 0 or 15, or
// sample index 3 give 0. Example: version 3, bit rate index 10 (192) and sample index 1 (48000)
// give 192 × 144000 / 48000 = 576 bytes, 577 with padding.
std::uint32_t mp2Length(std::span<const std::uint8_t> h) {
  const unsigned version = (h[1] >> 3) & 3;
  const unsigned bitrateIndex = h[2] >> 4;
  const unsigned sampleIndex = (h[2] >> 2) & 3;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 2 || version == 1 || bitrateIndex < 1 ||
      bitrateIndex > 14 || sampleIndex == 3) {
    return 0;
  }
  const std::uint32_t kbits = version == 3 ? kLayer2Mpeg1[bitrateIndex] : kLayer2Mpeg2[bitrateIndex];
  const std::uint32_t rate = kMpegSampleRates[sampleIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  return kbits * 144'000 / rate + ((h[2] >> 1) & 1);
}

// Two size codes share each table rate, and only at rate code 1 does the odd code add one 2-byte
// word. Bad sync, bitstream id above 10, rate code 3 or size code above 37 give 0. Example: size
// code 0 picks 32, so 128 bytes at rate code 0, 192 at code 2, and 2 × (10240 / 147) = 2 × 69 =
// 138 at code 1.
std::uint32_t ac3Length(std::span<const std::uint8_t> h) {
  const unsigned sampleCode = h[4] >> 6;
  const unsigned sizeCode = h[4] & 0x3F;
  if (h[0] != 0x0B || h[1] != 0x77 || (h[5] >> 3) > 10 || sampleCode == 3 || sizeCode > 37) return 0;
  const std::uint32_t rate = kAc3Rates[sizeCode / 2];
  switch (sampleCode) {
    case 0: return 4 * rate;
    case 2: return 6 * rate;
    default: return 2 * (rate * 320 / 147 + (sizeCode & 1));
  }
}

// The frame size is the 11-bit field across h[2] and h[3], counting 2-byte words less one.
// Example: h[2] & 7 = 1 and h[3] = 0x7F give (383 + 1) × 2 = 768 bytes.
std::uint32_t eac3Length(std::span<const std::uint8_t> h) {
  const unsigned bitstreamId = h[5] >> 3;
  if (h[0] != 0x0B || h[1] != 0x77 || bitstreamId < 11 || bitstreamId > 16 || (h[2] >> 6) == 3) return 0;
  if ((h[4] >> 6) == 3 && ((h[4] >> 4) & 3) == 3) return 0;
  return ((((h[2] & 7u) << 8) | h[3]) + 1) * 2;
}

// Reads exactly into.size() bytes at offset in pieces; false on any shortfall or failure.
bool readWhole(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> into) {
  for (std::size_t done = 0; done < into.size();) {
    const std::size_t want = std::min(kPieceBytes, into.size() - done);
    const ByteSource::Read got = source.readAt(offset + done, into.subspan(done, want));
    if (got.status != ByteSource::Status::ok || got.count != want) return false;
    done += want;
  }
  return true;
}

// What follows the TTA frames: a valid APEv2 tag that starts exactly at p and ends at t. Unreadable or invalid
// areas just answer false; only a cancel is an error.
enum class Ape { absent, present, cancelled };
// p is where the TTA frames end and t where the tag area ends: the file end, or the start of an
// ID3v1 tail. size counts items and footer but not the optional header, so with a header the tag
// starts 32 bytes earlier. Any failed check answers absent, which only leaves apeV2Trailer false.
Ape apeTagAt(ByteSource& source, std::uint64_t p, std::uint64_t t, const std::atomic_bool* cancel) {
  if (t - p < kApeFooterBytes) return Ape::absent;
  std::array<std::uint8_t, kApeFooterBytes> footer{};
  if (!readWhole(source, t - kApeFooterBytes, footer)) return Ape::absent;
  const std::uint32_t size = le32(&footer[12]);
  const std::uint32_t count = le32(&footer[16]);
  const std::uint32_t flags = le32(&footer[20]);
  const auto zeroTail = [](const std::uint8_t* bytes) {
    return std::all_of(bytes + 24, bytes + 32, [](std::uint8_t b) { return b == 0; });
  };
  if (std::memcmp(footer.data(), "APETAGEX", 8) != 0 || le32(&footer[8]) != kApeVersion || size < kApeFooterBytes ||
      size > kApeMaxTagBytes || size > t - p || (flags & kApeReservedFlags) != 0 || !zeroTail(footer.data()) ||
      count > kApeMaxItems) {
    return Ape::absent;
  }
  std::uint64_t start = t - size;
  if ((flags & kApeHasHeader) != 0) {
    // Tested before subtracting, so start cannot wrap when the header does not fit between p and
    // t.
    if (t - p < std::uint64_t{size} + kApeFooterBytes) return Ape::absent;
    start = t - size - kApeFooterBytes;
    std::array<std::uint8_t, kApeFooterBytes> header{};
    if (!readWhole(source, start, header)) return Ape::absent;
    // The header must repeat the footer's first 20 bytes and differ only by the is-header flag.
    if (std::memcmp(header.data(), footer.data(), 20) != 0 || le32(&header[20]) != (flags | kApeIsHeader) ||
        !zeroTail(header.data())) {
      return Ape::absent;
    }
  }
  // A gap or overlap between the last frame and the tag means no tag.
  if (start != p) return Ape::absent;

  std::vector<std::uint8_t> items(size - kApeFooterBytes);
  if (!readWhole(source, t - size, items)) return Ape::absent;
  std::size_t at = 0;
  // Each item is a 4-byte value size, 4-byte flags of at most 5, a NUL-terminated key of 2 to 255
  // bytes, then the value. Every length is compared with what is left, so at cannot pass the end;
  // the items must fill the area exactly.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (cancelled(cancel)) return Ape::cancelled;
    if (items.size() - at < 8) return Ape::absent;
    const std::uint32_t valueSize = le32(&items[at]);
    const std::uint32_t itemFlags = le32(&items[at + 4]);
    at += 8;
    if (itemFlags > 5) return Ape::absent;
    const auto keyEnd = std::find(items.begin() + static_cast<std::ptrdiff_t>(at), items.end(), 0);
    const std::size_t keyLength = static_cast<std::size_t>(keyEnd - items.begin()) - at;
    if (keyEnd == items.end() || keyLength < 2 || keyLength > 255) return Ape::absent;
    at += keyLength + 1;
    if (valueSize > items.size() - at) return Ape::absent;
    at += valueSize;
  }
  return at == items.size() ? Ape::present : Ape::absent;
}

}  // namespace

// Inverting on entry and exit lets a previous result be passed back as crc: crc32Update(crc32(a),
// b) equals the CRC of a followed by b.
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Tested here so the parsers can index h[0] to h[5] without bounds checks.
std::uint32_t elementaryFrameLength(std::span<const std::uint8_t> header, std::string_view format) {
  if (header.size() < kElementaryHeaderBytes) return 0;
  if (format == "MP2") return mp2Length(header);
  if (format == "AC3") return ac3Length(header);
  if (format == "EAC3") return eac3Length(header);
  return 0;
}

ElementaryScanResult scanElementaryAudio(ByteSource& source, std::int64_t audioOffset, std::string_view format,
                                         const std::atomic_bool* cancel) {
  if (format == "TTA") return inspectTta(source, audioOffset, cancel);
  const std::int64_t size = source.size();
  if (audioOffset < 0 || size < 0 || audioOffset >= size || static_cast<std::uint64_t>(size) > kMaxInspectedSize) {
    return failure(kInvalidExtent);
  }
  const auto end = static_cast<std::uint64_t>(size);
  // Frame bodies are skipped, not read: a new window only when the next header leaves the current one.
  std::vector<std::uint8_t> window(std::min<std::uint64_t>(end, kElementaryReadWindow));
  std::uint64_t windowStart = 0;
  std::size_t windowLength = 0;
  std::uint64_t p = static_cast<std::uint64_t>(audioOffset);
  std::uint64_t frames = 0;
  ElementaryScanResult result;
  for (;;) {
    if (cancelled(cancel)) return failure(kCancelled);
    if (frames >= kMaxElementaryFrames) return failure(kFrameCountBounds);
    const std::uint64_t left = end - p;
    const std::uint64_t need = std::min<std::uint64_t>(left, kElementaryHeaderBytes);
    // need is 7, or fewer at the end of the file; refill when fewer than need bytes of the window
    // lie past p.
    if (windowLength == 0 || p < windowStart || p + need > windowStart + windowLength) {
      const std::size_t want = std::min<std::uint64_t>(left, window.size());
      const ByteSource::Read got = source.readAt(p, std::span(window.data(), want));
      if (got.status == ByteSource::Status::seekFailed) return failure(source.error());
      // A short read is kept: the header span then holds fewer than 7 bytes and
      // elementaryFrameLength answers 0.
      if (got.status != ByteSource::Status::ok || got.count == 0) return failure(kUnreadableHeaders);
      windowStart = p;
      windowLength = got.count;
    }
    const std::size_t available = windowStart + windowLength - p;
    const std::span<const std::uint8_t> header(window.data() + (p - windowStart),
                                               std::min(available, kElementaryHeaderBytes));
    // Only after one frame and only with exactly 128 bytes left; a "TAG" anywhere else is parsed
    // as a frame header.
    if (frames > 0 && left == kId3v1Bytes && header.size() >= 3 && std::memcmp(header.data(), "TAG", 3) == 0) {
      result.scan.id3v1Trailer = true;
      break;
    }
    const std::uint32_t length = elementaryFrameLength(header, format);
    // A length below 7, including 0, fails before the first frame and otherwise ends the walk.
    // Example: 3 bytes after the last frame make a 3-byte header, length 0 and trailingBytes.
    if (length < kElementaryHeaderBytes) {
      if (frames == 0) return failure(kNoFirstFrame);
      result.scan.trailingBytes = true;
      break;
    }
    if (length > left) return failure(kTruncatedFrame);
    p += length;
    ++frames;
    if (p >= end) break;
  }
  // A file that grew or shrank during the walk is refused.
  if (source.size() != size) return failure(kElementaryChanged);
  result.scan.ok = frames > 0;
  result.frames = frames;
  result.audioEnd = p;
  return result;
}

// 26 bytes is the 22-byte header plus the 4-byte CRC of a seek table.
ElementaryScanResult inspectTta(ByteSource& source, std::int64_t audioOffset, const std::atomic_bool* cancel) {
  const std::int64_t size = source.size();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxInspectedSize || audioOffset < 0 || audioOffset > size ||
      size - audioOffset < 26) {
    return failure(kTtaExtent);
  }
  const auto end = static_cast<std::uint64_t>(size);
  const auto a = static_cast<std::uint64_t>(audioOffset);
  std::array<std::uint8_t, kTtaHeaderBytes> header{};
  const ByteSource::Read got = source.readAt(a, header);
  if (got.status == ByteSource::Status::seekFailed) return failure(kTtaExtent);
  if (got.status != ByteSource::Status::ok || got.count < header.size() || std::memcmp(header.data(), "TTA1", 4) != 0) {
    return failure(kTtaMissing);
  }
  const std::uint32_t channels = le16(&header[6]);
  const std::uint32_t bits = le16(&header[8]);
  const std::uint32_t rate = le32(&header[10]);
  const std::uint32_t samples = le32(&header[14]);
  // The header's CRC-32 covers its first 18 bytes and is stored little-endian in the last 4.
  if (le16(&header[4]) != 1 || channels < 1 || channels > 32 || bits < 8 || bits > 32 || rate < 1 ||
      rate > 1'000'000 || samples == 0 || crc32(std::span(header.data(), 18)) != le32(&header[18])) {
    return failure(kTtaHeader);
  }
  // At least 1 sample per frame, since rate is at least 1. Example: 44100 Hz gives 46080, so
  // 100000 samples need (100000 + 46079) / 46080 = 3 frames.
  const std::uint64_t frameSamples = std::uint64_t{rate} * 256 / 245;
  const std::uint64_t frameCount = (samples + frameSamples - 1) / frameSamples;
  // The table of 4-byte sizes and its CRC must fit between the header and the end of the file.
  if (frameCount > kTtaMaxFrames || frameCount * 4 + 4 > end - a - kTtaHeaderBytes) return failure(kTtaTableBounds);
  if (cancelled(cancel)) return failure(kCancelled);
  std::vector<std::uint8_t> table(frameCount * 4 + 4);
  if (!readWhole(source, a + kTtaHeaderBytes, table) ||
      crc32(std::span(table.data(), frameCount * 4)) != le32(&table[frameCount * 4])) {
    return failure(kTtaTableCrc);
  }
  std::uint64_t p = a + kTtaHeaderBytes + table.size();
  // Each size must be at least 4 and fit before the end, so p never passes end.
  for (std::uint64_t i = 0; i < frameCount; ++i) {
    if (cancelled(cancel)) return failure(kCancelled);
    const std::uint32_t frame = le32(&table[i * 4]);
    if (frame < 4 || frame > end - p) return failure(kTtaTruncated);
    p += frame;
  }

  ElementaryScanResult result;
  std::uint64_t tagEnd = end;
  bool tail = false;
  if (end - p >= kId3v1Bytes) {
    std::array<std::uint8_t, 3> mark{};
    if (readWhole(source, end - kId3v1Bytes, mark) && std::memcmp(mark.data(), "TAG", 3) == 0) {
      tail = true;
      tagEnd = end - kId3v1Bytes;
    }
  }
  const Ape ape = apeTagAt(source, p, tagEnd, cancel);
  if (ape == Ape::cancelled) return failure(kCancelled);
  result.scan.ok = true;
  result.scan.apeV2Trailer = ape == Ape::present;
  // A "TAG" tail counts only directly after the frames or after a valid APEv2 tag; otherwise its
  // 128 bytes stay trailing bytes.
  result.scan.id3v1Trailer = tail && (p == tagEnd || ape == Ape::present);
  // A present APEv2 tag still sets trailingBytes, as the frames end before it.
  result.scan.trailingBytes = p != end - (result.scan.id3v1Trailer ? kId3v1Bytes : 0);
  if (source.size() != size) return failure(kTtaChanged);
  result.frames = frameCount;
  result.audioEnd = p;
  return result;
}

}  // namespace tonewright::inspection
