/*
 * Writes 5000 random JSON values with gcf::write, reads each one back, and requires equality. The
 * fixed seed makes every run draw the same values, and each failed assertion prints the value, the
 * text and the value read back.
 */
#include <gtest/gtest.h>

#include "gcf/gcf.hpp"
#include "random_json.hpp"

namespace tesk::gcf {
namespace {

TEST(GcfRoundTrip, RandomValuesReadBackEqual) {
  test::RandomJson random(20261216);
  for (int i = 0; i < 5000; ++i) {
    const json::Value value = random.value();
    auto text = gcf::write(value);
    ASSERT_TRUE(text.ok()) << text.error() << "\n" << json::to_text(value);
    auto back = gcf::read(*text);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << json::to_text(value) << "\n" << *text;
    ASSERT_TRUE(*back == value) << json::to_text(value) << "\n" << *text << "\n" << json::to_text(*back);
  }
}

}  // namespace
}  // namespace tesk::gcf
