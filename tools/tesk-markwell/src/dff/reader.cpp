// The DSDIFF chunk structure reader. Structural faults stop the reading with one sentence; anything legal enough to
// show but not modelled exactly becomes a warning, which later makes the file read-only. The sound data is never
// read: of the sound chunk only DST local chunk headers, the FRTE bytes and pad bytes are.

#include <algorithm>
#include <array>

#include "dff/dff.hpp"

namespace tesk::dff {

namespace {

// Failure texts; each one ends the parse at once.
constexpr const char* kSizeBounds = "DFF file size exceeds bounds";
constexpr const char* kInvalidForm = "Invalid DFF Form";
constexpr const char* kExtentBounds = "DFF chunk extent exceeds bounds";
constexpr const char* kInvalidHeader = "Invalid DFF chunk header/extent";
constexpr const char* kChunkCount = "DFF chunk count exceeds bounds";
constexpr const char* kPayloadBounds = "DFF metadata exceeds 16 MiB";
constexpr const char* kInvalidVersion = "Invalid DFF format version";
constexpr const char* kInvalidProperty = "Invalid DFF Sound Property";
constexpr const char* kTruncatedAudio = "Truncated DFF audio description";
constexpr const char* kInvalidAudio = "Invalid DFF audio description";
constexpr const char* kSoundMismatch = "DFF sound/compression identity mismatch";
constexpr const char* kDsdLength = "DFF interleaved DSD length mismatch";
constexpr const char* kDstStart = "DFF DST must start with one Frame Information chunk";
constexpr const char* kDstRate = "Unsupported DFF DST frame count/rate";
constexpr const char* kDstChunkCount = "DFF DST chunk count exceeds bounds";
constexpr const char* kDstDuplicateFrte = "Duplicate DFF DST Frame Information";
constexpr const char* kDstFrameBounds = "DFF DST frame count/size exceeds bounds";
constexpr const char* kDstFrameCount = "DFF DST frame count mismatch";
constexpr const char* kId3Header = "DFF ID3 chunk lacks an ID3 header";
constexpr const char* kId3Truncated = "Truncated DFF ID3";

// Warning texts; the parse records them and goes on. Any recorded warning sets hasWarnings.
constexpr const char* kWarnFormSize = "DFF Form/physical size mismatch retained read only";
constexpr const char* kWarnPadding = "Nonzero DFF alignment padding retained read only";
constexpr const char* kWarnVersionPlace = "Nonstandard DFF version placement retained read only";
constexpr const char* kWarnVersion = "Unknown DFF version retained read only";
constexpr const char* kWarnPropPlace = "Nonstandard DFF property placement retained read only";
constexpr const char* kWarnCrcOrder = "Unmodeled DFF DST CRC ordering/size retained read only";
constexpr const char* kWarnDstLocal = "Unknown DFF DST local chunk retained read only";
constexpr const char* kWarnCrcSequence = "Incomplete DFF DST CRC sequence retained read only";
constexpr const char* kWarnDuplicateIndex = "Duplicate DFF DST indexes retained read only";
constexpr const char* kWarnIndexMismatch = "DFF DST index/frame offsets mismatch retained read only";
constexpr const char* kWarnIndexUnmodeled = "Unmodeled DFF DST index retained read only";
constexpr const char* kWarnDuplicateNative = "Duplicate DFF native containers retained read only";
// read_dff_native_text returns this as a failure, but read_native_texts keeps it as a warning.
constexpr const char* kWarnNativeTruncated = "Truncated DFF native text";
constexpr const char* kWarnNativeAscii = "Nonstandard DFF native ASCII text retained read only";
constexpr const char* kWarnMultipleId3 = "Multiple DFF ID3 tags require explicit source resolution; retained read only";
constexpr const char* kWarnId3Trailing = "Unmodeled DFF ID3 trailing bytes retained read only";

constexpr std::uint32_t kMaxSampleRate = 50000000;
constexpr std::uint16_t kMaxChannels = 64;
// FRTE must declare exactly this frame rate; any other rate is a failure.
constexpr std::uint16_t kDstFrameRate = 75;

// Reads width big-endian bytes. Width must be at most 8 for the value to fit. For example, 00 00
// 01 02 with width 4 gives 258.
std::uint64_t be(const std::uint8_t* p, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

// A chunk ID is four printable ASCII bytes that may not begin with a space. Trailing spaces, as in
// "DSD ", are allowed.
bool valid_id(const std::uint8_t* id) {
  if (id[0] == 0x20) return false;
  return std::all_of(id, id + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// Keeps file order, so front() is the first occurrence.
std::vector<DffChunk> with_id(const std::vector<DffChunk>& chunks, std::string_view id) {
  std::vector<DffChunk> out;
  for (const auto& chunk : chunks) {
    if (chunk.is(id)) out.push_back(chunk);
  }
  return out;
}

// Walks the DIIN list and reads DITI as "title", then DIAR as "artist".
Status read_native_texts(stream::CallerStream& stream, DffFile& file) {
  // Only the first DIIN is used; any later one only adds a warning.
  const auto containers = with_id(file.chunks, "DIIN");
  if (containers.empty()) return {};
  if (containers.size() > 1) file.warnings.emplace_back(kWarnDuplicateNative);
  const DffChunk& diin = containers.front();
  file.nativeContainer = diin;
  auto local = dff_walk_chunks(stream, diin.data_offset(), diin.data_offset() + diin.size, file.warnings);
  if (!local) return local.failure();
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {{"DITI", "title"},
                                                                             {"DIAR", "artist"}};
  for (const auto& [id, key] : kTexts) {
    const auto found = with_id(*local, id);
    if (found.empty()) continue;
    // Only the first of duplicate DITI or DIAR chunks is read.
    if (found.size() > 1) file.warnings.push_back("Duplicate native " + std::string(key) + " retained read only");
    auto data = dff_read_payload(stream, found.front());
    if (!data) return data.failure();
    auto text = read_dff_native_text(id3::view(*data));
    // A malformed text becomes a warning, and that key is simply absent from nativeText.
    if (!text) {
      file.warnings.push_back(text.error());
    } else {
      file.nativeText.emplace_back(std::string(key), std::move(*text));
    }
  }
  return {};
}

// Cross-checks DSTI against the frames found by parse_dff_dst, so it must run after them. Each
// entry is 12 bytes: an 8-byte frame data offset and a 4-byte size, both big-endian; two frames
// need exactly 24 bytes. Mismatches only warn, and dstIndex is set either way.
Status read_dst_index(stream::CallerStream& stream, DffFile& file) {
  const auto indexes = with_id(file.chunks, "DSTI");
  if (indexes.size() > 1) file.warnings.emplace_back(kWarnDuplicateIndex);
  if (indexes.empty()) return {};
  file.dstIndex = indexes.front();
  auto data = dff_read_payload(stream, indexes.front());
  if (!data) return data.failure();
  const auto& frames = file.dstFrames;
  if (frames.empty() || data->size() != 12 * frames.size()) {
    file.warnings.emplace_back(kWarnIndexUnmodeled);
    return {};
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint8_t* entry = data->data() + 12 * i;
    if (be(entry, 8) != frames[i].dataOffset || be(entry + 8, 4) != frames[i].size) {
      file.warnings.emplace_back(kWarnIndexMismatch);
      break;
    }
  }
  return {};
}

// Top-level chunks are listed before chunks inside PROP, so a top-level tag is the one used when
// both exist. Both "ID3 " and "id3 " IDs are accepted.
Status read_id3(stream::CallerStream& stream, DffFile& file) {
  std::vector<std::pair<DffChunk, bool>> candidates;
  for (const auto& chunk : file.chunks) {
    if (chunk.is("ID3 ") || chunk.is("id3 ")) candidates.emplace_back(chunk, false);
  }
  for (const auto& chunk : file.propChunks) {
    if (chunk.is("ID3 ") || chunk.is("id3 ")) candidates.emplace_back(chunk, true);
  }
  if (candidates.empty()) return {};
  if (candidates.size() > 1) file.warnings.emplace_back(kWarnMultipleId3);
  file.id3Chunk = candidates.front().first;
  file.id3InsideProp = candidates.front().second;
  auto data = dff_read_payload(stream, *file.id3Chunk);
  if (!data) return data.failure();
  if (data->size() < 3 || !std::equal(data->begin(), data->begin() + 3, "ID3")) return fail(kId3Header);
  auto extent = id3::id3_header_parse_any(id3::view(*data));
  if (!extent) return extent.failure();
  // When the header parse yields no extent, tag_end is 0, so every payload byte is checked as
  // trailing.
  const std::uint64_t tag_end = extent->value_or(0);
  if (data->size() < tag_end) return fail(kId3Truncated);
  // Trailing zero bytes after the tag are accepted silently; any nonzero byte warns.
  if (std::any_of(data->begin() + static_cast<std::ptrdiff_t>(tag_end), data->end(),
                  [](std::uint8_t b) { return b != 0; })) {
    file.warnings.emplace_back(kWarnId3Trailing);
  }
  file.id3Payload = std::move(*data);
  return {};
}

}  // namespace

// Adds the text unless it is already listed or the list has reached kMaxOnceWarnings. Calls to
// emplace_back elsewhere bypass both checks; this one reports repeated per-chunk faults once.
void add_warning_once(Warnings& warnings, std::string_view text) {
  if (warnings.size() >= kMaxOnceWarnings) return;
  if (std::find(warnings.begin(), warnings.end(), text) != warnings.end()) return;
  warnings.emplace_back(text);
}

Result<Bytes> dff_read_span(stream::CallerStream& stream, std::uint64_t offset, std::uint64_t length) {
  return stream::read_stream_span(stream, offset, length);
}

// A payload over kMaxPayload fails before any bytes are read.
Result<Bytes> dff_read_payload(stream::CallerStream& stream, const DffChunk& chunk) {
  if (chunk.size > kMaxPayload) return fail(kPayloadBounds);
  return dff_read_span(stream, chunk.data_offset(), chunk.size);
}

namespace {

// The next header of a list, read together with the pad byte in front of it: a walk over many odd chunks (DST
// frames) then makes one read per chunk instead of two. Only header and pad bytes are ever read this way.
struct HeaderAhead {
  bool valid = false;
  std::uint64_t at = 0;
  std::array<std::uint8_t, 12> bytes{};
};

// Reads and checks one header in [at, end). At least 12 bytes must remain, and the size must fit
// the room after the header. An odd size also needs its pad byte. With at 16 and end 40 the room
// is 12: sizes 11 and 12 pass, and 13 fails.
Result<DffChunk> read_chunk_header(stream::CallerStream& stream, std::uint64_t at, std::uint64_t end,
                                   Warnings& warnings, HeaderAhead* ahead) {
  if (end < at || end - at <= 11) return fail(kExtentBounds);
  std::array<std::uint8_t, 12> header{};
  // A prefetched header is used only when it was read for this exact offset. It is invalidated
  // after every call, so a stale header cannot be reused.
  if (ahead != nullptr && ahead->valid && ahead->at == at) {
    header = ahead->bytes;
  } else {
    auto read = dff_read_span(stream, at, 12);
    if (!read) return read.failure();
    std::copy(read->begin(), read->end(), header.begin());
  }
  if (ahead != nullptr) ahead->valid = false;
  const std::uint64_t size = be(header.data() + 4, 8);
  const std::uint64_t room = end - at - 12;
  if (!valid_id(header.data()) || size > room || ((size & 1) != 0 && size == room)) return fail(kInvalidHeader);
  DffChunk chunk;
  chunk.offset = at;
  chunk.size = size;
  std::copy(header.begin(), header.begin() + 4, chunk.id.begin());
  if ((size & 1) != 0) {
    const std::uint64_t pad_at = at + 12 + size;
    const std::uint64_t next = pad_at + 1;
    // The next header is prefetched only when 12 bytes fit after the pad byte; otherwise only the
    // pad byte is read.
    const bool with_next = ahead != nullptr && end - next >= 12;
    auto pad = dff_read_span(stream, pad_at, with_next ? 13 : 1);
    if (!pad) return pad.failure();
    if ((*pad)[0] != 0) add_warning_once(warnings, kWarnPadding);
    if (with_next) {
      ahead->valid = true;
      ahead->at = next;
      std::copy(pad->begin() + 1, pad->end(), ahead->bytes.begin());
    }
  }
  return chunk;
}

}  // namespace

Result<DffChunk> dff_read_chunk_header(stream::CallerStream& stream, std::uint64_t at, std::uint64_t end,
                                       Warnings& warnings) {
  return read_chunk_header(stream, at, end, warnings, nullptr);
}

// Walks consecutive chunk headers from start to end, advancing by each extent, and reads no
// payloads. The header checks keep every extent inside end, so the loop stops exactly at end. The
// chunk count is capped by kMaxChunksPerList.
Result<std::vector<DffChunk>> dff_walk_chunks(stream::CallerStream& stream, std::uint64_t start, std::uint64_t end,
                                              Warnings& warnings) {
  std::vector<DffChunk> chunks;
  HeaderAhead ahead;
  std::uint64_t at = start;
  while (at < end) {
    if (chunks.size() >= kMaxChunksPerList) return fail(kChunkCount);
    auto chunk = read_chunk_header(stream, at, end, warnings, &ahead);
    if (!chunk) return chunk.failure();
    chunks.push_back(*chunk);
    at += chunk->extent();
  }
  return chunks;
}

// Succeeds only when exactly one chunk has the ID; none, or two or more, fail with the same
// message.
Result<DffChunk> dff_require_one(const std::vector<DffChunk>& chunks, std::string_view id) {
  const DffChunk* found = nullptr;
  for (const auto& chunk : chunks) {
    if (!chunk.is(id)) continue;
    if (found != nullptr) {
      found = nullptr;
      break;
    }
    found = &chunk;
  }
  if (found == nullptr) return fail("DFF requires one " + std::string(id) + " chunk");
  return *found;
}

// Expects a 4-byte big-endian length followed by exactly that many printable ASCII bytes. 00 00 00
// 02 'H' 'i' gives "Hi", while a length of 3 with two bytes fails.
Result<std::string> read_dff_native_text(id3::ByteView data) {
  if (data.size() < 4) return fail(kWarnNativeTruncated);
  const std::uint64_t length = be(data.data(), 4);
  const auto text = data.substr(4);
  if (length != text.size() || length > kMaxNativeTextLength ||
      !std::all_of(text.begin(), text.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; })) {
    return fail(kWarnNativeAscii);
  }
  return std::string(text.begin(), text.end());
}

// Reads the DST sound chunk: a first FRTE of 6 bytes holding a 4-byte frame count and a 2-byte
// rate, then local chunks. DSTF chunks become frames with their data offset and size. DSTC chunks
// are counted as CRCs, and any other ID warns.
Result<std::vector<DstFrame>> parse_dff_dst(stream::CallerStream& stream, const DffChunk& sound, Warnings& warnings) {
  const std::uint64_t start = sound.data_offset();
  const std::uint64_t end = start + sound.size;
  auto first = dff_read_chunk_header(stream, start, end, warnings);
  if (!first) return first.failure();
  if (!first->is("FRTE") || first->size != 6) return fail(kDstStart);
  auto info = dff_read_payload(stream, *first);
  if (!info) return info.failure();
  const std::uint64_t count = be(info->data(), 4);
  const std::uint64_t rate = be(info->data() + 4, 2);
  if (count < 1 || count > kMaxDstFrames || rate != kDstFrameRate) return fail(kDstRate);

  std::vector<DstFrame> frames;
  // The count is capped by kMaxDstFrames before the reserve.
  frames.reserve(count);
  std::string_view previous = "FRTE";
  ChunkId last_id = first->id;
  std::size_t local = 0;
  std::size_t crcs = 0;
  HeaderAhead ahead;
  std::uint64_t at = start + first->extent();
  while (at < end) {
    if (local >= kMaxDstLocalChunks) return fail(kDstChunkCount);
    auto chunk = read_chunk_header(stream, at, end, warnings, &ahead);
    if (!chunk) return chunk.failure();
    ++local;
    if (chunk->is("FRTE")) return fail(kDstDuplicateFrte);
    if (chunk->is("DSTF")) {
      // A frame size must fit the 4-byte size of a DSTI entry. A frame beyond the FRTE count
      // fails.
      if (chunk->size < 1 || chunk->size > 0xFFFFFFFFu || frames.size() >= count) return fail(kDstFrameBounds);
      frames.push_back({chunk->data_offset(), chunk->size});
    } else if (chunk->is("DSTC")) {
      if (chunk->size != 4 || previous != "DSTF") add_warning_once(warnings, kWarnCrcOrder);
      ++crcs;
    } else {
      add_warning_once(warnings, kWarnDstLocal);
    }
    // The ID is copied into last_id, so previous views storage that outlives the loop iteration.
    last_id = chunk->id;
    previous = std::string_view(last_id.data(), last_id.size());
    at += chunk->extent();
  }
  if (frames.size() != count) return fail(kDstFrameCount);
  // CRCs, when present, must number one per frame and end the list; otherwise a warning is added.
  if (crcs > 0 && (previous != "DSTC" || crcs != count)) add_warning_once(warnings, kWarnCrcSequence);
  return frames;
}

// Parses in a fixed order: form header, top-level list, FVER, PROP and its SND list, FS/CHNL/CMPR,
// the sound chunk, then DSTI, DIIN and ID3. Only the sound chunk's headers, FRTE and pad bytes are
// read, never its sample data.
Result<DffFile> dff_parse(stream::CallerStream& stream) {
  DffFile file;
  auto length = stream.stream_len();
  if (!length) return fail(stream::kStreamFailed);
  // At least the 16-byte form header must exist.
  if (*length < 16 || *length > kMaxPhysicalSize) return fail(kSizeBounds);
  file.physicalSize = *length;

  auto form = dff_read_span(stream, 0, 16);
  if (!form) return form.failure();
  if (!std::equal(form->begin(), form->begin() + 4, "FRM8") || !std::equal(form->begin() + 12, form->end(), "DSD ")) {
    return fail(kInvalidForm);
  }
  // The form size is compared without wrapping: a declared size near 2^64 is simply a mismatch.
  const std::uint64_t form_size = be(form->data() + 4, 8);
  // The FRM8 size counts everything after its 4-byte ID and 8-byte size. A 1000-byte file should
  // therefore declare 988.
  if (form_size != file.physicalSize - 12) file.warnings.emplace_back(kWarnFormSize);

  auto chunks = dff_walk_chunks(stream, 16, file.physicalSize, file.warnings);
  if (!chunks) return chunks.failure();
  file.chunks = std::move(*chunks);

  auto fver = dff_require_one(file.chunks, "FVER");
  if (!fver) return fver.failure();
  if (file.chunks.empty() || !file.chunks.front().is("FVER")) add_warning_once(file.warnings, kWarnVersionPlace);
  auto version = dff_read_payload(stream, *fver);
  if (!version) return version.failure();
  if (version->size() != 4) return fail(kInvalidVersion);
  const auto& v = *version;
  // Versions other than 1.x.0.0 with x up to 5 only warn.
  if (v[0] != 1 || v[1] > 5 || v[2] != 0 || v[3] != 0) file.warnings.emplace_back(kWarnVersion);

  auto prop = dff_require_one(file.chunks, "PROP");
  if (!prop) return prop.failure();
  if (prop->size < 4) return fail(kInvalidProperty);
  auto prop_type = dff_read_span(stream, prop->data_offset(), 4);
  if (!prop_type) return prop_type.failure();
  if (!std::equal(prop_type->begin(), prop_type->end(), "SND ")) return fail(kInvalidProperty);
  file.propChunk = *prop;
  // PROP's local list starts after its 12-byte header and its 4-byte "SND " type, hence offset +
  // 16.
  auto local = dff_walk_chunks(stream, prop->offset + 16, prop->data_offset() + prop->size, file.warnings);
  if (!local) return local.failure();
  file.propChunks = std::move(*local);

  Bytes descriptions[3];
  static constexpr std::string_view kDescriptionIds[] = {"FS  ", "CHNL", "CMPR"};
  for (int i = 0; i < 3; ++i) {
    auto chunk = dff_require_one(file.propChunks, kDescriptionIds[i]);
    if (!chunk) return chunk.failure();
    auto data = dff_read_payload(stream, *chunk);
    if (!data) return data.failure();
    descriptions[i] = std::move(*data);
  }
  const Bytes& fs = descriptions[0];
  const Bytes& chnl = descriptions[1];
  const Bytes& cmpr = descriptions[2];
  // FS must be 4 bytes. CHNL holds a 2-byte count plus a 4-byte ID per channel. CMPR holds a
  // 4-byte type, a count byte, and that many bytes. So 2 channels need a 10-byte CHNL, and a CMPR
  // count of 14 needs 19 bytes.
  if (fs.size() != 4 || chnl.size() < 2 || cmpr.size() < 5) return fail(kTruncatedAudio);
  const std::uint64_t rate = be(fs.data(), 4);
  const std::uint64_t channels = be(chnl.data(), 2);
  if (rate < 1 || rate > kMaxSampleRate || channels < 1 || channels > kMaxChannels ||
      chnl.size() != 2 + 4 * channels || cmpr.size() != 5u + cmpr[4]) {
    return fail(kInvalidAudio);
  }

  std::vector<DffChunk> sounds;
  for (const auto& chunk : file.chunks) {
    if (chunk.is("DSD ") || chunk.is("DST ")) sounds.push_back(chunk);
  }
  // There must be exactly one non-empty DSD or DST chunk, and its ID must equal the CMPR type.
  if (sounds.size() != 1 || !std::equal(cmpr.begin(), cmpr.begin() + 4, sounds.front().id.begin()) ||
      sounds.front().size == 0) {
    return fail(kSoundMismatch);
  }
  const DffChunk& sound = sounds.front();
  if (prop->offset >= sound.offset) add_warning_once(file.warnings, kWarnPropPlace);
  if (sound.is("DSD ")) {
    // With 2 channels, a 1001-byte DSD chunk fails.
    if (sound.size % channels != 0) return fail(kDsdLength);
  } else {
    auto frames = parse_dff_dst(stream, sound, file.warnings);
    if (!frames) return frames.failure();
    file.dstFrames = std::move(*frames);
  }

  // DSTI comes first because it checks the dstFrames set above.
  TESK_TRY(read_dst_index(stream, file));
  TESK_TRY(read_native_texts(stream, file));
  TESK_TRY(read_id3(stream, file));
  // This is set last, so warnings from every reader above count.
  file.hasWarnings = !file.warnings.empty();
  return file;
}

// Writes the 4-byte ID, an 8-byte big-endian size, the data, and a zero pad byte for odd sizes; id
// must be 4 bytes. A 5-byte payload becomes 18 bytes.
Bytes dff_write_chunk(std::string_view id, id3::ByteView data) {
  Bytes out;
  out.reserve(12 + data.size() + (data.size() & 1));
  out.insert(out.end(), id.begin(), id.end());
  const std::uint64_t size = data.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), data.begin(), data.end());
  if ((size & 1) != 0) out.push_back(0);
  return out;
}

}  // namespace tesk::dff
