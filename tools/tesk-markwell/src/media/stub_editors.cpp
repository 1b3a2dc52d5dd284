#include "media/stub_editors.hpp"

namespace tesk::media::stubs {

namespace {
Failure not_built(const char* editor) { return fail(std::string(editor) + " is not available in this build"); }
}  // namespace

Result<json::Object> dsf_container_edit(stream::CallerStream&, const json::Value*) {
  return not_built("The DSF editor");
}

Result<json::Object> ape_container_edit(stream::CallerStream&, std::string_view, const json::Value*) {
  return not_built("The APE editor");
}

Result<json::Object> tak_read_and_summary(stream::CallerStream&, json::Object) {
  return not_built("The TAK reader");
}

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
