#include <csignal>
#include <string>
#include <vector>

#include "main/indexer_cli.hpp"

int main(int argc, char** argv) {
  // A parent that closes its end of the pipe must not end a watch: writes then fail and are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  return tesk::indexer::run_indexer_main(args);
}
