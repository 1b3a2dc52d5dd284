#include <string>
#include <vector>

#include "lib/heap_policy.hpp"
#include "review.hpp"

int main(int argc, char** argv) {
  // One short run: a tag's large buffers (frame bodies, Base64 text, report text) come and go one after another.
  tesk::keep_freed_memory_in_heap();
  // Arguments stay raw bytes: paths need not be UTF-8.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tesk::cli::run_tag_review(args);
}
