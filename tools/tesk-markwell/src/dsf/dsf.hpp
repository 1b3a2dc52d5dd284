#pragma once
// DSF (the DSD stream file): the 92-byte header reader, the report of the ID3v2 tag its metadata pointer names,
// and the editor's entry. The sound data is never read; an edit replaces the tag bytes and the two header fields
// that depend on them (total file size and metadata pointer), then reads the layout back.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::dsf {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kHeaderSize = 92;
inline constexpr std::uint64_t kMaxStreamSize = 4294967296;     // bytes in a file the reader accepts
inline constexpr std::uint64_t kMaxMetadataRegion = 16777226;   // 16 MiB of tag plus its 10-byte header
inline constexpr std::uint64_t kDataChunkOffset = 80;
inline constexpr std::uint64_t kSizeFieldsOffset = 12;          // total file size, then metadata pointer
inline constexpr std::uint32_t kBlockSizePerChannel = 4096;
inline constexpr std::uint64_t kSamplesPerBlock = 32768;        // 4096 bytes of 1-bit samples

struct DsfLayout {
  Bytes metadata;                   // metadata offset to the end of the stream; empty with pointer 0
  std::vector<std::string> warnings;  // read-only reasons, in the order found
  std::uint64_t streamSize = 0;
  std::uint64_t metadataOffset = 0;  // the pointer, or the data end when the pointer is 0
  std::uint64_t id3Extent = 0;       // header, body and footer of the tag at the metadata offset; 0 without one
  bool readOnly = false;
};

using stream::read_stream_span;

Result<DsfLayout> parse_dsf(stream::CallerStream& stream);
Result<json::Object> build_dsf_report(const DsfLayout& layout);

// The editor's entry: plan == nullptr inspects (the stream is only read).
Result<json::Object> dsf_container_edit(stream::CallerStream& stream, const json::Value* plan);

}  // namespace tesk::dsf
