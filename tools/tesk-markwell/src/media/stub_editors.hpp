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

// The native comment block of a FLAC or Ogg file, as the Vorbis comment editor reads it.
struct VorbisCommentBlock {};
Result<VorbisCommentBlock> read_vorbis_comments(stream::CallerStream& stream, taglayer::FileType type);
Result<json::Object> vorbis_inspect(stream::CallerStream& stream, taglayer::FileType type,
                                    const VorbisCommentBlock& block);
// plan: already checked to be an object with only accepted keys.
Result<json::Object> vorbis_edit(stream::CallerStream& stream, taglayer::FileType type, VorbisCommentBlock block,
                                 const json::Object& plan);

}  // namespace tesk::media::stubs
