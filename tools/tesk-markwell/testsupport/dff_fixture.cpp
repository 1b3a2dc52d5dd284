/*
 * Builds DSDIFF test files from big-endian chunks. chunk gives each piece a four-character id and
 * a 64-bit size, the helpers produce property, text, comment and sound chunks, and form wraps a
 * list of chunks in the FRM8 container. Dst collects DST frame chunks and derives a DSTI index
 * whose offsets depend on where the DST chunk lands, so dst_file builds the index only after
 * placing the chunks before it. noise gives reproducible pseudo-random bytes from a seed.
 */
#include "dff_fixture.hpp"

namespace tesk::test::dfffx {

namespace {
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
void add(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }
}  // namespace

// Writes the low width bytes of value, most significant first, and drops higher bits; be(0x1234,
// 2) is 12 34.
Bytes be(std::uint64_t value, int width) {
  Bytes out(static_cast<std::size_t>(width));
  for (int i = width - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

// declared replaces the stored size so a test can write a wrong one; the pad byte follows only
// odd-sized data and is not counted in the size.
Bytes chunk(std::string_view id, const Bytes& data, std::optional<std::uint8_t> pad,
            std::optional<std::uint64_t> declared) {
  Bytes out = text_bytes(id);
  add(out, be(declared.value_or(data.size()), 8));
  add(out, data);
  if (data.size() % 2 == 1 && pad) out.push_back(*pad);
  return out;
}

Bytes fver(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return chunk("FVER", {a, b, c, d}); }
Bytes fs(std::uint32_t rate) { return chunk("FS  ", be(rate, 4)); }

// Channel ids repeat every eight channels.
Bytes chnl(std::uint16_t channels) {
  static constexpr std::string_view kNames[] = {"SLFT", "SRGT", "MLFT", "MRGT", "LS  ", "RS  ", "C   ", "LFE "};
  Bytes data = be(channels, 2);
  for (std::uint16_t i = 0; i < channels; ++i) add(data, text_bytes(kNames[i % 8]));
  return chunk("CHNL", data);
}

// The name is preceded by a one-byte length, so only the low eight bits of its size are stored.
Bytes cmpr(std::string_view type, std::string_view name) {
  Bytes data = text_bytes(type);
  data.push_back(static_cast<std::uint8_t>(name.size()));
  add(data, text_bytes(name));
  return chunk("CMPR", data);
}

Bytes default_prop_locals(std::vector<Bytes> extra, std::string_view type) {
  Bytes out;
  add(out, fs());
  add(out, chnl());
  // The compression name follows the type: "DSD " gets the uncompressed name and any other type
  // the DST one.
  add(out, cmpr(type, type == "DSD " ? "not compressed" : "DST Encoded"));
  for (const auto& part : extra) add(out, part);
  return out;
}

Bytes prop(const std::vector<Bytes>& locals) {
  Bytes data = text_bytes("SND ");
  if (locals.empty()) {
    add(data, default_prop_locals());
  } else {
    for (const auto& part : locals) add(data, part);
  }
  return chunk("PROP", data);
}

// A text chunk stores a 4-byte length and then the text, with no terminator.
Bytes native_text(std::string_view id, std::string_view text) {
  Bytes data = be(text.size(), 4);
  add(data, text_bytes(text));
  return chunk(id, data);
}

Bytes diin(std::optional<std::string> title, std::optional<std::string> artist) {
  Bytes data;
  if (title) add(data, native_text("DITI", *title));
  if (artist) add(data, native_text("DIAR", *artist));
  return chunk("DIIN", data);
}

Bytes comt() {
  // One comment: time stamp (year, month, day, hour, minute), type, reference, count, text.
  Bytes data = be(1, 2);
  add(data, be(2026, 2));
  data.insert(data.end(), {12, 17, 2, 30});
  add(data, be(0, 2));
  add(data, be(0, 2));
  add(data, be(5, 4));
  add(data, text_bytes("hello"));
  return chunk("COMT", data);
}

Bytes noise(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  // An xorshift generator with shifts 13, 17 and 5; seed 0 starts it at state 1, and each byte is
  // the low eight bits of the state.
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  return out;
}

Bytes dsd(std::size_t bytes, std::uint32_t seed) { return chunk("DSD ", noise(bytes, seed)); }

Bytes id3_chunk(const Bytes& tag, const Bytes& tail, std::string_view id) {
  Bytes data = tag;
  add(data, tail);
  return chunk(id, data);
}

Dst Dst::frames(std::uint32_t count, std::size_t frame_size, bool crc) {
  Dst dst;
  Bytes frte = be(count, 4);
  add(frte, be(75, 2));
  dst.locals.push_back(dfffx::chunk("FRTE", frte));
  for (std::uint32_t i = 0; i < count; ++i) {
    dst.locals.push_back(dfffx::chunk("DSTF", noise(frame_size, i + 7)));
    if (crc) dst.locals.push_back(dfffx::chunk("DSTC", be(i * 2654435761u, 4)));
  }
  return dst;
}

Bytes Dst::chunk() const {
  Bytes data;
  for (const auto& part : locals) add(data, part);
  return dfffx::chunk("DST ", data);
}

// Offsets are absolute. sound_offset is where the DST chunk starts, the +12 skips its id and size
// to reach the first local chunk, and each DSTF entry points 12 bytes further, past that frame's
// head, to its data. Each entry's length is bytes 8 to 11 of the frame chunk, the low half of its
// big-endian size.
Bytes Dst::index(std::uint64_t sound_offset) const {
  Bytes data;
  std::uint64_t at = sound_offset + 12;
  for (const auto& part : locals) {
    if (std::string_view(reinterpret_cast<const char*>(part.data()), 4) == "DSTF") {
      add(data, be(at + 12, 8));
      add(data, Bytes(part.begin() + 8, part.begin() + 12));  // the low half of the u64 size
    }
    at += part.size();
  }
  return dfffx::chunk("DSTI", data);
}

// The default form size counts the "DSD " form type plus the body, not the 12-byte FRM8 head;
// form_size overrides it.
Bytes form(const std::vector<Bytes>& chunks, std::optional<std::uint64_t> form_size) {
  Bytes body;
  for (const auto& part : chunks) add(body, part);
  Bytes out = text_bytes("FRM8");
  add(out, be(form_size.value_or(body.size() + 4), 8));
  add(out, text_bytes("DSD "));
  add(out, body);
  return out;
}

// Chunks start at 16: the FRM8 id and 8-byte size plus the 4-byte form type.
std::uint64_t offset_of(const std::vector<Bytes>& chunks, std::size_t i) {
  std::uint64_t at = 16;
  for (std::size_t k = 0; k < i; ++k) at += chunks[k].size();
  return at;
}

Bytes dsd_file(std::optional<std::string> title, std::optional<std::string> artist, std::size_t sound_bytes) {
  std::vector<Bytes> chunks{fver(), prop()};
  if (title || artist) chunks.push_back(diin(title, artist));
  chunks.push_back(dsd(sound_bytes));
  return form(chunks);
}

// The index uses offset_of(chunks, 2), the DST chunk's position, so it is correct only while the
// DST chunk is third and the index is appended after it.
Bytes dst_file(std::uint32_t count, bool index, std::size_t frame_size) {
  const Dst dst = Dst::frames(count, frame_size);
  // PROP is built inline with the "DST " type so its CMPR chunk names DST.
  std::vector<Bytes> chunks{fver(), chunk("PROP", [] {
                              Bytes data{'S', 'N', 'D', ' '};
                              add(data, default_prop_locals({}, "DST "));
                              return data;
                            }()),
                            dst.chunk()};
  if (index) chunks.push_back(dst.index(offset_of(chunks, 2)));
  return form(chunks);
}

}  // namespace tesk::test::dfffx
