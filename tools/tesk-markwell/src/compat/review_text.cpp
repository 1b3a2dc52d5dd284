#include <algorithm>

#include "checks/checks.hpp"
#include "compat/compat.hpp"
#include "id3/text.hpp"

namespace tesk::compat {
namespace {

// NUL-joined values one per line. Decoded values hold no U+0000 of their own: it only ever separated them.
std::string as_lines(std::string joined) {
  std::ranges::replace(joined, '\0', '\n');
  return joined;
}

// The readable text of the frame, or nothing when it has none or it does not decode.
std::optional<std::string> decoded_review_text(const Id3Frame& frame) {
  const ByteView body = id3::view(frame.body);
  const std::string_view id = frame.id;
  if (id == "TXXX") {
    auto text = checks::parse_user_text_frame(frame);
    if (!text) return std::nullopt;
    return text->description + "\n" + as_lines(std::move(text->values));
  }
  if ((!id.empty() && id[0] == 'T') || id == "IPLS") {
    if (body.empty()) return std::nullopt;
    auto values = id3::decode_text_values(body.substr(1), body[0]);
    if (!values) return std::nullopt;
    return as_lines(checks::join_values(*values));
  }
  if (id == "COMM" || id == "USLT") {
    auto parts = id3::parse_comment_descriptor(body);  // fails on a body of fewer than 4 bytes
    if (!parts) return std::nullopt;
    auto description = id3::decode_text_value(parts->descriptor, body[0], parts->descriptor);
    auto text = id3::decode_text_value(parts->text, body[0], parts->descriptor);
    if (!description || !text) return std::nullopt;
    return *description + "\n" + *text;
  }
  return std::nullopt;
}

}  // namespace

std::string review_text(const Id3Frame& frame) {
  if (auto text = decoded_review_text(frame)) return std::move(*text);
  return std::to_string(frame.body.size()) + " encoded bytes; original raw frame";
}

}  // namespace tesk::compat
