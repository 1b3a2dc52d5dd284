// The page layer over hand-built streams: the CRC, pagination, both reading modes on the same damaged streams, and
// the header rewrite with and without renumbering.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string_view>

#include "counting_stream.hpp"
#include "fake_stream.hpp"
#include "ogg/ogg.hpp"

namespace tesk::ogg {
namespace {

using test::FakeStream;

// Two serials, so tests can mix the pages of two streams.
constexpr std::uint32_t kSerial = 0x51A7u;
constexpr std::uint32_t kOtherSerial = 0x0BADu;

// A deterministic pattern, seed + 7i + i/251 modulo 256. With seed 0, byte 1 is 7.
Bytes filled(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// A 30-byte packet starting 0x01 "vorbis". Its page is 27 + 1 + 30 = 58 bytes, which is why later
// tests treat the first 58 bytes as the identification page.
Bytes identification() {
  Bytes id = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};
  id.resize(30, 0x11);
  return id;
}

// One page holding whole packets, or the start/end of one as the lacing says.
Bytes page_of(std::uint32_t serial, std::uint32_t sequence, std::uint8_t flags, std::uint64_t granule,
              const std::vector<Bytes>& packets) {
  // Laces the packets as paginate_packets does but puts them all on one page, so the caller must
  // keep the lacing under 256 values.
  PageHeader header;
  header.serial = serial;
  header.sequence = sequence;
  header.flags = flags;
  header.granule = granule;
  Bytes body;
  for (const auto& packet : packets) {
    std::size_t left = packet.size();
    for (; left >= 255; left -= 255) header.lacing.push_back(255);
    header.lacing.push_back(static_cast<std::uint8_t>(left));
    body.insert(body.end(), packet.begin(), packet.end());
  }
  return build_page(header, body);
}

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// With the defaults, the comment and setup lacing (1 + 12 values) fit on one page, so the stream
// has page 0 for identification, page 1 for both headers, and six audio pages.
struct Layout {
  std::size_t comment_size = 200;
  std::size_t setup_size = 3000;
  std::size_t audio_pages = 6;
  bool last_flag = true;
};

std::vector<Bytes> audio_stream_packets(std::size_t page) {
  // Each audio page holds three whole packets of 300 + 10·page, 77 and 600 bytes.
  return {filled(300 + page * 10, static_cast<std::uint8_t>(page)), filled(77, static_cast<std::uint8_t>(page + 1)),
          filled(600, static_cast<std::uint8_t>(page + 2))};
}

// id page, comment and setup paginated, then audio pages ending with the last-page flag.
Bytes stream_of(const Layout& layout) {
  Bytes out = page_of(kSerial, 0, kFlagFirst, 0, {identification()});
  const std::vector<Bytes> headers = {filled(layout.comment_size, 3), filled(layout.setup_size, 5)};
  // Header pages continue from sequence 1 after the identification page, with no flags.
  for (const auto& page : paginate_packets(headers, kSerial, 1)) append(out, page);
  // The header page count lets the audio pages' sequence numbers follow on without a gap. The
  // audio granules are 1000, 2000 and so on.
  const auto header_pages = static_cast<std::uint32_t>(paginate_packets(headers, kSerial, 1).size());
  for (std::size_t i = 0; i < layout.audio_pages; ++i) {
    const bool last = layout.last_flag && i + 1 == layout.audio_pages;
    append(out, page_of(kSerial, 1 + header_pages + static_cast<std::uint32_t>(i), last ? kFlagLast : 0,
                        1000 * (i + 1), audio_stream_packets(i)));
  }
  return out;
}

HeaderCount fixed_count(std::size_t n) {
  // Claims n header packets whatever the identification packet holds.
  return [n](std::span<const std::uint8_t>) -> Result<std::size_t> { return n; };
}

Result<HeaderRead> read_bytes(FakeStream& fake, ReadMode mode, std::uint64_t cap = kDefaultMaxPacketBytes) {
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  ReadOptions options;
  options.mode = mode;
  options.max_packet_bytes = cap;
  // Every read here expects three header packets.
  return read_header_packets(stream, options, fixed_count(3));
}

// Offsets of the pages in whole bytes.
std::vector<std::size_t> page_offsets(const Bytes& bytes) {
  // Stops at the first span that does not parse as a header, so offsets after junk are missed.
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at < bytes.size();) {
    auto header = parse_page_header(std::span(bytes).subspan(at));
    if (!header) break;
    offsets.push_back(at);
    at += header->header_size() + header->body_size();
  }
  return offsets;
}

// Recomputes a page's CRC after a test edits its header, so the edit is the only fault the reader
// sees.
void rewrite_crc(Bytes& bytes, std::size_t page_at) {
  auto header = parse_page_header(std::span(bytes).subspan(page_at));
  ASSERT_TRUE(header.ok());
  const std::size_t size = header->header_size() + header->body_size();
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page_at + kCrcOffset), 4, 0);
  const std::uint32_t crc = crc32_ogg(std::span(bytes).subspan(page_at, size));
  for (int i = 0; i < 4; ++i) bytes[page_at + kCrcOffset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// ---- CRC and pages ---------------------------------------------------------------------------------------------

TEST(OggCrc, CheckValueOfTheDigitString) {
  const std::string_view digits = "123456789";
  // The standard check input "123456789" must give 0x89A1897F.
  EXPECT_EQ(crc32_ogg(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size())), 0x89A1897Fu);
}

TEST(OggCrc, ContinuesOverPiecesAndExtendsOverZeros) {
  const Bytes data = filled(1000, 9);
  const std::uint32_t whole = crc32_ogg(data);
  // Feeding the first CRC as the seed of the second call must equal the CRC of the whole buffer.
  EXPECT_EQ(crc32_ogg(std::span(data).subspan(400), crc32_ogg(std::span(data).first(400))), whole);
  for (const std::size_t zeros : {0, 1, 2, 7, 255, 4096, 65307}) {
    Bytes padded = data;
    padded.resize(data.size() + zeros, 0);
    // Extending the CRC by n zero bytes must equal the CRC of the buffer padded with n zeros,
    // including n = 0.
    EXPECT_EQ(crc32_ogg_extend_zeros(whole, zeros), crc32_ogg(padded)) << zeros;
  }
}

TEST(OggPage, BuildsAndParsesAHeader) {
  // A 600-byte packet laces as 255, 255, 90.
  const Bytes page = page_of(kSerial, 42, kFlagFirst | kFlagLast, 0x0102030405060708ull, {filled(600, 1)});
  auto header = parse_page_header(page);
  ASSERT_TRUE(header.ok()) << header.error();
  EXPECT_EQ(header->serial, kSerial);
  EXPECT_EQ(header->sequence, 42u);
  EXPECT_EQ(header->granule, 0x0102030405060708ull);
  EXPECT_TRUE(header->first());
  EXPECT_TRUE(header->last());
  EXPECT_FALSE(header->continued());
  EXPECT_EQ(header->lacing, (std::vector<std::uint8_t>{255, 255, 90}));
  EXPECT_EQ(header->header_size() + header->body_size(), page.size());
  EXPECT_TRUE(page_crc_ok(page));
  Bytes damaged = page;
  // Flipping one body bit must break the CRC.
  damaged.back() ^= 1;
  EXPECT_FALSE(page_crc_ok(damaged));
}

TEST(OggPage, RefusesWhatIsNotAVersionZeroPage) {
  Bytes page = page_of(kSerial, 0, 0, 0, {filled(10, 1)});
  // Twenty bytes are short of the 27-byte fixed header. Twenty-seven bytes hold the fixed header,
  // but the lacing byte it announces is cut off.
  EXPECT_EQ(parse_page_header(std::span(page).first(20)).error(), kTruncatedPage);
  EXPECT_EQ(parse_page_header(std::span(page).first(27)).error(), kTruncatedPage);  // lacing cut off
  Bytes versioned = page;
  versioned[4] = 1;
  EXPECT_EQ(parse_page_header(versioned).error(), kBadVersion);
  page[0] = 'o';
  EXPECT_EQ(parse_page_header(page).error(), kNotAPage);
}

TEST(OggPagination, LacesPacketsAcrossPagesWithFlagsAndGranules) {
  // 65025 bytes fill exactly 255 segments, so its closing zero lacing value opens the next page.
  const std::vector<Bytes> packets = {filled(0, 1), filled(255, 2), filled(65025, 3), filled(300000, 4), filled(5, 5)};
  const auto pages = paginate_packets(packets, kSerial, 7, kFlagFirst, true);
  Bytes whole;
  for (const auto& page : pages) append(whole, page);
  // The pages must reassemble into exactly the input packets.
  EXPECT_EQ(stream_packets(whole, kSerial), packets);
  const auto check = check_pages(whole);
  EXPECT_EQ(check.pages, pages.size());
  EXPECT_EQ(check.bad_crc, 0u);
  EXPECT_EQ(check.sequence_gaps, 0u);
  bool open = false;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto header = parse_page_header(pages[i]);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->sequence, 7 + i);
    EXPECT_LE(header->lacing.size(), kMaxSegments);
    EXPECT_EQ(header->continued(), open) << i;
    EXPECT_EQ(header->first(), i == 0);
    EXPECT_EQ(header->last(), i + 1 == pages.size());
    const bool ends = std::any_of(header->lacing.begin(), header->lacing.end(), [](auto v) { return v < 255; });
    // Granule 0 where some packet ends, kGranuleNone on pages made only of 255 values.
    EXPECT_EQ(header->granule, ends ? 0u : kGranuleNone) << i;
    open = header->ends_open();
  }
  EXPECT_FALSE(open);  // the last packet ends its page
}

// ---- Reading ---------------------------------------------------------------------------------------------------

TEST(OggRead, ReassemblesHeaderPacketsAcrossPagesWithTheirExtents) {
  Layout layout;
  // A 300000-byte comment spans several pages, so both reassembly and the recorded extents cross
  // page boundaries.
  layout.comment_size = 300000;
  const Bytes bytes = stream_of(layout);
  FakeStream fake(bytes);
  auto read = read_bytes(fake, ReadMode::Strict);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->packets.size(), 3u);
  const auto all = stream_packets(bytes, kSerial);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read->packets[i].bytes, all[i]) << i;
  EXPECT_EQ(read->serial, kSerial);
  EXPECT_FALSE(read->interleaved);
  // The comment starts at segment 0 of page 1, right after the identification page.
  EXPECT_EQ(read->packets[1].first_page, 1u);
  EXPECT_EQ(read->packets[1].first_segment, 0u);
  EXPECT_EQ(read->packets[2].last_page, read->pages.size() - 1);
  EXPECT_EQ(read->pages.back().offset + read->pages.back().size, read->end);
  // end equals the offset of the first page after the headers.
  EXPECT_EQ(page_offsets(bytes)[read->pages.size()], read->end);
}

TEST(OggRead, PassesTheCountersSentenceAndBoundsTheCount) {
  const Bytes bytes = stream_of({});
  FakeStream fake(bytes);
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  auto refused = read_header_packets(stream, {}, [](std::span<const std::uint8_t>) -> Result<std::size_t> {
    // The count function's error text must come back unchanged.
    return fail("Not a Vorbis stream");
  });
  EXPECT_EQ(refused.error(), "Not a Vorbis stream");
  EXPECT_EQ(read_header_packets(stream, {}, fixed_count(0)).error(), kHeaderCountRange);
  EXPECT_EQ(read_header_packets(stream, {}, fixed_count(kMaxHeaderPackets + 1)).error(), kHeaderCountRange);
  // More header packets than the stream has before its last page.
  EXPECT_EQ(read_header_packets(stream, {}, fixed_count(100)).error(), kHeadersIncomplete);
}

// The same damaged streams read in both modes: the strict sentence, and the best-attempt outcome.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  const char* strict;       // sentence
  const char* best;         // nullptr: read succeeds with the right packets
  // The per-case packet cap given to both reads.
  std::uint64_t cap = kDefaultMaxPacketBytes;
};

TEST(OggRead, StrictAndBestAttemptOnTheSameDamagedStreams) {
  Layout layout;
  // 70000 bytes lace as 275 values, plus 12 for the setup. Page 1 holds 255 comment values, and
  // page 2 holds the rest of the comment and the whole setup.
  layout.comment_size = 70000;  // the comment spans pages 1 and 2
  const Bytes clean = stream_of(layout);
  const auto offsets = page_offsets(clean);
  const std::vector<Damage> cases = {
      {"comment page CRC", [&](Bytes& b) { b[offsets[1] + 1000] ^= 0x20; }, kBadCrc, nullptr},
      {"junk before the second page",
       [&](Bytes& b) { b.insert(b.begin() + static_cast<std::ptrdiff_t>(offsets[1]), 10, 0x00); }, kNotAPage,
       nullptr},
      {"junk beyond the best-attempt allowance",
       [&](Bytes& b) { b.insert(b.begin() + static_cast<std::ptrdiff_t>(offsets[1]), 2000, 0x00); }, kNotAPage,
       kNotAPage},
      {"sequence gap",
       [&](Bytes& b) {
         // Only the sequence changes, and the CRC is refreshed so strict mode reports the gap, not
         // a CRC error.
         b[offsets[2] + kSequenceOffset] += 5;
         rewrite_crc(b, offsets[2]);
       },
       kSequenceGap, nullptr},
      {"continued flag cleared",
       [&](Bytes& b) {
         // Page 2 continues the comment, so clearing its continued flag contradicts the open
         // packet.
         b[offsets[2] + 5] &= static_cast<std::uint8_t>(~kFlagContinued);
         rewrite_crc(b, offsets[2]);
       },
       kContinuedMismatch, nullptr},
      {"first-page flag missing",
       [&](Bytes& b) {
         // Byte 5 of page 0 holds the identification page's flags.
         b[5] = 0;
         rewrite_crc(b, 0);
       },
       kNoFirstFlag, nullptr},
      {"version 1", [&](Bytes& b) { b[offsets[1] + 4] = 1; }, kBadVersion, kBadVersion},
      {"cut inside the setup page", [&](Bytes& b) { b.resize(offsets[2] + 100); }, kTruncatedPage, kTruncatedPage},
      {"cut inside a page header", [&](Bytes& b) { b.resize(offsets[2] + 10); }, kTruncatedPage, kTruncatedPage},
      {"cut between pages", [&](Bytes& b) { b.resize(offsets[2]); }, kHeadersIncomplete, kHeadersIncomplete},
      {"last page before the headers end",
       [&](Bytes& b) {
         // A last-page flag on page 1 ends the stream while the setup is still missing.
         b[offsets[1] + 5] |= kFlagLast;
         rewrite_crc(b, offsets[1]);
       },
       kHeadersIncomplete, kHeadersIncomplete},
      {"packet above the cap", [](Bytes&) {}, kPacketTooLarge, kPacketTooLarge, 50000},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy of the clean stream and reads it in both modes.
    Bytes bytes = clean;
    c.apply(bytes);
    FakeStream strict_stream(bytes);
    auto strict = read_bytes(strict_stream, ReadMode::Strict, c.cap);
    ASSERT_FALSE(strict.ok()) << c.name;
    EXPECT_EQ(strict.error(), c.strict) << c.name;
    FakeStream best_stream(bytes);
    auto best = read_bytes(best_stream, ReadMode::BestAttempt, c.cap);
    if (c.best == nullptr) {
      ASSERT_TRUE(best.ok()) << c.name << ": " << best.error();
      const auto expected = stream_packets(clean, kSerial);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(best->packets[i].bytes.size(), expected[i].size()) << c.name;
      EXPECT_EQ(best->packets[2].bytes, expected[2]) << c.name;
    } else {
      ASSERT_FALSE(best.ok()) << c.name;
      EXPECT_EQ(best.error(), c.best) << c.name;
    }
  }
}

TEST(OggRead, SkipsAnotherStreamsPagesAndSaysSo) {
  const Bytes clean = stream_of({});
  const auto offsets = page_offsets(clean);
  Bytes bytes(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(offsets[1]));
  // Another stream's page sits between the identification page and page 1. Sequence checks compare
  // only pages of the read serial, so strict mode still succeeds.
  append(bytes, page_of(kOtherSerial, 0, kFlagFirst, 0, {filled(50, 8)}));
  bytes.insert(bytes.end(), clean.begin() + static_cast<std::ptrdiff_t>(offsets[1]), clean.end());
  for (const auto mode : {ReadMode::Strict, ReadMode::BestAttempt}) {
    FakeStream fake(bytes);
    auto read = read_bytes(fake, mode);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read->interleaved);
    EXPECT_EQ(read->packets[1].bytes, stream_packets(clean, kSerial)[1]);
  }
  // A page of another stream after the headers is not interleaving.
  Bytes after = clean;
  append(after, page_of(kOtherSerial, 0, kFlagFirst, 0, {filled(50, 8)}));
  FakeStream fake(after);
  // Reading stops once the headers are complete, so a foreign page after them is never seen.
  EXPECT_FALSE(read_bytes(fake, ReadMode::Strict)->interleaved);
}

// Each page carries 255 segments of 255 bytes, 65025 bytes, and no packet ever closes. A cap of
// 100000 is passed during the second such page.
TEST(OggRead, NeverGrowsAPacketBeyondTheCap) {
  // Lacing that claims ever more 255-byte segments, page after page, stops at the cap.
  Bytes bytes = page_of(kSerial, 0, kFlagFirst, 0, {identification()});
  for (std::uint32_t i = 0; i < 40; ++i) {
    PageHeader header;
    header.serial = kSerial;
    header.sequence = 1 + i;
    // Pages after the first are marked continued, so strict mode fails on the cap and not on the
    // flag check.
    header.flags = kFlagContinued * (i > 0);
    header.lacing.assign(255, 255);
    append(bytes, build_page(header, filled(255 * 255, 1)));
  }
  FakeStream fake(bytes);
  EXPECT_EQ(read_bytes(fake, ReadMode::Strict, 100000).error(), kPacketTooLarge);
}

// ---- Rewriting -------------------------------------------------------------------------------------------------

struct Rewritten {
  Result<RewriteResult> result;
  Bytes bytes;
  test::OpCounts counts;
};

// Reads strictly through a counting stream and then rewrites. A failed read returns its error with
// the bytes untouched.
Rewritten rewrite(const Bytes& original, const std::vector<Bytes>& packets, std::size_t count = 3) {
  FakeStream fake(original);
  test::CountingStream counting(FakeStream::callback, fake.context());
  stream::CallerStream stream(test::CountingStream::callback, counting.context(), true);
  auto read = read_header_packets(stream, {}, fixed_count(count));
  if (!read) return {read.failure(), fake.data(), counting.counts()};
  auto result = rewrite_header_packets(stream, *read, packets);
  return {std::move(result), fake.data(), counting.counts()};
}

// The audio pages compared with their sequence and CRC fields left out.
std::vector<Bytes> audio_pages_without_numbers(const Bytes& bytes, std::size_t header_pages) {
  std::vector<Bytes> pages;
  const auto offsets = page_offsets(bytes);
  for (std::size_t i = header_pages; i < offsets.size(); ++i) {
    const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
    Bytes page(bytes.begin() + static_cast<std::ptrdiff_t>(offsets[i]), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    // The eight bytes from kSequenceOffset hold the sequence and CRC fields, the only ones
    // renumbering may change.
    std::fill_n(page.begin() + kSequenceOffset, 8, 0);
    pages.push_back(page);
  }
  return pages;
}

TEST(OggRewrite, GrowsAndShrinksTheHeaderPagesAndRenumbersTheAudio) {
  const Bytes original = stream_of({});
  const auto before = stream_packets(original, kSerial);
  const Bytes big_comment = filled(300000, 42);
  // The comment is replaced and the setup packet kept.
  auto grown = rewrite(original, {big_comment, before[2]});
  ASSERT_TRUE(grown.result.ok()) << grown.result.error();
  // Five new header pages are expected, since 300000 bytes need more than four bodies of 65025.
  EXPECT_EQ(grown.result->old_header_pages, 1u);  // comment and setup share page 1
  EXPECT_GT(grown.result->new_header_pages, 4u);
  // All six audio pages follow the grown headers, so each one is renumbered.
  EXPECT_EQ(grown.result->pages_renumbered, 6u);
  const auto check = check_pages(grown.bytes);
  EXPECT_EQ(check.bad_crc, 0u);
  EXPECT_EQ(check.sequence_gaps, 0u);
  EXPECT_EQ(check.walked_bytes, grown.bytes.size());
  auto after = stream_packets(grown.bytes, kSerial);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], big_comment);
  for (std::size_t i = 2; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;
  const std::size_t new_header_pages = 1 + grown.result->new_header_pages;
  EXPECT_EQ(audio_pages_without_numbers(grown.bytes, new_header_pages),
            audio_pages_without_numbers(original, 2));
  // The identification page is not rewritten.
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 58, grown.bytes.begin()));

  auto shrunk = rewrite(grown.bytes, {before[1], before[2]});
  ASSERT_TRUE(shrunk.result.ok()) << shrunk.result.error();
  // Shrinking back repaginates like the fixture, so the original bytes return exactly.
  EXPECT_EQ(shrunk.bytes, original);  // same pagination as the fixture's, so the very bytes come back
}

TEST(OggRewrite, SamePageCountTouchesNoLaterPage) {
  const Bytes original = stream_of({});
  const auto before = stream_packets(original, kSerial);
  // A 250-byte comment still laces as one value, so the headers keep their single page and no
  // later page is renumbered.
  auto same = rewrite(original, {filled(250, 77), before[2]});
  ASSERT_TRUE(same.result.ok()) << same.result.error();
  EXPECT_EQ(same.result->pages_renumbered, 0u);
  const auto offsets = page_offsets(original);
  // Later pages only shift by the change in header size. They must be identical after that offset.
  const auto delta = static_cast<std::ptrdiff_t>(same.bytes.size()) - static_cast<std::ptrdiff_t>(original.size());
  EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(offsets[2]), original.end(),
                         same.bytes.begin() + static_cast<std::ptrdiff_t>(offsets[2]) + delta));
  EXPECT_EQ(check_pages(same.bytes).bad_crc, 0u);
}

TEST(OggRewrite, WritesAtMostTheFileTheNewHeaderPagesAndTheLaterPageFields) {
  Layout layout;
  layout.audio_pages = 200;
  const Bytes original = stream_of(layout);
  const auto before = stream_packets(original, kSerial);
  auto grown = rewrite(original, {filled(300000, 42), before[2]});
  ASSERT_TRUE(grown.result.ok()) << grown.result.error();
  // The new header bytes are the growth plus the old header span from page 1 to page 2, taking the
  // 58-byte identification page out.
  const std::uint64_t new_header_bytes = grown.bytes.size() - original.size() + page_offsets(original)[2] - 58;
  EXPECT_LE(grown.counts.bytes_written, original.size() + 2 * new_header_bytes + 8 * layout.audio_pages);
  auto shrunk = rewrite(grown.bytes, {before[1], before[2]});
  ASSERT_TRUE(shrunk.result.ok());
  // The shrink's bound uses the grown file's size, and the header span of the original stream.
  EXPECT_LE(shrunk.counts.bytes_written, grown.bytes.size() + 2 * (page_offsets(original)[2] - 58) +
                                              8 * layout.audio_pages);
}

TEST(OggRewrite, RefusesInterleavedHeaderPagesWithoutWriting) {
  const Bytes clean = stream_of({});
  const auto offsets = page_offsets(clean);
  Bytes bytes(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(offsets[1]));
  append(bytes, page_of(kOtherSerial, 0, kFlagFirst, 0, {filled(50, 8)}));
  bytes.insert(bytes.end(), clean.begin() + static_cast<std::ptrdiff_t>(offsets[1]), clean.end());
  // A foreign page among the header pages must be refused before any write or length change.
  auto refused = rewrite(bytes, {filled(300000, 1), filled(10, 2)});
  ASSERT_FALSE(refused.result.ok());
  EXPECT_EQ(refused.result.error(), kInterleavedHeaders);
  EXPECT_EQ(refused.bytes, bytes);
  EXPECT_EQ(refused.counts.write + refused.counts.setlen, 0u);
}

TEST(OggRewrite, RefusesLaterPagesThatCannotBeWalkedWithoutWriting) {
  Layout layout;
  // With no last-page flag, the rewrite must walk to the end of the data. Junk before page 5 makes
  // that walk fail.
  layout.last_flag = false;
  Bytes bytes = stream_of(layout);
  const auto offsets = page_offsets(bytes);
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offsets[5]), {'j', 'u', 'n', 'k'});
  auto refused = rewrite(bytes, {filled(300000, 1), filled(10, 2)});
  ASSERT_FALSE(refused.result.ok());
  EXPECT_EQ(refused.result.error(), kLaterPagesUnwalkable);
  EXPECT_EQ(refused.bytes, bytes);
  EXPECT_EQ(refused.counts.write, 0u);
}

TEST(OggRewrite, KeepsADamagedLaterPageDetectablyDamaged) {
  Bytes bytes = stream_of({});
  const auto offsets = page_offsets(bytes);
  // A bit is flipped in page 4, which is renumbered. Its CRC must stay wrong rather than be
  // recomputed over the damage.
  bytes[offsets[4] + 60] ^= 0x40;
  auto grown = rewrite(bytes, {filled(300000, 1), filled(10, 2)});
  ASSERT_TRUE(grown.result.ok()) << grown.result.error();
  const auto check = check_pages(grown.bytes);
  EXPECT_EQ(check.bad_crc, 1u);
  EXPECT_EQ(check.sequence_gaps, 0u);
}

TEST(OggRewrite, MovesAudioOffTheLastHeaderPageAndSplitsASharedIdentificationPage) {
  // One page holds the identification, comment and setup packets and the first audio packets.
  const Bytes id = identification();
  const Bytes comment = filled(100, 1);
  const Bytes setup = filled(400, 2);
  // The single page carries granule 500 and holds all three headers plus two audio packets of 70
  // and 80 bytes.
  Bytes bytes = page_of(kSerial, 0, kFlagFirst, 500, {id, comment, setup, filled(70, 3), filled(80, 4)});
  append(bytes, page_of(kSerial, 1, kFlagLast, 900, {filled(90, 5)}));
  const auto before = stream_packets(bytes, kSerial);
  auto grown = rewrite(bytes, {filled(70000, 9), setup});
  ASSERT_TRUE(grown.result.ok()) << grown.result.error();
  const auto check = check_pages(grown.bytes);
  EXPECT_EQ(check.bad_crc, 0u);
  EXPECT_EQ(check.sequence_gaps, 0u);
  const auto after = stream_packets(grown.bytes, kSerial);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 3; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
  // Pages: id alone (first flag), two comment pages, the setup end, the moved audio page, the last page.
  const auto offsets = page_offsets(grown.bytes);
  std::vector<PageHeader> headers;
  for (const auto at : offsets) headers.push_back(*parse_page_header(std::span(grown.bytes).subspan(at)));
  EXPECT_TRUE(headers.front().first());
  EXPECT_EQ(headers.front().lacing.size(), 1u);
  const auto& moved = headers[headers.size() - 2];
  // The moved audio packets keep their page's granule of 500.
  EXPECT_EQ(moved.granule, 500u);
  EXPECT_EQ(moved.lacing, (std::vector<std::uint8_t>{70, 80}));
  EXPECT_TRUE(headers.back().last());
  // Strict reading of the result finds the new headers, the last header page ending with the setup packet.
  FakeStream fake(grown.bytes);
  auto reread = read_bytes(fake, ReadMode::Strict);
  ASSERT_TRUE(reread.ok()) << reread.error();
  // The last header page must end with the setup packet, leaving no audio on it.
  EXPECT_EQ(reread->packets[2].end_segment, reread->pages.back().header.lacing.size());
}

TEST(OggRewrite, KeepsTheLastPageFlagOfAStreamOfHeadersOnly) {
  Bytes bytes = page_of(kSerial, 0, kFlagFirst, 0, {identification()});
  // The only page after the identification page is both a header page and the stream's last page.
  append(bytes, page_of(kSerial, 1, kFlagLast, 0, {filled(100, 1), filled(200, 2)}));
  auto grown = rewrite(bytes, {filled(100000, 1), filled(200, 2)});
  ASSERT_TRUE(grown.result.ok()) << grown.result.error();
  const auto offsets = page_offsets(grown.bytes);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // After repagination only the final page may carry the last-page flag.
    EXPECT_EQ(parse_page_header(std::span(grown.bytes).subspan(offsets[i]))->last(), i + 1 == offsets.size());
  }
  EXPECT_EQ(check_pages(grown.bytes).sequence_gaps, 0u);
}

TEST(OggRewrite, RenumbersOnlyItsOwnSerialUpToItsLastPage) {
  // Audio of our stream multiplexed with another stream's pages, then a chained stream reusing the serial.
  const Bytes clean = stream_of({});
  const auto offsets = page_offsets(clean);
  // Foreign pages are placed before audio page 4 and after the stream's last page, and a chained
  // copy reusing the serial follows.
  Bytes bytes(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(offsets[4]));
  append(bytes, page_of(kOtherSerial, 0, kFlagFirst, 0, {filled(50, 8)}));
  bytes.insert(bytes.end(), clean.begin() + static_cast<std::ptrdiff_t>(offsets[4]), clean.end());
  append(bytes, page_of(kOtherSerial, 1, kFlagLast, 0, {filled(50, 8)}));
  const Bytes chained = stream_of({});
  append(bytes, chained);
  auto grown = rewrite(bytes, {filled(300000, 1), filled(10, 2)});
  ASSERT_TRUE(grown.result.ok()) << grown.result.error();
  // Only the six audio pages of the first stream are renumbered. The chained stream's pages come
  // after its last page and must stay byte for byte.
  EXPECT_EQ(grown.result->pages_renumbered, 6u);
  const auto check = check_pages(grown.bytes);
  EXPECT_EQ(check.bad_crc, 0u);
  EXPECT_EQ(check.sequence_gaps, 0u);
  EXPECT_TRUE(std::equal(chained.begin(), chained.end(), grown.bytes.end() - static_cast<std::ptrdiff_t>(chained.size())));
}

TEST(OggRewrite, StartsAfterALeadingTagTheCallerSkipped) {
  const Bytes tag = filled(100, 0x49);
  Bytes bytes = tag;
  append(bytes, stream_of({}));
  FakeStream fake(bytes);
  // The stream is writable here, unlike the one built by read_bytes, so the same read result can
  // be rewritten.
  stream::CallerStream stream(FakeStream::callback, fake.context(), true);
  ReadOptions options;
  // The 100-byte tag before the first page is skipped by giving the read its start offset.
  options.start = tag.size();
  auto read = read_header_packets(stream, options, fixed_count(3));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->pages.front().offset, tag.size());
  ASSERT_TRUE(rewrite_header_packets(stream, *read, {{filled(100000, 1), read->packets[2].bytes}}).ok());
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), fake.data().begin()));
  const Bytes rest(fake.data().begin() + static_cast<std::ptrdiff_t>(tag.size()), fake.data().end());
  EXPECT_EQ(check_pages(rest).bad_crc, 0u);
  EXPECT_EQ(check_pages(rest).sequence_gaps, 0u);
  // The bytes after the tag must walk entirely as sound pages.
  EXPECT_EQ(check_pages(rest).walked_bytes, rest.size());
}

}  // namespace
}  // namespace tesk::ogg
