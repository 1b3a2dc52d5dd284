#pragma once
// LRC lyric text: a strict reader that refuses instead of guessing, and a writer whose output the reader takes
// back unchanged. Cue limits match those of a synchronised lyric record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::lrc {

inline constexpr std::size_t kMaxLrcBytes = 262144;  // 256 KiB, read and written
inline constexpr std::size_t kMaxCues = 4096;
inline constexpr std::size_t kMaxTimesPerLine = 4096;
inline constexpr std::size_t kMaxMetadataEntries = 128;
inline constexpr std::size_t kMaxCueTextBytes = 65536;  // per cue and for all cues together
inline constexpr std::size_t kMaxMetadataValueBytes = 1024;
inline constexpr std::size_t kMaxMetadataKeyBytes = 64;

// The LrcParseReport of a UTF-8 text: ok, cues (sorted, stable), metadata, offsetMs, offsetApplied, reordered.
Result<json::Object> lrc_parse(std::string_view text);

// The LRC text of a request object with the members cues and metadata.
Result<std::string> lrc_format(const json::Object& request);

// Checks proposed cues ({time, text} objects in chronological order); the first failure.
Status validate_lrc_cues(const json::Array& cues);

// The milliseconds of the bytes between "[" and "]" ("mm:ss", "mm:ss.f", up to 8 minute digits), or none.
std::optional<std::uint32_t> parse_lrc_timestamp(std::string_view tag);

// At most limit bytes and none of U+0000, U+000A, U+000D.
Status check_lrc_text(std::string_view text, std::size_t limit);

struct LrcMetadataEntry {
  std::string key;
  std::string value;
};
Result<LrcMetadataEntry> check_lrc_metadata_entry(const json::Value& entry);

// The one offset entry's value, none without one; several fail.
Result<std::optional<std::int32_t>> lrc_offset(const json::Array& entries);

}  // namespace tesk::lrc
