#pragma once
// The find-and-replace patterns of the smart-name rules. This file and pattern.cpp are the only code that sees the
// engine (RE2): an automaton engine, so matching takes time linear in the name whatever the user types; there are no
// back-references and no look-around. A pattern lives for one request and is never shared between threads.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace re2 {
class RE2;
}

namespace tesk::smart_names {

inline constexpr std::size_t kMaxPatternNesting = 64;
inline constexpr std::string_view kPatternRefused = "Invalid or oversized pattern: ";

// The text a user typed, as a pattern that matches it literally.
std::string quote_pattern(std::string_view text);

// The checks and rewrites made before the engine sees a pattern, aware of escapes, \Q...\E and character classes:
// groups nested deeper than 64 levels and the single-byte escape \C (a match could then split a UTF-8 sequence)
// are refused with our own description; "(?<name>" becomes "(?P<name>", which every RE2 release reads.
Result<std::string> prepare_pattern(std::string_view pattern);

// The matched text of one match: element 0 is the whole match, then one per capture group; a group that took no
// part in the match is a null view.
using Groups = std::vector<std::string_view>;

class Pattern {
 public:
  // Builds a pattern in UTF-8 mode: the find text itself when regex is true (after prepare_pattern), else the find
  // text quoted; case is ignored unless match_case. A refusal is "Invalid or oversized pattern: " and the reason.
  static Result<Pattern> build(std::string_view find, bool regex, bool match_case);

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  // The number of groups, group 0 (the whole match) included.
  std::size_t group_count() const;
  // The number of the named group, or 0 when the pattern has no group of that name.
  std::size_t group_named(std::string_view name) const;

  // The leftmost-first match in text that starts at or after byte position start (a character boundary); the text
  // before start still counts as context for ^, \b and the like. False when there is none.
  bool find(std::string_view text, std::size_t start, Groups& groups) const;

 private:
  explicit Pattern(std::unique_ptr<re2::RE2> engine);
  std::unique_ptr<re2::RE2> engine_;
};

// A replacement text read once and expanded for every match: literal pieces and group numbers.
class Replacement {
 public:
  // Reads a regular-expression replacement: $$ is a dollar sign; $name, $12, ${name} and ${12} refer to groups,
  // an unbraced name being the longest run of ASCII letters, digits and low lines. A reference that names no group
  // fails with "Unknown regex capture: " and the reference; any other dollar sign fails with
  // "Use $1, ${name}, or $$ in regex replacement text".
  static Result<Replacement> parse(std::string_view text, const Pattern& pattern);
  // The text taken literally, dollar signs included.
  static Replacement literal(std::string_view text);

  void expand(const Groups& groups, std::string& out) const;

 private:
  struct Piece {
    std::string text;  // the literal text
    bool is_literal = true;
    std::size_t group = 0;  // the group, when not literal
  };
  std::vector<Piece> pieces_;
};

}  // namespace tesk::smart_names
