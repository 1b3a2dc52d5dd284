/*
 * Every builder returns a new byte vector with big-endian sizes, and boxes nest by value, so a
 * whole file is written as box(type, concat({...})). inspect_bytes and read_bytes put bytes behind
 * a FakeStream and a CallerStream, then run either the editor with no plan or the item reader.
 * Files built here therefore go straight to the code under test without touching disk.
 */
#pragma once
// Builders of MP4 boxes for the ilst tests, and a way to run the editor over bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fake_stream.hpp"
#include "ilst/ilst.hpp"
#include "stream/stream.hpp"
#include "support.hpp"

namespace tesk::ilst::testing {

using test::Bytes;
using test::FakeStream;

// Writes the low 32 bits of v, most significant byte first. Higher bits are dropped, so
// 0x0102030405 gives 02 03 04 05.
inline void put32(Bytes& out, std::uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A box of a four-byte type ("\xa9nam" for ©nam) around content.
inline Bytes box(std::string_view type, const Bytes& content) {
  Bytes out;
  // The size also counts the 4-byte size field and the 4-byte type: a "data" box of 13 content
  // bytes gets size 21. Nothing checks that the type is four bytes.
  put32(out, 8 + content.size());
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Content is the version byte, the low three bytes of code as the type, the 4-byte locale, then
// the payload. Code 21 with payload {0, 120} gives a box of size 18.
inline Bytes data_box(std::uint32_t code, const Bytes& payload, std::uint32_t locale = 0, std::uint8_t version = 0) {
  Bytes content;
  content.push_back(version);
  content.push_back(static_cast<std::uint8_t>(code >> 16));
  content.push_back(static_cast<std::uint8_t>(code >> 8));
  content.push_back(static_cast<std::uint8_t>(code));
  put32(content, locale);
  content.insert(content.end(), payload.begin(), payload.end());
  return box("data", content);
}

inline Bytes text_item(std::string_view type, std::string_view text) {
  // One data box of type 1 with locale 0, holding the text's bytes with no terminator.
  return box(type, data_box(1, text_bytes(text)));
}

// flags is written as one 32-bit word, so its top byte lands in the version byte.
inline Bytes full_box(std::string_view type, std::uint32_t flags, const Bytes& rest) {
  Bytes content;
  put32(content, flags);
  content.insert(content.end(), rest.begin(), rest.end());
  return box(type, content);
}

inline Bytes freeform_item(std::string_view mean, std::string_view name, const Bytes& data) {
  // mean and name are full boxes with a zero version/flags word and no terminator. data follows as
  // given, so several data boxes can be passed already concatenated.
  return box("----", concat({full_box("mean", 0, text_bytes(mean)), full_box("name", 0, text_bytes(name)), data}));
}

// ftyp, then moov/udta/meta(hdlr, ilst of the items).
inline Bytes m4a_with_items(const Bytes& items, std::uint32_t meta_flags = 0) {
  // After the full-box word, hdlr holds 4 zero bytes, the handler type mdir, and 13 zero bytes: 12
  // reserved and an empty nul-terminated name.
  const Bytes hdlr = full_box("hdlr", 0, concat({Bytes(4, 0), text_bytes("mdir"), Bytes(13, 0)}));
  return concat({box("ftyp", text_bytes("M4A \0\0\0\0")),
                 box("moov", box("udta", full_box("meta", meta_flags, concat({hdlr, box("ilst", items)}))))});
}

// The same with a plain (QuickTime) meta box: no version and flags, its handler first.
inline Bytes m4a_with_plain_meta(const Bytes& items) {
  // The meta box is a plain box around hdlr and ilst, so its content begins with hdlr's size and
  // type.
  const Bytes hdlr = full_box("hdlr", 0, concat({Bytes(4, 0), text_bytes("mdir"), Bytes(13, 0)}));
  return concat({box("ftyp", text_bytes("M4A \0\0\0\0")),
                 box("moov", box("udta", box("meta", concat({hdlr, box("ilst", items)}))))});
}

inline Result<json::Object> inspect_bytes(const Bytes& bytes) {
  FakeStream fake(bytes);
  stream::CallerStream caller(FakeStream::callback, fake.context(), false);
  return ilst_container_edit(caller, nullptr);
}

inline Result<AtomList> read_bytes(const Bytes& bytes) {
  FakeStream fake(bytes);
  stream::CallerStream caller(FakeStream::callback, fake.context(), false);
  return read_ilst_atoms(caller);
}

// Gives the keys in the order the object yields them, which the tests compare in order with
// kReportKeys.
inline std::vector<std::string> keys_of(const json::Object& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object) out.push_back(key);
  return out;
}

inline std::vector<std::string> strings(const json::Value& array) {
  std::vector<std::string> out;
  for (const auto& value : array.as_array()) out.push_back(value.as_string());
  return out;
}

// The report's keys, in order, for a file that can be edited. A read-only source adds
// sourceReadOnly after them.
inline const std::vector<std::string> kReportKeys = {
    "ok",      "format",         "tagType",        "fields",       "multiple",        "writableFields",
    "multiWritableFields", "customNameStyle", "customNameHint", "reservedCustomNames", "custom", "customWritable",
    "customMultiple", "artwork",   "artworkWritable", "raw",          "warnings"};

}  // namespace tesk::ilst::testing
