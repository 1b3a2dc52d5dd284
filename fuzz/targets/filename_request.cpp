// Fuzzes filename_request with request texts (JSON or GCF). The answer is one line of compact JSON; a name is one
// safe path component with a supported extension; the request's JSON and GCF forms answer alike, and the same
// input gives the same answer twice.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "lib/utf8.hpp"
#include "structured/structured.hpp"

namespace {

// Size bound passed to structured_decode for the fuzz input, and the largest re-encoded request
// that is fed back; a larger encoding is skipped, not compared.
constexpr std::uint64_t kRequestCap = 524288;

// Matched exactly and case-sensitively in check_name, so "song.MP3" counts as supported only for a
// smart request, through is_source_extension.
constexpr std::string_view kExtensions[] = {"mp3",  "flac", "m4a", "m4b",  "mp4", "aac", "wav",  "wave", "aif", "aiff",
                                            "aifc", "ogg",  "oga", "opus", "spx", "ape", "mpc",  "mp+",  "wv",  "wma",
                                            "asf",  "caf",  "dsf", "dff",  "mp2", "ac3", "eac3", "ec3",  "tta", "tak"};

// Feeds the request through the capture callback, lets check_answer vet the answer, and demands an
// empty result, so only the report text is returned for comparison.
std::string answer_text(const std::uint8_t* data, std::size_t size) {
  tesk::fuzz::Answer answer;
  filename_request(data, size, tesk::fuzz::capture, &answer);
  tesk::fuzz::check_answer(answer);
  if (!answer.result.empty()) tesk::fuzz::violated("filename_request answers without result bytes");
  return answer.report;
}

std::string answer_text(std::string_view text) {
  return answer_text(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// C0 controls, DEL and the C1 range 0x80 to 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// A smart request keeps its source's extension, which need only be 1 to 8 ASCII letters, digits or plus signs.
bool is_source_extension(std::string_view extension) {
  return !extension.empty() && extension.size() <= 8 &&
         extension.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+") ==
             std::string_view::npos;
}

void check_name(const std::string& name, bool smart) {
  if (name.size() > 240 || !tesk::utf8::is_valid(name)) tesk::fuzz::violated("a name is UTF-8 of at most 240 bytes");
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = tesk::utf8::next(name, pos);
    if (is_control(c) ||
        (c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)) {
      tesk::fuzz::violated("a name holds no control and no character file names cannot hold");
    }
  }
  // The extension follows the last dot, so "a.tar.mp3" gives "mp3"; a name with no dot fails
  // below.
  const std::size_t dot = name.rfind('.');
  const std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
  const bool supported = std::find(std::begin(kExtensions), std::end(kExtensions), extension) != std::end(kExtensions);
  if (dot == std::string::npos || !(supported || (smart && is_source_extension(extension)))) {
    tesk::fuzz::violated("a name ends in a supported extension (a smart one in its source's)");
  }
  // The stem is everything before the last dot; ".mp3" leaves it empty and fails.
  const std::string_view stem = std::string_view(name).substr(0, dot);
  if (stem.empty() || stem.back() == ' ' || stem.back() == '.') {
    tesk::fuzz::violated("a name does not end in a space or full stop before its suffix");
  }
  // The device check looks at the stem up to its first dot, with trailing white space cut off: for
  // "con .x.mp3" the head is "con ", end stops at 3, and "CON" is refused.
  std::string_view head = stem.substr(0, stem.find('.'));
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < head.size();) {
    if (!tesk::utf8::is_white_space(tesk::utf8::next(head, pos))) end = pos;
  }
  const std::string device = upper_ascii(head.substr(0, end));
  // Only digits 1 to 9 count, so "COM0" passes while "com7" is refused once upper-cased.
  const bool numbered = device.size() == 4 && (device.starts_with("COM") || device.starts_with("LPT")) &&
                        device[3] >= '1' && device[3] <= '9';
  if (device == "CON" || device == "PRN" || device == "AUX" || device == "NUL" || numbered) {
    tesk::fuzz::violated("a name is no reserved device name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const std::string report = answer_text(data, size);
  if (answer_text(data, size) != report) tesk::fuzz::violated("the same request gives the same answer twice");

  // The report must parse as an object whose compact rewrite matches it byte for byte.
  const auto parsed = tesk::json::read(report, tesk::json::Expect::Object);
  if (tesk::json::to_text(*parsed) != report) tesk::fuzz::violated("a report is compact JSON");
  const tesk::json::Object& object = parsed->as_object();
  const bool ok = object.get("ok").as_bool();
  // Exactly two keys, in order: "ok", then "filename" when ok is true or "error" when it is false.
  if (object.size() != 2 || object.at(0).first != "ok" || object.at(1).first != (ok ? "filename" : "error")) {
    tesk::fuzz::violated("a report holds ok, then filename or error");
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tesk::structured_decode(text, kRequestCap);
  // Smart only when the request decodes to an object whose "action" is the string "smart"; such a
  // name may keep its source's extension.
  const bool smart = value.ok() && value->is_object() && value->as_object().get("action").is_string() &&
                     value->as_object().get("action").as_string() == "smart";
  if (ok) check_name(object.get("filename").as_string(), smart);

  // The request's other forms answer alike.
  if (!value.ok()) return 0;
  // Each of the two encodings of the decoded request must give the original input's exact report;
  // an encoding that fails or passes kRequestCap is skipped.
  for (std::uint32_t format : {0u, 1u}) {
    const auto encoded = tesk::structured_encode(*value, format);
    if (!encoded.ok() || encoded->size() > kRequestCap) continue;
    if (answer_text(*encoded) != report) tesk::fuzz::violated("the JSON and GCF forms of a request answer alike");
  }
  return 0;
}
