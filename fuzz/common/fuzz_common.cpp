#include "fuzz_common.hpp"

#include <cstdio>
#include <cstdlib>

#include "lib/json.hpp"

namespace tesk::fuzz {

void capture(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result,
             std::uint64_t result_len, void* ctx) {
  auto* answer = static_cast<Answer*>(ctx);
  ++answer->calls;
  answer->report.assign(reinterpret_cast<const char*>(report), report_len);
  answer->result.assign(result, result + result_len);
}

void violated(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

bool check_answer(const Answer& answer) {
  if (answer.calls != 1) violated("the result callback must be called exactly once");
  if (answer.report.find('\n') != std::string::npos) violated("a report must be one line");
  auto value = json::read(answer.report, json::Expect::Object);
  if (!value.ok()) violated("a report must be valid JSON");
  const json::Value& ok = value->as_object().get("ok");
  if (!ok.is_bool()) violated("a report must carry ok");
  if (!ok.as_bool() && !answer.result.empty()) violated("a failure carries no result bytes");
  return ok.as_bool();
}

std::pair<std::string_view, std::string_view> split(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t at = all.find("\n--\n");
  if (at == std::string_view::npos) return {all, std::string_view()};
  return {all.substr(0, at), all.substr(at + 4)};
}

}  // namespace tesk::fuzz
