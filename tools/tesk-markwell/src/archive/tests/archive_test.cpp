/*
 * Tests the PRIV archive helpers against frames built from the test's own bytes. frame_of sets id,
 * body, flags and the stored v2.3 or v2.4 bytes. body_of strips a 10-byte frame header so that a
 * built archive can be fed back as a PRIV frame. The checks cover the exact archived bytes, the
 * refusal to wrap twice, which PRIV bodies count as archives, restoring only for the stored
 * version and only for exactly one strictly walked frame, and the source-tag body.
 */
#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "id3_fixture.hpp"
#include "support.hpp"

namespace tesk::archive {
namespace {

using namespace test::id3fx;
using test::Bytes;
using test::bytes_of;
using test::hex;
using test::to_hex;

const Bytes kOriginalPrefix = concat({bytes_of("org.tesk.tonewright.id3.original"), Bytes{0}, bytes_of("TTW1")});

// A frame as a walk would hand it over, built from the test's own bytes.
id3::Id3Frame frame_of(std::string_view id, const Bytes& body, int version, std::uint8_t status = 0,
                       std::uint8_t format = 0) {
  id3::Id3Frame f;
  f.id = std::string(id);
  f.body = body;
  f.flags = {status, format};
  // The stored bytes come from the same version's frame builder, so raw matches what a walk would
  // keep.
  f.set_raw(id3::view(version == 4 ? v24_frame(id, body, status, format) : v23_frame(id, body, status, format)));
  return f;
}

id3::Id3Frame priv_of(const Bytes& body, int version) { return frame_of("PRIV", body, version); }

// The body of a PRIV frame of the given tag version.
Bytes body_of(const Bytes& priv) { return Bytes(priv.begin() + 10, priv.end()); }

TEST(OriginalArchive, WrapsTheFrameAsStoredWithItsVersionByte) {
  ASSERT_EQ(kOriginalPrefix.size(), 37u);
  const auto title = frame_of("TIT2", Bytes(200, 'a'), 3);  // 200 bytes: v2.3 size 00 00 00 C8
  const Bytes archived = build_original_archive_frame(title, 3, 4);
  const Bytes expected_body = concat({kOriginalPrefix, Bytes{3}, title.raw()});
  EXPECT_EQ(to_hex(archived), to_hex(v24_frame("PRIV", expected_body)));
  // 48 = 10-byte PRIV header + 37-byte prefix + 1 version byte.
  EXPECT_EQ(archived.size(), title.raw().size() + 48);
  EXPECT_EQ(to_hex(Bytes(archived.begin() + 4, archived.begin() + 8)), "00 00 01 78");  // 38 + 210 = 248, syncsafe
}

TEST(OriginalArchive, IsNeverWrappedTwice) {
  const auto title = frame_of("TIT2", latin1_text("Song"), 3);
  const Bytes first = build_original_archive_frame(title, 3, 4);
  // Re-archiving the archive's own body, now a v2.4 PRIV converted to v2.3, changes only the frame
  // header.
  const auto again = build_original_archive_frame(priv_of(body_of(first), 4), 4, 3);
  EXPECT_EQ(to_hex(again), to_hex(v23_frame("PRIV", body_of(first))));

  // A bare 37-byte prefix counts as an archive too: kept unchanged, never restored.
  const auto bare = priv_of(kOriginalPrefix, 3);
  EXPECT_EQ(build_original_archive_frame(bare, 3, 4), v24_frame("PRIV", kOriginalPrefix));
  EXPECT_FALSE(restore_original_archive(bare, 3));
}

TEST(OriginalArchive, OtherPrivFramesAndFlaggedFramesAreArchivedLikeAnyFrame) {
  const auto other_owner = priv_of(concat({bytes_of("com.example"), Bytes{0}, bytes_of("TTW1"), Bytes{3}}), 4);
  // The mark reads TTW2 instead of TTW1, so the prefix does not match.
  const auto other_mark = priv_of(concat({bytes_of("org.tesk.tonewright.id3.original"), Bytes{0}, bytes_of("TTW2x")}), 4);
  // A format flag turns an otherwise valid archive into an ordinary frame to wrap.
  const auto flagged_prefix = frame_of("PRIV", concat({kOriginalPrefix, Bytes{4}}), 4, 0, 0x40);
  const auto flagged = frame_of("APIC", hex("00 11 22"), 4, 0x20, 0x0C);
  for (const auto* frame : {&other_owner, &other_mark, &flagged_prefix, &flagged}) {
    SCOPED_TRACE(frame->id);
    // Each frame is wrapped with version byte 4 and its raw bytes, like any non-archive frame.
    EXPECT_EQ(build_original_archive_frame(*frame, 4, 3),
              v23_frame("PRIV", concat({kOriginalPrefix, Bytes{4}, frame->raw()})));
  }
}

TEST(OriginalArchive, RestoresTheExactStoredFrameOnlyForItsVersion) {
  const auto title = frame_of("TIT2", hex("01 FF FE 41 00"), 3);
  const auto archive = priv_of(body_of(build_original_archive_frame(title, 3, 4)), 4);
  auto restored = restore_original_archive(archive, 3);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->id, "TIT2");
  EXPECT_EQ(to_hex(restored->raw()), to_hex(title.raw()));
  EXPECT_EQ(restored->body, title.body);
  // The stored version byte is 3, so a request for version 4 restores nothing.
  EXPECT_FALSE(restore_original_archive(archive, 4));

  // A flagged picture walks, so it restores with its flags.
  const auto picture = frame_of("APIC", hex("00 69 6D 61 67 65 2F 70 6E 67 00 03 00 01"), 4, 0x20, 0);
  auto restored_picture = restore_original_archive(priv_of(concat({kOriginalPrefix, Bytes{4}, picture.raw()}), 3), 4);
  ASSERT_TRUE(restored_picture);
  EXPECT_EQ(restored_picture->raw(), picture.raw());
}

TEST(OriginalArchive, RestoreNeedsExactlyOneStrictlyWalkedFrame) {
  const Bytes one = v23_frame("TIT2", latin1_text("A"));
  const Bytes two = concat({one, v23_frame("TPE1", latin1_text("B"))});
  struct Row {
    const char* name;
    id3::Id3Frame frame;
    bool restores;
  };
  // Trailing zeros are accepted, while padding alone yields no frame. The flagged v2.3 title is
  // refused by the walk. The flagged archive and PRIX fail the PRIV check before any walk.
  const Row rows[] = {
      {"one frame", priv_of(concat({kOriginalPrefix, Bytes{3}, one}), 4), true},
      {"one frame and padding", priv_of(concat({kOriginalPrefix, Bytes{3}, one, Bytes(3, 0)}), 4), true},
      {"two frames", priv_of(concat({kOriginalPrefix, Bytes{3}, two}), 4), false},
      {"padding only", priv_of(concat({kOriginalPrefix, Bytes{3}, Bytes(4, 0)}), 4), false},
      {"truncated frame", priv_of(concat({kOriginalPrefix, Bytes{3}, Bytes(one.begin(), one.end() - 1)}), 4), false},
      {"flagged title", priv_of(concat({kOriginalPrefix, Bytes{3}, v23_frame("TIT2", latin1_text("A"), 0, 0x40)}), 4),
       false},
      {"flagged archive", frame_of("PRIV", concat({kOriginalPrefix, Bytes{3}, one}), 4, 0, 0x40), false},
      {"other identifier", frame_of("PRIX", concat({kOriginalPrefix, Bytes{3}, one}), 4), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(restore_original_archive(row.frame, 3).has_value(), row.restores);
  }
}

TEST(SourceArchive, HoldsTheCompleteSourceTagWithoutVersionByte) {
  // A v2.2 tag: the source archive copies it whole, whatever its version.
  const Bytes source = tag(2, 0, v22_frame("TT2", latin1_text("Song")));
  const Bytes expected_body = concat({bytes_of("org.tesk.tonewright.id3.source"), Bytes{0}, bytes_of("TTW1"), source});
  EXPECT_EQ(kSourcePrefixLength, 35u);
  EXPECT_EQ(build_source_archive_body(id3::view(source)), expected_body);
  EXPECT_EQ(to_hex(build_source_archive_frame(id3::view(source), 4)), to_hex(v24_frame("PRIV", expected_body)));
  EXPECT_EQ(to_hex(build_source_archive_frame(id3::view(source), 3)), to_hex(v23_frame("PRIV", expected_body)));
}

}  // namespace
}  // namespace tesk::archive
