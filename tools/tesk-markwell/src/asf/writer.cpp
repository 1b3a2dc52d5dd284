// Changes to the header in memory and the rebuild of the Header object. Untouched objects and records are written
// back from the bytes they were read from; only sizes, counts and the edited records are new.

#include <algorithm>

#include "asf/asf.hpp"
#include "lib/utf8.hpp"

namespace tesk::asf {
namespace {

// Largest value of a 16-bit length or count field. Names, ECD values, content strings and
// attribute counts are checked against it before they are written.
constexpr std::size_t kMaxWord = 65535;

// Writes the low width bytes of value, least significant first: 0x1234 with width 2 gives 34 12.
// Higher bytes are dropped without notice, so callers check ranges first.
void put_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_bytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The index of a Content Description string name (Title, Author, Copyright, Description, Rating), ignoring case.
std::optional<std::size_t> content_string_index(std::string_view lowered_name) {
  for (std::size_t i = 0; i < kContentStringNames.size(); ++i) {
    if (asf_lowercase(kContentStringNames[i]) == lowered_name) return i;
  }
  return std::nullopt;
}

// Whether a name's lower-case form is the given one, without building it for ASCII names.
bool lowers_to(std::string_view name, const std::string& lowered) {
  // For pure ASCII names, only A to Z are folded, and the lengths must match first. Any byte of
  // 0x80 or above sends the name to asf_lowercase instead.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return name.size() == lowered.size() &&
           std::equal(name.begin(), name.end(), lowered.begin(), [](char c, char l) {
             return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == l;
           });
  }
  return asf_lowercase(name) == lowered;
}

// In every Content Description, the string at content_index is cleared: the slot becomes empty and
// the object stays. Matching attributes are erased from every attribute list, and Header Extension
// children are handled recursively. No object itself is removed.
void remove_lowered(std::vector<AsfObject>& objects, const std::string& lowered,
                    std::optional<std::size_t> content_index) {
  for (auto& object : objects) {
    if (auto* description = std::get_if<AsfContentDescription>(&object.body)) {
      if (content_index) description->strings[*content_index].clear();
    } else if (auto* list = std::get_if<AsfAttributeList>(&object.body)) {
      std::erase_if(list->attributes,
                    [&](const AsfAttribute& attribute) { return lowers_to(attribute.name, lowered); });
    } else if (auto* extension = std::get_if<AsfHeaderExtension>(&object.body)) {
      remove_lowered(extension->children, lowered, content_index);
    }
  }
}

// Returns the first object with that GUID whose body holds Body. An object with the GUID but
// another body type is passed over.
template <class Body>
Body* first_child(std::vector<AsfObject>& objects, const Guid& id) {
  for (auto& object : objects) {
    if (object.guid == id) {
      if (auto* body = std::get_if<Body>(&object.body)) return body;
    }
  }
  return nullptr;
}

// A new child is appended at the end. The returned reference points into the vector, so a later
// push_back to the same vector invalidates it.
template <class Body>
Body& first_or_new_child(std::vector<AsfObject>& objects, const Guid& id, Body fresh) {
  if (Body* found = first_child<Body>(objects, id)) return *found;
  objects.push_back(AsfObject{id, std::move(fresh)});
  return std::get<Body>(objects.back().body);
}

// The record bytes are compared too, so two attributes with equal parts but differently encoded
// records count as different.
bool attributes_equal(const AsfAttribute& a, const AsfAttribute& b) {
  return a.store == b.store && a.language == b.language && a.stream == b.stream && a.type == b.type &&
         a.name == b.name && a.value() == b.value() && a.record == b.record;
}

// Once the GUIDs and variant indices match, b holds the same alternative as a. Any body that is
// not opaque, a description or a list is read as a Header Extension and compared by its reserved
// fields and its children.
bool object_equal(const AsfObject& a, const AsfObject& b) {
  if (a.guid != b.guid || a.body.index() != b.body.index()) return false;
  if (const auto* opaque = std::get_if<AsfOpaque>(&a.body)) return opaque->body == std::get<AsfOpaque>(b.body).body;
  if (const auto* description = std::get_if<AsfContentDescription>(&a.body)) {
    return description->strings == std::get<AsfContentDescription>(b.body).strings;
  }
  if (const auto* list = std::get_if<AsfAttributeList>(&a.body)) {
    const auto& other = std::get<AsfAttributeList>(b.body);
    return list->store == other.store &&
           std::equal(list->attributes.begin(), list->attributes.end(), other.attributes.begin(),
                      other.attributes.end(), attributes_equal);
  }
  const auto& extension = std::get<AsfHeaderExtension>(a.body);
  const auto& other = std::get<AsfHeaderExtension>(b.body);
  return extension.reserved1 == other.reserved1 && extension.reserved2 == other.reserved2 &&
         asf_objects_equal(extension.children, other.children);
}

}  // namespace

// Converts UTF-8 to UTF-16LE and adds a zero terminator unit. Scalars from U+10000 up become
// surrogate pairs: U+1F600 minus 0x10000 is 0xF600, giving 0xD800+0x3D = D83D and 0xDC00+0x200 =
// DE00. For ASCII text the reserve is exact.
Bytes encode_asf_text(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 2 + 2);
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t scalar = utf8::next(text, pos);
    if (scalar >= 0x10000) {
      scalar -= 0x10000;
      put_le(out, 0xD800 + (scalar >> 10), 2);
      put_le(out, 0xDC00 + (scalar & 0x3FF), 2);
    } else {
      put_le(out, scalar, 2);
    }
  }
  put_le(out, 0, 2);
  return out;
}

// Builds the full record bytes an attribute is written back from. The name length counts the
// terminator, so "Title" takes 12 bytes. value_offset and value_size mark where in the record the
// value lies.
Result<AsfAttribute> make_asf_attribute(std::string_view name, std::uint16_t type, ByteView value, AsfStore store) {
  const Bytes encoded_name = encode_asf_text(name);
  if (encoded_name.size() > kMaxWord) return fail("ASF name exceeds WORD length");
  AsfAttribute attribute;
  attribute.name = std::string(name);
  attribute.type = type;
  attribute.store = store;
  Bytes& record = attribute.record;
  if (store == AsfStore::MetadataLibrary) {
    // Metadata Library layout: language index and stream number, both zero here, then name length,
    // type and a DWORD value length, then the name. The value is appended after the branch.
    put_le(record, 0, 2);
    put_le(record, 0, 2);
    put_le(record, encoded_name.size(), 2);
    put_le(record, type, 2);
    put_le(record, value.size(), 4);
    put_bytes(record, ByteView(encoded_name.data(), encoded_name.size()));
  } else {
    // The ECD layout has only a WORD for the value length, so larger values fail here rather than
    // being cut.
    if (value.size() > kMaxWord) return fail("ASF value needs metadata-library storage");
    put_le(record, encoded_name.size(), 2);
    put_bytes(record, ByteView(encoded_name.data(), encoded_name.size()));
    put_le(record, type, 2);
    put_le(record, value.size(), 2);
  }
  attribute.value_offset = record.size();
  attribute.value_size = value.size();
  put_bytes(record, value);
  return attribute;
}

// ECD attributes go to the first top-level ECD object, which is created at the end when there is
// none. All others go to the first Metadata Library inside the first Header Extension, and either
// of these is created when missing.
void append_asf_attribute(std::vector<AsfObject>& objects, AsfAttribute attribute) {
  if (attribute.store == AsfStore::ExtendedContentDescription) {
    first_or_new_child(objects, guid::kExtendedContentDescription,
                       AsfAttributeList{AsfStore::ExtendedContentDescription, {}})
        .attributes.push_back(std::move(attribute));
    return;
  }
  auto& extension = first_or_new_child(objects, guid::kHeaderExtension,
                                       AsfHeaderExtension{guid::kExtensionReserved1, kExtensionReserved2, {}});
  first_or_new_child(extension.children, guid::kMetadataLibrary, AsfAttributeList{AsfStore::MetadataLibrary, {}})
      .attributes.push_back(std::move(attribute));
}

// Removes every spelling that lower-cases to the same form. For one of the Content Description
// names, this also clears that string.
void remove_asf_attributes(std::vector<AsfObject>& objects, std::string_view name) {
  const std::string lowered = asf_lowercase(name);
  remove_lowered(objects, lowered, content_string_index(lowered));
}

// Existing values are removed first, so the stored set ends up exactly equal to values, and an
// empty list only removes. The first value of a Content Description name, such as Title, goes into
// that object. Any other first value goes to the ECD unless its encoding exceeds 65,535 bytes.
// Every later value goes to the Metadata Library, so ["A","B"] for Title puts A in the description
// and B in the library. A failure part way leaves objects with the removals and the values stored
// so far.
Status store_asf_values(std::vector<AsfObject>& objects, std::string_view name,
                        const std::vector<std::string>& values) {
  remove_asf_attributes(objects, name);
  const auto content_index = content_string_index(asf_lowercase(name));
  for (std::size_t i = 0; i < values.size(); ++i) {
    Bytes encoded = encode_asf_text(values[i]);
    if (i == 0 && content_index) {
      first_or_new_child(objects, guid::kContentDescription, AsfContentDescription{})
          .strings[*content_index] = std::move(encoded);
      continue;
    }
    const AsfStore store =
        i != 0 || encoded.size() > kMaxWord ? AsfStore::MetadataLibrary : AsfStore::ExtendedContentDescription;
    auto attribute = make_asf_attribute(name, kUnicode, ByteView(encoded.data(), encoded.size()), store);
    if (!attribute) return attribute.failure();
    append_asf_attribute(objects, std::move(*attribute));
  }
  return {};
}

// Counts one for each object, including the extension objects themselves, and one for each
// attribute, recursing through Header Extension children.
std::uint64_t count_asf_entries(const std::vector<AsfObject>& objects) {
  std::uint64_t count = 0;
  for (const auto& object : objects) {
    ++count;
    if (const auto* list = std::get_if<AsfAttributeList>(&object.body)) count += list->attributes.size();
    if (const auto* extension = std::get_if<AsfHeaderExtension>(&object.body)) {
      count += count_asf_entries(extension->children);
    }
  }
  return count;
}

// Each object is written as its GUID, an 8-byte size that includes the 24-byte object header, and
// its body.
Result<Bytes> write_asf_objects(const std::vector<AsfObject>& objects) {
  Bytes out;
  for (const auto& object : objects) {
    Bytes body;
    if (const auto* opaque = std::get_if<AsfOpaque>(&object.body)) {
      body = opaque->body;
    } else if (const auto* description = std::get_if<AsfContentDescription>(&object.body)) {
      // Content Description bodies hold all the WORD lengths first and then all the strings, in
      // the same order.
      for (const auto& text : description->strings) {
        if (text.size() > kMaxWord) return fail("ASF content string exceeds WORD length");
        put_le(body, text.size(), 2);
      }
      for (const auto& text : description->strings) put_bytes(body, ByteView(text.data(), text.size()));
    } else if (const auto* list = std::get_if<AsfAttributeList>(&object.body)) {
      // Attribute lists write a WORD count followed by each record's stored bytes unchanged.
      if (list->attributes.size() > kMaxWord) return fail("Too many ASF attributes");
      put_le(body, list->attributes.size(), 2);
      for (const auto& attribute : list->attributes) {
        put_bytes(body, ByteView(attribute.record.data(), attribute.record.size()));
      }
    } else {
      // A Header Extension writes its children first, so their size is known for the DWORD length
      // that precedes them.
      const auto& extension = std::get<AsfHeaderExtension>(object.body);
      auto children = write_asf_objects(extension.children);
      if (!children) return children.failure();
      put_bytes(body, ByteView(extension.reserved1.data(), extension.reserved1.size()));
      put_le(body, extension.reserved2, 2);
      put_le(body, children->size(), 4);
      put_bytes(body, ByteView(children->data(), children->size()));
    }
    // The running total is checked before each object is appended. build_asf_header checks the
    // total again with its own 30 bytes added.
    if (out.size() + 24 + body.size() > kMaxHeaderSize) return fail("ASF header exceeds 16 MiB");
    put_bytes(out, ByteView(object.guid.data(), object.guid.size()));
    put_le(out, 24 + body.size(), 8);
    put_bytes(out, ByteView(body.data(), body.size()));
  }
  return out;
}

// The header prefix is 30 bytes: a 16-byte GUID, an 8-byte total size, a 4-byte count of top-level
// objects only, and the 2 reserved bytes passed in. Children of 1,000 bytes give a size field of
// 1,030. The count bound is checked before anything is encoded.
Result<Bytes> build_asf_header(const std::vector<AsfObject>& objects, std::uint16_t header_reserved) {
  if (count_asf_entries(objects) > kMaxObjectCount) return fail("ASF object/attribute count exceeds bounds");
  auto children = write_asf_objects(objects);
  if (!children) return children.failure();
  if (children->size() + 30 > kMaxHeaderSize) return fail("ASF header exceeds 16 MiB");
  Bytes header(guid::kHeader.begin(), guid::kHeader.end());
  header.reserve(children->size() + 30);
  put_le(header, children->size() + 30, 8);
  put_le(header, objects.size(), 4);
  put_le(header, header_reserved, 2);
  put_bytes(header, ByteView(children->data(), children->size()));
  return header;
}

// Requires the same length and pairwise equal objects in the same order, so moving an object
// counts as a change.
bool asf_objects_equal(const std::vector<AsfObject>& a, const std::vector<AsfObject>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), object_equal);
}

}  // namespace tesk::asf
