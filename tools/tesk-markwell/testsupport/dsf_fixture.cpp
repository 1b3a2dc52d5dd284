/*
 * Builds DSF fixture bytes and reads fields back from them. dsf_file writes the DSD chunk, the fmt
 * chunk, the data header, then silence and the caller's between, tag and after bytes; sound_bytes
 * and data_end compute the sizes and offsets it uses, so a test can find the tag or check a field
 * with le_field.
 */
#include "dsf_fixture.hpp"

namespace tesk::test::dsffx {

namespace {

// Indexed by the channel count; in dsf_file a count of seven or more gets 0.
constexpr std::uint32_t kUsualChannelType[] = {0, 1, 2, 3, 4, 6, 7};

void add(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }
void add_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void add_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::uint64_t sound_bytes(const DsfShape& shape) {
  // Blocks round up per 32768 samples: 32768 samples give 1 block, 32769 give 2, 0 give none. The
  // defaults, 98304 samples and 2 channels, make 3 × 2 × 4096 = 24576 bytes.
  const std::uint64_t blocks = shape.blocks.value_or((shape.samples + 32767) / 32768);
  return std::uint64_t{shape.channels} * blocks * 4096;
}

// 92 is the 28-byte DSD chunk, the 52-byte fmt chunk and the 12-byte data header, with each id
// counted as four bytes.
std::uint64_t data_end(const DsfShape& shape) { return 92 + sound_bytes(shape); }

Bytes dsf_file(const DsfShape& shape) {
  const std::uint64_t sound = sound_bytes(shape);
  const std::uint64_t tag_at = data_end(shape) + shape.between.size();
  const std::uint64_t length = tag_at + shape.tag.size() + shape.after.size();
  std::uint32_t usual_type = 0;
  if (shape.channels < std::size(kUsualChannelType)) usual_type = kUsualChannelType[shape.channels];

  Bytes out;
  add_text(out, shape.dsdId);
  add_le(out, shape.dsdChunkSize, 8);
  add_le(out, shape.totalSize.value_or(length), 8);
  // Without a tag the pointer is 0 even when between or after bytes follow.
  add_le(out, shape.pointer.value_or(shape.tag.empty() ? 0 : tag_at), 8);
  add_text(out, shape.fmtId);
  add_le(out, shape.fmtChunkSize, 8);
  add_le(out, shape.version, 4);
  add_le(out, shape.formatId, 4);
  add_le(out, shape.channelType.value_or(usual_type), 4);
  add_le(out, shape.channels, 4);
  add_le(out, shape.frequency, 4);
  add_le(out, shape.bits, 4);
  add_le(out, shape.samples, 8);
  add_le(out, shape.blockSize, 4);
  add_le(out, shape.reserved, 4);
  add_text(out, shape.dataId);
  // With the defaults this is 12 + 24576 = 24588.
  add_le(out, shape.dataSize.value_or(12 + sound), 8);
  out.resize(out.size() + sound, kSilence);
  add(out, shape.between);
  add(out, shape.tag);
  add(out, shape.after);
  return out;
}

std::uint64_t le_field(const Bytes& file, std::size_t at, int width) {
  std::uint64_t value = 0;
  // Little-endian: the highest byte is read first and shifted up, so 34 12 gives 0x1234. at()
  // throws when the field runs past the file.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | file.at(at + static_cast<std::size_t>(i));
  return value;
}

Bytes ffmpeg_tag(const std::filesystem::path& dir, const std::string& metadata_args, int version, bool cover) {
  // Every failing step returns empty bytes.
  if (!have_tool("ffmpeg")) return {};
  const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
  const auto png = dir / "cover.png";
  const auto mp3 = dir / ("tag_source_v" + std::to_string(version) + ".mp3");
  if (cover && run(ffmpeg + "-f lavfi -i color=c=red:s=8x8 -frames:v 1 '" + png.string() + "'") != 0) return {};
  const std::string picture = cover ? " -i '" + png.string() + "'" : "";
  const std::string maps = cover ? " -map 0:a -map 1:v -c:v copy" : "";
  if (run(ffmpeg + "-f lavfi -i anullsrc=r=44100:cl=mono" + picture + " -t 0.05" + maps +
          " -c:a libmp3lame -b:a 64k " + metadata_args + " -id3v2_version " + std::to_string(version) + " '" +
          mp3.string() + "'") != 0) {
    return {};
  }
  const Bytes bytes = read_file(mp3);
  if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return {};
  std::uint64_t size = 0;
  // The ID3v2 size is syncsafe, seven bits per byte: 00 00 02 01 gives 257, and the tag kept is 10
  // + 257 bytes with its header.
  for (int i = 6; i < 10; ++i) size = (size << 7) | (bytes[static_cast<std::size_t>(i)] & 0x7F);
  if (10 + size > bytes.size()) return {};
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(10 + size));
}

}  // namespace tesk::test::dsffx
