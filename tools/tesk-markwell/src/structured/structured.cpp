#include "structured/structured.hpp"

#include <array>

#include "gcf/gcf.hpp"
#include "lib/utf8.hpp"

namespace tesk {

namespace {

// Splits a header line into words at Unicode white space.
std::vector<std::string_view> header_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    pos = utf8::skip_white_space(line, pos);
    if (pos >= line.size()) break;
    std::size_t end = pos;
    while (end < line.size()) {
      std::size_t next = end;
      if (utf8::is_white_space(utf8::next(line, next))) break;
      end = next;
    }
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

bool is_generic_snapshot_header(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = header_words(line);
  if (words.empty() || words.front() != "GCF") return false;
  bool generic = false;
  static constexpr std::array<std::string_view, 5> kRefused = {"delta=", "unchanged=", "session=", "base_root=",
                                                               "new_root="};
  for (std::string_view word : words) {
    if (word == "profile=generic") generic = true;
    for (std::string_view prefix : kRefused) {
      if (word.substr(0, prefix.size()) == prefix) return false;
    }
  }
  return generic;
}

Result<json::Value> decode(std::string_view text, std::uint64_t cap, json::Expect expect) {
  if (text.size() > cap) return fail("Structured input exceeds byte limit");
  TESK_TRY(utf8::validate(text));
  const std::size_t start = utf8::skip_white_space(text);
  const std::string_view rest = text.substr(start);
  if (rest.size() >= 3 && rest.substr(0, 3) == "GCF") {
    if (!is_generic_snapshot_header(rest)) return fail("Expected a complete generic GCF snapshot");
    auto value = gcf::read(rest);
    if (!value.ok()) return value.failure();
    std::string json_text;
    TESK_TRY(json::write_to(*value, json_text));
    if (json_text.size() > cap) return fail("Decoded input exceeds byte limit");
    return json::read(json_text, expect);
  }
  return json::read(text, expect);
}

}  // namespace

Result<json::Value> structured_decode(std::string_view text, std::uint64_t cap) {
  return decode(text, cap, json::Expect::Any);
}

Result<json::Object> structured_decode_object(std::string_view text, std::uint64_t cap) {
  auto value = decode(text, cap, json::Expect::Object);
  if (!value.ok()) return value.failure();
  return std::move(value->as_object());
}

Result<std::string> structured_encode(const json::Value& value, std::uint32_t format) {
  if (format >= 3) return fail("Unknown structured format");
  auto json_text = json::write(value);
  if (!json_text.ok()) return json_text.failure();
  if (json_text->size() > kStructuredOutputCap) return fail("Structured output exceeds byte limit");
  if (format == static_cast<std::uint32_t>(StructuredFormat::Json)) return json_text;
  const bool strict = format == static_cast<std::uint32_t>(StructuredFormat::Gcf);
  auto gcf_text = gcf::write(value);
  if (!gcf_text.ok()) {
    if (strict) return gcf_text.failure();
    return json_text;
  }
  if (gcf_text->size() <= kStructuredOutputCap) {
    auto back = gcf::read(*gcf_text);
    if (back.ok() && *back == value) {
      if (strict || gcf_text->size() < json_text->size()) return gcf_text;
      return json_text;
    }
  }
  if (strict) return fail("GCF output cannot round-trip exactly");
  return json_text;
}

}  // namespace tesk
