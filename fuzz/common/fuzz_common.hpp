#pragma once
// Shared invariants of the fuzz targets: an entry answers exactly once, with one line of valid JSON, and the
// memory one input makes the library hold stays within a bound proportional to the input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "tesk_markwell.h"

namespace tesk::fuzz {

struct Answer {
  int calls = 0;
  std::string report;
  std::vector<std::uint8_t> result;
};

void capture(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result,
             std::uint64_t result_len, void* ctx);

// Aborts unless the answer was given once and its report is one line of JSON holding an object with "ok".
// Returns whether the report says ok.
bool check_answer(const Answer& answer);

// An entry that answers one request text, never with result bytes.
using RequestEntry = void (*)(const std::uint8_t* request, std::uint64_t request_len, ResultCallback callback,
                              void* ctx);

// Answers one request text through entry; aborts unless the answer holds check_answer's invariants and carries no
// result bytes. Returns the report.
json::Object request(RequestEntry entry, const std::uint8_t* data, std::size_t size);

// Aborts unless bytes are one complete leading ID3v2.3/2.4 tag: the strict header probe gives their length and the
// frames walk cleanly.
void check_tag(const std::vector<std::uint8_t>& tag, const char* what);

// Aborts unless bytes are none or one 128-byte ID3v1 tail.
void check_tail(const std::vector<std::uint8_t>& tail);

// The buffers of an input separated by "\n--\n" (at most parts of them); a missing buffer is absent (null).
struct Buffers {
  std::vector<std::string_view> parts;
  bool present(std::size_t i) const { return i < parts.size(); }
  const std::uint8_t* data(std::size_t i) const;
  std::uint64_t size(std::size_t i) const { return present(i) ? parts[i].size() : 0; }
};
Buffers split(const std::uint8_t* data, std::size_t size, std::size_t parts);

// Counts the bytes the library holds while one input runs; on leaving, aborts when the peak exceeded
// kFixedBytes + kBytesPerInputByte * input size.
class MemoryBound {
 public:
  static constexpr std::size_t kFixedBytes = std::size_t{64} << 20;
  static constexpr std::size_t kBytesPerInputByte = 4096;
  explicit MemoryBound(std::size_t input_size);
  ~MemoryBound();
  MemoryBound(const MemoryBound&) = delete;
  MemoryBound& operator=(const MemoryBound&) = delete;

 private:
  std::size_t input_size_;
};

[[noreturn]] void violated(const char* what);

// A folder of this process under the temporary folder, made on first use and reused for every input.
const std::filesystem::path& process_folder(const char* prefix);
// Replaces the file's content with the bytes.
void replace_file(const std::filesystem::path& path, std::string_view bytes);
// Aborts unless a failure text is one non-empty line.
void check_one_line(const std::string& message);

// Aborts unless a fresh inspection of the bytes an edit left (null when that inspection failed) holds the `fields`
// of the edit's own report: what an editor answers is what the file now says.
void check_same_fields(const json::Object& edited, const json::Object* inspected);

}  // namespace tesk::fuzz
