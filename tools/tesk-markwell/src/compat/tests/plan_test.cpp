/*
 * Tests parse_compatibility_plan on its own. It checks which message a faulty plan gets when
 * several checks could fail, and which encoding each version uses when the plan names none.
 */
#include <gtest/gtest.h>

#include "compat/compat.hpp"

namespace tesk::compat {
namespace {

// A plan and its expected outcome.
struct PlanCase {
  std::string plan;
  std::string message;  // empty: accepted
};

// Unknown keys are reported before the version. The version comes before the encoding, and the
// page before the encoding: "bad" with page 200 gives the page message. The encoding comes before
// the resolutions type. Version and page must be JSON integers, so "4", 4.0, 1.5 and 1e2 are
// refused. Resolution keys must be canonical decimal positions below the frame count, and values
// must be one of the lowercase words accepted below.
TEST(CompatibilityPlan, ChecksRunInTheirFixedOrder) {
  const std::string version = "Choose ID3v2.3 or ID3v2.4";
  const std::string encoding = "Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4";
  const std::string page = "Page must be an integer from 0 to 128";
  const std::string resolution = "Invalid frame resolution";
  const std::vector<PlanCase> cases{
      {R"({})", version},
      {R"({"x":1})", "Unknown compatibility option"},
      {R"({"version":4,"x":1})", "Unknown compatibility option"},
      {R"({"version":"4"})", version},
      {R"({"version":4.0})", version},
      {R"({"version":5})", version},
      {R"({"version":-3})", version},
      {R"({"version":3,"encoding":"utf8"})", encoding},
      {R"({"version":4,"encoding":"UTF8"})", encoding},
      {R"({"version":4,"encoding":8})", "Encoding must be a string"},
      {R"({"version":4,"encoding":"bad","page":200})", page},
      {R"({"version":4,"page":200})", page},
      {R"({"version":4,"page":128})", ""},
      {R"({"version":4,"page":129})", page},
      {R"({"version":4,"page":-1})", page},
      {R"({"version":4,"page":1.5})", page},
      {R"({"version":4,"page":1e2})", page},
      {R"({"version":4,"resolutions":[]})", "Resolutions must be an object"},
      {R"({"version":4,"encoding":"bad","resolutions":[]})", encoding},
      {R"({"version":4,"resolutions":{"01":"drop"}})", resolution},
      {R"({"version":4,"resolutions":{"+1":"drop"}})", resolution},
      {R"({"version":4,"resolutions":{"-1":"drop"}})", resolution},
      {R"({"version":4,"resolutions":{"1 ":"drop"}})", resolution},
      {R"({"version":4,"resolutions":{"":"drop"}})", resolution},
      {R"({"version":4,"resolutions":{"3":"drop"}})", resolution},
      {R"({"version":4,"resolutions":{"99999999999999999999999":"drop"}})", resolution},
      {R"({"version":4,"resolutions":{"1":"Drop"}})", resolution},
      {R"({"version":4,"resolutions":{"1":"auto"}})", resolution},
      {R"({"version":4,"resolutions":{"1":1}})", resolution},
      {R"({"version":3,"encoding":"latin1","resolutions":{"0":"first","2":"archive","1":"drop"}})", ""},
      {R"({"version":4,"encoding":"utf16","resolutions":{"0":"literal","1":"split","2":"reduce"},"page":0})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    auto plan = json::read(c.plan, json::Expect::Object);
    ASSERT_TRUE(plan.ok()) << plan.error();
    // The 3 is the frame count, so only the resolution keys "0", "1" and "2" are valid.
    auto parsed = parse_compatibility_plan(plan->as_object(), 3);
    if (c.message.empty()) {
      EXPECT_TRUE(parsed.ok()) << parsed.error();
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), c.message);
    }
  }
}

// With no encoding key, version 4 picks utf8 (byte 3) and version 3 picks utf16 (byte 1). An
// explicit latin1 gives byte 0. The frame count of 0 does no harm because no resolutions are
// given.
TEST(CompatibilityPlan, EncodingDefaultsToTheVersionsOwn) {
  auto v4 = parse_compatibility_plan(json::Object{{"version", 4}}, 0);
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->encoding_name, "utf8");
  EXPECT_EQ(v4->encoding, 3);
  auto v3 = parse_compatibility_plan(json::Object{{"version", 3}}, 0);
  ASSERT_TRUE(v3.ok());
  EXPECT_EQ(v3->encoding_name, "utf16");
  EXPECT_EQ(v3->encoding, 1);
  auto latin = parse_compatibility_plan(json::Object{{"version", 4}, {"encoding", "latin1"}}, 0);
  ASSERT_TRUE(latin.ok());
  EXPECT_EQ(latin->encoding, 0);
}

}  // namespace
}  // namespace tesk::compat
