#pragma once
// Elementary audio streams between a leading ID3v2 tag and the end of the file: MPEG audio layer II ("MP2"), AC-3
// ("AC3") and E-AC-3 ("EAC3") walked frame header by frame header, and TTA ("TTA") by its header, seek table and
// frame sizes; then what follows the last frame: nothing, an ID3v1 tail, an APEv2 tag (TTA only) or other bytes.
// Only headers and trailer areas are read, never audio.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "byte_source.hpp"

namespace tonewright::inspection {

struct ElementaryAudioScan {
  bool ok = false;             // at least one frame was accepted and the walk ended cleanly
  bool id3v1Trailer = false;   // the last 128 bytes are an ID3v1 tag right after the frames (TTA: or after APEv2)
  bool trailingBytes = false;  // the frames end before the ID3v1 tail, or before the end when there is none
  bool apeV2Trailer = false;   // TTA: a valid APEv2 tag begins exactly where the frames end
};

// A scan with what the walk saw: on failure scan is all false and error holds the sentence.
struct ElementaryScanResult {
  ElementaryAudioScan scan;
  std::string error;
  std::uint64_t frames = 0;    // frames accepted
  std::uint64_t audioEnd = 0;  // where the last accepted frame ends
};

inline constexpr std::uint64_t kMaxElementaryFrames = 2'000'000;
inline constexpr std::size_t kElementaryReadWindow = 65'536;
inline constexpr std::size_t kElementaryHeaderBytes = 7;

// The length of the frame whose first bytes are header, or 0 when they are no frame of format (fewer than 7 bytes,
// or a format other than "MP2", "AC3" and "EAC3").
std::uint32_t elementaryFrameLength(std::span<const std::uint8_t> header, std::string_view format);

// The walk from audioOffset for "MP2", "AC3" and "EAC3"; "TTA" goes to inspectTta; any other name finds no frame.
ElementaryScanResult scanElementaryAudio(ByteSource& source, std::int64_t audioOffset, std::string_view format,
                                         const std::atomic_bool* cancel);

ElementaryScanResult inspectTta(ByteSource& source, std::int64_t audioOffset, const std::atomic_bool* cancel);

// The standard CRC-32 (reflected 0xEDB88320): crc32Update(0, …) starts a range, and it may go on piece by piece.
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
inline std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return crc32Update(0, bytes); }

}  // namespace tonewright::inspection
