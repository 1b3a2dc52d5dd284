/*
 * Reads an UltraStar song file and accepts it only when each check passes, giving its title,
 * artist and canonical audio path. read_ultrastar_header reads the whole text under a size cap
 * with a NUL and UTF-8 check, splits it into lines, and collects the leading '#' lines into a tag
 * map of views into that text. check_header then checks the version, title, artist, audio name and
 * timing, check_notes walks the remaining lines, and resolve_audio finds the audio file on disk.
 * Each step returns nothing at its first failure, so the caller only learns whether a song came
 * out. The line list and tag map point into the text buffer, so that buffer must live until title
 * and artist are copied out.
 */
#include "main/ultrastar.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "lib/utf8.hpp"
#include "main/ascii_text.hpp"
#include "regular_file/regular_file.hpp"

namespace tesk::indexer {
namespace {

using Tags = std::map<std::string, std::string_view, std::less<>>;

// Passed to each core::open_regular_file call in this file; whatever that call reports, a failure
// here ends as no song.
constexpr std::string_view kNotASong = "not a song";

// Unlike skip_blanks, this also strips CR and LF, and works on both ends.
bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_trim_byte(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trim_byte(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "-" then one or more digits, as a signed 64-bit value.
std::optional<std::int64_t> parse_signed_digits(std::string_view token) {
  // A lone "-" leaves no digits and fails, and "+5" fails the digit loop; from_chars then reads
  // the whole token, sign included, so "-12" gives -12 and a value outside the int64 range fails
  // with an error code rather than wrapping.
  const std::string_view digits = !token.empty() && token.front() == '-' ? token.substr(1) : token;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_digit(c)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// Halves away from zero; callers have bounded the value already.
std::int64_t round_half_away(double value) { return static_cast<std::int64_t>(std::round(value)); }

std::optional<std::string> read_song_text(const std::string& path) {
  auto file = core::open_regular_file(path, kNotASong);
  // A file already larger than the cap is refused before any byte is read.
  if (!file || file->size > kMaxSongFileSize) return std::nullopt;
  // Room for the size the file gives and one byte more, to see its end; a file that grows meanwhile is read on, up
  // to one byte past the bound.
  std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(file->size, kMaxSongFileSize)) + 1, '\0');
  std::size_t filled = 0;
  // Reads until end of file; for a 10-byte file the buffer holds 11, the first read fills 10, the
  // next returns 0 and the loop ends, while a file that grew fills the spare byte and doubles the
  // buffer.
  while (true) {
    if (filled == text.size()) {
      // The buffer is already one byte past the cap and full, so the file is too big and there is
      // no need to read further.
      if (text.size() > kMaxSongFileSize) break;
      text.resize(std::min<std::size_t>(2 * text.size(), kMaxSongFileSize + 1));
    }
    const ssize_t got = ::read(file->descriptor.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      // A read interrupted by a signal is retried, not taken as failure.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  // The text must stay within the cap, hold no NUL byte and be valid UTF-8, or the file is no
  // song.
  if (text.size() > kMaxSongFileSize || text.find('\0') != std::string::npos || !utf8::is_valid(text))
    return std::nullopt;
  return text;
}

// Drops a leading UTF-8 byte order mark, then ends a line at each CR and at each LF, so "a\r\nb"
// gives "a", "", "b"; the empty lines are skipped later. A final newline leaves one empty last
// line, and any line over kMaxSongLineLength rejects the whole file.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (line.size() > kMaxSongLineLength) return std::nullopt;
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The map's std::less<> lets a string_view be looked up without building a string; the pointer
// stays valid while the map does.
const std::string_view* find_tag(const Tags& tags, std::string_view name) {
  const auto it = tags.find(name);
  return it == tags.end() ? nullptr : &it->second;
}

// "1.0.0": exactly three parts, the first 1 or 2, the others non-negative.
std::optional<int> version_generation(std::string_view version) {
  std::array<std::string_view, 3> parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = version.find('.');
    if ((dot == std::string_view::npos) != (i == parts.size() - 1)) return std::nullopt;
    parts[i] = version.substr(0, dot);
    if (dot != std::string_view::npos) version.remove_prefix(dot + 1);
  }
  const auto major = parse_signed_digits(parts[0]);
  const auto minor = parse_signed_digits(parts[1]);
  const auto patch = parse_signed_digits(parts[2]);
  // Only majors 1 and 2 pass, so "3.0.0" fails; a negative minor or patch such as "1.-1.0" fails
  // too.
  if (!major || (*major != 1 && *major != 2) || !minor || *minor < 0 || !patch || *patch < 0) return std::nullopt;
  return static_cast<int>(*major);
}

bool is_audio_separator(char c) { return c == '/' || c == '\\'; }

// Splits on both '/' and '\', keeping empty parts: "a\b/c" gives a, b, c and "a//" gives "a", "",
// "".
std::vector<std::string_view> audio_name_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t end = 0;
    while (end < name.size() && !is_audio_separator(name[end])) ++end;
    parts.push_back(name.substr(0, end));
    if (end == name.size()) break;
    name.remove_prefix(end + 1);
  }
  return parts;
}

bool audio_name_allowed(std::string_view name) {
  // front() needs a non-empty name, which holds because empty tag values never enter the map. A
  // leading separator or any colon rejects the name, and so does any ".." part, so "x/../y" fails
  // but "x/..y" passes.
  if (is_audio_separator(name.front()) || name.find(':') != std::string_view::npos) return false;
  for (std::string_view part : audio_name_parts(name))
    if (part == "..") return false;
  return true;
}

// beat_ms is the length of one note beat, gap_ms the time of beat 0, and relative whether note
// beats restart after each line break.
struct SongTiming {
  double beat_ms = 0;
  double gap_ms = 0;
  bool relative = false;
};

// The header checks after the tags are read; the audio name comes back through audio.
std::optional<SongTiming> check_header(const Tags& tags, int& generation, std::string_view& audio) {
  const std::string_view* version = find_tag(tags, "VERSION");
  // Generation 0 means the file has no VERSION tag; 1 and 2 come from its major number.
  generation = 0;
  if (version) {
    const auto g = version_generation(*version);
    if (!g) return std::nullopt;
    generation = *g;
  }
  if (!find_tag(tags, "TITLE") || !find_tag(tags, "ARTIST")) return std::nullopt;

  const std::string_view* name = find_tag(tags, "AUDIO");
  // AUDIO wins when both tags exist; only files that are not generation 2 may fall back to MP3.
  if (!name && generation != 2) name = find_tag(tags, "MP3");
  if (!name || !audio_name_allowed(*name)) return std::nullopt;
  audio = *name;

  // Older files may write "," as the decimal point; generation 2 must use ".".
  const bool comma = generation != 2;
  const std::string_view* bpm_text = find_tag(tags, "BPM");
  if (!bpm_text) return std::nullopt;
  const auto bpm = parse_decimal_field(*bpm_text, comma, false);
  // BPM must be above zero and at most kMaxSongBpm.
  if (!bpm || !(*bpm > 0) || *bpm > kMaxSongBpm) return std::nullopt;

  SongTiming timing;
  // Older files count four beats per BPM unit: BPM 300 gives 60000 / 1200 = 50 ms a beat, while
  // generation 2 at BPM 120 gives 500 ms.
  timing.beat_ms = generation == 2 ? 60000 / *bpm : 60000 / (4 * *bpm);
  if (const std::string_view* gap_text = find_tag(tags, "GAP")) {
    // A negative gap is allowed only in files without VERSION.
    const auto gap = parse_decimal_field(*gap_text, comma, generation == 0);
    if (!gap || std::fabs(*gap) > kMaxSongTimeMs) return std::nullopt;
    timing.gap_ms = *gap;
  }
  std::int64_t start_ms = 0;
  if (const std::string_view* start_text = find_tag(tags, "START")) {
    auto start = parse_decimal_field(*start_text, comma, false);
    if (!start) return std::nullopt;
    // Before generation 2, START is in seconds: 12.5 becomes 12500 ms; generation 2 writes
    // milliseconds.
    if (generation != 2) *start *= 1000;
    if (std::fabs(*start) > kMaxSongTimeMs) return std::nullopt;
    // Rounded to whole milliseconds; a start below zero rejects the song.
    start_ms = round_half_away(*start);
    if (start_ms < 0) return std::nullopt;
  }
  if (const std::string_view* end_text = find_tag(tags, "END")) {
    const auto end = parse_decimal_field(*end_text, comma, false);
    // END is read as milliseconds in every generation, rounded, and must come after the rounded
    // start, which is 0 when START is absent.
    if (!end || std::fabs(*end) > kMaxSongTimeMs || round_half_away(*end) <= start_ms) return std::nullopt;
  }
  if (const std::string_view* relative = find_tag(tags, "RELATIVE")) {
    timing.relative = equals_ignoring_ascii_case(*relative, "yes");
    // RELATIVE is accepted only without VERSION, and only as "yes" or "no" in any letter case.
    if (version || (!timing.relative && !equals_ignoring_ascii_case(*relative, "no"))) return std::nullopt;
  }
  return timing;
}

// The running state of one singer: beat_offset is the sum of relative shifts, phrase_has_note
// whether the open phrase has a note, and last_start that note's rounded start.
struct PlayerState {
  std::int64_t beat_offset = 0;
  bool phrase_has_note = false;
  std::int64_t last_start = 0;
};

bool is_classic_note_type(char type) {
  return type == ':' || type == '*' || type == 'F' || type == 'R' || type == 'G';
}

// The note part, from its first line; true when the song's notes and phrases are well formed.
bool check_notes(std::span<const std::string_view> lines, const Tags& tags, int generation, bool has_version,
                 const SongTiming& timing) {
  // Index 0 is never used; lines before any P line belong to player 1.
  std::array<PlayerState, 10> players{};  // indexed by player number 1 to 9
  std::size_t current = 1;
  std::size_t notes = 0;
  std::size_t closed_phrases = 0;
  for (std::string_view raw : lines) {
    // Blank lines are skipped; an "E" line ends the notes and the lines after it are ignored.
    if (trim(raw).empty()) continue;
    const std::string_view line = skip_blanks(raw);
    const std::string_view trimmed = trim(line);
    if (trimmed == "E") break;
    PlayerState& player = players[current];
    // "P1" to "P9" switches player; with VERSION the header must hold the matching tag, such as
    // "#P1:".
    if (line.front() == 'P' && trimmed.size() == 2) {
      const char digit = trimmed[1];
      if (digit < '1' || digit > '9') return false;
      if (has_version && !find_tag(tags, trimmed)) return false;
      current = static_cast<std::size_t>(digit - '0');
      continue;
    }
    const char type = line.front();
    std::string_view rest = line.substr(1);
    // Lines starting with "B" reject the song.
    if (type == 'B') return false;
    if (type == '-') {
      if (!trim(rest).empty()) {
        // The first number of a line break is only checked; in relative files a second number
        // shifts later beats, so "- 20 16" adds 16, while a non-relative file with that line is
        // rejected by the leftover check.
        if (!parse_note_integer(rest)) return false;
        if (timing.relative) {
          const auto shift = parse_note_integer(rest);
          if (!shift) return false;
          player.beat_offset += *shift;
        }
        if (!trim(rest).empty()) return false;
      }
      // Only a phrase holding a note counts as closed, so two breaks in a row close one phrase.
      if (player.phrase_has_note) {
        ++closed_phrases;
        player.phrase_has_note = false;
      }
      continue;
    }
    // Generation 2 accepts any other type character.
    if (generation != 2 && !is_classic_note_type(type)) return false;
    const auto start_beat = parse_note_integer(rest);
    const auto duration = start_beat ? parse_note_integer(rest) : std::nullopt;
    const auto pitch = duration ? parse_note_integer(rest) : std::nullopt;
    // A note needs start, duration and pitch, and its duration must be at least 1 beat.
    if (!pitch || *duration < 1) return false;
    const std::int64_t beat = *start_beat + player.beat_offset;
    if (has_version && beat < 0) return false;
    // After the pitch comes a blank and at least one more character, the syllable: ": 0 4 5 la"
    // passes but ": 0 4 5 " fails.
    if (rest.size() < 2 || (rest.front() != ' ' && rest.front() != '\t')) return false;
    // Beat 10 with duration 4, beat_ms 50 and gap 1000 gives start 1500 and end 1700 ms.
    const double start = static_cast<double>(beat) * timing.beat_ms + timing.gap_ms;
    const double end = static_cast<double>(beat + *duration) * timing.beat_ms + timing.gap_ms;
    if (!std::isfinite(start) || !std::isfinite(end) || std::fabs(start) > kMaxSongTimeMs ||
        std::fabs(end) > kMaxSongTimeMs)
      return false;
    const std::int64_t start_ms = round_half_away(start);
    // A note must keep a positive length after rounding.
    if (start_ms >= round_half_away(end)) return false;
    // Within a phrase a note may not start before the one before it.
    if (player.phrase_has_note && player.last_start > start_ms) return false;
    player.phrase_has_note = true;
    player.last_start = start_ms;
    // More than kMaxSongNotes notes rejects the song.
    if (++notes > kMaxSongNotes) return false;
  }
  std::size_t open_phrases = 0;
  // Phrases still open at the end count as well: 3 closed plus open phrases for players 1 and 2
  // make 5.
  for (const PlayerState& player : players) open_phrases += player.phrase_has_note ? 1 : 0;
  return notes >= 1 && closed_phrases + open_phrases <= kMaxSongPhrases;
}

std::optional<std::string> canonical_path(const std::string& path) {
  // realpath with a null buffer allocates its result, so the unique_ptr releases it with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool is_audio_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name with no dot, or only a leading one such as ".mp3", has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  // The extension is compared in any letter case.
  for (std::string_view known : {"flac", "opus", "mp3", "wav", "ogg", "m4a"})
    if (equals_ignoring_ascii_case(extension, known)) return true;
  return false;
}

// The audio file named by the song, inside the song's folder and reached through no link.
std::optional<std::string> resolve_audio(const std::string& song_path, std::string_view name) {
  const std::size_t slash = song_path.rfind('/');
  // "song.txt" gives ".", "/song.txt" gives "/" and "a/b/song.txt" gives "a/b".
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : song_path.substr(0, slash);
  const auto folder = canonical_path(parent);
  if (!folder) return std::nullopt;
  std::string path = *folder;
  struct stat info {};
  // Each step of the name is checked with lstat, so a link or a missing entry anywhere along the
  // way rejects the audio.
  for (std::string_view part : audio_name_parts(name)) {
    path += '/';
    path += part;
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
  }
  const auto audio = canonical_path(path);
  // stat of the canonical path describes the file it names.
  if (!audio || ::stat(audio->c_str(), &info) != 0) return std::nullopt;
  const std::string prefix = *folder == "/" ? *folder : *folder + "/";
  // With folder "/m" the prefix is "/m/", so "/mx/a.mp3" fails and the folder itself fails the
  // length test.
  if (audio->compare(0, prefix.size(), prefix) != 0 || audio->size() == prefix.size()) return std::nullopt;
  // A directory, an empty file or one over kMaxSongAudioSize is refused.
  if (S_ISDIR(info.st_mode) || info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > kMaxSongAudioSize)
    return std::nullopt;
  if (!is_audio_extension(*audio)) return std::nullopt;
  // Only the success of this open matters; the opened file is dropped.
  if (!core::open_regular_file(*audio, kNotASong)) return std::nullopt;
  return audio;
}

}  // namespace

// Reads one blank-ended token, so "  12 4" gives 12 and leaves " 4"; on failure the cursor stays
// where it was, and "1,2" fails as one token.
std::optional<std::int64_t> parse_note_integer(std::string_view& cursor) {
  const std::string_view rest = skip_blanks(cursor);
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
  const auto value = parse_signed_digits(rest.substr(0, end));
  if (!value || *value < -kMaxNoteInteger || *value > kMaxNoteInteger) return std::nullopt;
  cursor = rest.substr(end);
  return value;
}

std::optional<double> parse_decimal_field(std::string_view text, bool decimal_comma, bool minus_sign) {
  if (text.empty()) return std::nullopt;
  std::string number(text);
  bool negative = false;
  bool seen_point = false;
  bool seen_digit = false;
  bool leading_zeros_only = true;  // every digit before the point is 0
  for (std::size_t i = 0; i < number.size(); ++i) {
    char& c = number[i];
    // Commas become points before the check, so "1,5" reads as 1.5 while "1.000,5" then holds a
    // second point and fails.
    if (c == ',' && decimal_comma) c = '.';
    if (is_digit(c)) {
      seen_digit = true;
      if (!seen_point && c != '0') leading_zeros_only = false;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (c == '-' && minus_sign && i == 0) {
      negative = true;
    } else {
      return std::nullopt;
    }
  }
  // A text such as "." or "-" has no digit and fails.
  if (!seen_digit) return std::nullopt;
  // The sign is stripped before from_chars and applied at the end.
  const std::string_view digits = std::string_view(number).substr(negative ? 1 : 0);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         std::chars_format::fixed);
  if (end != digits.data() + digits.size()) return std::nullopt;
  // from_chars leaves value unchanged when out of range; with only zeros before the point, say
  // "0.000…01" with hundreds of zeros, the number is too small and reads as 0.
  if (ec == std::errc::result_out_of_range && leading_zeros_only) {
    value = 0;  // too small to hold, not too large
  } else if (ec != std::errc() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<UltraStarSong> read_ultrastar_header(const std::string& path) {
  const auto text = read_song_text(path);
  if (!text) return std::nullopt;
  const auto lines = split_lines(*text);
  if (!lines) return std::nullopt;

  Tags tags;
  // With no note line this stays at the end, the note span is empty, and check_notes fails because
  // it needs a note.
  std::size_t first_note_line = lines->size();
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const std::string_view line = trim((*lines)[i]);
    if (line.empty()) continue;
    // The first non-blank line without '#' starts the notes; a '#' line after it is read as a note
    // line.
    if (line.front() != '#') {
      first_note_line = i;
      break;
    }
    const std::string_view body = line.substr(1);
    const std::size_t colon = body.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Tag names are trimmed and uppercased, so "#title:" and "#TITLE:" are one key and a second
    // one rejects the file.
    std::string tag(trim(body.substr(0, colon)));
    if (tag.empty()) return std::nullopt;
    for (char& c : tag) c = ascii_upper(c);
    const std::string_view value = trim(body.substr(colon + 1));
    // A tag with an empty value is dropped as if absent and is never checked as a duplicate.
    if (value.empty()) continue;
    if (!tags.emplace(std::move(tag), value).second) return std::nullopt;
  }

  int generation = 0;
  std::string_view audio_name;
  const auto timing = check_header(tags, generation, audio_name);
  if (!timing) return std::nullopt;
  const std::span<const std::string_view> note_lines(lines->data() + first_note_line,
                                                     lines->size() - first_note_line);
  if (!check_notes(note_lines, tags, generation, tags.contains("VERSION"), *timing)) return std::nullopt;
  auto audio = resolve_audio(path, audio_name);
  if (!audio) return std::nullopt;
  // title and artist are copied out while text still holds the bytes their views point into.
  return UltraStarSong{std::string(*find_tag(tags, "TITLE")), std::string(*find_tag(tags, "ARTIST")),
                       std::move(*audio)};
}

}  // namespace tesk::indexer
