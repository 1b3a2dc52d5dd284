/*
 * Produces audio fixture files for tests. Each ffmpeg recipe encodes the same generated sine tone
 * with its own output options, and mpcenc converts the WAV result when one was made. The APE file
 * is written from hand-built bytes, so it is always present. Magic-byte streams are made by
 * padding a known start with zeros to 64 bytes.
 */
#include "audio_fixtures.hpp"

namespace tesk::test {

namespace {

// One generated file: its name in the folder, the type the tag layer is expected to report, and
// how it is made.
struct Recipe {
  const char* name;
  const char* type_name;
  const char* tool;
  // ffmpeg output options (before the output name).
  const char* options;
};

constexpr Recipe kFfmpegRecipes[] = {
    {"tone.flac", "Flac", "ffmpeg", "-c:a flac"},
    {"tone.ogg", "Vorbis", "ffmpeg", "-c:a libvorbis"},
    {"tone.opus", "Opus", "ffmpeg", "-c:a libopus"},
    {"tone.spx", "Speex", "ffmpeg", "-ar 16000 -c:a libspeex"},
    {"tone.wav", "Wav", "ffmpeg", "-c:a pcm_s16le"},
    {"tone.aiff", "Aiff", "ffmpeg", "-c:a pcm_s16be"},
    {"tone.aac", "Aac", "ffmpeg", "-c:a aac -f adts"},
    {"tagged.mp3", "Mpeg", "ffmpeg", "-c:a libmp3lame -metadata title=Tone"},
    {"bare.mp3", "Mpeg", "ffmpeg", "-c:a libmp3lame -id3v2_version 0"},
    {"tone.m4a", "Mp4", "ffmpeg", "-c:a aac"},
    {"tone.wv", "WavPack", "ffmpeg", "-c:a wavpack"},
};

void put_le32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Copies start, then zero-fills it, or cuts it, to exactly length bytes.
Bytes padded(std::string_view start, std::size_t length) {
  Bytes out = bytes_of(start);
  out.resize(length, 0);
  return out;
}

}  // namespace

// The sizes written here must add up: a 52-byte descriptor, the 24-byte header, one 4-byte seek
// entry and 16 bytes of frame data, 96 bytes in all.
Bytes ape_file_bytes() {
  Bytes out = bytes_of("MAC ");
  out.push_back(0x96);  // version 3990, little-endian
  out.push_back(0x0F);
  out.push_back(0);
  out.push_back(0);
  put_le32(out, 52);  // descriptor bytes
  put_le32(out, 24);  // header bytes
  put_le32(out, 4);   // seek table bytes
  put_le32(out, 0);   // wave header bytes
  put_le32(out, 16);  // frame data bytes
  put_le32(out, 0);   // frame data bytes, high word
  put_le32(out, 0);   // terminating data bytes
  out.resize(52, 0);  // MD5 of the audio left empty
  // Header: compression 2000, flags 0, 73,728 blocks per frame, 100 final-frame blocks, 1 frame, 16 bits, mono,
  // 44,100 Hz.
  const std::uint8_t header[24] = {0xD0, 0x07, 0, 0, 0, 0x20, 0x01, 0, 100, 0, 0, 0,
                                   1,    0,    0, 0, 16, 0,    1,    0, 0x44, 0xAC, 0, 0};
  out.insert(out.end(), header, header + 24);
  put_le32(out, 100);  // the one seek-table entry
  out.resize(out.size() + 16, 0x5A);
  return out;
}

std::vector<AudioFixture> make_audio_fixtures(const std::filesystem::path& dir, double seconds) {
  std::vector<AudioFixture> made;
  // Every recipe reads the same lavfi input, a 440 Hz tone at 44,100 Hz lasting seconds, formatted
  // with std::to_string.
  const std::string input = "-f lavfi -i sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds);
  if (have_tool("ffmpeg")) {
    for (const auto& recipe : kFfmpegRecipes) {
      const auto path = dir / recipe.name;
      // The path is wrapped in single quotes for the shell, so dir must not contain one; a nonzero
      // exit status leaves that fixture out.
      if (run("ffmpeg -nostdin -loglevel error -y " + input + " " + recipe.options + " '" + path.string() + "'") == 0) {
        made.push_back({recipe.name, recipe.type_name, path});
      }
    }
  }
  // mpcenc needs tone.wav on disk; exists checks for the file rather than whether this run's
  // ffmpeg recipe succeeded.
  const auto wav = dir / "tone.wav";
  const auto mpc = dir / "tone.mpc";
  if (have_tool("mpcenc") && std::filesystem::exists(wav) &&
      run("mpcenc --silent --overwrite '" + wav.string() + "' '" + mpc.string() + "' >/dev/null 2>&1") == 0) {
    made.push_back({"tone.mpc", "Mpc", mpc});
  }
  const auto ape = dir / "built.ape";
  // Written unconditionally, so the returned list always has at least this entry.
  write_file(ape, ape_file_bytes());
  made.push_back({"built.ape", "Ape", ape});
  return made;
}

// The explicit length of 16 keeps the embedded NULs, which would otherwise end the literal early.
Bytes wav_head_bytes() { return padded(std::string_view("RIFF\x24\x10\0\0WAVEfmt ", 16), 64); }

std::vector<MagicFixture> container_magic_fixtures() {
  // These 16 bytes equal ids::header as produced by guid, i.e. the header identifier in stored
  // order.
  Bytes asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  asf.resize(64, 0);
  return {
      {"ASF", asf},
      {"DSDIFF", padded(std::string_view("FRM8\0\0\0\0\0\0\0\x34" "DSD ", 16), 64)},
      {"CAF", padded(std::string_view("caff\0\x01\0\0", 8), 64)},
      {"DSF", padded(std::string_view("DSD \x1c\0\0\0", 8), 64)},
      {"TAK", padded("tBaK", 64)},
  };
}

}  // namespace tesk::test
