/*
 * Checks both sniffers against a table of hand-built byte strings and against the first 4,096
 * bytes of files made by ffmpeg. Small helpers build big-endian box headers and ID3v2 headers, so
 * each table case changes one field away from a passing input. Each case states the expected
 * answer of both sniffers. Table cases that name an edge give their own byte counts: 15 or 16
 * bytes, frame offsets 1,024 and 1,025, a tag cut short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_header/media_header.hpp"
#include "support.hpp"

namespace tesk::media_header {
namespace {

using test::Bytes;

// The size field of a box is big-endian, as read_be32 reads it.
Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A box header: size field and type.
Bytes box(std::uint32_t size, std::string_view type) { return cat({be32(size), test::bytes_of(type)}); }

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The header carries version bytes 4 and 0 and no flags, with the size split into four 7-bit
// groups. For example, 4096 becomes 0, 0, 0x20, 0.
Bytes id3_header(std::uint32_t size) {
  return cat({test::bytes_of("ID3"), {4, 0, 0}, {std::uint8_t(size >> 21 & 0x7F), std::uint8_t(size >> 14 & 0x7F),
                                                 std::uint8_t(size >> 7 & 0x7F), std::uint8_t(size & 0x7F)}});
}

// This frame passes every field check; the bad-frame cases in the table each change one field of
// it.
const Bytes kFrame = test::hex("FF FB 90 44");

struct SniffCase {
  const char* name;
  Bytes bytes;
  bool media_header;
  bool mpeg_audio;
};

std::vector<SniffCase> sniff_cases() {
  // Exactly 16 bytes, the fewest the box sniffer reads: the major brand is checked and no
  // compatible brand follows.
  const Bytes ftyp16_m4a = cat({box(16, "ftyp"), test::bytes_of("M4A "), zeros(4)});
  // Cut one byte short of a box header, so the box loop never starts.
  Bytes fifteen = cat({box(24, "ftyp"), test::bytes_of("isom"), zeros(12)});
  fifteen.resize(15);
  Bytes id3_cut = cat({id3_header(4096), zeros(4086)});  // 4,096 bytes given, the tag ends at 4,106
  // Offset 1,024 is the last one the 1,028-byte window tries; offset 1,025 would need bytes up to
  // 1,029.
  Bytes frame_at_1024 = cat({zeros(1024), kFrame});
  Bytes frame_at_1025 = cat({zeros(1025), kFrame});
  return {
      {"ftyp 24 major isom", cat({box(24, "ftyp"), test::bytes_of("isom"), zeros(4), test::bytes_of("XXXX")}), true,
       false},
      {"ftyp 16 major M4A", ftyp16_m4a, true, false},
      {"ftyp compatible mp42", cat({box(20, "ftyp"), test::bytes_of("XXXX"), zeros(4), test::bytes_of("mp42")}),
       true, false},
      {"ftyp 16 major XXXX", cat({box(16, "ftyp"), test::bytes_of("XXXX"), zeros(4), test::bytes_of("mp42")}),
       false, false},
      {"ftyp size 1 reads to the end",
       cat({box(1, "ftyp"), test::bytes_of("XXXX"), zeros(4), test::bytes_of("XXXXqt  ")}), true, false},
      {"ftyp size 1 final short group ignored",
       cat({box(1, "ftyp"), test::bytes_of("XXXX"), zeros(4), test::bytes_of("XXXXmp4")}), false, false},
      {"ftyp size 0", cat({box(0, "ftyp"), test::bytes_of("isom"), zeros(8)}), false, false},
      {"ftyp size 15", cat({box(15, "ftyp"), test::bytes_of("isom"), zeros(8)}), false, false},
      {"ftyp size beyond the bytes", cat({box(4000, "ftyp"), test::bytes_of("XXXX"), zeros(4), test::bytes_of("M4V ")}),
       true, false},
      {"lower-case m4a", cat({box(16, "ftyp"), test::bytes_of("m4a "), zeros(4)}), false, false},
      {"3gp4", cat({box(20, "ftyp"), test::bytes_of("3gp4"), zeros(4), test::bytes_of("3gp4")}), false, false},
      {"iso prefix", cat({box(16, "ftyp"), test::bytes_of("iso9"), zeros(4)}), true, false},
      {"free then ftyp mp41", cat({box(8, "free"), box(16, "ftyp"), test::bytes_of("mp41"), zeros(4)}), true, false},
      {"skip then ftyp", cat({box(12, "skip"), zeros(4), box(16, "ftyp"), test::bytes_of("dash"), zeros(4)}), true,
       false},
      {"free below 8", cat({box(7, "free"), box(16, "ftyp"), test::bytes_of("mp41"), zeros(4)}), false, false},
      {"moov first", cat({box(8, "moov"), box(16, "ftyp"), test::bytes_of("mp41"), zeros(4)}), false, false},
      {"free leaves 15 bytes", cat({box(8, "free"), box(16, "ftyp"), test::bytes_of("mp41"), zeros(3)}), false,
       false},
      {"15 bytes", fifteen, false, false},
      {"empty", {}, false, false},
      {"frame FF FB 90 44", kFrame, false, true},
      {"free bitrate", test::hex("FF FB 00 44"), false, false},
      {"bitrate index 15", test::hex("FF FB F0 44"), false, false},
      {"sampling index 3", test::hex("FF FB 9C 44"), false, false},
      {"reserved version", test::hex("FF E9 90 44"), false, false},
      {"layer field 0", test::hex("FF F9 90 44"), false, false},
      {"3 bytes", test::hex("FF FB 90"), false, false},
      {"ID3 4096 cut at 4096 bytes", id3_cut, false, true},
      {"ID3 then frame", cat({id3_header(6), zeros(6), kFrame}), false, true},
      {"ID3 then two junk bytes", cat({id3_header(6), zeros(6), zeros(2), kFrame}), false, false},
      {"ID3 then 3 bytes", cat({id3_header(6), zeros(6), test::hex("FF FB 90")}), false, false},
      {"ID3 ending exactly at the end", cat({id3_header(6), zeros(6)}), false, true},
      {"ID3 with FF version is no tag", cat({test::hex("49 44 33 FF 00 00 00 00 00 00"), kFrame}), false, true},
      {"ID3 with size byte 0x80 is no tag", cat({test::hex("49 44 33 04 00 00 00 00 00 80"), zeros(2), kFrame}), false,
       true},
      {"frame at 1024", frame_at_1024, false, true},
      {"frame at 1025", frame_at_1025, false, false},
      {"frame at 1 after a zero", cat({zeros(1), kFrame}), false, true},
  };
}

// The name of each case is streamed into the failure message, so a failing row can be told apart
// from the others.
TEST(MediaHeaderSniffing, ByteTable) {
  for (const SniffCase& c : sniff_cases()) {
    EXPECT_EQ(sniff_media_header(c.bytes), c.media_header) << c.name;
    EXPECT_EQ(sniff_mpeg_audio(c.bytes), c.mpeg_audio) << c.name;
  }
}

struct MadeFile {
  const char* name;
  const char* ffmpeg_args;
  bool media;
};

// The walk asks the box test first and the MPEG test only when the box test says no.
bool taken_as_media(const Bytes& start) { return sniff_media_header(start) || sniff_mpeg_audio(start); }

// The test needs ffmpeg on the path. Each file is half a second of silent mono audio at 44.1 kHz,
// encoded with the listed arguments. Only its first 4,096 bytes are sniffed, the most the walk
// hands over. MP4-family files and MP3s with or without a tag must be taken; FLAC, WAV and both
// Ogg files must not.
TEST(MediaHeaderSniffing, FilesMadeByFfmpeg) {
  ASSERT_TRUE(test::have_tool("ffmpeg"));
  const MadeFile files[] = {
      {"a.m4a", "-c:a aac -b:a 64k", true},
      {"a.mp4", "-c:a aac -b:a 64k", true},
      {"a.mov", "-c:a aac -b:a 64k", true},
      {"tagged.mp3", "-c:a libmp3lame -metadata title=Song -id3v2_version 3", true},
      {"plain.mp3", "-c:a libmp3lame -id3v2_version 0", true},
      {"a.flac", "-c:a flac", false},
      {"a.wav", "-c:a pcm_s16le", false},
      // Mono Vorbis lays out its header pages so that the laced sizes FF FF 81 pass as a frame header; the walk
      // meets such files by their extension, never by sniffing.
      {"a.ogg", "-ac 2 -c:a libvorbis", false},
      {"opus.ogg", "-c:a libopus", false},
  };
  test::TempDir dir;
  for (const MadeFile& f : files) {
    const auto path = dir / f.name;
    // The output path is put in single quotes because the command line goes to a shell.
    const std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=mono "
                                            "-t 0.5 ") + f.ffmpeg_args + " '" + path.string() + "'";
    ASSERT_EQ(test::run(command), 0) << f.name;
    Bytes start = test::read_file(path);
    if (start.size() > 4096) start.resize(4096);
    EXPECT_EQ(taken_as_media(start), f.media) << f.name;
  }
}

// The untagged file does not begin with "ID3", so it is found by the frame scan. The tagged one
// does, so it must be found by the frame behind the tag. Both files are passed whole, not cut to
// 4,096 bytes.
TEST(MediaHeaderSniffing, Mp3WithoutTagIsFoundByItsFrameAndTaggedOneBehindItsTag) {
  test::TempDir dir;
  ASSERT_TRUE(test::make_mp3(dir / "plain.mp3", "-id3v2_version 0"));
  ASSERT_TRUE(test::make_mp3(dir / "tagged.mp3", "-id3v2_version 4 -metadata artist=Singer"));
  const Bytes plain = test::read_file(dir / "plain.mp3");
  const Bytes tagged = test::read_file(dir / "tagged.mp3");
  ASSERT_TRUE(plain.size() >= 4 && tagged.size() >= 10);
  EXPECT_NE(test::text_of(Bytes(plain.begin(), plain.begin() + 3)), "ID3");
  EXPECT_EQ(test::text_of(Bytes(tagged.begin(), tagged.begin() + 3)), "ID3");
  EXPECT_TRUE(sniff_mpeg_audio(plain));
  EXPECT_TRUE(sniff_mpeg_audio(tagged));
}

}  // namespace
}  // namespace tesk::media_header
