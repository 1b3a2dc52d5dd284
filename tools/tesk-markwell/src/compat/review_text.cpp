#include "checks/checks.hpp"
#include "compat/compat.hpp"
#include "id3/text.hpp"

namespace tesk::compat {
namespace {

std::string joined_lines(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += values[i];
  }
  return out;
}

// The readable text of the frame, or nothing when it has none or it does not decode.
std::optional<std::string> decoded_review_text(const Id3Frame& frame) {
  const ByteView body = id3::view(frame.body);
  const std::string_view id = frame.id;
  if (id == "TXXX") {
    if (body.empty()) return std::nullopt;
    const std::uint8_t e = body[0];
    auto parts = checks::split_terminated_text(body.substr(1), e);
    if (!parts) return std::nullopt;
    auto description = id3::decode_text_value(parts->text, e, parts->text);
    auto values = id3::decode_text_values_with_bom(parts->rest, e, parts->text);
    if (!description || !values) return std::nullopt;
    return *description + "\n" + joined_lines(*values);
  }
  if ((!id.empty() && id[0] == 'T') || id == "IPLS") {
    if (body.empty()) return std::nullopt;
    auto values = id3::decode_text_values(body.substr(1), body[0]);
    if (!values) return std::nullopt;
    return joined_lines(*values);
  }
  if ((id == "COMM" || id == "USLT") && body.size() >= 4) {
    const std::uint8_t e = body[0];
    auto parts = checks::split_terminated_text(body.substr(4), e);
    if (!parts) return std::nullopt;
    auto description = id3::decode_text_value(parts->text, e, parts->text);
    auto text = id3::decode_text_value(parts->rest, e, parts->text);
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
