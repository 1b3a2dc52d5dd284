// Writes the starting corpus of the filename_request target: every request of the file-name tests' table up to
// 8 KiB, once as JSON ("seed-json-NN") and once as a GCF snapshot ("seed-gcf-NN"). Build against a test build's
// libraries and run from the repository root:
//   L=build/test/tools/tesk-markwell/src; g++ -std=c++20 -fsanitize=address,undefined -I tools/tesk-markwell/src \
//     -I tools/tesk-markwell/include fuzz/seeds/filename_seeds.cpp $L/structured/libmarkwell_structured.a \
//     $L/gcf/libmarkwell_gcf.a $L/lib/libmarkwell_lib.a -o /tmp/filename_seeds && /tmp/filename_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "filename/tests/filename_cases.hpp"
#include "structured/structured.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: filename_seeds CORPUS_DIR\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "filename_request";
  std::filesystem::create_directories(folder);
  int written = 0;
  const auto cases = tesk::filename::cases::cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& json = cases[i].request;
    if (json.size() > 8192) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%02zu", i);
    std::ofstream(folder / (std::string("seed-json-") + number), std::ios::binary) << json;
    ++written;
    const auto value = tesk::structured_decode(json, 524288);
    if (!value.ok()) continue;
    const auto gcf = tesk::structured_encode(*value, 1);
    if (!gcf.ok()) continue;
    std::ofstream(folder / (std::string("seed-gcf-") + number), std::ios::binary) << *gcf;
    ++written;
  }
  std::printf("%d seeds in %s\n", written, folder.c_str());
  return 0;
}
