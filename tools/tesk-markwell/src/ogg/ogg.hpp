#pragma once
// The Ogg page layer: pages, their CRC, the leading header packets of the first logical stream, and the rewrite of
// those header packets in the caller's stream. It knows nothing of codecs; the caller says how many header packets
// the stream carries once it has seen the first one.
//
// Page layout: "OggS", version 0, header type (0x01 continued packet, 0x02 first page of its stream, 0x04 last page
// of its stream), granule position (64-bit LE), serial (32-bit LE), sequence number (32-bit LE), CRC (32-bit LE,
// computed with this field zero), segment count, lacing values, body. A lacing value of 255 means the packet goes
// on in the next segment; a packet whose last lacing value on a page is 255 continues on the next page of its
// stream.
//
// Reading modes (read_header_packets). Both modes refuse: a page version other than 0; a page or a packet that the
// end of the stream cuts short; a stream whose first logical stream ends (last-page flag or end of the stream)
// before its header packets are complete; a packet larger than max_packet_bytes (refused before it is allocated),
// or header packets adding up to more than twice that; a header count outside 1..kMaxHeaderPackets; more than
// kMaxHeaderPages pages walked. Both modes skip pages of other logical streams (strict checks apply to the first
// stream's pages) and note that they met them (`interleaved`), so the writer can refuse.
//   Strict refuses besides: a CRC that does not match; any byte that is not a page where a page should start (no
//   junk before the first page or between pages); a first page without the first-page flag; a page of the stream
//   whose sequence number is not the previous one plus 1; a continued flag that disagrees with the lacing of the
//   previous page.
//   Best attempt accepts those: it ignores the CRC, scans past at most kMaxJunkBytes of junk before each page,
//   trusts the lacing over the continued flag, accepts sequence gaps and a first page without the first-page flag.
//
// Rewriting (rewrite_header_packets): the header packets after the identification packet are replaced by the new
// ones and paginated after the identification page: pages of at most 255 lacing values, packets packed one after
// another, the last header packet ending its page, granule 0 on a page where a packet ends and -1 on a page where
// none ends, the continued flag where a packet goes on from the page before, sequence numbers following the
// identification page. Audio data that shared the old last header page moves to a page of its own after the new
// header pages (same granule, flags and lacing); an identification page that also held later packets is rebuilt to
// hold the identification packet alone. When the number of pages changes, every later page of the same serial up to
// and including its last page is renumbered and its CRC updated in place: only the sequence and CRC fields (8 bytes)
// of each later page are written, and the CRC is updated from the old one without reading the body (the CRC is
// linear), so a page whose CRC was right stays right and a damaged page stays detectably damaged. A dry walk of the
// later pages runs before anything is written, so a stream whose later pages cannot be walked is refused untouched.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::ogg {

using Bytes = std::vector<std::uint8_t>;

// ---- CRC ---------------------------------------------------------------------------------------------------------

// CRC-32 of Ogg pages: polynomial 0x04C11DB7, initial value 0, not reflected, no final XOR. Pass the previous
// result as `crc` to continue over more bytes. crc32_ogg("123456789") == 0x89A1897F.
std::uint32_t crc32_ogg(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
// The CRC of `bytes` followed by `zeros` zero bytes, given crc = the CRC of `bytes`, in O(log zeros) steps.
std::uint32_t crc32_ogg_extend_zeros(std::uint32_t crc, std::uint64_t zeros);

// ---- Pages -------------------------------------------------------------------------------------------------------

inline constexpr std::uint8_t kFlagContinued = 0x01;
inline constexpr std::uint8_t kFlagFirst = 0x02;
inline constexpr std::uint8_t kFlagLast = 0x04;
inline constexpr std::size_t kFixedHeaderSize = 27;
inline constexpr std::size_t kMaxSegments = 255;
inline constexpr std::size_t kMaxPageSize = kFixedHeaderSize + kMaxSegments + kMaxSegments * 255;
inline constexpr std::uint64_t kGranuleNone = 0xFFFFFFFFFFFFFFFFull;  // -1: no packet ends on the page
// Offsets of fields within a page header.
inline constexpr std::size_t kSequenceOffset = 18;
inline constexpr std::size_t kCrcOffset = 22;

// The most junk bytes the best-attempt reader skips before one page.
inline constexpr std::uint64_t kMaxJunkBytes = 1024;
// The most header packets a caller may ask for.
inline constexpr std::size_t kMaxHeaderPackets = 256;
// The default packet cap: the tag layer's 16 MiB item cap (taglayer::ReadOptions::max_item_bytes).
inline constexpr std::uint64_t kDefaultMaxPacketBytes = 16777216;

// Our sentences.
inline constexpr const char* kNotAPage = "Not an Ogg page";
inline constexpr const char* kBadVersion = "Unsupported Ogg page version";
inline constexpr const char* kTruncatedPage = "Ogg page is truncated";
inline constexpr const char* kBadCrc = "Ogg page CRC does not match its bytes";
inline constexpr const char* kNoFirstFlag = "First Ogg page lacks its first-page flag";
inline constexpr const char* kSequenceGap = "Ogg page sequence numbers have a gap";
inline constexpr const char* kContinuedMismatch = "Ogg page continued flag disagrees with the page before";
inline constexpr const char* kHeadersIncomplete = "Ogg stream ends before its header packets are complete";
inline constexpr const char* kPacketTooLarge = "Ogg packet exceeds the 16 MiB reading limit";
inline constexpr const char* kHeaderCountRange = "Ogg header packet count out of range";
inline constexpr const char* kTooManyPages = "Ogg header packets span too many pages";
inline constexpr const char* kInterleavedHeaders =
    "Ogg header pages are interleaved with another logical stream; nothing was written";
inline constexpr const char* kNoNewPackets = "No Ogg header packets to write";
inline constexpr const char* kPacketTooLong = "Ogg header packet exceeds 4 GiB";
inline constexpr const char* kLaterPagesUnwalkable =
    "Ogg pages after the header packets cannot be walked; nothing was written";

// The most pages (of any stream) the reader walks before the header packets are complete.
inline constexpr std::size_t kMaxHeaderPages = 65536;

struct PageHeader {
  std::uint8_t flags = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::uint32_t crc = 0;  // as stored
  std::vector<std::uint8_t> lacing;

  bool continued() const { return (flags & kFlagContinued) != 0; }
  bool first() const { return (flags & kFlagFirst) != 0; }
  bool last() const { return (flags & kFlagLast) != 0; }
  std::size_t header_size() const { return kFixedHeaderSize + lacing.size(); }
  std::size_t body_size() const;
  // Whether the last packet on the page goes on in the next page (the last lacing value is 255).
  bool ends_open() const { return !lacing.empty() && lacing.back() == 255; }
};

// Parses a page header from bytes that start with "OggS": at least 27 bytes, and 27 + segment count for the
// lacing values. Failures: "Not an Ogg page", "Unsupported Ogg page version", "Ogg page is truncated".
Result<PageHeader> parse_page_header(std::span<const std::uint8_t> bytes);

// A whole page with its CRC computed: header fields from `header` (its crc ignored), body as given. The body's
// length must equal header.body_size().
Bytes build_page(const PageHeader& header, std::span<const std::uint8_t> body);

// Whether the CRC stored in a whole page (header and body in one span) matches its bytes.
bool page_crc_ok(std::span<const std::uint8_t> page);

// Splits packets into pages of one logical stream as the rewrite does (see the top of this file): the first page
// gets `first_sequence` and `first_flags` (kFlagFirst for a stream's first page), `last_flag` puts the last-page
// flag on the final page. Every packet ends on these pages. Packets must be under 4 GiB.
std::vector<Bytes> paginate_packets(std::span<const Bytes> packets, std::uint32_t serial,
                                    std::uint32_t first_sequence, std::uint8_t first_flags = 0,
                                    bool last_flag = false);

// ---- Reading the header packets ----------------------------------------------------------------------------------

enum class ReadMode { Strict, BestAttempt };

struct ReadOptions {
  ReadMode mode = ReadMode::Strict;
  // The largest packet reassembled; pass taglayer::read_options().max_item_bytes.
  std::uint64_t max_packet_bytes = kDefaultMaxPacketBytes;
  // Where the first page is expected (after a leading tag the caller skipped).
  std::uint64_t start = 0;
};

// Told the identification packet (the first packet of the first page), answers how many header packets the stream
// carries including that one (1 to kMaxHeaderPackets), or the caller's sentence (for example "not a Vorbis
// stream"), which read_header_packets returns as it is.
using HeaderCount = std::function<Result<std::size_t>(std::span<const std::uint8_t> identification)>;

// Where one page of the first logical stream lies.
struct PageExtent {
  std::uint64_t offset = 0;  // of "OggS"
  std::uint64_t size = 0;    // header and body
  PageHeader header;
};

struct HeaderPacket {
  Bytes bytes;
  std::size_t first_page = 0;     // index into HeaderRead::pages of the page where the packet starts
  std::size_t first_segment = 0;  // index of its first lacing value on that page
  std::size_t last_page = 0;      // index of the page where it ends
  std::size_t end_segment = 0;    // one past its last lacing value on that page
};

struct HeaderRead {
  std::uint32_t serial = 0;
  // packets[0] is the identification packet.
  std::vector<HeaderPacket> packets;
  // Every page of the first logical stream from its first page to the page where the last header packet ends.
  std::vector<PageExtent> pages;
  // A page of another logical stream lay between the first page and the end of the last header page.
  bool interleaved = false;
  // The offset just after the last header page.
  std::uint64_t end = 0;
};

// Reads the first logical stream's header packets, reassembled across pages. Failures are our sentences (see the
// top of this file), the stream's own, or the HeaderCount answer.
Result<HeaderRead> read_header_packets(stream::CallerStream& stream, const ReadOptions& options,
                                       const HeaderCount& count);

// ---- Rewriting the header packets --------------------------------------------------------------------------------

struct RewriteResult {
  std::size_t old_header_pages = 0;  // pages after the identification page up to the last header page
  std::size_t new_header_pages = 0;
  std::uint64_t pages_renumbered = 0;
};

// Replaces the header packets after the identification packet (read.packets[1..]) by `packets` (at least one)
// in the stream that `read` came from, then flushes. Refused with nothing written: header pages interleaved with
// another logical stream ("Ogg header pages are interleaved with another logical stream; nothing was written"),
// a packet over 4 GiB, a stream whose later pages cannot be walked. A failure of the stream part-way leaves it part
// written; the caller must not publish it.
Result<RewriteResult> rewrite_header_packets(stream::CallerStream& stream, const HeaderRead& read,
                                             std::span<const Bytes> packets);

// ---- Checking ----------------------------------------------------------------------------------------------------

// What a walk over whole bytes finds: the pages from offset 0 to the first byte that is not a page.
struct PageCheck {
  std::uint64_t pages = 0;
  std::uint64_t bad_crc = 0;        // pages whose stored CRC does not match
  std::uint64_t sequence_gaps = 0;  // pages whose sequence is not the previous page of that serial plus 1
  std::uint64_t walked_bytes = 0;   // where the walk stopped
};
PageCheck check_pages(std::span<const std::uint8_t> bytes);

// Every packet of one serial over the same walk, reassembled by lacing, up to that serial's last page.
std::vector<Bytes> stream_packets(std::span<const std::uint8_t> bytes, std::uint32_t serial);

}  // namespace tesk::ogg
