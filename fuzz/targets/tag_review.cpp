// Fuzzes the tesk_markwell command line in process: "words\n--\nfile\n--\nplan". The words are split at spaces;
// a word "@name" stands for <temp>/name, where the file is written as f and the plan as p (each only when its
// buffer is present), d is a folder, q a FIFO and l a link to f. Words holding "/" are skipped so the run stays
// inside the temp folder. The run must exit 0, 1 or 2; a failure prints one error line and nothing else; a
// review prints one report that decodes to an object.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "markwell/tag_review.hpp"
#include "structured/structured.hpp"

namespace {

const std::string& temp_folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/tesk-fuzz-cli-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) tesk::fuzz::violated("a temp folder can be made");
    const std::string made = pattern;
    ::mkdir((made + "/d").c_str(), 0700);
    ::mkfifo((made + "/q").c_str(), 0600);
    if (::symlink((made + "/f").c_str(), (made + "/l").c_str()) != 0) tesk::fuzz::violated("a link can be made");
    return made;
  }();
  return folder;
}

void put(const std::string& path, const tesk::fuzz::Buffers& in, std::size_t i) {
  ::unlink(path.c_str());
  if (!in.present(i)) return;
  std::ofstream(path, std::ios::binary).write(in.parts[i].data(), static_cast<std::streamsize>(in.parts[i].size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = temp_folder();
  const tesk::fuzz::Buffers in = tesk::fuzz::split(data, size, 3);
  std::vector<std::string> args;
  std::string_view words = in.parts[0];
  bool json_output = true;
  while (!words.empty()) {
    const std::size_t space = words.find(' ');
    const std::string_view word = words.substr(0, space);
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    if (word.empty()) continue;
    if (word.find('/') != std::string_view::npos) return 0;
    if (word.front() == '@') {
      args.push_back(folder + "/" + std::string(word.substr(1)));
    } else {
      args.emplace_back(word);
    }
    if (args.size() >= 2 && args[args.size() - 2] == "--format" && args.back() != "json") json_output = false;
  }
  put(folder + "/f", in, 1);
  put(folder + "/p", in, 2);

  tesk::markwell::RunOutput run;
  {
    const tesk::fuzz::MemoryBound bound(size);
    run = tesk::markwell::run_tag_review(args);
  }
  if (run.code == 1) {
    if (!run.out.empty()) tesk::fuzz::violated("a failed run prints no report");
    if (run.err.rfind("Tesk Markwell: ", 0) != 0 || run.err.back() != '\n') {
      tesk::fuzz::violated("a failed run prints its error line");
    }
    return 0;
  }
  if (run.code != 0 && run.code != 2) tesk::fuzz::violated("exit codes are 0, 1 or 2");
  if (!run.err.empty()) tesk::fuzz::violated("a review prints no error");
  if (run.out.empty() || run.out.back() != '\n') tesk::fuzz::violated("a review prints a report and a line feed");
  const std::string_view report(run.out.data(), run.out.size() - 1);
  if (json_output && report.find('\n') != std::string_view::npos) tesk::fuzz::violated("a JSON report is one line");
  if (!tesk::structured_decode_object(report, tesk::kTranscodeInputCap).ok()) {
    tesk::fuzz::violated("a printed report decodes to an object");
  }
  return 0;
}
