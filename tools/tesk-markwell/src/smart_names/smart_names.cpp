// The smart-name rules: the new name of one file under the rename panel's rules, applied in one fixed order to the
// name without its extension. Each rule value is read when its step comes, so a value of the wrong kind is reported
// only by the step that uses it, and the first failure ends the request.

#include "filename/smart_names.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "checks/checks.hpp"
#include "filename/filename.hpp"
#include "lib/utf8.hpp"
#include "smart_names/pattern.hpp"
#include "unicode_data/unicode_data.hpp"

namespace tesk::smart_names {
namespace {

// The longest source filename accepted, counted in UTF-8 bytes with the extension included; a
// longer one is refused before any rule runs.
constexpr std::size_t kMaxSourceBytes = 1024;
constexpr std::size_t kMaxExtensionBytes = 8;
constexpr std::size_t kMaxRuleTextBytes = 512;
// This bound is checked after find and replace, after prefix and suffix, and after numbering, so
// the character steps and the final checks always work on bounded text.
constexpr std::size_t kMaxWorkingBytes = 4096;
// This limit covers the final name with its full stop and extension, so a 236-byte stem with "mp3"
// is the longest one accepted.
constexpr std::size_t kMaxNameBytes = 240;

// Every key of the rules object must match one of these exactly, so "Find" is refused.
constexpr std::string_view kRuleKeys[] = {"template",    "find",        "replace",     "regex",          "matchCase",
                                          "firstOnly",   "removeFirst", "removeLast",  "removeAt",       "removeCount",
                                          "removeChars", "trimChars",   "trimSide",    "cleanSpacing",   "case",
                                          "insert",      "insertAt",    "prefix",      "suffix",         "numberSide",
                                          "numberStart", "numberStep",  "numberWidth", "numberSeparator"};

constexpr std::string_view kIntermediateTooLong = "Intermediate filename exceeds 4,096 UTF-8 bytes";
constexpr std::string_view kUnsafeName =
    "Name is empty, hidden, has unsafe characters, or starts/ends with a space or dot. Adjust the rules";

using Text = std::u32string;  // the working name between the steps that count characters

// Decodes the text by letting utf8::next advance pos. The byte count reserved is an upper bound,
// because each scalar takes at least one byte.
Text scalars_of(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(utf8::next(text, pos));
  return out;
}

std::string utf8_of(const Text& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) utf8::append(c, out);
  return out;
}

// The values of one request's rules, read by kind when a step asks for them.
class Values {
 public:
  // Holds a reference to the rules object, not a copy, so it must not outlive that object; apply
  // keeps both in one scope.
  explicit Values(const json::Object& rules) : rules_(rules) {}

  // A text rule; absent is empty.
  Result<std::string_view> text(std::string_view key) const {
    const json::Value* value = rules_.find(key);
    if (value == nullptr) return std::string_view();
    if (!value->is_string()) return fail(std::string(key) + " must be text");
    const std::string& text = value->as_string();
    // Size, validity and controls are checked on every read, so an oversized text fails at
    // whichever step reads it first.
    if (text.size() > kMaxRuleTextBytes || !utf8::is_valid(text) || filename::has_control(text)) {
      return fail(std::string(key) + " must contain at most 512 UTF-8 bytes and no controls");
    }
    return std::string_view(text);
  }

  // A flag rule; absent is false, anything but true or false (null too) fails.
  Result<bool> flag(std::string_view key) const {
    const json::Value* value = rules_.find(key);
    if (value == nullptr) return false;
    if (!value->is_bool()) return fail(std::string(key) + " must be true or false");
    return value->as_bool();
  }

  Result<std::uint64_t> count(std::string_view key, std::uint64_t fallback, std::uint64_t maximum) const {
    return read_count(rules_, key, fallback, maximum);
  }

  // A whole non-negative JSON number (2.0 counts, 1.5, -1 and "2" do not) not above its maximum.
  static Result<std::uint64_t> read_count(const json::Object& object, std::string_view key, std::uint64_t fallback,
                                          std::uint64_t maximum) {
    const json::Value* value = object.find(key);
    if (value == nullptr) return fallback;
    auto exceeds = [&] { return fail(std::string(key) + " exceeds " + std::to_string(maximum)); };
    if (value->is_uint()) {
      if (value->as_uint() > maximum) return exceeds();
      return value->as_uint();
    }
    if (value->is_float()) {
      const double d = value->as_float();
      // A float is accepted when it is non-negative and equals its own truncation. std::min caps
      // it at 1e18 before the cast so the conversion stays within uint64_t range. For example, 2.0
      // gives 2, while 1.5 truncates to 1, differs and fails; NaN fails the d >= 0 test.
      if (d >= 0 && d == static_cast<double>(static_cast<std::uint64_t>(std::min(d, 1e18)))) {
        if (d > static_cast<double>(maximum)) return exceeds();
        return static_cast<std::uint64_t>(d);
      }
      // For example, removeFirst 1e300 is reported as exceeding 1024 rather than as the wrong
      // kind.
      if (d > 1e18) return exceeds();  // beyond any maximum, and whole at that size
    }
    return fail(std::string(key) + " must be a whole nonnegative number");
  }

 private:
  const json::Object& rules_;
};

// Step 6: find and replace over the UTF-8 working name.
Status find_and_replace(const Values& rules, std::string& name) {
  // When find is empty the step returns before replace, regex or matchCase is read, so bad values
  // there are never reported.
  auto find = rules.text("find");
  TESK_TRY(find);
  if (find->empty()) return {};
  auto replace_text = rules.text("replace");
  TESK_TRY(replace_text);
  auto regex = rules.flag("regex");
  TESK_TRY(regex);
  auto match_case = rules.flag("matchCase");
  TESK_TRY(match_case);

  auto pattern = Pattern::build(*find, *regex, *match_case);
  TESK_TRY(pattern);
  Replacement replacement = Replacement::literal(*replace_text);
  if (*regex) {
    // The replacement is parsed against the pattern's groups before any search, so an unknown
    // capture fails even when nothing matches.
    auto parsed = Replacement::parse(*replace_text, *pattern);
    TESK_TRY(parsed);
    replacement = std::move(*parsed);
  }

  std::string out;
  Groups groups;
  std::size_t copied = 0;                        // the end of the text copied so far
  std::size_t search = 0;                        // where the next search starts
  std::size_t previous_end = std::string::npos;  // where the last replaced match ended
  // search may equal name.size(), so an empty match at the very end can still be found. The text
  // before search stays visible to the pattern, so ^ sees the whole name.
  while (search <= name.size() && pattern->find(name, search, groups)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - name.data());
    const std::size_t end = start + groups[0].size();
    // For example, "a*" over "baa": the empty match at 0 gives "-". The same empty match at 0 is
    // skipped and the search steps to 1. "aa" from 1 to 3 gives "-". The empty match at 3 is
    // skipped and ends the loop, leaving "-b-".
    if (start == end && start == previous_end) {
      // An empty match where the last match ended is skipped; the search moves on by one character.
      if (start >= name.size()) break;
      search = start;
      // Stepping with utf8::next moves past a whole character, so a later replacement never lands
      // inside a multi-byte sequence.
      utf8::next(name, search);
      continue;
    }
    out.append(name, copied, start - copied);
    replacement.expand(groups, out);
    // This check runs after each expansion, so out stops growing as soon as it passes the bound;
    // the unmatched text already copied counts toward it.
    if (out.size() > kMaxWorkingBytes) return fail("Replacement produces an oversized filename");
    copied = search = previous_end = end;
    // firstOnly is read only after a replacement has been made, so a non-flag value is reported
    // only when something matched.
    auto first_only = rules.flag("firstOnly");
    TESK_TRY(first_only);
    if (*first_only) break;
  }
  out.append(name, copied);
  // Catches a name that passes the bound only with its tail, such as one unmatched character after
  // eight 512-byte replacements.
  if (out.size() > kMaxWorkingBytes) return fail(std::string(kIntermediateTooLong));
  name = std::move(out);
  return {};
}

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// Steps 7 to 13 on the name as characters.
Status edit_characters(const Values& rules, Text& name) {
  auto remove_first = rules.count("removeFirst", 0, 1024);
  TESK_TRY(remove_first);
  auto remove_last = rules.count("removeLast", 0, 1024);
  TESK_TRY(remove_last);
  // Removals count characters. When the two counts cover the whole name it becomes empty; for
  // example, 5 and 5 on the 8-character "Track 01" leave a name the later safety check refuses.
  // Each count is at most 1024, so the sum cannot overflow.
  if (*remove_first + *remove_last >= name.size()) {
    name.clear();
  } else {
    name = name.substr(*remove_first, name.size() - *remove_first - *remove_last);
  }

  auto remove_at = rules.count("removeAt", 1, 1024);
  TESK_TRY(remove_at);
  auto remove_count = rules.count("removeCount", 0, 1024);
  TESK_TRY(remove_count);
  const std::uint64_t position = std::max<std::uint64_t>(*remove_at, 1);
  // removeAt is 1-based and 0 acts as 1. A position past the end removes nothing, and erase stops
  // at the end of the name, so "abcdef" with removeAt 5 and removeCount 9 becomes "abcd".
  if (*remove_count > 0 && position <= name.size()) name.erase(position - 1, *remove_count);

  auto remove_chars = rules.text("removeChars");
  TESK_TRY(remove_chars);
  if (!remove_chars->empty()) {
    const Text removed = scalars_of(*remove_chars);
    std::erase_if(name, [&](char32_t c) { return contains(removed, c); });
  }

  auto trim_chars = rules.text("trimChars");
  TESK_TRY(trim_chars);
  auto trim_side = rules.text("trimSide");
  TESK_TRY(trim_side);
  // An empty trimSide or "both" trims both edges. trimSide is validated even when trimChars is
  // empty, and then nothing is trimmed.
  const bool both = trim_side->empty() || *trim_side == "both";
  if (!both && *trim_side != "start" && *trim_side != "end") return fail("Choose a trim edge");
  const Text trimmed = scalars_of(*trim_chars);
  if (both || *trim_side == "start") {
    std::size_t first = 0;
    while (first < name.size() && contains(trimmed, name[first])) ++first;
    name.erase(0, first);
  }
  if (both || *trim_side == "end") {
    while (!name.empty() && contains(trimmed, name.back())) name.pop_back();
  }

  auto clean_spacing = rules.flag("cleanSpacing");
  TESK_TRY(clean_spacing);
  // Each run of white space becomes one U+0020. A gap is written only before a following character
  // and only after earlier text, so leading and trailing space vanish: "  a   b " becomes "a b".
  if (*clean_spacing) {
    Text joined;
    bool gap = false;
    for (char32_t c : name) {
      if (unicode::is_white_space(c)) {
        gap = !joined.empty();
        continue;
      }
      if (gap) joined.push_back(U' ');
      gap = false;
      joined.push_back(c);
    }
    name = std::move(joined);
  }

  auto case_rule = rules.text("case");
  TESK_TRY(case_rule);
  if (*case_rule == "lower" || *case_rule == "upper" || *case_rule == "title") {
    Text changed;
    changed.reserve(name.size());
    bool word_start = true;
    for (char32_t c : name) {
      const bool upper = *case_rule == "upper" || (*case_rule == "title" && word_start);
      // Full mappings can change the length, so "ß" uppercases to "SS".
      const unicode::CaseMapping mapped = upper ? unicode::full_uppercase(c) : unicode::full_lowercase(c);
      changed.append(mapped.code_points, mapped.code_points + mapped.size);
      // A word starts after any character that is not a letter, a digit or the ASCII apostrophe.
      // So "don't" stays one word and "1st" keeps a lower "s", while U+2019 starts a new word.
      word_start = !unicode::is_alphabetic(c) && !unicode::is_numeric(c) && c != U'\'';
    }
    name = std::move(changed);
  } else if (!case_rule->empty() && *case_rule != "keep") {
    return fail("Choose a case rule");
  }

  auto insert = rules.text("insert");
  TESK_TRY(insert);
  // insertAt is read and bounded even when insert is empty.
  auto insert_at = rules.count("insertAt", 1, 1025);
  TESK_TRY(insert_at);
  if (!insert->empty()) {
    // The 1-based position becomes an index clamped to the name's length, so 0 and 1 insert in
    // front and 99 appends; for "abcd", insertAt 3 gives index 2 and "abXcd".
    const std::size_t index = std::min<std::uint64_t>(std::max<std::uint64_t>(*insert_at, 1) - 1, name.size());
    name.insert(index, scalars_of(*insert));
  }
  return {};
}

// Step 15: the number from the request's index, or nothing when numbering is off.
Status add_number(const Values& rules, const json::Object& request, std::string& name) {
  auto side = rules.text("numberSide");
  TESK_TRY(side);
  // When numbering is off, the step returns before any other numbering value is read, so an
  // out-of-range index goes unreported.
  if (side->empty() || *side == "none") return {};
  if (*side != "prefix" && *side != "suffix") return fail("Choose numbering prefix or suffix");
  auto start = rules.count("numberStart", 1, 999999);
  TESK_TRY(start);
  auto step = rules.count("numberStep", 1, 999999);
  TESK_TRY(step);
  auto index = Values::read_count(request, "index", 0, 127);
  TESK_TRY(index);
  auto width = rules.count("numberWidth", 2, 8);
  TESK_TRY(width);
  auto separator = rules.text("numberSeparator");
  TESK_TRY(separator);

  // The largest possible value, 999999 + 127 × 999999, fits easily in uint64_t. For start 1, step
  // 1 and index 4 the number is 5, which the default width 2 pads to "05".
  std::string number = std::to_string(*start + *index * *step);
  // Padding only: a number longer than the width, such as 1234 at width 3, is kept whole, and
  // width 0 adds nothing.
  if (number.size() < *width) number.insert(0, *width - number.size(), '0');
  name = *side == "prefix" ? number + std::string(*separator) + name : name + std::string(*separator) + number;
  if (name.size() > kMaxWorkingBytes) return fail(std::string(kIntermediateTooLong));
  return {};
}

bool is_safe_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ') {
    return false;
  }
  for (std::size_t pos = 0; pos < name.size();) {
    if (filename::is_unsafe_name_char(utf8::next(name, pos))) return false;
  }
  return true;
}

// The extension and every text rule value view into the request, so the request must outlive the
// call.
Result<json::Object> apply(const json::Object& request) {
  // 1. The source name: one bounded path component.
  const json::Value* source = request.find("name");
  if (source == nullptr || !source->is_string()) return fail("Provide the original filename");
  const std::string& source_name = source->as_string();
  // The byte limit covers the whole name. Refusing both solidus and reverse solidus keeps the name
  // to one path component.
  if (source_name.size() > kMaxSourceBytes || !utf8::is_valid(source_name) || filename::has_control(source_name) ||
      source_name.find_first_of("/\\") != std::string::npos) {
    return fail("Provide one bounded local filename");
  }

  // 2. The extension after the last full stop, kept exactly as written.
  const std::size_t dot = source_name.rfind('.');
  // The last full stop needs text on both sides: ".mp3" has it at 0 and "song." at the end, while
  // ".hidden.mp3" passes with ".hidden" as its stem.
  if (dot == std::string::npos || dot == 0 || dot + 1 == source_name.size()) {
    return fail("An audio extension is required");
  }
  const std::string_view extension = std::string_view(source_name).substr(dot + 1);
  if (extension.size() > kMaxExtensionBytes) return fail("Invalid extension");
  for (char c : extension) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+';
    if (!allowed) return fail("Invalid extension");
  }

  // 3. The rules: an object of known keys.
  const json::Value* rules_value = request.find("rules");
  if (rules_value == nullptr || !rules_value->is_object()) return fail("Provide smart filename rules");
  const json::Object& rules_object = rules_value->as_object();
  // All keys are checked before any step runs, so an unknown key is refused whatever the other
  // rules hold.
  for (const auto& [key, value] : rules_object) {
    if (std::find(std::begin(kRuleKeys), std::end(kRuleKeys), key.view()) == std::end(kRuleKeys)) {
      return fail("Unknown smart filename rule");
    }
  }
  const Values rules(rules_object);

  // 5. The working name: the format rendered by the template renderer, or the stem.
  std::string name;
  auto format = rules.text("template");
  TESK_TRY(format);
  // With a template the source stem is ignored and the renderer builds the name from the request's
  // fields and the source extension; its refusals pass up unchanged.
  if (!format->empty()) {
    json::Object form;
    form.append("template", std::string(*format));
    form.append("fields", request.get("fields"));
    form.append("extension", std::string(extension));
    auto rendered = filename::filename_render(json::Value(std::move(form)));
    TESK_TRY(rendered);
    const std::string& file_name = rendered->get("filename").as_string();
    // Cuts off the rendered name's last full stop and everything after it; without a stop, npos
    // keeps the whole name.
    name = file_name.substr(0, file_name.rfind('.'));
  } else {
    name = source_name.substr(0, dot);
  }

  // 6. Find and replace.
  TESK_TRY(find_and_replace(rules, name));

  // 7-13. Removal, trimming, spacing, case and insertion count characters.
  Text characters = scalars_of(name);
  // The character steps work on scalars so that counts and positions mean characters. The result
  // is encoded back before the byte-based steps.
  TESK_TRY(edit_characters(rules, characters));
  name = utf8_of(characters);

  // 14. Prefix and suffix.
  auto prefix = rules.text("prefix");
  TESK_TRY(prefix);
  auto suffix = rules.text("suffix");
  TESK_TRY(suffix);
  name = std::string(*prefix) + name + std::string(*suffix);
  if (name.size() > kMaxWorkingBytes) return fail(std::string(kIntermediateTooLong));

  // 15. Numbering.
  TESK_TRY(add_number(rules, request, name));

  // 16-18. A safe, unreserved name within 240 bytes with the source extension.
  if (!is_safe_name(name)) return fail(std::string(kUnsafeName));
  // Both checks see only the stem and run after every rule. So ".hidden" with removeFirst 1
  // passes, and "xcon" with removeFirst 1 is refused as "con".
  if (filename::is_reserved_device_name(name)) return fail("Name is reserved on Windows");
  name.push_back('.');
  name.append(extension);
  // The 240-byte bound includes the full stop and the extension.
  if (name.size() > kMaxNameBytes) return fail("Filename exceeds 240 UTF-8 bytes");

  json::Object report;
  report.append("ok", true);
  report.append("filename", std::move(name));
  return report;
}

}  // namespace
}  // namespace tesk::smart_names

namespace tesk::filename {

// A request that is not an object is read as an object with no members, so it fails for want of a
// name.
Result<json::Object> smart_names_apply(const json::Value& request) {
  const json::Object no_keys;
  return smart_names::apply(request.is_object() ? request.as_object() : no_keys);
}

}  // namespace tesk::filename
