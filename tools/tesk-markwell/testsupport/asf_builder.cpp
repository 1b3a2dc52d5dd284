/*
 * Builds ASF test bytes from small parts. `guid` turns a textual identifier into stored byte
 * order, and `word`, `dword`, `qword` and `utf16` produce little-endian fields. `object` wraps a
 * body in the 24-byte identifier-plus-size head that every other builder ends with. The attribute,
 * content description, header extension, file properties and data builders combine these into
 * complete objects. `AsfLayout` keeps a file as header children plus a tail: `build` writes the
 * 30-byte header head before the children and can patch the File Properties file size afterwards,
 * while `split` does the reverse on existing bytes, so a test can change one child and rebuild.
 */
#include "asf_builder.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tesk::test::asffx {
namespace {

// Both upper- and lower-case hex digits are accepted; any other character throws
// std::invalid_argument.
std::uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  throw std::invalid_argument("bad hex digit");
}

// Reads width bytes at at as a little-endian number by folding from the highest-addressed byte
// down, so bytes 34 12 with width 2 give 0x1234; b.at throws std::out_of_range if the field runs
// past the end.
std::uint64_t read_le(const Bytes& b, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | b.at(at + static_cast<std::size_t>(i));
  return value;
}

void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

}  // namespace

// Hyphens are dropped wherever they appear, so only the count of remaining digits (32) is checked,
// not the grouping.
Guid guid(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() != 32) throw std::invalid_argument("bad GUID text");
  std::array<std::uint8_t, 16> big{};
  for (std::size_t i = 0; i < 16; ++i) {
    big[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
  }
  Guid out{};
  // The first group of four bytes and the next two groups of two are each reversed into
  // little-endian order, and the last eight bytes stay as written; text starting "75B22630" is
  // stored as 30 26 B2 75.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < 16; ++i) out[i] = big[static_cast<std::size_t>(order[i])];
  return out;
}

namespace ids {
const Guid header = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const Guid data = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
const Guid file_properties = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const Guid content_description = guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
const Guid extended_content_description = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
const Guid metadata = guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
const Guid metadata_library = guid("44231C94-9498-49D1-A141-1D134E457054");
const Guid header_extension = guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
const Guid marker = guid("F487CD01-A951-11CF-8EE6-00C00C205365");
const Guid content_encryption = guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
const Guid digital_signature = guid("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E");
const Guid extended_content_encryption = guid("298AE614-2622-4C17-B935-DAE07EE9289C");
const Guid further_protection = guid("7A079BB6-DAA4-4E12-A5CA-91D38DC11A8D");
const Guid extension_reserved1 = guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
const Guid stream_properties = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const Guid padding = guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
const Guid simple_index = guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
}  // namespace ids

// Each field encoder writes the lowest byte first and keeps only as many low bytes as its width.
Bytes word(std::uint16_t value) { return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}; }

Bytes dword(std::uint32_t value) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

Bytes qword(std::uint64_t value) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) append(out, part);
  return out;
}

// The input must be well-formed UTF-8. The lead byte alone picks the sequence length (below 0x80
// one byte, below 0xE0 two, below 0xF0 three, otherwise four), and each continuation byte adds its
// low six bits.
Bytes utf16(std::string_view text, int nuls) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    // Code points above the basic plane become a surrogate pair; U+1F600 minus 0x10000 is 0xF600,
    // giving high unit 0xD800+0x3D = 0xD83D and low unit 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append(out, word(static_cast<std::uint16_t>(0xD800 + (cp >> 10))));
      append(out, word(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF))));
    } else {
      append(out, word(static_cast<std::uint16_t>(cp)));
    }
  }
  // Each terminating NUL is a two-byte code unit, so the default of one adds two zero bytes and
  // nuls of 0 leaves the text unterminated.
  for (int i = 0; i < nuls; ++i) append(out, word(0));
  return out;
}

// The stored size counts the 16-byte identifier and the 8-byte size field as well as the body, so
// an empty body gives size 24.
Bytes object(const Guid& id, const Bytes& body) {
  Bytes out(id.begin(), id.end());
  append(out, qword(24 + body.size()));
  append(out, body);
  return out;
}

// All five length words come first, in string order, followed by the string bytes; an empty Bytes
// gives length 0 and contributes nothing.
Bytes content_description_raw(const std::array<Bytes, 5>& strings) {
  Bytes body;
  for (const auto& s : strings) append(body, word(static_cast<std::uint16_t>(s.size())));
  for (const auto& s : strings) append(body, s);
  return object(ids::content_description, body);
}

Bytes content_description(std::string_view title, std::string_view author, std::string_view copyright,
                          std::string_view description, std::string_view rating) {
  std::array<Bytes, 5> strings;
  const std::string_view texts[5] = {title, author, copyright, description, rating};
  // Empty texts stay as empty Bytes rather than a lone NUL, so their length field is 0.
  for (std::size_t i = 0; i < 5; ++i) {
    if (!texts[i].empty()) strings[i] = utf16(texts[i]);
  }
  return content_description_raw(strings);
}

// Field order is name length, name, data type, a 16-bit value length, then the value; both lengths
// are byte counts, and the name's includes the NUL that utf16 adds.
Bytes ecd_record(std::string_view name, std::uint16_t type, const Bytes& value) {
  const Bytes n = utf16(name);
  return cat({word(static_cast<std::uint16_t>(n.size())), n, word(type),
              word(static_cast<std::uint16_t>(value.size())), value});
}

// Unlike ecd_record, all the numeric fields (language, stream, name length, type, 32-bit value
// length) come first, followed by the name and then the value.
Bytes metadata_record(std::uint16_t language, std::uint16_t stream, std::string_view name, std::uint16_t type,
                      const Bytes& value) {
  const Bytes n = utf16(name);
  return cat({word(language), word(stream), word(static_cast<std::uint16_t>(n.size())), word(type),
              dword(static_cast<std::uint32_t>(value.size())), n, value});
}

// The record count is a 16-bit word ahead of the records, which are appended exactly as given.
Bytes attribute_object(const Guid& id, const std::vector<Bytes>& records) {
  Bytes body = word(static_cast<std::uint16_t>(records.size()));
  for (const auto& record : records) append(body, record);
  return object(id, body);
}

// The body is the reserved GUID, the reserved word and a 32-bit size of the child bytes only, then
// the children; extension_with depends on this fixed 22-byte prefix.
Bytes header_extension(const std::vector<Bytes>& children, std::uint16_t reserved2, const Guid& reserved1) {
  Bytes inner;
  for (const auto& child : children) append(inner, child);
  Bytes body(reserved1.begin(), reserved1.end());
  append(body, word(reserved2));
  append(body, dword(static_cast<std::uint32_t>(inner.size())));
  append(body, inner);
  return object(ids::header_extension, body);
}

// Strips the 24-byte object head, appends child, and rewrites the 32-bit data size at body offset
// 18 (after the 16-byte GUID and 2-byte word) as the new body length minus the 22-byte prefix. The
// 46-byte minimum is head plus prefix, and object recomputes the outer size. An empty extension
// has a 22-byte body, so adding a 30-byte child stores 30.
Bytes extension_with(const Bytes& extension, const Bytes& child) {
  if (extension.size() < 46) throw std::runtime_error("not a header extension");
  Bytes body(extension.begin() + 24, extension.end());
  body.insert(body.end(), child.begin(), child.end());
  const Bytes size = dword(static_cast<std::uint32_t>(body.size() - 22));
  std::copy(size.begin(), size.end(), body.begin() + 18);
  return object(ids::header_extension, body);
}

// The file size sits right after the file id, at object offset 40, which AsfLayout::build
// overwrites when fix_file_size is set; the fields after packets are constants.
Bytes file_properties(std::uint64_t file_size, std::uint64_t packets, std::uint32_t flags, const Guid& file_id) {
  Bytes body(file_id.begin(), file_id.end());
  append(body, qword(file_size));
  append(body, qword(0x01D9000000000000ull));  // creation date
  append(body, qword(packets));
  append(body, qword(20000000));  // play duration
  append(body, qword(20000000));  // send duration
  append(body, qword(0));         // preroll
  append(body, dword(flags));
  append(body, dword(64));
  append(body, dword(64));
  append(body, dword(128000));
  return object(ids::file_properties, body);
}

// Payload byte i is (i*7+3) mod 256, so the pattern (3, 10, 17, ...) is repeatable and distinct
// from zero fill.
Bytes data_object(std::uint64_t packets, std::size_t payload, std::uint16_t reserved, const Guid& file_id) {
  Bytes body(file_id.begin(), file_id.end());
  append(body, qword(packets));
  append(body, word(reserved));
  for (std::size_t i = 0; i < payload; ++i) body.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  return object(ids::data, body);
}

// The MIME type and the description each end in one NUL, and the 32-bit data length comes before
// both of them.
Bytes picture_value(std::uint8_t type, std::string_view mime, std::string_view description, const Bytes& data) {
  return cat({Bytes{type}, dword(static_cast<std::uint32_t>(data.size())), utf16(mime), utf16(description), data});
}

// The base of 30 is the header object's own head: 16-byte identifier, 8-byte size, 4-byte child
// count and two reserved bytes. Each child adds its full size; the tail is not included.
std::size_t AsfLayout::header_size() const {
  std::size_t size = 30;
  for (const auto& child : children) size += child.size();
  return size;
}

Bytes AsfLayout::build() const {
  Bytes out(ids::header.begin(), ids::header.end());
  append(out, qword(header_size()));
  // When child_count is set it is written instead of the real count, so a test can store a
  // mismatch.
  append(out, dword(child_count ? *child_count : static_cast<std::uint32_t>(children.size())));
  out.push_back(reserved1);
  out.push_back(reserved2);
  // Zero can mean "not found" because the first child starts at offset 30; only the first File
  // Properties child is recorded.
  std::size_t properties_at = 0;
  for (const auto& child : children) {
    if (properties_at == 0 && child.size() >= 24 && std::equal(ids::file_properties.begin(),
                                                               ids::file_properties.end(), child.begin())) {
      properties_at = out.size();
    }
    append(out, child);
  }
  append(out, tail);
  // The patched value is the whole built length including the tail, written 40 bytes into the File
  // Properties object (24-byte head plus 16-byte file id).
  if (fix_file_size && properties_at != 0) {
    const Bytes size = qword(out.size());
    std::copy(size.begin(), size.end(), out.begin() + static_cast<std::ptrdiff_t>(properties_at + 40));
  }
  return out;
}

// Only the leading 16 bytes are compared, and children shorter than that never match.
std::size_t AsfLayout::find(const Guid& id) const {
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].size() >= 16 && std::equal(id.begin(), id.end(), children[i].begin())) return i;
  }
  return children.size();
}

// The File Properties file size starts as 0; build fills it in because fix_file_size defaults to
// true.
AsfLayout AsfLayout::minimal() {
  AsfLayout layout;
  layout.children.push_back(file_properties(0, 2));
  layout.tail = data_object(2, 128);
  return layout;
}

AsfLayout AsfLayout::split(const Bytes& file) {
  if (file.size() < 30 || !std::equal(ids::header.begin(), ids::header.end(), file.begin())) {
    throw std::runtime_error("not an ASF file");
  }
  // The header size is read from offset 16 and the child count from offset 24, both little-endian.
  const std::size_t size = static_cast<std::size_t>(read_le(file, 16, 8));
  const std::uint32_t count = static_cast<std::uint32_t>(read_le(file, 24, 4));
  if (size > file.size()) throw std::runtime_error("ASF header runs past the file");
  AsfLayout layout;
  layout.reserved1 = file[28];
  layout.reserved2 = file[29];
  std::size_t at = 30;
  // Children are read back to back up to the header size; each declared size must be at least a
  // 24-byte head and fit in what remains of the header, otherwise split throws.
  while (at < size) {
    const std::size_t child = static_cast<std::size_t>(read_le(file, at + 16, 8));
    if (child < 24 || child > size - at) throw std::runtime_error("bad ASF child object");
    layout.children.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                 file.begin() + static_cast<std::ptrdiff_t>(at + child));
    at += child;
  }
  // child_count is kept only when the stored count disagrees with the children found, so build
  // writes back the original count either way.
  if (count != layout.children.size()) layout.child_count = count;
  layout.tail.assign(file.begin() + static_cast<std::ptrdiff_t>(size), file.end());
  // Turned off so build reproduces the original File Properties bytes unless the test turns it
  // back on.
  layout.fix_file_size = false;
  return layout;
}

}  // namespace tesk::test::asffx
