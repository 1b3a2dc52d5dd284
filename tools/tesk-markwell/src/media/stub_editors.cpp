/*
 * Gives each editor that lives in a module of its own a body that ignores the stream and plan and
 * fails with one sentence naming that editor, without reading or writing the stream.
 */
#include "media/stub_editors.hpp"

namespace tesk::media::stubs {

namespace {
// Builds the shared sentence, for example "The DSF editor is not available in this build".
Failure not_built(const char* editor) { return fail(std::string(editor) + " is not available in this build"); }
}  // namespace

Result<json::Object> dsf_container_edit(stream::CallerStream&, const json::Value*) {
  return not_built("The DSF editor");
}

Result<json::Object> ilst_container_edit(stream::CallerStream&, const json::Value*) {
  return not_built("The MP4 ilst editor");
}

Result<json::Object> ape_container_edit(stream::CallerStream&, std::string_view, const json::Value*) {
  return not_built("The APE editor");
}

Result<json::Object> tak_read_and_summary(stream::CallerStream&, json::Object) {
  return not_built("The TAK reader");
}

}  // namespace tesk::media::stubs
