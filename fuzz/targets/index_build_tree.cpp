// Fuzzes the index build with the media walk over a small file tree made from the input in a temporary folder.
// Each input line is one entry: a kind letter (f file, d folder, l symbolic link, p FIFO), its path under the root,
// and for files and links a tab and the content (the link's target). The content may use the escapes \n \t \\ and
// \xNN, and may be "@cdgN" (N CD+G packets), "@mp3" (MPEG audio frames) or "@mp4" (a file type box). The root is
// given twice, once through a link to it, and the walk's and build's bounds are lowered so that they are reached.
// A failure is one line among the walk's and build's messages or a system error text; a success is an index whose
// four files pass the index readers with every check; the admission counter returns; a FIFO never stalls the walk.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_common.hpp"
#include "index_check.hpp"
#include "lib/index_build.hpp"
#include "main/media_walk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;

constexpr std::size_t kMaxEntries = 48;
constexpr std::size_t kMaxComponents = 6;
constexpr std::size_t kMaxComponentBytes = 48;
constexpr std::size_t kMaxCdgPackets = 400;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view text) {
  if (text.substr(0, 4) == "@cdg") {
    std::size_t packets = 0;
    for (char c : text.substr(4)) {
      if (c < '0' || c > '9') break;
      packets = std::min(kMaxCdgPackets, packets * 10 + static_cast<std::size_t>(c - '0'));
    }
    std::string bytes(packets * 24, '\0');
    for (std::size_t p = 0; p < packets; ++p) {
      bytes[p * 24] = 9;
      bytes[p * 24 + 1] = static_cast<char>(1 + p % 2);
    }
    return bytes;
  }
  if (text == "@mp3") {
    std::string frame("\xFF\xFB\x90\x64", 4);
    frame.append(413, '\0');
    return frame + frame + frame;
  }
  if (text == "@mp4") return std::string("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char e = text[++i];
    if (e == 'n') out.push_back('\n');
    else if (e == 't') out.push_back('\t');
    else if (e == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

// The entry's path under the root: no empty, "." or ".." component, no NUL, a few short components.
std::string tree_path(std::string_view text) {
  std::string path;
  std::size_t components = 0;
  std::size_t start = 0;
  while (start <= text.size() && components < kMaxComponents) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    std::string part(text.substr(start, std::min(slash - start, kMaxComponentBytes)));
    std::erase(part, '\0');
    start = slash + 1;
    if (part.empty() || part == "." || part == "..") continue;
    if (!path.empty()) path.push_back('/');
    path += part;
    ++components;
  }
  return path;
}

void make_tree(const fs::path& root, std::string_view input) {
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  std::size_t entries = 0;
  std::size_t start = 0;
  while (start < input.size() && entries < kMaxEntries) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2) continue;
    const std::size_t tab = line.find('\t');
    const std::string path = tree_path(line.substr(1, tab == std::string_view::npos ? tab : tab - 1));
    if (path.empty()) continue;
    const std::string content = tab == std::string_view::npos ? std::string() : unescape(line.substr(tab + 1));
    const fs::path full = root / path;
    fs::create_directories(full.parent_path(), ignored);
    ++entries;
    switch (line[0]) {
      case 'f':
        tesk::fuzz::replace_file(full, content);
        break;
      case 'd':
        fs::create_directories(full, ignored);
        break;
      case 'l':
        if (!content.empty() && content.find('\0') == std::string::npos) fs::create_symlink(content, full, ignored);
        break;
      case 'p':
        ::mkfifo(full.c_str(), 0600);
        break;
      default:
        break;
    }
  }
}

// A message of the walk or the build, or the system's text for some error number.
bool known_message(const std::string& message) {
  static const char* const texts[] = {
      kTooManyFolders, kTooManyEntries, kAdmissionExceeded, kInvalidCompanionName, "invalid UTF-8 directory",
      "invalid UTF-8 media path", "invalid UTF-8 CDG path", "index field contains NUL", "invalid UTF-8 root",
      "index path is not UTF-8", "stream did not contain valid UTF-8", "std::bad_alloc"};
  for (const char* text : texts) {
    if (message == text) return true;
  }
  if (message.rfind(kNestingTooDeep, 0) == 0) return true;
  for (int error = 1; error < 200; ++error) {
    if (message == std::strerror(error)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) return 0;
  static const fs::path folder = fs::canonical(tesk::fuzz::process_folder("tesk-fuzz-tree-"));
  const fs::path root = folder / "tree";
  const fs::path link = folder / "link";
  if (!fs::is_symlink(link)) fs::create_directory_symlink(root, link);
  make_tree(root, std::string_view(reinterpret_cast<const char*>(data), size));

  WalkLimits walk_limits;
  walk_limits.level = 4;
  walk_limits.folders = 24;
  walk_limits.entries = 40;
  walk_limits.pending = 8;
  walk_limits.candidates = 20;
  const RootWalk walk = [&](std::string_view r, std::size_t i, std::size_t k, std::uint64_t before,
                            ResourceAdmission& admission) {
    return scan_media_root(r, i, k, before, admission, walk_limits);
  };
  BuildLimits limits;
  limits.tracks = 16;
  limits.keys_file_bytes = 1 << 20;
  const std::vector<std::string> roots = {link.string(), root.string()};
  const std::uint64_t before = process_admission_counter().load();
  const fs::path out = folder / "index";
  auto stats = build_index(roots, out.string(), walk, limits);
  if (process_admission_counter().load() != before) tesk::fuzz::violated("admission released");
  if (!stats.ok()) {
    tesk::fuzz::check_one_line(stats.error());
    if (!known_message(stats.error())) tesk::fuzz::violated("a failure is a known message");
    return 0;
  }
  tesk::fuzz::check_index_directory(out, *stats);
  if (process_admission_counter().load() != before) tesk::fuzz::violated("admission released");
  return 0;
}
