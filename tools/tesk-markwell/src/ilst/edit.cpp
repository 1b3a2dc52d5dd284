#include "ilst/ilst.hpp"

namespace tesk::ilst {

namespace {
// Said for every plan until the MP4 save is part of the build.
constexpr const char* kEditorNotBuilt = "The MP4 ilst editor is not available in this build";
}  // namespace

Result<json::Object> ilst_container_edit(stream::CallerStream& stream, const json::Value* plan) {
  if (plan != nullptr) return fail(kEditorNotBuilt);
  auto size = stream.stream_len();
  if (!size) return fail(stream::kStreamFailed);
  WalkState state;
  TESK_TRY(walk_mp4_boxes(stream, 0, *size, 0, state));
  auto atoms = read_ilst_atoms(stream);
  if (!atoms) return atoms.failure();
  auto report = build_ilst_report(*atoms);
  if (!report) return report;
  if (state.unmodeled_child_data) make_report_read_only(*report);
  return report;
}

}  // namespace tesk::ilst
