/*
 * Tests the CAF reader against hand-built byte images and sparse fake streams. A table of
 * malformed and edge-case files gives each one either the exact error sentence parse must return
 * or the exact warning list and read-only flag it must produce. Targeted tests then check the
 * chunk records and the kept tail, and the limits on total Information size, stream length and
 * chunk count. They also cover the string reader's messages and the passing through of a stream
 * failure. Files come from CafBuilder and caf_with. The large streams come from
 * FakeStream::sparse, read through caf_parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "caf_fixture.hpp"

namespace tesk::caf::testing {
namespace {

// The picture-field warning, which every file that parses in the table below expects, alone or
// last.
const std::string kPicture(kPictureSentence);

// One table row: when error is non-empty, parse must fail with exactly that sentence; when it is
// empty, the file must parse with exactly these warnings in this order and this read_only flag.
struct ReaderCase {
  ReaderCase(std::string n, Bytes b, std::string e, std::vector<std::string> w = {}, bool ro = false)
      : name(std::move(n)), bytes(std::move(b)), error(std::move(e)), warnings(std::move(w)), read_only(ro) {}
  std::string name;
  Bytes bytes;
  std::string error;  // empty: parses
  std::vector<std::string> warnings;
  bool read_only = false;
};

// A valid description-and-data file followed by n zero bytes; 1 or 11 bytes are fewer than a
// 12-byte chunk header, and the reader refuses them with the chunk-extent message.
Bytes with_stray(std::size_t n) {
  CafBuilder b;
  b.desc().data();
  return b.append(std::string(n, '\0')).bytes();
}

std::vector<ReaderCase> reader_cases() {
  // The smallest file that parses, 68 bytes: the 8-byte header, the 44-byte description chunk and
  // a data chunk of 12 header bytes plus 4 body bytes.
  const Bytes minimal = CafBuilder().desc().raw_chunk("data", 4, Bytes(4, 0)).bytes();
  Bytes short_file = minimal;
  // One byte under 68 gives the file-length message, not a truncated-chunk message.
  short_file.pop_back();
  // Two entries under the same key: the file still parses, but read only and with the duplicate
  // warning.
  Bytes dup_entries = caf_with({{"title", "a"}, {"title", "b"}});
  // Paired rows pin the exact bounds. A rate of 768000.0 with 64 channels passes, while 768000.5
  // or 65 channels fail. A pakt of 24 bytes is needed where 23 fail, and 65,537 announced entries
  // are too many.
  return {
      {"67 bytes", short_file, "CAF file length exceeds bounds"},
      {"68 bytes", minimal, "", {kPicture}},
      {"version 2", CafBuilder(2).desc().data().bytes(), "Unsupported CAF header/version"},
      {"not caff", [] { Bytes b = CafBuilder().desc().data().bytes(); b[0] = 'C'; return b; }(),
       "Unsupported CAF header/version"},
      {"flags 1", CafBuilder(1, 1).desc().info({{"title", "a"}, {"title", "b"}}).data().bytes(), "",
       {"Unknown CAF file flags; metadata read only", kPicture}, true},
      {"1 stray byte", with_stray(1), "CAF chunk count/extent exceeds bounds"},
      {"11 stray bytes", with_stray(11), "CAF chunk count/extent exceeds bounds"},
      {"data to the end", CafBuilder().desc().data(100, true).bytes(), "", {kPicture}},
      {"pakt of size -1", CafBuilder().desc().data().raw_chunk("pakt", ~std::uint64_t{0}, Bytes(24, 0)).bytes(),
       "Unsupported negative CAF chunk extent"},
      {"info of size -1", CafBuilder().desc().raw_chunk("info", ~std::uint64_t{0}, Bytes(8, 0)).data().bytes(),
       "Unsupported negative CAF chunk extent"},
      {"chunk past the end", CafBuilder().desc().raw_chunk("data", 100, Bytes(8, 0)).bytes(), "Truncated CAF chunk"},
      {"info first", CafBuilder().info({{"title", "a"}}).desc().data().bytes(),
       "CAF description must be first and 32 bytes"},
      {"second desc", CafBuilder().desc().data().desc().bytes(), "Ambiguous CAF description"},
      {"rate 768000.0, 64 channels", CafBuilder().desc(768000.0, 4, 1, 64).data().bytes(), "", {kPicture}},
      {"rate 768000.5", CafBuilder().desc(768000.5).data().bytes(), "CAF rate/channels exceed supported bounds"},
      {"rate 0", CafBuilder().desc(0.0).data().bytes(), "CAF rate/channels exceed supported bounds"},
      {"rate -1", CafBuilder().desc(-1.0).data().bytes(), "CAF rate/channels exceed supported bounds"},
      {"rate NaN", CafBuilder().desc(std::nan("")).data().bytes(), "CAF rate/channels exceed supported bounds"},
      {"rate infinity", CafBuilder().desc(std::numeric_limits<double>::infinity()).data().bytes(),
       "CAF rate/channels exceed supported bounds"},
      {"0 channels", CafBuilder().desc(44100.0, 4, 1, 0).data().bytes(), "CAF rate/channels exceed supported bounds"},
      {"65 channels", CafBuilder().desc(44100.0, 4, 1, 65).data().bytes(),
       "CAF rate/channels exceed supported bounds"},
      {"data of 3 bytes", CafBuilder().desc().raw_chunk("data", 3, Bytes(3, 0)).append("x").bytes(),
       "CAF requires exactly one Audio Data chunk"},
      {"two data", CafBuilder().desc().data().data().bytes(), "CAF requires exactly one Audio Data chunk"},
      {"no data", CafBuilder().desc().chunk("free", Bytes(20, 0)).bytes(), "Missing CAF Audio Data"},
      {"pakt of 23 bytes", CafBuilder().desc().data().chunk("pakt", Bytes(23, 0)).bytes(),
       "Invalid/duplicate CAF Packet Table"},
      {"two pakt", CafBuilder().desc(44100.0, 0, 4096).pakt().data().pakt().bytes(),
       "Invalid/duplicate CAF Packet Table"},
      {"negative priming", CafBuilder().desc().pakt(1, 1, -1).data().bytes(), "Invalid CAF Packet Table counts"},
      {"negative packets", CafBuilder().desc().pakt(-1).data().bytes(), "Invalid CAF Packet Table counts"},
      {"bytes per packet 0 without pakt", CafBuilder().desc(44100.0, 0, 4096).data().bytes(),
       "Variable CAF packets require a Packet Table"},
      {"frames per packet 0 without pakt", CafBuilder().desc(44100.0, 4, 0).data().bytes(),
       "Variable CAF packets require a Packet Table"},
      {"variable packets with pakt after data", CafBuilder().desc(44100.0, 0, 4096).data().pakt().bytes(), "",
       {kPicture}},
      {"info of 3 bytes", CafBuilder().desc().chunk("info", Bytes(3, 0)).data().bytes(),
       "Truncated CAF Information count"},
      {"65,537 entries announced", CafBuilder().desc().info({}, "", 65537).data().bytes(),
       "CAF Information exceeds bounds"},
      {"2 entries announced, 1 present", CafBuilder().desc().info({{"title", "a"}}, "", 2).data().bytes(),
       "Missing CAF string terminator"},
      {"value without terminator", CafBuilder().desc().chunk("info", {0, 0, 0, 1, 'k', 0, 'v'}).data().bytes(),
       "Missing CAF string terminator"},
      {"empty key", CafBuilder().desc().info({{"", "a"}}).data().bytes(), "Empty CAF Information key"},
      {"empty value", CafBuilder().desc().info({{"title", ""}}).data().bytes(), "", {kPicture}},
      {"duplicate title", dup_entries, "",
       {"Duplicate/invalid UTF-8 CAF entries retained read only", kPicture}, true},
      {"keys differing in case", caf_with({{"title", "a"}, {"Title", "b"}}), "", {kPicture}},
      {"invalid UTF-8 value", caf_with({{"title", "\xFF"}}), "",
       {"Duplicate/invalid UTF-8 CAF entries retained read only", kPicture}, true},
      {"two info, duplicate key in the first",
       CafBuilder().desc().info({{"title", "a"}, {"title", "b"}}).info({{"album", "c"}}).data().bytes(), "",
       {"Multiple CAF Information chunks retained read only", kPicture}, true},
      {"second info must parse", CafBuilder().desc().info({{"title", "a"}}).info({{"", "c"}}).data().bytes(),
       "Empty CAF Information key"},
      {"midi", CafBuilder().desc().chunk("midi", Bytes(4, 0)).data().bytes(), "",
       {"MIDI takes precedence over CAF key/tempo text; those fields are read only", kPicture}},
  };
}

// SCOPED_TRACE names the failing row; rows that expect an error stop after the message check, so
// their warnings and read_only values are never compared.
TEST(CafReader, ChecksEveryRuleInOrderWithItsSentence) {
  for (const auto& c : reader_cases()) {
    SCOPED_TRACE(c.name);
    auto file = parse(c.bytes);
    if (!c.error.empty()) {
      // A fatal assertion here returns from the whole test, so the rows after the first failing
      // one are not run.
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error(), c.error);
      continue;
    }
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->warnings, c.warnings);
    EXPECT_EQ(file->read_only, c.read_only);
  }
}

TEST(CafReader, RecordsChunksAndKeepsTheBytesAfterTheEntriesAsTail) {
  const Bytes bytes = CafBuilder()
                          .desc()
                          .chunk("chan", Bytes(12, 1))
                          .info({{"title", "T"}, {"comment", ""}}, std::string("\0\0\0", 3))
                          .data(100, true)
                          .bytes();
  auto file = parse(bytes);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(file->chunks.size(), 4u);
  EXPECT_EQ(std::string(file->chunks[1].type.data(), 4), "chan");
  // The info chunk begins after the 8-byte header, the 44-byte description and the 24-byte chan
  // chunk (12 header bytes plus 12 body bytes): offset 76.
  EXPECT_EQ(file->chunks[2].offset, 8u + 44 + 24);
  // The all-ones size resolves to the rest of the stream.
  EXPECT_EQ(file->chunks[3].size, 104u);
  ASSERT_TRUE(file->information.has_value());
  // The index counts the description as chunk 0, so the info chunk is the third record.
  EXPECT_EQ(file->information->chunk_index, 2u);
  EXPECT_EQ(entries_of(*file), (Entries{{"title", "T"}, {"comment", ""}}));
  // The three zero bytes after the last entry are kept verbatim as the tail rather than being
  // treated as another entry or as an error.
  EXPECT_EQ(file->information->content.tail, std::string("\0\0\0", 3));
}

TEST(CafReader, InformationOver16MiBInTotalIsRefused) {
  // An 8 MiB value, so a single chunk is allowed but the two together are not.
  const std::string big(8u << 20, 'x');
  const Bytes half = CafBuilder::info_data({{"BIG", big}});
  // Two chunks each just over 8 MiB: the second pushes the total past 16 MiB.
  const Bytes two = CafBuilder().desc().chunk("info", half).chunk("info", half).data().bytes();
  auto file = parse(two);
  ASSERT_FALSE(file.ok());
  // The 16 MiB limit applies to the sum over all Information chunks, not to each chunk alone.
  EXPECT_EQ(file.error(), "CAF Information exceeds 16 MiB");
}

TEST(CafReader, StringReaderMessages) {
  // Cursor 4 lies past the end of the three-byte text, which gives the truncated message.
  std::size_t cursor = 4;
  EXPECT_EQ(caf_read_string("abc", cursor).error(), "Truncated CAF string");
  // Cursor 3 sits exactly at the end, so no NUL can be found and the terminator message is
  // returned instead.
  cursor = 3;
  EXPECT_EQ(caf_read_string("abc", cursor).error(), "Missing CAF string terminator");
  cursor = 1;
  // From cursor 1 the string runs up to the NUL, giving "b", and the cursor moves past the NUL to
  // 3.
  auto text = caf_read_string(std::string_view("ab\0c", 4), cursor);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "b");
  EXPECT_EQ(cursor, 3u);
}

// A sparse stream of exactly 4 GiB: header, description and an Audio Data chunk running to the end.
FakeStream virtual_stream(std::uint64_t length) {
  FakeStream s = FakeStream::sparse(length);
  // The data chunk's size field is all ones, so that chunk reaches to the end of the stream,
  // whatever its length; the small header therefore describes a multi-gigabyte file.
  const Bytes head = CafBuilder().desc().raw_chunk("data", ~std::uint64_t{0}, Bytes(4, 0)).bytes();
  Bytes patch = head;
  FakeStream::callback(s.context(), 2, 0, nullptr, 0);
  FakeStream::callback(s.context(), 1, 0, patch.data(), static_cast<std::int64_t>(patch.size()));
  return s;
}

TEST(CafReader, FourGibibyteStreamPassesAndOneByteMoreDoesNot) {
  const std::uint64_t four_gib = std::uint64_t{4} << 30;
  // Both sides of the length limit are checked: exactly 4 GiB parses, and one more byte is refused
  // with the file-length message.
  for (const std::uint64_t length : {four_gib, four_gib + 1}) {
    FakeStream s = virtual_stream(length);
    stream::CallerStream caller(FakeStream::callback, s.context(), false);
    auto file = caf_parse(caller);
    if (length == four_gib) {
      ASSERT_TRUE(file.ok()) << file.error();
      // The data chunk's resolved size is the stream length less the 8-byte header, the 44-byte
      // description and the data chunk's 12-byte header: 4294967296 − 64 = 4294967232.
      EXPECT_EQ(file->chunks.back().size, four_gib - 8 - 44 - 12);
    } else {
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error(), "CAF file length exceeds bounds");
    }
  }
}

TEST(CafReader, StreamFailuresPassTheirOwnSentence) {
  FakeStream s(caf_with({{"title", "a"}}));
  // Every call with op 0 and length 12 reports -1, and every other call is left to the fake
  // stream.
  s.script = [](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
    if (call.op == 0 && call.len == 12) return -1;
    return std::nullopt;
  };
  stream::CallerStream caller(FakeStream::callback, s.context(), false);
  auto file = caf_parse(caller);
  ASSERT_FALSE(file.ok());
  // The parse must return the stream layer's own failure sentence unchanged rather than a CAF
  // message.
  EXPECT_EQ(file.error(), stream::kStreamFailed);
}

TEST(CafReader, AtMost65536Chunks) {
  CafBuilder b;
  b.desc().data();
  // The description, the data and 65534 free chunks make exactly 65536 chunks, which is accepted;
  // the one added below makes 65537, which is refused.
  for (int i = 0; i < 65534; ++i) b.chunk("free", {});
  EXPECT_TRUE(parse(b.bytes()).ok());
  b.chunk("free", {});
  auto file = parse(b.bytes());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "CAF chunk count/extent exceeds bounds");
}

}  // namespace
}  // namespace tesk::caf::testing
