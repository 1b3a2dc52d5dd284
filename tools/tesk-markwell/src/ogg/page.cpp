// Page headers, whole pages and the pagination of packets.
#include <algorithm>
#include <map>
#include <utility>

#include "ogg/ogg.hpp"

namespace tesk::ogg {

namespace {

// Reads four bytes as a little-endian value, low byte first: bytes 01 02 03 04 give 0x04030201.
// The caller must supply four readable bytes.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Joins two little-endian words, the lower four bytes forming the low half, so the eight bytes at
// p are read low byte first.
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Writes the low `bytes` bytes of value, least significant first. Any higher bits of value are
// dropped.
void put_le(std::uint8_t* p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Fewer than four bytes count as no capture pattern, so a span that short gets kNotAPage from
// parse_page_header rather than kTruncatedPage.
bool is_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'O' && bytes[1] == 'g' && bytes[2] == 'g' && bytes[3] == 'S';
}

}  // namespace

// Sums the lacing values. With at most 255 values of at most 255 each, a body holds at most 65025
// bytes.
std::size_t PageHeader::body_size() const {
  std::size_t size = 0;
  for (const auto value : lacing) size += value;
  return size;
}

// Only the fixed header and the lacing table are parsed; the body need not be present in bytes.
// The checks run in a fixed order: capture pattern, fixed header length, version byte, then lacing
// table length. A cut span that still starts with "OggS" therefore reports truncation, not a
// foreign page.
Result<PageHeader> parse_page_header(std::span<const std::uint8_t> bytes) {
  if (!is_magic(bytes)) return fail(kNotAPage);
  if (bytes.size() < kFixedHeaderSize) return fail(kTruncatedPage);
  if (bytes[4] != 0) return fail(kBadVersion);
  PageHeader header;
  header.flags = bytes[5];
  header.granule = le64(bytes.data() + 6);
  header.serial = le32(bytes.data() + 14);
  header.sequence = le32(bytes.data() + kSequenceOffset);
  header.crc = le32(bytes.data() + kCrcOffset);
  // Byte 26 is the segment count, and the lacing table of that many bytes follows the fixed
  // header.
  const std::size_t segments = bytes[26];
  if (bytes.size() < kFixedHeaderSize + segments) return fail(kTruncatedPage);
  header.lacing.assign(bytes.begin() + kFixedHeaderSize,
                       bytes.begin() + static_cast<std::ptrdiff_t>(kFixedHeaderSize + segments));
  return header;
}

Bytes build_page(const PageHeader& header, std::span<const std::uint8_t> body) {
  // The page is zero-filled, so the version byte and the CRC field are still zero when the CRC is
  // computed over the whole page below. The CRC is written only after that.
  Bytes page(header.header_size() + body.size(), 0);
  page[0] = 'O';
  page[1] = 'g';
  page[2] = 'g';
  page[3] = 'S';
  page[5] = header.flags;
  put_le(page.data() + 6, header.granule, 8);
  put_le(page.data() + 14, header.serial, 4);
  put_le(page.data() + kSequenceOffset, header.sequence, 4);
  // The count is stored in one byte, so header.lacing must hold at most 255 values. The body is
  // not checked against the lacing sum.
  page[26] = static_cast<std::uint8_t>(header.lacing.size());
  std::copy(header.lacing.begin(), header.lacing.end(), page.begin() + kFixedHeaderSize);
  std::copy(body.begin(), body.end(), page.begin() + static_cast<std::ptrdiff_t>(header.header_size()));
  put_le(page.data() + kCrcOffset, crc32_ogg(page), 4);
  return page;
}

// Recomputes the CRC as if its own field were zero, without copying the page. The CRC runs over
// the bytes before the field, then four zero bytes, then everything after. The span must be
// exactly one page, and anything shorter than the fixed header fails.
bool page_crc_ok(std::span<const std::uint8_t> page) {
  if (page.size() < kFixedHeaderSize) return false;
  const std::uint32_t stored = le32(page.data() + kCrcOffset);
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  std::uint32_t crc = crc32_ogg(page.first(kCrcOffset));
  crc = crc32_ogg(zero, crc);
  crc = crc32_ogg(page.subspan(kCrcOffset + 4), crc);
  return crc == stored;
}

// Concatenates the lacing of all packets, then cuts it into pages of at most kMaxSegments values,
// copying the matching body bytes in the same order. A packet's lacing is 255 for each full 255
// bytes plus one closing value below 255. A 600-byte packet gives 255, 255, 90, a 255-byte packet
// gives 255, 0, and an empty packet gives a single 0.
std::vector<Bytes> paginate_packets(std::span<const Bytes> packets, std::uint32_t serial,
                                    std::uint32_t first_sequence, std::uint8_t first_flags, bool last_flag) {
  // Lacing of every packet in order; the body bytes follow the same order.
  std::vector<std::uint8_t> lacing;
  for (const auto& packet : packets) {
    std::uint64_t left = packet.size();
    for (; left >= 255; left -= 255) lacing.push_back(255);
    lacing.push_back(static_cast<std::uint8_t>(left));
  }
  std::vector<Bytes> pages;
  std::size_t packet = 0;
  std::size_t within = 0;  // bytes of `packet` already placed
  bool continued = false;
  Bytes body;
  for (std::size_t at = 0; at < lacing.size();) {
    const std::size_t count = std::min(kMaxSegments, lacing.size() - at);
    PageHeader header;
    header.serial = serial;
    // Sequence numbers are consecutive from first_sequence, one per page already built.
    header.sequence = first_sequence + static_cast<std::uint32_t>(pages.size());
    header.lacing.assign(lacing.begin() + static_cast<std::ptrdiff_t>(at),
                         lacing.begin() + static_cast<std::ptrdiff_t>(at + count));
    // A page gets the continued flag when the previous page left a packet open, and only the first
    // page receives first_flags.
    header.flags = static_cast<std::uint8_t>((continued ? kFlagContinued : 0) | (pages.empty() ? first_flags : 0));
    const bool packet_ends = std::any_of(header.lacing.begin(), header.lacing.end(), [](auto v) { return v < 255; });
    // Pages on which some packet finishes get granule 0. Pages made only of 255 values, where no
    // packet ends, get kGranuleNone.
    header.granule = packet_ends ? 0 : kGranuleNone;
    at += count;
    // Only the page holding the final lacing value can carry the last-page flag, and only when
    // last_flag is set.
    if (at == lacing.size() && last_flag) header.flags |= kFlagLast;
    body.clear();
    for (const auto value : header.lacing) {
      // Copies `value` bytes of the current packet from offset `within`. A value below 255 closes
      // that packet, so the next segment starts the following packet at offset 0.
      body.insert(body.end(), packets[packet].begin() + static_cast<std::ptrdiff_t>(within),
                  packets[packet].begin() + static_cast<std::ptrdiff_t>(within + value));
      within += value;
      if (value < 255) {
        ++packet;
        within = 0;
      }
    }
    // The next page's continued flag follows this page's ends_open().
    continued = header.ends_open();
    pages.push_back(build_page(header, body));
  }
  return pages;
}

// Walks pages back to back from the start of bytes. The walk stops at the first span that does not
// parse as a header, or at the first page that runs past the end. walked_bytes then shows how far
// it got, and it equals bytes.size() only when the whole buffer is pages. Bad CRCs are counted,
// but the walk continues past them.
PageCheck check_pages(std::span<const std::uint8_t> bytes) {
  PageCheck check;
  std::map<std::uint32_t, std::uint32_t> last_sequence;
  std::uint64_t at = 0;
  while (at < bytes.size()) {
    auto header = parse_page_header(bytes.subspan(at));
    if (!header) break;
    const std::uint64_t size = header->header_size() + header->body_size();
    if (size > bytes.size() - at) break;
    ++check.pages;
    if (!page_crc_ok(bytes.subspan(at, size))) ++check.bad_crc;
    // A first page starts the serial afresh (a chained stream may reuse it).
    const auto seen = last_sequence.find(header->serial);
    // Sequence numbers are compared per serial. A page with the first-page flag, or the first page
    // seen for a serial, never counts as a gap.
    if (!header->first() && seen != last_sequence.end() && header->sequence != seen->second + 1) {
      ++check.sequence_gaps;
    }
    last_sequence[header->serial] = header->sequence;
    at += size;
  }
  check.walked_bytes = at;
  return check;
}

// Reassembles the packets of one serial, skipping pages of other serials, without checking CRCs.
// Packet bytes carry across pages in `current`. The walk ends after that serial's last-flag page,
// or where the walk fails. A packet still unfinished at that point is not returned.
std::vector<Bytes> stream_packets(std::span<const std::uint8_t> bytes, std::uint32_t serial) {
  std::vector<Bytes> packets;
  Bytes current;
  for (std::uint64_t at = 0; at < bytes.size();) {
    auto header = parse_page_header(bytes.subspan(at));
    if (!header) break;
    const std::uint64_t size = header->header_size() + header->body_size();
    if (size > bytes.size() - at) break;
    if (header->serial == serial) {
      // The size check above ensures the body holds every lacing value's bytes, so the slices
      // below stay inside the page.
      auto body = bytes.subspan(at + header->header_size());
      for (const auto value : header->lacing) {
        current.insert(current.end(), body.begin(), body.begin() + value);
        body = body.subspan(value);
        if (value < 255) packets.push_back(std::exchange(current, {}));
      }
      if (header->last()) break;
    }
    at += size;
  }
  return packets;
}

}  // namespace tesk::ogg
