// Writes the starting corpus of the fst_map target: maps the library's builder makes from small key lists (mode
// byte 0) and the key lists themselves as lines (mode byte 1). Build and run from the repository root:
//   c++ -std=c++20 -O1 -I tools/tesk-core/src fuzz/seeds/fst_map_seeds.cpp tools/tesk-core/src/fst/*.cpp \
//     -o /tmp/fst_map_seeds && /tmp/fst_map_seeds fuzz/corpus/fst_map
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fst/fst.hpp"

namespace {

void put(const std::string& folder, const std::string& name, std::uint8_t mode, const std::vector<std::uint8_t>& body) {
  std::ofstream out(folder + "/seed-" + name, std::ios::binary);
  out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fst_map_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"a"},
      {"ax", "b", "bx"},
      {"bohemian rhapsody", "queen", "queen bohemian", "rhapsody queen"},
      {"cat", "cats", "dog", "dogs", "doge", "do"},
      {std::string(1, '\0'), std::string("\0\xFF", 2), "\xFF", "\xFF\xFF\xFF"},
      {"aaaa", "aaab", "aaba", "abaa", "baaa", "bbbb"},
      {"catalog artist 42 venue standard 4242", "catalog artist 43 venue standard", "venue standard 4242 catalog"},
  };
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("key " + std::to_string(1000 + i * 37) + " tail");
  std::vector<std::vector<std::string>> all = lists;
  all.push_back(many);
  int n = 0;
  for (auto& keys : all) {
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    std::string lines;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Ranks for most lists, large values for some, so outputs of every width appear.
      entries.emplace_back(keys[i], n % 2 ? i : (0xFFFFFFFFFFFFFFFFULL >> (i % 64)));
      lines += (i ? "\n" : "") + keys[i];
    }
    auto bytes = tesk::fst::build_map(entries);
    if (!bytes) {
      std::fprintf(stderr, "%s\n", bytes.message().c_str());
      return 1;
    }
    put(folder, "map-" + std::to_string(n), 0, *bytes);
    put(folder, "lines-" + std::to_string(n), 1, std::vector<std::uint8_t>(lines.begin(), lines.end()));
    ++n;
  }
  return 0;
}
