#pragma once
// File names made from metadata: the template renderer behind filename_request, the library's only door for file
// names. A request is the template form {template, extension, fields} or, with action "smart", the smart form that
// goes whole to the smart-name rules (smart_names.hpp), which call the template renderer again for their format.
//
// A name this module returns is always one path component: valid UTF-8 of at most 240 bytes ending in "." and one
// of the supported audio extensions, with no control character and none of " * / : < > ? \ | (so never "." or
// ".." and never a NUL), not ending in a space or full stop before its suffix, and never a reserved device name
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), refused here on every platform so names stay portable.
//
// Nothing is kept between calls: the document renders its preview on the interface thread while rename reviews
// render on pool threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::filename {

inline constexpr std::uint64_t kRequestCap = 524288;  // 512 KiB
inline constexpr std::size_t kMaxFormatBytes = 512;
inline constexpr std::size_t kMaxValueBytes = 65536;
inline constexpr std::size_t kMaxScanBytes = 4096;
inline constexpr std::size_t kMaxNameBytes = 240;

// The audio extensions a name may end in, lower case, without the dot.
inline constexpr std::string_view kAudioExtensions[] = {
    "mp3", "flac", "m4a", "m4b", "mp4", "aac", "wav", "wave", "aif", "aiff", "aifc", "ogg",  "oga", "opus", "spx",
    "ape", "mpc",  "mp+", "wv",  "wma", "asf", "caf", "dsf",  "dff", "mp2",  "ac3",  "eac3", "ec3", "tta",  "tak"};

// Renders a request value into {"ok":true,"filename":...} or a failure sentence. A value that is not an object
// renders like an empty object.
Result<json::Object> filename_render(const json::Value& request);

// The field key a placeholder names: one character for a letter code ("a"), the name for a name form ("artist").
// Names match with case.
std::optional<std::string_view> placeholder_field(std::string_view text);

// White space trimmed at both ends, then 1 to 3 ASCII letters or digits, upper-cased (" sc " gives "SC").
std::optional<std::string> normalize_provider_code(std::string_view text);

// U+0000-U+001F and U+007F-U+009F.
constexpr bool is_control(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

// Whether valid UTF-8 text holds a control character.
bool has_control(std::string_view text);

// A control character or one of the nine that file names cannot hold: " * / : < > ? \ |
constexpr bool is_unsafe_name_char(char32_t scalar) {
  return is_control(scalar) || scalar == '"' || scalar == '*' || scalar == '/' || scalar == ':' || scalar == '<' ||
         scalar == '>' || scalar == '?' || scalar == '\\' || scalar == '|';
}

// CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9, judged on the part before the first full stop with white space
// trimmed and ASCII letters raised.
bool is_reserved_device_name(std::string_view name);

}  // namespace tesk::filename
