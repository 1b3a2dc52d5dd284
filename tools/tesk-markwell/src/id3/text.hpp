#pragma once
// ID3 text: the four encodings named by a frame's leading byte, terminators, byte-order marks that later values
// inherit, and trailing zero characters. Every ID3 module decodes and encodes text only through these functions,
// so their rules and sentences read the same in every report.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"
#include "lib/result.hpp"

namespace tesk::id3 {

// The encoding byte at the start of a text-bearing frame body. Bytes 4 and above are unsupported.
enum class Id3TextEncoding : std::uint8_t { Latin1 = 0, Utf16 = 1, Utf16Be = 2, Utf8 = 3 };

// A text frame body holds at most this many values.
inline constexpr std::size_t kMaxTextValues = 65537;

// Decodes one text: Latin-1, UTF-16 with its mark, UTF-16BE or UTF-8; trailing U+0000 characters are removed.
// The result is valid UTF-8.
Result<std::string> id3_text_decode(ByteView bytes, std::uint8_t encoding);
// id3_text_decode, then Unicode White_Space removed at both ends (U+0000 is not white space).
Result<std::string> id3_text_decode_trimmed(ByteView bytes, std::uint8_t encoding);

// The body of a new text frame: encoding byte and text, no terminator. UTF-8 for ID3v2.4, UTF-16LE with the mark
// FF FE for any other version.
Bytes encode_id3_text(std::string_view text, int target_version);

// The unit of a terminator: 2 for the UTF-16 encodings (1 and 2), else 1.
inline std::size_t terminator_unit(std::uint8_t encoding) { return encoding == 1 || encoding == 2 ? 2 : 1; }

// Position of the first terminator in bytes: a zero pair at an even offset for encodings 1 and 2 (an odd trailing
// byte is never part of one), a zero byte otherwise. nullopt when there is none.
std::optional<std::size_t> find_text_terminator(ByteView bytes, std::uint8_t encoding);

// A COMM body split at its descriptor's terminator. Both views point into the body given to the parser.
struct CommentParts {
  ByteView descriptor;  // without the terminator
  ByteView text;        // everything after the terminator
};
Result<CommentParts> parse_comment_descriptor(ByteView body);

// Decodes one value of a text frame. A UTF-16 value without its own mark borrows the mark at the start of
// first_value (the whole text body, or the value itself for a lone text).
Result<std::string> decode_text_value(ByteView value, std::uint8_t encoding, ByteView first_value);

// Splits a text frame body (after its encoding byte) into its values.
Result<std::vector<std::string>> decode_text_values(ByteView body, std::uint8_t encoding);
// As decode_text_values, but a markless UTF-16 body takes the mark at the start of mark_source (the values after a
// user-defined frame's description inherit its mark).
Result<std::vector<std::string>> decode_text_values_with_bom(ByteView body, std::uint8_t encoding,
                                                             ByteView mark_source);

bool contains_nul_byte(ByteView bytes);
bool contains_nul_byte(std::string_view bytes);

}  // namespace tesk::id3
