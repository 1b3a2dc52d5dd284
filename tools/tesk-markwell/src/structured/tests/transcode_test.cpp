/*
 * Tests the C entry point structured_transcode, which delivers its output through a callback and a
 * context pointer. Output counts the calls and keeps the last bytes, so a test can check the text
 * and also that a failing call never reached the callback.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/entry.hpp"
#include "tesk_markwell.h"

namespace {

struct Output {
  int calls = 0;
  std::string bytes;
};

// Each call overwrites the stored bytes rather than appending.
void capture(const std::uint8_t* bytes, std::uint64_t len, void* ctx) {
  auto* out = static_cast<Output*>(ctx);
  ++out->calls;
  out->bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(len));
}

bool transcode(std::string_view text, std::uint32_t format, Output& out) {
  return structured_transcode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), format, capture, &out);
}

TEST(StructuredTranscode, ConvertsBothWays) {
  Output gcf;
  ASSERT_TRUE(transcode(R"({"a":[1,2]})", 1, gcf));
  EXPECT_EQ(gcf.calls, 1);
  EXPECT_EQ(gcf.bytes, "GCF profile=generic\na[2]: 1,2\n");
  Output json;
  ASSERT_TRUE(transcode(gcf.bytes, 0, json));
  EXPECT_EQ(json.calls, 1);
  EXPECT_EQ(json.bytes, R"({"a":[1,2]})");
}

TEST(StructuredTranscode, ReturnsFalseWithoutCallingBack) {
  Output out;
  const std::string text = "{}";
  // Null data, zero length and a null callback are each refused.
  EXPECT_FALSE(structured_transcode(nullptr, 2, 0, capture, &out));
  EXPECT_FALSE(structured_transcode(reinterpret_cast<const std::uint8_t*>(text.data()), 0, 0, capture, &out));
  EXPECT_FALSE(structured_transcode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0, nullptr, &out));
  EXPECT_FALSE(transcode(text, 3, out));
  EXPECT_FALSE(transcode("{", 0, out));
  EXPECT_FALSE(transcode("GCF profile=generic\n\tx=1", 0, out));
  EXPECT_FALSE(transcode(R"({"x":1.0})", 1, out));

  std::string huge(67108865, ' ');
  huge[0] = '0';
  // One byte over 64 MiB is refused.
  EXPECT_FALSE(transcode(huge, 0, out));
  huge.pop_back();  // exactly 64 MiB is accepted
  EXPECT_TRUE(transcode(huge, 0, out));
  // Still 1: none of the refusals above called back, so this count also checks them.
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.bytes, "0");

  tesk::testing::force_internal_failure_once();
  EXPECT_FALSE(transcode(text, 0, out));
  EXPECT_EQ(out.calls, 1);
}

}  // namespace
