#pragma once
// ASF (WMA) files: the Header object read into memory as its child objects and attribute records, the heads of
// the objects behind it checked by seeking, and the metadata report built from what was read. Only the Header
// object is ever held or rewritten; the Data object and everything behind it are never read beyond their heads.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::asf {

using Bytes = std::vector<std::uint8_t>;
using ByteView = id3::ByteView;
using Guid = std::array<std::uint8_t, 16>;

// Object identifiers as their 16 bytes stand in the file; compared byte for byte.
namespace guid {
inline constexpr Guid kHeader{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr Guid kData{0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr Guid kFileProperties{0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr Guid kContentDescription{0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr Guid kExtendedContentDescription{0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                  0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
inline constexpr Guid kMetadata{0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                                0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
inline constexpr Guid kMetadataLibrary{0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                       0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
inline constexpr Guid kHeaderExtension{0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr Guid kMarker{0x01, 0xCD, 0x87, 0xF4, 0x51, 0xA9, 0xCF, 0x11,
                              0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr Guid kContentEncryption{0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11,
                                         0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
inline constexpr Guid kDigitalSignature{0xFC, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11,
                                        0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
inline constexpr Guid kExtendedContentEncryption{0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C,
                                                 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C};
inline constexpr Guid kFurtherProtection{0xB6, 0x9B, 0x07, 0x7A, 0xA4, 0xDA, 0x12, 0x4E,
                                         0xA5, 0xCA, 0x91, 0xD3, 0x8D, 0xC1, 0x1A, 0x8D};
// The only header extension reserved field 1 the editor models.
inline constexpr Guid kExtensionReserved1{0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
}  // namespace guid

inline constexpr std::uint64_t kMaxHeaderSize = 16777216;
inline constexpr std::uint64_t kMaxObjectCount = 65536;
inline constexpr std::uint16_t kExtensionReserved2 = 6;
inline constexpr std::uint32_t kSeekableFlags = 2;
inline constexpr std::size_t kFilePropertiesBodySize = 80;

// Where an attribute comes from.
enum class AsfStore : std::uint8_t {
  ExtendedContentDescription = 0,
  Metadata = 1,
  MetadataLibrary = 2,
  ContentDescription = 3,  // a Content Description string seen as an attribute; never written as a record
};

enum AsfValueType : std::uint16_t {
  kUnicode = 0,
  kByteArray = 1,
  kBool = 2,
  kDword = 3,
  kQword = 4,
  kWord = 5,
};

struct AsfAttribute {
  std::string name;
  // The complete record exactly as read (written back unchanged unless replaced); the value is a span of it.
  Bytes record;
  std::size_t value_offset = 0;
  std::size_t value_size = 0;
  std::uint16_t language = 0;
  std::uint16_t stream = 0;
  std::uint16_t type = 0;
  AsfStore store = AsfStore::ExtendedContentDescription;

  ByteView value() const { return ByteView(record.data() + value_offset, value_size); }
};

struct AsfObject;

struct AsfOpaque {
  Bytes body;
};

// The five strings as stored, in the order title, author, copyright, description, rating.
struct AsfContentDescription {
  std::array<Bytes, 5> strings;
};

struct AsfAttributeList {
  AsfStore store = AsfStore::ExtendedContentDescription;
  std::vector<AsfAttribute> attributes;
};

struct AsfHeaderExtension {
  Guid reserved1{};
  std::uint16_t reserved2 = 0;
  std::vector<AsfObject> children;
};

struct AsfObject {
  Guid guid{};
  std::variant<AsfOpaque, AsfContentDescription, AsfAttributeList, AsfHeaderExtension> body;
};

struct AsfFile {
  Bytes header;                       // the whole Header object as read
  std::vector<AsfObject> objects;     // the header's children in file order
  std::vector<std::string> warnings;  // in the order found
  std::uint16_t header_reserved = 0;  // bytes 28-29
  bool source_read_only = false;
};

// The Content Description strings as attribute names, in stored order.
inline constexpr std::array<std::string_view, 5> kContentStringNames{"Title", "Author", "Copyright", "Description",
                                                                     "Rating"};

// Reader.
Result<AsfFile> read_asf_file(stream::CallerStream& stream);

struct AsfHeader {
  std::vector<AsfObject> objects;
  std::vector<std::string> warnings;
  bool source_read_only = false;
};
Result<AsfHeader> parse_asf_header(ByteView header, std::uint64_t stream_size);
// One running count is shared by every call of one header parse (objects and attribute records together).
Result<std::vector<AsfObject>> parse_asf_objects(ByteView bytes, int depth, std::uint64_t& counter);
void scan_asf_protection(const std::vector<AsfObject>& objects, bool& read_only, std::vector<std::string>& warnings);

Result<std::string> decode_asf_text(ByteView bytes);
Result<std::string> asf_value_text(const AsfAttribute& attribute);
Result<std::uint64_t> read_asf_qword(ByteView bytes, std::size_t offset);

struct AsfPicture {
  std::uint8_t picture_type = 0;
  std::string mime;
  std::string description;
  ByteView data;  // views the attribute's record
};
Result<AsfPicture> parse_asf_picture(const AsfAttribute& attribute);

// Names compared by their full Unicode lower-case forms (default casing, no language tailoring).
bool names_equal_ignoring_case(std::string_view a, std::string_view b);
// The full lower-case form of valid UTF-8 text.
std::string asf_lowercase(std::string_view text);

// Report.

struct AsfField {
  std::string_view field;
  std::string_view attribute;
  bool numeric;
  bool multi_value;
};

inline constexpr std::array<AsfField, 22> kAsfFields{{
    {"title", "Title", false, true},
    {"artist", "Author", false, true},
    {"album", "WM/AlbumTitle", false, true},
    {"year", "WM/Year", true, false},
    {"track", "WM/TrackNumber", true, false},
    {"genre", "WM/Genre", false, true},
    {"comment", "Description", false, false},
    {"albumArtist", "WM/AlbumArtist", false, true},
    {"composer", "WM/Composer", false, true},
    {"conductor", "WM/Conductor", false, true},
    {"lyricist", "WM/Writer", false, true},
    {"publisher", "WM/Publisher", false, true},
    {"copyright", "Copyright", false, false},
    {"language", "WM/Language", false, true},
    {"disc", "WM/PartOfSet", true, false},
    {"isrc", "WM/ISRC", false, false},
    {"key", "WM/InitialKey", false, false},
    {"bpm", "WM/BeatsPerMinute", true, false},
    {"grouping", "WM/ContentGroupDescription", false, true},
    {"subtitle", "WM/SubTitle", false, true},
    {"catalog", "WM/CatalogNo", false, false},
    {"barcode", "WM/Barcode", false, false},
}};

inline constexpr std::string_view kPictureName = "WM/Picture";
inline constexpr std::size_t kMaxPictures = 64;
inline constexpr std::size_t kMaxRawEntries = 512;
inline constexpr std::size_t kMaxFieldChars = 65536;
inline constexpr std::size_t kMaxRawValueChars = 1024;

// The 22 field attribute names in table order, then "WM/Picture" and "WM/Track".
const std::array<std::string_view, 24>& reserved_asf_names();
bool is_reserved_asf_name(std::string_view name);

// Every attribute in header order (extension children at the extension's place), Content Description strings
// included as store-3 attributes. The list points into the objects and into its own copies of the strings.
class AsfAttributeSet {
 public:
  const std::vector<const AsfAttribute*>& items() const { return items_; }
  // Stable sort: Content Description strings, Extended Content Description, Metadata, Metadata Library.
  void sort_by_store();

 private:
  friend AsfAttributeSet collect_asf_attributes(const std::vector<AsfObject>& objects);
  friend AsfAttributeSet collect_named_attributes(const std::vector<AsfObject>& objects, std::string_view name);
  void add_objects(const std::vector<AsfObject>& objects);

  std::vector<const AsfAttribute*> items_;
  std::vector<std::unique_ptr<AsfAttribute>> content_strings_;
};
AsfAttributeSet collect_asf_attributes(const std::vector<AsfObject>& objects);
AsfAttributeSet collect_named_attributes(const std::vector<AsfObject>& objects, std::string_view name);

// The current editable values of an attribute name, in store order, or why they cannot be edited.
Result<std::vector<std::string>> native_field_values(const std::vector<AsfObject>& objects, std::string_view name,
                                                     bool numeric);

Result<json::Object> build_asf_report(const AsfFile& file);

// Edits and the rebuild.

// UTF-8 text as UTF-16LE with one NUL code unit at its end.
Bytes encode_asf_text(std::string_view text);
// A new record of one attribute; the store is the Extended Content Description or the Metadata Library.
Result<AsfAttribute> make_asf_attribute(std::string_view name, std::uint16_t type, ByteView value, AsfStore store);
// Adds the attribute at the end of the first object of its store, made when missing.
void append_asf_attribute(std::vector<AsfObject>& objects, AsfAttribute attribute);
// Every attribute of the name (ignoring case) at any depth, and the Content Description string of that name.
void remove_asf_attributes(std::vector<AsfObject>& objects, std::string_view name);
// Replaces every value of the name by the list: value 0 of a Content Description name goes to that string, other
// first values to the Extended Content Description when they fit a WORD, the rest to the Metadata Library.
Status store_asf_values(std::vector<AsfObject>& objects, std::string_view name,
                        const std::vector<std::string>& values);
std::uint64_t count_asf_entries(const std::vector<AsfObject>& objects);
Result<Bytes> write_asf_objects(const std::vector<AsfObject>& objects);
Result<Bytes> build_asf_header(const std::vector<AsfObject>& objects, std::uint16_t header_reserved);
bool asf_objects_equal(const std::vector<AsfObject>& a, const std::vector<AsfObject>& b);

// The ASF editor's entry: with no plan an inspection (the stream is only read), otherwise an edit of the plan.
Result<json::Object> asf_container_edit(stream::CallerStream& stream, const json::Value* plan);

}  // namespace tesk::asf
