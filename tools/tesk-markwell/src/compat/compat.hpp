#pragma once
// Conversion of a leading ID3v2.3/2.4 tag to the other version (or the same one in another text encoding), frame
// by frame under a plan that resolves every frame needing a decision. Text bodies, recording times, the per-frame
// classification, the engine and its paged report.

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

namespace tesk::compat {

using id3::Bytes;
using id3::ByteView;
using id3::Id3Frame;

// The version and text encoding byte every converted text takes.
struct ConversionTarget {
  std::uint8_t version = 4;
  std::uint8_t encoding = 3;
};

// One frame a conversion produces; it is always written with flag bytes 0. Its body is `body` followed by
// `stored`, a part of the source frame's body carried unchanged: a view, valid while the source frame is.
struct ConvertedFrame {
  std::string id;
  Bytes body;
  ByteView stored{};

  std::size_t body_size() const { return body.size() + stored.size(); }
  Bytes whole_body() const;
};
using ConvertedFrames = std::vector<ConvertedFrame>;

// ---- Text bodies --------------------------------------------------------------------------------------------

// Text (valid UTF-8) in encoding 0 (Latin-1), 1 (FF FE then UTF-16LE) or 3 (UTF-8), without terminator. UTF-16BE
// (2) is read but never written.
Result<Bytes> encode_text_value(std::uint8_t encoding, std::string_view text);
// encode_text_value followed by the encoding's terminator.
Result<Bytes> encode_terminated_value(std::uint8_t encoding, std::string_view text);
// The body of a text frame: the target encoding byte and the text; several values come joined with U+0000 so that a
// UTF-16 body carries one mark.
Result<Bytes> build_text_body(const ConversionTarget& target, std::string_view text);

// ---- Recording time -----------------------------------------------------------------------------------------

struct TimestampPair {
  std::string id;  // TYER, TDAT or TIME, in this order
  std::string text;
};
using TimestampPairs = std::vector<TimestampPair>;

Result<TimestampPairs> convert_recording_timestamp(std::string_view value, bool reduce);
Result<ConvertedFrames> collect_timestamp_frames(const TimestampPairs& pairs, const ConversionTarget& target);
bool is_valid_day_month(std::string_view year, std::string_view day_month);
bool is_valid_hour_minute(std::string_view hour_minute);

struct FoundTextValue {
  std::size_t position = 0;
  std::string text;
};
// The one unflagged frame with this identifier and its whole text, or nothing.
std::optional<FoundTextValue> find_single_text_value(std::span<const Id3Frame> frames, std::string_view id);
bool has_explicit_resolution(std::span<const std::size_t> positions, const json::Object& resolutions);

struct MergeDecision {
  std::size_t carrier = 0;  // the TYER frame, where the TDRC frame goes
  std::size_t date = 0;     // the TDAT frame
  std::optional<std::size_t> time;
  std::string text;
};
// Whether TYER/TDAT/TIME of an ID3v2.3 tag become one TDRC frame. Declines, never fails.
std::optional<MergeDecision> merge_recording_time(std::span<const Id3Frame> frames,
                                                  const json::Object& resolutions);
ConvertedFrames single_tdrc_frame(Bytes body);

// ---- Frame classification -----------------------------------------------------------------------------------

// How one frame is carried into the target version under a resolution ("first", "split", "literal", "reduce";
// anything else is the default handling), or the sentence saying why it cannot be. Pure.
// The frames may carry a part of the source frame's body (`ConvertedFrame::stored`): the source must outlive them.
Result<ConvertedFrames> classify_frame_for_target(const Id3Frame& frame, std::uint8_t source_version,
                                                  const ConversionTarget& target, std::string_view resolution);
Result<ConvertedFrames> classify_frame_for_target(const Id3Frame&& frame, std::uint8_t source_version,
                                                  const ConversionTarget& target, std::string_view resolution) = delete;

// An ID3v2.3 genre text ("(4)(9)Live") into its entries, and entries back into one ID3v2.3 genre text.
Result<std::vector<std::string>> parse_legacy_genre(std::string_view value);
Result<std::string> format_legacy_genres(const std::vector<std::string>& entries);

bool frame_id_listed(std::string_view list, std::string_view id);
bool all_four_digit_years(const std::vector<std::string>& values);
bool any_value_has_slash(const std::vector<std::string>& values);

// ---- Conversion engine --------------------------------------------------------------------------------------

inline constexpr std::size_t kPageSize = 512;
inline constexpr std::uint64_t kMaxPage = 128;
inline constexpr std::size_t kReviewLimitChars = 65536;

struct CompatibilityPlan {
  std::uint8_t version = 4;
  std::string encoding_name;  // as given, or the version's default
  std::uint8_t encoding = 3;
  json::Object resolutions;  // keyed by frame index in decimal; a frame without an entry is "auto"
  std::uint64_t page = 0;
};

// Validates a plan against a tag of frame_count frames, in the fixed order of its checks.
Result<CompatibilityPlan> parse_compatibility_plan(const json::Object& plan, std::size_t frame_count);

// The paged report of one conversion; its key order is part of its format.
using CompatibilityReport = json::Object;

struct CompatibilityResult {
  CompatibilityReport report;
  std::optional<Bytes> tag;  // present exactly when the report is ready
};
Result<CompatibilityResult> compat_convert(const id3::Id3FrameWalk& walk, const json::Object& plan);

// The name a text frame must be unique under in the converted tag (TXXX by description), or nothing; from the
// whole frame or from its body.
std::optional<std::string> text_frame_key(std::string_view id, ByteView frame_bytes);
std::optional<std::string> text_body_key(std::string_view id, ByteView body);

// Header (syncsafe size, no flags) and body; no padding, extended header or footer.
inline constexpr std::size_t kTagHeaderSize = 10;
Result<Bytes> build_converted_tag(std::uint8_t version, ByteView body);
// The same in place: tag holds kTagHeaderSize bytes of room, then the body; the header is written into the room.
Status finish_converted_tag(std::uint8_t version, Bytes& tag);

// The text that shows a frame's content to the user in the report.
std::string review_text(const Id3Frame& frame);

}  // namespace tesk::compat
