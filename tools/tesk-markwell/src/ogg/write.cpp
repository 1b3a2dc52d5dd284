// Rewriting the header packets after the identification packet: new pages replace the old header pages through the
// stream's range replacement, and later pages of the serial are renumbered in place (sequence and CRC fields only).
#include <algorithm>
#include <numeric>

#include "ogg/io.hpp"

namespace tesk::ogg {

namespace {

using detail::read_some_at;

Status seek_to(stream::CallerStream& stream, std::uint64_t offset) {
  auto at = stream.seek(stream::SeekFrom::start(offset));
  if (!at) return at.failure();
  return {};
}

void put_le32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The CRC a page gets when its sequence field changes from old_sequence to new_sequence, from its stored CRC: the
// CRC of the difference (zero but for the sequence field) is XORed in.
std::uint32_t moved_crc(std::uint32_t stored, std::uint64_t page_size, std::uint32_t old_sequence,
                        std::uint32_t new_sequence) {
  std::uint8_t difference[4];
  put_le32(difference, old_sequence ^ new_sequence);
  const std::uint32_t crc = crc32_ogg(difference);
  return stored ^ crc32_ogg_extend_zeros(crc, page_size - kSequenceOffset - 4);
}

// Walks the pages from `from` to the stream's end or the serial's last page. With `shift` set, every page of the
// serial gets its sequence number moved by shift and its CRC updated (8 bytes written per page). Counts the pages of
// the serial. A position that holds no whole page fails before the end of the walk.
Result<std::uint64_t> walk_later_pages(stream::CallerStream& stream, std::uint64_t from, std::uint32_t serial,
                                       std::uint32_t shift, bool write) {
  auto length = stream.stream_len();
  if (!length) return length.failure();
  std::uint64_t pages = 0;
  for (std::uint64_t position = from; position < *length;) {
    auto bytes = read_some_at(stream, position, kFixedHeaderSize + kMaxSegments);
    if (!bytes) return bytes.failure();
    auto header = parse_page_header(*bytes);
    if (!header) return fail(kLaterPagesUnwalkable);
    const std::uint64_t size = header->header_size() + header->body_size();
    if (size > *length - position) return fail(kLaterPagesUnwalkable);
    if (header->serial == serial) {
      ++pages;
      if (write) {
        const std::uint32_t sequence = header->sequence + shift;
        std::uint8_t fields[8];
        put_le32(fields, sequence);
        put_le32(fields + 4, moved_crc(header->crc, size, header->sequence, sequence));
        TESK_TRY(seek_to(stream, position + kSequenceOffset));
        TESK_TRY(stream.write_all(fields, sizeof fields));
      }
      if (header->last()) break;
    }
    position += size;
  }
  return pages;
}

}  // namespace

Result<RewriteResult> rewrite_header_packets(stream::CallerStream& stream, const HeaderRead& read,
                                             std::span<const Bytes> packets) {
  if (read.interleaved) return fail(kInterleavedHeaders);
  if (packets.empty()) return fail(kNoNewPackets);
  if (read.packets.empty() || read.pages.empty()) return fail(kHeadersIncomplete);
  for (const auto& packet : packets) {
    if (packet.size() > 0xFFFFFFFFull) return fail(kPacketTooLong);
  }
  const HeaderPacket& identification = read.packets.front();
  const PageExtent& last_page = read.pages.back();
  const HeaderPacket& last_packet = read.packets.back();

  // The first page rebuilt: the page where the second packet starts when it starts that page; otherwise the
  // identification packet shares a page with what follows it, and everything from the first page is rebuilt.
  std::size_t first_rebuilt = 0;
  if (read.packets.size() >= 2) {
    const HeaderPacket& second = read.packets[1];
    if (second.first_segment == 0 && second.first_page > identification.last_page) first_rebuilt = second.first_page;
  } else if (identification.end_segment == last_page.header.lacing.size()) {
    first_rebuilt = read.pages.size();
  }

  // Audio data after the last header packet on the last header page moves to a page of its own.
  PageHeader trailing;
  Bytes trailing_body;
  const auto& last_lacing = last_page.header.lacing;
  if (last_packet.end_segment < last_lacing.size()) {
    auto page = read_some_at(stream, last_page.offset, static_cast<std::size_t>(last_page.size));
    if (!page) return page.failure();
    if (page->size() < last_page.size) return fail(kTruncatedPage);
    const auto split = last_lacing.begin() + static_cast<std::ptrdiff_t>(last_packet.end_segment);
    const std::size_t skipped = std::accumulate(last_lacing.begin(), split, std::size_t{0});
    trailing.lacing.assign(split, last_lacing.end());
    trailing_body.assign(page->begin() + static_cast<std::ptrdiff_t>(last_page.header.header_size() + skipped),
                         page->end());
  }
  const bool has_trailing = !trailing.lacing.empty();

  // The new pages.
  std::vector<Bytes> pages;
  std::uint32_t sequence = first_rebuilt < read.pages.size() ? read.pages[first_rebuilt].header.sequence
                                                             : last_page.header.sequence + 1;
  if (first_rebuilt == 0) {
    const Bytes* id = &identification.bytes;
    pages = paginate_packets(std::span<const Bytes>(id, 1), read.serial, sequence,
                             read.pages.front().header.flags & kFlagFirst);
  }
  const bool last_flag_on_headers = last_page.header.last() && !has_trailing;
  for (auto& page : paginate_packets(packets, read.serial, sequence + static_cast<std::uint32_t>(pages.size()), 0,
                                     last_flag_on_headers)) {
    pages.push_back(std::move(page));
  }
  if (has_trailing) {
    trailing.serial = read.serial;
    trailing.sequence = sequence + static_cast<std::uint32_t>(pages.size());
    trailing.flags = last_page.header.flags & kFlagLast;
    const bool packet_ends =
        std::any_of(trailing.lacing.begin(), trailing.lacing.end(), [](auto v) { return v < 255; });
    trailing.granule = packet_ends ? last_page.header.granule : kGranuleNone;
    pages.push_back(build_page(trailing, trailing_body));
  }

  RewriteResult result;
  result.old_header_pages = read.pages.size() - first_rebuilt;
  result.new_header_pages = pages.size();
  const std::uint32_t shift = static_cast<std::uint32_t>(result.new_header_pages) -
                              static_cast<std::uint32_t>(result.old_header_pages);
  const bool renumber = shift != 0 && !last_page.header.last();

  // Nothing is written before the later pages are known to walk.
  if (renumber) {
    auto walked = walk_later_pages(stream, read.end, read.serial, shift, false);
    if (!walked) return walked.failure();
  }

  Bytes replacement;
  for (const auto& page : pages) replacement.insert(replacement.end(), page.begin(), page.end());
  const std::uint64_t start = first_rebuilt < read.pages.size() ? read.pages[first_rebuilt].offset : read.end;
  stream::MediaStream media(stream);
  TESK_TRY(stream::splice_stream_range(media, start, read.end, replacement));
  if (renumber) {
    auto renumbered = walk_later_pages(stream, start + replacement.size(), read.serial, shift, true);
    if (!renumbered) return renumbered.failure();
    result.pages_renumbered = *renumbered;
  }
  TESK_TRY(stream.flush());
  return result;
}

}  // namespace tesk::ogg
