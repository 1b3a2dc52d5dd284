// Fuzzes the smart form of filename_request. Input: name `\n--\n` rules JSON `\n--\n` fields JSON `\n--\n` index,
// sent as one smart request (a missing part leaves its key out). A new name is a safe local file name: valid UTF-8
// of at most 240 bytes, not hidden, no edge space or dot, no control or unsafe character, no reserved device name,
// ending in "." and the source extension exactly as sent; the same input answers the same twice.
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "lib/utf8.hpp"

namespace {

std::string request_text(const tesk::fuzz::Buffers& buffers) {
  std::string text = R"({"action":"smart")";
  const char* keys[] = {"name", "rules", "fields", "index"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!buffers.present(i)) break;
    text += ",\"";
    text += keys[i];
    text += "\":";
    const std::string_view part = buffers.parts[i];
    if (i == 0 && tesk::utf8::is_valid(part)) {
      tesk::json::write_string(part, text);
    } else if (i == 0) {
      text += '"';
      text += part;  // not UTF-8: the decoder refuses the request
      text += '"';
    } else {
      text += part;
    }
  }
  return text + "}";
}

bool unsafe(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
         std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

bool reserved(std::string_view stem) {
  std::string_view head = stem.substr(0, stem.find('.'));
  // Trailing white space does not make a device name different.
  for (;;) {
    std::size_t pos = 0, last = std::string_view::npos;
    char32_t c = 0;
    while (pos < head.size()) {
      last = pos;
      c = tesk::utf8::next(head, pos);
    }
    if (last == std::string_view::npos || !tesk::utf8::is_white_space(c)) break;
    head = head.substr(0, last);
  }
  std::string upper(head);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

void check_name(std::string_view source, std::string_view name) {
  if (!tesk::utf8::is_valid(name)) tesk::fuzz::violated("the new name is UTF-8");
  if (name.size() > 240) tesk::fuzz::violated("the new name has at most 240 bytes");
  const std::size_t dot = source.rfind('.');
  if (dot == std::string_view::npos) tesk::fuzz::violated("a named source has an extension");
  const std::string_view suffix = source.substr(dot);
  if (!name.ends_with(suffix) || name.size() == suffix.size()) {
    tesk::fuzz::violated("the new name ends in the source extension as sent");
  }
  const std::string_view stem = name.substr(0, name.size() - suffix.size());
  if (stem.front() == '.' || stem.front() == ' ' || stem.back() == '.' || stem.back() == ' ') {
    tesk::fuzz::violated("the new name has safe edges");
  }
  for (std::size_t pos = 0; pos < stem.size();) {
    if (unsafe(tesk::utf8::next(stem, pos))) tesk::fuzz::violated("the new name holds no unsafe character");
  }
  if (reserved(stem)) tesk::fuzz::violated("the new name is no device name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers buffers = tesk::fuzz::split(data, size, 4);
  const std::string text = request_text(buffers);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const tesk::json::Object report = tesk::fuzz::request(filename_request, bytes, text.size());
  const tesk::json::Object again = tesk::fuzz::request(filename_request, bytes, text.size());
  if (!(report == again)) tesk::fuzz::violated("the same request answers the same twice");
  if (report.get("ok").as_bool()) check_name(buffers.parts[0], report.get("filename").as_string());
  return 0;
}
