#include <csignal>
#include <string>
#include <vector>

#include "lib/heap_policy.hpp"
#include "main/indexer_cli.hpp"

int main(int argc, char** argv) {
  // A build's key lists, tables and map buffers come and go one after another.
  tesk::keep_freed_memory_in_heap();
  // A parent that closes its end of the pipe must not end a watch: writes then fail and are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  return tesk::indexer::run_indexer_main(args);
}
