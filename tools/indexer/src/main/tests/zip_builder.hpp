#pragma once
// A byte builder of ZIP archives for the tests, written apart from the code under test: local headers, member
// bytes, data descriptors, the central directory and the end record, with every field open to the test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk::test {

using ZipBytes = std::vector<std::uint8_t>;

enum class Descriptor { none, signed_form, unsigned_form };

struct BuildMember {
  std::string name;
  ZipBytes data;  // the member's stored bytes; never inspected by the check
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t version_needed = 20;
  std::uint32_t crc32 = 0x1CDF4421;
  std::optional<std::uint32_t> uncompressed_size;  // the length of data when unset
  ZipBytes central_extra;
  ZipBytes local_extra;
  std::uint32_t external_attributes = 0;
  Descriptor descriptor = Descriptor::none;
  std::size_t descriptor_bytes_kept = 16;  // fewer cuts the descriptor short
  std::optional<std::string> local_name;   // the central name when unset
  // A directory entry without a local record of its own, pointing at this offset (into another member's bytes).
  std::optional<std::uint32_t> directory_only_at;
};

struct BuiltZip {
  ZipBytes bytes;
  std::vector<std::size_t> local_offsets;
  std::vector<std::size_t> central_offsets;
  std::size_t directory_offset = 0;
  std::size_t end_offset = 0;
};

inline void put16(ZipBytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(ZipBytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

inline void append16(ZipBytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void append32(ZipBytes& b, std::uint32_t v) {
  append16(b, v & 0xFFFF);
  append16(b, v >> 16);
}

inline void append(ZipBytes& b, const ZipBytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void append(ZipBytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }

inline ZipBytes bytes(const std::string& text) { return ZipBytes(text.begin(), text.end()); }

// An extra block: id, payload size, payload.
inline ZipBytes extra_block(std::uint16_t id, const ZipBytes& payload) {
  ZipBytes out;
  append16(out, id);
  append16(out, static_cast<std::uint32_t>(payload.size()));
  append(out, payload);
  return out;
}

inline BuiltZip build_zip(const std::vector<BuildMember>& members, const std::string& comment = "") {
  BuiltZip zip;
  ZipBytes& out = zip.bytes;
  for (const BuildMember& m : members) {
    const std::uint16_t flags = m.flags | (m.descriptor == Descriptor::none ? 0 : 0x08);
    const std::uint32_t uncompressed = m.uncompressed_size.value_or(static_cast<std::uint32_t>(m.data.size()));
    const bool deferred = m.descriptor != Descriptor::none;
    const std::string local_name = m.local_name.value_or(m.name);
    if (m.directory_only_at) {
      zip.local_offsets.push_back(*m.directory_only_at);
      continue;
    }
    zip.local_offsets.push_back(out.size());
    append32(out, 0x04034B50);
    append16(out, m.version_needed);
    append16(out, flags);
    append16(out, m.method);
    append32(out, 0x5A21A000);  // time and date
    append32(out, deferred ? 0 : m.crc32);
    append32(out, deferred ? 0 : static_cast<std::uint32_t>(m.data.size()));
    append32(out, deferred ? 0 : uncompressed);
    append16(out, static_cast<std::uint32_t>(local_name.size()));
    append16(out, static_cast<std::uint32_t>(m.local_extra.size()));
    append(out, local_name);
    append(out, m.local_extra);
    append(out, m.data);
    if (deferred) {
      ZipBytes descriptor;
      if (m.descriptor == Descriptor::signed_form) append32(descriptor, 0x08074B50);
      append32(descriptor, m.crc32);
      append32(descriptor, static_cast<std::uint32_t>(m.data.size()));
      append32(descriptor, uncompressed);
      if (descriptor.size() > m.descriptor_bytes_kept) descriptor.resize(m.descriptor_bytes_kept);
      append(out, descriptor);
    }
  }
  zip.directory_offset = out.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const BuildMember& m = members[i];
    const std::uint16_t flags = m.flags | (m.descriptor == Descriptor::none ? 0 : 0x08);
    zip.central_offsets.push_back(out.size());
    append32(out, 0x02014B50);
    append16(out, 0x031E);  // made by: Unix, 3.0
    append16(out, m.version_needed);
    append16(out, flags);
    append16(out, m.method);
    append32(out, 0x5A21A000);
    append32(out, m.crc32);
    append32(out, static_cast<std::uint32_t>(m.data.size()));
    append32(out, m.uncompressed_size.value_or(static_cast<std::uint32_t>(m.data.size())));
    append16(out, static_cast<std::uint32_t>(m.name.size()));
    append16(out, static_cast<std::uint32_t>(m.central_extra.size()));
    append16(out, 0);  // comment length
    append16(out, 0);  // disk number start
    append16(out, 0);  // internal attributes
    append32(out, m.external_attributes);
    append32(out, static_cast<std::uint32_t>(zip.local_offsets[i]));
    append(out, m.name);
    append(out, m.central_extra);
  }
  zip.end_offset = out.size();
  append32(out, 0x06054B50);
  append16(out, 0);
  append16(out, 0);
  append16(out, static_cast<std::uint32_t>(members.size()));
  append16(out, static_cast<std::uint32_t>(members.size()));
  append32(out, static_cast<std::uint32_t>(zip.end_offset - zip.directory_offset));
  append32(out, static_cast<std::uint32_t>(zip.directory_offset));
  append16(out, static_cast<std::uint32_t>(comment.size()));
  append(out, comment);
  return zip;
}

// A member with a few bytes of made-up content.
inline BuildMember member(const std::string& name, std::size_t size = 64) {
  BuildMember m;
  m.name = name;
  m.data.resize(size);
  for (std::size_t i = 0; i < size; ++i) m.data[i] = static_cast<std::uint8_t>(i * 7 + name.size());
  return m;
}

}  // namespace tesk::test
