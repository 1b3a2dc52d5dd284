#pragma once
// Short audio files of every type the tag layer identifies, made at test time with ffmpeg and mpcenc (an APE file
// is built by hand, since no installed tool writes one), and streams that start with the magic of each container
// that has an editor of its own.

#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace tesk::test {

struct AudioFixture {
  std::string name;       // file name in the folder
  std::string type_name;  // the identified file type
  std::filesystem::path path;
};

// Makes the files in dir; a file whose tool is missing or fails is left out (check the count).
std::vector<AudioFixture> make_audio_fixtures(const std::filesystem::path& dir, double seconds = 0.1);
// How many files make_audio_fixtures makes when every tool works.
inline constexpr std::size_t kAudioFixtureCount = 13;

// A minimal Monkey's Audio file: descriptor, header and a few bytes of frame data.
Bytes ape_file_bytes();

// The first 64 bytes of a WAV file: RIFF and WAVE, then zeros.
Bytes wav_head_bytes();

struct MagicFixture {
  std::string container;  // "ASF", "DSDIFF", "CAF", "DSF", "TAK"
  Bytes bytes;            // at least 64 bytes
};
std::vector<MagicFixture> container_magic_fixtures();

}  // namespace tesk::test
