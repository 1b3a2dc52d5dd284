// The DSDIFF editor's entry as the media dispatcher calls it.

#include "dff/dff.hpp"

namespace tesk::dff {

Result<json::Object> dff_container_edit(stream::CallerStream& stream, const json::Value* plan) {
  auto file = dff_parse(stream);
  if (!file) return file.failure();
  auto report = dff_report(*file);
  if (!report || plan == nullptr) return report;
  if (!plan->is_object()) return fail("Edits must be an object");
  return fail("DFF metadata editing is not available in this build");
}

}  // namespace tesk::dff
