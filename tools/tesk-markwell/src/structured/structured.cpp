#include "structured/structured.hpp"

#include <algorithm>
#include <array>

#include "gcf/gcf.hpp"
#include "lib/utf8.hpp"

namespace tesk {

namespace {

bool is_generic_snapshot_header(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = gcf::header_words(line);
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

// The compact JSON text of a value, measured without being kept: its length and how deeply its arrays and
// objects nest (the root container is level 1).
struct JsonShape {
  std::uint64_t bytes = 0;
  int depth = 0;
};

// Fails as the JSON writer would (a non-finite float), at the same value.
Status measure(const json::Value& value, int level, std::string& scratch, JsonShape& shape) {
  if (value.is_array()) {
    shape.depth = std::max(shape.depth, level);
    const json::Array& items = value.as_array();
    shape.bytes += 2 + (items.empty() ? 0 : items.size() - 1);
    for (const json::Value& item : items) TESK_TRY(measure(item, level + 1, scratch, shape));
  } else if (value.is_object()) {
    shape.depth = std::max(shape.depth, level);
    const json::Object& members = value.as_object();
    shape.bytes += 2 + (members.empty() ? 0 : members.size() - 1);
    for (const auto& [key, item] : members) {
      scratch.clear();
      json::write_string(key, scratch);
      shape.bytes += scratch.size() + 1;
      TESK_TRY(measure(item, level + 1, scratch, shape));
    }
  } else {
    scratch.clear();
    TESK_TRY(json::write_to(value, scratch));
    shape.bytes += scratch.size();
  }
  return {};
}

// The JSON reader refuses 128 nested levels.
constexpr int kJsonDepthLimit = 128;

Result<json::Value> decode(std::string_view text, std::uint64_t cap, json::Expect expect) {
  if (text.size() > cap) return fail("Structured input exceeds byte limit");
  TESK_TRY(utf8::validate(text));
  const std::size_t start = utf8::skip_white_space(text);
  const std::string_view rest = text.substr(start);
  if (rest.size() >= 3 && rest.substr(0, 3) == "GCF") {
    if (!is_generic_snapshot_header(rest)) return fail("Expected a complete generic GCF snapshot");
    auto value = gcf::read_valid_utf8(rest, cap);
    if (!value.ok()) return value.failure();
    // The value is taken as its JSON text would read back: measured against the cap, and handed to the JSON
    // reader itself only where that reader refuses it (too deep, or not the object asked for), so its message
    // is the one given. A value it accepts reads back unchanged, so the GCF value is returned as it is.
    std::string scratch;
    JsonShape shape;
    TESK_TRY(measure(*value, 1, scratch, shape));
    if (shape.bytes > cap) return fail("Decoded input exceeds byte limit");
    if (shape.depth < kJsonDepthLimit && (expect == json::Expect::Any || value->is_object())) return value;
    std::string json_text;
    TESK_TRY(json::write_to(*value, json_text));
    value = json::Value();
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
  if (format == static_cast<std::uint32_t>(StructuredFormat::Json)) {
    auto json_text = json::write(value);
    if (!json_text.ok()) return json_text.failure();
    if (json_text->size() > kStructuredOutputCap) return fail("Structured output exceeds byte limit");
    return json_text;
  }
  // The GCF forms need only the JSON text's length, measured without writing it; it is written in the rarer
  // case that it is the answer after all. The GCF text is read back by comparing it with the value as it is
  // read, so no second copy of the value is built: the value and the GCF text are all an encoding holds. The
  // automatic format takes GCF only when it is strictly shorter, so a longer GCF text is never finished nor read
  // back.
  std::string scratch;
  JsonShape shape;
  TESK_TRY(measure(value, 1, scratch, shape));
  if (shape.bytes > kStructuredOutputCap) return fail("Structured output exceeds byte limit");
  const auto json_size = static_cast<std::size_t>(shape.bytes);
  const bool strict = format == static_cast<std::uint32_t>(StructuredFormat::Gcf);
  auto json_answer = [&]() -> Result<std::string> { return json::write(value); };
  auto gcf_text = gcf::write_bounded(value, strict ? kStructuredOutputCap : json_size - 1, json_size);
  if (!gcf_text.ok()) {
    if (strict) return gcf_text.failure();
    return json_answer();
  }
  if (gcf_text->has_value() && gcf::reads_back_as(**gcf_text, value, kStructuredOutputCap)) {
    return std::move(**gcf_text);
  }
  if (strict) return fail("GCF output cannot round-trip exactly");
  return json_answer();
}

}  // namespace tesk
