/*
 * Validates, decodes and encodes UTF-8 and tests scalars against the Unicode White_Space set.
 * validate walks the input, skipping runs of ASCII eight bytes at a time and handing every other
 * position to sequence_at. sequence_at applies the per-lead-byte ranges and reports how many bytes
 * of a broken sequence were still a valid prefix. next, count_scalars and skip_white_space assume
 * already validated text; skip_white_space decodes with next and tests each scalar with
 * is_white_space.
 */
#include "lib/utf8.hpp"

namespace tesk::utf8 {

namespace {

// Length of the valid sequence at pos, or 0 with bad_len = the maximal subpart (>= 1) and incomplete set when the
// text ends inside a valid prefix.
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t& bad_len, bool& incomplete) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  incomplete = false;
  bad_len = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Continuation bytes must be 80–BF. The leads E0, ED, F0 and F4 narrow only the second byte,
  // ruling out overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms; they, bare continuation
  // bytes and F5–FF reach the final branch with bad_len 1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (pos + i >= s.size()) {
      incomplete = true;
      bad_len = i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // bad_len counts the bytes accepted before the failing one, so E2 82 41 fails at i = 2 and
      // reports 2 bytes.
      bad_len = i;
      return 0;
    }
  }
  return need;
}

}  // namespace

Status validate(std::string_view bytes) {
  std::size_t pos = 0;
  const std::size_t n = bytes.size();
  while (pos < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (pos + 8 <= n) {
      unsigned long long word = 0;
      // Every byte lands in the low eight bits, so bit 0x80 of the OR is set exactly when some
      // byte of the block is non-ASCII.
      for (int i = 0; i < 8; ++i) word |= static_cast<unsigned long long>(static_cast<unsigned char>(bytes[pos + i]));
      if (word & 0x80) break;
      pos += 8;
    }
    if (pos >= n) break;
    std::size_t bad_len = 0;
    bool incomplete = false;
    // After a break, the non-ASCII byte and any tail shorter than a block are handled one sequence
    // at a time; sequence_at also accepts an ASCII byte with length 1.
    const std::size_t len = sequence_at(bytes, pos, bad_len, incomplete);
    if (len == 0) {
      // The reported index is the start of the sequence, not the byte that failed.
      if (incomplete) return fail("incomplete utf-8 byte sequence from index " + std::to_string(pos));
      return fail("invalid utf-8 sequence of " + std::to_string(bad_len) + " bytes from index " +
                  std::to_string(pos));
    }
    pos += len;
  }
  return {};
}

bool is_valid(std::string_view bytes) { return validate(bytes).ok(); }

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // In valid text each scalar has exactly one byte outside the 10xxxxxx pattern, so C3 A9 counts
    // once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

char32_t next(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // pos must be below text.size(), and the length comes from the lead byte alone.
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // 0x7F >> len keeps the lead's payload bits (0x1F, 0x0F or 0x07). For C3 A9 this gives 3, then
  // (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x7F >> len);
  std::size_t i = 1;
  for (; i < len && pos + i < text.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  // Never step past the end, even on text that is not valid UTF-8.
  pos += i;
  return cp;
}

// Picks the form by range, so 0x20AC, below 0x10000, becomes E2 82 AC.
void append(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    // Decoding into a copy leaves pos on the first non-space scalar rather than past it.
    std::size_t next_pos = pos;
    if (!is_white_space(next(text, next_pos))) break;
    pos = next_pos;
  }
  return pos;
}

}  // namespace tesk::utf8
