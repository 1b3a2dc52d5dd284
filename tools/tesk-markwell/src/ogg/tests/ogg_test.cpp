#include <gtest/gtest.h>

#include <string_view>

#include "ogg/ogg.hpp"

namespace tesk::ogg {
namespace {

TEST(OggCrc, CheckValueOfTheDigitString) {
  const std::string_view digits = "123456789";
  EXPECT_EQ(crc32_ogg(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size())), 0x89A1897Fu);
}

}  // namespace
}  // namespace tesk::ogg
