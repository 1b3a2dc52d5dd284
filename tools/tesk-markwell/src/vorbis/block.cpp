// The byte forms of a comment list and of a picture block, and picture information from image headers.
#include <algorithm>
#include <cstring>
#include <limits>

#include "checks/checks.hpp"
#include "vorbis/vorbis.hpp"

namespace tesk::vorbis {

namespace {

// Little-endian with no bounds check; callers must guarantee four bytes. For example, bytes 01 02
// 00 00 give 513.
std::uint32_t le32(ByteView b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t be32(ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}
std::uint32_t be16(ByteView b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

// Only the low 32 bits of v are written; any bits above them are dropped.
void put_le32(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_be32(Bytes& out, std::uint64_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A bounds-checked reader over a byte view.
struct Cursor {
  // Each read checks the remaining size before advancing, so at never passes bytes.size() and a
  // failed read leaves at where it was.
  ByteView bytes;
  std::size_t at = 0;
  bool u32le(std::uint32_t& v) {
    // Comparing size - at, not at + 4, cannot wrap because at never exceeds the size.
    if (bytes.size() - at < 4) return false;
    v = le32(bytes, at);
    at += 4;
    return true;
  }
  bool u32be(std::uint32_t& v) {
    if (bytes.size() - at < 4) return false;
    v = be32(bytes, at);
    at += 4;
    return true;
  }
  bool take(std::uint64_t n, ByteView& out) {
    // n is compared while still 64-bit, so a huge declared length fails here instead of being
    // truncated by the size_t cast.
    if (bytes.size() - at < n) return false;
    out = bytes.substr(at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return true;
  }
};

// Copies the bytes as they are, including embedded NULs and any invalid UTF-8.
std::string text_of(ByteView b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

}  // namespace

// The layout is: LE32 vendor length, the vendor, LE32 entry count, then that many entries, each an
// LE32 length and "NAME=value". For example, vendor "ab" with one entry "A=1" takes 17 bytes, and
// *end is set to 17.
Result<CommentBlock> parse_comment_list(ByteView body, ReadMode mode, std::size_t* end) {
  const bool strict = mode == ReadMode::Strict;
  CommentBlock block;
  Cursor in{body};
  std::uint32_t length = 0;
  ByteView text;
  // A missing or truncated vendor fails in both modes.
  if (!in.u32le(length) || !in.take(length, text)) return fail(kMalformedComments);
  block.vendor = text_of(text);
  std::uint32_t count = 0;
  if (!in.u32le(count)) {
    // Best-attempt accepts a list that stops after the vendor and returns it with no comments.
    if (strict) return fail(kMalformedComments);
    if (end != nullptr) *end = in.at;
    return block;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t before = in.at;
    if (!in.u32le(length) || !in.take(length, text)) {
      if (strict) return fail(kMalformedComments);
      // Best-attempt rewinds to the start of the unreadable entry and stops, so *end marks where
      // the readable part ended.
      in.at = before;
      break;
    }
    const std::string entry = text_of(text);
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c". An entry with no
    // '=' is dropped in best-attempt.
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      if (strict) return fail(kMalformedComments);
      continue;
    }
    block.comments.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
  }
  if (end != nullptr) *end = in.at;
  return block;
}

Bytes build_comment_list(const std::string& vendor, const std::vector<Comment>& comments) {
  // The 8 covers the vendor length and count fields; each comment adds 5, a four-byte length plus
  // the '='. The result is the exact size of what follows, so one reserve covers it.
  std::size_t size = 8 + vendor.size();
  for (const auto& c : comments) size += 5 + c.name.size() + c.value.size();
  Bytes out;
  out.reserve(size);
  put_le32(out, vendor.size());
  put_text(out, vendor);
  put_le32(out, comments.size());
  for (const auto& c : comments) {
    put_le32(out, c.name.size() + 1 + c.value.size());
    put_text(out, c.name);
    out.push_back('=');
    put_text(out, c.value);
  }
  return out;
}

// Every field is big-endian: type, MIME length and text, description length and text, width,
// height, depth, colours, then data length and data. Bytes after the data are ignored.
Result<NativePicture> parse_picture_block(ByteView body) {
  Cursor in{body};
  NativePicture out;
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  ByteView text;
  if (!in.u32be(type) || !in.u32be(length) || !in.take(length, text)) return fail(kMalformedPicture);
  out.picture.type = type;
  out.picture.mime = taglayer::parse_mime_kind(text_of(text));
  if (!in.u32be(length) || !in.take(length, text)) return fail(kMalformedPicture);
  // An empty description leaves the optional unset; the builder writes an unset one back as zero
  // length.
  if (!text.empty()) out.picture.description = text_of(text);
  if (!in.u32be(out.info.width) || !in.u32be(out.info.height) || !in.u32be(out.info.depth) ||
      !in.u32be(out.info.colours) || !in.u32be(length)) {
    return fail(kMalformedPicture);
  }
  // The declared length is checked against the bytes left before item_buffer is called. An
  // overlong length is therefore reported as a malformed picture, and item_buffer then applies the
  // per-thread size limit.
  if (body.size() - in.at < length) return fail(kMalformedPicture);
  auto data = taglayer::item_buffer(length);
  if (!data) return data.failure();
  std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(in.at), length, data->begin());
  out.picture.data = std::move(*data);
  return out;
}

Bytes build_picture_block(const NativePicture& p) {
  const std::string description = p.picture.description.value_or("");
  Bytes out;
  // The 32 accounts for the eight four-byte length and number fields.
  out.reserve(32 + p.picture.mime.size() + description.size() + p.picture.data.size());
  put_be32(out, p.picture.type);
  put_be32(out, p.picture.mime.size());
  put_text(out, p.picture.mime);
  put_be32(out, description.size());
  put_text(out, description);
  put_be32(out, p.info.width);
  put_be32(out, p.info.height);
  put_be32(out, p.info.depth);
  put_be32(out, p.info.colours);
  put_be32(out, p.picture.data.size());
  out.insert(out.end(), p.picture.data.begin(), p.picture.data.end());
  return out;
}

namespace {

bool png_info(ByteView b, PictureInfo& info) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The 33 bytes are the 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
  // Width sits at 16, height at 20, bit depth at 24 and colour type at 25.
  if (b.size() < 33 || std::memcmp(b.data(), kSignature, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
    return false;
  }
  info.width = be32(b, 16);
  info.height = be32(b, 20);
  const std::uint32_t bit_depth = b[24];
  const std::uint8_t colour_type = b[25];
  std::uint32_t channels = 1;
  switch (colour_type) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return false;
  }
  // Depth is bits times channels, so 8-bit RGBA gives 32. Palette images always report 24,
  // whatever their index bit depth.
  info.depth = colour_type == 3 ? 24 : bit_depth * channels;
  info.colours = 0;
  if (colour_type == 3) {
    // The palette size: walk the chunks up to PLTE.
    std::size_t at = 8;
    // Each chunk takes 12 bytes plus its length. The walk stops at IDAT, at a chunk that would
    // overrun the data, or at PLTE, where a 48-byte palette gives 16 colours. Without PLTE the
    // colour count stays 0.
    while (b.size() - at >= 12) {
      const std::uint32_t length = be32(b, at);
      if (std::memcmp(b.data() + at + 4, "PLTE", 4) == 0) {
        info.colours = length / 3;
        break;
      }
      // The subtraction cannot wrap because the loop condition guarantees at least 12 bytes
      // remain.
      if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0 || length > b.size() - at - 12) break;
      at += 12 + length;
    }
  }
  return true;
}

bool jpeg_info(ByteView b, PictureInfo& info) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) return false;
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return false;
    const std::uint8_t marker = b[pos];
    // Reaching end-of-image or start-of-scan before any frame header means no dimensions can be
    // found.
    if (marker == 0xD9 || marker == 0xDA) return false;
    // TEM and the restart markers carry no length field, so only the marker byte is stepped over.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      ++pos;
      continue;
    }
    if (pos + 2 >= b.size()) return false;
    // The length includes its own two bytes, hence the minimum of 2, and the next marker lies at
    // pos + 1 + length.
    const std::uint32_t length = be16(b, pos + 1);
    if (length < 2 || pos + 1 + length > b.size()) return false;
    // SOF markers are C0 to CF except C4, C8 and CC. In a frame header, precision times component
    // count gives the depth, for example 8 * 3 = 24.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8) {
      info.depth = std::uint32_t{b[pos + 3]} * b[pos + 8];
      info.height = be16(b, pos + 4);
      info.width = be16(b, pos + 6);
      info.colours = 0;
      return true;
    }
    pos += 1 + length;
  }
  return false;
}

}  // namespace

Result<PictureInfo> compute_picture_info(ByteView data) {
  PictureInfo info;
  // PNG is tried before JPEG; data matching neither yields kPictureInfoUnavailable.
  if (png_info(data, info) || jpeg_info(data, info)) return info;
  return fail(kPictureInfoUnavailable);
}

bool is_picture_block_key(std::string_view name) { return checks::equals_ascii_ci(name, "METADATA_BLOCK_PICTURE"); }

// Moves picture comments out of the list. Other comments keep their order. In best-attempt, an
// entry that fails to decode or parse is dropped entirely, kept neither as a comment nor as a
// picture, while strict mode fails on the first one.
Status take_picture_comments(CommentBlock& block, ReadMode mode) {
  std::vector<Comment> kept;
  kept.reserve(block.comments.size());
  for (auto& comment : block.comments) {
    if (!is_picture_block_key(comment.name)) {
      kept.push_back(std::move(comment));
      continue;
    }
    auto bytes = checks::base64_decode(comment.value);
    if (!bytes) {
      if (mode == ReadMode::Strict) return fail(kMalformedPicture);
      continue;
    }
    auto picture = parse_picture_block(id3::view(*bytes));
    if (!picture) {
      if (mode == ReadMode::Strict) return picture.failure();
      continue;
    }
    block.pictures.push_back(std::move(*picture));
  }
  block.comments = std::move(kept);
  return {};
}

}  // namespace tesk::vorbis
