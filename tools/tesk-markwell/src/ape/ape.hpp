#pragma once
// The APEv2 editor of APE, Musepack, WavPack and TAK files, its vocabulary (field keys, picture keys, reserved
// names, report entries), and the TAK stream reader that hands it the tag and the span the tag occupies.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"
#include "taglayer/apev2.hpp"

namespace tesk::ape {

using taglayer::ApeItem;
using taglayer::ApeKind;
using taglayer::ApeTag;
using taglayer::Bytes;
using taglayer::ByteView;

// ---- Vocabulary ---------------------------------------------------------------------------------------------

struct ApeField {
  std::string_view name;
  std::string_view key;
  bool multiple;
};
inline constexpr std::array<ApeField, 22> kApeFields{{
    {"title", "Title", true},          {"artist", "Artist", true},
    {"album", "Album", true},          {"year", "Year", false},
    {"track", "Track", false},         {"genre", "Genre", true},
    {"comment", "Comment", false},     {"albumArtist", "Album Artist", true},
    {"composer", "Composer", true},    {"conductor", "Conductor", true},
    {"lyricist", "Lyricist", true},    {"publisher", "Publisher", true},
    {"copyright", "Copyright", false}, {"language", "language", true},
    {"disc", "Disc", false},           {"isrc", "ISRC", false},
    {"key", "INITIALKEY", false},      {"bpm", "BPM", false},
    {"grouping", "Grouping", true},    {"subtitle", "Subtitle", true},
    {"catalog", "CatalogNumber", false}, {"barcode", "Barcode", false},
}};

// Picture keys by picture type (0 to 20).
inline constexpr std::array<std::string_view, 21> kApeCoverArtKeys{
    "Cover Art (Other)",          "Cover Art (Png Icon)",          "Cover Art (Icon)",
    "Cover Art (Front)",          "Cover Art (Back)",              "Cover Art (Leaflet)",
    "Cover Art (Media)",          "Cover Art (Lead Artist)",       "Cover Art (Artist)",
    "Cover Art (Conductor)",      "Cover Art (Band)",              "Cover Art (Composer)",
    "Cover Art (Lyricist)",       "Cover Art (Recording Location)", "Cover Art (During Recording)",
    "Cover Art (During Performance)", "Cover Art (Video Capture)", "Cover Art (Fish)",
    "Cover Art (Illustration)",   "Cover Art (Band Logotype)",     "Cover Art (Publisher Logotype)"};

// The tag library's own APE vocabulary, in its order (repeats kept).
inline constexpr std::array<std::string_view, 68> kApeVocabulary{
    "Album", "DiscSubtitle", "Grouping", "Title", "Subtitle", "ALBUMSORT", "ALBUMARTISTSORT", "TITLESORT",
    "ARTISTSORT", "Album Artist", "ALBUMARTISTS", "Artist", "Artists", "Arranger", "Writer", "Composer", "Conductor",
    "Director", "Engineer", "Lyricist", "DjMixer", "Mixer", "Performer", "Producer", "Label", "MixArtist", "Disc",
    "Disc", "Track", "Track", "Year", "Year", "RELEASEDATE", "ORIGINALYEAR", "ISRC", "Barcode", "ACOUSTID_ID",
    "ACOUSTID_FINGERPRINT", "CatalogNumber", "WORKTITLE", "MOVEMENTNAME", "MOVEMENT", "MOVEMENTTOTAL",
    "RELEASECOUNTRY", "MUSICBRAINZ_TRACKID", "MUSICBRAINZ_RELEASETRACKID", "MUSICBRAINZ_ALBUMID",
    "MUSICBRAINZ_RELEASEGROUPID", "MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_ALBUMARTISTID", "MUSICBRAINZ_WORKID",
    "MUSICBRAINZ_ALBUMTYPE", "Compilation", "Media", "EncodedBy", "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK",
    "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "Genre", "Color", "Mood", "Copyright", "Comment", "language",
    "Script", "Lyrics", "UnsyncedLyrics"};

// The names custom items may not take: the vocabulary, the field keys, the picture keys, then "ID3", "TAG",
// "OGGS", "MP+" (115 entries).
const std::array<std::string_view, 115>& reserved_ape_names();

// The field's key, or the empty key for any other name.
std::string_view ape_key_for_field(std::string_view field);
// The reserved names and "ALBUMARTIST", "ALBUM ARTISTS", ASCII case ignored.
bool is_reserved_ape_key(std::string_view name);
// True when some member of the `__values` object is not a multiple-value field.
bool any_unknown_multi_value_field(const json::Object& values);
std::string_view ape_cover_art_key(std::uint8_t type);
// The picture type of a key (ASCII case ignored), or none.
std::optional<std::uint8_t> ape_cover_art_type(std::string_view key);

// The values of a text or locator item (split at every U+0000); none for a binary item.
std::vector<std::string> ape_item_values(const ApeItem& item);

json::Object ape_custom_entry(const ApeItem& item, bool tag_read_only);
json::Object ape_raw_entry(const ApeItem& item);
// A picture record when the item is a binary item under a picture key; sourceIndex is set by the caller's list.
std::optional<json::Object> ape_picture_record(const ApeItem& item, std::uint64_t source_index = 0);
json::Array ape_artwork_records(const std::vector<ApeItem>& items);

// ---- TAK streams --------------------------------------------------------------------------------------------

// CRC-24 of OpenPGP: polynomial 0x864CFB, initial 0xB704CE, most significant bit first, no final XOR.
std::uint32_t crc24(ByteView bytes);

struct TakLayout {
  ApeTag tag;
  std::uint64_t ape_offset = 0;
  std::uint64_t ape_size = 0;
  std::optional<std::uint64_t> native_audio_end;
  bool secondary_id3v1_present = false;
};

Result<TakLayout> tak_read(stream::CallerStream& stream);
Result<Bytes> read_tak_span(stream::CallerStream& stream, std::uint64_t offset, std::uint64_t length);
Status write_tak_ape_tag(stream::CallerStream& stream, const ApeTag& tag, const TakLayout& layout);
// Sets `format` to "Tak", then apeOffset, apeSize, nativeAudioEnd (null without a last-frame block) and
// secondaryId3v1Present, each in place when present, else at the end.
json::Object tak_summary(json::Object report, const TakLayout& layout);
// Reads the stream's TAK structure again and finishes the APE editor's report with the summary.
Result<json::Object> tak_read_and_summary(stream::CallerStream& stream, json::Object ape_report);

// ---- Editor -------------------------------------------------------------------------------------------------

// file_type: "Ape", "Mpc", "WavPack" or "Tak". plan == nullptr: inspection.
Result<json::Object> ape_container_edit(stream::CallerStream& stream, std::string_view file_type,
                                        const json::Value* plan);

}  // namespace tesk::ape
