// The codec level of Ogg files: which header packets a Vorbis, Opus or Speex stream carries, where its comment
// header is and how it is framed, read and rebuilt over the page layer.
#include <algorithm>
#include <cstring>

#include "checks/checks.hpp"
#include "ogg/ogg.hpp"
#include "vorbis/vorbis.hpp"

namespace tesk::vorbis {

namespace {

using taglayer::FileType;

// These signatures are matched at the start of a packet: the Vorbis and Opus identification and
// comment headers, and the Speex identification header.
constexpr std::string_view kVorbisId = "\x01vorbis";
constexpr std::string_view kVorbisComment = "\x03vorbis";
constexpr std::string_view kOpusId = "OpusHead";
constexpr std::string_view kOpusTags = "OpusTags";
constexpr std::string_view kSpeexId = "Speex   ";
// Offset of the four bytes in the Speex identification packet that header_count reads as a
// little-endian count of extra header packets.
constexpr std::size_t kSpeexExtraHeadersAt = 68;

// Compares raw bytes with characters as unsigned values; an empty text matches any packet, which
// is how a Speex comment packet passes without a signature.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin(),
                                                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The comment packet's signature for a codec (Speex has none).
std::string_view comment_signature(FileType type) {
  switch (type) {
    case FileType::Vorbis: return kVorbisComment;
    case FileType::Opus: return kOpusTags;
    default: return {};
  }
}

// Returns the callback through which the page layer learns from the identification packet how many
// header packets there are: three for Vorbis, two for Opus, and two plus the extra count for
// Speex. A packet that does not match the requested codec fails with kNotVorbisTagged.
ogg::HeaderCount header_count(FileType type) {
  return [type](std::span<const std::uint8_t> id) -> Result<std::size_t> {
    switch (type) {
      case FileType::Vorbis:
        if (starts_with(id, kVorbisId)) return std::size_t{3};
        break;
      case FileType::Opus:
        if (starts_with(id, kOpusId)) return std::size_t{2};
        break;
      case FileType::Speex:
        if (starts_with(id, kSpeexId)) {
          // An identification packet too short to hold the count is read as having no extra
          // headers.
          if (id.size() < kSpeexExtraHeadersAt + 4) return std::size_t{2};
          std::uint32_t extra = 0;
          // Builds the count from the highest byte down, so bytes 01 00 00 00 give 1 and a total
          // of 3 header packets.
          for (int i = 3; i >= 0; --i) extra = (extra << 8) | id[kSpeexExtraHeadersAt + static_cast<std::size_t>(i)];
          // The cap keeps the total at or below ogg::kMaxHeaderPackets and keeps 2 + extra from
          // overflowing.
          if (extra > ogg::kMaxHeaderPackets - 2) return fail(kMalformedComments);
          return std::size_t{2} + extra;
        }
        break;
      default:
        break;
    }
    return fail(kNotVorbisTagged);
  };
}

Result<ogg::HeaderRead> read_headers(stream::CallerStream& stream, FileType type, ReadMode mode) {
  // Reading starts after any leading ID3 tag, so its extent is found first.
  auto start = leading_id3_extent(stream);
  if (!start) return start.failure();
  ogg::ReadOptions options;
  options.mode = mode == ReadMode::Strict ? ogg::ReadMode::Strict : ogg::ReadMode::BestAttempt;
  options.max_packet_bytes = taglayer::read_options().max_item_bytes;
  options.start = *start;
  return ogg::read_header_packets(stream, options, header_count(type));
}

// The comment list of a comment packet: after the signature, before any framing bit or trailing data.
struct CommentPacket {
  CommentBlock block;
  Bytes trailing;  // Opus: binary data after the comments, kept when its first byte has the low bit set
};

// Checks the signature, reads the list after it, and uses end, the point where the list stops, so
// each codec can judge the bytes that follow.
Result<CommentPacket> parse_comment_packet(const Bytes& packet, FileType type, ReadMode mode) {
  const std::string_view signature = comment_signature(type);
  if (!starts_with(packet, signature)) return fail(kMalformedComments);
  const ByteView body = ByteView(packet.data(), packet.size()).substr(signature.size());
  std::size_t end = 0;
  auto block = parse_comment_list(body, mode, &end);
  if (!block) return block.failure();
  CommentPacket out{std::move(*block), {}};
  const ByteView rest = body.substr(end);
  // Strict Vorbis reading requires a framing byte with its low bit set right after the list; best
  // attempt accepts it missing or clear.
  if (type == FileType::Vorbis && (rest.empty() || (rest[0] & 1) == 0) && mode == ReadMode::Strict) {
    return fail(kMalformedComments);
  }
  // Opus keeps the trailing data only when its first byte has the low bit set; otherwise the data
  // is dropped and is not written back.
  if (type == FileType::Opus && !rest.empty() && (rest[0] & 1) != 0) out.trailing.assign(rest.begin(), rest.end());
  TESK_TRY(take_picture_comments(out.block, mode));
  return out;
}

// Puts the ordinary comments first, then one METADATA_BLOCK_PICTURE comment per picture with its
// picture block in base64, all behind the codec's signature; Vorbis ends with a framing byte of 1,
// Opus with the trailing data and Speex with nothing.
Bytes build_comment_packet(FileType type, const CommentBlock& block, const Bytes& trailing) {
  std::vector<Comment> comments = block.comments;
  for (const auto& picture : block.pictures) {
    comments.push_back({"METADATA_BLOCK_PICTURE", checks::base64_encode(id3::view(build_picture_block(picture)))});
  }
  const std::string_view signature = comment_signature(type);
  Bytes out(signature.begin(), signature.end());
  const Bytes list = build_comment_list(block.vendor, comments);
  out.insert(out.end(), list.begin(), list.end());
  if (type == FileType::Vorbis) out.push_back(1);
  if (type == FileType::Opus) out.insert(out.end(), trailing.begin(), trailing.end());
  return out;
}

}  // namespace

// The comment header is the second header packet, so fewer than two packets means there is none.
Result<CommentBlock> read_ogg_comments(stream::CallerStream& stream, FileType type, ReadMode mode) {
  auto headers = read_headers(stream, type, mode);
  if (!headers) return headers.failure();
  if (headers->packets.size() < 2) return fail(kMalformedComments);
  auto packet = parse_comment_packet(headers->packets[1].bytes, type, mode);
  if (!packet) return packet.failure();
  return std::move(packet->block);
}

Status write_ogg_comments(stream::CallerStream& stream, FileType type, const CommentBlock& block) {
  // Writes always reread in strict mode, so a file that reads only with best attempt is refused
  // instead of rewritten.
  auto headers = read_headers(stream, type, ReadMode::Strict);
  if (!headers) return headers.failure();
  if (headers->packets.size() < 2) return fail(kMalformedComments);
  auto old = parse_comment_packet(headers->packets[1].bytes, type, ReadMode::Strict);
  if (!old) return old.failure();
  std::vector<ogg::Bytes> fresh;
  // Only the Opus trailing data carries over from the old packet; fresh holds packets from index 1
  // on, the new comment packet followed by the later headers unchanged, and the identification
  // packet is not in it.
  fresh.push_back(build_comment_packet(type, block, old->trailing));
  for (std::size_t i = 2; i < headers->packets.size(); ++i) fresh.push_back(headers->packets[i].bytes);
  auto written = ogg::rewrite_header_packets(stream, *headers, fresh);
  if (!written) return written.failure();
  return {};
}

}  // namespace tesk::vorbis
