// FLAC: the metadata block chain after "fLaC" (and after a leading ID3v2 tag), its comment block and PICTURE
// blocks, and the writer that replaces the chain in place or through splice_stream_range.
#include <algorithm>
#include <array>
#include <cstring>

#include "vorbis/vorbis.hpp"

namespace tesk::vorbis {

namespace {

constexpr std::uint8_t kStreamInfo = 0;
constexpr std::uint8_t kPadding = 1;
constexpr std::uint8_t kVorbisComment = 4;
constexpr std::uint8_t kPicture = 6;
// The largest value a 24-bit block length field can hold.
constexpr std::uint32_t kMaxBlockLength = 16777215;
// The padding given to the chain when it has to be moved by a splice.
constexpr std::int64_t kNewPadding = 1024;

Status seek_to(stream::CallerStream& stream, std::uint64_t at) {
  auto done = stream.seek(stream::SeekFrom::start(at));
  if (!done) return done.failure();
  return {};
}

}  // namespace

// Reads the 10-byte header at offset 0. A file shorter than that, or one whose header does not
// parse, yields 0, so "fLaC" is then expected at the very start. Only a failed seek is returned as
// an error.
Result<std::uint64_t> leading_id3_extent(stream::CallerStream& stream) {
  std::array<std::uint8_t, 10> header{};
  TESK_TRY(seek_to(stream, 0));
  if (!stream.read_exact(header.data(), header.size())) return std::uint64_t{0};
  const auto parsed = id3::id3_header_parse_any(ByteView(header.data(), header.size()));
  return parsed.ok() && parsed->has_value() ? **parsed : 0;
}

namespace {

Result<Bytes> read_body(stream::CallerStream& stream, const FlacBlockRef& ref) {
  // Allocation goes through item_buffer, so a declared length above this thread's limit is refused
  // before any memory is taken.
  auto body = taglayer::item_buffer(ref.length);
  if (!body) return body.failure();
  // The body starts 4 bytes after the block's offset, past its header.
  TESK_TRY(seek_to(stream, ref.offset + 4));
  TESK_TRY(stream.read_exact(body->data(), body->size()));
  return body;
}

// The type shares the first byte with the last-block flag in bit 7, followed by a 24-bit
// big-endian length. For example, a last comment block of 300 bytes gets 84 00 01 2C.
void put_header(Bytes& out, std::uint8_t type, bool last, std::size_t length) {
  out.push_back(static_cast<std::uint8_t>(type | (last ? 0x80 : 0)));
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
}

}  // namespace

Result<FlacFile> read_flac(stream::CallerStream& stream, ReadMode mode) {
  const bool strict = mode == ReadMode::Strict;
  auto size = stream.stream_len();
  if (!size) return size.failure();
  auto skip = leading_id3_extent(stream);
  if (!skip) return skip.failure();
  std::array<std::uint8_t, 4> magic{};
  TESK_TRY(seek_to(stream, *skip));
  if (!stream.read_exact(magic.data(), magic.size()) || std::memcmp(magic.data(), "fLaC", 4) != 0) {
    return fail(kNotFlac);
  }
  FlacFile file;
  file.metadata_start = *skip + 4;
  std::uint64_t at = file.metadata_start;
  bool have_comments = false;
  while (true) {
    std::array<std::uint8_t, 4> header{};
    TESK_TRY(seek_to(stream, at));
    // The loop keeps at no greater than the size, so the subtraction cannot wrap. In best-attempt,
    // a truncated chain keeps the blocks read so far, but a chain with no readable block fails in
    // both modes.
    if (*size - at < 4 || !stream.read_exact(header.data(), header.size())) {
      if (strict || file.blocks.empty()) return fail(kMalformedFlac);
      break;
    }
    FlacBlockRef ref;
    ref.type = header[0] & 0x7F;
    ref.offset = at;
    ref.length = (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) | header[3];
    const bool last = (header[0] & 0x80) != 0;
    if (ref.length > *size - at - 4) {
      if (strict || file.blocks.empty()) return fail(kMalformedFlac);
      break;
    }
    const bool first = file.blocks.empty();
    // Strict mode requires STREAMINFO as the first block and only there, with a length of 34, and
    // refuses type 127.
    if (strict && ((ref.type == kStreamInfo) != first || (first && ref.length != 34) || ref.type == 127)) {
      return fail(kMalformedFlac);
    }
    if (ref.type == kVorbisComment) {
      if (have_comments) {
        // Only the first comment block is parsed; later ones are ignored in best-attempt but still
        // recorded in blocks.
        if (strict) return fail(kMalformedFlac);
      } else {
        auto body = read_body(stream, ref);
        if (!body) return body.failure();
        auto parsed = parse_comment_list(id3::view(*body), mode);
        // In best-attempt an unparseable comment block leaves the vendor and comments empty, but
        // still counts as the file's comment block.
        if (!parsed) {
          if (strict) return parsed.failure();
        } else {
          file.block.vendor = std::move(parsed->vendor);
          file.block.comments = std::move(parsed->comments);
        }
        have_comments = true;
      }
    } else if (ref.type == kPicture) {
      auto body = read_body(stream, ref);
      if (!body) return body.failure();
      auto picture = parse_picture_block(id3::view(*body));
      if (picture) {
        file.block.pictures.push_back(std::move(*picture));
      } else if (strict) {
        return picture.failure();
      }
    }
    // Every block is recorded, including ones whose body failed to parse, so the writer knows the
    // full region it replaces.
    file.blocks.push_back(ref);
    at += 4 + std::uint64_t{ref.length};
    if (last) break;
  }
  // The end of the last block read; in best-attempt this can stop short of a truncated tail.
  file.audio_offset = at;
  return file;
}

// Drops the original padding, comment and picture blocks, then emits STREAMINFO and the other kept
// blocks re-read from the stream, the new comment block, the pictures and a padding block when
// padding is at least 0. Only the final part carries the last flag.
Result<Bytes> render_flac_metadata(stream::CallerStream& stream, const FlacFile& file, const CommentBlock& block,
                                   std::int64_t padding) {
  struct Part {
    std::uint8_t type;
    Bytes body;
  };
  std::vector<Part> parts;
  // STREAMINFO first, then the other kept blocks in their order.
  for (const bool info : {true, false}) {
    for (const auto& ref : file.blocks) {
      if (ref.type == kPadding || ref.type == kVorbisComment || ref.type == kPicture) continue;
      if ((ref.type == kStreamInfo) != info) continue;
      auto body = read_body(stream, ref);
      if (!body) return body.failure();
      parts.push_back({ref.type, std::move(*body)});
    }
  }
  parts.push_back({kVorbisComment, build_comment_list(block.vendor, block.comments)});
  for (const auto& picture : block.pictures) parts.push_back({kPicture, build_picture_block(picture)});
  if (padding >= 0) parts.push_back({kPadding, Bytes(static_cast<std::size_t>(padding), 0)});
  std::size_t total = 0;
  for (const auto& part : parts) {
    // Any body above the 24-bit limit fails the whole render rather than writing a header that
    // cannot hold its length.
    if (part.body.size() > kMaxBlockLength) return fail(kFlacBlockTooLarge);
    total += 4 + part.body.size();
  }
  Bytes out;
  out.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    put_header(out, parts[i].type, i + 1 == parts.size(), parts[i].body.size());
    out.insert(out.end(), parts[i].body.begin(), parts[i].body.end());
  }
  return out;
}

Status write_flac(stream::CallerStream& stream, const FlacFile& file, const CommentBlock& block) {
  // The room is the existing chain, from just after "fLaC" to the first audio byte.
  const std::uint64_t room = file.audio_offset - file.metadata_start;
  auto bare = render_flac_metadata(stream, file, block, -1);
  if (!bare) return bare.failure();
  const std::uint64_t needed = bare->size();
  // A padding block needs 4 header bytes plus a body within the 24-bit limit. With room 1,000 and
  // needed 900, a 96-byte padding body makes the region exactly 1,000 bytes. With needed 998 the 2
  // spare bytes cannot hold a header, so the file is spliced instead.
  const bool fits = needed == room || (needed + 4 <= room && room - needed - 4 <= kMaxBlockLength);
  if (fits) {
    Bytes region = std::move(*bare);
    if (needed != room) {
      auto padded = render_flac_metadata(stream, file, block, static_cast<std::int64_t>(room - needed - 4));
      if (!padded) return padded.failure();
      region = std::move(*padded);
    }
    TESK_TRY(seek_to(stream, file.metadata_start));
    TESK_TRY(stream.write_all(region.data(), region.size()));
    return stream.flush();
  }
  // Otherwise the old chain is replaced through a splice with one carrying 1,024 bytes of padding,
  // and the audio after it moves by the size difference.
  auto region = render_flac_metadata(stream, file, block, kNewPadding);
  if (!region) return region.failure();
  stream::MediaStream media(stream);
  TESK_TRY(stream::splice_stream_range(media, file.metadata_start, file.audio_offset, *region));
  return stream.flush();
}

}  // namespace tesk::vorbis
