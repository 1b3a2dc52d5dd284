#pragma once
// A StreamCallback wrapper for tests and the media probe: it passes every call to an inner callback while counting
// the operations and bytes, can serve at most max_io bytes per read or write, can answer like a reader that only
// reads (write, set length and flush fail), and can fail every call from a given call number on, as a caller whose
// cancellation flag was raised does.

#include <cstdint>
#include <optional>
#include <string>

#include "tesk_markwell.h"

namespace tesk::test {

struct OpCounts {
  std::uint64_t read = 0;
  std::uint64_t write = 0;
  std::uint64_t seek = 0;
  std::uint64_t size = 0;
  std::uint64_t setlen = 0;
  std::uint64_t flush = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_written = 0;

  std::uint64_t calls() const { return read + write + seek + size + setlen + flush; }
};

class CountingStream {
 public:
  CountingStream(StreamCallback inner, void* inner_context) : inner_(inner), inner_context_(inner_context) {}

  // Serve at most this many bytes per read or write call.
  std::uint64_t max_io = UINT64_MAX;
  // Calls numbered from 1; this call and every later one answer -1 without reaching the inner stream.
  std::optional<std::uint64_t> fail_at;
  // Write, set length and flush answer -1 without reaching the inner stream (they are still counted).
  bool refuse_changes = false;

  const OpCounts& counts() const { return counts_; }
  // "read=R write=W seek=S size=Z setlen=L flush=F bytes_read=B bytes_written=C"
  std::string summary() const;

  static std::int64_t callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                               std::int64_t len);
  void* context() { return this; }

 private:
  std::int64_t handle(std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::int64_t len);

  StreamCallback inner_;
  void* inner_context_;
  OpCounts counts_;
};

}  // namespace tesk::test
