#pragma once
// GCF: the compact line-based text form of JSON values (generic profile).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::gcf {

// Writes a value as a complete GCF text, header line included. Fails with the writer's message (an integer
// outside the signed 64-bit range, checked before anything is written).
Result<std::string> write(const json::Value& value);

// The same, but gives up (an empty optional) as soon as the text would exceed limit bytes, so a caller that
// refuses long texts never builds one. expected_size, when known, is the room made for the text at once.
Result<std::optional<std::string>> write_bounded(const json::Value& value, std::size_t limit,
                                                 std::size_t expected_size = 0);

// Values whose compact JSON would exceed this many bytes are refused by default while reading.
inline constexpr std::uint64_t kDefaultDecodedCap = 67108864;

// Reads a complete GCF text (from its header line on). Fails with the reader's message. Tabular sections repeat
// their field names and constants in every row; once those repeats alone exceed decoded_cap bytes the value's
// JSON text would too, and reading stops with "Decoded input exceeds byte limit" rather than building it.
Result<json::Value> read(std::string_view text, std::uint64_t decoded_cap = kDefaultDecodedCap);
// The same for a text whose UTF-8 has already been validated.
Result<json::Value> read_valid_utf8(std::string_view text, std::uint64_t decoded_cap = kDefaultDecodedCap);

// Whether a GCF text reads back as exactly the given value (equal as values: the same kinds and contents, object
// key order aside), found without building the value read: each part is compared with its counterpart and let
// go as soon as it is read. A text the reader refuses holds no value.
bool reads_back_as(std::string_view text, const json::Value& expected,
                   std::uint64_t decoded_cap = kDefaultDecodedCap);

// The words of a header line, split at Unicode white space (the text must be valid UTF-8).
std::vector<std::string_view> header_words(std::string_view line);

}  // namespace tesk::gcf
