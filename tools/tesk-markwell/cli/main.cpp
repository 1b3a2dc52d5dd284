#include <string>
#include <vector>

#include "review.hpp"

int main(int argc, char** argv) {
  // Arguments stay raw bytes: paths need not be UTF-8.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tesk::cli::run_tag_review(args);
}
