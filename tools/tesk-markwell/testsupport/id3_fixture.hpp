#pragma once
// A byte builder for ID3 fixtures that ffmpeg never writes (ID3v2.2, unsynchronisation, extended headers, footers,
// flagged frames). It is written independently of the library's own frame builder, so a test cannot agree with
// itself.

#include <cstdint>
#include <string_view>

#include "support.hpp"

namespace tesk::test::id3fx {

Bytes syncsafe(std::uint32_t value);
Bytes be32(std::uint32_t value);
Bytes concat(std::initializer_list<Bytes> parts);

// Frames: v2.2 has a 3-byte size and no flags; v2.3 a plain size; v2.4 a syncsafe size.
Bytes v22_frame(std::string_view id, const Bytes& body);
Bytes v23_frame(std::string_view id, const Bytes& body, std::uint8_t status = 0, std::uint8_t format = 0);
Bytes v24_frame(std::string_view id, const Bytes& body, std::uint8_t status = 0, std::uint8_t format = 0);

// A tag: header with the given version and flags, the body as given (already unsynchronised when wanted), and a
// footer mirroring the header when footer is true.
Bytes tag(std::uint8_t version, std::uint8_t flags, const Bytes& body, bool footer = false);

// Unsynchronisation as a writer applies it: 00 after every FF that is followed by 00 or a byte of E0 or more, and
// after a final FF.
Bytes unsynchronise(const Bytes& bytes);

// CRC-32 (IEEE, reflected), bit by bit.
std::uint32_t crc32(const Bytes& bytes);

// A v2.4 extended header: syncsafe size, one flag byte, then the flag items as given (length byte and data each).
Bytes v24_ext(std::uint8_t flags, const Bytes& items);

// A Latin-1 text frame body: encoding 0 and the text.
Bytes latin1_text(std::string_view text);

}  // namespace tesk::test::id3fx
