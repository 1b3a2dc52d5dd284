#pragma once
// A scripted StreamCallback for the tests: an in-memory (or sparse, storage-free) stream that records every call
// and lets a test replace any answer.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tesk_markwell.h"

namespace tesk::test {

struct Call {
  std::uint32_t op;
  std::int64_t offset;
  std::uint64_t len;
  // For a write: every byte offered was zero.
  bool zeros = false;
};

// "read 4", "write 4", "seek <origin> <offset>", "size", "setlen <n>", "flush".
inline std::string show(const Call& c) {
  switch (c.op) {
    case 0: return "read " + std::to_string(c.len);
    case 1: return "write " + std::to_string(c.len);
    case 2: return "seek " + std::to_string(c.len) + " " + std::to_string(c.offset);
    case 3: return "size";
    case 4: return "setlen " + std::to_string(c.offset);
    case 5: return "flush";
    default: return "op " + std::to_string(c.op);
  }
}

class FakeStream {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit FakeStream(Bytes data = {}) : data_(std::move(data)) {}
  // A stream of the given length holding zeros, without storage: writes are kept as patches.
  static FakeStream sparse(std::uint64_t length) {
    FakeStream s;
    s.sparse_length_ = length;
    return s;
  }

  // Serve at most this many bytes per read or write call.
  std::uint64_t max_io = UINT64_MAX;
  // Returns an answer to use instead of acting (the call is still recorded); index is the 0-based call number.
  std::function<std::optional<std::int64_t>(const Call&, std::size_t index)> script;

  const Bytes& data() const { return data_; }
  std::uint64_t position() const { return pos_; }
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(show(c));
    return out;
  }

  static std::int64_t callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                               std::int64_t len) {
    return static_cast<FakeStream*>(ctx)->handle(op, offset, buffer, static_cast<std::uint64_t>(len));
  }
  void* context() { return this; }

  // Stores bytes at a position without recording a call (for example a header on a sparse stream).
  void patch(std::uint64_t at, const Bytes& bytes) {
    if (sparse_length_) {
      patches_.emplace_back(at, bytes);
      *sparse_length_ = std::max(*sparse_length_, at + bytes.size());
      return;
    }
    if (at + bytes.size() > data_.size()) data_.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(at));
  }

 private:
  std::uint64_t length() const { return sparse_length_ ? *sparse_length_ : data_.size(); }

  std::uint8_t byte_at(std::uint64_t at) const {
    if (!sparse_length_) return data_[at];
    std::uint8_t value = 0;
    for (const auto& [start, bytes] : patches_) {
      if (at >= start && at < start + bytes.size()) value = bytes[at - start];
    }
    return value;
  }

  std::int64_t handle(std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::uint64_t len) {
    Call call{op, offset, len};
    if (op == 1) call.zeros = std::all_of(buffer, buffer + len, [](std::uint8_t b) { return b == 0; });
    calls_.push_back(call);
    if (script) {
      if (auto answer = script(call, calls_.size() - 1)) return *answer;
    }
    switch (op) {
      case 0: {
        const std::uint64_t n = std::min({len, max_io, pos_ < length() ? length() - pos_ : 0});
        for (std::uint64_t i = 0; i < n; ++i) buffer[i] = byte_at(pos_ + i);
        pos_ += n;
        return static_cast<std::int64_t>(n);
      }
      case 1: {
        const std::uint64_t n = std::min(len, max_io);
        patch(pos_, Bytes(buffer, buffer + n));
        pos_ += n;
        return static_cast<std::int64_t>(n);
      }
      case 2: {
        const std::int64_t base = len == 0 ? 0 : len == 1 ? static_cast<std::int64_t>(length())
                                                          : static_cast<std::int64_t>(pos_);
        if (base + offset < 0) return -1;
        pos_ = static_cast<std::uint64_t>(base + offset);
        return static_cast<std::int64_t>(pos_);
      }
      case 3:
        return static_cast<std::int64_t>(length());
      case 4:
        if (sparse_length_) {
          *sparse_length_ = static_cast<std::uint64_t>(offset);
        } else {
          data_.resize(static_cast<std::size_t>(offset));
        }
        return 0;
      case 5:
        return 0;
      default:
        return -1;
    }
  }

  Bytes data_;
  std::optional<std::uint64_t> sparse_length_;
  std::vector<std::pair<std::uint64_t, Bytes>> patches_;
  std::uint64_t pos_ = 0;
  std::vector<Call> calls_;
};

}  // namespace tesk::test
