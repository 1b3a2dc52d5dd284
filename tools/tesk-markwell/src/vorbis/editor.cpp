// The editor's entry points for the dispatcher: the strict read, the inspection and the edit with its write-back.
#include "rich/rich.hpp"
#include "taglayer/generic_path.hpp"
#include "vorbis/vorbis.hpp"

namespace tesk::vorbis {

namespace {

using taglayer::FileType;

Result<CommentBlock> read_block(stream::CallerStream& stream, FileType type, ReadMode mode) {
  // Rewinds first because an earlier identification or read may have left the stream anywhere.
  TESK_TRY(stream.rewind());
  switch (type) {
    case FileType::Flac: {
      auto file = read_flac(stream, mode);
      if (!file) return file.failure();
      return std::move(file->block);
    }
    case FileType::Opus:
    case FileType::Vorbis:
    case FileType::Speex:
      return read_ogg_comments(stream, type, mode);
    default:
      return fail(kNotVorbisTagged);
  }
}

Status write_block(stream::CallerStream& stream, FileType type, const CommentBlock& block) {
  TESK_TRY(stream.rewind());
  // FLAC is read again strictly to learn the current block offsets, so a file whose chain fails
  // the strict read cannot be written.
  if (type == FileType::Flac) {
    auto file = read_flac(stream, ReadMode::Strict);
    if (!file) return file.failure();
    return write_flac(stream, *file, block);
  }
  // Every type other than FLAC goes to the Ogg writer without a further type check.
  return write_ogg_comments(stream, type, block);
}

Result<json::Object> report_of(FileType type, const CommentBlock& block) {
  const taglayer::GenericTag tag = generic_tag_of(block);
  return taglayer::generic_report(type, &tag, vorbis_custom_records(block.comments));
}

}  // namespace

Result<CommentBlock> read_vorbis_comments(stream::CallerStream& stream, FileType type) {
  return read_block(stream, type, ReadMode::Strict);
}

Result<CommentBlock> read_for_dispatch(stream::CallerStream& stream, FileType type) {
  auto strict = read_vorbis_comments(stream, type);
  if (strict) return strict;
  // What the strict read refuses, the best-attempt read may refuse too; its sentence comes first.
  auto tolerant = read_block(stream, type, ReadMode::BestAttempt);
  if (!tolerant) return tolerant.failure();
  return strict.failure();
}

Result<json::Object> vorbis_inspect(stream::CallerStream&, FileType type, const CommentBlock& block) {
  return report_of(type, block);
}

// Works in this order: derive the generic tag, apply the plan, carry the changes back into the
// comments, apply custom edits, check the size, write, then build the report from a fresh
// identification and read of the rewritten stream.
Result<json::Object> vorbis_edit(stream::CallerStream& stream, FileType type, CommentBlock block,
                                 const json::Object& plan) {
  taglayer::GenericTag tag = generic_tag_of(block);
  // The untouched copy lets sync_vorbis_comments tell which generic fields the plan actually
  // changed.
  const taglayer::GenericTag before = taglayer::clone_tag(tag);
  TESK_TRY(taglayer::apply_generic_plan(tag, plan));
  TESK_TRY(sync_vorbis_comments(block, before, tag));
  auto custom = rich::get_optional_object(plan, "__custom");
  if (!custom) return custom.failure();
  if (*custom != nullptr) TESK_TRY(apply_vorbis_custom_edits(block, **custom));
  // Checked before write_block, so a block that grew too large leaves the file untouched.
  if (block_size_estimate(block) > kMaxBlockEstimate) return fail(kMetadataTooLarge);
  TESK_TRY(write_block(stream, type, block));

  TESK_TRY(stream.rewind());
  auto again_type = taglayer::identify_file_type(stream);
  if (!again_type) return again_type.failure();
  auto again = read_for_dispatch(stream, *again_type);
  if (!again) return again.failure();
  return report_of(*again_type, *again);
}

}  // namespace tesk::vorbis
