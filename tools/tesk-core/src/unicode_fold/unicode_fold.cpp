#include "unicode_fold/unicode_fold.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "unicode_data/unicode_data.hpp"

namespace tesk::unicode {
namespace {

// A byte that is not part of a valid scalar rides through the code-point list with this mark above its value;
// no table holds such a value and its combining class is 0.
constexpr std::uint32_t kRawByte = 0x80000000u;

constexpr std::uint32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;
constexpr std::uint32_t kLeadingBase = 0x1100, kVowelBase = 0x1161, kTrailingBase = 0x11A7;
constexpr std::uint32_t kVowelCount = 21, kTrailingCount = 28, kSyllablesPerLead = kVowelCount * kTrailingCount;

// Runs of combining marks up to this length are ordered in place; longer ones through a stable sort.
constexpr std::size_t kShortRun = 16;

using CodePoints = std::vector<std::uint32_t>;

// Below these code points no table has a row, so the common Latin text skips the binary searches.
struct TableFloors {
  std::uint32_t decomposition;
  std::uint32_t combining;
};

const TableFloors& floors() {
  static const TableFloors value{canonical_decompositions().front().code_point,
                                 combining_classes().front().code_point};
  return value;
}

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes the scalar at pos and advances pos past it; a byte that does not begin a valid scalar is returned as a
// raw byte and pos advances by one.
std::uint32_t decode_at(std::string_view bytes, std::size_t& pos) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = at(pos);
  const std::size_t left = bytes.size() - pos;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && continuation(at(pos + 1))) {
    const std::uint32_t c = (lead & 0x1Fu) << 6 | (at(pos + 1) & 0x3Fu);
    pos += 2;
    return c;
  }
  if (lead >= 0xE0 && lead <= 0xEF && left >= 3) {
    const std::uint8_t b1 = at(pos + 1), b2 = at(pos + 2);
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    if (b1 >= low && b1 <= high && continuation(b2)) {
      pos += 3;
      return (lead & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
    }
  }
  if (lead >= 0xF0 && lead <= 0xF4 && left >= 4) {
    const std::uint8_t b1 = at(pos + 1), b2 = at(pos + 2), b3 = at(pos + 3);
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (b1 >= low && b1 <= high && continuation(b2) && continuation(b3)) {
      pos += 4;
      return (lead & 0x07u) << 18 | (b1 & 0x3Fu) << 12 | (b2 & 0x3Fu) << 6 | (b3 & 0x3Fu);
    }
  }
  ++pos;
  return kRawByte | lead;
}

void append_decomposition(std::uint32_t c, CodePoints& out) {
  if (c < floors().decomposition || (c & kRawByte) != 0) {
    out.push_back(c);
    return;
  }
  if (c >= kHangulFirst && c <= kHangulLast) {
    const std::uint32_t s = c - kHangulFirst;
    out.push_back(kLeadingBase + s / kSyllablesPerLead);
    out.push_back(kVowelBase + (s % kSyllablesPerLead) / kTrailingCount);
    if (s % kTrailingCount != 0) out.push_back(kTrailingBase + s % kTrailingCount);
    return;
  }
  if (const DecompositionRow* row = canonical_decomposition(c)) {
    for (std::uint32_t mapped : row->mapped) {
      if (mapped == 0) break;
      out.push_back(mapped);
    }
    return;
  }
  out.push_back(c);
}

std::uint32_t class_of(std::uint32_t c) {
  return c < floors().combining || (c & kRawByte) != 0 ? 0 : combining_class(c);
}

// Sorts one run of marks by class; equal classes keep their order.
void order_run(std::uint32_t* run, std::size_t length) {
  if (length <= kShortRun) {
    std::uint32_t classes[kShortRun];
    for (std::size_t i = 0; i < length; ++i) classes[i] = class_of(run[i]);
    for (std::size_t i = 1; i < length; ++i) {
      const std::uint32_t c = run[i], k = classes[i];
      std::size_t j = i;
      for (; j > 0 && classes[j - 1] > k; --j) {
        run[j] = run[j - 1];
        classes[j] = classes[j - 1];
      }
      run[j] = c;
      classes[j] = k;
    }
    return;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed;
  keyed.reserve(length);
  for (std::size_t i = 0; i < length; ++i) keyed.emplace_back(class_of(run[i]), run[i]);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < length; ++i) run[i] = keyed[i].second;
}

void order_marks(CodePoints& list) {
  const std::size_t n = list.size();
  std::size_t i = 0;
  while (i < n) {
    if (class_of(list[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < n && class_of(list[end]) != 0) ++end;
    if (end - i > 1) order_run(list.data() + i, end - i);
    i = end;
  }
}

// Decodes and decomposes; returns whether any raw byte was met.
bool decompose_into(std::string_view bytes, CodePoints& list) {
  list.reserve(bytes.size());
  bool raw = false;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::uint32_t c = decode_at(bytes, pos);
    raw |= (c & kRawByte) != 0;
    append_decomposition(c, list);
  }
  order_marks(list);
  return raw;
}

void encode(std::uint32_t c, std::string& out) {
  if ((c & kRawByte) != 0) {
    out.push_back(static_cast<char>(c & 0xFF));
  } else if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) throw std::logic_error("pinned scalar");
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    throw std::logic_error("pinned scalar");
  }
}

std::string encode_all(const CodePoints& list, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  for (std::uint32_t c : list) encode(c, out);
  return out;
}

// Lowers A to Z into out (sized like text) in one branch-free pass; returns whether every byte was ASCII.
bool fold_ascii(std::string_view text, std::string& out) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    any |= c;
    out[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
  }
  return any < 0x80;
}

std::uint32_t fold_code_point(std::uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return simple_case_fold(c);
}

}  // namespace

std::string canonical_decompose(std::string_view bytes) {
  CodePoints list;
  decompose_into(bytes, list);
  return encode_all(list, bytes.size() + bytes.size() / 2);
}

std::string fold_text(std::string_view text) {
  std::string ascii(text.size(), '\0');
  if (fold_ascii(text, ascii)) return ascii;
  CodePoints decomposed;
  // Decomposing and folding keep scalars scalars; only a byte outside a valid scalar could leave the result
  // invalid, and such bytes are not text.
  if (decompose_into(text, decomposed)) throw std::logic_error("valid Unicode remains valid");
  CodePoints folded;
  folded.reserve(decomposed.size() + decomposed.size() / 4);
  for (std::uint32_t c : decomposed) {
    const std::uint32_t f = fold_code_point(c);
    // What the first pass left needs no second lookup; only a changed code point may decompose again.
    if (f == c) {
      folded.push_back(c);
    } else {
      append_decomposition(f, folded);
    }
  }
  order_marks(folded);
  return encode_all(folded, text.size() + text.size() / 2);
}

}  // namespace tesk::unicode
