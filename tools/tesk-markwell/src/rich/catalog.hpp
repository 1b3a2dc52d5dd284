#pragma once
// The canonical field catalog: the fixed vocabulary of tag fields that every report, every edit plan, the desktop
// program's draft and the batch session share. One table, in its fixed order; editors of every tag format walk it.

#include <array>
#include <optional>
#include <string_view>

namespace tesk::rich {

struct CanonicalField {
  std::string_view name;
  // The ID3v2 frame; "TXXX" for the two fields that live in user text frames.
  std::string_view id3_frame;
  // The TXXX description for catalog and barcode, else empty.
  std::string_view txxx_description;
  // The frame written in an ID3v2.3 tag when it differs from id3_frame (TYER for year), else empty.
  std::string_view id3v3_frame;
  // A further frame that also belongs to the field when reading (TYER for year), else empty.
  std::string_view id3_alias;
  // The generic tag item, by its Vorbis comment name.
  std::string_view vorbis_name;
  bool multi_value;
};

inline constexpr std::array<CanonicalField, 22> kCanonicalFields{{
    {"title", "TIT2", "", "", "", "TITLE", true},
    {"artist", "TPE1", "", "", "", "ARTIST", true},
    {"album", "TALB", "", "", "", "ALBUM", true},
    {"year", "TDRC", "", "TYER", "TYER", "DATE", false},
    {"track", "TRCK", "", "", "", "TRACKNUMBER", false},
    {"genre", "TCON", "", "", "", "GENRE", true},
    {"comment", "COMM", "", "", "", "COMMENT", false},
    {"albumArtist", "TPE2", "", "", "", "ALBUMARTIST", true},
    {"composer", "TCOM", "", "", "", "COMPOSER", true},
    {"conductor", "TPE3", "", "", "", "CONDUCTOR", true},
    {"lyricist", "TEXT", "", "", "", "LYRICIST", true},
    {"publisher", "TPUB", "", "", "", "PUBLISHER", true},
    {"copyright", "TCOP", "", "", "", "COPYRIGHT", false},
    {"language", "TLAN", "", "", "", "LANGUAGE", true},
    {"disc", "TPOS", "", "", "", "DISCNUMBER", false},
    {"isrc", "TSRC", "", "", "", "ISRC", false},
    {"key", "TKEY", "", "", "", "INITIALKEY", false},
    {"bpm", "TBPM", "", "", "", "BPM", false},
    {"grouping", "TIT1", "", "", "", "GROUPING", true},
    {"subtitle", "TIT3", "", "", "", "SUBTITLE", true},
    {"catalog", "TXXX", "CATALOGNUMBER", "", "", "CATALOGNUMBER", false},
    {"barcode", "TXXX", "BARCODE", "", "", "BARCODE", false},
}};

// Custom names that stand for catalog fields; custom edits may not use them in any letter case.
inline constexpr std::array<std::string_view, 2> kReservedCustomNames{"CATALOGNUMBER", "BARCODE"};

// Generic tag items that are no canonical field but change together with one.
struct CompanionItem {
  std::string_view vorbis_name;
  std::string_view field;
};
inline constexpr std::array<CompanionItem, 3> kCompanionItems{{
    {"YEAR", "year"},
    {"TRACKTOTAL", "track"},
    {"DISCTOTAL", "disc"},
}};

constexpr const CanonicalField* find_canonical_field(std::string_view name) {
  for (const auto& field : kCanonicalFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

constexpr std::size_t field_index(const CanonicalField& field) {
  return static_cast<std::size_t>(&field - kCanonicalFields.data());
}

// The field's ID3 identifier as edits and messages name it: the frame, or the TXXX description.
constexpr std::string_view id3_identifier(const CanonicalField& field) {
  return field.txxx_description.empty() ? field.id3_frame : field.txxx_description;
}

// The frame an ID3 writer uses for the field in a tag of the given major version.
constexpr std::string_view id3_write_frame(const CanonicalField& field, int version) {
  return version == 3 && !field.id3v3_frame.empty() ? field.id3v3_frame : field.id3_frame;
}

}  // namespace tesk::rich
