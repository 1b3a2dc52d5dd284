#pragma once
// DSDIFF ("FRM8" form of type "DSD "): the chunk structure reader, the metadata report built on the file's ID3
// chunk and its native DIIN texts, and the editor's entry. The module owns the DSDIFF layout for the whole system:
// every other place that reads or writes DSDIFF chunks goes through the functions here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::dff {

using Bytes = std::vector<std::uint8_t>;
using ChunkId = std::array<char, 4>;

inline constexpr std::uint64_t kMaxPhysicalSize = 4294967296;  // bytes in a file the reader accepts
inline constexpr std::uint64_t kMaxPayload = 16777216;         // data bytes of one chunk the reader loads
inline constexpr std::size_t kMaxChunksPerList = 65536;
inline constexpr std::size_t kMaxDstLocalChunks = 2000001;
inline constexpr std::uint32_t kMaxDstFrames = 1000000;
inline constexpr std::size_t kMaxOnceWarnings = 128;
inline constexpr std::size_t kMaxRawEntries = 512;
inline constexpr std::uint32_t kMaxNativeTextLength = 65536;

struct DffChunk {
  std::uint64_t offset = 0;  // of the 12-byte header
  std::uint64_t size = 0;    // data bytes, pad byte not counted
  ChunkId id{};

  std::string_view name() const { return std::string_view(id.data(), id.size()); }
  bool is(std::string_view four) const { return name() == four; }
  std::uint64_t data_offset() const { return offset + 12; }
  // Header, data and pad byte.
  std::uint64_t extent() const { return 12 + size + (size & 1); }
};

struct DstFrame {
  std::uint64_t dataOffset = 0;  // the byte after the DSTF header
  std::uint64_t size = 0;
};

struct DffFile {
  std::vector<DffChunk> chunks;  // top level, in file order
  std::uint64_t physicalSize = 0;
  DffChunk propChunk;
  std::vector<DffChunk> propChunks;  // PROP's local chunks, in order
  std::optional<DffChunk> nativeContainer;
  std::vector<std::pair<std::string, std::string>> nativeText;  // "title", then "artist", each when read
  std::optional<DffChunk> id3Chunk;
  bool id3InsideProp = false;
  Bytes id3Payload;
  std::optional<DffChunk> dstIndex;
  std::vector<DstFrame> dstFrames;
  std::vector<std::string> warnings;
  bool hasWarnings = false;
};

using Warnings = std::vector<std::string>;

// The reader.
Result<DffFile> dff_parse(stream::CallerStream& stream);
Result<Bytes> dff_read_span(stream::CallerStream& stream, std::uint64_t offset, std::uint64_t length);
Result<Bytes> dff_read_payload(stream::CallerStream& stream, const DffChunk& chunk);
Result<DffChunk> dff_read_chunk_header(stream::CallerStream& stream, std::uint64_t at, std::uint64_t end,
                                       Warnings& warnings);
Result<std::vector<DffChunk>> dff_walk_chunks(stream::CallerStream& stream, std::uint64_t start, std::uint64_t end,
                                              Warnings& warnings);
Result<DffChunk> dff_require_one(const std::vector<DffChunk>& chunks, std::string_view id);
void add_warning_once(Warnings& warnings, std::string_view text);
Result<std::vector<DstFrame>> parse_dff_dst(stream::CallerStream& stream, const DffChunk& sound, Warnings& warnings);
// The text, or the warning that explains why it is refused.
Result<std::string> read_dff_native_text(id3::ByteView data);

// One chunk as written: id, u64 big-endian data size, data, a 0 pad byte after odd data.
Bytes dff_write_chunk(std::string_view id, id3::ByteView data);

// Edits: chunk replacements applied in place, the offsets the file stores about itself moved with them.
struct SpanEdit {
  Bytes bytes;  // one or more whole chunks, or nothing
  std::uint64_t offset = 0;
  std::uint64_t oldLength = 0;  // 0 inserts
};

struct Relocation {
  std::uint64_t start = 0;
  std::uint64_t oldLength = 0;
  std::uint64_t newLength = 0;
};

// What happens to the native DIIN texts when the ID3 tag is edited: "sync", "preserve" or "remove".
struct NativeTextPolicy {
  std::string action = "sync";
  bool given = false;  // the plan named it
};

// Where an offset of the old file lands once the spans are written.
Result<std::uint64_t> dff_relocate_offset(const std::vector<Relocation>& relocations, std::uint64_t offset);
// Whether the data of any sound chunk moves.
bool dff_sound_moves(const std::vector<DffChunk>& sounds, const std::vector<Relocation>& relocations);
// The replacement that stores a new ID3 tag: in place of the old ID3 chunk, inside a rebuilt PROP, or appended.
Result<SpanEdit> dff_build_id3_span(stream::CallerStream& stream, const DffFile& file, id3::ByteView tag);
// Writes the spans from the end of the file towards its start, then reads the file again and checks it.
Result<json::Object> dff_apply_spans(stream::CallerStream& stream, std::vector<SpanEdit> spans, Bytes tag,
                                     const json::Object& new_report, const DffFile& file,
                                     const json::Object& inspection);
// The DIIN rewrite a policy asks for, if any.
Result<std::optional<SpanEdit>> dff_rewrite_native_container(stream::CallerStream& stream, const DffFile& file,
                                                             const json::Object& report,
                                                             const json::Object& new_report,
                                                             const NativeTextPolicy& policy);

// The report of a parsed file; reads nothing from the stream.
Result<json::Object> dff_report(const DffFile& file);

// The editor's entry: plan == nullptr inspects (the stream is only read).
Result<json::Object> dff_container_edit(stream::CallerStream& stream, const json::Value* plan);

}  // namespace tesk::dff
