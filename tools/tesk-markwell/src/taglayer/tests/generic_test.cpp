// The generic tag's vocabulary and its small operations: the key and field tables, the reserved names, native
// names per tag type, field values with their totals and fallbacks, the raw entry's cut, and the edit rules that
// the ID3 files cannot reach (those of Vorbis comment tags).
#include <gtest/gtest.h>

#include <array>

#include "lib/json.hpp"
#include "taglayer/generic.hpp"
#include "taglayer/generic_path.hpp"

namespace tesk::taglayer {
namespace {

// Pins chosen positions in the key list and in the reserved custom names, so a reorder shows up
// here.
TEST(GenericModel, KeysAndReservedNamesKeepTheirOrder) {
  EXPECT_EQ(kGenericKeys.front(), "AlbumTitle");
  EXPECT_EQ(kGenericKeys[35], "DiscNumber");
  EXPECT_EQ(kGenericKeys[41], "RecordingDate");
  EXPECT_EQ(kGenericKeys[93], "IntegerBpm");
  EXPECT_EQ(kGenericKeys.back(), "AppleId3v2ContentGroup");
  for (std::size_t i = 0; i < kGenericKeys.size(); ++i) {
    // j starts past i, so each pair is compared once and no key is compared with itself.
    for (std::size_t j = i + 1; j < kGenericKeys.size(); ++j) EXPECT_NE(kGenericKeys[i], kGenericKeys[j]);
  }
  EXPECT_EQ(kReservedCustomNames[0], "ALBUM");
  EXPECT_EQ(kReservedCustomNames[31], "RATING");
  EXPECT_EQ(kReservedCustomNames[77], "UNSYNCEDLYRICS");
  EXPECT_EQ(kReservedCustomNames[78], "METADATA_BLOCK_PICTURE");
  EXPECT_EQ(kReservedCustomNames[80], "COVERARTMIME");
  // Every field key is a generic key.
  for (const auto& row : kFieldTable) EXPECT_TRUE(is_generic_key(row.key)) << row.name;
}

// Expected native names per field in kFieldTable's order. An empty string stands where native_name
// gives nothing, through value_or("").
TEST(GenericModel, FieldTableNativeNamesPerTagType) {
  const struct {
    const char* field;
    const char* key;
    const char* id3v2;
    const char* vorbis;
    const char* info;
    const char* aiff;
  } rows[] = {
      {"title", "TrackTitle", "TIT2", "TITLE", "INAM", "NAME"},
      {"artist", "TrackArtist", "TPE1", "ARTIST", "IART", "AUTH"},
      {"album", "AlbumTitle", "TALB", "ALBUM", "IPRD", ""},
      {"year", "RecordingDate", "TDRC", "DATE", "ICRD", ""},
      {"track", "TrackNumber", "TRCK", "TRACKNUMBER", "IPRT", ""},
      {"genre", "Genre", "TCON", "GENRE", "IGNR", ""},
      {"comment", "Comment", "COMM", "COMMENT", "ICMT", "ANNO"},
      {"albumArtist", "AlbumArtist", "TPE2", "ALBUMARTIST", "", ""},
      {"composer", "Composer", "TCOM", "COMPOSER", "IMUS", ""},
      {"conductor", "Conductor", "TPE3", "CONDUCTOR", "", ""},
      {"lyricist", "Lyricist", "TEXT", "LYRICIST", "", ""},
      {"publisher", "Publisher", "TPUB", "PUBLISHER", "", ""},
      {"copyright", "CopyrightMessage", "TCOP", "COPYRIGHT", "ICOP", "(c) "},
      {"language", "Language", "TLAN", "LANGUAGE", "ILNG", ""},
      {"disc", "DiscNumber", "TPOS", "DISCNUMBER", "", ""},
      {"isrc", "Isrc", "TSRC", "ISRC", "", ""},
      {"key", "InitialKey", "TKEY", "INITIALKEY", "", ""},
      {"bpm", "IntegerBpm", "TBPM", "BPM", "", ""},
      {"grouping", "ContentGroup", "TIT1", "GROUPING", "", ""},
      {"subtitle", "TrackSubtitle", "TIT3", "SUBTITLE", "", ""},
      {"catalog", "CatalogNumber", "CATALOGNUMBER", "CATALOGNUMBER", "", ""},
      {"barcode", "Barcode", "BARCODE", "BARCODE", "", ""},
  };
  // Checked before the loop so indexing rows cannot run past its end.
  ASSERT_EQ(std::size(rows), kFieldTable.size());
  const auto name = [](std::string_view key, TagType type) { return std::string(native_name(key, type).value_or("")); };
  for (std::size_t i = 0; i < kFieldTable.size(); ++i) {
    const auto& row = kFieldTable[i];
    EXPECT_EQ(row.name, rows[i].field);
    EXPECT_EQ(row.key, rows[i].key);
    EXPECT_EQ(name(row.key, TagType::Id3v2), rows[i].id3v2) << row.name;
    // Vorbis names are looked up through field_key, because a field may use another generic key in
    // that tag type; bpm maps to "Bpm", as checked below.
    EXPECT_EQ(name(field_key(row, TagType::VorbisComments), TagType::VorbisComments), rows[i].vorbis) << row.name;
    EXPECT_EQ(name(row.key, TagType::RiffInfo), rows[i].info) << row.name;
    EXPECT_EQ(name(row.key, TagType::AiffText), rows[i].aiff) << row.name;
    // The reverse mapping is checked only for rows that have a RIFF INFO name.
    if (*rows[i].info != 0) {
      EXPECT_EQ(generic_key_of(rows[i].info, TagType::RiffInfo), row.key);
    }
  }
  EXPECT_EQ(field_key(kFieldTable[17], TagType::VorbisComments), "Bpm");
  // The track total has its own INFO name, IFRM, apart from the track number's IPRT.
  EXPECT_EQ(name("TrackTotal", TagType::RiffInfo), "IFRM");
  // Native names are matched without regard to ASCII case.
  EXPECT_EQ(generic_key_of("tit2", TagType::Id3v2), "TrackTitle");
  EXPECT_EQ(generic_key_of("inam", TagType::RiffInfo), "TrackTitle");
  // An ID3v2 ID outside the table maps to no generic key.
  EXPECT_EQ(generic_key_of("PRIV", TagType::Id3v2), std::nullopt);
}

TEST(GenericModel, ApeNamesMapBothWays) {
  // APE names in field-table order, with their case as stored ("language", "INITIALKEY"). Each is
  // checked in both directions.
  constexpr std::array<std::string_view, 22> kFieldApeKeys{
      "Title",     "Artist",  "Album",    "Year",     "Track",      "Genre", "Comment",  "Album Artist",
      "Composer",  "Conductor", "Lyricist", "Publisher", "Copyright", "language", "Disc", "ISRC",
      "INITIALKEY", "BPM",    "Grouping", "Subtitle", "CatalogNumber", "Barcode"};
  for (std::size_t i = 0; i < kFieldTable.size(); ++i) {
    EXPECT_EQ(native_name(kFieldTable[i].key, TagType::Ape), kFieldApeKeys[i]) << kFieldTable[i].name;
    EXPECT_EQ(generic_key_of(kFieldApeKeys[i], TagType::Ape), kFieldTable[i].key) << kFieldTable[i].name;
  }
  // Vocabulary beyond the 22 fields, each pair checked from APE to generic and back.
  const std::pair<std::string_view, std::string_view> vocabulary[] = {
      {"DiscSubtitle", "SetSubtitle"},       {"ALBUMSORT", "AlbumTitleSortOrder"},
      {"Artists", "TrackArtists"},           {"DjMixer", "MixDj"},
      {"MixArtist", "Remixer"},              {"ORIGINALYEAR", "OriginalReleaseDate"},
      {"MUSICBRAINZ_TRACKID", "MusicBrainzRecordingId"}, {"MUSICBRAINZ_ALBUMTYPE", "MusicBrainzReleaseType"},
      {"Compilation", "FlagCompilation"},    {"Media", "OriginalMediaType"},
      {"REPLAYGAIN_TRACK_GAIN", "ReplayGainTrackGain"}, {"UnsyncedLyrics", "UnsyncLyrics"},
      {"Mood", "Mood"},                      {"WORKTITLE", "Work"},
  };
  for (const auto& [ape, generic] : vocabulary) {
    EXPECT_EQ(generic_key_of(ape, TagType::Ape), generic) << ape;
    EXPECT_EQ(native_name(generic, TagType::Ape), ape) << ape;
  }
  // A number and its total share one name; reading gives the number.
  EXPECT_EQ(native_name("DiscTotal", TagType::Ape), "Disc");
  // Year shares the APE name "Year" with RecordingDate.
  EXPECT_EQ(native_name("Year", TagType::Ape), "Year");
  // APE names are matched without regard to case, and unknown names map to nothing.
  EXPECT_EQ(generic_key_of("mixartist", TagType::Ape), "Remixer");
  EXPECT_EQ(generic_key_of("MYKEY", TagType::Ape), std::nullopt);
  EXPECT_EQ(native_name("PodcastUrl", TagType::Ape), std::nullopt);
}

// Builds a tag with a disc total but no number, a Year but no RecordingDate, two artists and a
// binary title. Then checks the field values and the report built from them.
TEST(GenericModel, FieldValuesJoinTotalsAndFallBackToYear) {
  GenericTag tag;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"TrackNumber", "3"}, {"TrackTotal", "12"}, {"DiscTotal", "2"}, {"Year", "1999"}, {"TrackArtist", "A"},
           {"TrackArtist", "B"}}) {
    ASSERT_TRUE(tag.append_text(key, value)) << key;
  }
  TagItem binary;
  binary.key = "TrackTitle";
  binary.kind = ItemKind::Binary;
  tag.items.push_back(binary);
  const auto fields = canonical_field_values(tag);
  // Number "3" and total "12" are joined as "3/12".
  EXPECT_EQ(fields.get("track").as_string(), "3/12");
  EXPECT_EQ(fields.get("disc").as_string(), "");  // a total without a number
  EXPECT_EQ(fields.get("year").as_string(), "1999");
  // The field shows the first of several values, and the report adds the multiple-value warning
  // checked below.
  EXPECT_EQ(fields.get("artist").as_string(), "A");
  // A binary item gives the title no text, while its raw entry shows "[non-text]".
  EXPECT_EQ(fields.get("title").as_string(), "");
  const auto report = generic_report(FileType::Mpeg, &tag);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->get("warnings"), json::Value(json::Array{"artist: multiple values; changing this field replaces them"}));
  EXPECT_EQ(report->get("raw").as_array().back().as_object().get("value").as_string(), "[non-text]");

  // The split happens at the first slash only; a value without a slash gives nullopt.
  EXPECT_EQ(split_total("3/12/x"), (std::pair<std::string_view, std::string_view>{"3", "12/x"}));
  EXPECT_EQ(split_total("3"), std::nullopt);
}

TEST(GenericModel, RawEntriesCutAtCodePoints) {
  TagItem item;
  item.key = "TrackTitle";
  // 1023 ASCII bytes followed by two two-byte é characters. The expected value keeps the first é
  // whole and drops the second rather than splitting it.
  item.text = std::string(1023, 'a') + "\xC3\xA9\xC3\xA9";
  const auto entry = tag_item_raw_entry(item);
  EXPECT_EQ(entry.get("value").as_string(), std::string(1023, 'a') + "\xC3\xA9");
  // "key" is the first member of the raw entry.
  EXPECT_EQ(entry.at(0).first, "key");
  EXPECT_EQ(entry.get("key").as_string(), "TrackTitle");
}

TEST(GenericModel, PlansForVorbisTagsTakeValueListsThatWinOverTheSingleField) {
  GenericTag tag;
  tag.type = TagType::VorbisComments;
  ASSERT_TRUE(tag.append_text("TrackTitle", "old"));
  // The plan sets title both ways; the list wins, giving "B" and "C".
  auto plan = json::read(R"({"title":"A","__values":{"title":["B","C"]}})");
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(apply_generic_plan(tag, plan->as_object()).ok());
  const auto titles = tag.texts("TrackTitle");
  EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.end()), (std::vector<std::string>{"B", "C"}));

  auto isrc = json::read(R"({"__values":{"isrc":["X"]}})");
  // isrc is not accepted under __values.
  EXPECT_EQ(apply_generic_plan(tag, isrc->as_object()).failure().message, "Unknown multiple-value field");
  // "/12" leaves an empty number with a total of 12, and bpm is stored under Bpm in a Vorbis tag.
  auto track = json::read(R"({"track":"/12","bpm":"120"})");
  ASSERT_TRUE(apply_generic_plan(tag, track->as_object()).ok());
  EXPECT_EQ(tag.first_text("TrackNumber"), "");
  EXPECT_EQ(tag.first_text("TrackTotal"), "12");
  EXPECT_EQ(tag.first_text("Bpm"), "120");

  // A RIFF INFO tag has no name for the album artist.
  GenericTag info;
  info.type = TagType::RiffInfo;
  auto refused = json::read(R"({"albumArtist":"X"})");
  // The refusal is the plan's failure, carrying the field's name.
  EXPECT_EQ(apply_generic_plan(info, refused->as_object()).failure().message,
            "albumArtist is not writable in this format");
}

}  // namespace
}  // namespace tesk::taglayer
