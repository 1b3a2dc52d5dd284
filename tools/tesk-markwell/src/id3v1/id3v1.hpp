#pragma once
// The 128-byte ID3v1/ID3v1.1 tail: its review, the genre table and the plan that preserves, syncs or removes it.
// Pure functions of their inputs; nothing here reads or writes a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "id3v1/genres.hpp"
#include "lib/entry.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::id3v1 {

inline constexpr std::size_t kTailBytes = 128;
inline constexpr std::uint8_t kNoGenre = 255;

// The table name for 0-191, the empty text for 192-255.
std::string_view id3v1_genre_name(std::uint8_t code);

// The code a genre text stands for: "" is 255; "17", "(17)", "+17" and "rock" are 17; anything else, none.
std::optional<std::uint8_t> parse_id3v1_genre(std::string_view text);

// The Id3v1Report of 0-128 tail bytes; only more than 128 bytes fails. A buffer that is not 128 bytes starting
// "TAG" is the absent form.
Result<json::Object> review_id3v1_tail(std::span<const std::uint8_t> tail);

// Applies an Id3v1Plan to 0-128 tail bytes: the Id3v1PlanReport and the bytes that are to end the file (the
// built tail, the unchanged tail, or none). A plan that cannot be read fails; fields that do not fit are issues
// in a report with ready false and no bytes.
Result<EntryAnswer> apply_id3v1_plan(std::span<const std::uint8_t> tail, const json::Object& plan);

// The texts of an array, or "Field lists must contain strings" at the first other element.
Result<std::vector<std::string>> collect_string_list(const json::Array& values);

// One byte per character; fails for a character above U+00FF. The text must be valid UTF-8.
Result<std::string> encode_latin1(std::string_view text);

}  // namespace tesk::id3v1
