#pragma once
// The in-memory form of an MP4 metadata item list (`ilst`): an ordered list of atoms, each an identifier and its
// values in file order. Several atoms may share an identifier; the list keeps them as read.
//
// Header only (every function inline): the layer's MP4 reader (taglayer/mp4.hpp) builds these values below the
// ilst module, which reports and edits them; the MP4 save writes them back.
//
// Byte-for-byte round trip of an untouched atom: each value keeps what its `data` box stored beside the decoded
// content (`type_code`, `width` of an integer, `version`, `locale`) and `stored`, the payload bytes exactly as
// read. A writer writes `stored` when it is present and otherwise encodes the content; values built in memory
// (set_atom_text, plans) have no `stored`. A value whose content is changed in place must drop `stored`.
//
// Value kinds, decided from the `data` box's type code when read:
//   1 → Utf8 text, 2 → Utf16 text (big-endian, held decoded as UTF-8);
//   13 JPEG, 14 PNG, 27 BMP, 12 GIF → Picture; every value of a `covr` atom is a Picture whatever its code
//     (unknown codes give no MIME kind);
//   21 signed / 22 unsigned with a payload of 1, 2, 3, 4 or 8 bytes → Signed / Unsigned integer;
//   Boolean: a code 21 or 22 value of 1 byte holding 0 or 1 in one of the flag atoms "cpil", "pgap", "pcst",
//     "shwm" (compilation, gapless, podcast, show-work flags);
//   anything else (other codes, other integer widths, `trkn`/`disk` pairs) → Raw data with its code.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tesk::ilst {

using Bytes = std::vector<std::uint8_t>;
using FourCC = std::array<std::uint8_t, 4>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::string_view kAppleNamespace = "com.apple.iTunes";

// A freeform (`----`) identifier. The 4-byte version-and-flags words of its `mean` and `name` boxes are kept so an
// untouched atom is written back as read (0 for identifiers built in memory).
struct Freeform {
  std::string mean;  // namespace
  std::string name;
  std::uint32_t mean_flags = 0;
  std::uint32_t name_flags = 0;
};

struct AtomIdentifier {
  std::variant<FourCC, Freeform> id;

  static AtomIdentifier code(FourCC c) { return AtomIdentifier{c}; }
  // The code of an identifier text ("©nam" in UTF-8 → A9 6E 61 6D); a text of exactly 4 bytes is taken as the
  // bytes themselves ("\xa9nam").
  static inline AtomIdentifier code(std::string_view latin1_text);
  static AtomIdentifier freeform(std::string mean, std::string name) {
    return AtomIdentifier{Freeform{std::move(mean), std::move(name), 0, 0}};
  }

  bool is_freeform() const { return std::holds_alternative<Freeform>(id); }
  const FourCC* four() const { return std::get_if<FourCC>(&id); }
  const Freeform* free() const { return std::get_if<Freeform>(&id); }
};

// Four-character codes equal byte for byte; freeform identifiers by namespace and name bytes (flags not compared).
inline bool identifiers_equal(const AtomIdentifier& a, const AtomIdentifier& b);

// The text reports and the key map use: each byte of a code as one Latin-1 character (A9 → "©"); a freeform
// identifier as "----:" namespace ":" name.
inline std::string atom_identifier_text(const AtomIdentifier& identifier);

enum class ValueKind : std::uint8_t { Utf8, Utf16, Picture, Signed, Unsigned, Boolean, Raw };

// The MP4 well-known data type codes the reader and writer use.
inline constexpr std::uint32_t kTypeReserved = 0;
inline constexpr std::uint32_t kTypeUtf8 = 1;
inline constexpr std::uint32_t kTypeUtf16 = 2;
inline constexpr std::uint32_t kTypeGif = 12;
inline constexpr std::uint32_t kTypeJpeg = 13;
inline constexpr std::uint32_t kTypePng = 14;
inline constexpr std::uint32_t kTypeSigned = 21;
inline constexpr std::uint32_t kTypeUnsigned = 22;
inline constexpr std::uint32_t kTypeBmp = 27;

struct AtomValue {
  ValueKind kind = ValueKind::Utf8;
  std::string text;         // Utf8, Utf16 (decoded)
  std::string mime;         // Picture: "image/png", "image/jpeg", "image/tiff", "image/bmp", "image/gif", another
                            // MIME text, or "" for none
  Bytes bytes;              // Picture data, Raw data
  std::int64_t signed_value = 0;     // Signed
  std::uint64_t unsigned_value = 0;  // Unsigned
  bool boolean = false;              // Boolean
  // As stored in (or to be written to) the `data` box.
  std::uint32_t type_code = kTypeUtf8;  // 24-bit data type code
  std::uint8_t width = 0;               // Signed, Unsigned, Boolean: payload bytes (1, 2, 3, 4 or 8)
  std::uint8_t version = 0;             // the `data` box's version byte
  std::uint32_t locale = 0;             // the `data` box's locale word
  std::optional<Bytes> stored;          // the payload as read; none for values built in memory

  static inline AtomValue utf8(std::string text);
  static inline AtomValue utf16(std::string text);
  static inline AtomValue picture(std::string mime, Bytes data);  // type code from the MIME kind (0 when unknown)
  static inline AtomValue signed_integer(std::int64_t value, std::uint8_t width);
  static inline AtomValue unsigned_integer(std::uint64_t value, std::uint8_t width);
  static inline AtomValue flag(bool value);  // code 21, 1 byte
  static inline AtomValue raw(std::uint32_t type_code, Bytes data);

  bool is_text() const { return kind == ValueKind::Utf8 || kind == ValueKind::Utf16; }
  // The payload a writer puts after the 8-byte `data` prefix: `stored` when present, else the content encoded.
  inline Bytes payload() const;
};

// Same kind and same content: text by its string, pictures by MIME kind and bytes, integers and booleans by value,
// raw data by type code and bytes. Stored codes, widths and payloads are not compared.
inline bool values_equal(const AtomValue& a, const AtomValue& b);

struct IlstAtom {
  AtomIdentifier identifier;
  std::vector<AtomValue> values;
};

using AtomList = std::vector<IlstAtom>;

// Same length and, position by position, equal identifiers of the same form and equal value lists.
inline bool atom_lists_equal(const AtomList& a, const AtomList& b);

// The data type code of a picture's MIME kind (0 when it has none of its own).
inline std::uint32_t picture_type_code(std::string_view mime);
// The MIME kind of a picture data type code ("" when the code names none).
inline std::string_view picture_mime(std::uint32_t type_code);

// ---- Definitions ---------------------------------------------------------------------------------------------

namespace model_detail {
// Decodes one UTF-8 character; returns its code point and advances, or nullopt (and advances one byte).
inline std::uint32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto b0 = static_cast<std::uint8_t>(text[at]);
  auto cont = [&](std::size_t k) -> int {
    if (at + k >= text.size()) return -1;
    const auto b = static_cast<std::uint8_t>(text[at + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  std::uint32_t cp = 0xFFFD;
  std::size_t used = 1;
  if (b0 < 0x80) {
    cp = b0;
  } else if ((b0 & 0xE0) == 0xC0 && cont(1) >= 0) {
    cp = ((b0 & 0x1Fu) << 6) | static_cast<std::uint32_t>(cont(1));
    used = 2;
  } else if ((b0 & 0xF0) == 0xE0 && cont(1) >= 0 && cont(2) >= 0) {
    cp = ((b0 & 0x0Fu) << 12) | (static_cast<std::uint32_t>(cont(1)) << 6) | static_cast<std::uint32_t>(cont(2));
    used = 3;
  } else if ((b0 & 0xF8) == 0xF0 && cont(1) >= 0 && cont(2) >= 0 && cont(3) >= 0) {
    cp = ((b0 & 0x07u) << 18) | (static_cast<std::uint32_t>(cont(1)) << 12) |
         (static_cast<std::uint32_t>(cont(2)) << 6) | static_cast<std::uint32_t>(cont(3));
    used = 4;
  }
  at += used;
  return cp;
}
}  // namespace model_detail

inline AtomIdentifier AtomIdentifier::code(std::string_view latin1_text) {
  FourCC c{};
  if (latin1_text.size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) c[i] = static_cast<std::uint8_t>(latin1_text[i]);
    return AtomIdentifier{c};
  }
  std::size_t at = 0;
  for (auto& byte : c) {
    if (at >= latin1_text.size()) break;
    byte = static_cast<std::uint8_t>(model_detail::next_code_point(latin1_text, at));
  }
  return AtomIdentifier{c};
}

inline bool identifiers_equal(const AtomIdentifier& a, const AtomIdentifier& b) {
  if (a.four() != nullptr && b.four() != nullptr) return *a.four() == *b.four();
  if (a.free() != nullptr && b.free() != nullptr) return a.free()->mean == b.free()->mean && a.free()->name == b.free()->name;
  return false;
}

inline std::string atom_identifier_text(const AtomIdentifier& identifier) {
  if (const auto* f = identifier.free()) return "----:" + f->mean + ":" + f->name;
  std::string out;
  for (const std::uint8_t byte : *identifier.four()) {
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

inline std::uint32_t picture_type_code(std::string_view mime) {
  if (mime == "image/jpeg") return kTypeJpeg;
  if (mime == "image/png") return kTypePng;
  if (mime == "image/bmp") return kTypeBmp;
  if (mime == "image/gif") return kTypeGif;
  return kTypeReserved;
}

inline std::string_view picture_mime(std::uint32_t type_code) {
  switch (type_code) {
    case kTypeJpeg: return "image/jpeg";
    case kTypePng: return "image/png";
    case kTypeBmp: return "image/bmp";
    case kTypeGif: return "image/gif";
    default: return "";
  }
}

inline AtomValue AtomValue::utf8(std::string text) {
  AtomValue v;
  v.kind = ValueKind::Utf8;
  v.text = std::move(text);
  v.type_code = kTypeUtf8;
  return v;
}

inline AtomValue AtomValue::utf16(std::string text) {
  AtomValue v;
  v.kind = ValueKind::Utf16;
  v.text = std::move(text);
  v.type_code = kTypeUtf16;
  return v;
}

inline AtomValue AtomValue::picture(std::string mime, Bytes data) {
  AtomValue v;
  v.kind = ValueKind::Picture;
  v.type_code = picture_type_code(mime);
  v.mime = std::move(mime);
  v.bytes = std::move(data);
  return v;
}

inline AtomValue AtomValue::signed_integer(std::int64_t value, std::uint8_t width) {
  AtomValue v;
  v.kind = ValueKind::Signed;
  v.signed_value = value;
  v.type_code = kTypeSigned;
  v.width = width;
  return v;
}

inline AtomValue AtomValue::unsigned_integer(std::uint64_t value, std::uint8_t width) {
  AtomValue v;
  v.kind = ValueKind::Unsigned;
  v.unsigned_value = value;
  v.type_code = kTypeUnsigned;
  v.width = width;
  return v;
}

inline AtomValue AtomValue::flag(bool value) {
  AtomValue v;
  v.kind = ValueKind::Boolean;
  v.boolean = value;
  v.type_code = kTypeSigned;
  v.width = 1;
  return v;
}

inline AtomValue AtomValue::raw(std::uint32_t type_code, Bytes data) {
  AtomValue v;
  v.kind = ValueKind::Raw;
  v.type_code = type_code;
  v.bytes = std::move(data);
  return v;
}

inline Bytes AtomValue::payload() const {
  if (stored) return *stored;
  auto big_endian = [](std::uint64_t value, std::uint8_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
  };
  switch (kind) {
    case ValueKind::Utf8: return Bytes(text.begin(), text.end());
    case ValueKind::Utf16: {
      Bytes out;
      std::size_t at = 0;
      auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      };
      while (at < text.size()) {
        const std::uint32_t cp = model_detail::next_code_point(text, at);
        if (cp >= 0x10000) {
          unit(0xD800 + ((cp - 0x10000) >> 10));
          unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          unit(cp);
        }
      }
      return out;
    }
    case ValueKind::Signed: return big_endian(static_cast<std::uint64_t>(signed_value), width == 0 ? 4 : width);
    case ValueKind::Unsigned: return big_endian(unsigned_value, width == 0 ? 4 : width);
    case ValueKind::Boolean: return big_endian(boolean ? 1 : 0, width == 0 ? 1 : width);
    case ValueKind::Picture:
    case ValueKind::Raw: break;
  }
  return bytes;
}

inline bool values_equal(const AtomValue& a, const AtomValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ValueKind::Utf8:
    case ValueKind::Utf16: return a.text == b.text;
    case ValueKind::Picture: return a.mime == b.mime && a.bytes == b.bytes;
    case ValueKind::Signed: return a.signed_value == b.signed_value;
    case ValueKind::Unsigned: return a.unsigned_value == b.unsigned_value;
    case ValueKind::Boolean: return a.boolean == b.boolean;
    case ValueKind::Raw: return a.type_code == b.type_code && a.bytes == b.bytes;
  }
  return false;
}

inline bool atom_lists_equal(const AtomList& a, const AtomList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!identifiers_equal(a[i].identifier, b[i].identifier)) return false;
    if (a[i].values.size() != b[i].values.size()) return false;
    for (std::size_t j = 0; j < a[i].values.size(); ++j) {
      if (!values_equal(a[i].values[j], b[i].values[j])) return false;
    }
  }
  return true;
}
}  // namespace tesk::ilst
