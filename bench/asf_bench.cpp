// Inspection of ASF files, beside TagLib's FileRef reading the same bytes from memory (tags, properties and
// pictures). Two files: an ffmpeg WMA with a 300 KB cover in a Metadata Library, and a 16 MiB header of about
// 65,000 attributes. The files are built here by hand around what ffmpeg wrote, never by the library.
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "asf/asf.hpp"
#include "bench_support.hpp"
#include "counting_file.hpp"

namespace {

using bench::Bytes;

// The same little-endian writer: the low `width` bytes of value, least significant first.
void put_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Widens each byte to a 16-bit little-endian unit and adds a 2-byte zero: ab becomes 61 00 62 00
// 00 00.
Bytes utf16z(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) put_le(out, static_cast<unsigned char>(c), 2);
  put_le(out, 0, 2);
  return out;
}

// Object layout: the 16-byte id, an 8-byte size counting the 24-byte head plus the body, then the
// body; a 10-byte body gives size 34.
Bytes object(const Bytes& id, const Bytes& body) {
  Bytes out = id;
  put_le(out, 24 + body.size(), 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// These ids are compared byte for byte against child heads in assemble and placed at the start of
// the objects built here.
const Bytes kHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Bytes kExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Bytes kLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49, 0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// Record layout: two zero 16-bit fields, the name length in bytes with its terminator, the type,
// the 32-bit value length, then name and value; WM/Picture gives a 22-byte name.
Bytes library_record(std::string_view name, std::uint16_t type, const Bytes& value) {
  const Bytes n = utf16z(name);
  Bytes out;
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  put_le(out, n.size(), 2);
  put_le(out, type, 2);
  put_le(out, value.size(), 4);
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes library(const std::vector<Bytes>& records) {
  Bytes body;
  // The record count is a 16-bit field, so a library holds at most 65,535 records; test_file uses
  // 16,250 in each.
  put_le(body, records.size(), 2);
  for (const auto& r : records) body.insert(body.end(), r.begin(), r.end());
  return object(kLibrary, body);
}

// The header's children and the bytes behind the header of an ASF file.
struct Parts {
  std::vector<Bytes> children;
  Bytes tail;
};

// Takes the header's size from offset 16, then walks the children from offset 30, each sized by
// its own field at offset 16. The bytes past the header form the tail, and at() throws if a size
// points past the file.
Parts split(const Bytes& file) {
  auto le = [&](std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | file.at(at + static_cast<std::size_t>(i));
    return v;
  };
  Parts parts;
  const std::size_t size = le(16, 8);
  for (std::size_t at = 30; at < size;) {
    const std::size_t n = le(at + 16, 8);
    parts.children.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                file.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  parts.tail.assign(file.begin() + static_cast<std::ptrdiff_t>(size), file.end());
  return parts;
}

// The file again, with `extra` appended to the children of its header extension and its File Size set.
Bytes assemble(Parts parts, const Bytes& extra) {
  // In the extension's body, the field at offset 18 holds the length of what follows its first 22
  // bytes, so appending grows it: a 46-byte body plus 100 extra bytes gives 124.
  for (auto& child : parts.children) {
    if (std::equal(kExtension.begin(), kExtension.end(), child.begin())) {
      Bytes body(child.begin() + 24, child.end());
      body.insert(body.end(), extra.begin(), extra.end());
      const std::size_t data = body.size() - 22;
      for (int i = 0; i < 4; ++i) body[18 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(data >> (8 * i));
      child = object(kExtension, body);
    }
  }
  // The header is rebuilt with a new total size, 30 plus its children, and the child count; with
  // the bytes 1 and 2 the head is 30 bytes long.
  Bytes out = kHeader;
  std::size_t header = 30;
  for (const auto& c : parts.children) header += c.size();
  put_le(out, header, 8);
  put_le(out, parts.children.size(), 4);
  out.push_back(1);
  out.push_back(2);
  std::size_t properties = 0;
  for (const auto& c : parts.children) {
    // The File Properties child's offset is kept so its size field can be set once the whole
    // length is known.
    if (std::equal(kFileProperties.begin(), kFileProperties.end(), c.begin())) properties = out.size();
    out.insert(out.end(), c.begin(), c.end());
  }
  out.insert(out.end(), parts.tail.begin(), parts.tail.end());
  // The file's total length goes in 8 little-endian bytes at offset 40 of that object, 16 bytes
  // past its head.
  for (int i = 0; i < 8; ++i) out[properties + 40 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(out.size() >> (8 * i));
  return out;
}

// Five seconds of sine with four ffmpeg text tags; the temporary file is deleted once it has been
// read.
Bytes ffmpeg_wma() {
  const auto path = std::filesystem::temp_directory_path() / ("asf_bench_" + std::to_string(::getpid()) + ".wma");
  const std::string command = "ffmpeg -v error -y -f lavfi -i sine=duration=5 -c:a wmav2 -metadata title=\"Song T\" "
                              "-metadata artist=\"Art A\" -metadata album=Alb -metadata genre=Rock '" +
                              path.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// 0: the ffmpeg WMA with a 300 KB cover in a Metadata Library; 1: about 65,000 attributes filling a 16 MiB header.
const Bytes& test_file(int which) {
  static const std::array<Bytes, 2> files = [] {
    // Both files share the children of one ffmpeg run and are built once, on first use.
    const Parts parts = split(ffmpeg_wma());
    Bytes cover = bench::cover_picture(300 * 1000);
    cover.erase(cover.begin(), cover.begin() + 14);  // the ID3 picture head; a JPEG start follows
    // Picture value: the byte 3, the 32-bit image length, the MIME type and description as
    // terminated UTF-16, then the image.
    Bytes picture{3};
    put_le(picture, cover.size(), 4);
    const Bytes mime = utf16z("image/jpeg");
    const Bytes description = utf16z("Front");
    picture.insert(picture.end(), mime.begin(), mime.end());
    picture.insert(picture.end(), description.begin(), description.end());
    picture.insert(picture.end(), cover.begin(), cover.end());
    // The cover goes in a type-1 WM/Picture record of a library appended to the header extension.
    Bytes typical = assemble(parts, library({library_record("WM/Picture", 1, picture)}));

    // Four libraries of 16,250 records give 65,000 attributes. A record with a five-digit index is
    // 12 + 24 + 218 = 254 bytes, so they add about 16.5 million bytes.
    constexpr std::size_t kLibraries = 4;
    constexpr std::size_t kPerLibrary = 16250;
    Bytes extra;
    for (std::size_t l = 0; l < kLibraries; ++l) {
      std::vector<Bytes> records;
      for (std::size_t i = 0; i < kPerLibrary; ++i) {
        records.push_back(library_record("Custom" + std::to_string(l * kPerLibrary + i), 0,
                                         utf16z(std::string(108, 'v'))));
      }
      const Bytes lib = library(records);
      extra.insert(extra.end(), lib.begin(), lib.end());
    }
    return std::array<Bytes, 2>{typical, assemble(parts, extra)};
  }();
  // `which` must be 0 or 1, the array's only indices.
  return files[static_cast<std::size_t>(which)];
}

using bench::MemoryStream;

void BM_MarkwellAsfInspect(benchmark::State& state, int which) {
  const Bytes& file = test_file(which);
  std::size_t artwork = 0;
  for (auto _ : state) {
    MemoryStream memory{&file};
    // Each iteration gets a fresh memory stream, so every inspection reads the same bytes from the
    // start.
    tesk::stream::CallerStream stream(&MemoryStream::callback, &memory, false);
    auto report = tesk::asf::asf_container_edit(stream, nullptr);
    // After a refusal the loop stops and the pictures counter keeps its last value.
    if (bench::refused(state, report)) break;
    artwork = report->get("artwork").as_array().size();
    benchmark::DoNotOptimize(report);
  }
  // header_MiB is the whole file's size in MiB, audio included, not the header alone.
  state.counters["header_MiB"] = static_cast<double>(file.size()) / 1048576.0;
  state.counters["pictures"] = static_cast<double>(artwork);
}

void BM_TagLibAsfFileRef(benchmark::State& state, int which) {
  const TagLib::ByteVector bytes = bench::taglib_bytes(test_file(which));
  std::size_t pictures = 0;
  for (auto _ : state) {
    TagLib::ByteVectorStream stream(bytes);
    TagLib::FileRef ref(&stream);
    auto* asf = dynamic_cast<TagLib::ASF::File*>(ref.file());
    // Anything but a valid ASF file ends the benchmark with an error.
    if (asf == nullptr || !asf->isValid()) {
      state.SkipWithError("TagLib did not read the file");
      break;
    }
    const TagLib::PropertyMap properties = ref.file()->properties();
    benchmark::DoNotOptimize(properties.size());
    pictures = 0;
    const auto& attributes = asf->tag()->attributeListMap();
    // operator[] is reached only after contains, so a file without pictures counts 0; the count
    // restarts on each iteration.
    if (attributes.contains("WM/Picture")) {
      for (const auto& attribute : attributes["WM/Picture"]) {
        const TagLib::ASF::Picture picture = attribute.toPicture();
        benchmark::DoNotOptimize(picture.picture().size());
        ++pictures;
      }
    }
  }
  state.counters["pictures"] = static_cast<double>(pictures);
}

// A WMA of about 100 MB made once by ffmpeg: 25 minutes of stereo sine at 320 kbit/s.
const std::filesystem::path& large_wma() {
  // Encoded once and removed at exit; it keeps ffmpeg's two tags, and no library or cover is added
  // by hand.
  static const std::filesystem::path path = [] {
    const auto out = std::filesystem::temp_directory_path() / ("asf_bench_large_" + std::to_string(::getpid()) + ".wma");
    const std::string command = "ffmpeg -v error -y -f lavfi -i sine=duration=1500 -ac 2 -c:a wmav2 -b:a 320k "
                                "-metadata title=\"Song T\" -metadata artist=\"Art A\" '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    std::atexit([] { std::filesystem::remove(large_wma()); });
    return out;
  }();
  return path;
}

// Each timed edit starts from its own fresh copy, overwriting any copy left from an earlier run.
std::filesystem::path work_copy(const char* name) {
  const auto path = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()) + ".wma");
  std::filesystem::copy_file(large_wma(), path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

using bench::CountingFile;

void BM_MarkwellAsfTitleEdit(benchmark::State& state, bool refused_plan) {
  // The refused plan nests the title under fields; success on it counts as the error below.
  const tesk::json::Value plan =
      tesk::json::read(refused_plan ? R"({"fields":{"title":"x"}})"
                                    : R"({"title":"A new and clearly longer title for this song"})")
          .value();
  std::uint64_t written = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 0;
  for (auto _ : state) {
    // Copying and opening stay out of the timed region; only the edit through the counting stream
    // is measured.
    state.PauseTiming();
    const auto path = work_copy("asf_bench_edit_");
    size = std::filesystem::file_size(path);
    CountingFile file{::open(path.c_str(), O_RDWR)};
    state.ResumeTiming();
    tesk::stream::CallerStream stream(&bench::serve, &file, true);
    auto report = tesk::asf::asf_container_edit(stream, &plan);
    state.PauseTiming();
    std::uint8_t head[24] = {};
    // Reads back the header's size, 8 little-endian bytes at offset 16; on a short read, header
    // keeps the previous iteration's value.
    if (::pread(file.fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)) {
      header = 0;
      for (int i = 7; i >= 0; --i) header = header << 8 | head[16 + i];
    }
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
  state.counters["header_bytes"] = static_cast<double>(header);
}

void BM_TagLibAsfTitleEdit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = work_copy("asf_bench_taglib_");
    state.ResumeTiming();
    {
      // Opening, editing, saving and closing all happen inside the timed region; the scope ends
      // before timing pauses.
      TagLib::ASF::File file(path.c_str());
      file.tag()->setTitle("A new and clearly longer title for this song");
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

// Each edit benchmark runs five iterations on fresh copies; the large-header inspections report
// milliseconds and the cover ones microseconds.
BENCHMARK_CAPTURE(BM_MarkwellAsfTitleEdit, wma_100mb, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TagLibAsfTitleEdit)->Name("BM_TagLibAsfTitleEdit/wma_100mb")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_MarkwellAsfTitleEdit, wma_100mb_refused_plan, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_MarkwellAsfInspect, wma_300k_cover, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibAsfFileRef, wma_300k_cover, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MarkwellAsfInspect, header_16mib_65000_attributes, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TagLibAsfFileRef, header_16mib_65000_attributes, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
