// The indexer's per-file reads: the provider tag of an MP3 with a large cover picture beside TagLib reading the
// same user text frame of the same file, and an UltraStar song of 2,000 notes. The files are made by ffmpeg when
// the program starts.

#include <benchmark/benchmark.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "main/media_tags.hpp"
#include "main/ultrastar.hpp"

namespace {

namespace fs = std::filesystem;

// Paths of the generated inputs; `dir` holds both files and `main` deletes the whole directory
// after the benchmarks.
struct Files {
  fs::path dir;
  std::string mp3;
  std::string song;
};

// A nonzero exit status from the shell throws. Thrown inside `files()`, it leaves the static unset
// and reaches `main` uncaught, which ends the program.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

const Files& files() {
  // Built once, on the first call. The process id in the directory name keeps two concurrent runs
  // apart.
  static const Files made = [] {
    Files f;
    f.dir = fs::temp_directory_path() / ("media_tags_bench." + std::to_string(::getpid()));
    fs::create_directories(f.dir);
    const std::string cover = (f.dir / "cover.png").string();
    f.mp3 = (f.dir / "song.mp3").string();
    // About 300 KB of noise that PNG cannot shrink.
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"nullsrc=s=452x452,geq=r='random(1)*255':"
        "g='random(2)*255':b='random(3)*255'\" -frames:v 1 '" + cover + "'");
    // One second of stereo silence with the noise PNG attached as a picture in an ID3v2.3 tag,
    // plus the user text KARAOKE_PROVIDER=sc.
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -i '" + cover +
        "' -map 0:a -map 1:v -c:a libmp3lame -c:v copy -disposition:v attached_pic -t 1 -id3v2_version 3 "
        "-metadata KARAOKE_PROVIDER=sc '" + f.mp3 + "'");
    f.song = (f.dir / "song.txt").string();
    std::ofstream out(f.song, std::ios::binary);
    out << "#TITLE:Benchmark Song\n#ARTIST:Someone\n#MP3:song.mp3\n#BPM:300\n#GAP:1200\n";
    // Each note starts 4 beats after the last and lasts 3. After every tenth note a break line
    // follows, so note 9 gives "- 40", and 2,000 notes give 200 breaks.
    for (int note = 0; note < 2000; ++note) {
      out << ": " << note * 4 << " 3 " << note % 12 << " la\n";
      if (note % 10 == 9) out << "- " << note * 4 + 4 << "\n";
    }
    out << "E\n";
    return f;
  }();
  return made;
}

void BM_ReadMediaTags(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    const auto answer = tesk::indexer::read_media_tags(f.mp3);
    // The tag stores "sc", and the check expects the answer's code as "SC".
    if (answer.code != "SC") state.SkipWithError("wrong provider");
    benchmark::DoNotOptimize(answer);
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(f.mp3));
}
BENCHMARK(BM_ReadMediaTags)->Unit(benchmark::kMicrosecond);

void BM_TagLibUserText(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    // With `false`, TagLib skips reading audio properties, so only the tags are parsed.
    TagLib::MPEG::File file(f.mp3.c_str(), false);
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    auto* frame = tag ? TagLib::ID3v2::UserTextIdentificationFrame::find(tag, "KARAOKE_PROVIDER") : nullptr;
    // The frame's first field is its description and the second its value, so fewer than two
    // fields means no value.
    if (!frame || frame->fieldList().size() < 2 || frame->fieldList()[1] != "sc") state.SkipWithError("no frame");
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_TagLibUserText)->Unit(benchmark::kMicrosecond);

void BM_ReadUltraStarHeader(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    const auto song = tesk::indexer::read_ultrastar_header(f.song);
    if (!song) state.SkipWithError("song refused");
    benchmark::DoNotOptimize(song);
  }
  state.counters["song_bytes"] = static_cast<double>(fs::file_size(f.song));
}
BENCHMARK(BM_ReadUltraStarHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the files before any timing starts, so the ffmpeg runs count in no benchmark.
  files();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // `files()` returns the already built paths here, and nothing is generated again.
  fs::remove_all(files().dir);
  return 0;
}
