// The page layer on files made by the Ogg encoders: a comment packet grown to span many pages and shrunk back,
// checked by the encoders' own validators and by ffmpeg's packet and decoded-audio hashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "counting_stream.hpp"
#include "file_stream.hpp"
#include "ogg/ogg.hpp"
#include "support.hpp"

namespace tesk::ogg {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Selects how make_file encodes a file and where with_comment finds the vendor string.
enum class Codec { Vorbis, Opus, Speex };

struct CodecCase {
  Codec codec;
  const char* name;
  const char* extension;
  const char* tool;  // the encoder the file needs
  const char* info;  // the inspector that must report no error ("" when none)
};

// The Speex case is encoded by ffmpeg and inspected with ogginfo.
const std::vector<CodecCase> kCodecs = {
    {Codec::Vorbis, "vorbis", "ogg", "oggenc", "ogginfo"},
    {Codec::Opus, "opus", "opus", "opusenc", "opusinfo"},
    {Codec::Speex, "speex", "spx", "ffmpeg", "ogginfo"},
};

// at must leave four readable bytes in b.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// How many header packets each codec's identification packet announces.
Result<std::size_t> header_count(std::span<const std::uint8_t> id) {
  // The packet is viewed as text only to test prefixes.
  const std::string_view text(reinterpret_cast<const char*>(id.data()), id.size());
  // Vorbis announces three header packets and Opus two. Speex announces two plus the extra-headers
  // count, read little-endian from bytes 76 to 79 and capped at 8: a field of 1 gives 3.
  if (text.starts_with(std::string_view("\x01vorbis", 7))) return std::size_t{3};
  if (text.starts_with("OpusHead")) return std::size_t{2};
  if (text.starts_with("Speex   ") && id.size() >= 80) {
    const std::uint32_t extra = static_cast<std::uint32_t>(id[76]) | static_cast<std::uint32_t>(id[77]) << 8 |
                                static_cast<std::uint32_t>(id[78]) << 16 | static_cast<std::uint32_t>(id[79]) << 24;
    return std::size_t{2} + std::min<std::uint32_t>(extra, 8);
  }
  return fail("not a stream of a known codec");
}

// The comment packet with one more NAME=value comment after the others (signature, vendor, the rest kept).
Bytes with_comment(const Bytes& packet, Codec codec, const std::string& comment) {
  // start is where the vendor length sits: after the 7-byte Vorbis prefix, after the 8-byte Opus
  // signature, or at 0 for Speex.
  const std::size_t start = codec == Codec::Vorbis ? 7 : codec == Codec::Opus ? 8 : 0;
  // The comment count follows the vendor string: start + 4 + vendor length.
  const std::size_t count_at = start + 4 + le32(packet, start);
  const std::uint32_t count = le32(packet, count_at);
  std::size_t end = count_at + 4;
  // Steps over each comment, each a 4-byte length followed by that many bytes, to find where the
  // comment list ends.
  for (std::uint32_t i = 0; i < count; ++i) end += 4 + le32(packet, end);
  Bytes out(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(end));
  put_le32(out, count_at, count + 1);
  Bytes length(4);
  put_le32(length, 0, static_cast<std::uint32_t>(comment.size()));
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), comment.begin(), comment.end());
  // Bytes after the comment list, such as a trailing framing byte, are kept after the new comment.
  out.insert(out.end(), packet.begin() + static_cast<std::ptrdiff_t>(end), packet.end());
  return out;
}

// Makes a 10-second 440 Hz mono 16 kHz WAV, then encodes it with comments that include MYFIELD=x.
// It returns false when any command fails.
bool make_file(const CodecCase& c, const TempDir& dir, const fs::path& out) {
  const fs::path wav = dir / "source.wav";
  if (test::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=10 -ac 1 -ar 16000 '" + wav.string() +
                "'") != 0) {
    return false;
  }
  switch (c.codec) {
    case Codec::Vorbis:
      return test::run("oggenc -Q -q 0 -o '" + out.string() + "' '" + wav.string() + "'") == 0 &&
             test::run("vorbiscomment -a -t 'ARTIST=Someone' -t 'title=Lower case' -t 'MYFIELD=x' '" +
                       out.string() + "'") == 0;
    case Codec::Opus:
      return test::run("opusenc --quiet --comment 'MYFIELD=x' --title 'A title' '" + wav.string() + "' '" +
                       out.string() + "'") == 0;
    case Codec::Speex:
      return test::run("ffmpeg -v error -y -i '" + wav.string() + "' -c:a libspeex -metadata MYFIELD=x '" +
                       out.string() + "'") == 0;
  }
  return false;
}

// Hashes the audio packets copied without decoding. stderr is merged, so an error message would
// change the string.
std::string packet_hash(const fs::path& file) {
  return test::run_output("ffmpeg -v error -i '" + file.string() + "' -map 0:a -c:a copy -f hash - 2>&1");
}
// The MD5 of the decoded audio, so any change to the audio packets' contents shows up here.
std::string decoded_md5(const fs::path& file) {
  return test::run_output("ffmpeg -v error -i '" + file.string() + "' -map 0:a -f md5 - 2>&1");
}

// Collects a rewrite's result, the stream's operation counts, and the sizes that
// expect_bounded_writes needs.
struct Step {
  RewriteResult result;
  test::OpCounts counts;
  std::uint64_t size_before = 0;
  std::uint64_t new_header_bytes = 0;  // of the pages written after the identification page
};

// Reads the header packets strictly and rewrites them with the comment packet replaced.
Step replace_comment(const fs::path& file, const std::function<Bytes(const Bytes&)>& comment_of) {
  test::FileStream file_stream(file);
  // The file stream is wrapped in a counting stream, so the bytes the rewrite writes can be
  // bounded afterwards.
  test::CountingStream counting(test::FileStream::callback, file_stream.context());
  stream::CallerStream stream(test::CountingStream::callback, counting.context(), true);
  // Default options read strictly, and header_count decides how many packets make up the headers.
  auto read = read_header_packets(stream, {}, header_count);
  EXPECT_TRUE(read.ok()) << read.error();
  if (!read) return {};
  std::vector<Bytes> packets;
  // The identification packet is dropped, so packets[0] is the comment packet that comment_of
  // replaces.
  for (std::size_t i = 1; i < read->packets.size(); ++i) packets.push_back(read->packets[i].bytes);
  packets[0] = comment_of(packets[0]);
  const std::uint64_t size_before = fs::file_size(file);
  // The old header span runs from the page where the comment packet starts to the end of the last
  // header page.
  const std::uint64_t old_header_bytes = read->end - read->pages[read->packets[1].first_page].offset;
  auto written = rewrite_header_packets(stream, *read, packets);
  EXPECT_TRUE(written.ok()) << written.error();
  if (!written) return {};
  // new_header_bytes is the size change plus the old header span. For example, 100000 bytes
  // before, 4000 of old headers and 400000 after give 304000.
  return {*written, counting.counts(), size_before, fs::file_size(file) + old_header_bytes - size_before};
}

void expect_sound(const CodecCase& c, const fs::path& file, const std::string& hash, const std::string& md5) {
  // The whole file must walk as pages, with no bad CRC and no sequence gap.
  const auto check = check_pages(test::read_file(file));
  EXPECT_EQ(check.bad_crc, 0u);
  EXPECT_EQ(check.sequence_gaps, 0u);
  EXPECT_EQ(check.walked_bytes, fs::file_size(file));
  EXPECT_TRUE(test::command_succeeded("oggz-validate '" + file.string() + "'"));
  const auto info = test::run_captured(std::string(c.info) + " '" + file.string() + "'");
  EXPECT_EQ(info.status, 0) << info.output;
  // "rror" matches both "Error" and "error" in the inspector's output.
  EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
  EXPECT_EQ(packet_hash(file), hash);
  EXPECT_EQ(decoded_md5(file), md5);
}

// The goal for one rewrite: the file, twice the new header pages, and the renumbered pages' fields.
void expect_bounded_writes(const Step& step) {
  // Renumbering touches 8 bytes per later page, the sequence and CRC fields.
  EXPECT_LE(step.counts.bytes_written,
            step.size_before + 2 * step.new_header_bytes + 8 * step.result.pages_renumbered);
}

class OggFiles : public ::testing::TestWithParam<CodecCase> {};

// Grows the comment with a field far larger than one page body, checks the file stays sound with
// unchanged audio, then removes the field and checks again.
TEST_P(OggFiles, ACommentPacketGrownOverManyPagesAndShrunkBackKeepsTheStreamSound) {
  const CodecCase& c = GetParam();
  {
    if (!test::have_tool(c.tool) || !test::have_tool("ffmpeg") || !test::have_tool("oggz-validate")) {
      GTEST_SKIP() << c.tool << ", ffmpeg or oggz-validate is not installed";
    }
    TempDir dir;
    const fs::path file = dir / (std::string("audio.") + c.extension);
    ASSERT_TRUE(make_file(c, dir, file));
    const Bytes original = test::read_file(file);
    const std::string hash = packet_hash(file);
    const std::string md5 = decoded_md5(file);
    ASSERT_FALSE(hash.empty());

    // 300000 bytes exceed the 65025 bytes one page body can hold, so the comment packet must span
    // several pages.
    const std::string big = "BIGFIELD=" + std::string(300000, 'q');
    const auto grown = replace_comment(file, [&](const Bytes& p) { return with_comment(p, c.codec, big); });
    EXPECT_GT(grown.result.new_header_pages, grown.result.old_header_pages);
    EXPECT_GT(grown.result.pages_renumbered, 0u);
    const std::uint64_t grown_size = fs::file_size(file);
    expect_sound(c, file, hash, md5);
    if (c.codec == Codec::Vorbis) {
      const auto listed = test::run_output("vorbiscomment -l '" + file.string() + "'");
      // The comments written earlier must keep their order ahead of the appended field.
      EXPECT_EQ(listed.substr(0, listed.find("BIGFIELD")), "ARTIST=Someone\ntitle=Lower case\nMYFIELD=x\n");
    }
    expect_bounded_writes(grown);
    // The grown file must exceed the original size plus the new field's size.
    EXPECT_GT(grown_size, original.size() + big.size());

    const auto shrunk = replace_comment(file, [&](const Bytes& p) {
      std::string text(p.begin(), p.end());
      const auto at = text.find("BIGFIELD=");
      // at - 4 is the start of the field's 4-byte length prefix, which is removed along with the
      // field.
      Bytes out(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(at - 4));
      out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(at + big.size()), p.end());
      const std::size_t start = c.codec == Codec::Vorbis ? 7 : c.codec == Codec::Opus ? 8 : 0;
      const std::size_t count_at = start + 4 + le32(out, start);
      // The comment count is lowered by one to match the removed field.
      put_le32(out, count_at, le32(out, count_at) - 1);
      return out;
    });
    // After the shrink, the headers must take fewer pages than the grown headers did.
    EXPECT_LT(shrunk.result.new_header_pages, shrunk.result.old_header_pages);
    expect_sound(c, file, hash, md5);
    expect_bounded_writes(shrunk);
    if (c.codec == Codec::Vorbis) {
      EXPECT_EQ(test::run_output("vorbiscomment -l '" + file.string() + "'"),
                "ARTIST=Someone\ntitle=Lower case\nMYFIELD=x\n");
    }
  }
}

// Each instance is named after its codec, such as vorbis.
INSTANTIATE_TEST_SUITE_P(Codecs, OggFiles, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesk::ogg
