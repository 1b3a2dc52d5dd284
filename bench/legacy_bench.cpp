// Legacy parsing of a whole-tag-unsynchronised ID3v2.3 tag (a 1 MiB picture dense with FF bytes and 2,000 text
// frames) and of an ID3v2.2 tag at the 65,536-frame limit, and the review report of the first; beside TagLib
// parsing the same ID3v2.3 bytes and reading every frame.
#include <benchmark/benchmark.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfile.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/legacy.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_syncsafe(Bytes& out, std::uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0x7F));
}

void put_v23_frame(Bytes& out, std::string_view id, const Bytes& body) {
  out.insert(out.end(), id.begin(), id.end());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
}

Bytes unsynchronise(const Bytes& in) {
  Bytes out;
  out.reserve(in.size() + in.size() / 4);
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || in[i + 1] >= 0xE0)) out.push_back(0);
  }
  return out;
}

Bytes tag_of(std::uint8_t version, std::uint8_t flags, const Bytes& body) {
  Bytes tag{'I', 'D', '3', version, 0, flags};
  put_syncsafe(tag, static_cast<std::uint32_t>(body.size()));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

Bytes unsync_tag() {
  Bytes frames;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = "Comment number " + std::to_string(i);
    Bytes body{0};
    body.insert(body.end(), text.begin(), text.end());
    put_v23_frame(frames, "TXXX", body);
  }
  Bytes picture{0};
  const std::string_view mime = "image/jpeg";
  picture.insert(picture.end(), mime.begin(), mime.end());
  picture.insert(picture.end(), {0, 3, 0});
  for (std::uint32_t i = 0; i < (1u << 20); ++i) picture.push_back(i % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(0xE0 + i % 31));
  put_v23_frame(frames, "APIC", picture);
  return tag_of(3, 0x80, unsynchronise(frames));
}

Bytes max_frames_tag() {
  Bytes body;
  body.reserve(65536 * 7);
  for (int i = 0; i < 65536; ++i) body.insert(body.end(), {'T', 'T', '1', 0, 0, 1, 'A'});
  return tag_of(2, 0, body);
}

const Bytes& unsync_bytes() {
  static const Bytes tag = unsync_tag();
  return tag;
}

void BM_MarkwellLegacyParseUnsync(benchmark::State& state) {
  const Bytes& tag = unsync_bytes();
  for (auto _ : state) {
    auto parsed = tesk::legacy::legacy_tag_parse(tesk::id3::ByteView(tag.data(), tag.size()));
    if (!parsed.ok()) {
      state.SkipWithError(parsed.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed->frames.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

void BM_MarkwellLegacyParseMaxFrames(benchmark::State& state) {
  const Bytes tag = max_frames_tag();
  for (auto _ : state) {
    auto parsed = tesk::legacy::legacy_tag_parse(tesk::id3::ByteView(tag.data(), tag.size()));
    if (!parsed.ok()) {
      state.SkipWithError(parsed.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed->frames.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 65536));
}

void BM_MarkwellLegacyReview(benchmark::State& state) {
  const Bytes& tag = unsync_bytes();
  for (auto _ : state) {
    auto report = tesk::legacy::review_legacy(tesk::id3::ByteView(tag.data(), tag.size()));
    if (!report.ok()) {
      state.SkipWithError(report.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(report->size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

class MemoryFile : public TagLib::File {
 public:
  explicit MemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

void BM_TagLibUnsyncTag(benchmark::State& state) {
  const Bytes& tag = unsync_bytes();
  const TagLib::ByteVector data(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned>(tag.size()));
  for (auto _ : state) {
    TagLib::ByteVectorStream stream(data);
    MemoryFile file(&stream);
    TagLib::ID3v2::Tag parsed(&file, 0);
    std::size_t total = 0;
    for (TagLib::ID3v2::Frame* frame : parsed.frameList()) total += frame->size();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

BENCHMARK(BM_MarkwellLegacyParseUnsync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkwellLegacyParseMaxFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkwellLegacyReview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibUnsyncTag)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
