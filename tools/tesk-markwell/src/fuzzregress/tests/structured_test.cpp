// Findings of fuzz_structured_transcode, replayed from the corpus files kept for them.
#include <gtest/gtest.h>

#include <string>

#include "fuzzregress/fuzz_input.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

namespace tesk::fuzzregress {
namespace {

void keep(const uint8_t* bytes, uint64_t len, void* ctx) {
  static_cast<std::string*>(ctx)->assign(reinterpret_cast<const char*>(bytes), len);
}

// The first byte of a structured_transcode input is the format, the rest the text.
struct Replay {
  bool ok = false;
  std::string out;
  std::vector<char> input;
  std::string_view text;
};

Replay replay(std::string_view name) {
  Replay r;
  r.input = corpus_input(TESK_SOURCE_DIR, "structured_transcode", name);
  EXPECT_FALSE(r.input.empty()) << name;
  if (r.input.empty()) return r;
  r.text = std::string_view(r.input.data() + 1, r.input.size() - 1);
  r.ok = structured_transcode(reinterpret_cast<const uint8_t*>(r.text.data()), r.text.size(),
                              static_cast<uint8_t>(r.input[0]) % 4, keep, &r.out);
  return r;
}

TEST(StructuredFindings, SpacesOnlyLineInNestedObject) {
  // "## " opens a nested object whose next line holds two spaces only; that line was read past its end.
  const Replay r = replay("regress-01-gcf-spaces-line");
  EXPECT_FALSE(r.ok);
  const auto decoded = structured_decode(r.text, kTranscodeInputCap);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().rfind("invalid_line: unexpected content in object body", 0), 0u) << decoded.error();
  // The same line inside a deeper object, followed by more text, is refused the same way.
  EXPECT_FALSE(structured_decode("GCF profile=generic\n## a\n  ## b\n    \n    x=1\n", kTranscodeInputCap).ok());
}

}  // namespace
}  // namespace tesk::fuzzregress
