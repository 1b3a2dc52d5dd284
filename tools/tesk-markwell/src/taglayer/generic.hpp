#pragma once
// The layer's generic tag: every native tag a reader finds (ID3v2, ID3v1, RIFF INFO, AIFF text chunks) is turned
// into one list of items under format-independent keys plus a list of pictures, and edits work on that form.
//
// Keys: an item whose native name has a generic key carries that key's name (such as "TrackTitle"); an item
// without one keeps its native name (an ID3v2 frame ID such as "PRIV", an INFO chunk ID such as "ISFT"), so
// reports show it under the name the file uses and it is never confused with a generic key.
//
// An ID3v2 tag keeps its frames as read. Each item and picture remembers the frames it came from; when a tag is
// written again, a frame is kept (body and order) as long as something read from it is still in the tag, and
// new items and pictures become new frames after the kept ones.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "taglayer/taglayer.hpp"

namespace tesk::taglayer {

using id3::Bytes;
using id3::ByteView;

inline constexpr std::array<std::string_view, 109> kGenericKeys{
    "AlbumTitle", "SetSubtitle", "ShowName", "ContentGroup", "TrackTitle", "TrackSubtitle", "OriginalAlbumTitle",
    "OriginalArtist", "OriginalLyricist", "AlbumTitleSortOrder", "AlbumArtistSortOrder", "TrackTitleSortOrder",
    "TrackArtistSortOrder", "ShowNameSortOrder", "ComposerSortOrder", "AlbumArtist", "AlbumArtists", "TrackArtist",
    "TrackArtists", "Arranger", "Writer", "Composer", "Conductor", "Director", "Engineer", "Lyricist", "MixDj",
    "MixEngineer", "Performer", "Producer", "Publisher", "Label", "InternetRadioStationName",
    "InternetRadioStationOwner", "Remixer", "DiscNumber", "DiscTotal", "TrackNumber", "TrackTotal", "Popularimeter",
    "ParentalAdvisory", "RecordingDate", "Year", "ReleaseDate", "OriginalReleaseDate", "Isrc", "Barcode", "AcoustId",
    "AcoustIdFingerprint", "CatalogNumber", "Work", "Movement", "MovementNumber", "MovementTotal", "ReleaseCountry",
    "MusicBrainzRecordingId", "MusicBrainzTrackId", "MusicBrainzReleaseId", "MusicBrainzReleaseGroupId",
    "MusicBrainzArtistId", "MusicBrainzReleaseArtistId", "MusicBrainzWorkId", "MusicBrainzReleaseType",
    "FlagCompilation", "FlagPodcast", "FileOwner", "TaggingTime", "Length", "OriginalFileName", "OriginalMediaType",
    "EncodedBy", "EncoderSoftware", "EncoderSettings", "EncodingTime", "ReplayGainAlbumGain", "ReplayGainAlbumPeak",
    "ReplayGainTrackGain", "ReplayGainTrackPeak", "R128TrackGain", "R128AlbumGain", "AudioFileUrl", "AudioSourceUrl",
    "CommercialInformationUrl", "CopyrightUrl", "TrackArtistUrl", "RadioStationUrl", "PaymentUrl", "PublisherUrl",
    "Genre", "InitialKey", "Color", "Mood", "Bpm", "IntegerBpm", "CopyrightMessage", "License", "PodcastDescription",
    "PodcastSeriesCategory", "PodcastUrl", "PodcastGlobalUniqueId", "PodcastKeywords", "Comment", "Description",
    "Language", "Script", "Lyrics", "UnsyncLyrics", "AppleXid", "AppleId3v2ContentGroup"};

// The names custom items of any file on the generic path may not take: the Vorbis names of the generic keys, then
// the three picture names of Vorbis comment blocks.
inline constexpr std::array<std::string_view, 81> kReservedCustomNames{
    "ALBUM", "DISCSUBTITLE", "GROUPING", "TITLE", "SUBTITLE", "ALBUMSORT", "ALBUMARTISTSORT", "TITLESORT",
    "ARTISTSORT", "ALBUMARTIST", "ALBUMARTISTS", "ARTIST", "ARTISTS", "ARRANGER", "AUTHOR", "COMPOSER", "CONDUCTOR",
    "DIRECTOR", "ENGINEER", "LYRICIST", "DJMIXER", "MIXER", "PERFORMER", "PRODUCER", "PUBLISHER", "LABEL", "REMIXER",
    "DISCNUMBER", "DISCTOTAL", "TRACKNUMBER", "TRACKTOTAL", "RATING", "DATE", "YEAR", "RELEASEDATE", "ORIGINALDATE",
    "ISRC", "BARCODE", "ACOUSTID_ID", "ACOUSTID_FINGERPRINT", "CATALOGNUMBER", "WORK", "MOVEMENTNAME", "MOVEMENT",
    "MOVEMENTTOTAL", "RELEASECOUNTRY", "MUSICBRAINZ_TRACKID", "MUSICBRAINZ_RELEASETRACKID", "MUSICBRAINZ_ALBUMID",
    "MUSICBRAINZ_RELEASEGROUPID", "MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_ALBUMARTISTID", "MUSICBRAINZ_WORKID",
    "RELEASETYPE", "COMPILATION", "MEDIA", "ENCODEDBY", "ENCODER", "ENCODING", "REPLAYGAIN_ALBUM_GAIN",
    "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "R128_TRACK_GAIN", "R128_ALBUM_GAIN",
    "GENRE", "INITIALKEY", "COLOR", "MOOD", "BPM", "COPYRIGHT", "LICENSE", "COMMENT", "DESCRIPTION", "LANGUAGE",
    "SCRIPT", "LYRICS", "UNSYNCEDLYRICS", "METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME"};

// One row of the canonical field table. `total` names the item that carries the field's total, if any.
struct FieldRow {
  std::string_view name;
  std::string_view key;
  std::string_view total;
  bool multiple;
};
// `bpm` has the key "IntegerBpm" here; Vorbis comment tags use "Bpm" (field_key).
inline constexpr std::array<FieldRow, 22> kFieldTable{{
    {"title", "TrackTitle", "", true},
    {"artist", "TrackArtist", "", true},
    {"album", "AlbumTitle", "", true},
    {"year", "RecordingDate", "", false},
    {"track", "TrackNumber", "TrackTotal", false},
    {"genre", "Genre", "", true},
    {"comment", "Comment", "", false},
    {"albumArtist", "AlbumArtist", "", true},
    {"composer", "Composer", "", true},
    {"conductor", "Conductor", "", true},
    {"lyricist", "Lyricist", "", true},
    {"publisher", "Publisher", "", true},
    {"copyright", "CopyrightMessage", "", false},
    {"language", "Language", "", true},
    {"disc", "DiscNumber", "DiscTotal", false},
    {"isrc", "Isrc", "", false},
    {"key", "InitialKey", "", false},
    {"bpm", "IntegerBpm", "", false},
    {"grouping", "ContentGroup", "", true},
    {"subtitle", "TrackSubtitle", "", true},
    {"catalog", "CatalogNumber", "", false},
    {"barcode", "Barcode", "", false},
}};
// The multiple-value fields, in the order of the table.
inline constexpr std::array<std::string_view, 12> kMultipleValueFields{
    "title", "artist", "album", "genre", "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping", "subtitle"};

// The generic key of a field row for a tag type (`bpm` differs for Vorbis comments).
std::string_view field_key(const FieldRow& row, TagType type);
// The generic key of a canonical field name, or none.
std::optional<std::string_view> find_canonical_field(std::string_view name);
bool is_generic_key(std::string_view key);

// The Vorbis comment names of the generic keys that have one, as (generic key, name), in generic-key order; these
// are the first 78 reserved custom names.
std::span<const std::pair<std::string_view, std::string_view>> vorbis_names();
// Further Vorbis names read as a generic key (never written). Each one widens what a custom name may not be and
// what a field edit removes, so the list stays short: only the totals' common spellings.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kVorbisAlternativeNames{{
    {"TOTALTRACKS", "TrackTotal"},
    {"TOTALDISCS", "DiscTotal"},
}};

// Native name of a generic key in a tag type, or none when that tag type cannot hold the key. ID3v2 names are frame
// IDs, or the description of a user-defined text frame (CATALOGNUMBER, BARCODE).
std::optional<std::string_view> native_name(std::string_view key, TagType type);
// The generic key of a native name (ASCII case ignored), or none.
std::optional<std::string_view> generic_key_of(std::string_view native, TagType type);

enum class ItemKind : std::uint8_t { Text, Locator, Binary };

struct TagItem {
  std::string key;
  ItemKind kind = ItemKind::Text;
  std::string text;  // text and locator items
  Bytes bytes;       // binary items
  std::string language = "XXX";
  std::string description;
  std::vector<std::size_t> sources;  // native frames this item was read from (ID3v2)
};

// A picture's MIME kind: one of the five known formats, another MIME text, or none (empty).
struct TagPicture {
  std::uint32_t type = 0;  // 0 to 20, or the number stored
  std::string mime;
  std::optional<std::string> description;
  Bytes data;
  std::optional<std::size_t> source;
};

// The canonical MIME text of a MIME kind; known formats compared without regard to ASCII case.
std::string parse_mime_kind(std::string_view mime);

struct GenericTag {
  TagType type = TagType::Id3v2;
  std::vector<TagItem> items;
  std::vector<TagPicture> pictures;
  // ID3v2 only: the frames as read (with the bytes they borrow) and the version they were read in.
  id3::Id3Frames frames;
  int version = 3;

  std::optional<std::string_view> first_text(std::string_view key) const;
  std::vector<std::string_view> texts(std::string_view key) const;
  void remove_key(std::string_view key);
  // Replaces every item of the key by one text item; false when the tag type has no name for the key.
  bool insert_text(std::string_view key, std::string_view text);
  // Appends a text item; false when the tag type has no name for the key.
  bool append_text(std::string_view key, std::string_view text);
  void remove_picture(std::size_t index);
  void append_picture(TagPicture picture);
};

GenericTag clone_tag(const GenericTag& tag);
std::vector<TagPicture> clone_pictures(const GenericTag& tag);

// The text before and after the first "/", or none.
std::optional<std::pair<std::string_view, std::string_view>> split_total(std::string_view text);
// Whether the text values of the key, in item order, are exactly the list.
bool item_texts_equal(const std::vector<TagItem>& items, std::string_view key, const std::vector<std::string>& list);

// The 22 field values of a tag, in table order.
json::Object canonical_field_values(const GenericTag& tag);
// The 22 fields' value lists (first 64 values, each cut to 4,096 characters); empty lists without a tag.
json::Object canonical_multiple_values(const GenericTag* tag, TagType primary);

// Report entries shared by the editors.
json::Object tag_item_raw_entry(const TagItem& item);
json::Object tag_picture_record(const TagPicture& picture, std::size_t index);
json::Array tag_picture_records(const std::vector<TagPicture>& pictures);
// An MP4 picture: type 0, no description.
json::Object mp4_picture_record(std::string_view mime, ByteView data, std::size_t index);

// ---- Reading and saving a file ------------------------------------------------------------------------------

// Where the ID3v2 tag of a file lives: leading (MPEG, AAC) or as a chunk (WAV, AIFF).
struct Id3Place {
  bool present = false;
  std::uint64_t offset = 0;  // leading: 0; chunk: the chunk header's offset
  std::uint64_t length = 0;  // leading: the tag's extent; chunk: the chunk body size (without the pad byte)
};

struct FileTags {
  FileType type = FileType::Mpeg;
  std::vector<GenericTag> tags;  // in the order read
  Id3Place id3;
  // WAV and AIFF: the offset where the outer chunk ends (RIFF/FORM size + 8), clamped to the stream.
  std::uint64_t container_end = 0;
  std::uint64_t stream_size = 0;
  // WAV and AIFF: the outer chunk ends where the file ends and its chunks walk exactly to that end. Otherwise a
  // new or moved "ID3 " chunk could land inside a chunk that claims more bytes than it has, so no tag is written.
  bool layout_exact = true;

  GenericTag* find(TagType tag_type);
  const GenericTag* find(TagType tag_type) const;
  // The primary tag if read, else the first tag read, else none.
  const GenericTag* report_tag() const;
};

// Reads every tag of a file of a type whose primary tag is ID3v2 (AAC, AIFF, MPEG, WAV).
Result<FileTags> read_file_tags(stream::CallerStream& stream, FileType type);

// The ID3v2.3 frames (no header) of a tag; frames read from a version 2.4 tag are converted, and a frame that
// cannot be converted fails the whole write with the conversion's sentence.
Result<Bytes> render_id3v23_frames(const GenericTag& tag);

inline constexpr const char* kChunkLayoutMismatch =
    "RIFF/AIFF chunk layout does not match the file; it cannot be edited safely.";

// Writes the ID3v2 tag of the file through the stream (in place when it fits the old tag's room, else with 1,024
// bytes of padding), fixes the container sizes and flushes. Nothing else in the file changes. A WAV or AIFF file
// whose chunk layout is not exact is refused before anything is written.
Status save_id3_tag(stream::CallerStream& stream, FileTags& file, const GenericTag& tag);

}  // namespace tesk::taglayer
