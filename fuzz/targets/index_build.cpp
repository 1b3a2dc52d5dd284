// Fuzzes the index build over hand-made track lists: each input line is one record handed over by a root's walk,
// "<root digit><media>\t<cdg>\t<artist>\t<title>\t<provider>", under three roots made in a temporary folder, with
// the track bound lowered so that bounds are reached too. A failure is one line of text; a success is an index
// whose four files pass the index readers with every check between them; the admission counter returns to where
// it was.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "fuzz_common.hpp"
#include "index_check.hpp"
#include "lib/bounded_read.hpp"
#include "lib/index_build.hpp"
#include "lib/index_format.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tesk-fuzz-build-" + std::to_string(::getpid()));
    for (const char* root : {"r0", "r1", "r1/r2"}) fs::create_directories(d / root);
    return fs::canonical(d);
  }();
  return dir;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string roots[] = {(folder() / "r0").string(), (folder() / "r1").string(),
                               (folder() / "r1/r2").string()};
  std::map<std::string, std::vector<TrackRecord>> library;
  for (const std::string& line : split(input, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> fields = split(std::string_view(line).substr(1), '\t');
    fields.resize(5);
    TrackRecord record{fields[0], fields[1], fields[2], fields[3], fields[4], 0};
    library[roots[static_cast<unsigned char>(line[0]) % 3]].push_back(std::move(record));
  }
  const RootWalk walk = [&](std::string_view root, std::size_t, std::size_t, std::uint64_t,
                            ResourceAdmission&) -> tesk::Result<std::vector<TrackRecord>> {
    return library[std::string(root)];
  };
  BuildLimits limits;
  limits.tracks = 24;
  limits.keys_file_bytes = 1 << 20;
  const std::uint64_t before = process_admission_counter().load();
  const fs::path out = folder() / "index";
  auto stats = build_index(roots, out.string(), walk, limits);
  if (process_admission_counter().load() != before) tesk::fuzz::violated("admission released");
  if (!stats.ok()) {
    tesk::fuzz::check_one_line(stats.error());
    return 0;
  }
  tesk::fuzz::check_index_directory(out, *stats);
  if (process_admission_counter().load() != before) tesk::fuzz::violated("admission released");
  return 0;
}
