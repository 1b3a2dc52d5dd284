#pragma once
// Our tag layer: the part of the library that knows the audio file types beside the container editors. It names
// the file types and tag types, identifies a file's type from its content, tells which tag type is primary for a
// type, and holds the per-thread reading limits every layer parser obeys.
//
// Identification (identify_file_type) looks at the stream from its start:
//   - One leading ID3v2 tag is skipped when its header passes the tolerant ID3v2 header check (versions 2 to 4,
//     footer counted); an "ID3" header that fails the check is not skipped, and the file is then not identified.
//   - At the first byte after that tag (no junk allowed before these magics):
//       "RIFF" ? ? ? ? "WAVE" → Wav; "FORM" ? ? ? ? "AIFF" or "AIFC" → Aiff; "fLaC" → Flac; "MAC " → Ape;
//       "MPCK" or "MP+" → Mpc; "wvpk" → WavPack; "ftyp" at bytes 4 to 7 → Mp4;
//       "OggS" (stream structure version 0): the first packet of the first page decides: 0x01 "vorbis" → Vorbis,
//       "OpusHead" → Opus, "Speex   " → Speex; any other Ogg stream is not identified.
//   - Otherwise the first frame sync within the next 1024 bytes (zero padding or other junk skipped) decides:
//       an ADTS header (12 sync bits, layer 0, a valid sample-rate index and a frame length of at least 7) → Aac;
//       an MPEG audio header (11 sync bits, no reserved version, layer, bit rate or sample rate) → Mpeg.
//     The frame that follows must start with a header of the same kind, within the bytes looked at (enough for
//     the longest frame); a lone header, or one whose next frame lies past the end, is no type.
//   - The first bytes of a container the layer does not read ("RF64", "BW64", an EBML header 1A 45 DF A3, the
//     AC-3 sync word 0B 77) are never taken for a frame sync.
//   - Nothing else is identified: "Unrecognized audio file type". A failing stream gives its own message.
//
// Reading limits: set_read_options is called once per library call on the calling thread; every parser of the
// layer asks item_buffer for the room of one item or picture, which checks the declared length against
// max_item_bytes before allocating ("Tag item exceeds the 16 MiB reading limit").

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::taglayer {

// In the layer's order; the names are the report's `format` values.
enum class FileType : std::uint8_t { Aac, Aiff, Ape, Flac, Mpeg, Mp4, Mpc, Opus, Vorbis, Speex, Wav, WavPack };
inline constexpr std::array<std::string_view, 12> kFileTypeNames{
    "Aac", "Aiff", "Ape", "Flac", "Mpeg", "Mp4", "Mpc", "Opus", "Vorbis", "Speex", "Wav", "WavPack"};

// Numbered 0 to 6 in this order; the names are the report's `tagType` values.
enum class TagType : std::uint8_t { Ape, Id3v1, Id3v2, Mp4Ilst, VorbisComments, RiffInfo, AiffText };
inline constexpr std::array<std::string_view, 7> kTagTypeNames{"Ape",           "Id3v1",    "Id3v2",   "Mp4Ilst",
                                                               "VorbisComments", "RiffInfo", "AiffText"};

constexpr std::string_view file_type_name(FileType type) { return kFileTypeNames[static_cast<std::size_t>(type)]; }
constexpr std::string_view tag_type_name(TagType type) { return kTagTypeNames[static_cast<std::size_t>(type)]; }

// The tag a file of this type is edited through.
constexpr TagType primary_tag_type(FileType type) {
  switch (type) {
    case FileType::Ape:
    case FileType::Mpc:
    case FileType::WavPack:
      return TagType::Ape;
    case FileType::Flac:
    case FileType::Opus:
    case FileType::Vorbis:
    case FileType::Speex:
      return TagType::VorbisComments;
    case FileType::Mp4:
      return TagType::Mp4Ilst;
    case FileType::Aac:
    case FileType::Aiff:
    case FileType::Mpeg:
    case FileType::Wav:
      break;
  }
  return TagType::Id3v2;
}

inline constexpr const char* kUnrecognizedFileType = "Unrecognized audio file type";
inline constexpr const char* kItemTooLarge = "Tag item exceeds the 16 MiB reading limit";

// How many bytes after a leading ID3v2 tag may precede the first audio frame.
inline constexpr std::uint64_t kMaxJunkBytes = 1024;

struct ReadOptions {
  // The largest single item or picture a parser may allocate.
  std::uint64_t max_item_bytes = 16777216;
  // Items with no counterpart in another tag type are kept when converting between tag types.
  bool keep_format_specific_items = true;
};

// This thread's options; they stay until set again.
void set_read_options(const ReadOptions& options);
const ReadOptions& read_options();

// Room for one item or picture of the declared length, refused above this thread's limit before any allocation.
Result<std::vector<std::uint8_t>> item_buffer(std::uint64_t declared_length);

// Identifies the type from the bytes at the start of a file (the whole file or a long enough head of it).
Result<FileType> identify_file_type_in(std::span<const std::uint8_t> head);
// Reads what identification needs from the stream's start and identifies it; the position is left anywhere.
Result<FileType> identify_file_type(stream::CallerStream& stream);

// True when the plan has a member other than the 22 canonical field names, `__values`, `__custom` and `__artwork`
// (names compared exactly).
bool plan_has_unlisted_key(const json::Object& plan);

}  // namespace tesk::taglayer
