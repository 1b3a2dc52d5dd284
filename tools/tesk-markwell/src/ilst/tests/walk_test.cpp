/*
 * Drives walk_mp4_boxes over in-memory or sparse FakeStream files and checks both the Status it
 * returns and the WalkState it fills: ilst_seen, unmodeled_child_data and box_count. Each walk
 * spans the whole stream from offset 0, with the length taken from stream_len. A failed length
 * query becomes the walk's status and no walk takes place. A table of cases covers box size forms,
 * nesting, which containers are entered, and which children set the unmodeled flag. Separate tests
 * cover the ilst size cap, the header-count cap, how many bytes are read, and stream failures.
 */
#include <gtest/gtest.h>

#include "ilst_tests.hpp"

namespace tesk::ilst {
namespace {

using namespace testing;

// Keeps the state next to the status so tests can check the state even when the walk fails.
struct Walked {
  Status status;
  WalkState state;
};

Walked walk(FakeStream& fake) {
  stream::CallerStream caller(FakeStream::callback, fake.context(), false);
  Walked out;
  auto size = caller.stream_len();
  // The fourth argument to walk_mp4_boxes is 0 for every walk in this file.
  out.status = size ? walk_mp4_boxes(caller, 0, *size, 0, out.state) : Status(size.failure());
  return out;
}

Walked walk(const Bytes& bytes) {
  FakeStream fake(bytes);
  return walk(fake);
}

// Writes a 32-bit size of 1, then the type, then a 64-bit size as high and low 32-bit halves. The
// size counts the 16 header bytes, so large_box("mdat", 24, 8 bytes) is exactly 24 bytes long.
Bytes large_box(std::string_view type, std::uint64_t size, const Bytes& content) {
  Bytes out;
  put32(out, 1);
  out.insert(out.end(), type.begin(), type.end());
  put32(out, size >> 32);
  put32(out, size & 0xFFFFFFFFu);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Zeroes the four size bytes, which the walk treats as a box that runs to the end of its parent.
Bytes size_zero_box(std::string_view type, const Bytes& content) {
  Bytes out = box(type, content);
  out[0] = out[1] = out[2] = out[3] = 0;
  return out;
}

const Bytes kTitle = text_item("\xa9nam", "T");

TEST(mp4_walk, StructuresAndTheirAnswers) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;  // empty: success
    // Expected ilst_seen after the walk.
    bool ilst;
    // Expected unmodeled_child_data after the walk.
    bool flag;
  };
  const Bytes ftyp = box("ftyp", text_bytes("M4A "));
  // 1 to 7 trailing bytes cannot hold a header and fail with kBoxBounds, while 8 zero bytes read
  // as a size-0 box. A large size below 16, or one that reaches past the parent, fails with
  // kBoxOutside.
  const std::vector<Case> cases = {
      {"empty stream", {}, "", false, false},
      {"one trailing byte", concat({ftyp, Bytes(1, 0)}), kBoxBounds, false, false},
      {"seven trailing bytes", concat({ftyp, Bytes(7, 1)}), kBoxBounds, false, false},
      {"eight trailing zero bytes are a size-0 box", concat({ftyp, Bytes(8, 0)}), "", false, false},
      {"eight trailing bytes that do not fit", concat({ftyp, box("free", {}), Bytes{0, 0, 0, 9, 'f', 'r', 'e', 'e'}}),
       kBoxOutside, false, false},
      {"size-0 box at top level runs to the end", concat({ftyp, size_zero_box("mdat", Bytes(100, 7))}), "", false,
       false},
      {"size-0 box inside moov runs to the end of moov",
       concat({box("moov", concat({box("udta", full_box("meta", 0, box("ilst", kTitle))),
                                   size_zero_box("free", Bytes(20, 3))})),
               box("free", {})}),
       "", true, false},
      {"large size below 16", large_box("mdat", 15, {}), kBoxOutside, false, false},
      {"large size beyond its parent", large_box("mdat", 40, Bytes(8, 0)), kBoxOutside, false, false},
      {"large size that fits", concat({ftyp, large_box("mdat", 24, Bytes(8, 0))}), "", false, false},
      {"box larger than its parent", box("moov", concat({Bytes{0, 0, 0, 40}, text_bytes("udta"), Bytes(4, 0)})),
       kBoxOutside, false, false},
      {"usual path", m4a_with_items(kTitle), "", true, false},
      {"ilst directly inside moov", box("moov", box("ilst", kTitle)), "", true, false},
      {"ilst at top level", box("ilst", kTitle), "", true, false},
      {"two ilst", concat({m4a_with_items(kTitle), box("ilst", {})}), kOneIlst, true, false},
      {"ilst under moov/udta/udta/meta is not visited",
       concat({m4a_with_items(kTitle),
               box("moov", box("udta", box("udta", full_box("meta", 0, box("ilst", kTitle)))))}),
       "", true, false},
      {"trak is never entered",
       box("moov", box("trak", box("udta", full_box("meta", 1, box("ilst", text_item("x", "y")))))), "", false,
       false},
      {"data with locale 1", m4a_with_items(box("\xa9nam", data_box(1, text_bytes("T"), 1))), "", true, true},
      {"data with version 1", m4a_with_items(box("\xa9nam", data_box(1, text_bytes("T"), 0, 1))), "", true, true},
      {"data type codes are not looked at", m4a_with_items(box("\xa9nam", data_box(0xFFFFFF, {}))), "", true, false},
      {"mean with flags 1",
       m4a_with_items(box("----", concat({full_box("mean", 1, text_bytes("com.apple.iTunes")),
                                          full_box("name", 0, text_bytes("X")), data_box(1, text_bytes("v"))}))),
       "", true, true},
      {"name with flags 1",
       m4a_with_items(box("----", concat({full_box("mean", 0, text_bytes("ns")), full_box("name", 0x100, {})}))), "",
       true, true},
      {"meta with version 1", m4a_with_items(kTitle, 0x01000000), "", true, true},
      {"meta with flags 0x20202020 before its handler", m4a_with_items(kTitle, 0x20202020), "", true, true},
      {"plain meta, its handler first", m4a_with_plain_meta(kTitle), "", true, false},
      {"plain meta holding only the item list", box("moov", box("meta", box("ilst", kTitle))), "", true, false},
      {"plain meta whose handler does not fit",
       box("moov", box("meta", concat({Bytes{0, 0, 0, 0x40}, text_bytes("hdlr"), Bytes(8, 0)}))), kBoxOutside, false,
       true},
      {"item with an extra child", m4a_with_items(box("\xa9nam", concat({data_box(1, {}), box("itif", {})}))), "",
       true, true},
      {"free item with junk", m4a_with_items(concat({kTitle, box("free", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1})})), "",
       true, false},
      {"skip item with junk", m4a_with_items(box("skip", Bytes(5, 0xFF))), "", true, false},
      {"meta shorter than 4 bytes", box("moov", box("meta", Bytes(3, 0))), kTruncatedMeta, false, false},
      {"data shorter than 8 bytes", m4a_with_items(box("\xa9nam", box("data", Bytes(7, 0)))), kTruncatedData, true,
       false},
      {"mean shorter than 4 bytes", m4a_with_items(box("----", box("mean", Bytes(3, 0)))), kTruncatedFreeform, true,
       false},
      {"name shorter than 4 bytes", m4a_with_items(box("----", box("name", {}))), kTruncatedFreeform, true, false},
      {"item child truncated", m4a_with_items(box("\xa9nam", Bytes{0, 0, 0, 9})), kBoxBounds, true, false},
  };
  for (const auto& c : cases) {
    const Walked out = walk(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(out.status.ok()) << c.name << ": " << out.status.error();
    } else {
      // A success is shown as the word "success", so a case that wrongly passes prints a readable
      // mismatch.
      EXPECT_EQ(out.status.ok() ? std::string("success") : out.status.error(), c.error) << c.name;
    }
    // The state is checked for failing cases too. For example, the plain meta whose handler does
    // not fit must fail and still set the flag.
    EXPECT_EQ(out.state.ilst_seen, c.ilst) << c.name;
    EXPECT_EQ(out.state.unmodeled_child_data, c.flag) << c.name;
  }
}

// An ilst box of the given total size on a storage-free stream: one free item fills it.
FakeStream ilst_of_size(std::uint64_t total) {
  // Builds a sparse stream of total bytes and writes only a 16-byte header into it. The ilst size
  // is total, and one free child of total-8 bytes fills the rest.
  FakeStream fake = FakeStream::sparse(total);
  Bytes head;
  put32(head, total);
  head.insert(head.end(), {'i', 'l', 's', 't'});
  put32(head, total - 8);
  head.insert(head.end(), {'f', 'r', 'e', 'e'});
  fake.patch(0, head);
  return fake;
}

TEST(mp4_walk, IlstOfSixteenMebibytesIsTheLargest) {
  // 16777216 is 16 × 1048576 and is accepted. One byte more fails with kOneIlst.
  FakeStream largest = ilst_of_size(16777216);
  const Walked ok = walk(largest);
  EXPECT_TRUE(ok.status.ok()) << ok.status.error();
  EXPECT_TRUE(ok.state.ilst_seen);
  FakeStream over = ilst_of_size(16777217);
  EXPECT_EQ(walk(over).status.error(), kOneIlst);
}

TEST(mp4_walk, AtMost65536HeadersAreRead) {
  Bytes boxes;
  // 65536 empty free boxes of 8 bytes each make 524288 bytes, and box_count reaches exactly 65536.
  for (int i = 0; i < 65536; ++i) {
    const Bytes free = box("free", {});
    boxes.insert(boxes.end(), free.begin(), free.end());
  }
  const Walked all = walk(boxes);
  EXPECT_TRUE(all.status.ok()) << all.status.error();
  EXPECT_EQ(all.state.box_count, 65536u);
  const Bytes one_more = concat({boxes, box("free", {})});
  // A single extra header is enough to fail.
  EXPECT_EQ(walk(one_more).status.error(), kBoxBounds);
}

TEST(mp4_walk, ReadsOnlyHeadersAndPrefixes) {
  // The 5000-byte cover payload far exceeds the 200-byte read budget checked below, so the walk
  // must skip it rather than read it.
  const Bytes file = m4a_with_items(concat({kTitle, box("covr", data_box(13, Bytes(5000, 0xAB)))}));
  FakeStream fake(file);
  const Walked out = walk(fake);
  ASSERT_TRUE(out.status.ok()) << out.status.error();
  std::uint64_t read = 0;
  for (const auto& call : fake.calls()) {
    if (call.op == 0) read += call.len;
    // Only operation codes 0, 2 and 3 may appear, and only code 0 calls count toward the bytes
    // read.
    EXPECT_TRUE(call.op == 0 || call.op == 2 || call.op == 3) << test::show(call);
  }
  EXPECT_LT(read, 200u);
}

TEST(mp4_walk, StreamFailuresEndTheWalkWithTheStreamsMessage) {
  FakeStream fake(m4a_with_items(kTitle));
  fake.script = [](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
    // Fails operation code 2 only at offsets past 20, so the walk gets through its first headers
    // before the stream errors.
    if (call.op == 2 && call.offset > 20) return -1;
    return std::nullopt;
  };
  EXPECT_EQ(walk(fake).status.error(), stream::kStreamFailed);
}

}  // namespace
}  // namespace tesk::ilst
