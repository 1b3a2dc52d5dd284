#include <malloc.h>

#include <string>
#include <vector>

#include "review.hpp"

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // One short run: a tag's large buffers (frame bodies, Base64 text, report text) come and go one after another.
  // Kept in the heap once freed, their pages serve the next one; mapped and unmapped each time, every one of them
  // would fault in fresh.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
  // Arguments stay raw bytes: paths need not be UTF-8.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tesk::cli::run_tag_review(args);
}
