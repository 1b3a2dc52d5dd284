// Writes the Unicode lookup tables of the core library as sorted C++ arrays, from the pinned Unicode Character
// Database files. Run by the build; any surprise in the data (another row count, an unsorted or repeated row, a
// decomposition longer than four code points, a combining class the derived file contradicts) fails the build, so a
// table can never silently differ from the pinned version.
//
// Usage: generate_tables DATA_DIR OUTPUT_FILE

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kCombiningClassRows = 968;
constexpr std::size_t kCanonicalDecompositionRows = 2081;
constexpr std::size_t kSimpleCaseFoldRows = 1512;
constexpr std::size_t kSpecialCasingRows = 103;  // the unconditional rows
constexpr std::size_t kWhiteSpaceCodePoints = 25;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "generate_tables: " << message << "\n";
  std::exit(1);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!text.empty() && text.back() == separator) fields.emplace_back();
  return fields;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::uint32_t hex(const std::string& text) {
  const std::string digits = trim(text);
  if (digits.empty() || digits.size() > 6) die("bad code point '" + text + "'");
  std::uint32_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      die("bad code point '" + text + "'");
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (value > 0x10FFFF) die("code point out of range '" + text + "'");
  return value;
}

std::string hex_literal(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%Xu", value);
  return buffer;
}

struct UnicodeData {
  std::map<std::uint32_t, std::uint32_t> combining_classes;  // non-zero classes only
  std::map<std::uint32_t, std::vector<std::uint32_t>> canonical_mappings;
  std::map<std::uint32_t, std::uint32_t> lowercase;
  std::map<std::uint32_t, std::uint32_t> uppercase;
  std::vector<std::uint32_t> uppercase_letters;
  std::set<std::uint32_t> letters;  // General_Category L* and Nl: the core of Alphabetic
  std::set<std::uint32_t> numbers;  // General_Category N*
};

UnicodeData read_unicode_data(const std::string& path) {
  UnicodeData data;
  std::uint32_t range_start = 0;
  for (const std::string& line : read_lines(path)) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = split(line, ';');
    if (fields.size() != 15) die("UnicodeData.txt row without 15 fields: " + line);
    const std::uint32_t code_point = hex(fields[0]);
    const bool range_first = fields[1].ends_with(", First>");
    const bool range_last = fields[1].ends_with(", Last>");
    // The ranges (ideographs, Hangul syllables, private use, surrogates) have class 0, no mapping and no case.
    if ((range_first || range_last) && (fields[3] != "0" || !fields[5].empty() || !fields[13].empty() ||
                                        fields[2] == "Lu")) {
      die("UnicodeData.txt range with properties the tables would miss: " + line);
    }
    const unsigned long combining_class = std::strtoul(fields[3].c_str(), nullptr, 10);
    if (combining_class > 254) die("bad combining class: " + line);
    if (combining_class != 0) data.combining_classes[code_point] = static_cast<std::uint32_t>(combining_class);
    if (!fields[5].empty() && fields[5][0] != '<') {
      std::vector<std::uint32_t> mapping;
      for (const std::string& part : split(fields[5], ' ')) {
        if (!part.empty()) mapping.push_back(hex(part));
      }
      data.canonical_mappings[code_point] = mapping;
    }
    if (!fields[12].empty()) data.uppercase[code_point] = hex(fields[12]);
    if (!fields[13].empty()) data.lowercase[code_point] = hex(fields[13]);
    if (fields[2] == "Lu") data.uppercase_letters.push_back(code_point);
    // A range row stands for every code point from its First row to its Last row.
    if (range_first) {
      range_start = code_point;
      continue;
    }
    const std::uint32_t first = range_last ? range_start : code_point;
    const bool letter = fields[2].size() == 2 && (fields[2][0] == 'L' || fields[2] == "Nl");
    const bool number = fields[2].size() == 2 && fields[2][0] == 'N';
    for (std::uint32_t c = first; c <= code_point; ++c) {
      if (letter) data.letters.insert(c);
      if (number) data.numbers.insert(c);
    }
  }
  return data;
}

// Every code point listed with the property in a file of "range ; property" rows (PropList.txt and the derived
// property files).
std::set<std::uint32_t> read_property(const std::string& path, const std::string& property) {
  std::set<std::uint32_t> code_points;
  for (const std::string& line : read_lines(path)) {
    const std::string content = trim(line.substr(0, line.find('#')));
    if (content.empty()) continue;
    const std::vector<std::string> fields = split(content, ';');
    if (fields.size() < 2) die(path + " row without 2 fields: " + line);
    if (trim(fields[1]) != property) continue;
    const std::string range = trim(fields[0]);
    const auto dots = range.find("..");
    const std::uint32_t first = hex(range.substr(0, dots));
    const std::uint32_t last = dots == std::string::npos ? first : hex(range.substr(dots + 2));
    if (last < first) die(path + " range backwards: " + line);
    for (std::uint32_t c = first; c <= last; ++c) code_points.insert(c);
  }
  return code_points;
}

// The unconditional rows of UnconditionalCasing.txt: code point -> {lower, upper}, each one to three code points.
struct SpecialCasing {
  std::vector<std::uint32_t> lower;
  std::vector<std::uint32_t> upper;
};

std::map<std::uint32_t, SpecialCasing> read_special_casing(const std::string& path) {
  std::map<std::uint32_t, SpecialCasing> rows;
  auto sequence = [&](const std::string& text) {
    std::vector<std::uint32_t> out;
    for (const std::string& part : split(trim(text), ' ')) {
      if (!part.empty()) out.push_back(hex(part));
    }
    if (out.empty() || out.size() > 3) die("UnconditionalCasing.txt mapping not 1-3 code points: " + text);
    return out;
  };
  for (const std::string& line : read_lines(path)) {
    const std::string content = trim(line.substr(0, line.find('#')));
    if (content.empty()) continue;
    const std::vector<std::string> fields = split(content, ';');
    if (fields.size() < 4) die("UnconditionalCasing.txt row without 4 fields: " + line);
    // A fifth field names the condition or language of a conditional row; those are not the default mapping.
    if (fields.size() > 4 && !trim(fields[4]).empty()) continue;
    const std::uint32_t code_point = hex(fields[0]);
    if (rows.count(code_point)) die("UnconditionalCasing.txt repeats an unconditional row: " + line);
    rows[code_point] = SpecialCasing{sequence(fields[1]), sequence(fields[3])};
  }
  return rows;
}

// Full case mapping rows: the simple mapping of UnicodeData.txt, replaced by the unconditional SpecialCasing row
// where there is one; a row is written only where the mapping is not the code point itself.
std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> full_mapping(
    const std::map<std::uint32_t, std::uint32_t>& simple, const std::map<std::uint32_t, SpecialCasing>& special,
    bool upper) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> rows;
  for (const auto& [c, mapped] : simple) rows[c] = {mapped};
  for (const auto& [c, row] : special) rows[c] = upper ? row.upper : row.lower;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> out;
  for (const auto& [c, mapped] : rows) {
    if (mapped.size() == 1 && mapped[0] == c) continue;
    out.emplace_back(c, mapped);
  }
  return out;
}

// Sorted code points as inclusive ranges.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_of(const std::set<std::uint32_t>& code_points) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t c : code_points) {
    if (!out.empty() && out.back().second + 1 == c) {
      out.back().second = c;
    } else {
      out.emplace_back(c, c);
    }
  }
  return out;
}

void expand(const std::map<std::uint32_t, std::vector<std::uint32_t>>& mappings, std::uint32_t code_point,
            std::vector<std::uint32_t>& out, int depth) {
  if (depth > 8) die("canonical mapping does not terminate");
  const auto found = mappings.find(code_point);
  if (found == mappings.end()) {
    out.push_back(code_point);
    return;
  }
  for (std::uint32_t mapped : found->second) expand(mappings, mapped, out, depth + 1);
}

void check_derived_classes(const std::string& path, const std::map<std::uint32_t, std::uint32_t>& classes) {
  std::map<std::uint32_t, std::uint32_t> derived;
  for (const std::string& line : read_lines(path)) {
    const std::string content = trim(line.substr(0, line.find('#')));
    if (content.empty()) continue;
    const std::vector<std::string> fields = split(content, ';');
    if (fields.size() != 2) die("DerivedCombiningClass.txt row without 2 fields: " + line);
    const std::string range = trim(fields[0]);
    const std::uint32_t value = static_cast<std::uint32_t>(std::strtoul(trim(fields[1]).c_str(), nullptr, 10));
    const auto dots = range.find("..");
    const std::uint32_t first = hex(range.substr(0, dots));
    const std::uint32_t last = dots == std::string::npos ? first : hex(range.substr(dots + 2));
    if (value == 0) continue;
    for (std::uint32_t c = first; c <= last; ++c) derived[c] = value;
  }
  if (derived != classes) die("DerivedCombiningClass.txt contradicts the classes of UnicodeData.txt");
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> read_simple_case_folds(const std::string& path) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
  for (const std::string& line : read_lines(path)) {
    const std::string content = trim(line.substr(0, line.find('#')));
    if (content.empty()) continue;
    const std::vector<std::string> fields = split(content, ';');
    if (fields.size() < 3) die("CaseFolding.txt row without 3 fields: " + line);
    const std::string status = trim(fields[1]);
    if (status != "C" && status != "S") continue;
    const std::vector<std::string> mapped = split(trim(fields[2]), ' ');
    if (mapped.size() != 1) die("simple case fold to more than one code point: " + line);
    rows.emplace_back(hex(fields[0]), hex(mapped[0]));
  }
  return rows;
}

template <class Rows>
void check_strictly_ascending(const Rows& rows, const char* table) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (!(rows[i - 1].first < rows[i].first)) die(std::string(table) + " is not strictly ascending");
  }
}

void check_count(std::size_t count, std::size_t expected, const char* table) {
  if (count != expected) {
    die(std::string(table) + " has " + std::to_string(count) + " rows, expected " + std::to_string(expected));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: generate_tables DATA_DIR OUTPUT_FILE");
  const std::string dir = argv[1];
  const UnicodeData data = read_unicode_data(dir + "/UnicodeData.txt");
  check_derived_classes(dir + "/DerivedCombiningClass.txt", data.combining_classes);

  const std::vector<std::pair<std::uint32_t, std::uint32_t>> classes(data.combining_classes.begin(),
                                                                     data.combining_classes.end());
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> decompositions;
  for (const auto& [code_point, mapping] : data.canonical_mappings) {
    std::vector<std::uint32_t> full;
    for (std::uint32_t mapped : mapping) expand(data.canonical_mappings, mapped, full, 0);
    if (full.empty() || full.size() > 4) die("canonical decomposition of " + hex_literal(code_point) + " is not 1-4");
    decompositions.emplace_back(code_point, full);
  }
  const auto folds = read_simple_case_folds(dir + "/CaseFolding.txt");
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> lowercase(data.lowercase.begin(), data.lowercase.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> uppercase;
  for (std::uint32_t c : data.uppercase_letters) uppercase.emplace_back(c, c);

  check_strictly_ascending(classes, "COMBINING_CLASSES");
  check_strictly_ascending(decompositions, "CANONICAL_DECOMPOSITIONS");
  check_strictly_ascending(folds, "SIMPLE_CASE_FOLDS");
  check_strictly_ascending(lowercase, "SIMPLE_LOWERCASE");
  check_strictly_ascending(uppercase, "UPPERCASE_LETTERS");
  check_count(classes.size(), kCombiningClassRows, "COMBINING_CLASSES");
  check_count(decompositions.size(), kCanonicalDecompositionRows, "CANONICAL_DECOMPOSITIONS");
  check_count(folds.size(), kSimpleCaseFoldRows, "SIMPLE_CASE_FOLDS");

  const auto special = read_special_casing(dir + "/UnconditionalCasing.txt");
  check_count(special.size(), kSpecialCasingRows, "SPECIAL_CASING");
  for (const auto& entry : special) {
    if (!data.letters.count(entry.first)) die("UnconditionalCasing.txt maps a code point that is no letter");
  }
  const auto full_lower = full_mapping(data.lowercase, special, false);
  const auto full_upper = full_mapping(data.uppercase, special, true);
  const std::set<std::uint32_t> white_space = read_property(dir + "/PropList.txt", "White_Space");
  check_count(white_space.size(), kWhiteSpaceCodePoints, "WHITE_SPACE");
  // Alphabetic is derived from the letters, Nl and Other_Alphabetic: the derived file must say the same of
  // UnicodeData.txt's categories, which ties the three files to one version.
  const std::set<std::uint32_t> alphabetic = read_property(dir + "/DerivedCoreProperties.txt", "Alphabetic");
  std::set<std::uint32_t> derived = read_property(dir + "/PropList.txt", "Other_Alphabetic");
  derived.insert(data.letters.begin(), data.letters.end());
  if (derived != alphabetic) die("DerivedCoreProperties.txt Alphabetic contradicts UnicodeData.txt and PropList.txt");

  std::ostringstream out;
  out << "// Generated at build time from the Unicode Character Database 17.0.0 (Unicode License; see\n"
         "// tools/tesk-core/data/unicode-17.0.0/README.md). Do not edit.\n\n";
  out << "constexpr CombiningClassRow kCombiningClasses[] = {\n";
  for (const auto& [c, value] : classes) out << "{" << hex_literal(c) << "," << hex_literal(value) << "},\n";
  out << "};\n\nconstexpr DecompositionRow kCanonicalDecompositions[] = {\n";
  for (const auto& [c, mapping] : decompositions) {
    out << "{" << hex_literal(c) << ",{";
    for (std::size_t i = 0; i < 4; ++i) out << (i ? "," : "") << hex_literal(i < mapping.size() ? mapping[i] : 0);
    out << "}},\n";
  }
  out << "};\n\nconstexpr CodePointMapRow kSimpleCaseFolds[] = {\n";
  for (const auto& [c, folded] : folds) out << "{" << hex_literal(c) << "," << hex_literal(folded) << "},\n";
  out << "};\n\nconstexpr CodePointMapRow kSimpleLowercase[] = {\n";
  for (const auto& [c, lower] : lowercase) out << "{" << hex_literal(c) << "," << hex_literal(lower) << "},\n";
  out << "};\n\nconstexpr std::uint32_t kUppercaseLetters[] = {\n";
  for (const auto& entry : uppercase) out << hex_literal(entry.first) << ",\n";
  out << "};\n";
  for (const auto& [name, rows] :
       {std::pair{"kFullLowercase", &full_lower}, std::pair{"kFullUppercase", &full_upper}}) {
    out << "\nconstexpr CaseMappingRow " << name << "[] = {\n";
    for (const auto& [c, mapped] : *rows) {
      out << "{" << hex_literal(c) << ",{";
      for (std::size_t i = 0; i < 3; ++i) out << (i ? "," : "") << hex_literal(i < mapped.size() ? mapped[i] : 0);
      out << "}},\n";
    }
    out << "};\n";
  }
  for (const auto& [name, set] : {std::pair{"kAlphabetic", &alphabetic}, std::pair{"kNumeric", &data.numbers},
                                  std::pair{"kWhiteSpace", &white_space}}) {
    out << "\nconstexpr CodePointRange " << name << "[] = {\n";
    for (const auto& [first, last] : ranges_of(*set))
      out << "{" << hex_literal(first) << "," << hex_literal(last) << "},\n";
    out << "};\n";
  }

  // Written only when the text changes, so an unchanged table rebuilds nothing.
  const std::string text = out.str();
  {
    std::ifstream old(argv[2], std::ios::binary);
    std::ostringstream previous;
    previous << old.rdbuf();
    if (old && previous.str() == text) return 0;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) die(std::string("cannot write ") + argv[2]);
  return 0;
}
