// MP4 item list edits of a 100 MB faststart M4A through media_adapter_run over the file stream: a title edit whose
// new list fits the free space (goal: at most 2 × the list's bytes written), adding a 500 KB cover (goal: at most
// the file size + 2 × the list), a plan that restates the current values and a refused plan (goal: nothing
// written), and TagLib's MP4::File::save of the same title change timed beside ours. Counters: bytes_written per
// edit and the goal's bound.
#include <benchmark/benchmark.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "tesk_markwell.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kDir = fs::temp_directory_path() / "tesk_mp4_edit_bench";

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// About 100 MB of AAC at 320 kbit/s: one minute of noise encoded once, joined 55 times without re-encoding, moov
// first. Made once and kept between runs.
fs::path base_file() {
  const fs::path path = kDir / "base.m4a";
  if (fs::exists(path)) return path;
  fs::create_directories(kDir);
  const std::string piece = (kDir / "piece.m4a").string();
  const std::string list = (kDir / "list.txt").string();
  if (!sh("ffmpeg -v error -y -f lavfi -i anoisesrc=d=60:a=0.5 -ac 2 -c:a aac -b:a 320k '" + piece + "'")) return {};
  std::ofstream out(list);
  for (int i = 0; i < 55; ++i) out << "file '" << piece << "'\n";
  out.close();
  if (!sh("ffmpeg -v error -y -f concat -safe 0 -i '" + list + "' -c copy -movflags +faststart '" + path.string() +
          "'")) {
    return {};
  }
  return path;
}

fs::path copy_of(const fs::path& base, const char* name) {
  const fs::path path = kDir / name;
  fs::copy_file(base, path, fs::copy_options::overwrite_existing);
  return path;
}

std::string base64(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[v >> s & 63]);
  }
  if (i < bytes.size()) {
    const std::uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// A 500 KB JPEG: a small image grown with comment segments.
Bytes cover_jpeg() {
  const fs::path path = kDir / "cover.jpg";
  if (!sh("ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x64 -frames:v 1 '" + path.string() + "'")) return {};
  Bytes image = read_all(path);
  Bytes comments;
  while (image.size() + comments.size() < 500 * 1024) {
    const std::size_t body = 60000;
    comments.insert(comments.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((body + 2) >> 8),
                                     static_cast<std::uint8_t>((body + 2) & 0xFF)});
    comments.insert(comments.end(), body, 'c');
  }
  image.insert(image.begin() + 2, comments.begin(), comments.end());
  return image;
}

// The size of the first `ilst` box in the file's first megabytes (the movie box comes first).
double ilst_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes head(8 << 20);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  for (std::size_t i = 4; i + 4 <= head.size(); ++i) {
    if (std::memcmp(&head[i], "ilst", 4) == 0) {
      return static_cast<double>(head[i - 4] << 24 | head[i - 3] << 16 | head[i - 2] << 8 | head[i - 1]);
    }
  }
  return 0;
}

struct Answer {
  bool ok = false;
};

void keep(const std::uint8_t* report, std::uint64_t length, const std::uint8_t*, std::uint64_t, void* context) {
  static_cast<Answer*>(context)->ok = length > 6 && std::memcmp(report, "{\"ok\":f", 7) != 0;
}

// One plan through the dispatcher; the bytes it wrote.
std::uint64_t edit(const fs::path& path, const std::string& plan, bool& ok) {
  tesk::test::FileStream file(path);
  tesk::test::CountingStream counted(tesk::test::FileStream::callback, &file);
  Answer answer;
  media_adapter_run(tesk::test::CountingStream::callback, counted.context(),
                    reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size(), keep, &answer);
  ok = answer.ok;
  return counted.counts().bytes_written;
}

std::string title_plan(int round) {
  char title[32];
  std::snprintf(title, sizeof title, "Title %04d", round % 10000);
  return std::string(R"({"title":")") + title + "\"}";
}

void BM_Mp4TitleEditThatFits(benchmark::State& state) {
  const fs::path base = base_file();
  if (base.empty()) return state.SkipWithError("ffmpeg could not make the file");
  const fs::path path = copy_of(base, "fits.m4a");
  bool ok = false;
  edit(path, title_plan(0), ok);  // the first edit leaves the padding the later ones use
  if (!ok) return state.SkipWithError("first edit failed");
  std::uint64_t written = 0;
  std::uint64_t edits = 0;
  int round = 1;
  for (auto _ : state) {
    written += edit(path, title_plan(round++), ok);
    if (!ok) state.SkipWithError("edit failed");
    ++edits;
  }
  state.counters["bytes_written"] = static_cast<double>(written) / static_cast<double>(edits);
  state.counters["bound"] = 2 * ilst_bytes(path);
}

void BM_TagLibMp4TitleSave(benchmark::State& state) {
  const fs::path base = base_file();
  if (base.empty()) return state.SkipWithError("ffmpeg could not make the file");
  const fs::path path = copy_of(base, "taglib.m4a");
  int round = 0;
  {
    // As for ours, a first save outside the timing lets TagLib lay out the file its own way.
    TagLib::MP4::File file(path.c_str(), false);
    file.tag()->setTitle("Title first");
    file.save();
  }
  for (auto _ : state) {
    TagLib::MP4::File file(path.c_str(), false);
    char title[32];
    std::snprintf(title, sizeof title, "Title %04d", round++ % 10000);
    file.tag()->setTitle(title);
    if (!file.save()) state.SkipWithError("TagLib could not save");
  }
}

void BM_Mp4CoverAddMovesTheMedia(benchmark::State& state) {
  const fs::path base = base_file();
  const Bytes cover = cover_jpeg();
  if (base.empty() || cover.empty()) return state.SkipWithError("ffmpeg could not make the files");
  const std::string plan =
      R"({"title":"With cover","__artwork":[{"mime":"image/jpeg","type":0,"description":"","data":")" +
      base64(cover) + "\"}]}";
  std::uint64_t written = 0;
  std::uint64_t edits = 0;
  fs::path path;
  for (auto _ : state) {
    state.PauseTiming();
    path = copy_of(base, "cover.m4a");
    state.ResumeTiming();
    bool ok = false;
    written += edit(path, plan, ok);
    if (!ok) state.SkipWithError("edit failed");
    ++edits;
  }
  state.counters["bytes_written"] = static_cast<double>(written) / static_cast<double>(edits);
  state.counters["bound"] = static_cast<double>(fs::file_size(path)) + 2 * ilst_bytes(path);
}

// A plan that changes nothing, and one that is refused: neither writes a byte.
void plan_without_write(benchmark::State& state, const std::string& plan, bool expect_ok) {
  const fs::path base = base_file();
  if (base.empty()) return state.SkipWithError("ffmpeg could not make the file");
  const fs::path path = copy_of(base, "unchanged.m4a");
  bool ok = false;
  edit(path, title_plan(0), ok);
  std::uint64_t written = 0;
  for (auto _ : state) {
    written += edit(path, plan, ok);
    if (ok != expect_ok) state.SkipWithError("unexpected answer");
  }
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["bound"] = 0;
}

void BM_Mp4RestatingPlan(benchmark::State& state) { plan_without_write(state, title_plan(0), true); }
void BM_Mp4RefusedPlan(benchmark::State& state) { plan_without_write(state, R"({"publisher":"P"})", false); }

BENCHMARK(BM_Mp4TitleEditThatFits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibMp4TitleSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mp4CoverAddMovesTheMedia)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mp4RestatingPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp4RefusedPlan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
