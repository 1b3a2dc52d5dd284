// Lyric review and the unchanged-list edit at the limits (64 SYLT frames of 4096 cues, 64 USLT frames of 64 KB),
// beside TagLib parsing the same tag bytes and reading every lyric frame.
#include <benchmark/benchmark.h>
#include <taglib/id3v2tag.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"
#include "lyrics/lyrics.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_syncsafe(Bytes& out, std::uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
}

void put_frame(Bytes& out, std::string_view id, const Bytes& body) {
  out.insert(out.end(), id.begin(), id.end());
  put_syncsafe(out, static_cast<std::uint32_t>(body.size()));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
}

Bytes lyric_tag(bool synchronized) {
  Bytes content;
  for (int i = 0; i < 64; ++i) {
    const std::string description = "lyrics " + std::to_string(i);
    Bytes body{3, 'e', 'n', 'g'};
    if (synchronized) body.insert(body.end(), {2, 1});
    body.insert(body.end(), description.begin(), description.end());
    body.push_back(0);
    if (synchronized) {
      for (std::uint32_t cue = 0; cue < 4096; ++cue) {
        const std::string text = "line " + std::to_string(cue) + " ünï";
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
        const std::uint32_t time = cue * 250;
        body.insert(body.end(), {static_cast<std::uint8_t>(time >> 24), static_cast<std::uint8_t>(time >> 16),
                                 static_cast<std::uint8_t>(time >> 8), static_cast<std::uint8_t>(time)});
      }
    } else {
      while (body.size() < 65000) {
        const std::string_view line = "a line of plain lyrics with ünïcode\n";
        body.insert(body.end(), line.begin(), line.end());
      }
    }
    put_frame(content, synchronized ? "SYLT" : "USLT", body);
  }
  Bytes tag{'I', 'D', '3', 4, 0, 0};
  put_syncsafe(tag, static_cast<std::uint32_t>(content.size()));
  tag.insert(tag.end(), content.begin(), content.end());
  return tag;
}

const Bytes& tag_for(std::int64_t synchronized) {
  static const Bytes plain = lyric_tag(false);
  static const Bytes synced = lyric_tag(true);
  return synchronized ? synced : plain;
}

tesk::id3::Id3FrameWalk walk_for(std::int64_t synchronized) {
  auto walk = tesk::id3::id3_frame_walk(tesk::id3::view(tag_for(synchronized)));
  return walk.ok() ? *walk : tesk::id3::Id3FrameWalk{};
}

void BM_MarkwellLyricsReview(benchmark::State& state) {
  const tesk::id3::Id3FrameWalk walk = walk_for(state.range(0));
  for (auto _ : state) {
    const tesk::json::Object review = tesk::lyrics::lyrics_records_review(walk);
    benchmark::DoNotOptimize(review.get("records").as_array().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag_for(state.range(0)).size()));
}

// The write path's usual case: the list sent back unchanged is compared record by record with a fresh review.
void BM_MarkwellLyricsEditUnchanged(benchmark::State& state) {
  const tesk::id3::Id3FrameWalk walk = walk_for(state.range(0));
  const tesk::json::Value records = tesk::lyrics::lyrics_records_review(walk).get("records");
  for (auto _ : state) {
    auto changes = tesk::lyrics::edit_lyrics(walk, records);
    if (!changes.ok() || !changes->add.empty()) {
      state.SkipWithError("unexpected changes");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag_for(state.range(0)).size()));
}

class MemoryFile : public TagLib::File {
 public:
  explicit MemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

void BM_TagLibLyrics(benchmark::State& state) {
  const Bytes& tag = tag_for(state.range(0));
  const TagLib::ByteVector data(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned>(tag.size()));
  for (auto _ : state) {
    TagLib::ByteVectorStream stream(data);
    MemoryFile file(&stream);
    TagLib::ID3v2::Tag parsed(&file, 0);
    std::size_t total = 0;
    for (TagLib::ID3v2::Frame* frame : parsed.frameList()) {
      if (auto* synced = dynamic_cast<TagLib::ID3v2::SynchronizedLyricsFrame*>(frame)) {
        for (const auto& cue : synced->synchedText()) total += cue.text.size() + cue.time;
        total += synced->description().size() + synced->language().size();
      } else if (auto* plain = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
        total += plain->text().size() + plain->description().size() + plain->language().size();
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

BENCHMARK(BM_MarkwellLyricsReview)->Arg(0)->Arg(1)->ArgNames({"synchronized"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkwellLyricsEditUnchanged)->Arg(0)->Arg(1)->ArgNames({"synchronized"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibLyrics)->Arg(0)->Arg(1)->ArgNames({"synchronized"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
