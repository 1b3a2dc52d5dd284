/*
 * Tests the DFF reader through parse_bytes and dff_parse, plus the chunk writer and the native
 * text reader. A table of ReaderCase rows builds one file per case from the fixture builders. Each
 * row expects either one exact error or exactly a given list of warnings, in order. Separate tests
 * check chunk offsets and sizes in a plain file, which ID3 chunk wins when there are two, the size
 * and chunk-count bounds, stream failures passing through, metadata too large to load, pad
 * handling in dff_write_chunk, and the length and byte rules of read_dff_native_text. Large inputs
 * come from sparse fake streams, so they need no storage.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "dff_test_support.hpp"
#include "id3_fixture.hpp"

namespace tesk::dff {
namespace {

using namespace tesk::test::dfffx;
using testing::parse_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Bytes;

// Warning texts shared by several cases; the reader's messages must match them exactly.
const char* const kPadWarning = "Nonzero DFF alignment padding retained read only";
const char* const kVersionWarning = "Unknown DFF version retained read only";

// Builds an ID3v2.4 tag (major 4, revision 0) with a single TIT2 frame holding title as Latin-1
// text, for cases that need a valid tag.
Bytes v24_tag(std::string_view title) {
  return test::id3fx::tag(4, 0, test::id3fx::v24_frame("TIT2", test::id3fx::latin1_text(title)));
}

// Puts the given local chunks after the "SND " form type inside a PROP chunk, so a case can leave
// out, repeat or reorder FS, CHNL and CMPR, or put an ID3 chunk inside PROP.
Bytes prop_with(std::vector<Bytes> locals) {
  Bytes data = test::bytes_of("SND ");
  for (const auto& part : locals) data.insert(data.end(), part.begin(), part.end());
  return chunk("PROP", data);
}

// The data is the "DSD " id, a count byte of 14 and the 14-character name, 19 bytes in all, padded
// with zeros up to size. At 19 nothing is added and the reader accepts it; at 20 one zero follows
// the name and the reader refuses it.
Bytes cmpr_declared(std::uint64_t size) {
  Bytes data = test::bytes_of("DSD ");
  data.push_back(14);
  for (char c : std::string_view("not compressed")) data.push_back(static_cast<std::uint8_t>(c));
  while (data.size() < size) data.push_back(0);
  return chunk("CMPR", data);
}

// One table row: name also becomes the gtest parameter name, so it must stay a valid identifier,
// and build makes the file bytes only when the test runs.
struct ReaderCase {
  std::string name;
  std::function<Bytes()> build;
  std::string error;  // empty: the file reads, with exactly these warnings
  std::vector<std::string> warnings;
};

// Each case changes one thing in an otherwise valid file. Several rows pin boundaries: 15 bytes
// are refused on size while 16 reach the FVER check, 11 trailing bytes are too short for a chunk
// header while 12 form a chunk, version 1.5 is silent while 1.6 and 2.0 warn, and a 14-character
// CMPR name fits 19 bytes but not 20.
std::vector<ReaderCase> reader_cases() {
  const Bytes base_prop = prop();
  return {
      {"plain_file", [] { return dsd_file(); }, "", {}},
      {"fifteen_bytes", [] { auto f = form({}); f.resize(15); return f; },
       "DFF file size exceeds bounds", {}},
      {"sixteen_bytes", [] { return form({}); }, "DFF requires one FVER chunk", {}},
      {"not_a_dsd_form", [] { auto f = dsd_file(); f[15] = 'X'; return f; }, "Invalid DFF Form", {}},
      {"wrong_form_size_still_walks",
       [] { return form({fver(), prop(), diin("T", std::nullopt), dsd(64)}, 99); }, "",
       {"DFF Form/physical size mismatch retained read only"}},
      {"eleven_trailing_bytes", [] { auto f = dsd_file(); f.resize(f.size() + 11); return f; },
       "DFF chunk extent exceeds bounds", {}},
      {"twelve_trailing_bytes_form_a_chunk",
       [] { auto f = dsd_file(); auto c = chunk("XTRA", {}); f.insert(f.end(), c.begin(), c.end()); return f; },
       "", {"DFF Form/physical size mismatch retained read only"}},
      {"odd_chunk_missing_its_pad_at_the_end",
       [] { return form({fver(), prop(), dsd(64), chunk("COMT", {1, 2, 3}, std::nullopt)}); },
       "Invalid DFF chunk header/extent", {}},
      {"id_starting_with_a_blank", [] { return form({fver(), prop(), dsd(64), chunk(" ABC", {})}); },
       "Invalid DFF chunk header/extent", {}},
      {"id_with_a_delete_byte", [] { return form({fver(), prop(), dsd(64), chunk("AB\x7f" "C", {})}); },
       "Invalid DFF chunk header/extent", {}},
      {"size_beyond_the_end", [] { return form({fver(), prop(), chunk("DSD ", Bytes(64), 0, 65)}); },
       "Invalid DFF chunk header/extent", {}},
      {"nonzero_pad_in_two_chunks_warns_once",
       [] { return form({fver(), prop(), chunk("XTRA", {1}, 1), chunk("XTRB", {1}, 1), dsd(64)}); }, "",
       {kPadWarning}},
      {"version_1_5_is_silent", [] { return form({fver(1, 5, 0, 0), prop(), dsd(64)}); }, "", {}},
      {"version_1_6_warns", [] { return form({fver(1, 6, 0, 0), prop(), dsd(64)}); }, "", {kVersionWarning}},
      {"version_2_warns", [] { return form({fver(2, 0, 0, 0), prop(), dsd(64)}); }, "", {kVersionWarning}},
      {"version_of_five_bytes", [] { return form({chunk("FVER", {1, 5, 0, 0, 0}), prop(), dsd(64)}); },
       "Invalid DFF format version", {}},
      {"version_not_first", [] { return form({prop(), fver(), dsd(64)}); }, "",
       {"Nonstandard DFF version placement retained read only"}},
      {"two_versions", [] { return form({fver(), fver(), prop(), dsd(64)}); }, "DFF requires one FVER chunk", {}},
      {"prop_after_the_sound", [] { return form({fver(), dsd(64), prop()}); }, "",
       {"Nonstandard DFF property placement retained read only"}},
      {"prop_of_another_type", [] { return form({fver(), chunk("PROP", test::bytes_of("XND ")), dsd(64)}); },
       "Invalid DFF Sound Property", {}},
      {"missing_sample_rate", [] { return form({fver(), prop_with({chnl(), cmpr()}), dsd(64)}); },
       "DFF requires one FS   chunk", {}},
      {"two_channel_chunks", [] { return form({fver(), prop_with({fs(), chnl(), chnl(), cmpr()}), dsd(64)}); },
       "DFF requires one CHNL chunk", {}},
      {"short_sample_rate",
       [] { return form({fver(), prop_with({chunk("FS  ", {1, 2}), chnl(), cmpr()}), dsd(64)}); },
       "Truncated DFF audio description", {}},
      {"zero_sample_rate", [] { return form({fver(), prop_with({fs(0), chnl(), cmpr()}), dsd(64)}); },
       "Invalid DFF audio description", {}},
      {"sixty_five_channels", [] { return form({fver(), prop_with({fs(), chnl(65), cmpr()}), dsd(65)}); },
       "Invalid DFF audio description", {}},
      {"compression_name_of_14_in_19_bytes",
       [] { return form({fver(), prop_with({fs(), chnl(), cmpr_declared(19)}), dsd(64)}); }, "", {}},
      {"compression_name_of_14_in_20_bytes",
       [] { return form({fver(), prop_with({fs(), chnl(), cmpr_declared(20)}), dsd(64)}); },
       "Invalid DFF audio description", {}},
      {"dst_sound_under_dsd_compression",
       [] { return form({fver(), prop(), Dst::frames(1).chunk()}); }, "DFF sound/compression identity mismatch",
       {}},
      {"both_sound_chunks", [] { return form({fver(), prop(), dsd(64), Dst::frames(1).chunk()}); },
       "DFF sound/compression identity mismatch", {}},
      {"empty_sound", [] { return form({fver(), prop(), chunk("DSD ", {})}); },
       "DFF sound/compression identity mismatch", {}},
      {"dsd_not_a_multiple_of_the_channels", [] { return form({fver(), prop(), dsd(63)}); },
       "DFF interleaved DSD length mismatch", {}},
      {"two_native_containers", [] { return form({fver(), prop(), diin("T", "A"), diin("U", "B"), dsd(64)}); },
       "", {"Duplicate DFF native containers retained read only"}},
      {"two_titles",
       [] {
         // Two DITI chunks in one DIIN: the file still reads, with a duplicate title warning.
         Bytes data = native_text("DITI", "First");
         const Bytes second = native_text("DITI", "Second");
         data.insert(data.end(), second.begin(), second.end());
         return form({fver(), prop(), chunk("DIIN", data), dsd(64)});
       },
       "", {"Duplicate native title retained read only"}},
      {"title_length_5_with_6_bytes",
       [] {
         // A 4-byte big-endian length of 5 followed by the 6 bytes of "Titles", so the declared
         // length and the data disagree.
         Bytes data = be(5, 4);
         for (char c : std::string_view("Titles")) data.push_back(static_cast<std::uint8_t>(c));
         return form({fver(), prop(), chunk("DIIN", chunk("DITI", data)), dsd(64)});
       },
       "", {"Nonstandard DFF native ASCII text retained read only"}},
      {"title_with_a_delete_byte", [] { return form({fver(), prop(), diin("A\x7f", std::nullopt), dsd(64)}); }, "",
       {"Nonstandard DFF native ASCII text retained read only"}},
      {"title_of_three_bytes",
       [] { return form({fver(), prop(), chunk("DIIN", chunk("DITI", {0, 0, 0})), dsd(64)}); }, "",
       {"Truncated DFF native text"}},
      {"id3_at_top_level_and_in_prop",
       [] {
         // One ID3 chunk sits inside PROP and one at the top level under the lowercase id "id3 ";
         // the reader counts both and warns.
         return form({fver(), prop_with({fs(), chnl(), cmpr(), id3_chunk(v24_tag("In Prop"))}), dsd(64),
                      id3_chunk(v24_tag("Top"), {}, "id3 ")});
       },
       "", {"Multiple DFF ID3 tags require explicit source resolution; retained read only"}},
      {"tag_followed_by_zeros", [] { return form({fver(), prop(), dsd(64), id3_chunk(v24_tag("T"), Bytes(5))}); },
       "", {}},
      {"tag_followed_by_a_one",
       [] { return form({fver(), prop(), dsd(64), id3_chunk(v24_tag("T"), Bytes{0, 1, 0})}); }, "",
       {"Unmodeled DFF ID3 trailing bytes retained read only"}},
      {"id3_chunk_without_a_tag", [] { return form({fver(), prop(), dsd(64), chunk("ID3 ", test::bytes_of("TAG"))}); },
       "DFF ID3 chunk lacks an ID3 header", {}},
      {"id3_chunk_shorter_than_its_tag",
       [] {
         // Dropping the tag's last byte leaves the chunk shorter than the size its ID3 header
         // declares.
         Bytes tag = v24_tag("Title");
         tag.pop_back();
         return form({fver(), prop(), dsd(64), chunk("ID3 ", tag)});
       },
       "Truncated DFF ID3", {}},
      {"id3_chunk_of_another_version",
       [] { return form({fver(), prop(), dsd(64), chunk("ID3 ", test::hex("49 44 33 05 00 00 00 00 00 00"))}); },
       "Unsupported ID3 version/revision", {}},
  };
}

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, GivesItsErrorOrExactlyItsWarnings) {
  const ReaderCase& c = GetParam();
  auto file = parse_bytes(c.build());
  // A case with an error must fail with exactly that message; its warnings list is not checked.
  if (!c.error.empty()) {
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), c.error);
    return;
  }
  ASSERT_TRUE(file.ok()) << file.error();
  // Warnings are compared in full and in order, and hasWarnings must agree with whether there are
  // any.
  EXPECT_EQ(file->warnings, c.warnings);
  EXPECT_EQ(file->hasWarnings, !c.warnings.empty());
}

// The generator makes each case's name part of the test name, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Table, ReaderTable, ::testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DffReader, PlainFileLayout) {
  auto file = parse_bytes(dsd_file("Native T", "Native A", 64));
  ASSERT_TRUE(file.ok()) << file.error();
  std::vector<std::string> ids;
  for (const auto& c : file->chunks) ids.emplace_back(c.name());
  EXPECT_THAT(ids, ElementsAre("FVER", "PROP", "DIIN", "DSD "));
  // The first chunk starts at 16: 4 bytes of FRM8, 8 bytes of form size and 4 bytes of the "DSD "
  // form type.
  EXPECT_EQ(file->chunks[0].offset, 16u);
  EXPECT_EQ(file->chunks[0].size, 4u);
  EXPECT_EQ(file->chunks[3].size, 64u);
  // The physical size ends right after the DSD chunk's 12-byte header and its 64 data bytes; 64 is
  // even, so there is no pad.
  EXPECT_EQ(file->physicalSize, file->chunks[3].offset + 12 + 64);
  // PROP follows FVER at 16 + 12 header + 4 data = 32.
  EXPECT_EQ(file->propChunk.offset, 32u);
  ASSERT_TRUE(file->nativeContainer.has_value());
  EXPECT_EQ(file->nativeContainer->offset, file->chunks[2].offset);
  using Pair = std::pair<std::string, std::string>;
  // Native text is listed in file order, title before artist.
  EXPECT_THAT(file->nativeText, ElementsAre(Pair{"title", "Native T"}, Pair{"artist", "Native A"}));
  EXPECT_FALSE(file->id3Chunk.has_value());
  EXPECT_THAT(file->id3Payload, IsEmpty());
  EXPECT_THAT(file->dstFrames, IsEmpty());
}

TEST(DffReader, TopLevelId3IsChosenOverOneInProp) {
  const Bytes top = v24_tag("Top");
  // The top-level chunk uses the lowercase id "id3 " and is followed by 3 zero bytes; it is chosen
  // over the one inside PROP.
  auto file = parse_bytes(form({fver(), prop_with({fs(), chnl(), cmpr(), id3_chunk(v24_tag("In Prop"))}), dsd(64),
                                id3_chunk(top, Bytes(3), "id3 ")}));
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file->id3Chunk.has_value());
  EXPECT_EQ(file->id3Chunk->name(), "id3 ");
  EXPECT_FALSE(file->id3InsideProp);
  // The payload is the chunk's whole data, the tag plus its 3 trailing zeros, not the tag alone.
  Bytes payload = top;
  payload.resize(top.size() + 3);
  EXPECT_EQ(file->id3Payload, payload);
}

TEST(DffReader, StreamsOutsideTheSizeBoundsAreRefusedWithoutStorage) {
  // 4294967297 is 2^32 + 1, one byte past the bound; sparse fake streams of these lengths hold no
  // bytes.
  for (std::uint64_t length : {std::uint64_t{4294967297}, std::uint64_t{4294967296}}) {
    auto fake = test::FakeStream::sparse(length);
    stream::CallerStream stream(test::FakeStream::callback, fake.context(), false);
    auto file = dff_parse(stream);
    ASSERT_FALSE(file.ok());
    // Exactly 4 GiB is inside the bounds and gets as far as the form check.
    EXPECT_EQ(file.error(), length > 4294967296 ? "DFF file size exceeds bounds" : "Invalid DFF Form");
  }
}

TEST(DffReader, StreamFailuresPassThrough) {
  const Bytes bytes = dsd_file();
  // Each pass makes a different operation number fail by returning -1 from the script, while
  // nullopt leaves every other call to the fake's normal handling. Whichever step fails, the
  // reader must hand back the stream's failure message.
  for (std::uint32_t failing_op : {3u, 2u, 0u}) {
    test::FakeStream fake(bytes);
    fake.script = [failing_op](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
      if (call.op == failing_op) return -1;
      return std::nullopt;
    };
    stream::CallerStream stream(test::FakeStream::callback, fake.context(), false);
    auto file = dff_parse(stream);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "Caller stream operation failed or was cancelled");
  }
}

TEST(DffReader, LargeChunksAreListedButMetadataAbove16MiBIsNotLoaded) {
  // A 17 MiB FVER is never loaded: the payload bound answers first.
  test::FakeStream fake = test::FakeStream::sparse(16 + 12 + 17825792);
  // Patch the header bytes into the sparse stream through writes of a writable stream.
  stream::CallerStream writer(test::FakeStream::callback, fake.context(), true);
  // The header is FRM8, a form size of 12 + 17825792 + 4 (FVER's header, its 17 MiB of data and
  // the "DSD " form type), "DSD ", "FVER" and an 8-byte FVER size of 17,825,792; the rest of the
  // sparse stream stays unwritten.
  Bytes head = test::bytes_of("FRM8");
  const Bytes size = be(12 + 17825792 + 4, 8);
  head.insert(head.end(), size.begin(), size.end());
  for (char c : std::string_view("DSD FVER")) head.push_back(static_cast<std::uint8_t>(c));
  const Bytes fver_size = be(17825792, 8);
  head.insert(head.end(), fver_size.begin(), fver_size.end());
  // The writer rewinds first so that the header lands at offset 0.
  ASSERT_TRUE(writer.rewind().ok());
  ASSERT_TRUE(writer.write_all(head.data(), head.size()).ok());
  // A second view with the last argument false parses the patched stream.
  stream::CallerStream reader(test::FakeStream::callback, fake.context(), false);
  auto file = dff_parse(reader);
  ASSERT_FALSE(file.ok());
  // The message names the metadata bound rather than any version problem, since 17 MiB is over the
  // 16,777,216-byte limit.
  EXPECT_EQ(file.error(), "DFF metadata exceeds 16 MiB");
}

TEST(DffReader, ChunkCountPerListIsBounded) {
  std::vector<Bytes> chunks{fver(), prop(), dsd(64)};
  // FVER, PROP and DSD plus 65,533 empty XTRA chunks make 65,536 chunks in the top-level list, the
  // most allowed; the one added below is refused.
  for (int i = 0; i < 65536 - 3; ++i) chunks.push_back(chunk("XTRA", {}));
  auto at_limit = parse_bytes(form(chunks));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->chunks.size(), 65536u);
  chunks.push_back(chunk("XTRA", {}));
  auto over = parse_bytes(form(chunks));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "DFF chunk count exceeds bounds");
}

TEST(DffChunkWriter, PadsOddDataAndCountsOnlyTheData) {
  // "xyz" gives the id, an 8-byte big-endian size of 3, the data and one zero pad byte to reach an
  // even length.
  EXPECT_EQ(test::to_hex(dff_write_chunk("ABCD", id3::view(std::string_view("xyz")))),
            test::to_hex(test::hex("41424344 0000000000000003 78797A 00")));
  // Four bytes are even, so the chunk is 12 + 4 = 16 bytes with no pad.
  EXPECT_EQ(dff_write_chunk("ABCD", id3::view(std::string_view("wxyz"))).size(), 16u);
  // Empty data gives a bare 12-byte header with a size of zero.
  EXPECT_EQ(test::to_hex(dff_write_chunk("DIIN", {})), test::to_hex(test::hex("4449494E 0000000000000000")));
  // What the writer makes, the reader reads back as one chunk of that size.
  const Bytes odd = dff_write_chunk("XTRA", id3::view(std::string_view("odd")));
  auto file = parse_bytes(form({fver(), prop(), dsd(64), odd}));
  ASSERT_TRUE(file.ok()) << file.error();
  // The size counts the 3 data bytes, not the pad, and the zero pad raises no pad warning.
  EXPECT_EQ(file->chunks.back().size, 3u);
  EXPECT_THAT(file->warnings, IsEmpty());
}

TEST(DffNativeText, RefusalsAndTexts) {
  // Native text is a 4-byte big-endian length followed by that many bytes; a length of 0 reads as
  // empty text.
  EXPECT_EQ(*read_dff_native_text(id3::view(test::hex("00000000"))), "");
  EXPECT_EQ(*read_dff_native_text(id3::view(test::hex("00000002 417E"))), "A~");
  // Three bytes cannot hold even the length field.
  EXPECT_EQ(read_dff_native_text(id3::view(test::hex("000000"))).error(), "Truncated DFF native text");
  // Each case is kept read only instead of read: a length of 2 with only 1 byte, the bytes 0x1F
  // and 0xC3 (0x7E above passes), and a length of 0xFFFFFFFF far past the data.
  for (const char* bad : {"00000002 41", "00000001 1F", "00000001 C3", "FFFFFFFF"}) {
    EXPECT_EQ(read_dff_native_text(id3::view(test::hex(bad))).error(),
              "Nonstandard DFF native ASCII text retained read only")
        << bad;
  }
  // 65,536 bytes is the longest text accepted; one byte more is refused.
  Bytes longest = be(65536, 4);
  longest.resize(4 + 65536, 'a');
  EXPECT_TRUE(read_dff_native_text(id3::view(longest)).ok());
  Bytes too_long = be(65537, 4);
  too_long.resize(4 + 65537, 'a');
  EXPECT_FALSE(read_dff_native_text(id3::view(too_long)).ok());
}

}  // namespace
}  // namespace tesk::dff
