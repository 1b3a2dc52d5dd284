#pragma once
// Core Audio Format files: the chunk walk and the Information chunk reader, the metadata report over its
// entries, and the editor that rewrites only the Information chunk through the caller's stream. Numbers in the
// file are big-endian. Every other chunk, private entry, untouched entry and the bytes after the entries stay
// byte for byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::caf {

using ChunkType = std::array<char, 4>;

struct CafChunk {
  std::uint64_t offset = 0;  // stream position of the chunk header
  std::uint64_t size = 0;    // data bytes after the header, an all-ones "data" size already resolved
  ChunkType type{};
};

// Keys and values are the stored bytes without their terminators; they are expected, not known, to be UTF-8.
struct CafEntry {
  std::string key;
  std::string value;
  friend bool operator==(const CafEntry&, const CafEntry&) = default;
};

struct CafInformation {
  std::vector<CafEntry> entries;
  std::string tail;  // whatever follows the last entry inside the chunk, kept verbatim
};

struct CafInformationChunk {
  std::size_t chunk_index = 0;  // into CafFile::chunks
  CafInformation content;
};

struct CafFile {
  std::vector<CafChunk> chunks;
  std::optional<CafInformationChunk> information;  // the first Information chunk
  std::vector<std::string> warnings;
  bool read_only = false;
  bool has_midi = false;
};

inline constexpr std::uint64_t kMinFileBytes = 68;
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 30;
inline constexpr std::size_t kMaxChunks = 65536;
inline constexpr std::uint64_t kMaxInformationBytes = std::uint64_t{16} << 20;
inline constexpr std::uint32_t kMaxEntries = 65536;
inline constexpr double kMaxSampleRate = 768000.0;
inline constexpr std::uint32_t kMaxChannels = 64;

inline constexpr std::string_view kInvalidUtf8 = "Invalid CAF UTF-8 retained read only";
inline constexpr std::string_view kPictureSentence = "CAF has no standard embedded-picture field; other chunks are preserved";

// Reader.
Result<CafFile> caf_parse(stream::CallerStream& stream);
Result<std::string> caf_read_span(stream::CallerStream& stream, std::uint64_t offset, std::uint64_t length);
// The bytes from cursor up to the next 0x00; cursor moves past that byte.
Result<std::string> caf_read_string(std::string_view buffer, std::size_t& cursor);
Result<std::string> caf_decode_utf8(std::string_view bytes);
// The data of one Information chunk.
Result<CafInformation> caf_parse_information(std::string_view data);

// Field mapping and report.
struct CafField {
  std::string_view name;
  // Every key carrying the field; the first is written for a new entry.
  std::array<std::string_view, 3> keys;
  std::size_t key_count;
  bool multi_value;
};

inline constexpr std::array<CafField, 22> caf_field_table{{
    {"title", {"title"}, 1, true},
    {"artist", {"artist"}, 1, true},
    {"album", {"album"}, 1, true},
    {"year", {"year", "date"}, 2, false},
    {"track", {"track number", "track", "tracknumber"}, 3, false},
    {"genre", {"genre"}, 1, true},
    {"comment", {"comments", "comment"}, 2, false},
    {"albumArtist", {"ALBUMARTIST"}, 1, true},
    {"composer", {"composer"}, 1, true},
    {"conductor", {"CONDUCTOR"}, 1, true},
    {"lyricist", {"lyricist"}, 1, true},
    {"publisher", {"PUBLISHER"}, 1, true},
    {"copyright", {"copyright"}, 1, false},
    {"language", {"LANGUAGE"}, 1, true},
    {"disc", {"DISCNUMBER"}, 1, false},
    {"isrc", {"ISRC"}, 1, false},
    {"key", {"key signature"}, 1, false},
    {"bpm", {"tempo"}, 1, false},
    {"grouping", {"GROUPING"}, 1, true},
    {"subtitle", {"SUBTITLE"}, 1, true},
    {"catalog", {"CATALOGNUMBER"}, 1, false},
    {"barcode", {"BARCODE"}, 1, false},
}};

inline constexpr std::size_t kReservedNameCount = 26;

const CafField* find_caf_field(std::string_view name);
std::vector<std::string_view> caf_field_keys(const CafField& field);
bool is_reserved_caf_name(std::string_view key);
// The 26 keys of the field table in table order, aliases included.
std::vector<std::string_view> caf_reserved_names();

// Entries, in file order, whose key decodes and is one of the field's keys.
std::vector<const CafEntry*> caf_field_entries(const std::vector<CafEntry>& entries, const CafField& field);
std::vector<std::string> caf_split_value(std::string_view text, bool multi_value);
// The field's current values, or why it cannot be changed.
Result<std::vector<std::string>> caf_field_values(const std::vector<CafEntry>& entries, bool has_midi,
                                                  const CafField& field);
Status caf_check_custom_name(std::string_view name);
// The value-list rule of plans (count, length, no NUL) with its messages, applied to values read from the file.
Status check_value_list(const std::vector<std::string>& values);
// A, ..., Z or any character with the Unicode Uppercase property.
bool is_uppercase_character(char32_t c);

json::Object caf_report(const CafFile& file);

// Edits.
const CafEntry* caf_find_entry(const std::vector<CafEntry>& entries, std::string_view name);
void caf_set_entry(CafInformation& information, std::string_view key, std::string_view value);
Result<std::string> caf_join_values(const std::vector<std::string>& values);
bool caf_same_content(const CafInformation& a, const CafInformation& b);
// Appends the chunk data of an Information content: count, entries, tail.
void append_information_data(const CafInformation& information, std::string& data);

// Inspection (plan == nullptr; the stream is only read) or edit. Returns the report or one sentence.
Result<json::Object> caf_container_edit(stream::CallerStream& stream, const json::Value* plan);

}  // namespace tesk::caf
