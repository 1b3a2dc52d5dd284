/*
 * Checks that reads_back_as, the comparing read, gives the same answer as the reference
 * reads_and_equals, which reads the whole text with gcf::read and compares with ==. Random values
 * are written with gcf::write, then tested against themselves and against a neighbour made by
 * perturb. Edited texts, a table of hand-written texts and texts the reader refuses are tested the
 * same way.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gcf/gcf.hpp"
#include "random_json.hpp"

namespace tesk::gcf {
namespace {

// The comparing read must answer exactly what reading the whole value and comparing it would.
bool reads_and_equals(std::string_view text, const json::Value& expected) {
  // A failed read yields false rather than an error, so a text the reader refuses counts as not
  // equal to any value.
  auto value = gcf::read(text);
  return value.ok() && *value == expected;
}

// A value one step away from the given one: a leaf changed or dropped, an item added, or (equal as a value) an
// object's members in another order.
void perturb(json::Value& value, std::mt19937_64& rng) {
  // Two times in three a non-empty container passes the change down to one random child, so edits
  // land at varying depths; scalars and empty containers go straight to the switch.
  if (value.is_array() && !value.as_array().empty() && rng() % 3 != 0) {
    json::Array& items = value.as_array();
    perturb(items[rng() % items.size()], rng);
    return;
  }
  if (value.is_object() && !value.as_object().empty() && rng() % 3 != 0) {
    json::Object& members = value.as_object();
    // Members are reached by position; .second is the member's value.
    perturb(members.at(rng() % members.size()).second, rng);
    return;
  }
  switch (rng() % 4) {
    case 0:
      if (value.is_array() && !value.as_array().empty()) {
        value.as_array().pop_back();
      } else if (value.is_object() && !value.as_object().empty()) {
        // Drops the first member by looking up its key.
        value.as_object().erase(value.as_object().at(0).first);
      } else {
        value = json::Value("changed");
      }
      return;
    case 1:
      if (value.is_array()) {
        value.as_array().emplace_back(nullptr);
      } else if (value.is_object()) {
        value.as_object().set("added key", json::Value(1));
      } else {
        value = json::Value(json::Array{});
      }
      return;
    case 2:
      // Reversing the members of an object with two or more members gives a value that is still
      // equal, which feeds the equal count. An object with one member, or any leaf other than a
      // string, becomes false; a leaf that is already false stays unchanged.
      if (value.is_object() && value.as_object().size() > 1) {
        json::Object reversed;
        const json::Object& members = value.as_object();
        for (std::size_t i = members.size(); i-- > 0;) reversed.append(members.at(i).first, members.at(i).second);
        value = json::Value(std::move(reversed));
      } else if (value.is_string()) {
        value = json::Value(value.as_string() + "x");
      } else {
        value = json::Value(false);
      }
      return;
    default:
      // An unsigned integer becomes -1, and anything else becomes 7.
      value = value.is_uint() ? json::Value(static_cast<std::int64_t>(-1)) : json::Value(std::uint64_t{7});
      return;
  }
}

TEST(GcfReadBack, AgreesWithReadingWholeOnRandomValuesAndTheirNeighbours) {
  test::RandomJson random(20261217);
  std::mt19937_64 rng(11);
  int equal = 0, unequal = 0;
  for (int i = 0; i < 4000; ++i) {
    const json::Value value = random.value();
    auto text = gcf::write(value);
    ASSERT_TRUE(text.ok()) << text.error();
    // The text must first read back as the value it was written from; only then is the neighbour
    // compared.
    ASSERT_TRUE(reads_back_as(*text, value)) << json::to_text(value) << "\n" << *text;
    json::Value near = value;
    perturb(near, rng);
    // The answer from the full read is the reference that reads_back_as must match.
    const bool expected = reads_and_equals(*text, near);
    ASSERT_EQ(reads_back_as(*text, near), expected)
        << json::to_text(value) << "\n" << json::to_text(near) << "\n" << *text;
    ++(expected ? equal : unequal);
  }
  // Both answers must have been exercised, including values that differ only in member order.
  EXPECT_GT(equal, 0);
  EXPECT_GT(unequal, 0);
}

TEST(GcfReadBack, AgreesWithReadingWholeOnEditedTexts) {
  test::RandomJson random(7);
  std::mt19937_64 rng(3);
  // These are the bytes used for insertions and overwrites: GCF punctuation, white space, digits
  // and a few letters.
  static const std::string kBytes = "\n \t|^@.[]{}\":?#=~,-0123456789abc";
  for (int i = 0; i < 3000; ++i) {
    const json::Value value = random.value();
    std::string text = gcf::write(value).value();
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = rng() % text.size();
      const char c = kBytes[rng() % kBytes.size()];
      // Each edit either erases one to three bytes, inserts a byte or overwrites a byte.
      switch (rng() % 3) {
        case 0: text.erase(at, 1 + rng() % 3); break;
        case 1: text.insert(at, 1, c); break;
        default: text[at] = c; break;
      }
    }
    // Comparing against the unedited value means most edits give false, whether the edited text is
    // refused or reads as another value.
    ASSERT_EQ(reads_back_as(text, value), reads_and_equals(text, value)) << json::to_text(value) << "\n" << text;
  }
}

TEST(GcfReadBack, TellsEachShapeOfText) {
  struct Case {
    const char* text;
    const char* expected_json;
    bool holds;
  };
  constexpr const char* kRows = "GCF profile=generic\n## rows [2]{id,name}\n1|a\n2|b\n";
  // "5" against "5.0" checks that an integer and a float of the same size differ; the reordered
  // members of {"b","a"} must still match. Because a=1, a=2 must not equal {"a":2}, a duplicate
  // key cannot be settled by keeping the last member.
  const Case cases[] = {
      {"GCF profile=generic\n", "{}", true},
      {"GCF profile=generic\n", "[]", false},
      {"GCF profile=generic\n=5\n", "5", true},
      {"GCF profile=generic\n=5\n", "5.0", false},
      {"GCF profile=generic\na=1\nb=x\n", "{\"b\":\"x\",\"a\":1}", true},
      {"GCF profile=generic\na=1\nb=x\n", "{\"a\":1}", false},
      {"GCF profile=generic\na=1\n", "{\"a\":1,\"b\":2}", false},
      {"GCF profile=generic\na=1\n", "{\"b\":1}", false},
      {"GCF profile=generic\nlist[3]: 1,2,3\n", "{\"list\":[1,2,3]}", true},
      {"GCF profile=generic\nlist[3]: 1,2,3\n", "{\"list\":[1,2]}", false},
      {"GCF profile=generic\nlist[3]: 1,2,3\n", "{\"list\":[1,2,3,4]}", false},
      {"GCF profile=generic\nlist[3]: 1,2,3\n", "{\"list\":{\"0\":1}}", false},
      {kRows, "{\"rows\":[{\"id\":1,\"name\":\"a\"},{\"id\":2,\"name\":\"b\"}]}", true},
      {kRows, "{\"rows\":[{\"id\":1,\"name\":\"a\"},{\"id\":2,\"name\":\"c\"}]}", false},
      {kRows, "{\"rows\":[{\"id\":1,\"name\":\"a\"}]}", false},
      {"GCF profile=generic\n## [2]{id,name}\n1|a\n2|b\n", "[{\"name\":\"a\",\"id\":1},{\"id\":2,\"name\":\"b\"}]",
       true},
      {"GCF profile=generic\n## [0]\n", "[]", true},
      {"GCF profile=generic\n## [0]\n", "{}", false},
      {"GCF profile=generic\n## inner\n  x=1\n", "{\"inner\":{\"x\":1}}", true},
      {"GCF profile=generic\n## inner\n  x=1\n", "{\"inner\":[1]}", false},
      {"GCF profile=generic\n## inner\n  x=1\n", "{\"inner\":{\"x\":1,\"y\":2}}", false},
      {"GCF profile=generic\na=1\na=2\n", "{\"a\":2}", false},
  };
  for (const Case& c : cases) {
    auto expected = json::read(c.expected_json);
    ASSERT_TRUE(expected.ok()) << c.expected_json;
    EXPECT_EQ(reads_and_equals(c.text, *expected), c.holds) << c.text << " / " << c.expected_json;
    // Both functions are held to the table, so each row checks the full reader as well as the
    // comparing read.
    EXPECT_EQ(reads_back_as(c.text, *expected), c.holds) << c.text << " / " << c.expected_json;
  }
}

TEST(GcfReadBack, RefusesTextsTheReaderRefuses) {
  const json::Value empty{json::Object{}};
  // An empty text, a different profile, tab indentation and the byte 0xFF (never valid in UTF-8)
  // must each give false, even against a value that would otherwise fit.
  EXPECT_FALSE(reads_back_as("", empty));
  EXPECT_FALSE(reads_back_as("GCF profile=graph\n", empty));
  EXPECT_FALSE(reads_back_as("GCF profile=generic\n\tx=1\n", json::Value(json::Object{{"x", json::Value(1)}})));
  EXPECT_FALSE(reads_back_as(std::string_view("GCF profile=generic\na=\xff\n"), empty));
}

}  // namespace
}  // namespace tesk::gcf
