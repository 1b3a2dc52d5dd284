/*
 * Converts between a version 2.4 recording timestamp and the version 2.3 TYER, TDAT and TIME
 * frames. convert_recording_timestamp splits a value such as "2004-05-07T13:45" into year,
 * day-month and hour-minute. It fails when part of the value would be lost unless reduction is
 * asked for, and collect_timestamp_frames turns those pairs into text frames. merge_recording_time
 * goes the other way: it finds single unflagged TYER, TDAT and optional TIME frames, checks them,
 * and returns the TDRC text with the frame positions the engine folds into it.
 */
#include <array>

#include "compat/compat.hpp"
#include "id3/text.hpp"

namespace tesk::compat {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The caller must ensure at+1 is in range and both characters are digits.
int two_digits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// Every position must be inside value; callers check the size first.
bool digits_at(std::string_view value, std::initializer_list<std::size_t> positions) {
  for (std::size_t p : positions) {
    if (!is_digit(value[p])) return false;
  }
  return true;
}

constexpr std::array<int, 12> kMonthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

// day_month is in TDAT's DDMM order. For example, "2902" is valid for year "2000" (divisible by
// 400) but not for "1900".
bool is_valid_day_month(std::string_view year, std::string_view day_month) {
  if (year.size() != 4 || day_month.size() != 4 || !all_digits(year) || !all_digits(day_month)) return false;
  const int day = two_digits(day_month, 0);
  const int month = two_digits(day_month, 2);
  if (day < 1 || month < 1 || month > 12) return false;
  const int y = two_digits(year, 0) * 100 + two_digits(year, 2);
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // month was checked to be in 1..12, so the index is 0..11.
  const int length = month == 2 && leap ? 29 : kMonthDays[static_cast<std::size_t>(month - 1)];
  return day <= length;
}

bool is_valid_hour_minute(std::string_view hour_minute) {
  return hour_minute.size() == 4 && all_digits(hour_minute) && two_digits(hour_minute, 0) <= 23 &&
         two_digits(hour_minute, 2) <= 59;
}

// For example, "2004-05-07T13:45" gives TYER 2004, TDAT 0705 and TIME 1345. "2004-05" fails unless
// reduce is set, in which case only TYER is returned. With seconds and reduce set, all three pairs
// are returned.
Result<TimestampPairs> convert_recording_timestamp(std::string_view value, bool reduce) {
  if (value.size() < 4 || !all_digits(value.substr(0, 4))) return fail("Invalid recording timestamp");
  TimestampPairs pairs{{"TYER", std::string(value.substr(0, 4))}};
  if (value.size() == 4) return pairs;

  // When reduce is set, this keeps whatever pairs were gathered so far.
  const auto precision_lost = [&]() -> Result<TimestampPairs> {
    if (reduce) return pairs;
    return fail("ID3v2.3 cannot retain this timestamp's complete precision");
  };

  // YYYY-MM-DD
  if (value.size() < 10 || value[4] != '-' || value[7] != '-' || !digits_at(value, {5, 6, 8, 9})) {
    return precision_lost();
  }
  // Reorders YYYY-MM-DD into DDMM.
  std::string day_month{value[8], value[9], value[5], value[6]};
  if (!is_valid_day_month(pairs[0].text, day_month)) return precision_lost();
  pairs.push_back({"TDAT", std::move(day_month)});
  if (value.size() == 10) return pairs;

  // THH:MM
  if (value.size() < 16 || value[10] != 'T' || value[13] != ':' || !digits_at(value, {11, 12, 14, 15})) {
    return precision_lost();
  }
  std::string hour_minute{value[11], value[12], value[14], value[15]};
  if (!is_valid_hour_minute(hour_minute)) return precision_lost();
  pairs.push_back({"TIME", std::move(hour_minute)});
  if (value.size() == 16) return pairs;
  // Anything past minutes, such as seconds, cannot be kept in version 2.3.
  return precision_lost();
}

Result<ConvertedFrames> collect_timestamp_frames(const TimestampPairs& pairs, const ConversionTarget& target) {
  ConvertedFrames frames;
  for (const auto& pair : pairs) {
    auto body = build_text_body(target, pair.text);
    if (!body) return body.failure();
    frames.push_back({pair.id, std::move(*body)});
  }
  return frames;
}

// Only frames with both flag bytes zero count, and a second match gives nothing. The first body
// byte is the encoding.
std::optional<FoundTextValue> find_single_text_value(std::span<const Id3Frame> frames, std::string_view id) {
  const Id3Frame* found = nullptr;
  std::size_t position = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& frame = frames[i];
    if (frame.id != id || frame.flags[0] != 0 || frame.flags[1] != 0) continue;
    if (found != nullptr) return std::nullopt;
    found = &frame;
    position = i;
  }
  if (found == nullptr || found->body.empty()) return std::nullopt;
  const ByteView text = id3::view(found->body).substr(1);
  auto decoded = id3::decode_text_value(text, found->body[0], text);
  if (!decoded) return std::nullopt;
  return FoundTextValue{position, std::move(*decoded)};
}

bool has_explicit_resolution(std::span<const std::size_t> positions, const json::Object& resolutions) {
  for (std::size_t p : positions) {
    if (resolutions.contains(std::to_string(p))) return true;
  }
  return false;
}

// A merge needs exactly one usable TYER and TDAT forming a real date; TIME is optional.
std::optional<MergeDecision> merge_recording_time(std::span<const Id3Frame> frames,
                                                  const json::Object& resolutions) {
  auto year = find_single_text_value(frames, "TYER");
  auto date = find_single_text_value(frames, "TDAT");
  if (!year || !date) return std::nullopt;
  if (!is_valid_day_month(year->text, date->text)) return std::nullopt;
  auto time = find_single_text_value(frames, "TIME");
  // An invalid time keeps the date from merging too: the three frames then convert one by one.
  if (time && !is_valid_hour_minute(time->text)) return std::nullopt;

  std::vector<std::size_t> positions{year->position, date->position};
  if (time) positions.push_back(time->position);
  // An explicit resolution on any of these frames cancels the merge, so each frame follows its own
  // resolution.
  if (has_explicit_resolution(positions, resolutions)) return std::nullopt;

  MergeDecision decision;
  decision.carrier = year->position;
  decision.date = date->position;
  const std::string_view dm = date->text;
  // DDMM becomes YYYY-MM-DD: "2004" with "0705" gives "2004-05-07", and TIME "1345" then appends
  // "T13:45".
  decision.text.append(year->text).append("-").append(dm.substr(2, 2)).append("-").append(dm.substr(0, 2));
  if (time) {
    const std::string_view hm = time->text;
    decision.time = time->position;
    decision.text.append("T").append(hm.substr(0, 2)).append(":").append(hm.substr(2, 2));
  }
  return decision;
}

ConvertedFrames single_tdrc_frame(Bytes body) { return {ConvertedFrame{"TDRC", std::move(body)}}; }

}  // namespace tesk::compat
