#pragma once
// Lyric frames of an ID3v2.3/2.4 tag: USLT (one block of text) and SYLT (timed cues) read into records, and a
// proposed list of records turned into frame changes. Reading is strict: a frame that could not be written back
// in the same layout becomes a protected record and its bytes stay untouched.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::lyrics {

inline constexpr std::size_t kMaxLyricRecords = 64;
inline constexpr std::size_t kMaxCues = 4096;
inline constexpr std::size_t kMaxTextBytes = 65536;        // a USLT text, one cue text, all cue texts of a frame
inline constexpr std::size_t kMaxDescriptionBytes = 1024;
inline constexpr std::size_t kMaxLyricBodyBytes = 279552;  // 0x44400

inline constexpr std::string_view kFlaggedReason = "Flagged lyrics are preserved without decoding";
inline constexpr std::string_view kMpegFramesReason = "MPEG-frame timestamps require explicit time conversion";
inline constexpr std::string_view kDuplicateReason =
    "Duplicate language/description records require explicit resolution";

struct LyricCue {
  std::uint32_t time = 0;
  std::string text;
};

// One USLT or SYLT frame as the review reports it. An opaque record carries only its source index, kind and
// reason; the decoded fields are meaningless then.
struct LyricRecord {
  bool synchronized = false;
  bool opaque = false;
  std::string language;
  std::string description;
  std::uint64_t source_index = 0;
  bool read_only = false;
  std::uint8_t timestamp_format = 2;
  std::uint8_t content_type = 0;
  std::vector<LyricCue> cues;
  std::string text;
  std::optional<std::string> reason;

  // The record object with its keys in their fixed order.
  json::Object to_json() const;
};

// Frames are lyric frames when their ID is exactly USLT or SYLT.
bool is_lyric_frame(const id3::Id3Frame& frame);

// Decodes one lyric frame; every failed check yields an opaque record carrying the check's sentence.
LyricRecord read_lyric_frame(const id3::Id3Frame& frame, std::uint64_t source_index, int version);

// The lyrics section of a tag report: {records, writable, limited, recordCount}. Never fails.
json::Object lyrics_records_review(std::span<const id3::Id3Frame> frames, int version);
json::Object lyrics_records_review(const id3::Id3FrameWalk& walk);

// (kind, language, description); absent when any of the three is missing or not a string.
struct LyricIdentity {
  std::string kind;
  std::string language;
  std::string description;
  bool operator==(const LyricIdentity&) const = default;
};
std::optional<LyricIdentity> lyric_identity(const json::Object& record);

Status check_lyric_text(std::string_view text, std::size_t limit);
Status check_lyric_language(std::string_view language);
Result<std::string> lyric_string_field(const json::Object& record, std::string_view key);

// Applies a proposed record list (the __lyrics value) to the reviewed source records of a tag of the given major
// version: the source indexes whose frames go and the new USLT/SYLT frames in proposal order.
Result<id3::FrameChanges> apply_lyrics_edit_list(int version, const json::Array& source, bool writable,
                                                 const json::Value& proposal);

// Reviews the tag itself and applies the proposal to that review.
Result<id3::FrameChanges> edit_lyrics(const id3::Id3FrameWalk& walk, const json::Value& proposal);

}  // namespace tesk::lyrics
