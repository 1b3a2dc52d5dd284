#include "id3/id3.hpp"

// Placeholder bodies; the primitives are written in this module's own change.
namespace tesk::id3 {
HeaderParse id3_header_parse(ByteView) { return fail("unimplemented"); }
HeaderParse id3_header_parse_any(ByteView) { return fail("unimplemented"); }
Result<std::uint32_t> decode_syncsafe(ByteView) { return fail("Invalid ID3 syncsafe size"); }
std::uint32_t crc32_ieee(ByteView) { return 0; }
Bytes build_id3_frame(std::string_view, ByteView, std::array<std::uint8_t, 2>, int) { return {}; }
Result<Id3FrameWalk> id3_frame_walk(ByteView) { return fail("unimplemented"); }
}  // namespace tesk::id3
