// Frame walk and basic fields of an ID3v2.4 tag, beside TagLib parsing the same tag bytes from memory.
#include <benchmark/benchmark.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"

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

Bytes utf8_text(std::string_view text) {
  Bytes body{3};
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

Bytes basic_frames() {
  Bytes out;
  put_frame(out, "TIT2", utf8_text("Ünïcode title of a fairly ordinary song"));
  put_frame(out, "TPE1", utf8_text("Some Artist"));
  put_frame(out, "TALB", utf8_text("Some Album"));
  put_frame(out, "TDRC", utf8_text("2004-05-06"));
  put_frame(out, "TRCK", utf8_text("3/12"));
  put_frame(out, "TCON", utf8_text("Rock"));
  Bytes comment{3, 'e', 'n', 'g', 0};
  const std::string_view text = "A comment with some words in it";
  comment.insert(comment.end(), text.begin(), text.end());
  put_frame(out, "COMM", comment);
  return out;
}

Bytes with_header(const Bytes& content) {
  Bytes tag{'I', 'D', '3', 4, 0, 0};
  put_syncsafe(tag, static_cast<std::uint32_t>(content.size()));
  tag.insert(tag.end(), content.begin(), content.end());
  return tag;
}

// 65,536 frames filling the 16 MiB limit: the basic fields, then user-defined text frames.
Bytes huge_tag() {
  constexpr std::size_t kFrames = 65536;
  constexpr std::size_t kLimit = 16777216;
  Bytes content = basic_frames();
  const std::size_t left = kLimit - content.size();
  const std::size_t rest = kFrames - 7;
  const std::size_t body = left / rest - 10;
  for (std::size_t i = 0; i < rest; ++i) {
    const std::string key = "key" + std::to_string(i);
    Bytes txxx{3};
    txxx.insert(txxx.end(), key.begin(), key.end());
    txxx.push_back(0);
    txxx.resize(body, 'v');
    put_frame(content, "TXXX", txxx);
  }
  content.resize(kLimit, 0);  // the remainder as padding
  return with_header(content);
}

// A typical tag: the basic fields and a 300 KB cover.
Bytes cover_tag() {
  Bytes content = basic_frames();
  Bytes apic{0};
  const std::string_view mime = "image/jpeg";
  apic.insert(apic.end(), mime.begin(), mime.end());
  apic.insert(apic.end(), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0});
  std::uint32_t x = 12345;
  while (apic.size() < 300 * 1000) {
    x = x * 1103515245u + 12345u;
    apic.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  put_frame(content, "APIC", apic);
  content.resize(content.size() + 2048, 0);
  return with_header(content);
}

const Bytes& tag_for(int which) {
  static const Bytes huge = huge_tag();
  static const Bytes cover = cover_tag();
  return which == 0 ? huge : cover;
}

void BM_MarkwellWalk(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  for (auto _ : state) {
    auto walk = tesk::id3::id3_frame_walk(tesk::id3::view(tag));
    if (!walk.ok()) {
      state.SkipWithError(walk.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(walk->fields.get("title").as_string().data());
    benchmark::DoNotOptimize(walk->frames.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

// TagLib reads a tag through a File; this one serves the tag bytes from memory.
class MemoryFile : public TagLib::File {
 public:
  explicit MemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

void BM_TagLibParse(benchmark::State& state, int which) {
  const Bytes& tag = tag_for(which);
  const TagLib::ByteVector data(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned>(tag.size()));
  for (auto _ : state) {
    TagLib::ByteVectorStream stream(data);
    MemoryFile file(&stream);
    TagLib::ID3v2::Tag parsed(&file, 0);
    benchmark::DoNotOptimize(parsed.title().size() + parsed.artist().size() + parsed.album().size() +
                             parsed.year() + parsed.track() + parsed.genre().size() + parsed.comment().size());
    benchmark::DoNotOptimize(parsed.frameList().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

BENCHMARK_CAPTURE(BM_MarkwellWalk, tag_16MiB_65536_frames, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibParse, tag_16MiB_65536_frames, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MarkwellWalk, tag_300KB_cover, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TagLibParse, tag_300KB_cover, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
