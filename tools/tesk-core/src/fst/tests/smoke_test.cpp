/*
 * Builds a three-key map in which "a" is a prefix of "ab", opens it, and reads back the value of
 * "ab".
 */
#include <gtest/gtest.h>
#include "fst/fst.hpp"
TEST(Smoke, Builds) {
  std::vector<std::pair<std::string, std::uint64_t>> e = {{"a", 1}, {"ab", 2}, {"b", 3}};
  auto bytes = tesk::fst::build_map(e);
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  auto map = tesk::fst::Map::open(*bytes);
  ASSERT_TRUE(map.ok()) << map.message();
  EXPECT_EQ(*map->get("ab").operator*(), 2u);
}
