// The ASF editor's entry over the caller's stream.

#include "asf/asf.hpp"

namespace tesk::asf {

Result<json::Object> asf_container_edit(stream::CallerStream& stream, const json::Value* plan) {
  auto file = read_asf_file(stream);
  if (!file) return file.failure();
  if (plan == nullptr) return build_asf_report(*file);
  return fail("ASF edits are not supported yet");
}

}  // namespace tesk::asf
