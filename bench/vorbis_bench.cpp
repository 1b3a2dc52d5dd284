// The Vorbis comment editor over files on disk: inspection of a FLAC and an Ogg Vorbis file holding 20 comments and
// a 300 KB cover, through media_adapter_run over the file stream, beside TagLib's FileRef reading the same file's
// properties and pictureList() (audio properties off); goal: faster. Then edits of a 100 MB FLAC: a title edit that
// fits the padding (goal: bytes written at most 2 × the new metadata) and a 300 KB cover added to a file with 8 KiB
// of padding (goal: at most the file size + 2 × the new metadata); a cover added to an Ogg Vorbis file (goal: at most
// the file size + 2 × the new header pages + the later pages' headers); a refused plan (goal: nothing written).
// Counters: bytes_written per edit and the goal's bound.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media_bench_support.hpp"
#include "tesk_markwell.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Size of the generated cover in bytes; cover() stops at exactly this many, which is also what
// cover_plan encodes.
constexpr std::size_t kCoverBytes = 300 * 1000;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
// Big-endian, the order of the FLAC picture block's integer fields.
void be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Little-endian, the order of Vorbis comment lengths and counts.
void le32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Writes a FLAC metadata block header: the type in the low seven bits with bit 7 set on the last
// block, then the length as 24 bits big-endian; a last padding block of 8192 bytes gives 0x81,
// 0x00, 0x20, 0x00.
void block_header(Bytes& out, std::uint8_t type, bool last, std::size_t length) {
  out.push_back(static_cast<std::uint8_t>(type | (last ? 0x80 : 0)));
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
}

// A PNG header of 256 × 256 pixels, then bytes that do not compress.
Bytes cover() {
  Bytes png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
            0,    0,    1,    0,    0,    0,    1,    0,    8, 2, 0, 0,  0,   0,   0,   0,   0};
  std::uint32_t state = 1;
  while (png.size() < kCoverBytes) {
    // A linear congruential step seeded with 1, taking the top byte of each state, so every run
    // produces the same cover bytes.
    state = state * 1664525u + 1013904223u;
    png.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  return png;
}

// The 20 field names written into every generated FLAC; their count is the entry count that
// make_flac stores.
const char* const kNames[] = {"TITLE",    "ARTIST",   "ALBUM",     "DATE",      "TRACKNUMBER", "TRACKTOTAL", "GENRE",
                              "COMMENT",  "ALBUMARTIST", "COMPOSER", "CONDUCTOR", "LYRICIST",  "PUBLISHER",  "COPYRIGHT",
                              "LANGUAGE", "DISCNUMBER", "ISRC",      "BPM",       "GROUPING",  "MYFIELD"};

fs::path folder() {
  // Made once per process; the process id in the name keeps concurrent runs from sharing files.
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("tesk-vorbis-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

// "fLaC", STREAMINFO, 20 comments, optionally the cover, padding, then `audio` bytes standing in for frames.
fs::path make_flac(const char* name, std::uint64_t audio, std::size_t padding, bool with_cover) {
  const fs::path path = folder() / name;
  Bytes head;
  append(head, "fLaC");
  // STREAMINFO is block type 0 and always 34 bytes long.
  block_header(head, 0, false, 34);
  const Bytes info{0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};
  head.insert(head.end(), info.begin(), info.end());
  // Fills the 18 given bytes up to the block's 34 with 16 zeros.
  head.resize(head.size() + 34 - info.size(), 0);
  Bytes comments;
  // The comment block: a length-prefixed vendor string, the entry count, then each entry as a
  // length and NAME=value text, e.g. "TITLE=Some text of TITLE" with length 24.
  le32(comments, 6);
  append(comments, "vendor");
  le32(comments, 20);
  for (const char* field : kNames) {
    const std::string entry = std::string(field) + "=Some text of " + field;
    le32(comments, static_cast<std::uint32_t>(entry.size()));
    append(comments, entry);
  }
  // The block length is known only once the entries are built, so the header goes in after them.
  block_header(head, 4, false, comments.size());
  head.insert(head.end(), comments.begin(), comments.end());
  if (with_cover) {
    const Bytes png = cover();
    Bytes picture;
    // Picture block fields in order: picture type 3, MIME length 9 and "image/png", an empty
    // description, width, height, colour depth and colour count, then the image length and bytes.
    be32(picture, 3);
    be32(picture, 9);
    append(picture, "image/png");
    be32(picture, 0);
    for (std::uint32_t v : {256u, 256u, 24u, 0u}) be32(picture, v);
    be32(picture, static_cast<std::uint32_t>(png.size()));
    picture.insert(picture.end(), png.begin(), png.end());
    block_header(head, 6, false, picture.size());
    head.insert(head.end(), picture.begin(), picture.end());
  }
  // Padding is the last block, so a walk over the headers stops there and the audio bytes follow
  // directly.
  block_header(head, 1, true, padding);
  head.resize(head.size() + padding, 0);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // Audio bytes are written in 1 MiB chunks of 0x55, so a 100 MB file never needs a buffer of its
  // size.
  const std::vector<char> chunk(1 << 20, 0x55);
  for (std::uint64_t left = audio; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return path;
}

using tesk::bench::Edit;

// Every edit here, including the two that build Ogg files, goes through this one call.
Edit run_edit(const fs::path& path, const std::string& plan) { return tesk::bench::edit_through_dispatcher(path, plan); }

std::string cover_plan() {
  // Standard base64: each 3 bytes give four 6-bit indexes into this alphabet, and a short last
  // group is padded with '='; 300,000 bytes divide by 3, so the cover gives 400,000 characters and
  // no padding.
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const Bytes png = cover();
  std::string data;
  for (std::size_t i = 0; i < png.size(); i += 3) {
    // Packs up to three bytes big-endian into 24 bits, with missing bytes read as zero.
    const std::uint32_t n = (std::uint32_t{png[i]} << 16) | (i + 1 < png.size() ? std::uint32_t{png[i + 1]} << 8 : 0) |
                            (i + 2 < png.size() ? png[i + 2] : 0);
    data += kAlphabet[(n >> 18) & 63];
    data += kAlphabet[(n >> 12) & 63];
    data += i + 1 < png.size() ? kAlphabet[(n >> 6) & 63] : '=';
    data += i + 2 < png.size() ? kAlphabet[n & 63] : '=';
  }
  // One artwork entry of picture type 3; base64 holds no quote or backslash, so the text goes into
  // the JSON unescaped.
  return R"({"__artwork":[{"mime":"image/png","type":3,"description":"","data":")" + data + "\"}]}";
}

// An Ogg Vorbis file from ffmpeg (60 s of noise), then the 20 comments and the cover through the editor.
fs::path make_ogg(const char* name, bool with_cover) {
  const fs::path path = folder() / name;
  // The path is single-quoted for the shell; -y overwrites an earlier file and -nostdin keeps
  // ffmpeg off standard input.
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i anoisesrc=d=60 -c:a libvorbis '" +
                              path.string() + "'";
  // An empty path signals failure; inspect_ours and add_cover_to_fresh_file skip the benchmark on
  // it.
  if (std::system(command.c_str()) != 0) return {};
  // Sets the same 20 fields as the FLAC files, MYFIELD as a custom field, so both formats are
  // inspected with comparable tags.
  std::string plan = R"({"title":"Some text of TITLE","artist":"Some text of ARTIST","album":"x","year":"2001",)"
                     R"("track":"3/12","genre":"x","comment":"x","albumArtist":"x","composer":"x","conductor":"x",)"
                     R"("lyricist":"x","publisher":"x","copyright":"x","language":"x","disc":"1","isrc":"x",)"
                     R"("bpm":"120","grouping":"x","__custom":{"MYFIELD":["x"]}})";
  if (!run_edit(path, plan).ok) return {};
  // The cover comes in a second edit, so a file made without it is the starting point that
  // BM_OggCoverAdded grows.
  if (with_cover && !run_edit(path, cover_plan()).ok) return {};
  return path;
}

void inspect_ours(benchmark::State& state, const fs::path& path) {
  if (path.empty()) {
    state.SkipWithError("no file");
    return;
  }
  tesk::bench::inspect_through_dispatcher(state, path);
}

// Both FLAC inspections rebuild typical.flac with the same arguments, so ours and TagLib read
// identical bytes: 1 MiB of audio, 4096 bytes of padding and the cover.
void BM_InspectFlac(benchmark::State& state) { inspect_ours(state, make_flac("typical.flac", 1 << 20, 4096, true)); }
void BM_InspectOggVorbis(benchmark::State& state) { inspect_ours(state, make_ogg("typical.ogg", true)); }

void BM_TagLibFlac(benchmark::State& state) {
  const auto path = make_flac("typical.flac", 1 << 20, 4096, true);
  for (auto _ : state) {
    // The false argument skips reading audio properties; each iteration opens and parses the file
    // anew.
    TagLib::FileRef ref(path.c_str(), false);
    auto* file = dynamic_cast<TagLib::FLAC::File*>(ref.file());
    if (file == nullptr) {
      state.SkipWithError("TagLib did not open the FLAC");
      return;
    }
    // Sums the property count and every picture's size so the parse has a use; DoNotOptimize keeps
    // the sum from being discarded.
    std::size_t bytes = file->properties().size();
    for (auto* picture : file->pictureList()) bytes += picture->data().size();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_TagLibOggVorbis(benchmark::State& state) {
  const auto path = make_ogg("typical.ogg", true);
  for (auto _ : state) {
    TagLib::FileRef ref(path.c_str(), false);
    auto* file = dynamic_cast<TagLib::Ogg::Vorbis::File*>(ref.file());
    if (file == nullptr || file->tag() == nullptr) {
      state.SkipWithError("TagLib did not open the Ogg file");
      return;
    }
    std::size_t bytes = file->properties().size();
    // Ogg Vorbis pictures are read through the Xiph comment that tag() returns rather than through
    // the file.
    for (auto* picture : file->tag()->pictureList()) bytes += picture->data().size();
    benchmark::DoNotOptimize(bytes);
  }
}

// The bytes of the metadata blocks after "fLaC" as the file now holds them.
double flac_metadata_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Skips the four bytes of "fLaC"; each block then adds its 4-byte header plus its 24-bit length,
  // and the block with bit 7 set ends the walk, so an 8192-byte padding block counts 8196.
  in.seekg(4);
  std::uint64_t total = 0;
  for (;;) {
    unsigned char h[4];
    // A short read also ends the walk, giving the bytes seen so far.
    if (!in.read(reinterpret_cast<char*>(h), 4)) break;
    const std::uint64_t length = (std::uint64_t{h[1]} << 16) | (std::uint64_t{h[2]} << 8) | h[3];
    total += 4 + length;
    in.seekg(static_cast<std::streamoff>(length), std::ios::cur);
    if (h[0] & 0x80) break;
  }
  return static_cast<double>(total);
}

using tesk::bench::flush_to_disk;

void BM_FlacTitleEditThatFits(benchmark::State& state) {
  // One 100 MB file with 8192 bytes of padding is edited in place by all five iterations.
  const auto path = make_flac("fit.flac", 100'000'000, 8192, true);
  flush_to_disk(path);
  std::uint64_t written = 0;
  std::uint64_t edits = 0;
  int round = 0;
  for (auto _ : state) {
    // The round number makes each title differ from the one before it.
    const Edit edit = run_edit(path, R"({"title":"Title )" + std::to_string(round++) + "\"}");
    if (!edit.ok) state.SkipWithError("edit failed");
    written += edit.written;
    ++edits;
  }
  // Average bytes written per edit; the divisor falls back to 1 when no iteration ran.
  state.counters["bytes_written"] = static_cast<double>(written) / static_cast<double>(edits ? edits : 1);
  // Measured on the file after the last edit: twice its metadata bytes.
  state.counters["bound"] = 2 * flac_metadata_bytes(path);
}

// Adds the cover to a fresh file once per iteration; bound_of gives the goal from the edited file.
template <class Make, class Bound>
void add_cover_to_fresh_file(benchmark::State& state, Make make, Bound bound_of) {
  std::uint64_t written = 0;
  double bound = 0;
  for (auto _ : state) {
    // Making and flushing the file and building the plan are left out of the timing.
    state.PauseTiming();
    const fs::path path = make();
    if (path.empty()) {
      state.SkipWithError("no file");
      return;
    }
    flush_to_disk(path);
    const std::string plan = cover_plan();
    state.ResumeTiming();
    const Edit edit = run_edit(path, plan);
    if (!edit.ok) state.SkipWithError("edit failed");
    // Overwritten each iteration; with the single registered iteration they describe that one
    // edit.
    written = edit.written;
    bound = bound_of(path);
  }
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["bound"] = bound;
}

void BM_FlacCoverAddedBeyondThePadding(benchmark::State& state) {
  // Starts from 8192 bytes of padding and no cover, so the 300 KB picture cannot fit the padding;
  // the bound adds twice the final metadata to the final file size.
  add_cover_to_fresh_file(
      state, [] { return make_flac("grow.flac", 100'000'000, 8192, false); },
      [](const fs::path& path) { return static_cast<double>(fs::file_size(path)) + 2 * flac_metadata_bytes(path); });
}

// Pages of the first stream from offset 0: the header pages (up to the last page with granule 0 or -1 before audio)
// and the later pages' header bytes.
struct OggLayout {
  double header_page_bytes = 0;
  double later_header_bytes = 0;
};

OggLayout ogg_layout(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  OggLayout layout;
  // Counts packets whose end has been seen so far across pages; a lacing value below 255 ends a
  // packet.
  int packets_ended = 0;
  for (;;) {
    unsigned char h[27];
    if (!in.read(reinterpret_cast<char*>(h), 27)) break;
    unsigned char lacing[255];
    // The segment count in byte 26 is at most 255, so the lacing table always fits.
    in.read(reinterpret_cast<char*>(lacing), h[26]);
    std::uint64_t body = 0;
    for (int i = 0; i < h[26]; ++i) {
      body += lacing[i];
      if (lacing[i] < 255) ++packets_ended;
    }
    in.seekg(static_cast<std::streamoff>(body), std::ios::cur);
    const double page = 27.0 + h[26] + static_cast<double>(body);
    // A page counts as a header page while at most three packets have ended by its end, the three
    // Vorbis header packets; after that only each page's 27 header bytes and lacing bytes are
    // added.
    if (packets_ended <= 3) {
      layout.header_page_bytes += page;
    } else {
      layout.later_header_bytes += 27.0 + h[26];
    }
  }
  return layout;
}

void BM_OggCoverAdded(benchmark::State& state) {
  add_cover_to_fresh_file(
      state, [] { return make_ogg("grow.ogg", false); },
      [](const fs::path& path) {
        const OggLayout layout = ogg_layout(path);
        return static_cast<double>(fs::file_size(path)) + 2 * layout.header_page_bytes + layout.later_header_bytes;
      });
}

void BM_RefusedEditWritesNothing(benchmark::State& state) {
  const auto path = make_flac("refused.flac", 1 << 20, 8192, true);
  std::uint64_t written = 0;
  for (auto _ : state) {
    // Sets the title and also a custom field spelled Title; the benchmark expects the editor to
    // refuse this plan, and any byte written shows in the summed counter.
    const Edit edit = run_edit(path, R"({"title":"x","__custom":{"Title":["y"]}})");
    if (edit.ok) state.SkipWithError("the plan was not refused");
    written += edit.written;
  }
  state.counters["bytes_written"] = static_cast<double>(written);
  state.counters["bound"] = 0;
}

BENCHMARK(BM_InspectFlac)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagLibFlac)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectOggVorbis)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagLibOggVorbis)->Unit(benchmark::kMicrosecond);
// Five title edits of one file and a single cover addition per fresh 100 MB file keep these runs
// short; the refused plan repeats 20 times.
BENCHMARK(BM_FlacTitleEditThatFits)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FlacCoverAddedBeyondThePadding)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OggCoverAdded)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RefusedEditWritesNothing)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
