/*
 * Splits ID3 text at the terminator of its encoding and parses a user text frame body: the
 * encoding byte, a terminated description, then values decoded under the description's byte-order
 * mark and joined with NUL.
 */
#include "checks/checks.hpp"
#include "id3/text.hpp"

namespace tesk::checks {

Result<TerminatedText> split_terminated_text(ByteView bytes, std::uint8_t encoding) {
  const auto at = id3::find_text_terminator(bytes, encoding);
  if (!at) return fail("Missing text terminator");
  const std::size_t unit = id3::terminator_unit(encoding);
  return TerminatedText{bytes.substr(0, *at), bytes.substr(*at + unit)};
}

Result<UserText> parse_user_text_frame(const id3::Id3Frame& frame) {
  if (frame.body.empty()) return fail("Empty user text");
  const std::uint8_t encoding = frame.body[0];
  const ByteView after_encoding = id3::view(frame.body).substr(1);
  auto split = split_terminated_text(after_encoding, encoding);
  if (!split.ok()) return split.failure();
  auto description = id3::decode_text_value(split->text, encoding, split->text);
  if (!description.ok()) return description.failure();
  // The description is passed as mark source, so UTF-16 values without a mark read in its byte
  // order.
  auto values = id3::decode_text_values_with_bom(split->rest, encoding, split->text);
  if (!values.ok()) return values.failure();
  return UserText{std::move(description).value(), join_values(*values)};
}

}  // namespace tesk::checks
