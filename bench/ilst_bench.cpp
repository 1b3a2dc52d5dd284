// Inspection of an M4A (about 20 items and a 300 KB cover) through media_adapter_run over the file stream, beside
// TagLib's MP4 file reading the properties and the cover item of the same file; and the box walk of a 100 MB file,
// whose bytes read are counted through the stream. The audio comes from ffmpeg (no tags); the item list is built
// here by hand and put into its moov box, which ffmpeg writes last, so no chunk offset moves.
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tpropertymap.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_support.hpp"
#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "ilst/ilst.hpp"
#include "tesk_markwell.h"

namespace {

namespace fs = std::filesystem;
using bench::Bytes;

Bytes box(std::string_view type, const Bytes& content) {
  Bytes out;
  bench::put_u32(out, static_cast<std::uint32_t>(8 + content.size()));
  bench::put_text(out, type);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes data(std::uint32_t code, const Bytes& payload) {
  Bytes content;
  bench::put_u32(content, code);
  bench::put_u32(content, 0);
  content.insert(content.end(), payload.begin(), payload.end());
  return box("data", content);
}

Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes freeform(std::string_view name, std::string_view value) {
  Bytes content;
  Bytes mean{0, 0, 0, 0};
  append(mean, text("com.apple.iTunes"));
  Bytes nm{0, 0, 0, 0};
  append(nm, text(name));
  append(content, box("mean", mean));
  append(content, box("name", nm));
  append(content, data(1, text(value)));
  return box("----", content);
}

// moov/udta/meta(hdlr, ilst) holding about 20 items and the cover.
Bytes typical_udta() {
  Bytes items;
  const std::pair<const char*, const char*> texts[] = {
      {"\xa9nam", "A Typical Title"}, {"\xa9" "ART", "Some Artist"}, {"\xa9" "alb", "The Album"},
      {"aART", "Album Artist"},       {"\xa9" "day", "2021-04-01"},   {"\xa9" "gen", "Electronic"},
      {"\xa9" "wrt", "Composer Name"}, {"\xa9" "cmt", "A comment about the track"}, {"\xa9too", "Lavf59"},
      {"cprt", "(c) 2021 Label"},     {"\xa9grp", "Grouping"},      {"\xa9lyr", "Some lyrics line"},
  };
  for (const auto& [id, value] : texts) append(items, box(id, data(1, text(value))));
  append(items, box("trkn", data(0, Bytes{0, 0, 0, 3, 0, 12, 0, 0})));
  append(items, box("disk", data(0, Bytes{0, 0, 0, 1, 0, 2})));
  append(items, box("tmpo", data(21, Bytes{0, 128})));
  append(items, box("cpil", data(21, Bytes{0})));
  append(items, freeform("CONDUCTOR", "Conductor Name"));
  append(items, freeform("ISRC", "USABC2100001"));
  append(items, freeform("KARAOKE_PROVIDER", "SF"));
  Bytes cover = bench::cover_picture(300 * 1000);
  cover.erase(cover.begin(), cover.begin() + 14);  // the picture bytes only (from the JPEG start)
  append(items, box("covr", data(13, cover)));
  Bytes hdlr{0, 0, 0, 0, 0, 0, 0, 0};
  append(hdlr, text("mdirappl"));
  hdlr.resize(hdlr.size() + 9, 0);
  Bytes meta{0, 0, 0, 0};
  append(meta, box("hdlr", hdlr));
  append(meta, box("ilst", items));
  return box("udta", box("meta", meta));
}

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The ffmpeg file with the item list appended inside its last box, moov.
fs::path make_m4a() {
  const fs::path dir = fs::temp_directory_path() / "tesk_ilst_bench";
  fs::create_directories(dir);
  const fs::path plain = dir / "plain.m4a";
  const fs::path path = dir / "typical.m4a";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=3 -c:a aac -map_metadata -1 "
                              "-fflags +bitexact '" + plain.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  Bytes file = read_all(plain);
  // Find the last top-level box.
  std::size_t at = 0;
  std::size_t last = 0;
  while (at + 8 <= file.size()) {
    const std::uint32_t size = (file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    if (size < 8) return {};
    last = at;
    at += size;
  }
  if (std::memcmp(file.data() + last + 4, "moov", 4) != 0) return {};
  // ffmpeg's own udta (its encoder item) is dropped; the children of moov are kept otherwise.
  Bytes children;
  for (std::size_t child = last + 8; child + 8 <= file.size();) {
    const std::uint32_t size =
        (file[child] << 24) | (file[child + 1] << 16) | (file[child + 2] << 8) | file[child + 3];
    if (size < 8) return {};
    if (std::memcmp(file.data() + child + 4, "udta", 4) != 0) {
      children.insert(children.end(), file.begin() + static_cast<std::ptrdiff_t>(child),
                      file.begin() + static_cast<std::ptrdiff_t>(child + size));
    }
    child += size;
  }
  append(children, typical_udta());
  file.resize(last);
  append(file, box("moov", children));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return path;
}

// ftyp, a 100 MB mdat (sparse), then a moov holding the typical item list.
fs::path make_large() {
  const fs::path path = fs::temp_directory_path() / "tesk_ilst_bench" / "large.m4a";
  fs::create_directories(path.parent_path());
  Bytes head = box("ftyp", text("M4A \0\0\0\0"));
  const std::uint32_t mdat = 100'000'000;
  bench::put_u32(head, mdat);
  bench::put_text(head, "mdat");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.seekp(static_cast<std::streamoff>(head.size() - 8 + mdat));
  Bytes mvhd(100, 0);
  Bytes moov_content = box("mvhd", mvhd);
  append(moov_content, typical_udta());
  const Bytes moov = box("moov", moov_content);
  out.write(reinterpret_cast<const char*>(moov.data()), static_cast<std::streamsize>(moov.size()));
  return path;
}

struct Answer {
  bool ok = false;
  std::size_t length = 0;
};

void keep(const std::uint8_t* report, std::uint64_t length, const std::uint8_t*, std::uint64_t, void* context) {
  auto* answer = static_cast<Answer*>(context);
  answer->length = static_cast<std::size_t>(length);
  answer->ok = length > 6 && std::memcmp(report, "{\"ok\":t", 7) == 0;
}

void BM_InspectM4a(benchmark::State& state) {
  const auto path = make_m4a();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not write the M4A");
    return;
  }
  tesk::test::FileStream file(path, tesk::test::FileStream::Access::ReadOnly);
  for (auto _ : state) {
    Answer answer;
    media_adapter_run(tesk::test::FileStream::callback, &file, nullptr, 0, keep, &answer);
    if (!answer.ok) state.SkipWithError("inspection failed");
    benchmark::DoNotOptimize(answer.length);
  }
}

void BM_TagLibM4a(benchmark::State& state) {
  const auto path = make_m4a();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not write the M4A");
    return;
  }
  for (auto _ : state) {
    TagLib::MP4::File file(path.c_str(), false);
    auto* tag = file.tag();
    if (tag == nullptr) {
      state.SkipWithError("TagLib found no tag");
      return;
    }
    std::size_t bytes = tag->properties().size();
    for (const auto& cover : tag->item("covr").toCoverArtList()) bytes += cover.data().size();
    if (bytes < 300000) state.SkipWithError("TagLib read no cover");
    benchmark::DoNotOptimize(bytes);
  }
}

// The box walk alone over a 100 MB file: the bytes read are the headers and prefixes.
void BM_WalkLargeFile(benchmark::State& state) {
  const auto path = make_large();
  std::uint64_t read = 0;
  for (auto _ : state) {
    tesk::test::FileStream file(path, tesk::test::FileStream::Access::ReadOnly);
    tesk::test::CountingStream counted(tesk::test::FileStream::callback, &file);
    tesk::stream::CallerStream caller(tesk::test::CountingStream::callback, counted.context(), false);
    tesk::ilst::WalkState walk;
    if (!tesk::ilst::walk_mp4_boxes(caller, 0, fs::file_size(path), 0, walk).ok() || !walk.ilst_seen) {
      state.SkipWithError("walk failed");
    }
    read = counted.counts().bytes_read;
  }
  state.counters["bytes_read"] = static_cast<double>(read);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
}

BENCHMARK(BM_InspectM4a)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagLibM4a)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkLargeFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
