/*
 * Exercises the pattern layer behind find and replace: prepare_pattern's rewrite and nesting
 * limit, Pattern::build's refusals and matching, and Replacement's parsing and expansion. A named
 * group written (?<name> becomes (?P<name> only outside escapes, character classes and \Q…\E
 * quotes, and the nesting count skips the same regions. Every refusal starts with "Invalid or
 * oversized pattern: ", followed by the engine's description or a fixed sentence. The matching
 * cases show that group 0 is the whole match, that a group taking no part has a null view, and
 * that text before the start position still counts for anchors.
 */
#include "smart_names/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesk::smart_names {
namespace {

// nested(2) is "((a))", and nested(64) reaches the nesting limit exactly.
std::string nested(std::size_t depth, std::string_view inside = "a") {
  return std::string(depth, '(') + std::string(inside) + std::string(depth, ')');
}

TEST(SmartNamesPattern, PreparationRewritesNamedGroupsOutsideEscapesAndClasses) {
  struct Case {
    std::string pattern;
    std::string prepared;
  };
  // A doubled backslash in these C++ literals is one backslash in the pattern.
  const Case cases[] = {
      {"(?<n>\\d+)", "(?P<n>\\d+)"},
      {"(?<a>x)(?<b>y)", "(?P<a>x)(?P<b>y)"},
      {"\\(?<n>x)", "\\(?<n>x)"},         // escaped parenthesis: a literal, then an optional one
      {"[(?<n>]", "[(?<n>]"},             // inside a class
      {"[]?<](?<n>x)", "[]?<](?P<n>x)"},  // a leading ] is a member; the class ends at the second
      {"[^](](?<n>x)", "[^](](?P<n>x)"},
      {"[[:alpha:](](?<n>x)", "[[:alpha:](](?P<n>x)"},
      {"\\Q(?<n>\\E(?<m>x)", "\\Q(?<n>\\E(?P<m>x)"},
      {"(?<=a)b", "(?<=a)b"},  // look-behind is left for the engine to refuse
      {"(?<!a)b", "(?<!a)b"},
      {"(?P<n>x)", "(?P<n>x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto prepared = prepare_pattern(c.pattern);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_EQ(*prepared, c.prepared);
  }
}

TEST(SmartNamesPattern, NestingIsCountedOnGroupsOnly) {
  EXPECT_TRUE(prepare_pattern(nested(64)).ok());
  auto deep = prepare_pattern(nested(65));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "Invalid or oversized pattern: groups nest deeper than 64 levels");
  // Escaped parentheses, parentheses in classes and quoted text do not nest.
  std::string escaped;
  // A hundred escaped parentheses before a 64-deep group would pass the limit if they were
  // counted.
  for (int i = 0; i < 100; ++i) escaped += "\\(";
  EXPECT_TRUE(prepare_pattern(escaped + nested(64)).ok());
  EXPECT_TRUE(prepare_pattern("[" + std::string(100, '(') + "]" + nested(64)).ok());
  EXPECT_TRUE(prepare_pattern("\\Q" + std::string(100, '(') + "\\E" + nested(64)).ok());
  // Closing groups lower the depth again: siblings do not add up.
  std::string siblings;
  // Ten groups of depth 60 side by side hold 600 parentheses, but never more than 60 are open at
  // once.
  for (int i = 0; i < 10; ++i) siblings += nested(60);
  EXPECT_TRUE(prepare_pattern(siblings).ok());
}

TEST(SmartNamesPattern, BuildRefusesWithTheEngineDescriptionOrOurs) {
  EXPECT_TRUE(Pattern::build(nested(64), true, false).ok());
  struct Case {
    std::string pattern;
    std::string error;  // the whole sentence, or empty to check the prefix only
  };
  // The cases cover an unbalanced open and close, a look-behind, a back-reference, the nesting
  // limit, the single-byte escape and an oversized repetition.
  const Case cases[] = {
      {"(", ""},
      {"a)", ""},
      {"(?<=a)b", ""},
      {"(a)\\1", ""},
      {nested(65), "Invalid or oversized pattern: groups nest deeper than 64 levels"},
      {"a\\Cb", "Invalid or oversized pattern: \\C matches single bytes and is not allowed"},
      {"((((((a{1000}){1000}){1000}){1000}){1000}){1000})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto built = Pattern::build(c.pattern, true, false);
    ASSERT_FALSE(built.ok());
    if (c.error.empty()) {
      // For engine refusals only the prefix is fixed; the size check proves that a description
      // follows it.
      EXPECT_TRUE(built.error().starts_with("Invalid or oversized pattern: ")) << built.error();
      EXPECT_GT(built.error().size(), std::string("Invalid or oversized pattern: ").size());
    } else {
      EXPECT_EQ(built.error(), c.error);
    }
  }
  // Literal mode quotes everything, so none of that refuses.
  EXPECT_TRUE(Pattern::build("(", false, false).ok());
  EXPECT_TRUE(Pattern::build(nested(100), false, false).ok());
}

TEST(SmartNamesPattern, GroupsAndLiteralMatching) {
  auto named = Pattern::build("(?<num>\\d+)-(x)?(?P<rest>.*)", true, true);
  ASSERT_TRUE(named.ok()) << named.error();
  // group_count includes group 0, so three groups give 4.
  EXPECT_EQ(named->group_count(), 4u);
  EXPECT_EQ(named->group_named("num"), 1u);
  EXPECT_EQ(named->group_named("rest"), 3u);
  // "x" names no group and gives 0.
  EXPECT_EQ(named->group_named("x"), 0u);
  Groups groups;
  ASSERT_TRUE(named->find("ab12-cd", 0, groups));
  EXPECT_EQ(groups[0], "12-cd");
  EXPECT_EQ(groups[1], "12");
  EXPECT_EQ(groups[2].data(), nullptr);  // took no part
  EXPECT_EQ(groups[3], "cd");

  auto literal = Pattern::build("a.b", false, false);
  ASSERT_TRUE(literal.ok());
  EXPECT_FALSE(literal->find("axb", 0, groups));
  ASSERT_TRUE(literal->find("xA.Bx", 0, groups));  // case ignored
  EXPECT_EQ(groups[0], "A.B");
  auto exact = Pattern::build("a.b", false, true);
  ASSERT_TRUE(exact.ok());
  EXPECT_FALSE(exact->find("A.B", 0, groups));

  // The text before the start is context: ^ does not match in the middle.
  auto anchored = Pattern::build("^a", true, true);
  ASSERT_TRUE(anchored.ok());
  EXPECT_TRUE(anchored->find("aa", 0, groups));
  // Starting at 1, ^ cannot match, because the character before the start is still seen.
  EXPECT_FALSE(anchored->find("aa", 1, groups));
  // Case folding is Unicode-aware in UTF-8 mode.
  auto umlaut = Pattern::build("ä", false, false);
  ASSERT_TRUE(umlaut.ok());
  EXPECT_TRUE(umlaut->find("xÄy", 0, groups));
}

TEST(SmartNamesPattern, ReplacementReferences) {
  // Searching "abc7" sets group 1 (word) to "abc" and group 2 to "7" for every case below.
  auto pattern = Pattern::build("(?<word>[a-z]+)(\\d)", true, true);
  ASSERT_TRUE(pattern.ok());
  Groups groups;
  ASSERT_TRUE(pattern->find("abc7", 0, groups));
  struct Case {
    std::string text;
    std::string expanded;  // or the failure sentence
    bool ok;
  };
  const std::string malformed = "Use $1, ${name}, or $$ in regex replacement text";
  // An unbraced reference takes the whole run of digits and letters, so "$1st" names capture
  // "1st". "$02" is group 2, and "$$" writes one dollar sign. An over-long number is reported as
  // an unknown capture.
  const Case cases[] = {
      {"#$1", "#abc", true},
      {"$2$1", "7abc", true},
      {"${1}st", "abcst", true},
      {"$word-${word}", "abc-abc", true},
      {"$0", "abc7", true},
      {"$02", "7", true},
      {"$$", "$", true},
      {"$$1", "$1", true},
      {"plain", "plain", true},
      {"", "", true},
      {"$1st", "Unknown regex capture: 1st", false},
      {"$3", "Unknown regex capture: 3", false},
      {"${other}", "Unknown regex capture: other", false},
      {"$99999999999999999999", "Unknown regex capture: 99999999999999999999", false},
      {"$", malformed, false},
      {"a$", malformed, false},
      {"${1", malformed, false},
      {"${}", malformed, false},
      {"${1x", malformed, false},
      {"$-", malformed, false},
      {"${é}", malformed, false},
      {"$ ", malformed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto replacement = Replacement::parse(c.text, *pattern);
    ASSERT_EQ(replacement.ok(), c.ok) << (replacement.ok() ? "" : replacement.error());
    if (!c.ok) {
      EXPECT_EQ(replacement.error(), c.expanded);
      continue;
    }
    std::string out;
    replacement->expand(groups, out);
    EXPECT_EQ(out, c.expanded);
  }
  std::string out;
  // A literal replacement copies every dollar sign and brace exactly as written.
  Replacement::literal("$1${x}$").expand(groups, out);
  EXPECT_EQ(out, "$1${x}$");
}

}  // namespace
}  // namespace tesk::smart_names
