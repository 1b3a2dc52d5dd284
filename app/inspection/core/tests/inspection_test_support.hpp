#pragma once
// Helpers of the inspection tests, Qt-free so the core's tests and the adapters' tests share them: temporary
// folders, files, external tools, hand-built tag bytes, elementary streams encoded by ffmpeg, the DSDIFF variants
// of dff_variants.py, and byte sources that count, change or cancel.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_source.hpp"
#include "core/dff.hpp"

namespace tonewright::inspection::test {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tonewright-inspection-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A shell command's exit status (-1 when it did not exit normally) and its standard output.
struct Command {
  int status = -1;
  std::string output;
};
inline Command runCommand(const std::string& command) {
  Command result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline bool haveTool(const std::string& name) {
  return runCommand("command -v " + name + " >/dev/null 2>&1").status == 0;
}

// A leading ID3v2.4 tag of exactly size bytes (one title frame, then padding), written by hand.
inline Bytes id3v2Tag(std::size_t size) {
  const std::size_t body = size - 10;
  Bytes tag = bytesOf("ID3");
  tag.insert(tag.end(), {4, 0, 0, static_cast<std::uint8_t>((body >> 21) & 0x7F),
                         static_cast<std::uint8_t>((body >> 14) & 0x7F), static_cast<std::uint8_t>((body >> 7) & 0x7F),
                         static_cast<std::uint8_t>(body & 0x7F)});
  const Bytes frame = concat({bytesOf("TIT2"), Bytes{0, 0, 0, 6, 0, 0, 3}, bytesOf("Title")});
  tag.insert(tag.end(), frame.begin(), frame.end());
  tag.resize(size, 0);
  return tag;
}

// A 128-byte ID3v1 tail, or 128 bytes of the same length that are no tag.
inline Bytes id3v1Tail(bool tag = true) {
  Bytes tail(128, 0);
  if (tag) {
    const Bytes mark = bytesOf("TAGTitle");
    std::copy(mark.begin(), mark.end(), tail.begin());
  }
  return tail;
}

// Seconds of a 44.1 kHz sine encoded by ffmpeg with codec (mp2, ac3, eac3, tta) into a file of that name under
// dir, extra options before the output; empty when ffmpeg fails.
inline Bytes ffmpegStream(const fs::path& dir, const std::string& codec, const std::string& extra = {},
                          int seconds = 1) {
  const fs::path out = dir / ("encoded." + codec);
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                              std::to_string(seconds) + " -c:a " + codec + " " + extra + " -f " + codec + " " +
                              quoted(out) + " 2>&1";
  if (runCommand(command).status != 0) return {};
  return readFile(out);
}

// The packets ffprobe reads in the file's audio stream, or -1.
inline long ffprobePackets(const fs::path& file) {
  const Command run = runCommand("ffprobe -v error -count_packets -select_streams a:0 -show_entries "
                                 "stream=nb_read_packets -of csv=p=0 " + quoted(file));
  if (run.status != 0 || run.output.empty()) return -1;
  return std::strtol(run.output.c_str(), nullptr, 10);
}

// Writes the DSDIFF test files into dir (dff_variants.py); false when python3 is missing or the script fails.
inline bool makeDffVariants(const fs::path& dir) {
  const fs::path script = fs::path(TONEWRIGHT_INSPECTION_TESTS) / "dff_variants.py";
  return runCommand("python3 " + quoted(script) + " " + quoted(dir)).status == 0;
}

// Keeps every byte of an identity, so two identities compare exactly.
class RecordingSink final : public DigestSink {
 public:
  void add(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Counts what the inner source is asked; can cut every read to maxRead bytes, grow its size after the first read,
// and run a hook before each read.
class ProbeSource final : public ByteSource {
 public:
  explicit ProbeSource(ByteSource& inner) : inner_(inner) {}
  std::int64_t size() override {
    const std::int64_t size = inner_.size();
    return size < 0 || reads == 0 ? size : size + growAfterFirstRead;
  }
  Read readAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (beforeRead) beforeRead(reads, offset, into.size());
    ++reads;
    if (into.size() > largestRead) largestRead = into.size();
    if (into.size() > maxRead) into = into.first(maxRead);
    if (offset + into.size() > highestEnd) highestEnd = offset + into.size();
    return inner_.readAt(offset, into);
  }
  std::string error() const override { return inner_.error(); }

  std::size_t maxRead = SIZE_MAX;
  std::int64_t growAfterFirstRead = 0;
  std::function<void(std::size_t readsSoFar, std::uint64_t offset, std::size_t length)> beforeRead;
  std::size_t reads = 0;
  std::size_t largestRead = 0;
  std::uint64_t highestEnd = 0;

 private:
  ByteSource& inner_;
};

// A source of size bytes that holds the given pieces at their offsets and zeros everywhere else: files of up to
// 4 GiB without the memory.
class SparseSource final : public ByteSource {
 public:
  explicit SparseSource(std::uint64_t size) : size_(size) {}
  void put(std::uint64_t offset, Bytes bytes) { pieces_.push_back({offset, std::move(bytes)}); }
  std::int64_t size() override { return static_cast<std::int64_t>(size_); }
  Read readAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset >= size_) return {};
    into = into.first(std::min<std::uint64_t>(into.size(), size_ - offset));
    std::fill(into.begin(), into.end(), 0);
    for (const auto& [at, bytes] : pieces_) {
      const std::uint64_t from = std::max(at, offset);
      const std::uint64_t to = std::min(at + bytes.size(), offset + into.size());
      for (std::uint64_t i = from; i < to; ++i) into[i - offset] = bytes[i - at];
    }
    return {Status::ok, into.size()};
  }
  std::string error() const override { return {}; }

 private:
  std::uint64_t size_;
  std::vector<std::pair<std::uint64_t, Bytes>> pieces_;
};

inline Bytes be(std::uint64_t value, int width) {
  Bytes out(static_cast<std::size_t>(width));
  for (int i = 0; i < width; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  return out;
}

// A DSDIFF chunk header: ID and the 64-bit size.
inline Bytes chunkHeader(std::string_view id, std::uint64_t size) { return concat({bytesOf(id), be(size, 8)}); }

}  // namespace tonewright::inspection::test
