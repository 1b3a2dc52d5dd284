/*
 * Forwards each StreamCallback call to the wrapped callback after counting it. Before forwarding,
 * it applies the configured call-number failure, the refusal of changing operations and the
 * per-call byte cap; afterwards it adds the bytes the inner stream reports.
 */
#include "counting_stream.hpp"

#include <algorithm>

namespace tesk::test {

std::string CountingStream::summary() const {
  const OpCounts& c = counts_;
  return "read=" + std::to_string(c.read) + " write=" + std::to_string(c.write) + " seek=" + std::to_string(c.seek) +
         " size=" + std::to_string(c.size) + " setlen=" + std::to_string(c.setlen) +
         " flush=" + std::to_string(c.flush) + " bytes_read=" + std::to_string(c.bytes_read) +
         " bytes_written=" + std::to_string(c.bytes_written);
}

// ctx must be the CountingStream returned by context(), so the object must outlive every use of
// the callback.
std::int64_t CountingStream::callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                                      std::int64_t len) {
  return static_cast<CountingStream*>(ctx)->handle(op, offset, buffer, len);
}

std::int64_t CountingStream::handle(std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::int64_t len) {
  // Op codes 0 to 5 are read, write, seek, size, set length and flush; any other code returns -1
  // without being counted or forwarded.
  switch (op) {
    case 0: ++counts_.read; break;
    case 1: ++counts_.write; break;
    case 2: ++counts_.seek; break;
    case 3: ++counts_.size; break;
    case 4: ++counts_.setlen; break;
    case 5: ++counts_.flush; break;
    default: return -1;
  }
  // The counter is raised first, so fail_at of 3 lets calls 1 and 2 through and fails the third
  // and all later ones.
  if (fail_at && counts_.calls() >= *fail_at) return -1;
  const bool change = op == 1 || op == 4 || op == 5;
  if (refuse_changes && change) return -1;
  if ((op == 0 || op == 1) && len > 0) {
    // Only positive read and write lengths are capped; with max_io 10, a 100-byte read reaches the
    // inner stream as 10 bytes.
    len = static_cast<std::int64_t>(std::min(static_cast<std::uint64_t>(len), max_io));
  }
  const std::int64_t answer = inner_(inner_context_, op, offset, buffer, len);
  // Bytes are counted from the inner answer, not the request, and only when it is positive.
  if (answer > 0 && op == 0) counts_.bytes_read += static_cast<std::uint64_t>(answer);
  if (answer > 0 && op == 1) counts_.bytes_written += static_cast<std::uint64_t>(answer);
  return answer;
}

}  // namespace tesk::test
