/*
 * Parses ID3v2 tag headers and walks the frames of a v2.3 or v2.4 tag, putting the decoded value
 * of each supported text frame into a named basic field. id3_frame_walk checks the header with
 * id3_header_parse, then steps frame by frame until the extent ends or zero padding starts. Frame
 * bodies are borrowed views into the tag bytes, kept alive by the keeper that the walk hands to
 * Id3Frames. TagBytes, FrameBody and Id3Frames share one rule: a view stays valid only while its
 * owner or keeper does, so moves and copies rebuild views against the new owner. Helpers encode
 * and decode syncsafe sizes, build frame headers and compute a CRC-32.
 */
#include "id3/id3.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "id3/text.hpp"

namespace tesk::id3 {

namespace {

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kFrameHeaderSize = 10;
constexpr std::size_t kUsualFrames = 32;

constexpr const char* kInvalidSyncsafe = "Invalid ID3 syncsafe size";
constexpr const char* kTruncatedHeader = "Truncated ID3 header";

// The walk's editable frames and the basic field each one feeds.
struct FieldFeed {
  std::string_view id;
  std::string_view field;
};
// A field is filled by the first frame in the tag that yields a value, so whichever of TDRC and
// TYER comes first in the tag supplies the year.
constexpr FieldFeed kFieldFeeds[] = {
    {"TIT2", "title"}, {"TPE1", "artist"}, {"TALB", "album"}, {"TDRC", "year"},
    {"TYER", "year"},  {"TRCK", "track"},  {"TCON", "genre"}, {"COMM", "comment"},
};

// In this file it only sizes walk.fields once, and it must equal the number of distinct field
// names in kFieldFeeds.
constexpr std::size_t kFedFields = 7;  // TDRC and TYER feed one field

// A linear scan over the table; an id that is not exactly four bytes long feeds nothing.
const FieldFeed* field_feed(std::string_view id) {
  if (id.size() != 4) return nullptr;
  for (const auto& feed : kFieldFeeds) {
    if (std::memcmp(feed.id.data(), id.data(), 4) == 0) return &feed;
  }
  return nullptr;
}

bool has_id3_magic(ByteView bytes) {
  return bytes.size() >= 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3';
}

// A zero byte at a frame start is read as padding before this check runs, so only non-padding
// frames must pass it.
bool is_frame_id_byte(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

// No size check here; the caller passes at least four bytes. For example 00 00 01 02 gives 258.
std::uint32_t read_be32(ByteView bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// The body size of a frame header: syncsafe in ID3v2.4, plain big-endian before.
Result<std::uint32_t> frame_size(ByteView frame_header, int version) {
  // Bytes 4 to 7 of the frame header hold the size; in v2.4 each byte must be below 0x80 or
  // decoding fails.
  const ByteView field = frame_header.substr(4, 4);
  if (version == 4) return decode_syncsafe(field);
  return read_be32(field);
}

// The value of a feeding frame, or nullopt when it feeds nothing (a COMM frame with a descriptor).
Result<std::optional<std::string>> field_value(const Id3Frame& frame) {
  const ByteView body = frame.body.view();
  const std::uint8_t encoding = body[0];  // sizes are at least 1
  if (frame.has_id("COMM")) {
    // A COMM frame feeds comment only when its descriptor decodes to an empty string after
    // trimming. The text part is decoded with the same encoding byte.
    auto parts = parse_comment_descriptor(body);
    if (!parts) return parts.failure();
    auto descriptor = id3_text_decode_trimmed(parts->descriptor, encoding);
    if (!descriptor) return descriptor.failure();
    if (!descriptor->empty()) return std::optional<std::string>();
    auto text = id3_text_decode_trimmed(parts->text, encoding);
    if (!text) return text.failure();
    return std::optional<std::string>(std::move(text).value());
  }
  // In any other feeding frame, everything after the encoding byte is the text.
  auto text = id3_text_decode_trimmed(body.substr(1), encoding);
  if (!text) return text.failure();
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace

// Strict check for tags the walk can edit. No magic gives an empty optional, which means no tag
// rather than a failure. Only v2.3 or v2.4, revision 0, with no flags, pass. The result is the
// whole extent, header included: size bytes 00 00 02 01 decode to 2*128+1 = 257, giving an extent
// of 267.
HeaderParse id3_header_parse(ByteView bytes) {
  if (!has_id3_magic(bytes)) return std::optional<std::uint64_t>();
  if (bytes.size() < kHeaderSize) return fail(kTruncatedHeader);
  const std::uint8_t major = bytes[3];
  if ((major != 3 && major != 4) || bytes[4] != 0) return fail("Unsupported ID3 version");
  if (bytes[5] != 0) return fail("ID3 header flags are unsupported; original file was preserved");
  auto size = decode_syncsafe(bytes.substr(6, 4));
  if (!size) return size.failure();
  if (*size > kMaxTagSize) return fail("ID3 tag exceeds the 16 MiB limit");
  return std::optional<std::uint64_t>(kHeaderSize + std::uint64_t{*size});
}

// Looser check for measuring a tag. It accepts v2.2 to v2.4 with each version's reserved flag bits
// clear, and a v2.4 footer flag adds ten bytes. With size 257 and the footer flag set, the extent
// is 10 + 10 + 257 = 277.
HeaderParse id3_header_parse_any(ByteView bytes) {
  if (!has_id3_magic(bytes)) return std::optional<std::uint64_t>();
  if (bytes.size() < kHeaderSize) return fail(kTruncatedHeader);
  const std::uint8_t major = bytes[3];
  if (major < 2 || major > 4 || bytes[4] != 0) return fail("Unsupported ID3 version/revision");
  const std::uint8_t flags = bytes[5];
  constexpr const char* kReserved = "Reserved ID3 header flags";
  if (major == 2) {
    // In v2.2 the bits below 0x40 are reserved and 0x40 is refused, so only 0x80 may be set.
    if (flags & 0x3F) return fail(kReserved);
    if (flags & 0x40) return fail("ID3v2.2 compression has no standardized scheme");
  } else if (major == 3) {
    if (flags & 0x1F) return fail(kReserved);
  } else if (flags & 0x0F) {
    return fail(kReserved);
  }
  auto size = decode_syncsafe(bytes.substr(6, 4));
  if (!size) return size.failure();
  if (*size > kMaxTagSize) return fail("ID3 tag exceeds 16 MiB");
  const std::uint64_t footer = (major == 4 && (flags & 0x10)) ? 10 : 0;
  return std::optional<std::uint64_t>(kHeaderSize + footer + std::uint64_t{*size});
}

// Each byte gives seven bits, high byte first, and a byte with its top bit set fails. Four bytes
// hold at most 28 bits, so 7F 7F 7F 7F gives 268435455 and the shifts cannot overflow.
Result<std::uint32_t> decode_syncsafe(ByteView bytes) {
  if (bytes.size() != 4) return fail(kInvalidSyncsafe);
  std::uint32_t value = 0;
  for (const std::uint8_t b : bytes) {
    if (b >= 0x80) return fail(kInvalidSyncsafe);
    value = (value << 7) | b;
  }
  return value;
}

// Inverse of decode_syncsafe for values below 2^28; the masks drop any bits above 28.
std::array<std::uint8_t, 4> encode_syncsafe(std::uint32_t value) {
  return {static_cast<std::uint8_t>((value >> 21) & 0x7F), static_cast<std::uint8_t>((value >> 14) & 0x7F),
          static_cast<std::uint8_t>((value >> 7) & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}

// Table-driven CRC-32. The table, built at compile time, holds each byte value after eight
// shift-and-xor steps. The register starts as all ones and is inverted at the end.
std::uint32_t crc32_ieee(ByteView bytes) {
  static constexpr auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Writes the id bytes (any missing stay zero, any extra are dropped), then the size, syncsafe for
// target version 4 and big-endian otherwise, then the two flag bytes. body_size is narrowed to 32
// bits, so it must fit the size field.
std::array<std::uint8_t, 10> id3_frame_header(std::string_view id, std::size_t body_size,
                                              std::array<std::uint8_t, 2> flags, int target_version) {
  std::array<std::uint8_t, 10> header{};
  for (std::size_t i = 0; i < 4 && i < id.size(); ++i) header[i] = static_cast<std::uint8_t>(id[i]);
  const auto size = static_cast<std::uint32_t>(body_size);
  if (target_version == 4) {
    const auto field = encode_syncsafe(size);
    std::copy(field.begin(), field.end(), header.begin() + 4);
  } else {
    // Shifts of 24, 16, 8 and 0 give big-endian order, so 258 is written as 00 00 01 02.
    for (std::size_t i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  header[8] = flags[0];
  header[9] = flags[1];
  return header;
}

// Exact-size buffer: the ten header bytes, then the body unchanged.
Bytes build_id3_frame(std::string_view id, ByteView body, std::array<std::uint8_t, 2> flags, int target_version) {
  const auto header = id3_frame_header(id, body.size(), flags, target_version);
  Bytes out(header.size() + body.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return out;
}

// The buffer is moved into shared storage first, and the view is taken from that final address.
// keeper_ then holds the storage, so the view lives as long as any copy of the keeper.
TagBytes::TagBytes(Bytes&& bytes) {
  auto owned = std::make_shared<const Bytes>(std::move(bytes));
  bytes_ = ByteView(owned->data(), owned->size());
  keeper_ = std::move(owned);
}

TagBytes::TagBytes(std::string&& bytes) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  bytes_ = id3::view(*owned);
  keeper_ = std::move(owned);
}

// A null pointer leaves the view empty and the keeper null.
TagBytes::TagBytes(std::shared_ptr<const Bytes> bytes) {
  if (bytes) bytes_ = ByteView(bytes->data(), bytes->size());
  keeper_ = std::move(bytes);
}

// A borrowed body, with owned_ empty, copies only the view. An owning body keeps its view's offset
// into owned_ and rebuilds the view on the moved buffer, so a view of a sub-range stays the same
// sub-range. The source is left empty either way.
FrameBody& FrameBody::operator=(FrameBody&& other) noexcept {
  if (this == &other) return *this;
  if (other.owned_.empty()) {
    owned_.clear();
    view_ = other.view_;
  } else {
    // For example, a view starting 3 bytes into other.owned_ starts 3 bytes into owned_ after the
    // move.
    const std::size_t offset = static_cast<std::size_t>(other.view_.data() - other.owned_.data());
    owned_ = std::move(other.owned_);
    view_ = ByteView(owned_.data() + offset, other.view_.size());
  }
  other.owned_.clear();
  other.view_ = {};
  return *this;
}

// The keepers and the caller flag are copied before the frames, so borrowed bodies, which point
// into that shared storage, stay valid in the copy.
Id3Frames::Id3Frames(const Id3Frames& other) : keepers_(other.keepers_), caller_bytes_(other.caller_bytes_) {
  frames_.reserve(other.frames_.size());
  for (const auto& frame : other.frames_) {
    // A borrowed body shares the bytes the copied keepers hold; a body of its own is copied.
    FrameBody body = frame.body.borrows() ? FrameBody::borrow(frame.body.view()) : frame.body.clone();
    frames_.push_back(Id3Frame{frame.id, std::move(body), frame.header, frame.flags});
  }
}

Id3Frames& Id3Frames::operator=(const Id3Frames& other) {
  // Builds a full copy first and then move-assigns it; self-assignment does nothing.
  if (this != &other) *this = Id3Frames(other);
  return *this;
}

// A null keeper means the bytes belong to the caller and nothing here keeps them alive;
// caller_bytes_ records that.
void Id3Frames::keep(std::shared_ptr<const void> keeper) {
  if (keeper) {
    keepers_.push_back(std::move(keeper));
  } else {
    caller_bytes_ = true;
  }
}

// Returns null whenever some borrowed bytes belong to the caller, so the frames are never
// presented as holding all their storage. A single keeper is returned as it is, and several are
// bundled into one shared vector that holds them all.
std::shared_ptr<const void> Id3Frames::keeper() const {
  if (caller_bytes_ || keepers_.empty()) return nullptr;
  if (keepers_.size() == 1) return keepers_.front();
  return std::make_shared<const std::vector<std::shared_ptr<const void>>>(keepers_);
}

void Id3Frame::append_raw(Bytes& out) const {
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
}

Bytes Id3Frame::raw() const {
  Bytes out;
  out.reserve(stored_size());
  append_raw(out);
  return out;
}

// The leading header-sized part replaces the header, and any bytes it does not reach stay zero.
// The rest becomes a body of its own. Input shorter than a header leaves the body empty.
void Id3Frame::set_raw(ByteView frame) {
  const std::size_t split = std::min(frame.size(), header.size());
  header = {};
  std::copy_n(frame.begin(), split, header.begin());
  body = Bytes(frame.begin() + static_cast<std::ptrdiff_t>(split), frame.end());
}

namespace {

// Padding is checked eight bytes at a time.
bool all_zero(ByteView bytes) {
  // ORs eight-byte words and then the leftover bytes; memcpy avoids unaligned reads. A 13-byte run
  // checks one word and five single bytes.
  std::size_t i = 0;
  std::uint64_t any = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    any |= word;
  }
  for (; i < bytes.size(); ++i) any |= bytes[i];
  return any == 0;
}

}  // namespace

// Uses the strict header check, so only v2.3 and v2.4 tags are walked. Input without the magic
// returns an empty walk with no frames. The bytes must cover the whole extent, and bytes past it
// are ignored.
Result<Id3FrameWalk> id3_frame_walk(TagBytes bytes) {
  Id3FrameWalk walk;
  const ByteView tag = bytes.view();
  auto header = id3_header_parse(tag);
  if (!header) return header.failure();
  if (!header->has_value()) return walk;
  const std::uint64_t extent = **header;
  if (tag.size() < extent) return fail("Truncated ID3 tag");
  walk.extent = extent;
  walk.version = tag[3];
  const ByteView content = tag.substr(0, static_cast<std::size_t>(extent));
  // Registered before any body is borrowed, since every frame body is a view into content.
  walk.frames.keep(bytes.keeper());
  // Room for the frames of an ordinary tag, so the list is not moved as it grows; a bigger tag grows past it.
  walk.frames.reserve(kUsualFrames);

  std::size_t pos = kHeaderSize;
  while (pos < content.size()) {
    // A zero byte where a frame id would start begins padding, and the padding must run all the
    // way to the end of the extent.
    if (content[pos] == 0) {
      if (!all_zero(content.substr(pos))) return fail("Nonzero ID3 padding");
      break;
    }
    // At least ten bytes must remain, which also keeps the room calculation below from
    // underflowing.
    if (content.size() - pos < kFrameHeaderSize) return fail("Truncated ID3 frame header");
    const ByteView header_bytes = content.substr(pos, kFrameHeaderSize);
    for (std::size_t i = 0; i < 4; ++i) {
      if (!is_frame_id_byte(header_bytes[i])) return fail("Invalid ID3 frame identifier");
    }
    auto body_size = frame_size(header_bytes, walk.version);
    if (!body_size) return body_size.failure();
    const std::uint32_t size = *body_size;
    const std::size_t room = content.size() - pos - kFrameHeaderSize;
    // A size of zero is refused; field_value relies on this when it reads the encoding byte.
    if (size < 1 || size > room) return fail("Invalid or truncated ID3 frame");

    Id3Frame frame;
    frame.id.assign(reinterpret_cast<const char*>(header_bytes.data()), 4);
    std::copy(header_bytes.begin(), header_bytes.end(), frame.header.begin());
    frame.body = FrameBody::borrow(content.substr(pos + kFrameHeaderSize, size));
    frame.flags = {header_bytes[8], header_bytes[9]};

    // Editable frames with any flag bits set stop the walk; all other frames are kept with their
    // flags.
    if (const FieldFeed* feed = field_feed(frame.id)) {
      if (frame.flags[0] != 0 || frame.flags[1] != 0) {
        return fail("Flagged editable ID3 frames are unsupported; original file was preserved");
      }
      auto value = field_value(frame);
      if (!value) return value.failure();
      // The first frame with a value wins. A COMM frame with a descriptor yields nullopt and
      // leaves comment free for a later frame.
      if (value->has_value() && !walk.fields.contains(feed->field)) {
        // Room for every field at the first, instead of growing one member at a time.
        if (walk.fields.empty()) walk.fields.reserve(kFedFields);
        walk.fields.append(feed->field, std::move(**value));
      }
    }
    // Checked before the push, so a walk holds at most kMaxFrames frames.
    if (walk.frames.size() == kMaxFrames) return fail("Too many ID3 frames");
    walk.frames.push_back(std::move(frame));
    // Moves to the next frame header, ten bytes plus the body size further on.
    pos += kFrameHeaderSize + size;
  }
  return walk;
}

}  // namespace tesk::id3
