// Reading the leading header packets of the first logical stream, page by page, in the strict or best-attempt
// mode described in ogg.hpp.
#include <algorithm>

#include "ogg/io.hpp"

namespace tesk::ogg {

namespace {

using detail::read_some_at;

// True only when all four bytes of "OggS" lie inside bytes starting at `at`.
bool magic_at(const Bytes& bytes, std::size_t at) {
  return at + 4 <= bytes.size() && bytes[at] == 'O' && bytes[at + 1] == 'g' && bytes[at + 2] == 'g' &&
         bytes[at + 3] == 'S';
}

// Appends to a packet under assembly, growing its room at most to the cap.
Status append_bounded(Bytes& packet, std::span<const std::uint8_t> bytes, std::uint64_t cap) {
  // The cap is checked before anything changes, so a refused append leaves the packet as it was.
  const std::uint64_t needed = packet.size() + bytes.size();
  if (needed > cap) return fail(kPacketTooLarge);
  if (needed > packet.capacity()) {
    // Room grows to at least what is needed, doubling where it can, but never past the cap. For
    // example, with capacity 1000, a need of 1200 and a cap of 1500, it reserves min(max(1200,
    // 2000), 1500) = 1500.
    packet.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(needed, 2 * packet.capacity()), cap)));
  }
  packet.insert(packet.end(), bytes.begin(), bytes.end());
  return {};
}

// Holds the state of one read. run() is meant to be called once: read_, current_, open_, done_,
// wanted_ and total_ are never reset.
class HeaderReader {
 public:
  HeaderReader(stream::CallerStream& stream, const ReadOptions& options, const HeaderCount& count)
      : stream_(stream), options_(options), count_(count) {}

  // Walks pages from options.start, skipping pages of other serials and assembling packets of the
  // first serial found, until the count function's number of packets is complete.
  Result<HeaderRead> run() {
    auto length = stream_.stream_len();
    if (!length) return length.failure();
    length_ = *length;
    std::uint64_t position = options_.start;
    std::size_t walked = 0;
    while (true) {
      // The page limit counts every page visited, including skipped pages of other streams.
      if (++walked > kMaxHeaderPages) return fail(kTooManyPages);
      auto found = locate_page(position);
      if (!found) return found.failure();
      auto& [offset, header] = *found;
      const std::uint64_t size = header.header_size() + header.body_size();
      // A page must end within the stream length, or the read fails as truncated.
      if (size > length_ - offset) return fail(kTruncatedPage);
      // The first page taken fixes the serial. Only strict mode requires it to carry the
      // first-page flag.
      if (read_.pages.empty()) {
        if (strict() && !header.first()) return fail(kNoFirstFlag);
        read_.serial = header.serial;
      } else if (header.serial != read_.serial) {
        // A page of another serial met before the headers are complete marks the read as
        // interleaved and is skipped whole.
        read_.interleaved = true;
        position = offset + size;
        continue;
      }
      TESK_TRY(take_page(offset, size, std::move(header)));
      position = offset + size;
      if (done_) {
        // end is the offset just past the last page holding header bytes; that page may also hold
        // later segments.
        read_.end = position;
        return std::move(read_);
      }
      // Reaching the stream's last-page flag or the end of the data before every header packet is
      // complete fails the read.
      if (read_.pages.back().header.last() || position >= length_) return fail(kHeadersIncomplete);
    }
  }

 private:
  bool strict() const { return options_.mode == ReadMode::Strict; }

  // The page that starts at position, or in best-attempt mode within kMaxJunkBytes after it.
  Result<std::pair<std::uint64_t, PageHeader>> locate_page(std::uint64_t position) {
    // A position at or past the end, such as a stream cut exactly between pages, reports
    // incomplete headers rather than truncation.
    if (position >= length_) return fail(kHeadersIncomplete);
    // The window covers the longest possible header, 27 fixed bytes plus 255 lacing values.
    // Best-attempt mode adds the junk allowance ahead of it.
    const std::size_t window = strict() ? kFixedHeaderSize + kMaxSegments
                                        : static_cast<std::size_t>(kMaxJunkBytes) + kFixedHeaderSize + kMaxSegments;
    auto bytes = read_some_at(stream_, position, window);
    if (!bytes) return bytes.failure();
    std::size_t at = 0;
    if (!strict()) {
      while (at <= kMaxJunkBytes && at < bytes->size() && !magic_at(*bytes, at)) ++at;
      if (at > kMaxJunkBytes || at >= bytes->size()) at = 0;
    }
    auto header = parse_page_header(std::span<const std::uint8_t>(*bytes).subspan(at));
    if (!header) {
      // A header cut short by the end of the stream.
      if (header.error() == kTruncatedPage || (bytes->size() - at < 4 && magic_prefix(*bytes, at))) {
        return fail(kTruncatedPage);
      }
      return header.failure();
    }
    // The returned offset is absolute: position plus any junk skipped.
    return std::make_pair(position + at, std::move(header).value());
  }

  // Compares the bytes from `at` to the end against the start of "OggS". Callers pass fewer than
  // four remaining bytes, so kMagic is never overrun.
  static bool magic_prefix(const Bytes& bytes, std::size_t at) {
    static constexpr std::uint8_t kMagic[4] = {'O', 'g', 'g', 'S'};
    return at < bytes.size() && std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), kMagic);
  }

  // Reads the whole page, runs strict mode's checks, records the page's extent, then appends its
  // segments to packets. Each packet notes the page and segment where it starts and ends.
  Status take_page(std::uint64_t offset, std::uint64_t size, PageHeader header) {
    auto page = read_some_at(stream_, offset, static_cast<std::size_t>(size));
    if (!page) return page.failure();
    // read_some_at may return fewer bytes than asked.
    if (page->size() < size) return fail(kTruncatedPage);
    if (strict()) {
      if (!page_crc_ok(*page)) return fail(kBadCrc);
      // Sequence numbers are checked only against the previous page taken, which is always of the
      // same serial.
      if (!read_.pages.empty() && header.sequence != read_.pages.back().header.sequence + 1) return fail(kSequenceGap);
      // A page must be marked continued exactly when the previous page left a packet open.
      if (header.continued() != open_) return fail(kContinuedMismatch);
    }
    const std::size_t index = read_.pages.size();
    // The page is recorded before its segments are handled, so `index` names it in the extents set
    // below.
    read_.pages.push_back(PageExtent{offset, size, header});
    std::size_t body_at = header.header_size();
    const auto& lacing = read_.pages.back().header.lacing;
    // The loop stops once done_ is set, so segments after the last header packet, such as audio
    // sharing the page, are not gathered.
    for (std::size_t segment = 0; segment < lacing.size() && !done_; ++segment) {
      const std::uint8_t value = lacing[segment];
      if (!open_) {
        open_ = true;
        current_ = HeaderPacket{};
        current_.first_page = index;
        current_.first_segment = segment;
      }
      TESK_TRY(append_bounded(current_.bytes,
                              std::span<const std::uint8_t>(*page).subspan(body_at, value), options_.max_packet_bytes));
      body_at += value;
      total_ += value;
      // total_ counts bytes of every packet assembled so far. The read fails once total_ exceeds
      // twice max_packet_bytes, tested as a difference so that twice the cap is never computed.
      if (total_ > options_.max_packet_bytes && total_ - options_.max_packet_bytes > options_.max_packet_bytes) {
        return fail(kPacketTooLarge);
      }
      if (value == 255) continue;
      open_ = false;
      current_.last_page = index;
      // end_segment is one past the segment that closes the packet.
      current_.end_segment = segment + 1;
      read_.packets.push_back(std::move(current_));
      if (read_.packets.size() == 1) {
        // The first complete packet goes to the caller's count function. An error from it is
        // returned unchanged, and its number must lie in 1..kMaxHeaderPackets.
        auto wanted = count_(read_.packets.front().bytes);
        if (!wanted) return wanted.failure();
        if (*wanted < 1 || *wanted > kMaxHeaderPackets) return fail(kHeaderCountRange);
        wanted_ = *wanted;
      }
      if (read_.packets.size() == wanted_) done_ = true;
    }
    return {};
  }

  // stream_, options_ and count_ are references, so the caller's objects must outlive the reader.
  stream::CallerStream& stream_;
  const ReadOptions& options_;
  const HeaderCount& count_;
  std::uint64_t length_ = 0;
  HeaderRead read_;
  // current_ is the packet under assembly while open_ is true. It is moved into read_.packets when
  // a segment below 255 closes it.
  HeaderPacket current_;
  bool open_ = false;
  bool done_ = false;
  std::size_t wanted_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

// Each call gets its own reader, so no state carries from one read to the next.
Result<HeaderRead> read_header_packets(stream::CallerStream& stream, const ReadOptions& options,
                                       const HeaderCount& count) {
  HeaderReader reader(stream, options, count);
  return reader.run();
}

}  // namespace tesk::ogg
