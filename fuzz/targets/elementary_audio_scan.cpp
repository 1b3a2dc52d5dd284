// Fuzzes the elementary stream checks over memory: format byte (mod 5: "MP2", "AC3", "EAC3", "TTA", or a name no
// walk knows), the audio offset as two little-endian bytes, then the file. Invariants: one answer (a sentence and
// an all-false record, or no sentence and ok); every read lies inside the source; the same answer twice; a walk's
// end lies within the file, after the offset.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/elementary.hpp"
#include "inspection_test_support.hpp"

namespace {

using namespace tonewright::inspection;
using tonewright::inspection::test::ProbeSource;

// Every read inside the source.
void checkReads(const ProbeSource& probe, std::uint64_t size) {
  if (probe.highestEnd > size) std::abort();
}

bool same(const ElementaryScanResult& a, const ElementaryScanResult& b) {
  return a.error == b.error && a.scan.ok == b.scan.ok && a.scan.id3v1Trailer == b.scan.id3v1Trailer &&
         a.scan.trailingBytes == b.scan.trailingBytes && a.scan.apeV2Trailer == b.scan.apeV2Trailer &&
         a.frames == b.frames && a.audioEnd == b.audioEnd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr const char* kFormats[] = {"MP2", "AC3", "EAC3", "TTA", "AAC"};
  const char* format = kFormats[data[0] % 5];
  const std::int64_t offset = data[1] | (data[2] << 8);
  const std::span<const std::uint8_t> file(data + 3, size - 3);

  MemorySource memory(file);
  ProbeSource probe(memory);
  const ElementaryScanResult result = scanElementaryAudio(probe, offset, format, nullptr);
  checkReads(probe, file.size());
  if (!same(result, scanElementaryAudio(memory, offset, format, nullptr))) std::abort();

  const ElementaryAudioScan& scan = result.scan;
  if (!result.error.empty()) {
    if (scan.ok || scan.id3v1Trailer || scan.trailingBytes || scan.apeV2Trailer) std::abort();
    return 0;
  }
  if (!scan.ok || result.frames == 0) std::abort();
  if (result.audioEnd > file.size() || result.audioEnd <= static_cast<std::uint64_t>(offset)) std::abort();
  if (scan.id3v1Trailer && result.audioEnd > file.size() - 128) std::abort();
  if (!scan.trailingBytes && !scan.id3v1Trailer && result.audioEnd != file.size()) std::abort();
  if (scan.apeV2Trailer && (format[0] != 'T' || !scan.trailingBytes)) std::abort();
  return 0;
}
