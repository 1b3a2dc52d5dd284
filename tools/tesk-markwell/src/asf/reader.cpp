// Reads an ASF file: the Header object in one piece, parsed into child objects and attribute records that keep
// their bytes as read, then the heads of the objects behind it, reached by seeking so the payload is never read.

#include <algorithm>
#include <cstring>

#include "asf/asf.hpp"
#include "lib/utf8.hpp"

namespace tesk::asf {
namespace {

// Reads the fixed 30-byte Header head, bounds the declared header size against the stream, then
// reads the whole Header and gives it to parse_asf_header. That call splits it into objects
// through parse_asf_objects, which descends into Header Extension children, then checks singleton
// objects and File Properties and collects read-only reasons as warnings. Attribute records keep
// their raw bytes plus the offset and size of the value, so asf_value_text and parse_asf_picture
// decode lazily. One counter, passed by reference through object and attribute parsing, bounds
// objects and records together by kMaxObjectCount. Objects after the Header are visited by seeking
// to each head: the first must be a Data object matching File Properties, and the rest are only
// checked for protection and markers.
constexpr const char* kTruncatedValue = "Truncated ASF value";
constexpr const char* kTruncatedWord = "Truncated ASF WORD";
constexpr const char* kTruncatedDword = "Truncated ASF DWORD";
constexpr const char* kProtectedWarning = "Protected/signed ASF is read only";
constexpr const char* kMarkerWarning = "ASF markers need offset-aware review; retained read only";
// Header head: GUID, 64-bit size, 32-bit object count at 24 and two reserved bytes at 28 and 29.
constexpr std::size_t kHeaderHead = 30;
// Every object starts with a 16-byte GUID and a 64-bit little-endian size.
constexpr std::size_t kObjectHead = 24;
// Data head: object head, 16 bytes matched against File Properties at 24, a 64-bit value at 40,
// and a reserved word at 48.
constexpr std::size_t kDataHead = 50;

// These little-endian readers do no bounds checks; every caller checks the length first.
std::uint16_t le16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t le64(ByteView b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

// Reads 16 bytes at the offset unchecked; callers have at least that many.
bool guid_is(ByteView bytes, std::size_t at, const Guid& guid) {
  return std::memcmp(bytes.data() + at, guid.data(), guid.size()) == 0;
}

// Objects with these GUIDs make the file read only wherever they appear: at top level, inside the
// Header Extension or after Data.
bool is_protection(const Guid& g) {
  return g == guid::kContentEncryption || g == guid::kDigitalSignature || g == guid::kExtendedContentEncryption ||
         g == guid::kFurtherProtection;
}

// Reads the records of an Extended Content Description (ECD layout) or a Metadata / Metadata Library object.
Result<AsfAttributeList> parse_attribute_list(ByteView body, AsfStore store, std::uint64_t& counter) {
  AsfAttributeList list;
  list.store = store;
  // Callers only pass bodies of objects at least 26 bytes long, so these two bytes exist.
  const std::uint16_t count = le16(body, 0);
  std::size_t at = 2;
  // Never underflows, because each advance of at follows a check that enough bytes are left.
  auto left = [&] { return body.size() - at; };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t start = at;
    AsfAttribute attribute;
    attribute.store = store;
    std::uint16_t name_length = 0;
    std::uint32_t value_length = 0;
    // ECD records put the name length first, then name, type and a 16-bit value length. Metadata
    // records put language, stream, name length and type words first, then a 32-bit value length.
    if (store == AsfStore::ExtendedContentDescription) {
      if (left() < 2) return fail(kTruncatedWord);
      name_length = le16(body, at);
      at += 2;
    } else {
      std::uint16_t words[4];
      for (auto& word : words) {
        if (left() < 2) return fail(kTruncatedWord);
        word = le16(body, at);
        at += 2;
      }
      if (left() < 4) return fail(kTruncatedDword);
      value_length = le32(body, at);
      at += 4;
      attribute.language = words[0];
      attribute.stream = words[1];
      name_length = words[2];
      attribute.type = words[3];
    }
    // Name bytes are UTF-16LE; a single trailing NUL unit is dropped by decode_asf_text.
    if (left() < name_length) return fail(kTruncatedValue);
    auto name = decode_asf_text(body.substr(at, name_length));
    if (!name) return name.failure();
    if (name->empty()) return fail("Empty ASF attribute name");
    at += name_length;
    if (store == AsfStore::ExtendedContentDescription) {
      if (left() < 2) return fail(kTruncatedWord);
      attribute.type = le16(body, at);
      at += 2;
      if (left() < 2) return fail(kTruncatedWord);
      value_length = le16(body, at);
      at += 2;
    }
    if (left() < value_length) return fail(kTruncatedValue);
    const std::size_t value_at = at;
    at += value_length;
    // Records past the shared bound are still checked for their layout, but not kept: the parse fails anyway.
    if (counter + i < kMaxObjectCount) {
      attribute.name = std::move(*name);
      // The record holds the whole entry from its first byte; value_offset is relative to it. An
      // ECD entry with a 10-byte name has its value at offset 2 + 10 + 2 + 2 = 16.
      attribute.record.assign(body.begin() + static_cast<std::ptrdiff_t>(start),
                              body.begin() + static_cast<std::ptrdiff_t>(at));
      attribute.value_offset = value_at - start;
      attribute.value_size = value_length;
      list.attributes.push_back(std::move(attribute));
    }
  }
  // Every body byte must belong to a record; anything left over fails rather than being dropped on
  // rewrite.
  if (at != body.size()) return fail("Unmodeled ASF attribute trailing bytes");
  // Records are added to the shared count after the loop; the keep test above uses counter + i so
  // a list never keeps more than the bound allows.
  counter += count;
  if (counter > kMaxObjectCount) return fail("ASF object/attribute count exceeds bounds");
  return list;
}

Result<AsfContentDescription> parse_content_description(ByteView body) {
  AsfContentDescription description;
  // All five length words come first, then the five strings in the same order.
  std::array<std::uint16_t, 5> lengths{};
  std::size_t at = 0;
  for (auto& length : lengths) {
    if (body.size() - at < 2) return fail(kTruncatedValue);
    length = le16(body, at);
    at += 2;
  }
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (body.size() - at < lengths[i]) return fail(kTruncatedValue);
    // Strings are kept as raw UTF-16 bytes and decoded only when reported.
    description.strings[i].assign(body.begin() + static_cast<std::ptrdiff_t>(at),
                                  body.begin() + static_cast<std::ptrdiff_t>(at + lengths[i]));
    at += lengths[i];
  }
  if (at != body.size()) return fail("Unmodeled ASF content description tail");
  return description;
}

// Takes the first match; parse_asf_header rejects duplicates, and File Properties is always stored
// opaque, so get_if yields its body.
const AsfOpaque* find_file_properties(const std::vector<AsfObject>& objects) {
  for (const auto& object : objects) {
    if (object.guid == guid::kFileProperties) return std::get_if<AsfOpaque>(&object.body);
  }
  return nullptr;
}

}  // namespace

Result<std::uint64_t> read_asf_qword(ByteView bytes, std::size_t offset) {
  // The offset test comes first so the subtraction cannot wrap.
  if (offset > bytes.size() || bytes.size() - offset < 8) return fail("Truncated ASF QWORD");
  return le64(bytes, offset);
}

// Decodes UTF-16LE to UTF-8. One trailing NUL unit is allowed and removed; any other NUL, odd
// length, lone surrogate or unpaired high surrogate fails. The pair D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600.
Result<std::string> decode_asf_text(ByteView bytes) {
  if (bytes.size() % 2 != 0) return fail("Odd ASF UTF-16 length");
  std::size_t units = bytes.size() / 2;
  // "A" with terminator is the bytes 41 00 00 00: two units, reduced to one.
  if (units > 0 && le16(bytes, (units - 1) * 2) == 0) --units;
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t unit = le16(bytes, i * 2);
    if (unit == 0) return fail("Embedded ASF text terminator");
    char32_t scalar = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units) return fail("Invalid ASF UTF-16");
      const std::uint16_t low = le16(bytes, (i + 1) * 2);
      if (low < 0xDC00 || low > 0xDFFF) return fail("Invalid ASF UTF-16");
      scalar = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return fail("Invalid ASF UTF-16");
    }
    utf8::append(scalar, out);
  }
  return out;
}

// Text form of a value: Unicode is decoded, numbers print in decimal, BOOL prints "1" or "0". Any
// other type, or a width that does not match, fails.
Result<std::string> asf_value_text(const AsfAttribute& attribute) {
  const ByteView value = attribute.value();
  switch (attribute.type) {
    case kUnicode:
      return decode_asf_text(value);
    case kBool: {
      // BOOL is 4 bytes in Extended Content Description records and 2 bytes in Metadata stores;
      // any non-zero byte counts as true.
      const std::size_t width = attribute.store == AsfStore::ExtendedContentDescription ? 4 : 2;
      if (value.size() != width) break;
      const bool set = std::any_of(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
      return std::string(set ? "1" : "0");
    }
    case kDword:
      if (value.size() == 4) return std::to_string(le32(value, 0));
      break;
    case kQword:
      if (value.size() == 8) return std::to_string(le64(value, 0));
      break;
    case kWord:
      if (value.size() == 2) return std::to_string(le16(value, 0));
      break;
    default:
      break;
  }
  return fail("Non-text/invalid typed ASF value");
}

Result<AsfPicture> parse_asf_picture(const AsfAttribute& attribute) {
  const ByteView value = attribute.value();
  // A valid value needs at least 9 bytes: type byte, 4-byte length and two 2-byte text
  // terminators.
  if (attribute.type != kByteArray || value.size() <= 8) return fail("Invalid ASF picture record");
  AsfPicture picture;
  if (value[0] > 20) return fail("Unknown ASF picture type");
  picture.picture_type = value[0];
  const std::uint32_t data_length = le32(value, 1);
  std::size_t at = 5;
  for (std::string* text : {&picture.mime, &picture.description}) {
    std::size_t end = at;
    while (end + 2 <= value.size() && le16(value, end) != 0) end += 2;
    if (end + 2 > value.size()) return fail("Truncated ASF picture string");
    auto decoded = decode_asf_text(value.substr(at, end - at));
    if (!decoded) return decoded.failure();
    *text = std::move(*decoded);
    at = end + 2;
  }
  // The bytes after the description must match the declared data length exactly, with no slack
  // either way.
  if (value.size() - at != data_length) return fail("ASF picture data-length mismatch");
  picture.data = value.substr(at);
  return picture;
}

// Splits a byte range into consecutive objects. Depth 0 is the Header's children and depth 1 the
// extension's children; depth 3 and beyond fails.
Result<std::vector<AsfObject>> parse_asf_objects(ByteView bytes, int depth, std::uint64_t& counter) {
  std::vector<AsfObject> objects;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Counted before the bound check, so every object, nested or not, uses up the shared budget.
    ++counter;
    if (depth >= 3 || counter > kMaxObjectCount) return fail("ASF object bounds exceeded");
    const std::size_t left = bytes.size() - pos;
    if (left < 16) return fail(kTruncatedValue);
    auto size_field = read_asf_qword(bytes, pos + 16);
    if (!size_field) return size_field.failure();
    const std::uint64_t size = *size_field;
    if (size < kObjectHead || size > kMaxHeaderSize) return fail("Invalid ASF object size");
    // Size is at most the bytes left, so objects tile the range exactly and pos ends on its end.
    if (size > left) return fail(kTruncatedValue);

    AsfObject object;
    std::memcpy(object.guid.data(), bytes.data() + pos, object.guid.size());
    // The body excludes the 24-byte head.
    const ByteView body = bytes.substr(pos + kObjectHead, static_cast<std::size_t>(size) - kObjectHead);
    const Guid& g = object.guid;
    if (g == guid::kContentDescription) {
      if (size < 26) return fail(kTruncatedWord);
      auto description = parse_content_description(body);
      if (!description) return description.failure();
      object.body = std::move(*description);
    } else if (g == guid::kHeaderExtension) {
      // Extension body: 16 reserved bytes, a reserved word, a 32-bit child extent, then children.
      // The extent must equal size - 46, that is 24 + 16 + 2 + 4.
      if (size < 42) return fail("Truncated ASF header extension");
      if (size < 46) return fail(kTruncatedDword);
      AsfHeaderExtension extension;
      std::memcpy(extension.reserved1.data(), body.data(), extension.reserved1.size());
      extension.reserved2 = le16(body, 16);
      if (le32(body, 18) != size - 46) return fail("ASF extension extent mismatch");
      // Children share the counter and go one level deeper.
      auto children = parse_asf_objects(body.substr(22), depth + 1, counter);
      if (!children) return children.failure();
      extension.children = std::move(*children);
      object.body = std::move(extension);
    } else if (g == guid::kExtendedContentDescription || g == guid::kMetadata || g == guid::kMetadataLibrary) {
      if (size < 26) return fail(kTruncatedWord);
      const AsfStore store = g == guid::kExtendedContentDescription ? AsfStore::ExtendedContentDescription
                             : g == guid::kMetadata                 ? AsfStore::Metadata
                                                                    : AsfStore::MetadataLibrary;
      auto list = parse_attribute_list(body, store, counter);
      if (!list) return list.failure();
      object.body = std::move(*list);
    } else {
      // Every other object, File Properties included, is kept byte for byte.
      object.body = AsfOpaque{Bytes(body.begin(), body.end())};
    }
    objects.push_back(std::move(object));
    pos += static_cast<std::size_t>(size);
  }
  return objects;
}

// Appends a warning for each offending object and can only set read_only, never clear it.
void scan_asf_protection(const std::vector<AsfObject>& objects, bool& read_only,
                         std::vector<std::string>& warnings) {
  for (const auto& object : objects) {
    if (is_protection(object.guid)) {
      read_only = true;
      warnings.emplace_back(kProtectedWarning);
    } else if (object.guid == guid::kMarker) {
      read_only = true;
      warnings.emplace_back(kMarkerWarning);
    } else if (const auto* extension = std::get_if<AsfHeaderExtension>(&object.body)) {
      // Header Extension reserved values other than the expected constants make the file read
      // only; its children are still scanned.
      if (extension->reserved1 != guid::kExtensionReserved1 || extension->reserved2 != kExtensionReserved2) {
        read_only = true;
        warnings.emplace_back("Unmodeled ASF extension version; read only");
      }
      scan_asf_protection(extension->children, read_only, warnings);
    }
  }
}

Result<AsfHeader> parse_asf_header(ByteView header, std::uint64_t stream_size) {
  // The minimum length test comes first, so the GUID and size reads stay in bounds.
  if (header.size() < kHeaderHead || !guid_is(header, 0, guid::kHeader) || le64(header, 16) != header.size() ||
      header.size() > kMaxHeaderSize) {
    return fail("Invalid ASF header extent");
  }
  // Other reserved byte values fail parsing outright rather than making the file read only.
  if (header[28] != 0x01 || header[29] != 0x02) return fail("Unsupported ASF header reserved bytes");
  std::uint64_t counter = 0;
  auto objects = parse_asf_objects(header.substr(kHeaderHead), 0, counter);
  if (!objects) return objects.failure();
  // The count at offset 24 covers top-level objects only, not Header Extension children.
  if (objects->size() != le32(header, 24)) return fail("ASF header object count mismatch");

  // Each of these may appear at most once; only File Properties is then required.
  for (const Guid* single : {&guid::kFileProperties, &guid::kContentDescription,
                             &guid::kExtendedContentDescription, &guid::kHeaderExtension}) {
    const auto count = std::count_if(objects->begin(), objects->end(),
                                     [&](const AsfObject& object) { return object.guid == *single; });
    if (count > 1) return fail("Ambiguous duplicate ASF header object");
  }
  const AsfOpaque* properties = find_file_properties(*objects);
  if (!properties) return fail("Missing ASF file properties");
  // The fixed body size lets offsets 16, 32 and 64 be read below without checks.
  if (properties->body.size() != kFilePropertiesBodySize) return fail("Unsupported ASF file properties length");

  AsfHeader parsed;
  const ByteView body(properties->body.data(), properties->body.size());
  // Any flag value other than the expected one makes the file read only rather than failing.
  if (le32(body, 64) != kSeekableFlags) {
    parsed.source_read_only = true;
    parsed.warnings.emplace_back("Broadcast/non-seekable or unmodeled ASF flags are read only");
  }
  // edit.cpp's set_file_size rewrites this same field, so an edited file passes this check on
  // reread.
  if (le64(body, 16) != stream_size) {
    parsed.source_read_only = true;
    parsed.warnings.emplace_back("ASF declared file size differs from its physical size; read only");
  }
  scan_asf_protection(*objects, parsed.source_read_only, parsed.warnings);
  parsed.objects = std::move(*objects);
  return parsed;
}

Result<AsfFile> read_asf_file(stream::CallerStream& stream) {
  auto size_result = stream.stream_len();
  if (!size_result) return size_result.failure();
  const std::uint64_t stream_size = *size_result;
  auto at_start = stream.seek(stream::SeekFrom::start(0));
  if (!at_start) return at_start.failure();
  std::uint8_t head[kHeaderHead];
  TESK_TRY(stream.read_exact(head, sizeof head));

  const std::uint64_t h = le64(ByteView(head, sizeof head), 16);
  // Leaves room for at least a Data head after the Header; a stream under 50 bytes gives 0, so
  // every header fails. A 1,000-byte stream allows a header of up to 950 bytes.
  const std::uint64_t bound = stream_size < kDataHead ? 0 : stream_size - kDataHead;
  if (h < kHeaderHead || h > kMaxHeaderSize || h > bound) {
    return fail("ASF header exceeds bounds or missing Data object");
  }

  AsfFile file;
  file.header.resize(static_cast<std::size_t>(h));
  std::memcpy(file.header.data(), head, sizeof head);
  TESK_TRY(stream.read_exact(file.header.data() + kHeaderHead, h - kHeaderHead));
  const ByteView header(file.header.data(), file.header.size());
  auto parsed = parse_asf_header(header, stream_size);
  if (!parsed) return parsed.failure();
  file.objects = std::move(parsed->objects);
  file.warnings = std::move(parsed->warnings);
  file.source_read_only = parsed->source_read_only;
  // Both reserved bytes as one little-endian word, handed back to build_asf_header.
  file.header_reserved = le16(header, 28);

  // parse_asf_header has already guaranteed this object exists with exactly this body size.
  const ByteView properties(find_file_properties(file.objects)->body.data(), kFilePropertiesBodySize);
  std::uint64_t p = h;
  std::uint64_t count = 0;
  while (p < stream_size) {
    ++count;
    // Trailing objects have their own count, separate from the header counter.
    if (count > kMaxObjectCount || stream_size - p < kObjectHead) {
      return fail("ASF trailing object bounds exceeded");
    }
    auto seeked = stream.seek(stream::SeekFrom::start(p));
    if (!seeked) return seeked.failure();
    std::uint8_t object_head[kDataHead];
    // Only the 24-byte head is read here; the rest of a Data head is read only for the first
    // object.
    TESK_TRY(stream.read_exact(object_head, kObjectHead));
    const ByteView object(object_head, sizeof object_head);
    const std::uint64_t size = le64(object, 16);
    // size ≤ stream_size - p keeps p inside the stream and ends the loop exactly at its end.
    if (size < kObjectHead || size > stream_size - p) return fail("Invalid ASF trailing object extent");
    if (p == h) {
      if (!guid_is(object, 0, guid::kData) || size < kDataHead) return fail("ASF Data must follow Header");
      TESK_TRY(stream.read_exact(object_head + kObjectHead, kDataHead - kObjectHead));
      // The Data object's 16 bytes at 24 must equal the first 16 bytes of the File Properties
      // body, and its 64-bit value at 40 must equal the one at 32 there.
      if (std::memcmp(object_head + 24, properties.data(), 16) != 0 || le64(object, 40) != le64(properties, 32)) {
        return fail("ASF Data/File properties identity mismatch");
      }
      if (le16(object, 48) != 0x0101) {
        file.source_read_only = true;
        file.warnings.emplace_back("Unmodeled ASF Data reserved bytes; read only");
      }
    } else if (guid_is(object, 0, guid::kData)) {
      return fail("Multiple ASF Data objects are unsupported");
    } else {
      // For other objects only the GUID is inspected; their payload is skipped by the next seek.
      Guid g;
      std::memcpy(g.data(), object_head, g.size());
      if (is_protection(g)) {
        file.source_read_only = true;
        file.warnings.emplace_back(kProtectedWarning);
      } else if (g == guid::kMarker) {
        file.source_read_only = true;
        file.warnings.emplace_back(kMarkerWarning);
      }
    }
    p += size;
  }
  return file;
}

}  // namespace tesk::asf
