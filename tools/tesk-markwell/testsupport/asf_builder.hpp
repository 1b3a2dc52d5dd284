#pragma once
// A byte builder for ASF test files: objects, attribute records, pictures and whole files, plus a splitter that
// takes a real file (for example one ffmpeg wrote) apart into its header children and the bytes behind the header,
// so a test can reassemble it with one change. Written apart from the library's reader: identifiers come from
// their textual form, and nothing here calls the code under test.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace tesk::test::asffx {

using Guid = std::array<std::uint8_t, 16>;

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" as the 16 bytes stored in a file (first three groups little-endian).
Guid guid(std::string_view text);

namespace ids {
extern const Guid header, data, file_properties, content_description, extended_content_description, metadata,
    metadata_library, header_extension, marker, content_encryption, digital_signature, extended_content_encryption,
    further_protection, extension_reserved1, stream_properties, padding, simple_index;
}  // namespace ids

Bytes word(std::uint16_t value);
Bytes dword(std::uint32_t value);
Bytes qword(std::uint64_t value);
Bytes cat(std::initializer_list<Bytes> parts);

// UTF-8 text as UTF-16LE followed by `nuls` NUL code units.
Bytes utf16(std::string_view text, int nuls = 1);

// A complete object: identifier, size (head included) and body.
Bytes object(const Guid& id, const Bytes& body);

// Content Description from raw string bytes, or from texts (each with one NUL; an empty text has no bytes).
Bytes content_description_raw(const std::array<Bytes, 5>& strings);
Bytes content_description(std::string_view title, std::string_view author, std::string_view copyright = "",
                          std::string_view description = "", std::string_view rating = "");

// Attribute records; the name gets one NUL.
Bytes ecd_record(std::string_view name, std::uint16_t type, const Bytes& value);
Bytes metadata_record(std::uint16_t language, std::uint16_t stream, std::string_view name, std::uint16_t type,
                      const Bytes& value);
// An Extended Content Description, Metadata or Metadata Library object of these records.
Bytes attribute_object(const Guid& id, const std::vector<Bytes>& records);

Bytes header_extension(const std::vector<Bytes>& children, std::uint16_t reserved2 = 6,
                       const Guid& reserved1 = ids::extension_reserved1);
// A complete header extension object with one more child at the end of its children.
Bytes extension_with(const Bytes& extension, const Bytes& child);

Bytes file_properties(std::uint64_t file_size, std::uint64_t packets, std::uint32_t flags = 2,
                      const Guid& file_id = Guid{});
// A Data object whose payload is `payload` bytes of a repeating pattern.
Bytes data_object(std::uint64_t packets, std::size_t payload, std::uint16_t reserved = 0x0101,
                  const Guid& file_id = Guid{});

// A WM/Picture value: type, data length, MIME type and description each with one NUL, the data.
Bytes picture_value(std::uint8_t type, std::string_view mime, std::string_view description, const Bytes& data);

// A whole file in parts.
struct AsfLayout {
  std::vector<Bytes> children;                // complete header child objects, in order
  std::optional<std::uint32_t> child_count;   // the stored count when it should differ from children.size()
  std::uint8_t reserved1 = 0x01;
  std::uint8_t reserved2 = 0x02;
  Bytes tail;                                  // the Data object and everything behind it
  bool fix_file_size = true;                   // set the File Properties File Size to the built length

  Bytes build() const;
  std::size_t header_size() const;
  // The index of the first child with this identifier, or children.size().
  std::size_t find(const Guid& id) const;

  // File Properties and a Data object of two 64-byte packets.
  static AsfLayout minimal();
  // Splits a file at its header's children; throws std::runtime_error on a file it cannot split.
  static AsfLayout split(const Bytes& file);
};

}  // namespace tesk::test::asffx
