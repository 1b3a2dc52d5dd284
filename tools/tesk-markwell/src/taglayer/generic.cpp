/*
 * Translates between the layer's generic item keys and each tag type's native names, and holds the
 * shared helpers of GenericTag, FileTags and the JSON reports. ID3v2, RIFF INFO and AIFF text
 * names sit in the kNativeNames rows, while Vorbis comments and APEv2 have pair tables of their
 * own. native_name goes from generic key to native name by exact match, generic_key_of goes back
 * with ASCII case ignored, and both take the first matching row. GenericTag takes new text only
 * under keys with a native name in its own type, and the reports walk kFieldTable in order through
 * field_key.
 */
#include "taglayer/generic.hpp"

#include <algorithm>

#include "checks/checks.hpp"
#include "rich/rich.hpp"

namespace tesk::taglayer {

namespace {

// Native names per tag type; a key absent from a column has no name in that tag type. ID3v2 totals live in the
// number's frame, and Year is read from (and written as) the recording time frames.
struct NativeRow {
  // The generic key; each later field is that key's native name in one tag type, empty when it has
  // none.
  std::string_view key;
  std::string_view id3v2;
  std::string_view riff_info;
  std::string_view aiff_text;
};
// Rows sharing a name (TPOS, TRCK) serve a number and its total, and the Lyrics row has no name in
// any column. The declared 57 must match the row count, since fewer rows would still compile and
// leave empty rows at the end.
constexpr std::array<NativeRow, 57> kNativeNames{{
    {"AlbumTitle", "TALB", "IPRD", ""},
    {"SetSubtitle", "TSST", "", ""},
    {"ContentGroup", "TIT1", "", ""},
    {"TrackTitle", "TIT2", "INAM", "NAME"},
    {"TrackSubtitle", "TIT3", "", ""},
    {"OriginalAlbumTitle", "TOAL", "", ""},
    {"OriginalArtist", "TOPE", "", ""},
    {"OriginalLyricist", "TOLY", "", ""},
    {"AlbumTitleSortOrder", "TSOA", "", ""},
    {"TrackTitleSortOrder", "TSOT", "", ""},
    {"TrackArtistSortOrder", "TSOP", "", ""},
    {"AlbumArtist", "TPE2", "", ""},
    {"TrackArtist", "TPE1", "IART", "AUTH"},
    {"Composer", "TCOM", "IMUS", ""},
    {"Conductor", "TPE3", "", ""},
    {"Lyricist", "TEXT", "", ""},
    {"Remixer", "TPE4", "", ""},
    {"Publisher", "TPUB", "", ""},
    {"InternetRadioStationName", "TRSN", "", ""},
    {"InternetRadioStationOwner", "TRSO", "", ""},
    {"DiscNumber", "TPOS", "", ""},
    {"DiscTotal", "TPOS", "", ""},
    {"TrackNumber", "TRCK", "IPRT", ""},
    {"TrackTotal", "TRCK", "IFRM", ""},
    {"Popularimeter", "POPM", "", ""},
    {"RecordingDate", "TDRC", "ICRD", ""},
    {"Year", "TYER", "", ""},
    {"ReleaseDate", "TDRL", "", ""},
    {"OriginalReleaseDate", "TDOR", "", ""},
    {"Isrc", "TSRC", "", ""},
    {"Barcode", "BARCODE", "", ""},
    {"CatalogNumber", "CATALOGNUMBER", "", ""},
    {"FileOwner", "TOWN", "", ""},
    {"TaggingTime", "TDTG", "", ""},
    {"Length", "TLEN", "", ""},
    {"OriginalFileName", "TOFN", "", ""},
    {"OriginalMediaType", "TMED", "", ""},
    {"EncodedBy", "TENC", "", ""},
    {"EncoderSoftware", "TSSE", "", ""},
    {"EncodingTime", "TDEN", "", ""},
    {"AudioFileUrl", "WOAF", "", ""},
    {"AudioSourceUrl", "WOAS", "", ""},
    {"CommercialInformationUrl", "WCOM", "", ""},
    {"CopyrightUrl", "WCOP", "", ""},
    {"TrackArtistUrl", "WOAR", "", ""},
    {"RadioStationUrl", "WORS", "", ""},
    {"PaymentUrl", "WPAY", "", ""},
    {"PublisherUrl", "WPUB", "", ""},
    {"Genre", "TCON", "IGNR", ""},
    {"InitialKey", "TKEY", "", ""},
    {"Mood", "TMOO", "", ""},
    {"IntegerBpm", "TBPM", "", ""},
    {"CopyrightMessage", "TCOP", "ICOP", "(c) "},
    {"Comment", "COMM", "ICMT", "ANNO"},
    {"Language", "TLAN", "ILNG", ""},
    {"UnsyncLyrics", "USLT", "", ""},
    {"Lyrics", "", "", ""},
}};

// Vorbis comment names of the generic keys, in generic-key order (the first 78 reserved custom names). Keys not
// listed have no Vorbis name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 78> kVorbisNames{{
    {"AlbumTitle", "ALBUM"},
    {"SetSubtitle", "DISCSUBTITLE"},
    {"ContentGroup", "GROUPING"},
    {"TrackTitle", "TITLE"},
    {"TrackSubtitle", "SUBTITLE"},
    {"AlbumTitleSortOrder", "ALBUMSORT"},
    {"AlbumArtistSortOrder", "ALBUMARTISTSORT"},
    {"TrackTitleSortOrder", "TITLESORT"},
    {"TrackArtistSortOrder", "ARTISTSORT"},
    {"AlbumArtist", "ALBUMARTIST"},
    {"AlbumArtists", "ALBUMARTISTS"},
    {"TrackArtist", "ARTIST"},
    {"TrackArtists", "ARTISTS"},
    {"Arranger", "ARRANGER"},
    {"Writer", "AUTHOR"},
    {"Composer", "COMPOSER"},
    {"Conductor", "CONDUCTOR"},
    {"Director", "DIRECTOR"},
    {"Engineer", "ENGINEER"},
    {"Lyricist", "LYRICIST"},
    {"MixDj", "DJMIXER"},
    {"MixEngineer", "MIXER"},
    {"Performer", "PERFORMER"},
    {"Producer", "PRODUCER"},
    {"Publisher", "PUBLISHER"},
    {"Label", "LABEL"},
    {"Remixer", "REMIXER"},
    {"DiscNumber", "DISCNUMBER"},
    {"DiscTotal", "DISCTOTAL"},
    {"TrackNumber", "TRACKNUMBER"},
    {"TrackTotal", "TRACKTOTAL"},
    {"Popularimeter", "RATING"},
    {"RecordingDate", "DATE"},
    {"Year", "YEAR"},
    {"ReleaseDate", "RELEASEDATE"},
    {"OriginalReleaseDate", "ORIGINALDATE"},
    {"Isrc", "ISRC"},
    {"Barcode", "BARCODE"},
    {"AcoustId", "ACOUSTID_ID"},
    {"AcoustIdFingerprint", "ACOUSTID_FINGERPRINT"},
    {"CatalogNumber", "CATALOGNUMBER"},
    {"Work", "WORK"},
    {"Movement", "MOVEMENTNAME"},
    {"MovementNumber", "MOVEMENT"},
    {"MovementTotal", "MOVEMENTTOTAL"},
    {"ReleaseCountry", "RELEASECOUNTRY"},
    {"MusicBrainzRecordingId", "MUSICBRAINZ_TRACKID"},
    {"MusicBrainzTrackId", "MUSICBRAINZ_RELEASETRACKID"},
    {"MusicBrainzReleaseId", "MUSICBRAINZ_ALBUMID"},
    {"MusicBrainzReleaseGroupId", "MUSICBRAINZ_RELEASEGROUPID"},
    {"MusicBrainzArtistId", "MUSICBRAINZ_ARTISTID"},
    {"MusicBrainzReleaseArtistId", "MUSICBRAINZ_ALBUMARTISTID"},
    {"MusicBrainzWorkId", "MUSICBRAINZ_WORKID"},
    {"MusicBrainzReleaseType", "RELEASETYPE"},
    {"FlagCompilation", "COMPILATION"},
    {"OriginalMediaType", "MEDIA"},
    {"EncodedBy", "ENCODEDBY"},
    {"EncoderSoftware", "ENCODER"},
    {"EncoderSettings", "ENCODING"},
    {"ReplayGainAlbumGain", "REPLAYGAIN_ALBUM_GAIN"},
    {"ReplayGainAlbumPeak", "REPLAYGAIN_ALBUM_PEAK"},
    {"ReplayGainTrackGain", "REPLAYGAIN_TRACK_GAIN"},
    {"ReplayGainTrackPeak", "REPLAYGAIN_TRACK_PEAK"},
    {"R128TrackGain", "R128_TRACK_GAIN"},
    {"R128AlbumGain", "R128_ALBUM_GAIN"},
    {"Genre", "GENRE"},
    {"InitialKey", "INITIALKEY"},
    {"Color", "COLOR"},
    {"Mood", "MOOD"},
    {"Bpm", "BPM"},
    {"CopyrightMessage", "COPYRIGHT"},
    {"License", "LICENSE"},
    {"Comment", "COMMENT"},
    {"Description", "DESCRIPTION"},
    {"Language", "LANGUAGE"},
    {"Script", "SCRIPT"},
    {"Lyrics", "LYRICS"},
    {"UnsyncLyrics", "UNSYNCEDLYRICS"},
}};

// APEv2 names of the generic keys: the APE vocabulary in its order (a name listed twice serves a number and its
// total, or the recording date and the year; reading takes the first), then the field keys it lacks.
constexpr std::array<std::pair<std::string_view, std::string_view>, 71> kApeNames{{
    {"AlbumTitle", "Album"}, {"SetSubtitle", "DiscSubtitle"}, {"ContentGroup", "Grouping"},
    {"TrackTitle", "Title"}, {"TrackSubtitle", "Subtitle"}, {"AlbumTitleSortOrder", "ALBUMSORT"},
    {"AlbumArtistSortOrder", "ALBUMARTISTSORT"}, {"TrackTitleSortOrder", "TITLESORT"},
    {"TrackArtistSortOrder", "ARTISTSORT"}, {"AlbumArtist", "Album Artist"}, {"AlbumArtists", "ALBUMARTISTS"},
    {"TrackArtist", "Artist"}, {"TrackArtists", "Artists"}, {"Arranger", "Arranger"}, {"Writer", "Writer"},
    {"Composer", "Composer"}, {"Conductor", "Conductor"}, {"Director", "Director"}, {"Engineer", "Engineer"},
    {"Lyricist", "Lyricist"}, {"MixDj", "DjMixer"}, {"MixEngineer", "Mixer"}, {"Performer", "Performer"},
    {"Producer", "Producer"}, {"Label", "Label"}, {"Remixer", "MixArtist"}, {"DiscNumber", "Disc"},
    {"DiscTotal", "Disc"}, {"TrackNumber", "Track"}, {"TrackTotal", "Track"}, {"RecordingDate", "Year"},
    {"Year", "Year"}, {"ReleaseDate", "RELEASEDATE"}, {"OriginalReleaseDate", "ORIGINALYEAR"}, {"Isrc", "ISRC"},
    {"Barcode", "Barcode"}, {"AcoustId", "ACOUSTID_ID"}, {"AcoustIdFingerprint", "ACOUSTID_FINGERPRINT"},
    {"CatalogNumber", "CatalogNumber"}, {"Work", "WORKTITLE"}, {"Movement", "MOVEMENTNAME"},
    {"MovementNumber", "MOVEMENT"}, {"MovementTotal", "MOVEMENTTOTAL"}, {"ReleaseCountry", "RELEASECOUNTRY"},
    {"MusicBrainzRecordingId", "MUSICBRAINZ_TRACKID"}, {"MusicBrainzTrackId", "MUSICBRAINZ_RELEASETRACKID"},
    {"MusicBrainzReleaseId", "MUSICBRAINZ_ALBUMID"}, {"MusicBrainzReleaseGroupId", "MUSICBRAINZ_RELEASEGROUPID"},
    {"MusicBrainzArtistId", "MUSICBRAINZ_ARTISTID"}, {"MusicBrainzReleaseArtistId", "MUSICBRAINZ_ALBUMARTISTID"},
    {"MusicBrainzWorkId", "MUSICBRAINZ_WORKID"}, {"MusicBrainzReleaseType", "MUSICBRAINZ_ALBUMTYPE"},
    {"FlagCompilation", "Compilation"}, {"OriginalMediaType", "Media"}, {"EncodedBy", "EncodedBy"},
    {"ReplayGainAlbumGain", "REPLAYGAIN_ALBUM_GAIN"}, {"ReplayGainAlbumPeak", "REPLAYGAIN_ALBUM_PEAK"},
    {"ReplayGainTrackGain", "REPLAYGAIN_TRACK_GAIN"}, {"ReplayGainTrackPeak", "REPLAYGAIN_TRACK_PEAK"},
    {"Genre", "Genre"}, {"Color", "Color"}, {"Mood", "Mood"}, {"CopyrightMessage", "Copyright"},
    {"Comment", "Comment"}, {"Language", "language"}, {"Script", "Script"}, {"Lyrics", "Lyrics"},
    {"UnsyncLyrics", "UnsyncedLyrics"}, {"Publisher", "Publisher"}, {"InitialKey", "INITIALKEY"},
    {"IntegerBpm", "BPM"},
}};

// Only the three row-table types have a column; any other type yields an empty name, which callers
// read as no name.
std::string_view column(const NativeRow& row, TagType type) {
  switch (type) {
    case TagType::Id3v2: return row.id3v2;
    case TagType::RiffInfo: return row.riff_info;
    case TagType::AiffText: return row.aiff_text;
    default: return {};
  }
}

// Report limits: 64 values per field in the multiple-values report, each cut by checks::cut_chars
// to 4096, and raw item values cut to 1024.
constexpr std::size_t kMaxReportValues = 64;
constexpr std::size_t kMaxValueChars = 4096;
constexpr std::size_t kMaxRawValueChars = 1024;

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> vorbis_names() { return kVorbisNames; }

// kVorbisNames lists Bpm and no IntegerBpm, which the ID3v2 and APE tables use, so the bpm row
// reads Vorbis comments through Bpm.
std::string_view field_key(const FieldRow& row, TagType type) {
  if (row.name == "bpm" && type == TagType::VorbisComments) return "Bpm";
  return row.key;
}

// First row whose report name matches exactly, or nullopt.
std::optional<std::string_view> find_canonical_field(std::string_view name) {
  for (const auto& row : kFieldTable) {
    if (row.name == name) return row.key;
  }
  return std::nullopt;
}

// Exact, case-sensitive membership in kGenericKeys.
bool is_generic_key(std::string_view key) {
  return std::find(kGenericKeys.begin(), kGenericKeys.end(), key) != kGenericKeys.end();
}

// Examples: ("DiscTotal", Id3v2) gives "TPOS" like DiscNumber, ("TrackTitle", AiffText) gives
// "NAME", and ("Lyrics", Id3v2) gives nullopt because its row is empty there. Types other than
// Ape, VorbisComments and the three row types find no name.
std::optional<std::string_view> native_name(std::string_view key, TagType type) {
  if (type == TagType::Ape) {
    for (const auto& [generic, name] : kApeNames) {
      if (generic == key) return name;
    }
    return std::nullopt;
  }
  if (type == TagType::VorbisComments) {
    for (const auto& [generic, name] : kVorbisNames) {
      if (generic == key) return name;
    }
    return std::nullopt;
  }
  for (const auto& row : kNativeNames) {
    if (row.key == key) {
      const auto name = column(row, type);
      if (name.empty()) return std::nullopt;
      return name;
    }
  }
  return std::nullopt;
}

// Native names match with ASCII case ignored and the first row wins, so APE "track" gives
// TrackNumber and "year" gives RecordingDate; Vorbis comments fall back to
// kVorbisAlternativeNames.
std::optional<std::string_view> generic_key_of(std::string_view native, TagType type) {
  if (type == TagType::Ape) {
    for (const auto& [generic, name] : kApeNames) {
      if (checks::equals_ascii_ci(name, native)) return generic;
    }
    return std::nullopt;
  }
  if (type == TagType::VorbisComments) {
    for (const auto& [generic, name] : kVorbisNames) {
      if (checks::equals_ascii_ci(name, native)) return generic;
    }
    for (const auto& [name, generic] : kVorbisAlternativeNames) {
      if (checks::equals_ascii_ci(name, native)) return generic;
    }
    return std::nullopt;
  }
  for (const auto& row : kNativeNames) {
    // A total shares its number's frame; the frame reads as the number.
    if (row.key == "TrackTotal" || row.key == "DiscTotal") continue;
    const auto name = column(row, type);
    // So ID3v2 "tpos" reads as DiscNumber.
    if (!name.empty() && checks::equals_ascii_ci(name, native)) return row.key;
  }
  return std::nullopt;
}

// Known spellings match with ASCII case ignored: "PNG" and "image/png" give "image/png", "JPG" and
// "image/jpg" give "image/jpeg", and any other text comes back unchanged.
std::string parse_mime_kind(std::string_view mime) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kKnown{{
      {"image/png", "image/png"},
      {"image/jpeg", "image/jpeg"},
      {"image/jpg", "image/jpeg"},
      {"image/tiff", "image/tiff"},
      {"image/bmp", "image/bmp"},
      {"image/gif", "image/gif"},
      {"PNG", "image/png"},
  }};
  for (const auto& [text, kind] : kKnown) {
    if (checks::equals_ascii_ci(text, mime)) return std::string(kind);
  }
  if (checks::equals_ascii_ci(mime, "JPG")) return "image/jpeg";
  return std::string(mime);
}

// Only text items count; the view points into the item and lasts until items is changed or the tag
// is destroyed.
std::optional<std::string_view> GenericTag::first_text(std::string_view key) const {
  for (const auto& item : items) {
    if (item.key == key && item.kind == ItemKind::Text) return std::string_view(item.text);
  }
  return std::nullopt;
}

// Every text value of the key in item order, as views with the same lifetime as first_text's.
std::vector<std::string_view> GenericTag::texts(std::string_view key) const {
  std::vector<std::string_view> out;
  for (const auto& item : items) {
    if (item.key == key && item.kind == ItemKind::Text) out.emplace_back(item.text);
  }
  return out;
}

// Drops every item of the key, binary ones too; keys compare exactly.
void GenericTag::remove_key(std::string_view key) {
  std::erase_if(items, [key](const TagItem& item) { return item.key == key; });
}

// A key with no native name in this tag's type is refused before anything is removed, leaving the
// tag as it was; otherwise earlier items of the key, of any kind, give way to one text item at the
// end.
bool GenericTag::insert_text(std::string_view key, std::string_view text) {
  if (!native_name(key, type)) return false;
  remove_key(key);
  return append_text(key, text);
}

// Keeps existing values of the key, so repeated calls build a multi-valued key; refused under the
// same native-name rule.
bool GenericTag::append_text(std::string_view key, std::string_view text) {
  if (!native_name(key, type)) return false;
  TagItem item;
  item.key = std::string(key);
  item.text = std::string(text);
  items.push_back(std::move(item));
  return true;
}

// An index past the end is ignored; later pictures move down one place.
void GenericTag::remove_picture(std::size_t index) {
  if (index < pictures.size()) pictures.erase(pictures.begin() + static_cast<std::ptrdiff_t>(index));
}

void GenericTag::append_picture(TagPicture picture) { pictures.push_back(std::move(picture)); }

GenericTag clone_tag(const GenericTag& tag) { return tag; }

std::vector<TagPicture> clone_pictures(const GenericTag& tag) { return tag.pictures; }

// Splits at the first slash: "3/12" gives ("3", "12"), "3/" gives ("3", ""), "1/2/3" gives ("1",
// "2/3"), and text without a slash gives nullopt; both parts view the input.
std::optional<std::pair<std::string_view, std::string_view>> split_total(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, slash), text.substr(slash + 1)};
}

// Walks the key's text items in order against list, ignoring other items: equal only when every
// text matches its place and the counts agree, so items "A", "B" against {"A"} is false, and no
// items against an empty list is true.
bool item_texts_equal(const std::vector<TagItem>& items, std::string_view key, const std::vector<std::string>& list) {
  std::size_t at = 0;
  for (const auto& item : items) {
    if (item.key != key || item.kind != ItemKind::Text) continue;
    if (at >= list.size() || list[at] != item.text) return false;
    ++at;
  }
  return at == list.size();
}

// One string per kFieldTable row, in table order: the first text under the row's key, else empty.
json::Object canonical_field_values(const GenericTag& tag) {
  json::Object out;
  for (const auto& row : kFieldTable) {
    const auto key = field_key(row, tag.type);
    std::string value(tag.first_text(key).value_or(""));
    // The year row, when its own key has no text, takes the first Year text instead.
    if (row.name == "year" && !tag.first_text(key)) value = std::string(tag.first_text("Year").value_or(""));
    // A number with a total becomes "number/total": TrackNumber "3" and TrackTotal "12" give
    // "3/12"; a total without a number is left out.
    if (!row.total.empty() && !value.empty()) {
      if (const auto total = tag.first_text(row.total)) value += "/" + std::string(*total);
    }
    out.append(std::string(row.name), std::move(value));
  }
  return out;
}

// Keys come from primary rather than the tag's own type, and a null tag gives every field an empty
// array.
json::Object canonical_multiple_values(const GenericTag* tag, TagType primary) {
  json::Object out;
  for (const auto& row : kFieldTable) {
    json::Array values;
    if (tag != nullptr) {
      for (const auto text : tag->texts(field_key(row, primary))) {
        // Stops at 64 values; each kept value is cut to 4096.
        if (values.size() == kMaxReportValues) break;
        values.emplace_back(std::string(checks::cut_chars(text, kMaxValueChars)));
      }
    }
    out.append(std::string(row.name), std::move(values));
  }
  return out;
}

// Non-text items show a fixed placeholder instead of their bytes.
json::Object tag_item_raw_entry(const TagItem& item) {
  json::Object entry;
  entry.append("key", item.key);
  if (item.kind == ItemKind::Text) {
    entry.append("value", std::string(checks::cut_chars(item.text, kMaxRawValueChars)));
  } else {
    entry.append("value", "[non-text]");
  }
  return entry;
}

json::Object tag_picture_record(const TagPicture& picture, std::size_t index) {
  // Types above 20 keep their stored number; the record's byte field takes the low byte only, so clamp through
  // build_artwork_record and set the stored number afterwards.
  auto record = rich::build_artwork_record(picture.mime, static_cast<std::uint8_t>(std::min<std::uint32_t>(picture.type, 255)),
                                           picture.description.value_or(""), id3::view(picture.data), index);
  // Type 300 reaches the builder as 255 and is then set back to 300; types up to 255 pass through
  // unchanged.
  if (picture.type > 255) record.set("type", std::uint64_t{picture.type});
  return record;
}

// Each record's index is its position in the list.
json::Array tag_picture_records(const std::vector<TagPicture>& pictures) {
  json::Array out;
  out.reserve(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) out.emplace_back(tag_picture_record(pictures[i], i));
  return out;
}

// MP4 pictures are recorded with type 0 and no description.
json::Object mp4_picture_record(std::string_view mime, ByteView data, std::size_t index) {
  return rich::build_artwork_record(mime, 0, "", data, index);
}

// The first tag of the type, or null; the pointer is into tags and lasts until that vector
// changes.
GenericTag* FileTags::find(TagType tag_type) {
  for (auto& tag : tags) {
    if (tag.type == tag_type) return &tag;
  }
  return nullptr;
}

const GenericTag* FileTags::find(TagType tag_type) const {
  for (const auto& tag : tags) {
    if (tag.type == tag_type) return &tag;
  }
  return nullptr;
}

// The tag of the file type's primary tag type when present, else the first tag, else null.
const GenericTag* FileTags::report_tag() const {
  if (const auto* primary = find(primary_tag_type(type))) return primary;
  return tags.empty() ? nullptr : &tags.front();
}

}  // namespace tesk::taglayer
