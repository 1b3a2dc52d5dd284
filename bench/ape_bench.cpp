// Inspection of a WavPack file with an APEv2 tag of about 20 items and a 300 KB cover, beside TagLib's FileRef
// reading the properties and cover items of the same bytes from memory; and a title edit of a 100 MB WavPack,
// counting the bytes written (goal: at most twice the tag plus 128), with a refused plan that writes nothing.
// The audio is ffmpeg's; the tags are built here by hand, never by the library.
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavpackfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "ape/ape.hpp"
#include "bench_support.hpp"
#include "counting_file.hpp"

namespace {

using bench::Bytes;

// Appends the low `width` bytes of value, least significant first; higher bytes are dropped, so
// 0x12345 at width 2 gives 45 23.
void put_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Item {
  std::string key;
  Bytes value;
  std::uint32_t flags;
};

// Builds one 32-byte frame: the 8-byte marker, four little-endian 32-bit fields and 8 zero bytes.
// ape_tag uses it for both header and footer, with equal size and count; only the flags word
// differs.
Bytes frame(std::uint32_t size, std::uint32_t count, std::uint32_t flags) {
  Bytes out;
  bench::put_text(out, "APETAGEX");
  put_le(out, 2000, 4);
  put_le(out, size, 4);
  put_le(out, count, 4);
  put_le(out, flags, 4);
  out.resize(out.size() + 8, 0);
  return out;
}

// Each item is a 4-byte value length, 4-byte flags, the key with a NUL, then the value. The size
// field counts the items plus one frame, not the leading header: one item Year=2024 makes a
// 17-byte body, size 49 and an 81-byte tag.
Bytes ape_tag(const std::vector<Item>& items) {
  Bytes body;
  for (const auto& item : items) {
    put_le(body, item.value.size(), 4);
    put_le(body, item.flags, 4);
    bench::put_text(body, item.key);
    body.push_back(0);
    body.insert(body.end(), item.value.begin(), item.value.end());
  }
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  const auto count = static_cast<std::uint32_t>(items.size());
  Bytes out = frame(size, count, 0xA0000000u);
  out.insert(out.end(), body.begin(), body.end());
  const Bytes footer = frame(size, count, 0x80000000u);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

Bytes text_value(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ffmpeg's WavPack audio without its own tag.
Bytes wavpack_audio(const std::string& source, const std::string& name) {
  // The process id in the name keeps concurrent runs from colliding on the temporary file.
  const auto path = std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()) + ".wv");
  const std::string command = "ffmpeg -v error -y -f lavfi -i " + source + " -c:a wavpack -fflags +bitexact '" +
                              path.string() + "'";
  // A nonzero status from the shell or ffmpeg aborts the fixture with an exception.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  const char* marker = "APETAGEX";
  // Cuts from the first marker to the end, dropping any tag ffmpeg appended; with no marker,
  // search returns end and nothing is erased.
  const auto tag = std::search(bytes.begin(), bytes.end(), marker, marker + 8);
  bytes.erase(tag, bytes.end());
  return bytes;
}

std::vector<Item> typical_items() {
  std::vector<Item> items = {
      {"Title", text_value("Song T"), 0},           {"Artist", text_value("Art A"), 0},
      {"Album", text_value("Alb"), 0},              {"Year", text_value("2024"), 0},
      {"Track", text_value("3/12"), 0},             {"Genre", text_value("Rock"), 0},
      {"Comment", text_value("A comment"), 0},      {"Album Artist", text_value("Band"), 0},
      {"Composer", text_value("Comp"), 0},          {"Disc", text_value("1/2"), 0},
      {"ISRC", text_value("USRC17607839"), 0},      {"BPM", text_value("120"), 0},
      {"Publisher", text_value("Label"), 0},        {"REPLAYGAIN_TRACK_GAIN", text_value("-6.5 dB"), 0},
      {"REPLAYGAIN_TRACK_PEAK", text_value("0.98"), 0}, {"MUSICBRAINZ_TRACKID", text_value("0e3f7c1a-1111"), 0},
      {"Mood", text_value("Calm"), 0},              {"MYCUSTOM", text_value("x"), 0},
      {"Language", text_value("eng"), 0},
  };
  Bytes cover = bench::cover_picture(300 * 1000);
  cover.erase(cover.begin(), cover.begin() + 14);  // the ID3 picture head; a JPEG start follows
  // The cover item's value is the text Front, a NUL and the picture bytes; it goes last, with
  // flags 2.
  Bytes value = text_value("Front");
  value.push_back(0);
  value.insert(value.end(), cover.begin(), cover.end());
  items.push_back({"Cover Art (Front)", value, 2});
  return items;
}

const Bytes& typical_file() {
  // Built once on first use and shared by every iteration: five seconds of sine followed by the
  // hand-built tag.
  static const Bytes file = [] {
    Bytes out = wavpack_audio("sine=duration=5", "ape_bench_");
    const Bytes tag = ape_tag(typical_items());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
  }();
  return file;
}

using bench::MemoryStream;

void BM_MarkwellApeInspect(benchmark::State& state) {
  const Bytes& file = typical_file();
  std::size_t raw = 0;
  for (auto _ : state) {
    // Each iteration gets a fresh memory stream, so every inspection starts from the same
    // untouched bytes.
    MemoryStream memory{&file};
    tesk::stream::CallerStream stream(&MemoryStream::callback, &memory, false);
    auto report = tesk::ape::ape_container_edit(stream, "WavPack", nullptr);
    // After a refusal the loop stops and the items counter keeps its last value, 0 if no run
    // succeeded.
    if (bench::refused(state, report)) break;
    raw = report->get("raw").as_array().size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["items"] = static_cast<double>(raw);
}

void BM_TagLibWavPackFileRef(benchmark::State& state) {
  const TagLib::ByteVector bytes = bench::taglib_bytes(typical_file());
  std::size_t covers = 0;
  for (auto _ : state) {
    TagLib::ByteVectorStream stream(bytes);
    TagLib::FileRef ref(&stream);
    auto* wavpack = dynamic_cast<TagLib::WavPack::File*>(ref.file());
    // Anything other than a valid WavPack carrying an APE tag ends the benchmark with an error.
    if (wavpack == nullptr || !wavpack->isValid() || wavpack->APETag() == nullptr) {
      state.SkipWithError("TagLib did not read the file");
      break;
    }
    const TagLib::PropertyMap properties = ref.file()->properties();
    benchmark::DoNotOptimize(properties.size());
    // Reset on each iteration so that the counter shows the covers of one read, found by key
    // prefix.
    covers = 0;
    for (const auto& [key, item] : wavpack->APETag()->itemListMap()) {
      if (key.startsWith("COVER ART")) {
        benchmark::DoNotOptimize(item.binaryData().size());
        ++covers;
      }
    }
  }
  state.counters["covers"] = static_cast<double>(covers);
}

// A WavPack of about 100 MB made once: ten minutes of stereo noise, with the typical tag without its cover.
const std::filesystem::path& large_wavpack() {
  static const std::filesystem::path path = [] {
    const auto out = std::filesystem::temp_directory_path() / ("ape_bench_large_" + std::to_string(::getpid()) + ".wv");
    Bytes bytes = wavpack_audio("anoisesrc=d=600:a=0.5:r=44100,aformat=channel_layouts=stereo", "ape_bench_noise_");
    std::vector<Item> items = typical_items();
    // Drops the cover, which typical_items adds last, so this file's tag holds only text items.
    items.pop_back();
    const Bytes tag = ape_tag(items);
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    // The handler calls large_wavpack again, which only returns the already-built path, and
    // removes the file at exit.
    std::atexit([] { std::filesystem::remove(large_wavpack()); });
    return out;
  }();
  return path;
}

// Every timed edit starts from its own fresh copy of the large file, overwriting any copy left
// from an earlier run.
std::filesystem::path work_copy(const char* name) {
  const auto path = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()) + ".wv");
  std::filesystem::copy_file(large_wavpack(), path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

using bench::CountingFile;

// The size of the APEv2 tag that ends the file (header, items, footer).
std::uint64_t tag_size(int fd) {
  // Reads the last 32 bytes as the footer and takes the four bytes at offset 12 as its
  // little-endian size. That size leaves out the header, so 32 is added; a short read gives 0.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  std::uint8_t footer[32] = {};
  if (::pread(fd, footer, 32, end - 32) != 32) return 0;
  std::uint64_t size = 0;
  // Builds the value from byte 15 down to byte 12: bytes 49, 0, 0, 0 give 49, and the result is
  // 81, matching the one-item tag in ape_tag.
  for (int i = 3; i >= 0; --i) size = size << 8 | footer[12 + i];
  return size + 32;
}

void BM_MarkwellApeTitleEdit(benchmark::State& state, bool refused_plan) {
  // The refused plan carries a __custom entry the edit is expected to refuse; the check below
  // treats success on it as the error.
  const tesk::json::Value plan =
      tesk::json::read(refused_plan ? R"({"title":"x","__custom":{"Artist":["y"]}})"
                                    : R"({"title":"A new and clearly longer title for this song"})")
          .value();
  std::uint64_t written = 0;
  std::uint64_t size = 0;
  std::uint64_t tag = 0;
  for (auto _ : state) {
    // Copying the large file and opening it stay outside the timed region; only the edit through
    // the counting stream is measured.
    state.PauseTiming();
    const auto path = work_copy("ape_bench_edit_");
    size = std::filesystem::file_size(path);
    CountingFile file{::open(path.c_str(), O_RDWR)};
    state.ResumeTiming();
    tesk::stream::CallerStream stream(&bench::serve, &file, true);
    auto report = tesk::ape::ape_container_edit(stream, "WavPack", &plan);
    state.PauseTiming();
    // The tag size is read from the file as the edit left it, before the file is closed and
    // deleted; written comes from the wrapper's count.
    tag = tag_size(file.fd);
    ::close(file.fd);
    std::filesystem::remove(path);
    written = file.written;
    state.ResumeTiming();
    // A refused plan that succeeds, or a normal plan that fails, stops the benchmark with a
    // message.
    if (report.ok() == refused_plan) {
      state.SkipWithError(report.ok() ? "the refused plan was accepted" : report.error().c_str());
      break;
    }
  }
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["file_bytes"] = static_cast<double>(size);
  state.counters["tag_bytes"] = static_cast<double>(tag);
  // The goal follows from the tag read back: a 1,000-byte tag gives a goal of 2,128 bytes.
  state.counters["goal_bytes"] = static_cast<double>(2 * tag + 128);
}

void BM_TagLibWavPackTitleEdit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = work_copy("ape_bench_taglib_");
    state.ResumeTiming();
    {
      // The file is opened, edited, saved and closed inside the timed region; the scope ends
      // before timing pauses.
      TagLib::WavPack::File file(path.c_str());
      file.APETag(true)->setTitle("A new and clearly longer title for this song");
      if (!file.save()) {
        state.SkipWithError("TagLib could not save");
        break;
      }
    }
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
}

}  // namespace

// Inspections report microseconds; each edit benchmark runs exactly five iterations, each on a
// fresh copy of the large file.
BENCHMARK(BM_MarkwellApeInspect)->Name("BM_MarkwellApeInspect/wavpack_300k_cover")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagLibWavPackFileRef)->Name("BM_TagLibWavPackFileRef/wavpack_300k_cover")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MarkwellApeTitleEdit, wavpack_100mb, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TagLibWavPackTitleEdit)->Name("BM_TagLibWavPackTitleEdit/wavpack_100mb")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_MarkwellApeTitleEdit, wavpack_100mb_refused_plan, true)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
