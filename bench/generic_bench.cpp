// The generic tag path over files on disk: inspection of a WAV and an MP3 whose ID3v2.3 tag holds 20 text frames
// and a 300 KB cover, through media_adapter_run over the file stream, beside TagLib reading the same tag's
// properties and pictures (audio properties off); goal: faster. Then title edits of a 100 MB WAV: one whose new tag
// fits the old tag's room (goal: at most 2 × the tag's bytes written) and one that grows the tag (goal: at most the
// file size + 2 × the tag). Counters: bytes_written per edit, and the goal's bound.
#include <benchmark/benchmark.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "media_bench_support.hpp"
#include "tesk_markwell.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCoverBytes = 300 * 1000;
constexpr std::size_t kPadding = 2048;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void le32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void frame(Bytes& out, std::string_view id, const Bytes& body) {
  append(out, id);
  be32(out, static_cast<std::uint32_t>(body.size()));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
}

// An ID3v2.3 tag: 19 text frames, a comment, a PNG cover of 300 KB and some padding.
Bytes typical_tag() {
  Bytes frames;
  const char* ids[] = {"TIT2", "TPE1", "TALB", "TYER", "TRCK", "TCON", "TPE2", "TCOM", "TPE3", "TEXT",
                       "TPUB", "TCOP", "TLAN", "TPOS", "TSRC", "TKEY", "TBPM", "TIT1", "TIT3"};
  for (const char* id : ids) {
    Bytes body{0};
    append(body, std::string(id) == "TYER" ? "2001" : std::string(id) == "TRCK" ? "3/12" : "Some text of " + std::string(id));
    frame(frames, id, body);
  }
  Bytes comment{0};
  append(comment, std::string_view("eng\0A comment", 13));
  frame(frames, "COMM", comment);
  Bytes cover{0};
  append(cover, std::string_view("image/png\0\x03\0", 12));
  const Bytes png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                  0, 0, 1, 0, 0, 0, 1, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  cover.insert(cover.end(), png.begin(), png.end());
  for (std::size_t i = png.size(); i < kCoverBytes; ++i) cover.push_back(static_cast<std::uint8_t>(i * 31));
  frame(frames, "APIC", cover);
  frames.resize(frames.size() + kPadding, 0);
  Bytes tag{'I', 'D', '3', 3, 0, 0};
  const auto size = static_cast<std::uint32_t>(frames.size());
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

fs::path folder() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("tesk-generic-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

void write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// MPEG-1 layer III frames of 417 bytes (128 kbit/s, 44.1 kHz) after the tag.
fs::path make_mp3() {
  const fs::path path = folder() / "typical.mp3";
  Bytes bytes = typical_tag();
  for (int i = 0; i < 200; ++i) {
    const std::size_t at = bytes.size();
    bytes.resize(at + 417, 0);
    bytes[at] = 0xFF;
    bytes[at + 1] = 0xFB;
    bytes[at + 2] = 0x90;
    bytes[at + 3] = 0x64;
  }
  write(path, bytes);
  return path;
}

// PCM of the given size and the tag as an "id3 " chunk, after the PCM or (tag_first) before it.
fs::path make_wav(const char* name, std::uint64_t data_bytes, bool tag_first = false) {
  const fs::path path = folder() / name;
  const Bytes tag = typical_tag();
  Bytes head;
  append(head, "RIFF");
  le32(head, static_cast<std::uint32_t>(4 + 24 + 8 + data_bytes + 8 + tag.size()));
  append(head, "WAVEfmt ");
  le32(head, 16);
  const Bytes fmt{1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  head.insert(head.end(), fmt.begin(), fmt.end());
  Bytes chunk;
  append(chunk, "id3 ");
  le32(chunk, static_cast<std::uint32_t>(tag.size()));
  chunk.insert(chunk.end(), tag.begin(), tag.end());
  if (tag_first) head.insert(head.end(), chunk.begin(), chunk.end());
  append(head, "data");
  le32(head, static_cast<std::uint32_t>(data_bytes));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  const std::vector<char> block(1 << 20, 0);
  for (std::uint64_t left = data_bytes; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  if (!tag_first) out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
  return path;
}

using tesk::bench::Answer;
using tesk::bench::keep;

void inspect_ours(benchmark::State& state, const fs::path& path) { tesk::bench::inspect_through_dispatcher(state, path); }

template <class File>
void read_taglib(File& file, benchmark::State& state) {
  auto* tag = file.ID3v2Tag();
  if (tag == nullptr) {
    state.SkipWithError("TagLib found no tag");
    return;
  }
  const auto properties = tag->properties();
  std::size_t bytes = properties.size();
  for (auto* frame : tag->frameList("APIC")) {
    bytes += static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)->picture().size();
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_InspectMp3(benchmark::State& state) { inspect_ours(state, make_mp3()); }
void BM_InspectWav(benchmark::State& state) { inspect_ours(state, make_wav("typical.wav", 1 << 20)); }

void BM_TagLibMp3(benchmark::State& state) {
  const auto path = make_mp3();
  for (auto _ : state) {
    TagLib::MPEG::File file(path.c_str(), false);
    read_taglib(file, state);
  }
}

void BM_TagLibWav(benchmark::State& state) {
  const auto path = make_wav("typical.wav", 1 << 20);
  for (auto _ : state) {
    TagLib::RIFF::WAV::File file(path.c_str(), false);
    read_taglib(file, state);
  }
}

// Title edits of a 100 MB WAV whose tag chunk comes before the PCM: the first plan fits the old tag's room; the
// growing plan adds 4 KiB more than the padding holds each round, so the whole PCM moves.
void edit_wav(benchmark::State& state, bool grow) {
  const auto path = make_wav(grow ? "grow.wav" : "fit.wav", 100'000'000, true);
  const double tag_bytes = static_cast<double>(typical_tag().size());
  const double file_bytes = static_cast<double>(fs::file_size(path));
  tesk::bench::flush_to_disk(path);
  std::uint64_t written = 0;
  std::uint64_t edits = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string plan = R"({"title":"Title )" + std::to_string(round++);
    if (grow) plan += std::string(static_cast<std::size_t>(kPadding + 4096 * round), 'x');
    plan += "\"}";
    tesk::test::FileStream file(path);
    tesk::test::CountingStream counted(tesk::test::FileStream::callback, &file);
    state.ResumeTiming();
    Answer answer;
    media_adapter_run(tesk::test::CountingStream::callback, counted.context(),
                      reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size(), keep, &answer);
    if (!answer.ok) state.SkipWithError("edit failed");
    written += counted.counts().bytes_written;
    ++edits;
  }
  state.counters["bytes_written"] = static_cast<double>(written) / static_cast<double>(edits ? edits : 1);
  state.counters["bound"] = grow ? file_bytes + 2 * tag_bytes : 2 * tag_bytes;
}

void BM_WavTitleEditThatFits(benchmark::State& state) { edit_wav(state, false); }
void BM_WavTitleEditThatGrows(benchmark::State& state) { edit_wav(state, true); }

BENCHMARK(BM_InspectMp3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagLibMp3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectWav)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagLibWav)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WavTitleEditThatFits)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WavTitleEditThatGrows)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
