/*
 * Checks how the DFF reader handles DST-compressed sound. A table of cases each builds a file with
 * the fixture helpers, mostly by altering the local chunk list of a three-frame DST chunk. Each
 * file is parsed from memory, and the case expects either its exact error text or exactly its
 * listed warnings, in order. Two further tests check the data offset and size recorded for each
 * frame and the DSTI position, and that parsing reads far fewer bytes than the frame bodies hold.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "dff_test_support.hpp"

namespace tesk::dff {
namespace {

using namespace tesk::test::dfffx;
using testing::parse_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Bytes;

// A PROP chunk of form type "SND " holding the default local chunks for compression type "DST ".
Bytes dst_prop() {
  Bytes data = test::bytes_of("SND ");
  const Bytes locals = default_prop_locals({}, "DST ");
  data.insert(data.end(), locals.begin(), locals.end());
  return chunk("PROP", data);
}

// FVER, PROP, the DST sound, and a DSTI that matches its DSTF chunks.
Bytes file_of(const Dst& dst, bool index = true) {
  std::vector<Bytes> chunks{fver(), dst_prop(), dst.chunk()};
  if (index) chunks.push_back(dst.index(offset_of(chunks, 2)));
  return form(chunks);
}

// A Frame Information chunk: a 4-byte frame count followed by a 2-byte rate.
Bytes frte(std::uint32_t count, std::uint16_t rate) {
  Bytes data = be(count, 4);
  const Bytes r = be(rate, 2);
  data.insert(data.end(), r.begin(), r.end());
  return chunk("FRTE", data);
}

// The three-frame stream with one change.
Bytes three_frames(const std::function<void(std::vector<Bytes>&)>& change, bool index = true) {
  Dst dst = Dst::frames(3);
  change(dst.locals);
  return file_of(dst, index);
}

// An empty error means parsing must succeed. The warnings are then compared as one whole vector,
// order included.
struct DstCase {
  std::string name;
  std::function<Bytes()> build;
  std::string error;
  std::vector<std::string> warnings;
};

const char* const kCrcOrder = "Unmodeled DFF DST CRC ordering/size retained read only";

std::vector<DstCase> dst_cases() {
  return {
      {"three_frames_read_cleanly", [] { return three_frames([](auto&) {}); }, "", {}},
      {"frames_without_crcs", [] { return file_of(Dst::frames(3, 5, false)); }, "", {}},
      {"crc_before_any_frame",
       [] {
         return three_frames([](auto& l) { std::swap(l[1], l[2]); });  // FRTE, DSTC, DSTF, DSTF, DSTC, DSTF, DSTC
       },
       "", {kCrcOrder}},
      {"every_crc_five_bytes_warns_once",
       [] {
         // Every CRC chunk, at the even indices from 2 on, is made 5 bytes long; still only a
         // single warning is expected.
         return three_frames([](auto& l) {
           for (std::size_t i = 2; i < l.size(); i += 2) l[i] = chunk("DSTC", Bytes(5));
         });
       },
       "", {kCrcOrder}},
      {"two_crcs_for_three_frames", [] { return three_frames([](auto& l) { l.pop_back(); }); }, "",
       {"Incomplete DFF DST CRC sequence retained read only"}},
      {"unknown_local_chunks_warn_once",
       [] {
         // Unknown chunks go both at the end and right after FRTE, yet only one unknown-chunk
         // warning is expected; the expected list also holds the incomplete CRC warning.
         return three_frames([](auto& l) {
           l.push_back(chunk("XTRA", {}));
           l.insert(l.begin() + 1, chunk("XTRA", {}));
         });
       },
       "",
       {"Unknown DFF DST local chunk retained read only", "Incomplete DFF DST CRC sequence retained read only"}},
      {"four_frames_for_three",
       [] { return three_frames([](auto& l) { l.push_back(chunk("DSTF", Bytes(5))); }); },
       "DFF DST frame count/size exceeds bounds", {}},
      {"empty_frame", [] { return three_frames([](auto& l) { l[1] = chunk("DSTF", {}); }); },
       "DFF DST frame count/size exceeds bounds", {}},
      {"two_frames_for_three",
       [] { return three_frames([](auto& l) { l.erase(l.end() - 2, l.end()); }); }, "DFF DST frame count mismatch",
       {}},
      {"second_frame_information",
       [] { return three_frames([](auto& l) { l.push_back(frte(3, 75)); }); }, "Duplicate DFF DST Frame Information",
       {}},
      {"frame_information_not_first",
       [] { return three_frames([](auto& l) { std::swap(l[0], l[1]); }); },
       "DFF DST must start with one Frame Information chunk", {}},
      {"frame_rate_74", [] { return three_frames([](auto& l) { l[0] = frte(3, 74); }); },
       "Unsupported DFF DST frame count/rate", {}},
      {"no_frames_declared", [] { return three_frames([](auto& l) { l[0] = frte(0, 75); }); },
       "Unsupported DFF DST frame count/rate", {}},
      {"million_and_one_frames", [] { return three_frames([](auto& l) { l[0] = frte(1000001, 75); }); },
       "Unsupported DFF DST frame count/rate", {}},
      {"index_offset_off_by_one",
       [] {
         // The index is the last chunk and its 36 payload bytes (3 entries of 12) end the file, so
         // the entries can be addressed from the end.
         Bytes f = file_of(Dst::frames(3));
         f[f.size() - 36 + 7] += 1;  // low byte of the first entry's offset
         return f;
       },
       "", {"DFF DST index/frame offsets mismatch retained read only"}},
      {"index_size_differs",
       [] {
         Bytes f = file_of(Dst::frames(3));
         f[f.size() - 1] += 1;  // low byte of the last entry's size
         return f;
       },
       "", {"DFF DST index/frame offsets mismatch retained read only"}},
      {"index_of_another_length",
       [] {
         // A 24-byte DSTI holds two entries for three frames, which the reader does not model.
         Dst dst = Dst::frames(3);
         std::vector<Bytes> chunks{fver(), dst_prop(), dst.chunk()};
         chunks.push_back(chunk("DSTI", Bytes(24)));
         return form(chunks);
       },
       "", {"Unmodeled DFF DST index retained read only"}},
      {"two_indexes",
       [] {
         Dst dst = Dst::frames(3);
         std::vector<Bytes> chunks{fver(), dst_prop(), dst.chunk()};
         // The index is appended twice, identical, to give two indexes.
         chunks.push_back(dst.index(offset_of(chunks, 2)));
         chunks.push_back(chunks.back());
         return form(chunks);
       },
       "", {"Duplicate DFF DST indexes retained read only"}},
      {"index_in_a_dsd_file",
       [] { return form({fver(), prop(), dsd(64), chunk("DSTI", Bytes(12))}); }, "",
       {"Unmodeled DFF DST index retained read only"}},
  };
}

// Lets gtest print a case by its name.
void PrintTo(const DstCase& c, std::ostream* os) { *os << c.name; }

class DstTable : public ::testing::TestWithParam<DstCase> {};

// Error cases stop after the error check; successful cases must match the warning list exactly, so
// an extra warning also fails.
TEST_P(DstTable, GivesItsErrorOrExactlyItsWarnings) {
  const DstCase& c = GetParam();
  auto file = parse_bytes(c.build());
  if (!c.error.empty()) {
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), c.error);
    return;
  }
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->warnings, c.warnings);
}

// The case names become the test names, so each must be a valid gtest name of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DstTable, ::testing::ValuesIn(dst_cases()),
                         [](const auto& info) { return info.param.name; });

// With 7-byte frames, frame i's data starts at sound + 12 (sound chunk header) + 18 (FRTE) + 36·i
// + 12 (DSTF header). The 36 is 12 + 7 + 1 pad + 12 + 4; for example, frame 1 starts at sound +
// 78. The DSTI is the fourth chunk.
TEST(DffDst, FramesAreListedWithTheirDataOffsets) {
  const Dst dst = Dst::frames(3, 7);
  auto file = parse_bytes(file_of(dst));
  ASSERT_TRUE(file.ok()) << file.error();
  const std::uint64_t sound = file->chunks[2].offset;
  ASSERT_EQ(file->dstFrames.size(), 3u);
  // FRTE (12 + 6), then per frame DSTF (12 + 7 + pad) and DSTC (12 + 4).
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(file->dstFrames[i].dataOffset, sound + 12 + 18 + i * 36 + 12);
    EXPECT_EQ(file->dstFrames[i].size, 7u);
  }
  ASSERT_TRUE(file->dstIndex.has_value());
  EXPECT_EQ(file->dstIndex->offset, file->chunks[3].offset);
}

// With 20 frames of 1001 bytes each, the bytes asked for by calls of op 0 must stay below a
// quarter of the frame bytes, that is below 5005.
TEST(DffDst, TheSoundDataIsNeverRead) {
  // Only the local chunk headers, the FRTE data and pad bytes are read: no read asks for a frame's body.
  const Bytes bytes = file_of(Dst::frames(20, 1001));
  test::FakeStream fake(bytes);
  stream::CallerStream stream(test::FakeStream::callback, fake.context(), false);
  auto file = dff_parse(stream);
  ASSERT_TRUE(file.ok()) << file.error();
  std::uint64_t read = 0;
  for (const auto& call : fake.calls()) {
    if (call.op == 0) read += call.len;
  }
  EXPECT_LT(read, 20u * 1001u / 4);
}

}  // namespace
}  // namespace tesk::dff
