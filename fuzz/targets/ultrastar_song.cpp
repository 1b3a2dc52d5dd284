// Fuzzes the UltraStar song reader: the input is written as song.txt in a folder beside a 1-byte song.mp3 and
// sub/a.ogg. The reader never crashes, gives the same answer twice, and an accepted song's title and artist are
// values of its header while its audio file lies inside the folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "main/ultrastar.hpp"

namespace {

namespace fs = std::filesystem;

struct SongFolder {
  std::string folder;  // canonical
  std::string song;
};

const SongFolder& song_folder() {
  // Never destroyed, so the exit handler that removes the folder can still read its name.
  static const SongFolder* made = [] {
    const fs::path dir = fs::temp_directory_path() / ("ultrastar_song." + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "song.mp3", std::ios::binary) << 'x';
    std::ofstream(dir / "sub" / "a.ogg", std::ios::binary) << 'x';
    const std::string folder = fs::canonical(dir).string();
    std::atexit([] { fs::remove_all(fs::path(song_folder().folder)); });
    return new SongFolder{folder, folder + "/song.txt"};
  }();
  return *made;
}

// A header value: the text after "#TAG:" on some line, trimmed. The value itself may begin with '#' or ':', so
// the '#' and the ':' are looked for only before it, on its own line.
bool is_header_value(std::string_view text, const std::string& value) {
  if (value.empty()) return false;
  std::size_t at = 0;
  while ((at = text.find(value, at)) != std::string_view::npos) {
    if (at > 0) {
      const std::size_t line_break = text.find_last_of("\r\n", at - 1);
      const std::size_t line_start = line_break == std::string_view::npos ? 0 : line_break + 1;
      const std::string_view before = text.substr(line_start, at - line_start);
      const std::size_t hash = before.find('#');
      if (hash != std::string_view::npos && before.find(':', hash) != std::string_view::npos) return true;
    }
    ++at;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SongFolder& folder = song_folder();
  {
    std::ofstream out(folder.song, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto first = tesk::indexer::read_ultrastar_header(folder.song);
  const auto second = tesk::indexer::read_ultrastar_header(folder.song);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) return 0;
  if (first->title != second->title || first->artist != second->artist || first->audio != second->audio)
    std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_header_value(text, first->title) || !is_header_value(text, first->artist)) std::abort();
  if (first->audio != folder.folder + "/song.mp3" && first->audio != folder.folder + "/sub/a.ogg") std::abort();
  return 0;
}
