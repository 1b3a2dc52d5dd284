#include "media/stub_editors.hpp"

namespace tesk::media::stubs {

namespace {
Failure not_built(const char* editor) { return fail(std::string(editor) + " is not available in this build"); }
}  // namespace

Result<VorbisCommentBlock> read_vorbis_comments(stream::CallerStream&, taglayer::FileType) {
  return not_built("The Vorbis comment editor");
}

Result<json::Object> vorbis_inspect(stream::CallerStream&, taglayer::FileType, const VorbisCommentBlock&) {
  return not_built("The Vorbis comment editor");
}

Result<json::Object> vorbis_edit(stream::CallerStream&, taglayer::FileType, VorbisCommentBlock,
                                 const json::Object&) {
  return not_built("The Vorbis comment editor");
}

}  // namespace tesk::media::stubs
