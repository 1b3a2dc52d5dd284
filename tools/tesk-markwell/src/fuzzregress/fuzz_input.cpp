#include "fuzzregress/fuzz_input.hpp"

#include <fstream>
#include <iterator>

namespace tesk::fuzzregress {

std::vector<std::string_view> split_input(std::string_view input, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const std::size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    out.push_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  out.push_back(input);
  return out;
}

std::vector<char> corpus_input(std::string_view source_dir, std::string_view target, std::string_view name) {
  const std::string path =
      std::string(source_dir) + "/fuzz/corpus/" + std::string(target) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Built from a sized range, the vector's capacity is its size: no slack for a read past the end to land in.
  return std::vector<char>(bytes.begin(), bytes.end());
}

}  // namespace tesk::fuzzregress
