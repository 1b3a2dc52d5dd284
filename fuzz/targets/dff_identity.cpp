// Fuzzes the DSDIFF audio identity, the sound chunk lookup and the chapter pointer move over memory: eight bytes
// of pointer (little-endian, taken below 0xFFFFFFFF as callers pass it), then a file, and optionally "\n--\n" and
// a rewritten file. Invariants: one answer (fed bytes and no sentence, or a sentence); every read lies inside its
// source and is at most 1 MiB; the same answers twice; a found sound chunk lies inside its file; a moved pointer
// stays below 0xFFFFFFFF and is the pointer itself when the chunk did not move; an unopenable file's reason loses
// only to the rewritten file's.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "core/dff.hpp"
#include "inspection_test_support.hpp"

namespace {

using namespace tonewright::inspection;
using tonewright::inspection::test::ProbeSource;

// Every read inside the source and at most 1 MiB.
void checkReads(const ProbeSource& probe, std::uint64_t size) {
  if (probe.highestEnd > size || probe.largestRead > kDffMaxRead) std::abort();
}

// FNV-1a over the fed bytes, so two identities compare without keeping them.
class FoldSink final : public DigestSink {
 public:
  void add(std::span<const std::uint8_t> bytes) override {
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    length += bytes.size();
  }
  std::uint64_t hash = 0xCBF29CE484222325ull;
  std::uint64_t length = 0;
};

struct Identity {
  bool ok = false;
  std::string error;
  std::uint64_t hash = 0;
  std::uint64_t length = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity(std::span<const std::uint8_t> file) {
  MemorySource memory(file);
  ProbeSource source(memory);
  FoldSink sink;
  Identity out;
  out.ok = feedDffAudioIdentity(source, sink, nullptr, out.error);
  checkReads(source, file.size());
  if ((out.ok && !out.error.empty()) || (!out.ok && out.error.empty())) std::abort();
  if (out.ok) {
    out.hash = sink.hash;
    out.length = sink.length;
  }
  return out;
}

std::optional<DffChunk> sound(std::span<const std::uint8_t> file, std::string& error) {
  MemorySource memory(file);
  ProbeSource source(memory);
  std::optional<DffChunk> chunk = findDffSoundChunk(source, nullptr, error);
  checkReads(source, file.size());
  if (chunk ? !error.empty() : error.empty()) std::abort();
  if (chunk && (chunk->offset < 16 || chunk->offset + chunk->span() > file.size())) std::abort();
  return chunk;
}

struct Moved {
  bool ok = false;
  std::uint64_t pointer = 0;
  std::string error;
  bool operator==(const Moved&) const = default;
};

Moved relocate(std::span<const std::uint8_t> before, bool beforeOpens, std::span<const std::uint8_t> after,
               std::uint64_t pointer) {
  MemorySource oldMemory(before);
  MemorySource nowMemory(after);
  ProbeSource old(oldMemory);
  ProbeSource now(nowMemory);
  Moved out;
  out.ok = relocateDffChapterPointer({beforeOpens ? &old : nullptr, "Cannot open."}, {&now, {}}, pointer, out.pointer,
                                     nullptr, out.error);
  checkReads(old, before.size());
  checkReads(now, after.size());
  if (out.ok && (!out.error.empty() || out.pointer >= 0xFFFFFFFFu)) std::abort();
  if (!out.ok && (out.error.empty() || out.pointer != 0)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t pointer = 0;
  for (int i = 7; i >= 0; --i) pointer = (pointer << 8) | data[i];
  pointer %= 0xFFFFFFFFu;  // callers pass only pointers below 0xFFFFFFFF
  const std::string_view rest(reinterpret_cast<const char*>(data + 8), size - 8);
  const std::size_t cut = rest.find("\n--\n");
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  const auto before = bytes(rest.substr(0, cut));

  const Identity first = identity(before);
  if (!(identity(before) == first)) std::abort();
  std::string error;
  const std::optional<DffChunk> chunk = sound(before, error);
  if (cut == std::string_view::npos) return 0;

  const auto after = bytes(rest.substr(cut + 4));
  std::string afterError;
  const std::optional<DffChunk> afterChunk = sound(after, afterError);
  const Moved moved = relocate(before, true, after, pointer);
  if (!(relocate(before, true, after, pointer) == moved)) std::abort();
  if (moved.ok) {
    if (!chunk || !afterChunk || chunk->id != afterChunk->id || chunk->size != afterChunk->size) std::abort();
    if (chunk->offset == afterChunk->offset && moved.pointer != pointer) std::abort();
    if (chunk->offset != afterChunk->offset &&
        (pointer < chunk->offset + 12 || pointer > chunk->offset + 12 + chunk->size)) {
      std::abort();
    }
  } else if (!afterChunk && moved.error != afterError) {
    std::abort();  // the rewritten file's reason comes first
  }
  const Moved unopened = relocate(before, false, after, pointer);
  if (unopened.ok || unopened.error != (afterChunk ? "Cannot open." : afterError)) std::abort();
  return 0;
}
