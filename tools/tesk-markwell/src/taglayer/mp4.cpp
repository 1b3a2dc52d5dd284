/*
 * Reads the item list of an MP4 file and turns it into the layer's generic tag. read_mp4_items
 * skips leading junk up to a known top-level box type, then walks moov, udta and meta straight
 * from the stream to find `ilst`, sharing one header counter across the search. It reads the box
 * content into one bounded buffer and hands it to parse_ilst_content, which splits it into item
 * boxes and decodes each `data` child by its type code. mp4_generic_tag then maps the atoms to
 * text, picture and binary items through the key map, which is built once from the four-character
 * and freeform tables, and reads `gnre` only when no `©gen` atom is present.
 */
#include "taglayer/mp4.hpp"

#include <algorithm>
#include <cstring>

#include "checks/checks.hpp"
#include "id3v1/id3v1.hpp"
#include "lib/utf8.hpp"
#include "mp4save/mp4save.hpp"

namespace tesk::taglayer {

namespace {

using ilst::AtomIdentifier;
using ilst::AtomList;
using ilst::AtomValue;
using ilst::IlstAtom;
using ilst::ValueKind;

// Joined to each freeform name in mp4_key_map, so a row's identifier reads like
// "----:com.apple.iTunes:ISRC". mp4_atom_of splits such a text back at the first colon after
// "----:".
constexpr std::string_view kFreeformPrefix = "----:com.apple.iTunes:";

// Four-character atoms: the canonical field rows first (publisher has none), then further atoms of our own.
constexpr std::array<Mp4KeyRow, 40> kFourCharKeys{{
    {"TrackTitle", "\u00a9nam"},
    {"TrackArtist", "\u00a9ART"},
    {"AlbumTitle", "\u00a9alb"},
    {"RecordingDate", "\u00a9day"},
    {"TrackNumber", "trkn"},
    {"TrackTotal", "trkn"},
    {"Genre", "\u00a9gen"},
    {"Comment", "\u00a9cmt"},
    {"AlbumArtist", "aART"},
    {"Composer", "\u00a9wrt"},
    {"CopyrightMessage", "cprt"},
    {"DiscNumber", "disk"},
    {"DiscTotal", "disk"},
    {"IntegerBpm", "tmpo"},
    {"ContentGroup", "\u00a9grp"},
    {"AlbumTitleSortOrder", "soal"},
    {"AlbumArtistSortOrder", "soaa"},
    {"TrackTitleSortOrder", "sonm"},
    {"TrackArtistSortOrder", "soar"},
    {"ShowNameSortOrder", "sosn"},
    {"ComposerSortOrder", "soco"},
    {"ShowName", "tvsh"},
    {"Work", "\u00a9wrk"},
    {"Movement", "\u00a9mvn"},
    {"MovementNumber", "\u00a9mvi"},
    {"MovementTotal", "\u00a9mvc"},
    {"FlagCompilation", "cpil"},
    {"FlagPodcast", "pcst"},
    {"FileOwner", "ownr"},
    {"EncodedBy", "\u00a9enc"},
    {"EncoderSoftware", "\u00a9too"},
    {"Director", "\u00a9dir"},
    {"Description", "desc"},
    {"PodcastDescription", "ldes"},
    {"PodcastSeriesCategory", "catg"},
    {"PodcastKeywords", "keyw"},
    {"PodcastUrl", "purl"},
    {"PodcastGlobalUniqueId", "egid"},
    {"Lyrics", "\u00a9lyr"},
    {"AppleXid", "xid "},
}};

// The freeform names of the Apple namespace, in the map's order.
constexpr std::array<Mp4KeyRow, 40> kFreeformKeys{{
    {"SetSubtitle", "DISCSUBTITLE"},
    {"TrackSubtitle", "SUBTITLE"},
    {"AlbumArtists", "ALBUMARTISTS"},
    {"TrackArtists", "ARTISTS"},
    {"Conductor", "CONDUCTOR"},
    {"Engineer", "ENGINEER"},
    {"Lyricist", "LYRICIST"},
    {"MixDj", "DJMIXER"},
    {"MixEngineer", "MIXER"},
    {"Producer", "PRODUCER"},
    {"Label", "LABEL"},
    {"Remixer", "REMIXER"},
    {"ReleaseDate", "RELEASEDATE"},
    {"OriginalReleaseDate", "ORIGINALDATE"},
    {"Isrc", "ISRC"},
    {"Barcode", "BARCODE"},
    {"AcoustId", "Acoustid Id"},
    {"AcoustIdFingerprint", "Acoustid Fingerprint"},
    {"CatalogNumber", "CATALOGNUMBER"},
    {"ReleaseCountry", "MusicBrainz Album Release Country"},
    {"MusicBrainzRecordingId", "MusicBrainz Track Id"},
    {"MusicBrainzTrackId", "MusicBrainz Release Track Id"},
    {"MusicBrainzReleaseId", "MusicBrainz Album Id"},
    {"MusicBrainzReleaseGroupId", "MusicBrainz Release Group Id"},
    {"MusicBrainzArtistId", "MusicBrainz Artist Id"},
    {"MusicBrainzReleaseArtistId", "MusicBrainz Album Artist Id"},
    {"MusicBrainzWorkId", "MusicBrainz Work Id"},
    {"MusicBrainzReleaseType", "MusicBrainz Album Type"},
    {"OriginalMediaType", "MEDIA"},
    {"ReplayGainAlbumGain", "replaygain_album_gain"},
    {"ReplayGainAlbumPeak", "replaygain_album_peak"},
    {"ReplayGainTrackGain", "replaygain_track_gain"},
    {"ReplayGainTrackPeak", "replaygain_track_peak"},
    {"InitialKey", "initialkey"},
    {"Color", "COLOR"},
    {"Mood", "MOOD"},
    {"Bpm", "BPM"},
    {"License", "LICENSE"},
    {"Language", "LANGUAGE"},
    {"Script", "SCRIPT"},
}};

// Atoms whose one-byte integer 0 or 1 is a yes/no flag.
constexpr std::array<std::string_view, 4> kFlagAtoms{"cpil", "pgap", "pcst", "shwm"};

// Compares exactly four bytes, so `name` must hold four characters; a code such as "xid " keeps
// its trailing space.
bool is_type(const ilst::FourCC& type, const char* name) { return std::memcmp(type.data(), name, 4) == 0; }

// Big-endian unsigned value of the first n bytes, for n up to 8. For example, the bytes 01 02 give
// 0x0102 = 258.
std::uint64_t be(const std::uint8_t* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value = (value << 8) | p[i];
  return value;
}

// Valid UTF-8 of the stored bytes: each byte that starts no valid sequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes) {
  // Valid input is returned unchanged. Otherwise, at each position the shortest valid prefix of 1
  // to 4 bytes is kept, so for the bytes 41 FF 42 the two letters survive and FF alone becomes
  // U+FFFD.
  if (utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t taken = 0;
    for (std::size_t n = 1; n <= 4 && at + n <= bytes.size(); ++n) {
      if (utf8::is_valid(bytes.substr(at, n))) {
        taken = n;
        break;
      }
    }
    if (taken == 0) {
      utf8::append(0xFFFD, out);
      at += 1;
    } else {
      out.append(bytes.substr(at, taken));
      at += taken;
    }
  }
  return out;
}

// Decodes big-endian UTF-16 to UTF-8. A high surrogate followed by a low one forms one code point:
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate left unpaired becomes
// U+FFFD, and so does an odd trailing byte.
std::string decode_utf16be(ilst::ByteView bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t unit = static_cast<char32_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    // A pair needs a following unit; a high surrogate in the last unit falls through to the U+FFFD
    // replacement below.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const char32_t low = static_cast<char32_t>((bytes[2 * i + 2] << 8) | bytes[2 * i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        utf8::append(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    utf8::append(unit, out);
  }
  if (bytes.size() % 2 != 0) utf8::append(0xFFFD, out);
  return out;
}

// Freeform identifiers have no four-character code, so they are never flag atoms.
bool is_flag_atom(const AtomIdentifier& identifier) {
  const auto* code = identifier.four();
  if (code == nullptr) return false;
  for (const auto name : kFlagAtoms) {
    if (std::memcmp(code->data(), name.data(), 4) == 0) return true;
  }
  return false;
}

// Picks the value kind in a fixed order: picture, UTF-8, UTF-16, yes/no flag, integer, then raw
// bytes.
AtomValue decode_value(const AtomIdentifier& identifier, std::uint8_t version, std::uint32_t code,
                       std::uint32_t locale, ilst::ByteView payload) {
  AtomValue value;
  const bool cover = identifier.four() != nullptr && is_type(*identifier.four(), "covr");
  const std::size_t n = payload.size();
  // Every value of a `covr` atom is a picture, whatever its type code. It takes picture_mime's
  // text for the code, which may be empty; other atoms become pictures only when that text is not
  // empty.
  if (cover || !ilst::picture_mime(code).empty()) {
    value = AtomValue::picture(std::string(ilst::picture_mime(code)), ilst::Bytes(payload.begin(), payload.end()));
  } else if (code == ilst::kTypeUtf8) {
    value = AtomValue::utf8(
        sanitize_utf8(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())));
  } else if (code == ilst::kTypeUtf16) {
    value = AtomValue::utf16(decode_utf16be(payload));
  } else if ((code == ilst::kTypeSigned || code == ilst::kTypeUnsigned) && n == 1 && payload[0] <= 1 &&
             is_flag_atom(identifier)) {
    value = AtomValue::flag(payload[0] == 1);
  } else if ((code == ilst::kTypeSigned || code == ilst::kTypeUnsigned) && (n == 1 || n == 2 || n == 3 || n == 4 || n == 8)) {
    const std::uint64_t bits = be(payload.data(), n);
    const auto width = static_cast<std::uint8_t>(n);
    if (code == ilst::kTypeUnsigned) {
      value = AtomValue::unsigned_integer(bits, width);
    } else {
      // Sign-extends through the top bit of the payload. For n = 2 and bits 0xFFFE the shift is
      // 48, so 0xFFFE000000000000 shifted back arithmetically gives -2.
      const unsigned shift = static_cast<unsigned>(64 - 8 * n);
      value = AtomValue::signed_integer(static_cast<std::int64_t>(bits << shift) >> shift, width);
    }
  } else {
    value = AtomValue::raw(code, ilst::Bytes(payload.begin(), payload.end()));
  }
  // Stamped onto every kind, so the stored code, version, locale and payload bytes are kept
  // alongside the decoded value.
  value.type_code = code;
  value.version = version;
  value.locale = locale;
  value.stored = ilst::Bytes(payload.begin(), payload.end());
  return value;
}

// Offsets into one in-memory buffer. `content` follows the 8- or 16-byte header, and `end` is one
// past the box's last byte.
struct Box {
  ilst::FourCC type{};
  std::size_t content = 0;  // offsets into the buffer
  std::size_t end = 0;
};

// The box at `at` inside the buffer's range at..limit.
Result<Box> box_at(ilst::ByteView buffer, std::size_t at, std::size_t limit) {
  // Callers keep at < limit, so the subtraction cannot wrap. Fewer than 8 bytes cannot hold a size
  // and a type.
  if (limit - at < 8) return fail("MP4 box bounds exceeded or truncated header");
  std::uint64_t total = be(buffer.data() + at, 4);
  std::size_t header = 8;
  // A size of 0 means the box runs to the parent's end. A size of 1 means a 64-bit size follows
  // the type, making the header 16 bytes.
  if (total == 0) {
    total = limit - at;
  } else if (total == 1) {
    if (limit - at < 16) return fail("MP4 box bounds exceeded or truncated header");
    total = be(buffer.data() + at + 8, 8);
    header = 16;
  }
  // A total below the header size, such as 4, would end before its own content. Because the total
  // is at least 8, every caller's loop advances. Example: a box at 100 with size 24 has content at
  // 108 and end at 124.
  if (total < header || total > limit - at) return fail("MP4 box extends outside its parent");
  Box box;
  std::memcpy(box.type.data(), buffer.data() + at + 4, 4);
  box.content = at + header;
  box.end = at + static_cast<std::size_t>(total);
  return box;
}

// Builds one atom from an item box. `----` items take their identifier from their `mean` and
// `name` children; any other item uses its own type as a four-character code.
Result<IlstAtom> parse_item(ilst::ByteView buffer, const Box& item) {
  IlstAtom atom;
  const bool freeform = is_type(item.type, "----");
  ilst::Freeform names;
  if (freeform) {
    atom.identifier = AtomIdentifier{names};
  } else {
    atom.identifier = AtomIdentifier::code(item.type);
  }
  // `data` children are only recorded during the walk and decoded afterwards. This way
  // decode_value sees the finished identifier even when `mean` or `name` comes after a `data` box.
  struct Pending {
    std::uint8_t version;
    std::uint32_t code;
    std::uint32_t locale;
    std::size_t from;
    std::size_t to;
  };
  std::vector<Pending> pending;
  for (std::size_t at = item.content; at < item.end;) {
    auto child = box_at(buffer, at, item.end);
    if (!child) return child.failure();
    const std::size_t length = child->end - child->content;
    const std::uint8_t* p = buffer.data() + child->content;
    if (is_type(child->type, "data")) {
      // A `data` payload follows an 8-byte header: a version byte, a 3-byte type code and a 4-byte
      // locale.
      if (length < 8) return fail("Truncated MP4 data header");
      pending.push_back({p[0], static_cast<std::uint32_t>(be(p + 1, 3)), static_cast<std::uint32_t>(be(p + 4, 4)),
                         child->content + 8, child->end});
    } else if (freeform && (is_type(child->type, "mean") || is_type(child->type, "name"))) {
      // `mean` and `name` carry 4 bytes of version and flags, then text, which is sanitised to
      // UTF-8.
      if (length < 4) return fail("Truncated MP4 freeform header");
      const auto flags = static_cast<std::uint32_t>(be(p, 4));
      std::string text = sanitize_utf8(std::string_view(reinterpret_cast<const char*>(p + 4), length - 4));
      if (is_type(child->type, "mean")) {
        names.mean = std::move(text);
        names.mean_flags = flags;
      } else {
        names.name = std::move(text);
        names.name_flags = flags;
      }
    }
    // Children other than `data`, `mean` and `name` are passed over; a damaged child fails the
    // whole item.
    at = child->end;
  }
  // Replaces the placeholder identifier set at the start, which was built from names that were
  // still empty.
  if (freeform) atom.identifier = AtomIdentifier{std::move(names)};
  for (const auto& data : pending) {
    // Serves only as the per-item size limit: a payload over the thread's max_item_bytes fails the
    // item, and the returned buffer is discarded.
    TESK_TRY(item_buffer(data.to - data.from));
    atom.values.push_back(decode_value(atom.identifier, data.version, data.code, data.locale,
                                       buffer.subspan(data.from, data.to - data.from)));
  }
  return atom;
}

// Cap on the number of box headers one search of the stream may read, counted across every level
// of find_ilst.
constexpr std::uint64_t kMaxHeaders = 65536;
// Types accepted as the start of the first box when skipping leading junk.
constexpr std::array<const char*, 12> kTopLevelTypes{"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                     "uuid", "moof", "pdin", "styp", "sidx", "meta"};

// Like Box, but with 64-bit offsets into the stream rather than a buffer.
struct StreamBox {
  ilst::FourCC type{};
  std::uint64_t content = 0;
  std::uint64_t end = 0;
};

Result<StreamBox> stream_box_at(stream::CallerStream& stream, std::uint64_t at, std::uint64_t limit,
                                std::uint64_t& headers) {
  // The counter rises before each header is read, so the 65537th header of a search fails, however
  // the boxes are nested.
  if (++headers > kMaxHeaders || limit - at < 8) return fail("MP4 box bounds exceeded or truncated header");
  if (auto moved = stream.seek(stream::SeekFrom::start(at)); !moved) return moved.failure();
  std::uint8_t head[16];
  TESK_TRY(stream.read_exact(head, 8));
  std::uint64_t total = be(head, 4);
  std::uint64_t header = 8;
  if (total == 0) {
    total = limit - at;
  } else if (total == 1) {
    // Reads the 64-bit size that follows the type when the 32-bit size is 1.
    TESK_TRY(stream.read_exact(head + 8, 8));
    total = be(head + 8, 8);
    header = 16;
  }
  if (total < header || total > limit - at) return fail("MP4 box extends outside its parent");
  StreamBox box;
  std::memcpy(box.type.data(), head + 4, 4);
  box.content = at + header;
  box.end = at + total;
  return box;
}

// The first `ilst` among the boxes of start..end the way the box walk visits them: moov, udta and meta entered
// down to the third level (a full meta after its version and flags, a plain one from its start), `ilst` recognised
// at any of them.
Result<std::optional<StreamBox>> find_ilst(stream::CallerStream& stream, std::uint64_t start, std::uint64_t end,
                                           unsigned depth, std::uint64_t& headers) {
  // Depth 0 is the top level, so moov, udta and meta are entered at depths 0, 1 and 2, and `ilst`
  // can be found down to depth 3. A failure or a hit in a child returns at once; a miss goes on
  // with the next sibling.
  for (std::uint64_t at = start; at < end;) {
    auto box = stream_box_at(stream, at, end, headers);
    if (!box) return box.failure();
    if (is_type(box->type, "ilst")) return std::optional<StreamBox>(*box);
    if (depth < 3 && (is_type(box->type, "moov") || is_type(box->type, "udta") || is_type(box->type, "meta"))) {
      std::uint64_t skip = 0;
      if (is_type(box->type, "meta")) {
        const std::uint64_t length = box->end - box->content;
        std::uint8_t head[8] = {};
        if (auto moved = stream.seek(stream::SeekFrom::start(box->content)); !moved) return moved.failure();
        TESK_TRY(stream.read_exact(head, std::min<std::uint64_t>(length, 8)));
        // meta_children_offset decides from the first bytes how far the children start into a meta
        // box. A content shorter than 4 bytes gets a skip of 4, which exceeds the length, so the
        // check below passes over that meta.
        skip = length < 4 ? 4 : mp4save::meta_children_offset(head, length);
      }
      if (box->end - box->content >= skip) {
        auto found = find_ilst(stream, box->content + skip, box->end, depth + 1, headers);
        if (!found || found->has_value()) return found;
      }
    }
    at = box->end;
  }
  return std::optional<StreamBox>();
}

// Where the first box starts: after at most 1,024 bytes of junk, at a known top-level box type.
Result<std::uint64_t> first_box_offset(stream::CallerStream& stream, std::uint64_t size) {
  // Reads the first kMaxJunkBytes + 8 bytes, or the whole stream if it is shorter. A stream under
  // 8 bytes leaves the scan empty and yields 0.
  const std::uint64_t head_length = std::min<std::uint64_t>(size, kMaxJunkBytes + 8);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(head_length));
  if (auto moved = stream.seek(stream::SeekFrom::start(0)); !moved) return moved.failure();
  TESK_TRY(stream.read_exact(head.data(), head.size()));
  // Tests every byte offset for a known type 4 bytes in, where a box header keeps its type after
  // the size field. The first offset that matches is taken.
  for (std::size_t at = 0; at + 8 <= head.size(); ++at) {
    for (const char* type : kTopLevelTypes) {
      if (std::memcmp(head.data() + at + 4, type, 4) == 0) return std::uint64_t{at};
    }
  }
  // With no match, the walk starts at 0, and find_ilst then reports whatever the bytes there hold.
  return std::uint64_t{0};
}

}  // namespace

// Built on the first call: the 40 four-character rows, then 40 freeform rows, in table order.
const std::vector<Mp4KeyRow>& mp4_key_map() {
  static const std::vector<Mp4KeyRow> rows = [] {
    // Owns the joined freeform texts that the rows' string_views point into. Reserving all 40
    // first keeps each string in place while later ones are added, so no earlier view is left
    // dangling.
    static std::vector<std::string> texts;
    texts.reserve(kFreeformKeys.size());
    std::vector<Mp4KeyRow> out(kFourCharKeys.begin(), kFourCharKeys.end());
    for (const auto& row : kFreeformKeys) {
      texts.push_back(std::string(kFreeformPrefix) + std::string(row.identifier));
      out.push_back({row.key, texts.back()});
    }
    return out;
  }();
  return rows;
}

// The first row with the key wins. TrackTotal therefore gives "trkn", the same text as
// TrackNumber.
std::optional<std::string_view> mp4_identifier_of(std::string_view key) {
  for (const auto& row : mp4_key_map()) {
    if (row.key == key) return row.identifier;
  }
  return std::nullopt;
}

std::optional<std::string_view> mp4_key_of(std::string_view identifier_text) {
  for (const auto& row : mp4_key_map()) {
    // Skipping the total rows makes "trkn" and "disk" map back to TrackNumber and DiscNumber
    // rather than to a total.
    if (row.key == "TrackTotal" || row.key == "DiscTotal") continue;
    // Only ASCII letters ignore case, so "----:com.apple.itunes:isrc" still finds Isrc.
    if (checks::equals_ascii_ci(row.identifier, identifier_text)) return row.key;
  }
  return std::nullopt;
}

std::optional<ilst::AtomIdentifier> mp4_atom_of(std::string_view key) {
  const auto text = mp4_identifier_of(key);
  if (!text) return std::nullopt;
  // For "----:com.apple.iTunes:DISCSUBTITLE", the rest is split at its first colon into the mean
  // "com.apple.iTunes" and the name "DISCSUBTITLE". Later colons stay in the name.
  if (text->starts_with("----:")) {
    const std::string_view rest = text->substr(5);
    const auto colon = rest.find(':');
    return AtomIdentifier::freeform(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1)));
  }
  return AtomIdentifier::code(*text);
}

// Items come out in file order and `free` or `skip` padding is dropped. Any damaged item fails the
// whole list rather than being skipped.
Result<ilst::AtomList> parse_ilst_content(ilst::ByteView content) {
  AtomList atoms;
  for (std::size_t at = 0; at < content.size();) {
    auto item = box_at(content, at, content.size());
    if (!item) return item.failure();
    if (!is_type(item->type, "free") && !is_type(item->type, "skip")) {
      auto atom = parse_item(content, *item);
      if (!atom) return atom.failure();
      atoms.push_back(std::move(atom).value());
    }
    at = item->end;
  }
  return atoms;
}

// Without an `ilst`, the result is an empty optional rather than a failure. A seek or read error,
// or a malformed box met on the way, fails.
Result<std::optional<ilst::AtomList>> read_mp4_items(stream::CallerStream& stream) {
  auto size = stream.stream_len();
  if (!size) return size.failure();
  auto start = first_box_offset(stream, *size);
  if (!start) return start.failure();
  std::uint64_t headers = 0;
  auto found = find_ilst(stream, *start, *size, 0, headers);
  if (!found) return found.failure();
  if (!found->has_value()) return std::optional<AtomList>();
  const StreamBox& box = **found;
  // The whole `ilst` content is one buffer, so it must fit under the thread's item limit as well.
  auto content = item_buffer(box.end - box.content);
  if (!content) return content.failure();
  if (auto moved = stream.seek(stream::SeekFrom::start(box.content)); !moved) return moved.failure();
  TESK_TRY(stream.read_exact(content->data(), content->size()));
  auto atoms = parse_ilst_content(*content);
  if (!atoms) return atoms.failure();
  return std::optional<AtomList>(std::move(atoms).value());
}

// Accepts code-0 raw bytes of exactly 2 bytes, an unsigned integer, or a positive signed integer.
std::optional<std::string_view> mp4_gnre_name(const ilst::AtomValue& value) {
  std::uint64_t code = 0;
  if (value.kind == ValueKind::Raw && value.type_code == ilst::kTypeReserved && value.bytes.size() == 2) {
    code = be(value.bytes.data(), 2);
  } else if (value.kind == ValueKind::Unsigned) {
    code = value.unsigned_value;
  } else if (value.kind == ValueKind::Signed && value.signed_value > 0) {
    code = static_cast<std::uint64_t>(value.signed_value);
  }
  // The stored code is the table index plus one. The bytes 00 12 give 18, which looks up index 17.
  // Codes of 0 or over 256 have no name, and neither does an index the table leaves empty.
  if (code == 0 || code > 256) return std::nullopt;
  const std::string_view name = id3v1::id3v1_genre_name(static_cast<std::uint8_t>(code - 1));
  if (name.empty()) return std::nullopt;
  return name;
}

namespace {
// True when any atom has the four-character code; freeform atoms never match.
bool holds_code(const ilst::AtomList& atoms, const ilst::FourCC& code) {
  return std::any_of(atoms.begin(), atoms.end(), [&](const IlstAtom& atom) {
    return atom.identifier.four() != nullptr && *atom.identifier.four() == code;
  });
}
}  // namespace

std::vector<std::string> mp4_gnre_genres(const ilst::AtomList& atoms) {
  std::vector<std::string> names;
  // A `©gen` atom overrides every `gnre`, so no names come back at all.
  if (holds_code(atoms, kGenreCode)) return names;
  for (const auto& atom : atoms) {
    if (atom.identifier.four() == nullptr || *atom.identifier.four() != kGnreCode) continue;
    for (const auto& value : atom.values) {
      if (const auto name = mp4_gnre_name(value)) names.emplace_back(*name);
    }
  }
  return names;
}

// Walks each value of each atom in list order and appends its items and pictures, so keys repeat
// when an atom holds several values.
GenericTag mp4_generic_tag(const ilst::AtomList& atoms) {
  GenericTag tag;
  tag.type = TagType::Mp4Ilst;
  auto add_text = [&](std::string_view key, std::string text) {
    TagItem item;
    item.key = std::string(key);
    item.text = std::move(text);
    tag.items.push_back(std::move(item));
  };
  // When a `©gen` atom exists, `gnre` atoms are treated like any other atom below.
  const bool genre_atom = holds_code(atoms, kGenreCode);
  for (const auto& atom : atoms) {
    const std::string text = ilst::atom_identifier_text(atom.identifier);
    const bool gnre = !genre_atom && atom.identifier.four() != nullptr && *atom.identifier.four() == kGnreCode;
    const auto generic = mp4_key_of(text);
    // Atoms missing from the key map keep their identifier text as the key.
    const std::string key = generic ? std::string(*generic) : text;
    const bool pair = atom.identifier.four() != nullptr &&
                      (is_type(*atom.identifier.four(), "trkn") || is_type(*atom.identifier.four(), "disk"));
    const bool cover = atom.identifier.four() != nullptr && is_type(*atom.identifier.four(), "covr");
    for (const auto& value : atom.values) {
      // A `gnre` value that names no genre is not dropped; it falls through to the handling by
      // kind below.
      if (gnre) {
        if (const auto name = mp4_gnre_name(value)) {
          add_text("Genre", std::string(*name));
          continue;
        }
      }
      // Cases that `continue` are done. A picture outside `covr` and raw bytes other than a number
      // pair `break` out to the binary item below.
      switch (value.kind) {
        case ValueKind::Utf8:
        case ValueKind::Utf16: add_text(key, value.text); continue;
        case ValueKind::Signed: add_text(key, std::to_string(value.signed_value)); continue;
        case ValueKind::Unsigned: add_text(key, std::to_string(value.unsigned_value)); continue;
        case ValueKind::Boolean: add_text(key, value.boolean ? "1" : "0"); continue;
        case ValueKind::Picture:
          if (cover) {
            TagPicture picture;
            picture.mime = value.mime;
            picture.data = value.bytes;
            tag.pictures.push_back(std::move(picture));
            continue;
          }
          break;
        case ValueKind::Raw:
          // Bytes 2–3 hold the number and bytes 4–5 the total. For example, 00 00 00 03 00 0C
          // gives TrackNumber "3" and TrackTotal "12"; a zero in either field adds nothing.
          if (pair && value.type_code == ilst::kTypeReserved && value.bytes.size() >= 6) {
            const bool is_track = is_type(*atom.identifier.four(), "trkn");
            const auto number = be(value.bytes.data() + 2, 2);
            const auto total = be(value.bytes.data() + 4, 2);
            if (number != 0) add_text(is_track ? "TrackNumber" : "DiscNumber", std::to_string(number));
            if (total != 0) add_text(is_track ? "TrackTotal" : "DiscTotal", std::to_string(total));
            continue;
          }
          break;
      }
      TagItem item;
      item.key = key;
      item.kind = ItemKind::Binary;
      // Raw and picture values keep their bytes. Any other kind that reaches here takes the
      // value's payload() form.
      item.bytes = value.kind == ValueKind::Raw || value.kind == ValueKind::Picture ? value.bytes : value.payload();
      tag.items.push_back(std::move(item));
    }
  }
  return tag;
}

}  // namespace tesk::taglayer
