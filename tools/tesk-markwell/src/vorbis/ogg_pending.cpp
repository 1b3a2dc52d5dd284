/*
 * Ogg read and write that refuse every stream, codec and block with the failure "pending".
 */
#include "vorbis/vorbis.hpp"
namespace tesk::vorbis {
Result<CommentBlock> read_ogg_comments(stream::CallerStream&, taglayer::FileType, ReadMode) { return fail("pending"); }
Status write_ogg_comments(stream::CallerStream&, taglayer::FileType, const CommentBlock&) { return fail("pending"); }
}
