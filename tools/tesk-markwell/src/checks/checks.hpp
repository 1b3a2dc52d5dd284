#pragma once
// The small checks every editor applies to plan values and ID3 frames, so their rules and sentences are the same
// wherever they appear: value lists, custom names, user text frames, terminated text, new pictures, picture
// headers and the strict Base64 of picture data.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::checks {

using id3::ByteView;
using id3::Bytes;

inline constexpr std::size_t kMaxValues = 64;
inline constexpr std::size_t kMaxValueChars = 4096;
inline constexpr std::size_t kMaxCustomNameChars = 128;
inline constexpr std::size_t kMaxPictureDescriptionBytes = 4096;
inline constexpr std::size_t kMaxPictureBytes = 8388608;        // 8 MiB decoded
inline constexpr std::size_t kMaxPictureBase64 = 12582912;      // 12 MiB of Base64 text
inline constexpr std::uint32_t kMaxPictureSide = 4096;
inline constexpr std::uint64_t kMaxPicturePixels = 16000000;
inline constexpr std::uint64_t kMaxPictureType = 20;

inline constexpr std::string_view kCustomNameMessage =
    "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters";
inline constexpr std::string_view kValueMessage = "Each value must contain 1\u20134096 characters and no NUL";
inline constexpr std::string_view kPictureLimitsMessage =
    "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";

// Text cut at its first terminator (a zero pair at an even offset for UTF-16 encodings 1 and 2, a zero byte
// otherwise) and the bytes after the terminator. Both view the input.
struct TerminatedText {
  ByteView text;
  ByteView rest;
};
Result<TerminatedText> split_terminated_text(ByteView bytes, std::uint8_t encoding);

Result<std::vector<std::string>> parse_value_list(const json::Value& value);
// The rule parse_value_list applies to each value: 1 to 4,096 characters, no NUL.
bool value_acceptable(std::string_view value);
// The rule parse_value_list applies to a list of texts (an empty list is valid).
bool value_list_acceptable(const std::vector<std::string>& values);

Status validate_custom_name(std::string_view name);

struct NewPicture {
  std::string mime;
  std::uint8_t picture_type = 0;
  std::string description;
  Bytes data;
};
Result<NewPicture> parse_artwork_entry(const json::Value& entry);

// Reads only the PNG IHDR or the JPEG marker segments up to the first frame header.
bool picture_image_acceptable(ByteView bytes, std::string_view mime);

// A TXXX frame's description and its values joined with U+0000.
struct UserText {
  std::string description;
  std::string values;
};
Result<UserText> parse_user_text_frame(const id3::Id3Frame& frame);

// The joined values of a user text frame (or any NUL-joined list) as a list; "" gives one empty value.
std::vector<std::string> split_joined_values(std::string_view joined);
// Values joined with U+0000 between consecutive ones.
std::string join_values(const std::vector<std::string>& values);

// Standard alphabet with "=" padding. Decoding refuses white space, missing or surplus padding and non-zero
// trailing bits.
std::string base64_encode(ByteView bytes);
Result<Bytes> base64_decode(std::string_view text);

// Unicode helpers on valid UTF-8 text.
std::size_t count_chars(std::string_view text);
// The first max_chars characters.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);
// The text without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);
bool contains_nul(std::string_view text);
// ASCII letters compared without regard to case; other bytes exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b);

}  // namespace tesk::checks
