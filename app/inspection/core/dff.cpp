/*
 * Reads the chunk structure of a DFF file (an FRM8 form of type "DSD ") through a bounds-checked
 * reader with a read-ahead window. It uses that structure three ways: to feed an audio identity
 * digest that leaves out metadata, to find the single sound chunk, and to move a chapter pointer
 * after a rewrite shifted that chunk. Every reader failure stores one sentence in the caller's
 * error string and returns false or nullopt, and the callers return at once. Cancellation is
 * checked on each read.
 */
#include "dff.hpp"

#include <algorithm>
#include <cstring>

namespace tonewright::inspection {
namespace {

constexpr char kReadExtent[] = "DFF read extent exceeds bounds.";
constexpr char kShortRead[] = "Cannot read complete DFF bytes.";
constexpr char kChunkExtent[] = "Invalid DFF chunk extent.";
constexpr char kChunkOverrun[] = "DFF chunk exceeds its container.";
constexpr char kWalkBounds[] = "DFF metadata chunk count exceeds bounds.";
constexpr char kIdentitySize[] = "DFF file size exceeds bounds.";
constexpr char kIdentityForm[] = "Invalid DFF Form.";
constexpr char kDstChunkBounds[] = "DFF DST chunk count exceeds bounds.";
constexpr char kDstFrameBounds[] = "DFF DST frame count exceeds bounds.";
constexpr char kSoundProperty[] = "Invalid DFF Sound Property.";
constexpr char kPropertyContainer[] = "Invalid DFF property container.";
constexpr char kIdentityChanged[] = "DFF changed during verification.";
constexpr char kLayoutSize[] = "Invalid DFF chapter layout size.";
constexpr char kChapterForm[] = "Invalid DFF chapter form.";
constexpr char kSoundMissing[] = "DFF sound chunk is missing.";
constexpr char kSoundMultiple[] = "Multiple DFF sound chunks require explicit chapter review.";
constexpr char kSoundChanged[] = "DFF sound extent changed during chapter verification.";
constexpr char kPointerOutside[] = "DFF chapter pointer lies outside retained sound bytes.";
constexpr char kPointerBounds[] = "DFF chapter pointer exceeds bounds after relocation.";

// The form header: "FRM8", an 8-byte big-endian size, then the form type at byte 12.
constexpr std::size_t kFormHeaderBytes = 16;
// Reads up to kSmallRead are served from a 64 KiB window; larger reads go straight to the source.
constexpr std::size_t kReadAheadBytes = 64 * 1024;
constexpr std::size_t kSmallRead = 4 * 1024;
// A DSTI entry is an 8-byte frame data offset followed by a 4-byte frame size.
constexpr std::size_t kIndexEntryBytes = 12;
// A relocated pointer at or above this value is refused.
constexpr std::uint64_t kMaxRelocatedPointer = 0xFFFFFFFFu;

// Big-endian unsigned value of width bytes; for example, bytes 01 02 with width 2 give 258.
std::uint64_t be(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Counts and sizes are fed as 8 big-endian bytes, so the digest does not depend on host byte
// order.
void addBe64(DigestSink& digest, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  digest.add(bytes);
}

// Feeds the text's bytes with no terminator.
void addText(DigestSink& digest, std::string_view text) {
  digest.add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Both spellings of the ID3 chunk ID are treated alike.
bool isId3(const DffChunk& chunk) { return chunk.is("ID3 ") || chunk.is("id3 "); }

struct DstFrame {
  std::uint64_t dataOffset = 0;
  std::uint64_t size = 0;
};

// The DSTF frames of every top-level "DST " chunk, in file order.
std::optional<std::vector<DstFrame>> dstFrames(DffChunkReader& reader, const std::vector<DffChunk>& chunks) {
  std::vector<DstFrame> frames;
  for (const DffChunk& sound : chunks) {
    if (!sound.is("DST ")) continue;
    // The walk runs from the chunk's data start to its end; chunkAt rejects any sub-chunk running
    // past that end.
    const std::uint64_t end = sound.offset + kDffChunkHeaderBytes + sound.size;
    std::size_t visited = 0;
    for (std::uint64_t p = sound.offset + kDffChunkHeaderBytes; p < end;) {
      // Sub-chunks are capped per DST chunk, and frames are capped across all of them.
      if (visited == kDffMaxDstSubChunks) {
        reader.fail(kDstChunkBounds);
        return std::nullopt;
      }
      const std::optional<DffChunk> local = reader.chunkAt(p, end);
      if (!local) return std::nullopt;
      ++visited;
      if (local->is("DSTF")) {
        if (frames.size() == kDffMaxDstFrames) {
          reader.fail(kDstFrameBounds);
          return std::nullopt;
        }
        // The offset recorded for each frame is its data start, after its own header, which is
        // what a DSTI entry is compared with.
        frames.push_back({local->offset + kDffChunkHeaderBytes, local->size});
      }
      p += local->span();
    }
  }
  return frames;
}

// "PROP" and "DIIN": the ID, the count and (for "PROP") the type, then the kept sub-chunks whole. The ID3
// sub-chunks of "PROP" and the title and artist of "DIIN" stay out.
bool feedContainer(DffChunkReader& reader, DigestSink& digest, const DffChunk& container) {
  // "PROP" carries a 4-byte type before its sub-chunks; "DIIN" starts straight with sub-chunks.
  const bool property = container.is("PROP");
  const std::uint64_t skip = property ? 4 : 0;
  // A "PROP" too small to hold its type is malformed.
  if (container.size < skip) return reader.fail(kPropertyContainer);
  const std::uint64_t dataStart = container.offset + kDffChunkHeaderBytes;
  // The sub-chunks must fill the container's data exactly.
  const std::optional<std::vector<DffChunk>> locals = reader.walk(dataStart + skip, dataStart + container.size);
  if (!locals) return false;
  std::vector<DffChunk> kept;
  for (const DffChunk& local : *locals) {
    const bool left = property ? isId3(local) : (local.is("DITI") || local.is("DIAR"));
    if (!left) kept.push_back(local);
  }
  // A "DIIN" holding only title and artist adds nothing, so its identity matches a file without
  // one. A "PROP" always feeds its ID, count and type.
  if (!property && kept.empty()) return true;
  digest.add(std::span(reinterpret_cast<const std::uint8_t*>(container.id.data()), 4));
  addBe64(digest, kept.size());
  if (property) {
    std::array<std::uint8_t, 4> type{};
    if (!reader.read(dataStart, type)) return false;
    // Only the "SND " property type is accepted.
    if (std::memcmp(type.data(), "SND ", 4) != 0) return reader.fail(kSoundProperty);
    digest.add(type);
  }
  for (const DffChunk& local : kept) {
    // Each kept sub-chunk is hashed header and all.
    if (!reader.hashRange(digest, local.offset, local.span())) return false;
  }
  return true;
}

// "DSTI": when it lists exactly the DST frames where they are, only the frame sizes count, so frames that moved
// keep the identity; any other index counts as its stored bytes.
bool feedIndex(DffChunkReader& reader, DigestSink& digest, const DffChunk& index, const std::vector<DstFrame>& frames) {
  // The index can only match if there is at least one frame and exactly 12 bytes per frame; 3
  // frames need a 36-byte index.
  bool verified = !frames.empty() && index.size == kIndexEntryBytes * frames.size();
  // Entries are read in batches so each read stays within kDffMaxRead.
  constexpr std::size_t kEntriesPerRead = kDffMaxRead / kIndexEntryBytes;
  std::vector<std::uint8_t> entries;
  for (std::size_t first = 0; verified && first < frames.size(); first += kEntriesPerRead) {
    const std::size_t count = std::min(kEntriesPerRead, frames.size() - first);
    entries.resize(count * kIndexEntryBytes);
    if (!reader.read(index.offset + kDffChunkHeaderBytes + first * kIndexEntryBytes, entries)) return false;
    for (std::size_t i = 0; i < count && verified; ++i) {
      const std::uint8_t* entry = &entries[i * kIndexEntryBytes];
      // An entry must name the frame's data offset and size, in file order; the first mismatch
      // ends checking.
      verified = be(entry, 8) == frames[first + i].dataOffset && be(entry + 8, 4) == frames[first + i].size;
    }
  }
  // The two markers keep a verified index and a stored one from ever producing the same digest
  // input.
  if (!verified) {
    addText(digest, kDffStoredIndexMarker);
    return reader.hashRange(digest, index.offset, index.span());
  }
  addText(digest, kDffVerifiedIndexMarker);
  addBe64(digest, frames.size());
  // Offsets are left out, so frames that only moved keep the same identity.
  for (const DstFrame& frame : frames) addBe64(digest, frame.size);
  return true;
}

// At least a form header and at most 4 GiB. The -1 of an unreadable size fails here too.
bool sizeWithin(std::int64_t size) {
  return size >= static_cast<std::int64_t>(kFormHeaderBytes) && static_cast<std::uint64_t>(size) <= kMaxInspectedSize;
}

}  // namespace

// The size is read once at construction; every extent check compares against this value.
DffChunkReader::DffChunkReader(ByteSource& source, const std::atomic_bool* cancel, std::string& error)
    : source_(source), cancel_(cancel), error_(error), size_(source.size()) {}

bool DffChunkReader::fail(std::string_view sentence) {
  error_ = sentence;
  return false;
}

// offset is checked against size before size - offset is computed, so the subtraction cannot wrap.
// A negative size_ refuses every read.
bool DffChunkReader::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (cancelled(cancel_)) return fail(kCancelled);
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(size_, 0));
  if (size_ < 0 || offset > size || into.size() > kDffMaxRead || into.size() > size - offset) {
    return fail(kReadExtent);
  }
  // Large reads bypass the window and leave it as it is.
  if (into.size() > kSmallRead) return readDirect(offset, into);
  // Refills whenever the request is not wholly inside the window. A window at 0 of 64 KiB, asked
  // for 16 bytes at 65530, reloads starting at 65530 with min(64 KiB, size - 65530) bytes.
  if (window_.empty() || offset < windowStart_ || offset + into.size() > windowStart_ + window_.size()) {
    window_.resize(std::min<std::uint64_t>(kReadAheadBytes, size - offset));
    if (!readDirect(offset, window_)) {
      // A failed fill is discarded so later reads cannot copy stale bytes.
      window_.clear();
      return false;
    }
    windowStart_ = offset;
  }
  std::memcpy(into.data(), window_.data() + (offset - windowStart_), into.size());
  return true;
}

bool DffChunkReader::readDirect(std::uint64_t offset, std::span<std::uint8_t> into) {
  const ByteSource::Read got = source_.readAt(offset, into);
  // Any result short of the full request fails here, including one that stops at end of file.
  if (got.status == ByteSource::Status::seekFailed) return fail(kReadExtent);
  if (got.status != ByteSource::Status::ok || got.count != into.size()) return fail(kShortRead);
  return true;
}

// The chunk must fit between offset and end, which must lie within the file. Its header gives the
// 4-byte ID and an 8-byte big-endian size.
std::optional<DffChunk> DffChunkReader::chunkAt(std::uint64_t offset, std::uint64_t end) {
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(size_, 0));
  if (offset > end || end > size || end - offset < kDffChunkHeaderBytes) {
    fail(kChunkExtent);
    return std::nullopt;
  }
  std::array<std::uint8_t, kDffChunkHeaderBytes> header{};
  if (!read(offset, header)) return std::nullopt;
  DffChunk chunk;
  std::memcpy(chunk.id.data(), header.data(), 4);
  chunk.offset = offset;
  chunk.size = be(&header[4], 8);
  const std::uint64_t room = end - offset - kDffChunkHeaderBytes;
  // The data must fit the room left. An odd size that exactly fills it leaves no byte for padding:
  // with 5 bytes of room, size 5 is refused and size 4 is accepted.
  if (chunk.size > room || ((chunk.size & 1) != 0 && chunk.size == room)) {
    fail(kChunkOverrun);
    return std::nullopt;
  }
  return chunk;
}

// Chunks must tile the range from begin to end exactly, with at most kDffMaxWalkChunks of them.
std::optional<std::vector<DffChunk>> DffChunkReader::walk(std::uint64_t begin, std::uint64_t end) {
  std::vector<DffChunk> chunks;
  std::uint64_t p = begin;
  while (p < end) {
    if (chunks.size() == kDffMaxWalkChunks) {
      fail(kWalkBounds);
      return std::nullopt;
    }
    const std::optional<DffChunk> chunk = chunkAt(p, end);
    if (!chunk) return std::nullopt;
    chunks.push_back(*chunk);
    p += chunk->span();
  }
  if (p != end) {
    fail(kChunkExtent);
    return std::nullopt;
  }
  return chunks;
}

// Hashes in pieces of at most kDffMaxRead through a scratch buffer that only grows and is reused.
bool DffChunkReader::hashRange(DigestSink& digest, std::uint64_t offset, std::uint64_t length) {
  while (length > 0) {
    const std::size_t piece = std::min<std::uint64_t>(length, kDffMaxRead);
    piece_.resize(std::max(piece_.size(), piece));
    const std::span<std::uint8_t> bytes(piece_.data(), piece);
    if (!read(offset, bytes)) return false;
    digest.add(bytes);
    offset += piece;
    length -= piece;
  }
  return true;
}

// Checks the form's ID and type (not its declared size) and walks the top-level chunks. It
// collects DST frames before feeding anything, because any "DSTI" is checked against all of them.
// The digest gets the label, "FRM8", "DSD " and then each chunk in file order.
bool feedDffAudioIdentity(ByteSource& source, DigestSink& digest, const std::atomic_bool* cancel, std::string& error) {
  DffChunkReader reader(source, cancel, error);
  const std::int64_t size = reader.fileSize();
  if (!sizeWithin(size)) return reader.fail(kIdentitySize);
  if (cancelled(cancel)) return reader.fail(kCancelled);
  std::array<std::uint8_t, kFormHeaderBytes> form{};
  if (!reader.read(0, form)) return false;
  if (std::memcmp(form.data(), "FRM8", 4) != 0 || std::memcmp(&form[12], "DSD ", 4) != 0) {
    return reader.fail(kIdentityForm);
  }
  const std::optional<std::vector<DffChunk>> chunks = reader.walk(kFormHeaderBytes, static_cast<std::uint64_t>(size));
  if (!chunks) return false;
  const std::optional<std::vector<DstFrame>> frames = dstFrames(reader, *chunks);
  if (!frames) return false;

  addText(digest, kDffIdentityLabel);
  digest.add(std::span(form.data(), 4));
  digest.add(std::span(form.data() + 12, 4));
  for (const DffChunk& chunk : *chunks) {
    if (cancelled(cancel)) return reader.fail(kCancelled);
    bool fed = true;
    // ID3 chunks are left out entirely, so tag edits do not change the identity.
    if (isId3(chunk)) continue;
    if (chunk.is("PROP") || chunk.is("DIIN")) {
      fed = feedContainer(reader, digest, chunk);
    } else if (chunk.is("DSTI")) {
      fed = feedIndex(reader, digest, chunk, *frames);
    } else {
      fed = reader.hashRange(digest, chunk.offset, chunk.span());
    }
    if (!fed) return false;
  }
  // The size is read again at the end; a file that changed size while being read fails.
  if (source.size() != size) return reader.fail(kIdentityChanged);
  return true;
}

// Stricter than the identity check: the form's declared size must equal the file size minus 12. A
// 1000-byte file must declare 988. Exactly one "DSD " or "DST " chunk must exist.
std::optional<DffChunk> findDffSoundChunk(ByteSource& source, const std::atomic_bool* cancel, std::string& error) {
  DffChunkReader reader(source, cancel, error);
  const std::int64_t size = reader.fileSize();
  if (!sizeWithin(size)) {
    reader.fail(kLayoutSize);
    return std::nullopt;
  }
  if (cancelled(cancel)) {
    reader.fail(kCancelled);
    return std::nullopt;
  }
  std::array<std::uint8_t, kFormHeaderBytes> form{};
  if (!reader.read(0, form)) return std::nullopt;
  if (std::memcmp(form.data(), "FRM8", 4) != 0 || std::memcmp(&form[12], "DSD ", 4) != 0 ||
      be(&form[4], 8) != static_cast<std::uint64_t>(size) - 12) {
    reader.fail(kChapterForm);
    return std::nullopt;
  }
  const std::optional<std::vector<DffChunk>> chunks = reader.walk(kFormHeaderBytes, static_cast<std::uint64_t>(size));
  if (!chunks) return std::nullopt;
  std::optional<DffChunk> sound;
  for (const DffChunk& chunk : *chunks) {
    if (!chunk.is("DSD ") && !chunk.is("DST ")) continue;
    if (sound) {
      reader.fail(kSoundMultiple);
      return std::nullopt;
    }
    sound = chunk;
  }
  // With no sound chunk the error is set and the empty optional is returned.
  if (!sound) reader.fail(kSoundMissing);
  return sound;
}

// Maps a chapter pointer from before to rewritten using the sound chunk's position in each file. A
// file without an open source reports its openError.
bool relocateDffChapterPointer(const DffFile& before, const DffFile& rewritten, std::uint64_t pointer,
                               std::uint64_t& newPointer, const std::atomic_bool* cancel, std::string& error) {
  const auto lookup = [cancel](const DffFile& file, std::string& text) -> std::optional<DffChunk> {
    if (file.source == nullptr) {
      text = file.openError;
      return std::nullopt;
    }
    return findDffSoundChunk(*file.source, cancel, text);
  };
  std::string beforeError;
  std::string rewrittenError;
  // Both lookups always run, so either reason is available.
  const std::optional<DffChunk> old = lookup(before, beforeError);
  const std::optional<DffChunk> now = lookup(rewritten, rewrittenError);
  // When both lookups fail, the rewritten file's reason is the one reported.
  if (!now) {
    error = rewrittenError;
    return false;
  }
  if (!old) {
    error = beforeError;
    return false;
  }
  // The sound chunk must keep its ID and size; only its position may change.
  if (old->id != now->id || old->size != now->size) {
    error = kSoundChanged;
    return false;
  }
  // An unmoved chunk keeps the pointer as it is, without a range check.
  if (old->offset == now->offset) {
    newPointer = pointer;
    return true;
  }
  const std::uint64_t dataStart = old->offset + kDffChunkHeaderBytes;
  // The pointer must lie in the old chunk's data, end included.
  if (pointer < dataStart || pointer > dataStart + old->size) {
    error = kPointerOutside;
    return false;
  }
  // The pointer shifts by the chunk's move: old offset 100, new offset 140, pointer 500 gives 540.
  const std::uint64_t moved = pointer - old->offset + now->offset;
  if (moved >= kMaxRelocatedPointer) {
    error = kPointerBounds;
    return false;
  }
  newPointer = moved;
  return true;
}

}  // namespace tonewright::inspection
