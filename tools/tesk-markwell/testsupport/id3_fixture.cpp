/*
 * Builds ID3v2 pieces as fresh byte vectors. A test makes frames with the v2x_frame functions,
 * joins them with concat, can unsynchronise the body, then wraps it with tag.
 */
#include "id3_fixture.hpp"

namespace tesk::test::id3fx {

// Seven bits per byte, big-endian; 257 becomes 00 00 02 01. Bits above 28 are dropped.
Bytes syncsafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes v22_frame(std::string_view id, const Bytes& body) {
  Bytes out(id.begin(), id.end());
  const auto n = static_cast<std::uint32_t>(body.size());
  // A 3-byte big-endian size, so bits above 24 are lost.
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

static Bytes frame_with(std::string_view id, const Bytes& size, const Bytes& body, std::uint8_t status,
                        std::uint8_t format) {
  Bytes out(id.begin(), id.end());
  out.insert(out.end(), size.begin(), size.end());
  out.push_back(status);
  out.push_back(format);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes v23_frame(std::string_view id, const Bytes& body, std::uint8_t status, std::uint8_t format) {
  return frame_with(id, be32(static_cast<std::uint32_t>(body.size())), body, status, format);
}

Bytes v24_frame(std::string_view id, const Bytes& body, std::uint8_t status, std::uint8_t format) {
  return frame_with(id, syncsafe(static_cast<std::uint32_t>(body.size())), body, status, format);
}

Bytes tag(std::uint8_t version, std::uint8_t flags, const Bytes& body, bool footer) {
  // The size counts only the body, not the 10-byte header or footer: a 20-byte body gives 00 00 00
  // 14 and 30 bytes of output, or 40 with a footer.
  const Bytes size = syncsafe(static_cast<std::uint32_t>(body.size()));
  Bytes out{'I', 'D', '3', version, 0, flags};
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), body.begin(), body.end());
  if (footer) {
    Bytes foot{'3', 'D', 'I', version, 0, flags};
    foot.insert(foot.end(), size.begin(), size.end());
    out.insert(out.end(), foot.begin(), foot.end());
  }
  return out;
}

Bytes unsynchronise(const Bytes& bytes) {
  Bytes out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    // FF E0 becomes FF 00 E0, a final FF becomes FF 00, and FF 12 stays as it is.
    if (bytes[i] == 0xFF && (i + 1 == bytes.size() || bytes[i + 1] == 0 || bytes[i + 1] >= 0xE0)) out.push_back(0);
  }
  return out;
}

std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // 0u − (crc & 1) is all ones only when the low bit is set, so the polynomial is XORed in only
    // then. "123456789" gives the standard check value CBF43926.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

Bytes v24_ext(std::uint8_t flags, const Bytes& items) {
  // The size 6 + items counts the four size bytes, the flag-byte count 1 and the flag byte, so
  // empty items give 00 00 00 06 01 flags.
  return concat({syncsafe(static_cast<std::uint32_t>(6 + items.size())), Bytes{1, flags}, items});
}

Bytes latin1_text(std::string_view text) {
  // No terminator follows the text.
  Bytes out{0};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace tesk::test::id3fx
