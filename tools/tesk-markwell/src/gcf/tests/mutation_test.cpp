#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gcf/gcf.hpp"
#include "random_json.hpp"

namespace tesk::gcf {
namespace {

// Texts near valid ones are where a reader's bounds checks matter: every edit must end in a value or a
// message (the sanitizers of the test build catch anything else).
TEST(GcfMutations, EditedTextsReadOrFailCleanly) {
  test::RandomJson random(99);
  std::mt19937_64 rng(5);
  static const std::string kBytes = "\n \t\r|^@.[]{}\":?#=~,-\\u0123456789abc!>+e\xc3\xa9";
  int read = 0;
  for (int i = 0; i < 4000; ++i) {
    auto written = gcf::write(random.value());
    ASSERT_TRUE(written.ok());
    std::string text = std::move(written).value();
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = rng() % text.size();
      const char c = kBytes[rng() % kBytes.size()];
      switch (rng() % 4) {
        case 0: text.erase(at, 1 + rng() % 3); break;
        case 1: text.insert(at, 1, c); break;
        case 2: text[at] = c; break;
        default: text.insert(at, text.substr(rng() % text.size(), rng() % 12)); break;
      }
    }
    auto value = gcf::read(text);
    if (value.ok()) {
      ++read;
    } else {
      EXPECT_FALSE(value.error().empty());
    }
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace tesk::gcf
