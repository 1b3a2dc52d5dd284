#pragma once
// A byte builder for DSF fixtures, written from the published file layout and independently of the library's
// reader: a header whose every field can be set wrong, DSD blocks of silence, and an ID3v2 tag placed behind the
// sound data (with optional bytes before and after it). The tag can be cut from an MP3 that ffmpeg wrote.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support.hpp"

namespace tesk::test::dsffx {

// One byte of DSD silence (alternating bits), as encoders pad with.
inline constexpr std::uint8_t kSilence = 0x69;

struct DsfShape {
  std::string dsdId = "DSD ";
  std::uint64_t dsdChunkSize = 28;
  std::optional<std::uint64_t> totalSize;  // the real length when not given
  std::optional<std::uint64_t> pointer;    // the tag's offset when not given (0 without a tag)
  std::string fmtId = "fmt ";
  std::uint64_t fmtChunkSize = 52;
  std::uint32_t version = 1;
  std::uint32_t formatId = 0;
  std::optional<std::uint32_t> channelType;  // the usual type of the channel count when not given
  std::uint32_t channels = 2;
  std::uint32_t frequency = 2822400;
  std::uint32_t bits = 1;
  std::uint64_t samples = 32768 * 3;
  std::uint32_t blockSize = 4096;
  std::uint32_t reserved = 0;
  std::string dataId = "data";
  std::optional<std::uint64_t> blocks;    // blocks per channel stored; ceil(samples / 32768) when not given
  std::optional<std::uint64_t> dataSize;  // 12 + the sound bytes when not given
  Bytes between;  // bytes between the sound data and the tag
  Bytes tag;      // the ID3v2 tag, or nothing
  Bytes after;    // bytes behind the tag
};

std::uint64_t sound_bytes(const DsfShape& shape);
// 80 + 12 + the sound bytes.
std::uint64_t data_end(const DsfShape& shape);
Bytes dsf_file(const DsfShape& shape);

std::uint64_t le_field(const Bytes& file, std::size_t at, int width);

// The leading ID3v2 tag of an MP3 that ffmpeg writes into dir with the given metadata arguments (for example
// "-metadata title=T") and ID3v2 version (3 or 4), padding included, with an 8 × 8 PNG cover (APIC) when cover
// is true; empty when ffmpeg is missing or fails.
Bytes ffmpeg_tag(const std::filesystem::path& dir, const std::string& metadata_args, int version,
                 bool cover = false);

}  // namespace tesk::test::dsffx
