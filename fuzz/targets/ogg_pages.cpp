// Fuzzes the Ogg page layer over an in-memory stream: the whole input is the file. The header count comes from the
// identification packet (Vorbis 3, Opus 2, Speex 2 + its extra headers, anything else 1 + its first byte mod 3).
// Invariants: reading never writes; a packet never exceeds the cap it was read with (a small cap is tried too),
// and the library's memory stays within the shared bound; a strict read that succeeds is also what the best-attempt
// read gives; read extents lie inside the stream. Each successful read is followed by a rewrite whose comment packet
// is resized by an amount chosen from the input: a refusal (interleaved headers, later pages that cannot be walked)
// leaves the bytes untouched; after a success the packets read again (in the mode that read the input) are the
// identification packet and the new ones, the audio packets after them are unchanged, and when the input's pages
// all verified and ran without a gap, every page of the result verifies and runs without a gap.
#include <algorithm>
#include <string_view>
#include <vector>

#include "fake_stream.hpp"
#include "fuzz_common.hpp"
#include "ogg/ogg.hpp"

namespace {

using tesk::ogg::Bytes;
using tesk::test::FakeStream;
namespace ogg = tesk::ogg;

tesk::Result<std::size_t> header_count(std::span<const std::uint8_t> id) {
  const std::string_view text(reinterpret_cast<const char*>(id.data()), id.size());
  if (text.starts_with(std::string_view("\x01vorbis", 7))) return std::size_t{3};
  if (text.starts_with("OpusHead")) return std::size_t{2};
  if (text.starts_with("Speex   ") && id.size() >= 80) return std::size_t{2} + std::min<std::size_t>(id[76], 3);
  if (id.empty()) return tesk::fail("empty identification packet");
  return std::size_t{1} + id[0] % 3;
}

tesk::Result<ogg::HeaderRead> read(const Bytes& file, ogg::ReadMode mode, std::uint64_t cap) {
  FakeStream fake(file);
  tesk::stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  ogg::ReadOptions options;
  options.mode = mode;
  options.max_packet_bytes = cap;
  auto result = ogg::read_header_packets(stream, options, header_count);
  if (fake.data() != file) tesk::fuzz::violated("reading changed the stream");
  if (result) {
    for (const auto& packet : result->packets) {
      if (packet.bytes.size() > cap) tesk::fuzz::violated("packet above the cap");
    }
    if (result->end > file.size()) tesk::fuzz::violated("header extent beyond the stream");
    for (const auto& page : result->pages) {
      if (page.offset + page.size > result->end) tesk::fuzz::violated("page extent beyond the headers");
    }
  } else {
    tesk::fuzz::check_one_line(result.error());
  }
  return result;
}

void rewrite(const Bytes& file, const ogg::HeaderRead& headers, ogg::ReadMode mode) {
  std::vector<Bytes> packets;
  for (std::size_t i = 1; i < headers.packets.size(); ++i) packets.push_back(headers.packets[i].bytes);
  if (packets.empty()) return;  // nothing after the identification packet to replace
  // Resize the comment packet: shrink it, keep it, or grow it over one or several pages.
  static constexpr std::size_t kGrowth[] = {0, 1, 254, 255, 65025, 70000, 300000};
  const std::uint8_t choice = file.empty() ? 0 : file.back();
  if (choice % 8 == 7) {
    packets[0].resize(packets[0].size() / 2);
  } else {
    packets[0].resize(packets[0].size() + kGrowth[choice % 8], static_cast<std::uint8_t>(choice));
  }

  FakeStream fake(file);
  tesk::stream::CallerStream stream(FakeStream::callback, fake.context(), true);
  auto result = ogg::rewrite_header_packets(stream, headers, packets);
  const Bytes& out = fake.data();
  if (!result) {
    tesk::fuzz::check_one_line(result.error());
    if (out != file) tesk::fuzz::violated("a refused rewrite changed the stream");
    return;
  }
  const auto before = ogg::check_pages(file);
  const auto after = ogg::check_pages(out);
  if (before.walked_bytes == file.size() && before.bad_crc == 0 && before.sequence_gaps == 0) {
    if (after.walked_bytes != out.size()) tesk::fuzz::violated("rewritten stream does not walk to its end");
    if (after.bad_crc != 0) tesk::fuzz::violated("a page CRC fails after the rewrite");
    if (after.sequence_gaps != 0) tesk::fuzz::violated("sequence numbers have a gap after the rewrite");
    const auto old_packets = ogg::stream_packets(file, headers.serial);
    const auto new_packets = ogg::stream_packets(out, headers.serial);
    const std::size_t old_headers = headers.packets.size();
    const std::size_t new_headers = 1 + packets.size();
    if (old_packets.size() < old_headers || new_packets.size() < new_headers ||
        !std::equal(old_packets.begin() + static_cast<std::ptrdiff_t>(old_headers), old_packets.end(),
                    new_packets.begin() + static_cast<std::ptrdiff_t>(new_headers), new_packets.end())) {
      tesk::fuzz::violated("audio packets changed");
    }
  }
  auto again = read(out, mode, ogg::kDefaultMaxPacketBytes);
  if (!again) tesk::fuzz::violated("the rewritten stream does not read again");
  if (again->packets.size() != 1 + packets.size() || again->packets[0].bytes != headers.packets[0].bytes) {
    tesk::fuzz::violated("identification packet changed");
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (again->packets[i + 1].bytes != packets[i]) tesk::fuzz::violated("header packet not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const Bytes file(data, data + size);
  auto strict = read(file, ogg::ReadMode::Strict, ogg::kDefaultMaxPacketBytes);
  auto best = read(file, ogg::ReadMode::BestAttempt, ogg::kDefaultMaxPacketBytes);
  (void)read(file, ogg::ReadMode::BestAttempt, 4096);
  if (strict) {
    if (!best) tesk::fuzz::violated("strict read succeeded where best attempt failed");
    if (best->packets.size() != strict->packets.size() || best->end != strict->end) {
      tesk::fuzz::violated("strict and best-attempt reads differ");
    }
    for (std::size_t i = 0; i < strict->packets.size(); ++i) {
      if (best->packets[i].bytes != strict->packets[i].bytes) tesk::fuzz::violated("strict and best-attempt packets differ");
    }
    rewrite(file, *strict, ogg::ReadMode::Strict);
  } else if (best) {
    rewrite(file, *best, ogg::ReadMode::BestAttempt);
  }
  return 0;
}
