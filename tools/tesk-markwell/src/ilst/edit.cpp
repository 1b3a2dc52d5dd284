#include "ilst/ilst.hpp"
#include "ilst/plan.hpp"
#include "mp4save/mp4save.hpp"

namespace tesk::ilst {

namespace {
constexpr const char* kReadOnlyEdit =
    "MP4 locale/flags or unmodeled child data require a preserving adapter; original retained";
constexpr const char* kReadbackMismatch = "MP4 native atom readback mismatch; staged stream must not be published";

// Writes the list (each identifier once, as the save stores it) and reads it back. The list read back is compared
// with that merged form: a file holding one identifier twice is stored merged, which is what was meant.
Result<AtomList> save_and_verify(stream::CallerStream& stream, const AtomList& working) {
  if (auto moved = stream.seek(stream::SeekFrom::start(0)); !moved) return moved.failure();
  const AtomList written = rebuild_ilst(working);
  TESK_TRY(mp4save::save_ilst(stream, encode_ilst(written)));
  // Once the save has written, any failure to read the list back means the staged bytes are not what was meant.
  auto back = read_ilst_atoms(stream);
  if (!back || !atom_lists_equal(*back, written)) return fail(kReadbackMismatch);
  return back;
}
}  // namespace

Result<json::Object> ilst_container_edit(stream::CallerStream& stream, const json::Value* plan) {
  auto size = stream.stream_len();
  if (!size) return fail(stream::kStreamFailed);
  WalkState state;
  TESK_TRY(walk_mp4_boxes(stream, 0, *size, 0, state));
  auto atoms = read_ilst_atoms(stream);
  if (!atoms) return atoms.failure();
  AtomList reached = std::move(*atoms);
  if (plan != nullptr) {
    AtomList working = reached;
    TESK_TRY(apply_ilst_plan(*plan, working));
    if (!atom_lists_equal(working, reached)) {
      if (state.unmodeled_child_data) return fail(kReadOnlyEdit);
      auto back = save_and_verify(stream, working);
      if (!back) return back.failure();
      reached = std::move(*back);
    }
  }
  auto report = build_ilst_report(reached);
  if (!report) return report;
  if (state.unmodeled_child_data) make_report_read_only(*report);
  return report;
}

}  // namespace tesk::ilst
