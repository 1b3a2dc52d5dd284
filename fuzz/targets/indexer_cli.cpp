// Fuzzes the tesk_indexer command line run in process: each input line is one argument, in which "@lib", "@root",
// "@dir" and "@bad" stand for a prepared karaoke library, an index root, a plain folder and a name that is not
// UTF-8; "watch" is run as "rebuild" so that every input ends. The program works in a folder of this process:
// arguments that would reach outside it (absolute paths, "..") are not run. Invariants: status 0, 1 or 2; 1 ends
// standard error with one `Error: "…"` line; 2 writes the usage text; 0 writes a report that parses as JSON, the
// progress lines and the UPDATED line of a sweep, or the prune line; the admission counter returns to where it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "lib/admission.hpp"
#include "lib/json.hpp"
#include "lib/progress.hpp"
#include "main/indexer_cli.hpp"
#include "main/indexer_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;

constexpr std::size_t kMaxWords = 16;

// The prepared folder, made once: the working folder of every run.
const fs::path& folder() {
  static const fs::path dir = [] {
    const fs::path d = fs::canonical(tesk::fuzz::process_folder("tesk-fuzz-cli-"));
    fs::create_directories(d / "lib" / "Queen");
    fs::create_directories(d / "dir");
    fs::create_directories(d / "\xff\xfe-bad");
    // An MPEG audio frame header and silence: enough for the walk to take the file by its name.
    std::string frame("\xFF\xFB\x90\x64", 4);
    frame.resize(417, '\0');
    tesk::fuzz::replace_file(d / "lib" / "Queen" / "Queen - Bohemian Rhapsody.mp3", frame + frame);
    tesk::fuzz::replace_file(d / "lib" / "ABBA - Waterloo.mp3", frame);
    tesk::fuzz::replace_file(d / "lib" / "ABBA - Waterloo.cdg", std::string(24 * 4, '\x09'));
    tesk::fuzz::replace_file(d / "lib" / "song.txt",
                             "#TITLE:Under Pressure\n#ARTIST:Queen\n#MP3:Queen - Bohemian Rhapsody.mp3\nE\n");
    return d;
  }();
  return dir;
}

void replace_all(std::string& word, std::string_view token, const std::string& with) {
  for (std::size_t at = word.find(token); at != std::string::npos; at = word.find(token, at + with.size())) {
    word.replace(at, token.size(), with);
  }
}

// Only names inside the working folder: absolute paths only below it, and no ".." component.
bool stays_inside(const std::string& word, const fs::path& dir) {
  if (!word.empty() && word.front() == '/' && word.rfind(dir.string() + "/", 0) != 0) return false;
  for (const auto& part : fs::path(word)) {
    if (part == "..") return false;
  }
  return true;
}

std::string contents(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, n);
  return text;
}

bool parses_as_json(std::string_view text) { return tesk::json::read(text).ok(); }

void check_success(const std::vector<std::string>& args, const std::string& out) {
  const std::string& command = args.size() > 1 ? args[1] : std::string();
  if (command == "prune-cache") {
    if (out != kPruneLine) tesk::fuzz::violated("prune-cache writes its line");
    return;
  }
  if (command == "rebuild") {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = out.find('\n', start);
      if (end == std::string::npos) tesk::fuzz::violated("a sweep's lines end with a line feed");
      const std::string_view line(out.data() + start, end - start);
      if (end + 1 == out.size()) {
        if (line.substr(0, 8) != "UPDATED\t") tesk::fuzz::violated("a sweep ends with UPDATED");
        return;
      }
      if (line.substr(0, 9) != "PROGRESS\t" || !parses_as_json(line.substr(9))) {
        tesk::fuzz::violated("progress lines carry JSON");
      }
      start = end + 1;
    }
  }
  if (!parses_as_json(out)) tesk::fuzz::violated("a report parses as JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = folder();
  std::vector<std::string> args = {"tesk_indexer"};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty() || args.size() == 1) {
    const std::size_t end = input.find('\n');
    std::string word(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    replace_all(word, "@lib", (dir / "lib").string());
    replace_all(word, "@root", (dir / "root").string());
    replace_all(word, "@dir", (dir / "dir").string());
    replace_all(word, "@bad", (dir / "\xff\xfe-bad").string());
    if (word == "watch") word = "rebuild";
    if (!stays_inside(word, dir)) return 0;
    args.push_back(std::move(word));
    if (args.size() > kMaxWords) return 0;
    if (input.empty()) break;
  }
  // The automation front's data commands read files of their own; only its capabilities report is run, and its
  // answers follow its own forms.
  if (args.size() > 1 && args[1] == "data") return 0;
  const bool front = args.size() > 1 && args[1] == "capabilities";

  const std::uint64_t counter = process_admission_counter().load();
  reset_progress_for_tests();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // Relative names land in the prepared folder; the fuzzer's own folder is restored for its corpus.
  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || ::chdir(dir.c_str()) != 0) tesk::fuzz::violated("the fuzz folder is usable");
  const int status = run_indexer_main(args, tesk::ConsoleStreams{stdin, out, err});
  if (::fchdir(home) != 0) tesk::fuzz::violated("the fuzzer's folder is restored");
  ::close(home);
  const std::string out_text = contents(out);
  const std::string err_text = contents(err);
  std::fclose(out);
  std::fclose(err);
  reset_progress_for_tests();
  if (process_admission_counter().load() != counter) tesk::fuzz::violated("the admission counter returns");

  if (front) {
    if (status < 0 || status > 2) tesk::fuzz::violated("the front's status");
  } else if (status == 2) {
    if (err_text != kIndexerUsage || !out_text.empty()) tesk::fuzz::violated("status 2 writes the usage text");
  } else if (status == 1) {
    const std::size_t last = err_text.rfind("Error: \"");
    if (last == std::string::npos || (last != 0 && err_text[last - 1] != '\n') || err_text.size() < last + 10 ||
        err_text.compare(err_text.size() - 2, 2, "\"\n") != 0 ||
        err_text.find('\n', last) != err_text.size() - 1) {
      tesk::fuzz::violated("status 1 ends with one Error line");
    }
  } else if (status == 0) {
    check_success(args, out_text);
  } else {
    tesk::fuzz::violated("status 0, 1 or 2");
  }
  return 0;
}
