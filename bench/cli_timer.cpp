// The process timer of cli_bench.sh: starts each program once per file, in interleaved rounds, and measures the
// wall time of every run and, from the kernel's account of the finished child, its page faults. It needs nothing
// beyond the C library, so the benchmark runs on a fresh machine.
//
// Usage: cli_timer ROUNDS LIST -- NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...
//   LIST holds the file names, each ended by a NUL byte; every run gets one file as its last argument.
// Within a round each file is handed to every program in turn, the order turned by one for every file, so a
// change in the machine's load falls on all programs alike. Output, one line per program and round:
//   round NAME MS_PER_FILE FAULTS_PER_RUN
// A run that exits other than 0 stops the timer with its name and status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Program {
  std::string name;
  std::vector<std::string> argv;
  double seconds = 0;
  long faults = 0;
};

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One run of program with file as its last argument; its output goes to /dev/null.
bool run(Program& program, const std::string& file, const posix_spawn_file_actions_t& quiet) {
  std::vector<char*> argv;
  for (std::string& arg : program.argv) argv.push_back(arg.data());
  std::string last = file;
  argv.push_back(last.data());
  argv.push_back(nullptr);
  const double start = now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), environ);
  if (spawned != 0) {
    std::fprintf(stderr, "cli_timer: %s: %s\n", argv[0], std::strerror(spawned));
    return false;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("cli_timer: wait4");
      return false;
    }
  }
  program.seconds += now() - start;
  program.faults += usage.ru_minflt + usage.ru_majflt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cli_timer: %s %s ended with status %d\n", program.name.c_str(), file.c_str(), status);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "Usage: cli_timer ROUNDS LIST -- NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::ifstream list_file(argv[2], std::ios::binary);
  const std::string list((std::istreambuf_iterator<char>(list_file)), std::istreambuf_iterator<char>());
  std::vector<std::string> files;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    files.push_back(list.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::vector<Program> programs;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      programs.emplace_back();
      continue;
    }
    Program& program = programs.back();
    if (program.name.empty()) {
      program.name = argv[i];
    } else {
      program.argv.emplace_back(argv[i]);
    }
  }
  for (const Program& program : programs) {
    if (program.argv.empty()) {
      std::fprintf(stderr, "cli_timer: %s names no program\n", program.name.c_str());
      return 2;
    }
  }
  if (rounds < 1 || files.empty()) {
    std::fprintf(stderr, "cli_timer: nothing to time\n");
    return 2;
  }

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  for (int round = 1; round <= rounds; ++round) {
    for (Program& program : programs) program.seconds = 0, program.faults = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
      for (std::size_t k = 0; k < programs.size(); ++k) {
        if (!run(programs[(f + k) % programs.size()], files[f], quiet)) return 1;
      }
    }
    for (const Program& program : programs) {
      std::printf("%d %s %.4f %.1f\n", round, program.name.c_str(),
                  program.seconds * 1000 / static_cast<double>(files.size()),
                  static_cast<double>(program.faults) / static_cast<double>(files.size()));
    }
    std::fflush(stdout);
  }
  return 0;
}
