#pragma once
// DSDIFF files ("FRM8", form type "DSD "): the audio identity, a digest over everything that describes or carries
// the audio, leaving out the ID3 chunks and the edited master's title and artist and independent of where chunks
// lie; and the sound chunk lookup that moves an ID3 chapter's byte pointer onto a rewritten file. All reads go
// through a bounded chunk reader; the digest itself is the caller's.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.hpp"

namespace tonewright::inspection {

// The texts that head the identity digest and mark the two forms of a DST index in it. Identities compare only
// when made with the same texts.
inline constexpr std::string_view kDffIdentityLabel = "tonewright-dff-identity-v1";
inline constexpr std::string_view kDffVerifiedIndexMarker = "DSTI:sizes";
inline constexpr std::string_view kDffStoredIndexMarker = "DSTI:stored";
static_assert(kDffIdentityLabel.size() == 26 && kDffVerifiedIndexMarker.size() == 10 &&
              kDffStoredIndexMarker.size() == 11);

inline constexpr std::size_t kDffChunkHeaderBytes = 12;
inline constexpr std::size_t kDffMaxRead = 1 << 20;
inline constexpr std::size_t kDffMaxWalkChunks = 65'536;
inline constexpr std::size_t kDffMaxDstSubChunks = 2'000'002;
inline constexpr std::size_t kDffMaxDstFrames = 1'000'000;

struct DffChunk {
  std::array<char, 4> id{};
  std::uint64_t offset = 0;  // of the chunk's header
  std::uint64_t size = 0;    // of its data
  bool is(std::string_view name) const { return name.size() == 4 && std::string_view(id.data(), 4) == name; }
  // Header, data and the pad byte of an odd size.
  std::uint64_t span() const { return kDffChunkHeaderBytes + size + (size & 1); }
};

// Receives the identity's bytes in order.
class DigestSink {
 public:
  virtual ~DigestSink() = default;
  virtual void add(std::span<const std::uint8_t> bytes) = 0;
};

// Reads inside the file only, at most 1 MiB at a time, polling the cancel flag before each read; every failure
// leaves its sentence in the caller's error text. The file size is taken once, when the reader is made.
class DffChunkReader {
 public:
  DffChunkReader(ByteSource& source, const std::atomic_bool* cancel, std::string& error);

  std::int64_t fileSize() const { return size_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> into);
  std::optional<DffChunk> chunkAt(std::uint64_t offset, std::uint64_t end);
  std::optional<std::vector<DffChunk>> walk(std::uint64_t begin, std::uint64_t end);
  bool hashRange(DigestSink& digest, std::uint64_t offset, std::uint64_t length);
  bool fail(std::string_view sentence);

 private:
  bool readDirect(std::uint64_t offset, std::span<std::uint8_t> into);

  ByteSource& source_;
  const std::atomic_bool* cancel_;
  std::string& error_;
  std::int64_t size_;
  // Chunk headers and index entries are small reads close together: they come from one read-ahead window.
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
  std::vector<std::uint8_t> piece_;
};

// Feeds the audio identity of the file to digest; false with error set when the file cannot vouch for one.
bool feedDffAudioIdentity(ByteSource& source, DigestSink& digest, const std::atomic_bool* cancel, std::string& error);

std::optional<DffChunk> findDffSoundChunk(ByteSource& source, const std::atomic_bool* cancel, std::string& error);

// A file of the relocation: its source, or none with the reason it could not be opened.
struct DffFile {
  ByteSource* source = nullptr;
  std::string openError;
};

// Moves pointer (an absolute offset in the file before the write) onto the rewritten file.
bool relocateDffChapterPointer(const DffFile& before, const DffFile& rewritten, std::uint64_t pointer,
                               std::uint64_t& newPointer, const std::atomic_bool* cancel, std::string& error);

}  // namespace tonewright::inspection
