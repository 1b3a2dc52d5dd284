// The chunk walk. Only chunk headers, the description, the first 24 bytes of the packet table and the
// Information chunks are read; audio is skipped by seeking, so a file costs a few reads whatever its size.
#include <bit>
#include <cstring>
#include <unordered_set>

#include "caf/caf.hpp"
#include "lib/utf8.hpp"

namespace tesk::caf {

namespace {

constexpr std::uint64_t kChunkHeaderBytes = 12;
constexpr std::uint64_t kDescriptionBytes = 32;
constexpr std::uint64_t kMinDataBytes = 4;  // the edit count that opens the audio data
constexpr std::uint64_t kPacketTableBytes = 24;
// A stored size of all ones is accepted only on the Audio Data chunk, where it means the chunk
// runs to the end of the stream.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// Assembles big-endian bytes with the first byte most significant, e.g. 00 00 00 00 00 00 01 02
// gives 258; the caller must supply at least eight bytes from at.
std::uint64_t be64(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Only the four type bytes are compared; the literal's terminating zero is ignored.
bool is_type(const ChunkType& type, const char (&name)[5]) { return std::memcmp(type.data(), name, 4) == 0; }

// What the walk keeps of the description and packet table until the end checks.
struct WalkState {
  bool seen_description = false;
  bool seen_data = false;
  bool seen_packet_table = false;
  std::uint32_t bytes_per_packet = 0;
  std::uint32_t frames_per_packet = 0;
  // Summed over every Information chunk, so the 16 MiB limit holds for all of them together.
  std::uint64_t information_bytes = 0;
};

// Byte offsets within the 32-byte description: rate at 0 as a big-endian double, bytes per packet
// at 16, frames per packet at 20, channels at 24; a zero in either packet value marks variable
// packets, judged only after the walk.
Status check_description(std::string_view d, WalkState& state) {
  const double rate = std::bit_cast<double>(be64(d, 0));
  const std::uint32_t channels = be32(d, 24);
  // Written so that NaN fails too.
  if (!(rate > 0.0 && rate <= kMaxSampleRate) || channels < 1 || channels > kMaxChannels) {
    return fail("CAF rate/channels exceed supported bounds");
  }
  state.bytes_per_packet = be32(d, 16);
  state.frames_per_packet = be32(d, 20);
  return {};
}

// Each of the two 64-bit and two 32-bit counts is refused when its top bit is set, that is, when
// it would be negative as a signed number.
Status check_packet_table(std::string_view p) {
  const bool negative = (be64(p, 0) >> 63) != 0 || (be64(p, 8) >> 63) != 0 || (be32(p, 16) >> 31) != 0 ||
                        (be32(p, 20) >> 31) != 0;
  if (negative) return fail("Invalid CAF Packet Table counts");
  return {};
}

// Marks the source read-only when an entry does not decode or repeats the key of an earlier decodable entry.
void check_entries(CafFile& file) {
  if (!file.information) return;
  std::unordered_set<std::string_view> keys;
  bool flagged = false;
  for (const auto& entry : file.information->content.entries) {
    // An undecodable entry is never added to the set, so only decodable keys count as duplicates:
    // two valid "title" entries flag the second, an invalid one beside them does not.
    if (!utf8::is_valid(entry.key) || !utf8::is_valid(entry.value)) {
      flagged = true;
    } else if (!keys.insert(entry.key).second) {
      flagged = true;
    }
  }
  if (!flagged) return;
  file.read_only = true;
  // The flags or multiple-Information warning already says the source is read only.
  if (file.warnings.empty()) file.warnings.emplace_back("Duplicate/invalid UTF-8 CAF entries retained read only");
}

}  // namespace

// The whole length is allocated before reading, so callers bound it: the walk has already checked
// chunk sizes against the bytes left and the Information total.
Result<std::string> caf_read_span(stream::CallerStream& stream, std::uint64_t offset, std::uint64_t length) {
  auto at = stream.seek(stream::SeekFrom::start(offset));
  if (!at) return at.failure();
  std::string bytes(length, '\0');
  TESK_TRY(stream.read_exact(reinterpret_cast<std::uint8_t*>(bytes.data()), length));
  return bytes;
}

Result<std::string> caf_read_string(std::string_view buffer, std::size_t& cursor) {
  // A cursor equal to the buffer size passes here and then fails as a missing terminator.
  if (cursor > buffer.size()) return fail("Truncated CAF string");
  const std::size_t end = buffer.find('\0', cursor);
  if (end == std::string_view::npos) return fail("Missing CAF string terminator");
  std::string text(buffer.substr(cursor, end - cursor));
  cursor = end + 1;
  return text;
}

Result<std::string> caf_decode_utf8(std::string_view bytes) {
  if (!utf8::is_valid(bytes)) return fail(std::string(kInvalidUtf8));
  return std::string(bytes);
}

Result<CafInformation> caf_parse_information(std::string_view data) {
  if (data.size() < 4) return fail("Truncated CAF Information count");
  const std::uint32_t count = be32(data, 0);
  // The count is checked against kMaxEntries only after being read, and the data size is bounded
  // independently of it.
  if (data.size() > kMaxInformationBytes || count > kMaxEntries) return fail("CAF Information exceeds bounds");
  CafInformation information;
  // Each entry takes at least three bytes, so the count cannot ask for more room than the data holds.
  information.entries.reserve(std::min<std::size_t>(count, data.size() / 3));
  std::size_t cursor = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto key = caf_read_string(data, cursor);
    if (!key) return key.failure();
    // An empty key is refused, while an empty value is kept as an entry.
    if (key->empty()) return fail("Empty CAF Information key");
    auto value = caf_read_string(data, cursor);
    if (!value) return value.failure();
    information.entries.push_back(CafEntry{std::move(*key), std::move(*value)});
  }
  // Anything after the counted entries, padding included, becomes the tail and is written back
  // unchanged.
  information.tail = std::string(data.substr(cursor));
  return information;
}

Result<CafFile> caf_parse(stream::CallerStream& stream) {
  auto measured = stream.stream_len();
  if (!measured) return measured.failure();
  const std::uint64_t length = *measured;
  if (length < kMinFileBytes || length > kMaxFileBytes) return fail("CAF file length exceeds bounds");

  auto header = caf_read_span(stream, 0, 8);
  if (!header) return header.failure();
  // The file type must be "caff" followed by version 1 as a 16-bit big-endian number.
  if (header->compare(0, 6, std::string_view("caff\0\1", 6)) != 0) return fail("Unsupported CAF header/version");
  CafFile file;
  // Nonzero flag bytes do not stop reading; they only make the metadata read only.
  if (header->at(6) != 0 || header->at(7) != 0) {
    file.warnings.emplace_back("Unknown CAF file flags; metadata read only");
    file.read_only = true;
  }

  WalkState state;
  std::uint64_t offset = 8;
  while (offset < length) {
    const std::uint64_t remaining = length - offset;
    // The chunk limit is checked before the next header is read, so at most kMaxChunks chunks are
    // ever recorded.
    if (file.chunks.size() == kMaxChunks || remaining < kChunkHeaderBytes) {
      return fail("CAF chunk count/extent exceeds bounds");
    }
    auto chunk_header = caf_read_span(stream, offset, kChunkHeaderBytes);
    if (!chunk_header) return chunk_header.failure();
    CafChunk chunk;
    chunk.offset = offset;
    std::memcpy(chunk.type.data(), chunk_header->data(), 4);
    const std::uint64_t stored_size = be64(*chunk_header, 4);
    const std::uint64_t room = remaining - kChunkHeaderBytes;
    // The open-ended size becomes the bytes left, e.g. a 1000-byte stream with the header at 200
    // gives 788, so the walk ends after this chunk.
    if (is_type(chunk.type, "data") && stored_size == kAllOnes) {
      chunk.size = room;  // runs to the end of the stream
    } else if ((stored_size >> 63) != 0) {
      return fail("Unsupported negative CAF chunk extent");
    } else if (stored_size > room) {
      return fail("Truncated CAF chunk");
    } else {
      chunk.size = stored_size;
    }
    // The first chunk must be a 32-byte description, which also makes a later description chunk a
    // duplicate.
    if (file.chunks.empty() && (!is_type(chunk.type, "desc") || chunk.size != kDescriptionBytes)) {
      return fail("CAF description must be first and 32 bytes");
    }
    const std::uint64_t data_offset = offset + kChunkHeaderBytes;

    if (is_type(chunk.type, "desc")) {
      if (state.seen_description || chunk.size != kDescriptionBytes) return fail("Ambiguous CAF description");
      state.seen_description = true;
      auto description = caf_read_span(stream, data_offset, kDescriptionBytes);
      if (!description) return description.failure();
      TESK_TRY(check_description(*description, state));
    } else if (is_type(chunk.type, "data")) {
      // At least four bytes are required for the edit count, and a second Audio Data chunk is
      // refused.
      if (chunk.size < kMinDataBytes || state.seen_data) return fail("CAF requires exactly one Audio Data chunk");
      state.seen_data = true;
    } else if (is_type(chunk.type, "pakt")) {
      if (chunk.size < kPacketTableBytes || state.seen_packet_table) {
        return fail("Invalid/duplicate CAF Packet Table");
      }
      state.seen_packet_table = true;
      auto table = caf_read_span(stream, data_offset, kPacketTableBytes);
      if (!table) return table.failure();
      TESK_TRY(check_packet_table(*table));
    } else if (is_type(chunk.type, "info")) {
      state.information_bytes += chunk.size;
      // The running total is checked before the chunk is read, so no more than 16 MiB of
      // Information data is ever allocated.
      if (state.information_bytes > kMaxInformationBytes) return fail("CAF Information exceeds 16 MiB");
      auto data = caf_read_span(stream, data_offset, chunk.size);
      if (!data) return data.failure();
      auto information = caf_parse_information(*data);
      if (!information) return information.failure();
      // The index is the current chunk count, the position this chunk takes when pushed below.
      if (!file.information) {
        file.information = CafInformationChunk{file.chunks.size(), std::move(*information)};
      } else {
        // A later Information chunk is still parsed, so a malformed one fails the whole file, but
        // its entries are dropped and the file becomes read only.
        file.warnings.emplace_back("Multiple CAF Information chunks retained read only");
        file.read_only = true;
      }
    } else if (is_type(chunk.type, "midi")) {
      file.has_midi = true;
    }
    file.chunks.push_back(chunk);
    offset = data_offset + chunk.size;
  }

  if (!state.seen_description) return fail("Missing CAF Audio Description");
  if (!state.seen_data) return fail("Missing CAF Audio Data");
  // Variable packets, a zero in either description packet value, are accepted only with a Packet
  // Table anywhere in the file.
  if ((state.bytes_per_packet == 0 || state.frames_per_packet == 0) && !state.seen_packet_table) {
    return fail("Variable CAF packets require a Packet Table");
  }
  // Runs after the walk so an earlier flags or multiple-chunk warning is already present and this
  // one is not added again.
  check_entries(file);
  if (file.has_midi) {
    file.warnings.emplace_back("MIDI takes precedence over CAF key/tempo text; those fields are read only");
  }
  // Every successful parse ends its warnings with the picture sentence.
  file.warnings.emplace_back(kPictureSentence);
  return file;
}

}  // namespace tesk::caf
