/*
 * Parses a leading ID3v2.2, v2.3 or v2.4 tag into frames normalised for the target version,
 * recording each change as a note. legacy_tag_parse checks the header and any footer, decodes
 * whole-tag unsynchronisation and reads the extended header through parse_extended_header. It then
 * walks the frames, removing per-frame unsynchronisation, grouping bytes and data length
 * indicators, and mapping ID3v2.2 identifiers and pictures through kV22Ids and
 * convert_v22_picture. Afterwards it checks padding, the declared padding size and the
 * extended-header CRC, then picks the comment field. Decoded buffers go to tag.frames.keep so
 * borrowed frame bodies stay valid.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "id3/text.hpp"
#include "legacy/legacy.hpp"

namespace tesk::legacy {
namespace {

using id3::ByteView;
using id3::Bytes;

// Tag header flag bits, tested against byte 5 of the header.
constexpr std::uint8_t kUnsync = 0x80;
constexpr std::uint8_t kExtendedHeader = 0x40;
constexpr std::uint8_t kExperimental = 0x20;
constexpr std::uint8_t kFooter = 0x10;

struct V22Row {
  std::string_view from;
  std::string_view to;
};
// Each ID3v2.2 three-character identifier with its four-character counterpart; map_v22_frame_id
// scans it in order, and an identifier not listed gets a Z prefix instead.
constexpr std::array<V22Row, 62> kV22Ids{{
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"EQU", "EQUA"}, {"ETC", "ETCO"},
    {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"},
    {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"},
    {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"},
    {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"},
    {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
    {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"},
    {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"},
    {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"},
    {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
    {"WPB", "WPUB"}, {"WXX", "WXXX"},
}};

// Image formats of an ID3v2.2 picture, compared byte for byte (upper case only).
struct PicFormat {
  std::string_view format;
  std::string_view mime;
};
// The format is the three bytes right after the text encoding byte of the picture body.
constexpr std::array<PicFormat, 3> kPicFormats{{{"JPG", "image/jpeg"}, {"PNG", "image/png"}, {"-->", "-->"}}};

// Needs at least four bytes; every caller has checked the size first.
std::uint32_t be32(ByteView b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::string frame_note(std::size_t index, std::string_view rest) {
  return "Frame " + std::to_string(index) + " " + std::string(rest);
}

// Identifier bytes are limited to upper-case letters and digits; a zero byte starts padding and is
// handled before this check.
bool valid_id_byte(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Frame flag rules per version: reserved bits, and the format bits with a meaning here.
struct FrameFlagRules {
  std::uint8_t reserved_status;
  std::uint8_t reserved_format;
  std::uint8_t compressed_or_encrypted;
  std::uint8_t grouping;
  std::uint8_t unsync;       // 0: no per-frame unsynchronisation
  std::uint8_t data_length;  // 0: no data length indicator
};
// In ID3v2.3 the low five bits of both flag bytes are reserved, the top two format bits mark
// compression and encryption, and 0x20 marks grouping. It has no per-frame unsynchronisation or
// data length indicator. The ID3v2.2 walk uses this table too.
constexpr FrameFlagRules kV23Flags{0x1F, 0x1F, 0xC0, 0x20, 0, 0};
constexpr FrameFlagRules kV24Flags{0x8F, 0xB0, 0x0C, 0x40, 0x02, 0x01};

// Rewrites an ID3v2.2 picture body into the longer form. The encoding byte stays, the three-byte
// format becomes its MIME type ended by a zero byte, and everything from byte 4 on is kept.
// Example: encoding byte, PNG, picture type, data becomes encoding byte, image/png, 0, picture
// type, data, 7 bytes longer.
Status convert_v22_picture(id3::Id3Frame& frame) {
  const ByteView body = frame.body;
  // Five bytes hold the encoding byte, the format and the picture type.
  if (body.size() < 5) return fail("Truncated v2.2 picture header");
  const std::string_view format(reinterpret_cast<const char*>(body.data()) + 1, 3);
  for (const auto& row : kPicFormats) {
    if (row.format != format) continue;
    Bytes converted;
    converted.reserve(body.size() + row.mime.size() + 1);
    converted.push_back(body[0]);
    converted.insert(converted.end(), row.mime.begin(), row.mime.end());
    converted.push_back(0);
    converted.insert(converted.end(), body.begin() + 4, body.end());
    frame.body = std::move(converted);
    return {};
  }
  // An unknown image format stays as stored, flagged, so it is shown without preview and needs a decision.
  frame.flags[0] = 0x80;
  return {};
}

// The comment field: the first unflagged COMM whose descriptor decodes to the empty text and whose text decodes.
void collect_comment(LegacyTag& tag) {
  for (const auto& frame : tag.frames) {
    // Frames with any flag still set, such as compressed or encrypted ones, are passed over.
    if (frame.id != "COMM" || frame.flags[0] != 0 || frame.flags[1] != 0) continue;
    auto parts = id3::parse_comment_descriptor(id3::view(frame.body));
    if (!parts.ok()) continue;
    // The first body byte is the text encoding used for both the descriptor and the text.
    const std::uint8_t encoding = frame.body[0];
    auto descriptor = id3::decode_text_value(parts->descriptor, encoding, parts->descriptor);
    if (!descriptor.ok() || !descriptor->empty()) continue;
    auto text = id3::decode_text_value(parts->text, encoding, parts->descriptor);
    if (!text.ok()) continue;
    tag.fields.set("comment", std::move(text).value());
    // Only the first matching frame fills the field; later comments stay as frames only.
    return;
  }
}

}  // namespace

std::optional<std::string_view> map_v22_frame_id(std::string_view id) {
  for (const auto& row : kV22Ids) {
    if (row.from == id) return row.to;
  }
  return std::nullopt;
}

// Drops the zero byte of each FF 00 escape and keeps everything else. After a dropped zero the
// next byte must be 00 or at least E0, and an FF followed directly by E0 or more fails. Example:
// FF 00 E3 decodes to FF E3, FF 00 41 fails, FF 41 stays FF 41, and a final FF is kept.
Result<Bytes> decode_unsynchronization(ByteView bytes) {
  Bytes out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t b = bytes[i++];
    out.push_back(b);
    if (b != 0xFF || i >= n) continue;
    const std::uint8_t next = bytes[i];
    if (next == 0x00) {
      ++i;
      if (i < n && bytes[i] != 0x00 && bytes[i] < 0xE0) return fail("Ambiguous unsynchronization escape");
    } else if (next >= 0xE0) {
      return fail("Unescaped synchronization in flagged ID3 data");
    }
  }
  return out;
}

// Reads the extended header at the start of the possibly decoded body. When it is absent the
// length is 0, so frames start at body byte 0; otherwise length is how many body bytes come before
// the first frame.
Result<ExtendedHeader> parse_extended_header(ByteView body, int major_version, bool present) {
  ExtendedHeader header;
  if (!present) return header;
  if (body.size() < 6) return fail("Truncated extended header");
  header.notes.emplace_back("Extended header is removed from the ordinary target");

  // In ID3v2.3 the size field excludes its own four bytes and is 6, or 10 with a CRC, so length is
  // 10 or 14. Flag 0x80 must be set exactly when the size is 10, with every other flag bit zero.
  // The padding size sits at bytes 6 to 9 and the CRC at 10 to 13.
  if (major_version == 3) {
    const std::uint32_t size = be32(body);
    if ((size != 6 && size != 10) || body.size() < std::size_t{size} + 4) {
      return fail("Invalid v2.3 extended header size");
    }
    const bool has_crc = (body[4] & 0x80) != 0;
    if ((body[4] & 0x7F) != 0 || body[5] != 0 || has_crc != (size == 10)) {
      return fail("Invalid v2.3 extended flags/CRC");
    }
    header.paddingSize = be32(body.substr(6, 4));
    if (has_crc) header.crc = be32(body.substr(10, 4));
    header.length = std::size_t{size} + 4;
    return header;
  }

  // In ID3v2.4 the syncsafe size counts the whole extended header, byte 4 must give one flag byte,
  // and only flags 0x40, 0x20 and 0x10 may be set.
  auto size_field = id3::decode_syncsafe(body.substr(0, 4));
  if (!size_field.ok()) return size_field.failure();
  const std::size_t size = *size_field;
  if (size < 6 || size > body.size() || body[4] != 1 || (body[5] & 0x8F) != 0) {
    return fail("Invalid v2.4 extended header");
  }
  const std::uint8_t flags = body[5];
  struct Item {
    std::uint8_t flag;
    std::size_t length;
  };
  // Flag data items in their fixed order, each preceded by a length byte that must equal the
  // listed length. Example: flags 0x30 put the CRC length byte at 6 and its data at 7 to 11, then
  // the restrictions length byte at 12 and its data at 13, so the size must be 14.
  constexpr std::array<Item, 3> kItems{{{0x40, 0}, {0x20, 5}, {0x10, 1}}};
  std::size_t pos = 6;
  for (const auto& item : kItems) {
    if ((flags & item.flag) == 0) continue;
    if (pos >= body.size() || body[pos] != item.length || pos + 1 + item.length > size) {
      return fail("Invalid extended flag data");
    }
    const ByteView data = body.substr(pos + 1, item.length);
    if (item.flag == 0x20) {
      // Five 7-bit bytes make 35 bits; a first byte of at most 0x0F keeps the value within 32
      // bits.
      if (data[0] > 0x0F || std::any_of(data.begin() + 1, data.end(), [](std::uint8_t b) { return b >= 0x80; })) {
        return fail("Invalid syncsafe CRC");
      }
      std::uint64_t crc = 0;
      for (std::uint8_t b : data) crc = (crc << 7) | b;
      header.crc = static_cast<std::uint32_t>(crc);
    } else if (item.flag == 0x10) {
      char note[64];
      std::snprintf(note, sizeof note, "Target removes original tag restrictions 0x%02x", data[0]);
      header.notes.emplace_back(note);
    }
    pos += 1 + item.length;
  }
  if (pos != size) return fail("Unexpected extended-header data");
  // The update flag is rejected only after its layout is validated.
  if ((flags & 0x40) != 0) return fail("Update tags require complete multi-tag resolution before conversion");
  header.length = size;
  return header;
}

// Frames are walked in order, and each frame, its source identifier and its notes are pushed
// together so the parallel vectors line up by index.
Result<LegacyTag> legacy_tag_parse(id3::TagBytes source) {
  const ByteView input = source.view();
  auto header = id3::id3_header_parse_any(input);
  if (!header.ok()) return header.failure();
  if (!header->has_value()) return fail("Legacy review requires a leading ID3 tag");
  const std::uint64_t extent = **header;
  // The extent counts the header, the body and any footer, and all of it must be present in the
  // input.
  if (extent > input.size()) return fail("Truncated ID3 container");

  LegacyTag tag;
  // Borrowed frame bodies point into the source bytes, so the frames keep them alive.
  tag.frames.keep(source.keeper());
  const int major = input[3];
  const std::uint8_t header_flags = input[5];
  const bool has_footer = major == 4 && (header_flags & kFooter) != 0;
  // Example: a v2.4 tag with a footer and extent 1034 has a body of 1014 bytes, and its footer
  // starts at byte 1024.
  const std::size_t size = static_cast<std::size_t>(extent) - 10 - (has_footer ? 10 : 0);
  std::vector<std::string>& notes = tag.normalizationNotes;

  if ((header_flags & kExperimental) != 0) notes.emplace_back("Experimental tag indicator is cleared in the ordinary target");
  if (major == 2) notes.emplace_back("ID3v2.2 frame identifiers/layout are converted to the target version");

  if (has_footer) {
    const ByteView footer = input.substr(10 + size, 10);
    // The footer must start with 3DI and repeat the header's version, flags and size bytes.
    if (footer.substr(0, 3) != id3::view("3DI") || footer.substr(3) != input.substr(3, 7)) {
      return fail("ID3 footer does not match the header");
    }
    notes.emplace_back("Matching v2.4 footer is removed from the ordinary target");
  }

  // The tag body; with whole-tag unsynchronisation (ID3v2.2/2.3) it is the decoded bytes from here on.
  ByteView body = input.substr(10, size);
  // Whole-tag unsynchronisation is decoded up front only before v2.4; in v2.4 the same header flag
  // is applied to each frame body below. Frame bodies borrow from the decoded buffer, so the
  // frames keep it.
  if (major < 4 && (header_flags & kUnsync) != 0) {
    auto decoded = decode_unsynchronization(body);
    if (!decoded.ok()) return decoded.failure();
    auto decoded_body = std::make_shared<const Bytes>(std::move(decoded).value());
    body = id3::view(*decoded_body);
    tag.frames.keep(std::move(decoded_body));
    notes.emplace_back("Whole-tag unsynchronization is decoded before frame parsing");
  }

  // ID3v2.2 tags are never read as having an extended header.
  auto extended = parse_extended_header(body, major, major > 2 && (header_flags & kExtendedHeader) != 0);
  if (!extended.ok()) return extended.failure();
  notes.insert(notes.end(), extended->notes.begin(), extended->notes.end());

  // An ID3v2.2 source becomes a v2.3 target, while its own frame headers are 6 bytes: a 3-byte
  // identifier and a 3-byte size.
  tag.version = major == 2 ? 3 : major;
  const std::size_t frame_header_length = major == 2 ? 6 : 10;
  const std::size_t id_length = major == 2 ? 3 : 4;
  const FrameFlagRules& rules = major == 4 ? kV24Flags : kV23Flags;
  std::optional<std::size_t> padding_start;

  for (std::size_t pos = extended->length; pos < body.size();) {
    // A zero byte where an identifier would start begins padding, and every byte from there to the
    // end must be zero.
    if (body[pos] == 0) {
      if (std::any_of(body.begin() + static_cast<std::ptrdiff_t>(pos), body.end(),
                      [](std::uint8_t b) { return b != 0; })) {
        return fail("Nonzero ID3 padding");
      }
      padding_start = pos;
      break;
    }
    const std::size_t left = body.size() - pos;
    if (left < frame_header_length) return fail("Truncated frame header");
    const ByteView frame_header = body.substr(pos, frame_header_length);
    if (!std::all_of(frame_header.begin(), frame_header.begin() + static_cast<std::ptrdiff_t>(id_length),
                     valid_id_byte)) {
      return fail("Invalid frame identifier");
    }
    const std::string source_id(reinterpret_cast<const char*>(frame_header.data()), id_length);

    // Sizes are 24-bit big-endian in v2.2, 32-bit big-endian in v2.3 and syncsafe in v2.4. A frame
    // must hold at least one byte and fit in what is left.
    std::size_t frame_size = 0;
    if (major == 2) {
      frame_size = (std::size_t{frame_header[3]} << 16) | (std::size_t{frame_header[4]} << 8) | frame_header[5];
    } else if (major == 3) {
      frame_size = be32(frame_header.substr(4, 4));
    } else {
      auto syncsafe = id3::decode_syncsafe(frame_header.substr(4, 4));
      if (!syncsafe.ok()) return syncsafe.failure();
      frame_size = *syncsafe;
    }
    if (frame_size < 1 || frame_size > left - frame_header_length) return fail("Invalid/truncated legacy frame");

    id3::Id3Frame frame;
    frame.id = source_id;
    // ID3v2.2 frame headers carry no flags; flags read here must leave every reserved bit zero.
    if (major != 2) {
      frame.flags = {frame_header[8], frame_header[9]};
      if ((frame.flags[0] & rules.reserved_status) != 0 || (frame.flags[1] & rules.reserved_format) != 0) {
        return fail("Reserved frame flags");
      }
    }
    const ByteView stored = body.substr(pos + frame_header_length, frame_size);
    frame.body = id3::FrameBody::borrow(stored);
    const std::size_t index = tag.frames.size();
    std::vector<std::string> frame_notes;
    // The format flags are edited through this reference, so each bit cleared below is also absent
    // from the rebuilt header.
    std::uint8_t& format = frame.flags[1];

    if (major == 4 && ((header_flags & kUnsync) != 0 || (format & rules.unsync) != 0)) {
      auto decoded = decode_unsynchronization(id3::view(frame.body));
      if (!decoded.ok()) return decoded.failure();
      frame.body = std::move(decoded).value();
      frame_notes.push_back(frame_note(index, "unsynchronization is decoded"));
      format &= static_cast<std::uint8_t>(~rules.unsync);
    }

    // A compressed or encrypted body stays as stored with its flag set, and no grouping or length
    // removal or identifier mapping is applied to it.
    if ((format & rules.compressed_or_encrypted) != 0) {
      frame_notes.push_back(frame_note(index, "is compressed/encrypted; archive or discard is required"));
    } else {
      // The grouping byte comes off first, so the data length indicator is read from the next four
      // bytes and must equal the size left after it.
      if ((format & rules.grouping) != 0) {
        if (frame.body.empty()) return fail("Missing grouping identity");
        const std::uint8_t group = frame.body.front();
        frame.body.remove_prefix(1);
        frame_notes.push_back(frame_note(index, "grouping identity " + std::to_string(group) + " is removed"));
        format &= static_cast<std::uint8_t>(~rules.grouping);
      }
      if ((format & rules.data_length) != 0) {
        if (frame.body.size() < 4) return fail("Missing data length indicator");
        auto declared = id3::decode_syncsafe(id3::view(frame.body).substr(0, 4));
        if (!declared.ok()) return declared.failure();
        frame.body.remove_prefix(4);
        if (*declared != frame.body.size()) return fail("Data length indicator mismatch");
        frame_notes.push_back(frame_note(index, "validated data length indicator is removed"));
        format &= static_cast<std::uint8_t>(~rules.data_length);
      }
      if (major == 2) {
        const auto mapped = map_v22_frame_id(source_id);
        // An unmapped ID3v2.2 identifier gets a Z prefix, so XYZ becomes ZXYZ.
        frame.id = mapped ? std::string(*mapped) : "Z" + source_id;
        if (source_id == "PIC") TESK_TRY(convert_v22_picture(frame));
      }
    }

    // Rebuilt for the target version from the normalised body size and the flags that remain.
    frame.header = id3::id3_frame_header(frame.id, frame.body.size(), frame.flags, tag.version);
    tag.frames.push_back(std::move(frame));
    tag.sourceFrameIds.push_back(source_id);
    tag.frameNormalization.push_back(std::move(frame_notes));
    if (tag.frames.size() > id3::kMaxFrames) return fail("Too many ID3 frames");
    // Advances by the stored frame size, not the normalised body size.
    pos += frame_header_length + frame_size;
  }

  const std::size_t padding_length = padding_start ? body.size() - *padding_start : 0;
  // A declared v2.3 padding size must equal the zero bytes found after the frames.
  if (extended->paddingSize && *extended->paddingSize != padding_length) {
    return fail("Extended-header padding mismatch");
  }
  if (has_footer && padding_length != 0) return fail("Footer tags cannot contain padding");
  if (extended->crc) {
    // ID3v2.3 covers the frames only; ID3v2.4 covers everything after the extended header, padding included.
    const std::size_t end = major == 3 ? body.size() - padding_length : body.size();
    const ByteView covered = body.substr(extended->length, end - extended->length);
    if (id3::crc32_ieee(covered) != *extended->crc) return fail("Extended-header CRC mismatch");
    notes.emplace_back("Extended-header CRC validated; target omits the source CRC");
  }

  // Runs once every frame is in place, so the first qualifying COMM can be found.
  collect_comment(tag);
  tag.extent = extent;
  // Covers the whole source tag, footer included, for a later source archive.
  tag.sourceBytes = input.substr(0, static_cast<std::size_t>(extent));
  tag.sourceVersion = major;
  tag.sourceFlags = header_flags;
  return tag;
}

}  // namespace tesk::legacy
