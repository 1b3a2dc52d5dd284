// The bytes of an item list as the MP4 save writes them.
#include <cstring>

#include "ilst/plan.hpp"

namespace tesk::ilst {

namespace {

// Four bytes, most significant first; 0x00000001 is written as 00 00 00 01.
void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Appends a box whose payload the callback writes, then fills in its size.
template <class Fill>
void put_box(Bytes& out, const char* type, Fill fill) {
  // The size slot is written as zero first and patched once the payload length is known. The size
  // counts the 8-byte header.
  const std::size_t start = out.size();
  put32(out, 0);
  out.insert(out.end(), type, type + 4);
  fill(out);
  const auto size = static_cast<std::uint32_t>(out.size() - start);
  for (int i = 0; i < 4; ++i) out[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
}

void put_text_box(Bytes& out, const char* type, std::uint32_t flags, const std::string& text) {
  put_box(out, type, [&](Bytes& body) {
    put32(body, flags);
    body.insert(body.end(), text.begin(), text.end());
  });
}

}  // namespace

// A four-character identifier becomes the item box type; a freeform one uses "----" with mean and
// name boxes before its data boxes.
Bytes encode_ilst(const AtomList& atoms) {
  Bytes out;
  put_box(out, "ilst", [&](Bytes& list) {
    for (const auto& atom : atoms) {
      char type[4];
      if (const FourCC* code = atom.identifier.four()) {
        std::memcpy(type, code->data(), 4);
      } else {
        std::memcpy(type, "----", 4);
      }
      put_box(list, type, [&](Bytes& item) {
        if (const Freeform* names = atom.identifier.free()) {
          put_text_box(item, "mean", names->mean_flags, names->mean);
          put_text_box(item, "name", names->name_flags, names->name);
        }
        for (const auto& value : atom.values) {
          put_box(item, "data", [&](Bytes& data) {
            // The version goes in the top byte, above a 24-bit type code. Version 0 with UTF-8
            // (code 1) gives 00 00 00 01, followed by the locale word and the payload.
            put32(data, static_cast<std::uint32_t>(value.version) << 24 | (value.type_code & 0xFFFFFF));
            put32(data, value.locale);
            const Bytes payload = value.payload();
            data.insert(data.end(), payload.begin(), payload.end());
          });
        }
      });
    }
  });
  return out;
}

}  // namespace tesk::ilst
