#pragma once
// UTF-8 primitives shared by the codec and the format modules.

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tesk::utf8 {

// Validates with the Unicode maximal-subpart rule. Messages: "invalid utf-8 sequence of N bytes from index I",
// or "incomplete utf-8 byte sequence from index I" when the text ends inside a valid prefix.
Status validate(std::string_view bytes);
bool is_valid(std::string_view bytes);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Decodes the scalar at pos of valid UTF-8 text and advances pos.
char32_t next(std::string_view text, std::size_t& pos);

void append(char32_t scalar, std::string& out);

// The Unicode White_Space property.
bool is_white_space(char32_t scalar);

// Skips leading White_Space characters of valid UTF-8 text and returns the position of the first other one.
std::size_t skip_white_space(std::string_view text, std::size_t pos = 0);

}  // namespace tesk::utf8
