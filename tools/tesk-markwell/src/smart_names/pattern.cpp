#include "smart_names/pattern.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace tesk::smart_names {
namespace {

// RE2 has one memory budget for a pattern: two thirds go to the forward program and its two lazy automata (the
// automata share what the program leaves), one third to the reverse program. 6 MiB gives the forward side the 4 MiB
// of a program of up to 2 MiB plus an automaton cache of at least 2 MiB. RE2 refuses a program that outgrows its share
// ("pattern too large - compile failed"); an automaton that fills its cache starts over or hands the search to the
// NFA, which is still linear in the name.
constexpr std::int64_t kEngineMemory = 6 << 20;

constexpr std::string_view kMalformedReplacement = "Use $1, ${name}, or $$ in regex replacement text";

bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

re2::StringPiece piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

}  // namespace

std::string quote_pattern(std::string_view text) { return RE2::QuoteMeta(piece(text)); }

Result<std::string> prepare_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  std::size_t depth = 0;
  bool in_class = false;
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < n && pattern[i + 1] == 'C') {
        return fail(std::string(kPatternRefused) + "\\C matches single bytes and is not allowed");
      }
      if (i + 1 < n && pattern[i + 1] == 'Q') {
        // Everything up to \E (or the end) is literal.
        const std::size_t end = pattern.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? n : end + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      out.append(pattern.substr(i, std::min<std::size_t>(2, n - i)));
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < n && pattern[i + 1] == ':') {
        // A named class such as [:alpha:] inside a class.
        const std::size_t end = pattern.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(pattern.substr(i, end + 2 - i));
          i = end + 2;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out.push_back(c);
      ++i;
      // A ] right after the opening bracket (or after its ^) is a member, not the end.
      if (i < n && pattern[i] == '^') out.push_back(pattern[i++]);
      if (i < n && pattern[i] == ']') out.push_back(pattern[i++]);
      continue;
    }
    if (c == '(') {
      if (++depth > kMaxPatternNesting) {
        return fail(std::string(kPatternRefused) + "groups nest deeper than 64 levels");
      }
      if (pattern.substr(i).starts_with("(?<") && i + 3 < n && pattern[i + 3] != '=' && pattern[i + 3] != '!') {
        out.append("(?P<");
        i += 3;
        continue;
      }
    } else if (c == ')' && depth > 0) {
      --depth;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

Pattern::Pattern(std::unique_ptr<re2::RE2> engine) : engine_(std::move(engine)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

Result<Pattern> Pattern::build(std::string_view find, bool regex, bool match_case) {
  std::string text;
  if (regex) {
    auto prepared = prepare_pattern(find);
    if (!prepared) return prepared.failure();
    text = std::move(*prepared);
  } else {
    text = quote_pattern(find);
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(match_case);
  options.set_max_mem(kEngineMemory);
  options.set_log_errors(false);
  auto engine = std::make_unique<re2::RE2>(piece(text), options);
  if (!engine->ok()) return fail(std::string(kPatternRefused) + engine->error());
  return Pattern(std::move(engine));
}

std::size_t Pattern::group_count() const { return static_cast<std::size_t>(engine_->NumberOfCapturingGroups()) + 1; }

std::size_t Pattern::group_named(std::string_view name) const {
  const std::map<std::string, int>& named = engine_->NamedCapturingGroups();
  const auto found = named.find(std::string(name));
  return found == named.end() ? 0 : static_cast<std::size_t>(found->second);
}

bool Pattern::find(std::string_view text, std::size_t start, Groups& groups) const {
  const std::size_t count = group_count();
  std::vector<re2::StringPiece> found(count);
  if (!engine_->Match(piece(text), start, text.size(), RE2::UNANCHORED, found.data(), static_cast<int>(count))) {
    return false;
  }
  groups.assign(count, std::string_view());
  for (std::size_t g = 0; g < count; ++g) {
    if (found[g].data() != nullptr) groups[g] = std::string_view(found[g].data(), found[g].size());
  }
  return true;
}

Result<Replacement> Replacement::parse(std::string_view text, const Pattern& pattern) {
  Replacement replacement;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) replacement.pieces_.push_back(Piece{std::move(literal), true, 0});
    literal.clear();
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text[i] != '$') {
      literal.push_back(text[i++]);
      continue;
    }
    if (i + 1 >= n) return fail(std::string(kMalformedReplacement));
    if (text[i + 1] == '$') {
      literal.push_back('$');
      i += 2;
      continue;
    }
    const bool braced = text[i + 1] == '{';
    std::size_t j = i + (braced ? 2 : 1);
    const std::size_t run_start = j;
    while (j < n && is_word_byte(text[j])) ++j;
    const std::string_view reference = text.substr(run_start, j - run_start);
    if (reference.empty()) return fail(std::string(kMalformedReplacement));
    if (braced) {
      if (j >= n || text[j] != '}') return fail(std::string(kMalformedReplacement));
      ++j;
    }
    std::size_t group = 0;
    bool known = false;
    if (reference.find_first_not_of("0123456789") == std::string_view::npos) {
      // Digits only: a group number. Nine digits cannot overflow and exceed any pattern's groups.
      if (reference.size() <= 9) {
        for (char d : reference) group = group * 10 + static_cast<std::size_t>(d - '0');
        known = group < pattern.group_count();
      }
    } else {
      group = pattern.group_named(reference);
      known = group != 0;
    }
    if (!known) return fail("Unknown regex capture: " + std::string(reference));
    flush();
    replacement.pieces_.push_back(Piece{{}, false, group});
    i = j;
  }
  flush();
  return replacement;
}

Replacement Replacement::literal(std::string_view text) {
  Replacement replacement;
  if (!text.empty()) replacement.pieces_.push_back(Piece{std::string(text), true, 0});
  return replacement;
}

void Replacement::expand(const Groups& groups, std::string& out) const {
  for (const Piece& piece : pieces_) {
    if (piece.is_literal) {
      out.append(piece.text);
    } else if (piece.group < groups.size()) {
      out.append(groups[piece.group]);
    }
  }
}

}  // namespace tesk::smart_names
