// Fuzzes the lrc_process request entry with arbitrary request texts; it never answers with result bytes. A text
// that parses formats back into LRC that parses to the same cues and metadata.
#include <string>

#include "fuzz_common.hpp"

namespace {

tesk::json::Object process(tesk::json::Object request) {
  const std::string text = tesk::json::to_text(tesk::json::Value(std::move(request)));
  return tesk::fuzz::request(lrc_process, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::json::Object parsed = tesk::fuzz::request(lrc_process, data, size);
  if (!parsed.get("ok").as_bool() || !parsed.contains("cues")) return 0;  // refused, or a format answer

  tesk::json::Object format_request;
  format_request.append("action", "format");
  format_request.append("cues", parsed.get("cues"));
  format_request.append("metadata", parsed.get("metadata"));
  const tesk::json::Object formatted = process(std::move(format_request));
  if (!formatted.get("ok").as_bool()) tesk::fuzz::violated("parsed cues and metadata format again");

  tesk::json::Object parse_request;
  parse_request.append("action", "parse");
  parse_request.append("text", formatted.get("text"));
  const tesk::json::Object again = process(std::move(parse_request));
  if (!again.get("ok").as_bool() || !(again.get("cues") == parsed.get("cues")) ||
      !(again.get("metadata") == parsed.get("metadata")) || !(again.get("offsetMs") == parsed.get("offsetMs"))) {
    tesk::fuzz::violated("formatted LRC parses to the same cues and metadata");
  }
  return 0;
}
