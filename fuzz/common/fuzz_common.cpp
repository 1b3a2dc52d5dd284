/*
 * Gives the fuzz targets their shared checks, each ending the process through violated on the
 * first broken rule. capture records what an entry sends to the result callback into an Answer,
 * and checked_report then requires exactly one answer, given as one line of JSON with a boolean
 * ok, and on failure an error text and no result bytes; request and the other checks build on it.
 * MemoryBound counts allocations through sanitizer malloc and free hooks into file-level counters,
 * which one bound at a time resets, enables and, on destruction, compares with a limit that grows
 * with the input size.
 */
#include "fuzz_common.hpp"

#include <sanitizer/allocator_interface.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fuzzregress/fuzz_input.hpp"
#include "id3/id3.hpp"
#include "lib/json.hpp"

namespace tesk::fuzz {

namespace {

// Live and peak bytes allocated while a MemoryBound is active (the fuzzer runs one input at a time).
bool tracking = false;
std::size_t live = 0;
std::size_t peak = 0;

// Adds the requested size and raises the peak whenever live passes it.
void on_malloc(const volatile void*, std::size_t size) {
  if (!tracking) return;
  live += size;
  if (live > peak) peak = live;
}

void on_free(const volatile void* ptr) {
  if (!tracking || ptr == nullptr) return;
  const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(ptr));
  // The allocator's size of a block can differ from the requested one, and blocks allocated before
  // tracking began are freed too, so live is clamped at 0 rather than wrapping around.
  live = size > live ? 0 : live - size;
}

// Installed during static initialization; a zero return leaves the hooks out, which MemoryBound's
// constructor turns into an abort.
const bool hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

// TESK_FUZZ_DUMP=<file>: every report is appended to that file as one line, to harvest seeds from the library.
void dump(const Answer& answer) {
  // The variable is read once, on the first dump.
  static const char* const path = std::getenv("TESK_FUZZ_DUMP");
  if (path == nullptr) return;
  std::ofstream(path, std::ios::app | std::ios::binary) << answer.report << '\n';
  // Result bytes go raw, with no separator, to a sibling file named after the dump file plus
  // ".result".
  if (!answer.result.empty()) {
    std::ofstream(std::string(path) + ".result", std::ios::app | std::ios::binary)
        .write(reinterpret_cast<const char*>(answer.result.data()), static_cast<std::streamsize>(answer.result.size()));
  }
}

}  // namespace

void capture(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result,
             std::uint64_t result_len, void* ctx) {
  // ctx must be the Answer passed with the callback; each call replaces report and result, and
  // calls counts them so a repeated or missing answer is caught later.
  auto* answer = static_cast<Answer*>(ctx);
  ++answer->calls;
  answer->report.assign(reinterpret_cast<const char*>(report), report_len);
  answer->result.assign(result, result + result_len);
  dump(*answer);
}

void violated(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

namespace {

// The report of an answer that holds the invariants of check_answer.
json::Object checked_report(const Answer& answer) {
  // The checks run in this order, so a missing or repeated answer is reported before anything
  // about its text.
  if (answer.calls != 1) violated("the result callback must be called exactly once");
  if (answer.report.find('\n') != std::string::npos) violated("a report must be one line");
  auto value = json::read(answer.report, json::Expect::Object);
  if (!value.ok()) violated("a report must be valid JSON");
  json::Object report = std::move(value->as_object());
  const json::Value& ok = report.get("ok");
  if (!ok.is_bool()) violated("a report must carry ok");
  if (!ok.as_bool() && !answer.result.empty()) violated("a failure carries no result bytes");
  if (!ok.as_bool() && !report.get("error").is_string()) violated("a failure carries an error text");
  return report;
}

}  // namespace

bool check_answer(const Answer& answer) { return checked_report(answer).get("ok").as_bool(); }

json::Object request(RequestEntry entry, const std::uint8_t* data, std::size_t size) {
  Answer answer;
  entry(data, size, capture, &answer);
  json::Object report = checked_report(answer);
  // Beyond the shared checks, any result bytes abort, even when the report says ok.
  if (!answer.result.empty()) violated("a request entry answers without result bytes");
  return report;
}

void check_tag(const std::vector<std::uint8_t>& tag, const char* what) {
  // At most the first 10 bytes go to the header probe; the extent it gives must equal the whole
  // buffer, so extra or missing bytes abort, as does an answer of 0 or below.
  const std::int64_t extent = id3_leading_extent(tag.data(), std::min<std::size_t>(tag.size(), 10));
  if (extent <= 0 || static_cast<std::uint64_t>(extent) != tag.size()) violated(what);
  if (!id3::id3_frame_walk(id3::TagBytes::borrow(tag)).ok()) violated(what);
}

void check_tail(const std::vector<std::uint8_t>& tail) {
  if (tail.empty()) return;
  if (tail.size() != 128 || tail[0] != 'T' || tail[1] != 'A' || tail[2] != 'G') violated("a tail is 128 bytes");
}

const std::uint8_t* Buffers::data(std::size_t i) const {
  return present(i) ? reinterpret_cast<const std::uint8_t*>(parts[i].data()) : nullptr;
}

Buffers split(const std::uint8_t* data, std::size_t size, std::size_t parts) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  Buffers out{fuzzregress::split_input(all, parts)};
  // The first buffer is always there; an empty input still points somewhere valid.
  if (out.parts[0].data() == nullptr) out.parts[0] = std::string_view("", 0);
  return out;
}

MemoryBound::MemoryBound(std::size_t input_size) : input_size_(input_size) {
  // Without the hooks no allocation would be counted and the bound would pass every input unchecked.
  if (!hooks_installed) violated("the memory-counting hooks are installed");
  // Counters restart for each bound, so the peak covers one input only.
  live = 0;
  peak = 0;
  tracking = true;
}

MemoryBound::~MemoryBound() {
  // Tracking stops before the check so the report's own allocations are not counted.
  tracking = false;
  // With kFixedBytes at 64 MiB (67,108,864) and 4096 per input byte, a 1000-byte input may peak at
  // 71,204,864 bytes.
  if (peak > kFixedBytes + kBytesPerInputByte * input_size_) {
    std::fprintf(stderr, "peak %zu bytes for %zu input bytes\n", peak, input_size_);
    violated("memory stays within a bound proportional to the input");
  }
}

}  // namespace tesk::fuzz

namespace tesk::fuzz {

const std::filesystem::path& process_folder(const char* prefix) {
  // The prefix matters only on the first call; later calls get the same folder whatever prefix
  // they pass.
  static const std::filesystem::path dir = [prefix] {
    std::filesystem::path d = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void check_one_line(const std::string& message) {
  // An empty text fails as well as one holding a newline.
  if (message.empty() || message.find('\n') != std::string::npos) violated("one line of failure text");
}

void check_same_fields(const json::Object& edited, const json::Object* inspected) {
  if (inspected == nullptr) violated("the bytes of an edit inspect again");
  const json::Value* before = edited.find("fields");
  const json::Value* after = inspected->find("fields");
  // A missing fields entry on either side aborts just as unequal values do.
  if (before == nullptr || after == nullptr || !(*before == *after)) {
    violated("a fresh inspection of an edit's bytes gives the edit's fields");
  }
}

}  // namespace tesk::fuzz
