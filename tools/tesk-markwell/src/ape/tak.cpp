// TAK streams: the metadata block chain with its CRC-24 guards, the native audio end, the ID3v1 tail, the strict
// APEv2 tag after the audio, and the replacement of that tag in place.
#include <cstring>

#include "ape/ape.hpp"

namespace tesk::ape {

namespace {

// Streams above 4 GiB are rejected.
constexpr std::uint64_t kMaxTakStream = std::uint64_t{4} << 30;
// Caps both a single span read and the running total of block headers plus bodies.
constexpr std::uint64_t kMaxMetadata = 16777216;
// Reaching this many blocks without an end block fails as missing metadata.
constexpr std::uint64_t kMaxBlocks = 65536;

constexpr const char* kInvalidStream = "Invalid TAK stream";
constexpr const char* kMissingMetadata = "Missing TAK stream metadata/audio";
constexpr const char* kBoundsExceeded = "TAK metadata bounds exceeded";

// Little-endian decode, taken from the highest byte down; {0x34, 0x12, 0x00} with 3 bytes gives
// 0x1234.
std::uint64_t le_n(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// These block types end in a 3-byte CRC-24 of the rest of their body; other types are not checked.
bool crc_checked(std::uint8_t type) {
  return type == 1 || type == 2 || type == 3 || type == 4 || type == 6 || type == 7;
}

// An existing member is overwritten in place and keeps its position; otherwise the key is
// appended.
void set_key(json::Object& report, std::string key, json::Value value) {
  if (json::Value* existing = report.find(key)) {
    *existing = std::move(value);
  } else {
    report.append(std::move(key), std::move(value));
  }
}

}  // namespace

// MSB-first CRC-24 with init 0xB704CE and polynomial 0x864CFB. Each byte enters bits 16-23, and
// after each shift bit 24 decides the XOR. Bits above 24 pile up but never reach the test, and the
// final mask drops them.
std::uint32_t crc24(ByteView bytes) {
  std::uint32_t crc = 0xB704CE;
  for (const std::uint8_t byte : bytes) {
    crc ^= static_cast<std::uint32_t>(byte) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if ((crc & 0x1000000) != 0) crc ^= 0x864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

Result<Bytes> read_tak_span(stream::CallerStream& stream, std::uint64_t offset, std::uint64_t length) {
  if (length > kMaxMetadata) return fail("TAK metadata exceeds 16 MiB");
  // Offsets from 2^63 up fail as a stream failure before any seek.
  if (offset >= (std::uint64_t{1} << 63)) return fail(stream::kStreamFailed);
  auto at = stream.seek(stream::SeekFrom::start(offset));
  if (!at) return fail(stream::kStreamFailed);
  Bytes out(length, 0);
  // A short read fails through TESK_TRY, so a returned buffer always holds length bytes.
  TESK_TRY(stream.read_exact(out.data(), length));
  return out;
}

Result<TakLayout> tak_read(stream::CallerStream& stream) {
  auto measured = stream.stream_len();
  if (!measured) return fail(stream::kStreamFailed);
  const std::uint64_t length = *measured;
  if (length < 12 || length > kMaxTakStream) return fail(kInvalidStream);
  auto magic = read_tak_span(stream, 0, 4);
  if (!magic) return magic.failure();
  if (std::memcmp(magic->data(), "tBaK", 4) != 0) return fail(kInvalidStream);

  std::uint64_t at = 4;
  std::uint64_t total = 0;
  std::uint64_t blocks = 0;
  std::optional<std::uint64_t> audio_start;
  bool have_info = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_frame;
  // Each header has the type in its low 7 bits and a 24-bit little-endian size. Type 0 with size 0
  // ends the chain and marks the audio start.
  while (!audio_start) {
    if (blocks == kMaxBlocks) return fail(kMissingMetadata);
    ++blocks;
    if (length - at < 4) return fail("Truncated TAK metadata block");
    auto header = read_tak_span(stream, at, 4);
    if (!header) return header.failure();
    const auto type = static_cast<std::uint8_t>((*header)[0] & 0x7F);
    const std::uint64_t size = le_n(header->data() + 1, 3);
    at += 4;
    if (type == 0) {
      if (size != 0) return fail("Nonempty TAK end block");
      audio_start = at;
      break;
    }
    // The size is checked against the bytes left before total grows, so a huge size cannot run
    // past the stream.
    if (size > length - at) return fail(kBoundsExceeded);
    total += 4 + size;
    if (total > kMaxMetadata) return fail(kBoundsExceeded);
    auto body = read_tak_span(stream, at, size);
    if (!body) return body.failure();
    if (crc_checked(type)) {
      // The last 3 body bytes hold the stored CRC of the bytes before them; a body under 3 bytes
      // cannot carry one.
      if (size < 3 || crc24(ByteView(body->data(), size - 3)) != le_n(body->data() + size - 3, 3)) {
        return fail("TAK metadata CRC mismatch");
      }
    }
    if (type == 1) {
      // Exactly one info block, of at least 13 bytes, is allowed.
      if (size < 13 || have_info) return fail("Ambiguous TAK stream information");
      have_info = true;
    } else if (type == 7) {
      // Body layout: a 5-byte frame position relative to the audio start, a 3-byte frame size,
      // then the CRC.
      if (last_frame || size != 11) return fail("Invalid TAK last-frame location");
      const std::uint64_t frame_size = le_n(body->data() + 5, 3);
      if (frame_size == 0) return fail("Empty TAK last frame");
      last_frame = std::make_pair(le_n(body->data(), 5), frame_size);
    }
    at += size;
  }
  // Fails without an info block, or when the end block leaves no audio byte.
  if (!have_info || *audio_start >= length) return fail(kMissingMetadata);

  TakLayout layout;
  if (last_frame) {
    // Position below 2^40 and size below 2^24: the sum cannot overflow 64 bits.
    const std::uint64_t end = *audio_start + last_frame->first + last_frame->second;
    if (end > length) return fail("TAK last frame exceeds stream");
    layout.native_audio_end = end;
  }
  std::uint64_t region_end = length;
  if (length >= 128) {
    auto tail = read_tak_span(stream, length - 128, 3);
    if (!tail) return tail.failure();
    // A stream that ends with an APEv2 footer has no ID3v1 tail: "TAG" 128 bytes before its end lies inside the
    // tag or the audio, and taking it for a tail would hide the tag (and place the next one inside the audio).
    auto last = read_tak_span(stream, length - 32, 8);
    if (!last) return last.failure();
    // A tail counts only when "TAG" sits 128 bytes from the end, the last 32 bytes are not an APE
    // footer, and the native audio does not run into those 128 bytes.
    if (std::memcmp(tail->data(), "TAG", 3) == 0 && std::memcmp(last->data(), "APETAGEX", 8) != 0 &&
        !(layout.native_audio_end && *layout.native_audio_end > length - 128)) {
      layout.secondary_id3v1_present = true;
      region_end = length - 128;
    }
  }
  auto span = taglayer::read_ape_tag_before(stream, region_end, taglayer::ApeReading::Strict);
  if (!span) return span.failure();
  layout.tag = std::move(span->tag);
  // With no tag, the offset is region_end with size 0, the point where a new tag would go.
  layout.ape_offset = span->present ? span->offset : region_end;
  layout.ape_size = span->present ? span->size : 0;
  // The tag may not begin inside the metadata. When the last frame is known, it must start exactly
  // where that frame ends.
  if (layout.ape_offset < *audio_start ||
      (layout.native_audio_end && layout.ape_offset != *layout.native_audio_end)) {
    return fail("TAK audio/tag boundary mismatch");
  }
  return layout;
}

// The layout must come from tak_read on the unchanged stream. A nonzero size means the tag is
// replaced; zero means one is inserted at ape_offset.
Status write_tak_ape_tag(stream::CallerStream& stream, const ApeTag& tag, const TakLayout& layout) {
  taglayer::ApeTagSpan span;
  span.present = layout.ape_size != 0;
  span.offset = layout.ape_offset;
  span.size = layout.ape_size;
  return taglayer::write_ape_tag_span(stream, span, tag);
}

// Keys already in the APE report are overwritten. nativeAudioEnd is null without a last-frame
// block.
json::Object tak_summary(json::Object report, const TakLayout& layout) {
  set_key(report, "format", "Tak");
  set_key(report, "apeOffset", layout.ape_offset);
  set_key(report, "apeSize", layout.ape_size);
  set_key(report, "nativeAudioEnd",
          layout.native_audio_end ? json::Value(*layout.native_audio_end) : json::Value(nullptr));
  set_key(report, "secondaryId3v1Present", layout.secondary_id3v1_present);
  return report;
}

// A layout failure is returned as is, and the APE report is discarded.
Result<json::Object> tak_read_and_summary(stream::CallerStream& stream, json::Object ape_report) {
  auto layout = tak_read(stream);
  if (!layout) return layout.failure();
  return tak_summary(std::move(ape_report), *layout);
}

}  // namespace tesk::ape
