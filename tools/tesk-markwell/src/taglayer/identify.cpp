// File type identification from content; the rules are listed in taglayer.hpp.
#include <algorithm>
#include <optional>

#include "id3/id3.hpp"
#include "taglayer/taglayer.hpp"

namespace tesk::taglayer {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Enough for the 1024 junk bytes, the longest ADTS frame (8,191 bytes) and the next header, so every frame sync
// can be confirmed by the one that follows it; also holds an Ogg page header with its full segment table and the
// start of the first packet.
constexpr std::size_t kWindow = 10240;

bool has_text(Bytes bytes, std::size_t at, std::string_view text) {
  if (at > bytes.size() || bytes.size() - at < text.size()) return false;
  return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::optional<FileType> ogg_stream_type(Bytes bytes) {
  constexpr std::size_t kPageHeader = 27;
  if (bytes.size() < kPageHeader || bytes[4] != 0) return std::nullopt;
  const std::size_t packet = kPageHeader + bytes[26];
  if (has_text(bytes, packet, "\x01vorbis")) return FileType::Vorbis;
  if (has_text(bytes, packet, "OpusHead")) return FileType::Opus;
  if (has_text(bytes, packet, "Speex   ")) return FileType::Speex;
  return std::nullopt;
}

std::optional<FileType> magic_type(Bytes bytes) {
  if (has_text(bytes, 0, "RIFF") && has_text(bytes, 8, "WAVE")) return FileType::Wav;
  if (has_text(bytes, 0, "FORM") && (has_text(bytes, 8, "AIFF") || has_text(bytes, 8, "AIFC"))) {
    return FileType::Aiff;
  }
  if (has_text(bytes, 0, "fLaC")) return FileType::Flac;
  if (has_text(bytes, 0, "MAC ")) return FileType::Ape;
  if (has_text(bytes, 0, "MPCK") || has_text(bytes, 0, "MP+")) return FileType::Mpc;
  if (has_text(bytes, 0, "wvpk")) return FileType::WavPack;
  if (has_text(bytes, 4, "ftyp")) return FileType::Mp4;
  if (has_text(bytes, 0, "OggS")) return ogg_stream_type(bytes);
  return std::nullopt;
}

// The first bytes of a container this layer does not read. Such files may hold byte pairs that look like a frame
// sync, and writing a tag in front of them would make other readers take them for MPEG audio.
bool foreign_container(Bytes bytes) {
  static constexpr std::uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
  if (has_text(bytes, 0, "RF64") || has_text(bytes, 0, "BW64")) return true;
  if (bytes.size() >= 4 && std::equal(std::begin(kEbml), std::end(kEbml), bytes.begin())) return true;
  return bytes.size() >= 2 && bytes[0] == 0x0B && bytes[1] == 0x77;  // AC-3 and E-AC-3 sync word
}

struct AudioFrame {
  FileType type;
  std::uint32_t length;
};

// An ADTS header at the start of bytes: its frame length.
std::optional<std::uint32_t> adts_frame_length(Bytes h) {
  if (h.size() < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return std::nullopt;
  if (((h[2] >> 2) & 0x0F) >= 13) return std::nullopt;
  const std::uint32_t length = (static_cast<std::uint32_t>(h[3] & 0x03) << 11) |
                               (static_cast<std::uint32_t>(h[4]) << 3) | (static_cast<std::uint32_t>(h[5]) >> 5);
  if (length < 7) return std::nullopt;
  return length;
}

// An MPEG audio header at the start of bytes: its frame length.
std::optional<std::uint32_t> mpeg_frame_length(Bytes h) {
  // Kilobits per second by bit-rate index 1 to 14.
  static constexpr std::uint16_t kRates[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II and III
  };
  static constexpr std::uint32_t kSampleRates[3] = {44100, 48000, 32000};
  if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (h[1] >> 3) & 0x03;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const int layer = 4 - ((h[1] >> 1) & 0x03);  // 4 means reserved
  const int rate_index = h[2] >> 4;
  const int sample_index = (h[2] >> 2) & 0x03;
  if (version == 1 || layer == 4 || rate_index == 0 || rate_index == 15 || sample_index == 3) return std::nullopt;
  const bool mpeg1 = version == 3;
  const int row = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const std::uint32_t bit_rate = kRates[row][rate_index - 1] * 1000u;
  const std::uint32_t sample_rate = kSampleRates[sample_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const std::uint32_t padding = (h[2] >> 1) & 0x01;
  if (layer == 1) return (12 * bit_rate / sample_rate + padding) * 4;
  const std::uint32_t factor = (layer == 3 && !mpeg1) ? 72 : 144;
  return factor * bit_rate / sample_rate + padding;
}

std::optional<AudioFrame> audio_frame_at(Bytes bytes) {
  if (auto length = adts_frame_length(bytes)) return AudioFrame{FileType::Aac, *length};
  if (auto length = mpeg_frame_length(bytes)) return AudioFrame{FileType::Mpeg, *length};
  return std::nullopt;
}

std::optional<FileType> frame_sync_type(Bytes bytes) {
  const std::size_t last = std::min<std::size_t>(bytes.size(), kMaxJunkBytes + 1);
  for (std::size_t at = 0; at < last; ++at) {
    if (bytes[at] != 0xFF) continue;
    const auto frame = audio_frame_at(bytes.subspan(at));
    if (!frame) continue;
    // A lone header proves nothing: the frame that follows must be there, of the same kind.
    const std::size_t next = at + frame->length;
    if (next >= bytes.size()) continue;
    const auto following = audio_frame_at(bytes.subspan(next));
    if (!following || following->type != frame->type) continue;
    return frame->type;
  }
  return std::nullopt;
}

Result<FileType> identify_after_tag(Bytes bytes) {
  if (auto type = magic_type(bytes)) return *type;
  if (foreign_container(bytes)) return fail(kUnrecognizedFileType);
  if (auto type = frame_sync_type(bytes)) return *type;
  return fail(kUnrecognizedFileType);
}

// The extent of a leading ID3v2 tag, or 0 when there is none to skip.
std::uint64_t leading_tag_extent(Bytes header) {
  const auto parsed = id3::id3_header_parse_any(id3::ByteView(header.data(), std::min<std::size_t>(header.size(), 10)));
  return parsed.ok() && parsed->has_value() ? **parsed : 0;
}

// Reads up to n bytes; fewer only at the end of the stream.
Result<std::size_t> read_up_to(stream::CallerStream& stream, std::uint8_t* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    auto count = stream.read(buffer + done, n - done);
    if (!count) return count.failure();
    if (*count == 0) break;
    done += static_cast<std::size_t>(*count);
  }
  return done;
}

}  // namespace

Result<FileType> identify_file_type_in(std::span<const std::uint8_t> head) {
  const std::uint64_t skip = leading_tag_extent(head);
  if (skip >= head.size()) return fail(kUnrecognizedFileType);
  const Bytes after = head.subspan(static_cast<std::size_t>(skip));
  return identify_after_tag(after.first(std::min(after.size(), kWindow)));
}

Result<FileType> identify_file_type(stream::CallerStream& stream) {
  std::array<std::uint8_t, 10> header{};
  TESK_TRY(stream.rewind());
  auto got = read_up_to(stream, header.data(), header.size());
  if (!got) return got.failure();
  const std::uint64_t skip = leading_tag_extent(Bytes(header.data(), *got));
  auto at = stream.seek(stream::SeekFrom::start(skip));
  if (!at) return at.failure();
  std::vector<std::uint8_t> window(kWindow);
  got = read_up_to(stream, window.data(), window.size());
  if (!got) return got.failure();
  return identify_after_tag(Bytes(window.data(), *got));
}

}  // namespace tesk::taglayer
