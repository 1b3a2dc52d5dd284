#pragma once
// The editors the dispatcher routes to that live in modules of their own. Each keeps the editor contract: given
// the dispatcher's stream (writable exactly when a plan was passed) and the decoded plan (null for an inspection),
// it returns its report object or one sentence, and owns every read and write on the stream. Until an editor's
// module is part of the library, the entry here answers one fixed sentence naming that editor.

#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"
#include "taglayer/taglayer.hpp"

namespace tesk::media::stubs {

Result<json::Object> dsf_container_edit(stream::CallerStream& stream, const json::Value* plan);
Result<json::Object> ilst_container_edit(stream::CallerStream& stream, const json::Value* plan);
// file_type: the identified type ("Ape", "Mpc", "WavPack") or the format name "Tak".
Result<json::Object> ape_container_edit(stream::CallerStream& stream, std::string_view file_type,
                                        const json::Value* plan);
// Reads the TAK stream structure and sets the TAK summary keys on the APE editor's report.
Result<json::Object> tak_read_and_summary(stream::CallerStream& stream, json::Object ape_report);

}  // namespace tesk::media::stubs
