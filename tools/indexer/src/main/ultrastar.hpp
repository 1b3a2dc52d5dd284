#pragma once
// UltraStar karaoke songs: a ".txt" file of header tags and note lines that names its audio file. The reader is
// strict and silent: a song is accepted only when the whole file is well formed and its audio file lies inside
// the song's folder; anything else is simply no song.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk::indexer {

struct UltraStarSong {
  std::string title;
  std::string artist;
  std::string audio;  // canonical path of the audio file
};

inline constexpr std::uint64_t kMaxSongFileSize = 262144;
inline constexpr std::size_t kMaxSongLineLength = 8192;
inline constexpr std::int64_t kMaxNoteInteger = 10000000;
inline constexpr double kMaxSongBpm = 100000;
inline constexpr double kMaxSongTimeMs = 86400000;
inline constexpr std::size_t kMaxSongNotes = 16384;
inline constexpr std::size_t kMaxSongPhrases = 4096;
inline constexpr std::uint64_t kMaxSongAudioSize = 268435456;

// One integer of a note line: spaces and tabs skipped, then an optional "-" and digits up to the next space, tab
// or end, within ±10,000,000. On success the cursor stands just behind the token.
std::optional<std::int64_t> parse_note_integer(std::string_view& cursor);

// A header number: digits with at most one "." (and one leading "-" when allowed); with the decimal comma allowed
// every "," reads as ".". The value must be finite.
std::optional<double> parse_decimal_field(std::string_view text, bool decimal_comma, bool minus_sign);

// The song at path, or none.
std::optional<UltraStarSong> read_ultrastar_header(const std::string& path);

}  // namespace tesk::indexer
