#pragma once
// The Vorbis comment editor of FLAC, Ogg Vorbis, Opus and Speex files. It reads the file's native comment block
// (vendor text, comments in stored order with their names as stored, pictures with their picture information),
// reports the comments no canonical field covers as custom records, and writes an edit back by changing only the
// comments the edit touches: every other comment keeps its name, letter case and place, and the vendor text stays.
//
// Reading modes. The generic read of the dispatcher is best-attempt, read_vorbis_comments is strict:
//   - strict refuses: a missing "fLaC" or Ogg capture pattern; a FLAC metadata block running past the end of the
//     file; a STREAMINFO block that is not first or not 34 bytes; more than one VORBIS_COMMENT block; a comment
//     or vendor length that runs past its block or packet; a comment without "="; a Vorbis comment packet without
//     its framing bit; a picture block (FLAC PICTURE or a METADATA_BLOCK_PICTURE comment) whose lengths run past
//     it, or whose picture comment is not valid Base64; an Ogg page whose CRC does not verify or a header packet
//     cut short by the end of the stream.
//   - best-attempt keeps what it read up to the first such defect in a comment list (later comments are dropped),
//     skips a broken picture, ignores a missing framing bit, stops the FLAC chain at a block that runs past the end
//     of the file, and takes the first VORBIS_COMMENT block when there are several.
// Both refuse a file whose structure cannot be followed at all (no "fLaC", no first Ogg page, no comment header).
//
// Writing. FLAC: STREAMINFO first, SEEKTABLE, CUESHEET, APPLICATION and unknown blocks byte for byte and in their
// order, then one VORBIS_COMMENT and the PICTURE blocks; the new metadata is written in place when it fits the old
// metadata region (exactly, or with room for a PADDING block), else with 1,024 bytes of padding, moving the audio.
// Ogg: the comment packet is rebuilt and the header packets after the identification page are paginated again;
// later pages of the stream are renumbered when the header page count changes.

#include <cstdint>
#include <string>
#include <vector>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"
#include "taglayer/generic.hpp"
#include "taglayer/taglayer.hpp"

namespace tesk::vorbis {

using id3::Bytes;
using id3::ByteView;

enum class ReadMode : std::uint8_t { Strict, BestAttempt };

inline constexpr const char* kNotVorbisTagged = "Not a Vorbis-tagged container";
inline constexpr const char* kInvalidCustomName = "Invalid/reserved Vorbis custom name; use its dedicated field";
inline constexpr const char* kMetadataTooLarge = "Vorbis metadata exceeds 16 MiB";
inline constexpr const char* kMalformedComments = "Malformed Vorbis comment header";
inline constexpr const char* kMalformedPicture = "Malformed picture block";
inline constexpr const char* kNotFlac = "Not a FLAC stream";
inline constexpr const char* kMalformedFlac = "Malformed FLAC metadata block chain";
inline constexpr const char* kFlacBlockTooLarge = "FLAC metadata block exceeds 16,777,215 bytes";
inline constexpr const char* kPictureInfoUnavailable = "Picture information cannot be computed from the image data";
inline constexpr std::uint64_t kMaxBlockEstimate = 16777216;
inline constexpr std::size_t kMaxCustomRecords = 512;
inline constexpr std::size_t kMaxCustomEdits = 128;

struct PictureInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::uint32_t colours = 0;
  bool operator==(const PictureInfo&) const = default;
};

struct NativePicture {
  taglayer::TagPicture picture;
  PictureInfo info;
};

struct Comment {
  std::string name;  // as stored
  std::string value;
  bool operator==(const Comment&) const = default;
};

// The native comment block.
struct CommentBlock {
  std::string vendor;
  std::vector<Comment> comments;
  std::vector<NativePicture> pictures;
};

// ---- Comment and picture encodings ---------------------------------------------------------------------------

// The comment list of a packet or block body after any signature: vendor, count, comments. `end` receives the
// offset just past the last comment. Pictures are not looked at here.
Result<CommentBlock> parse_comment_list(ByteView body, ReadMode mode, std::size_t* end = nullptr);
// The comment list followed by nothing (the caller adds signatures, framing bits or trailing data).
Bytes build_comment_list(const std::string& vendor, const std::vector<Comment>& comments);

// A FLAC PICTURE block body (also the Base64 content of a METADATA_BLOCK_PICTURE comment).
Result<NativePicture> parse_picture_block(ByteView body);
Bytes build_picture_block(const NativePicture& picture);
// Width, height, colour depth and colours from a PNG IHDR (and PLTE) or a JPEG frame header.
Result<PictureInfo> compute_picture_info(ByteView data);
// Moves the METADATA_BLOCK_PICTURE comments of an Ogg comment header into its pictures.
Status take_picture_comments(CommentBlock& block, ReadMode mode);
bool is_picture_block_key(std::string_view name);

// The extent of a leading ID3v2 tag that identification skips (0 without one).
Result<std::uint64_t> leading_id3_extent(stream::CallerStream& stream);

// ---- FLAC ----------------------------------------------------------------------------------------------------

struct FlacBlockRef {
  std::uint8_t type = 0;
  std::uint64_t offset = 0;  // of the 4-byte header
  std::uint32_t length = 0;  // of the body
};

struct FlacFile {
  std::uint64_t metadata_start = 0;  // just after "fLaC"
  std::uint64_t audio_offset = 0;    // just after the last metadata block
  std::vector<FlacBlockRef> blocks;
  CommentBlock block;
};

Result<FlacFile> read_flac(stream::CallerStream& stream, ReadMode mode);
// The metadata blocks that replace [metadata_start, audio_offset): kept blocks from the stream, then the comment
// block and the pictures, then padding of `padding` bytes (none when padding < 0).
Result<Bytes> render_flac_metadata(stream::CallerStream& stream, const FlacFile& file, const CommentBlock& block,
                                   std::int64_t padding);
Status write_flac(stream::CallerStream& stream, const FlacFile& file, const CommentBlock& block);

// ---- Ogg -----------------------------------------------------------------------------------------------------

Result<CommentBlock> read_ogg_comments(stream::CallerStream& stream, taglayer::FileType type, ReadMode mode);
Status write_ogg_comments(stream::CallerStream& stream, taglayer::FileType type, const CommentBlock& block);

// ---- The native block and the generic tag --------------------------------------------------------------------

// The generic tag the dispatcher edits: one item per comment (a named generic key, or the name as stored), the
// pictures in order. Picture comments are not items.
taglayer::GenericTag generic_tag_of(const CommentBlock& block);

Status validate_vorbis_custom_name(std::string_view name);
json::Array vorbis_custom_records(const std::vector<Comment>& comments);
bool item_texts_equal_ignore_case(const std::vector<Comment>& comments, std::string_view name,
                                  const std::vector<std::string>& list);
Status apply_vorbis_custom_edits(CommentBlock& block, const json::Object& custom);
// Carries the changed catalog items (22 fields, Year, TrackTotal, DiscTotal) and the pictures of `after` into the
// block; unchanged items and pictures stay as stored.
Status sync_vorbis_comments(CommentBlock& block, const taglayer::GenericTag& before,
                            const taglayer::GenericTag& after);
std::uint64_t block_size_estimate(const CommentBlock& block);

// ---- The editor ----------------------------------------------------------------------------------------------

// Strict read of the comment block; a file type without one fails with "Not a Vorbis-tagged container".
Result<CommentBlock> read_vorbis_comments(stream::CallerStream& stream, taglayer::FileType type);
// The best-attempt read first and then the strict one, as the dispatcher asks for them: the best-attempt read's
// failure wins, then the strict read's.
Result<CommentBlock> read_for_dispatch(stream::CallerStream& stream, taglayer::FileType type);
Result<json::Object> vorbis_inspect(stream::CallerStream& stream, taglayer::FileType type,
                                    const CommentBlock& block);
// plan: an object with only accepted keys. Writes even when nothing changed, then reads the file again.
Result<json::Object> vorbis_edit(stream::CallerStream& stream, taglayer::FileType type, CommentBlock block,
                                 const json::Object& plan);

}  // namespace tesk::vorbis
