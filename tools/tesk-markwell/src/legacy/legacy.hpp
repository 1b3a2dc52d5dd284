#pragma once
// Legacy leading tags: ID3v2.2, and ID3v2.3/2.4 in the forms the ordinary frame walk refuses (unsynchronisation,
// extended headers, footers, grouping, data length indicators, compressed or encrypted frames). They are parsed
// strictly into normalised frames, every normalisation noted, and never edited in place: they are reviewed
// read-only and replaced only by a reviewed conversion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::legacy {

// A parsed leading tag. Its Id3FrameWalk part (frames, fields, extent, version) reads like a walked ordinary tag:
// frames carry their target identifiers and normalised bodies, fields holds at most "comment", extent is the
// source tag's (footer included) and version the target major version (3 for an ID3v2.2 source).
struct LegacyTag : id3::Id3FrameWalk {
  std::vector<std::string> sourceFrameIds;                  // parallel to frames
  std::vector<std::vector<std::string>> frameNormalization;  // parallel to frames
  std::vector<std::string> normalizationNotes;               // tag-level, in the order made
  id3::ByteView sourceBytes;  // the first extent bytes of the input, kept alive with the frames
  int sourceVersion = 0;
  std::uint8_t sourceFlags = 0;
};

struct ExtendedHeader {
  std::size_t length = 0;  // bytes it occupies at the start of the tag body
  std::optional<std::uint32_t> paddingSize;  // ID3v2.3 only
  std::optional<std::uint32_t> crc;
  std::vector<std::string> notes;
};

// The tag keeps its source bytes alive the way a walk does (see id3::TagBytes).
Result<LegacyTag> legacy_tag_parse(id3::TagBytes bytes);
Result<id3::Bytes> decode_unsynchronization(id3::ByteView bytes);
Result<ExtendedHeader> parse_extended_header(id3::ByteView body, int major_version, bool present);
std::optional<std::string_view> map_v22_frame_id(std::string_view id);

// The read-only review report of a legacy tag.
Result<json::Object> review_legacy(id3::ByteView tag);

// The report of an ID3v2 tag held inside another container: the rich report when the tag walks strictly, else the
// legacy review (`legacy` true).
struct ContainedTagReport {
  json::Object report;
  bool legacy = false;
};
Result<ContainedTagReport> contained_tag_report(id3::ByteView tag);

struct LegacyApply {
  json::Object report;
  id3::Bytes bytes;  // empty when nothing is ready to write
};
// Converts a legacy tag under a legacy plan (normalize, archiveSource and the compatibility plan's members).
Result<LegacyApply> legacy_plan_apply(id3::ByteView tag, const json::Object& plan);

}  // namespace tesk::legacy
