/*
 * Tests the ZIP package check against archives hand-built with zip_builder.hpp, archives written
 * by python3's zipfile module, and real files on disk. One table pairs each malformed archive with
 * the exact message check_zip_package must return. The accepted cases must each return "ok".
 * Helpers start from a valid MP3+CDG pair and then change one member, or patch the built bytes at
 * the offsets the builder recorded, so each case breaks a single field. Further tests check which
 * pair is chosen and the spans recorded, use a recording source to confirm that only metadata
 * ranges are read, and check that links, FIFOs, folders and oversized files are refused before
 * their bytes are read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "main/zip_package.hpp"
#include "regular_file/regular_file.hpp"
#include "support.hpp"
#include "zip_builder.hpp"

namespace tesk::indexer {
namespace {

using test::build_zip;
using test::BuildMember;
using test::BuiltZip;
using test::Descriptor;
using test::member;
using test::put16;
using test::put32;
using test::ZipBytes;

// One message covers a symlink, a FIFO and a folder; it is also handed to open_regular_file as its
// refusal text.
constexpr const char* kRefusal = "ZIP must be a regular non-symlink file";

// "ok" or the check's message.
std::string check(const ZipBytes& archive) {
  // The check reads the vector in memory through the same PackageSource interface it uses for
  // files.
  MemoryPackageSource source(archive);
  auto package = check_zip_package(source);
  return package.ok() ? "ok" : package.error();
}

// The smallest archive the check accepts: one stem with .mp3 and .cdg members, 64 made-up bytes
// each.
std::vector<BuildMember> pair(const std::string& stem = "song") { return {member(stem + ".mp3"), member(stem + ".cdg")}; }

// Takes the members by value, so the caller's list is untouched; the change hits only the member
// at index which, the first by default.
std::vector<BuildMember> with(std::vector<BuildMember> members, const std::function<void(BuildMember&)>& change,
                              std::size_t which = 0) {
  change(members[which]);
  return members;
}

ZipBytes archive_of(std::vector<BuildMember> members, const std::string& comment = "") {
  return build_zip(members, comment).bytes;
}

// The whole archive with one change made to its bytes.
ZipBytes patched(const std::vector<BuildMember>& members, const std::function<void(BuiltZip&)>& change) {
  // Building first exposes the builder's offsets, so the change can poke a field of a given record
  // directly instead of rebuilding.
  BuiltZip zip = build_zip(members);
  change(zip);
  return zip.bytes;
}

// Central directory field offsets.
constexpr std::size_t kCentralFlags = 8, kCentralMethod = 10, kCentralCompressed = 20, kCentralUncompressed = 24,
                      kCentralCommentLength = 32, kCentralDisk = 34, kCentralOffset = 42;
// Local header field offsets.
constexpr std::size_t kLocalMethod = 8, kLocalCrc = 14;
// End record field offsets.
constexpr std::size_t kEndDisk = 4, kEndEntriesHere = 8, kEndEntries = 10;

// One refused archive: a label printed when the test fails, the bytes, and the exact message
// expected.
struct FailureCase {
  const char* what;
  ZipBytes archive;
  std::string message;
};

std::vector<FailureCase> failure_cases() {
  std::vector<FailureCase> cases;
  // Captures cases by reference and moves the archive in, so each case's bytes are built once.
  const auto add = [&](const char* what, ZipBytes archive, std::string message) {
    cases.push_back({what, std::move(archive), std::move(message)});
  };
  // The builder's end record is 22 bytes (signature, four 16-bit counts, two 32-bit words, comment
  // length), so 21 bytes cannot hold one.
  add("21 bytes", ZipBytes(21, 0), "ZIP size exceeds bounds");
  {
    // The comment "abc" is 3 bytes; after the push the tail holds 4, so the end record no longer
    // sits where its comment length puts it.
    ZipBytes archive = archive_of(pair(), "abc");
    archive.push_back('d');  // the comment length now falls one byte short of the tail
    add("comment one byte short", archive, "ZIP end record is missing or truncated");
  }
  add("no end record", ZipBytes(100, 0), "ZIP end record is missing or truncated");
  add("disk number", patched(pair(), [](BuiltZip& z) { put16(z.bytes, z.end_offset + kEndDisk, 1); }),
      "Split/ZIP64 archive is unsupported");
  add("entries on this disk differ",
      patched(pair(), [](BuiltZip& z) { put16(z.bytes, z.end_offset + kEndEntriesHere, 1); }),
      "Split/ZIP64 archive is unsupported");
  // Both counts at 0xFFFF are the ZIP64 marker value, so a genuine two-entry archive is taken as
  // ZIP64.
  add("entry count 0xFFFF", patched(pair(), [](BuiltZip& z) {
        put16(z.bytes, z.end_offset + kEndEntriesHere, 0xFFFF);
        put16(z.bytes, z.end_offset + kEndEntries, 0xFFFF);
      }),
      "Split/ZIP64 archive is unsupported");
  // An archive of one member and one of none both fail on directory geometry, before any pair is
  // looked for.
  add("one entry", archive_of({member("song.mp3")}), "Invalid ZIP end-record directory geometry");
  add("empty end record", archive_of({}), "Invalid ZIP end-record directory geometry");
  add("bytes between directory and end record", patched(pair(), [](BuiltZip& z) {
        // One byte pushed in at end_offset moves the end record, so the directory offset plus size
        // it records stops one byte short of it.
        z.bytes.insert(z.bytes.begin() + static_cast<std::ptrdiff_t>(z.end_offset), 0);
      }),
      "Invalid ZIP end-record directory geometry");
  // Only the first byte of the second entry's signature changes; the first entry is intact.
  add("directory signature", patched(pair(), [](BuiltZip& z) { z.bytes[z.central_offsets[1]] = 'X'; }),
      "Invalid ZIP directory signature/count");
  add("entry runs past the directory",
      patched(pair(), [](BuiltZip& z) { put16(z.bytes, z.central_offsets[1] + kCentralCommentLength, 5); }),
      "Truncated ZIP directory entry");
  // Three bytes cannot hold the 4-byte id and size header that each extra block starts with.
  add("extra field of 3 bytes", archive_of(with(pair(), [](BuildMember& m) { m.central_extra = {1, 2, 3}; })),
      "Truncated ZIP extra field");
  add("ZIP64 extra", archive_of(with(pair(), [](BuildMember& m) { m.central_extra = test::extra_block(1, ZipBytes(8)); })),
      "ZIP64 extra field is unsupported");
  add("extra payload past the field", archive_of(with(pair(), [](BuildMember& m) {
        m.central_extra = test::extra_block(0x5455, ZipBytes(5));
        // Byte 2 is the low byte of the block's size field; it now claims 9 payload bytes where
        // only 5 follow.
        m.central_extra[2] = 9;
      })),
      "Truncated ZIP extra field payload");
  add("encrypted", archive_of(with(pair(), [](BuildMember& m) { m.flags = 1; })),
      "Unsupported ZIP method/flags/disk/ZIP64");
  // Flag 2 sits on a stored member here; the accepted deflate case further down carries the same
  // bit with method 8.
  add("deflate bit on a stored member", archive_of(with(pair(), [](BuildMember& m) { m.flags = 2; })),
      "Unsupported ZIP method/flags/disk/ZIP64");
  add("method 12", archive_of(with(pair(), [](BuildMember& m) { m.method = 12; })),
      "Unsupported ZIP method/flags/disk/ZIP64");
  add("version needed 45", archive_of(with(pair(), [](BuildMember& m) { m.version_needed = 45; })),
      "Unsupported ZIP method/flags/disk/ZIP64");
  // The disk field is patched in the first central entry only, so the end record still looks
  // single-disk.
  add("disk number start",
      patched(pair(), [](BuiltZip& z) { put16(z.bytes, z.central_offsets[0] + kCentralDisk, 1); }),
      "Unsupported ZIP method/flags/disk/ZIP64");
  add("size 0xFFFFFFFF", archive_of(with(pair(), [](BuildMember& m) {
        // Method 8 lets the sizes differ without the stored-size rule applying, so only the
        // 0xFFFFFFFF value is at fault.
        m.method = 8;
        m.uncompressed_size = 0xFFFFFFFF;
      })),
      "Unsupported ZIP method/flags/disk/ZIP64");
  // Each bad name rides beside a valid pair, so the name alone must cause the refusal.
  for (const char* name : {"/x.mp3", "c:x.mp3", "a\\b.mp3"}) {
    add(name, archive_of({member(name), member("song.mp3"), member("song.cdg")}), "Unsafe ZIP member name");
  }
  // The length argument keeps the NUL; built from a plain literal, the name would end at it.
  add("NUL in a name", archive_of({member(std::string("x\0y", 3)), member("song.mp3"), member("song.cdg")}),
      "Unsafe ZIP member name");
  add("name of 1,025 bytes", archive_of({member(std::string(1025, 'n')), member("song.mp3"), member("song.cdg")}),
      "Unsafe ZIP member name");
  add("invalid UTF-8", archive_of(with(pair(), [](BuildMember& m) {
        // 0xFF never occurs in UTF-8, and flag 0x800 declares the names to be UTF-8.
        m.name = "so\xFFng.mp3";
        m.flags = 0x800;
      })),
      "Invalid ZIP filename encoding");
  // The same non-ASCII bytes the UTF-8 cases use, but without flag 0x800, so their encoding is
  // left undeclared.
  add("legacy name", archive_of(with(pair(), [](BuildMember& m) { m.name = "caf\xC3\xA9.mp3"; })),
      "Legacy ZIP filenames require explicit decoding");
  for (const char* name : {"../x.mp3", "a/./b.cdg", "dir//x", "x.mp3 ", "x.", "dir//", "a/\x01.mp3", "a\x7F"}) {
    // Size 0 keeps "dir//" from tripping the nonempty-folder rule, so the path component is what
    // fails.
    add(name, archive_of({member(name, 0), member("song.mp3"), member("song.cdg")}), "Unsafe ZIP path component");
  }
  // The names differ only in letter case, so they fold to one identity.
  add("Song.mp3 beside SONG.mp3", archive_of({member("Song.mp3"), member("SONG.mp3"), member("song.cdg")}),
      "Duplicate ZIP member identity");
  {
    std::vector<BuildMember> members = {member("caf\xC3\xA9.mp3"), member("cafe\xCC\x81.mp3"), member("song.cdg")};
    // Flag 0x800 on every member makes both names UTF-8; their bytes differ, yet the check counts
    // them as one identity.
    for (BuildMember& m : members) m.flags = 0x800;
    add("composed beside decomposed", archive_of(members), "Duplicate ZIP member identity");
  }
  {
    std::vector<BuildMember> members = pair();
    members.push_back(member("notes.txt"));
    // notes.txt's central entry points at offset 0, which is song.mp3's local header, so two
    // entries share one record.
    members.back().directory_only_at = 0;
    add("two entries at one local header", archive_of(members), "Duplicate ZIP member identity");
  }
  add("symlink member", archive_of(with(pair(), [](BuildMember& m) { m.external_attributes = 0xA1FF0000; })),
      "ZIP symlink or special member is unsupported");
  add("folder typed file", archive_of(with(pair(), [](BuildMember& m) { m.external_attributes = 0x41ED0000; })),
      "ZIP symlink or special member is unsupported");
  // The name ends in a slash while the attributes given are those used by the accepted
  // regular-file case.
  add("regular-typed folder", archive_of(with({member("dir/", 0), member("song.mp3"), member("song.cdg")},
                                             [](BuildMember& m) { m.external_attributes = 0x81A40000; })),
      "ZIP symlink or special member is unsupported");
  add("member data runs into the directory", patched(pair(), [](BuiltZip& z) {
        // Method 8 frees the sizes from the stored rule; a compressed size of 200 from a 64-byte
        // member runs past its data into the directory.
        put16(z.bytes, z.central_offsets[1] + kCentralMethod, 8);
        put16(z.bytes, z.central_offsets[1] + kCentralCompressed, 200);
      }),
      "ZIP member extent overlaps directory");
  // A stored member (method 0) whose declared size of 65 differs from its 64 data bytes.
  add("stored sizes differ", archive_of(with(pair(), [](BuildMember& m) { m.uncompressed_size = 65; })),
      "Stored ZIP size mismatch");
  {
    std::vector<BuildMember> members = pair();
    members.push_back(member("big.txt"));
    members.back().method = 8;
    // With the pair's 64 + 64 bytes the expanded total is 536,870,785 + 128 = 536,870,913, one
    // over the 536,870,912 that the sparse-file test lets through.
    members.back().uncompressed_size = 536'870'913 - 128;
    add("expanded total", archive_of(members), "ZIP expanded size exceeds limit");
  }
  // A folder name carrying one byte of data.
  add("nonempty folder", archive_of({member("dir/", 1), member("song.mp3"), member("song.cdg")}),
      "Nonempty ZIP directory member");
  // The empty song.mp3 is refused although other.mp3 and other.cdg already form a pair.
  add("empty song.mp3 beside a pair", archive_of({member("other.mp3"), member("other.cdg"), member("song.mp3", 0)}),
      "Empty karaoke ZIP member");
  add("fewer entries counted than written", patched({member("song.mp3"), member("song.cdg"), member("x.txt")},
                                                    [](BuiltZip& z) {
                                                      // Three entries are written but both counts say 2,
                                                      // while the recorded directory size still spans all
                                                      // three.
                                                      put16(z.bytes, z.end_offset + kEndEntriesHere, 2);
                                                      put16(z.bytes, z.end_offset + kEndEntries, 2);
                                                    }),
      "ZIP directory count/size mismatch");
  // The stems match but the folders differ, so no pair forms.
  add("stems in different folders", archive_of({member("a/song.mp3"), member("b/song.cdg")}),
      "ZIP has no matched MP3/CDG pair");
  add("no karaoke members", archive_of({member("a.txt"), member("b.txt")}), "ZIP has no matched MP3/CDG pair");
  {
    std::vector<BuildMember> members = pair("one");
    // Two complete pairs, one and two, leave no single pair to choose.
    for (BuildMember& m : pair("two")) members.push_back(m);
    add("two pairs", archive_of(members), "Ambiguous MP3+G ZIP pairs");
  }
  add("audio over 256 MiB", archive_of(with(pair(), [](BuildMember& m) {
        m.method = 8;
        // 268,435,457 is 256 × 1,048,576 + 1, one byte over the audio limit.
        m.uncompressed_size = 268'435'457;
      })),
      "ZIP audio exceeds the 256 MiB playback input limit");
  add("graphics over 64 MiB", archive_of(with(
                                  pair(),
                                  [](BuildMember& m) {
                                    m.method = 8;
                                    // 67,108,865 is 64 × 1,048,576 + 1, set on member 1, the .cdg.
                                    m.uncompressed_size = 67'108'865;
                                  },
                                  1)),
      "ZIP graphics exceeds the 64 MiB CDG input limit");
  add("local signature", patched(pair(), [](BuiltZip& z) { z.bytes[z.local_offsets[1]] = 'X'; }),
      "ZIP local header disagrees with directory");
  // The local header says method 8 while the directory keeps 0.
  add("local method", patched(pair(), [](BuiltZip& z) { put16(z.bytes, z.local_offsets[0] + kLocalMethod, 8); }),
      "ZIP local header disagrees with directory");
  // Only the central flags change; the local header keeps 0, so the two disagree.
  add("local flags", patched(pair(), [](BuiltZip& z) { put16(z.bytes, z.central_offsets[0] + kCentralFlags, 0x800); }),
      "ZIP local header disagrees with directory");
  // One byte longer than the central name; a same-length difference (case below) gives the
  // filename message instead of this geometry one.
  add("local name length differs", archive_of(with(pair(), [](BuildMember& m) { m.local_name = "song.mp3x"; })),
      "ZIP local member geometry exceeds data region");
  {
    std::vector<BuildMember> members = pair();
    for (int i = 0; i < 129; ++i) {
      members.push_back(member("pad" + std::to_string(i) + ".txt", 0));
      // Each block is 4 + 65,531 = 65,535 bytes; 129 of them make 8,454,015 bytes, over 8 ×
      // 1,048,576 = 8,388,608, where 128 would make 8,388,480 and stay under.
      members.back().local_extra = test::extra_block(0x9999, ZipBytes(65'531));
    }
    add("local extra fields over 8 MiB", archive_of(members), "ZIP local extra fields exceed metadata limit");
  }
  add("local extra of 3 bytes", archive_of(with(pair(), [](BuildMember& m) { m.local_extra = {1, 2, 3}; })),
      "Truncated ZIP extra field");
  // Id 1 is the ZIP64 block, this time found in the local header.
  add("local ZIP64 extra",
      archive_of(with(pair(), [](BuildMember& m) { m.local_extra = test::extra_block(1, ZipBytes(16)); })),
      "ZIP64 extra field is unsupported");
  add("local extra payload past the field", archive_of(with(pair(), [](BuildMember& m) {
        m.local_extra = test::extra_block(0x5455, ZipBytes(5));
        // The size field claims 6 payload bytes where only 5 follow.
        m.local_extra[2] = 6;
      })),
      "Truncated ZIP extra field payload");
  // Same length as "song.mp3" but a different case, so geometry holds and only the name comparison
  // fails.
  add("local name differs", archive_of(with(pair(), [](BuildMember& m) { m.local_name = "SONG.mp3"; })),
      "ZIP local filename disagrees with directory");
  // No descriptor here, so the local CRC must equal the directory's.
  add("local CRC differs", patched(pair(), [](BuiltZip& z) { put32(z.bytes, z.local_offsets[0] + kLocalCrc, 7); }),
      "ZIP local sizes/CRC disagree with directory");
  // With a descriptor the builder writes a zero CRC locally; 7 there conflicts with the directory.
  add("local CRC beside a descriptor", patched(with(pair(), [](BuildMember& m) { m.descriptor = Descriptor::signed_form; }),
                                               [](BuiltZip& z) { put32(z.bytes, z.local_offsets[0] + kLocalCrc, 7); }),
      "ZIP descriptor local fields disagree with directory");
  add("descriptor of 11 bytes before the directory", archive_of(with(
                                                         pair(),
                                                         [](BuildMember& m) {
                                                           // Twelve bytes of unsigned descriptor are cut to 11
                                                           // on the last member, so the directory begins before
                                                           // the descriptor ends.
                                                           m.descriptor = Descriptor::unsigned_form;
                                                           m.descriptor_bytes_kept = 11;
                                                         },
                                                         1)),
      "Truncated ZIP data descriptor");
  // The first member's signed descriptor with a wrong CRC: tried as the unsigned form, its signature word is no CRC.
  add("descriptor values differ",
      patched(with(pair(), [](BuildMember& m) { m.descriptor = Descriptor::signed_form; }),
              [](BuiltZip& z) { put32(z.bytes, z.local_offsets[1] - 12, 9); }),
      "ZIP data descriptor disagrees with directory");
  // Fourteen bytes hold the 12-byte unsigned form but not the 16-byte signed one; read as
  // unsigned, its words do not match the directory, so the message is a disagreement, not
  // truncation.
  add("signed descriptor with 14 bytes before the directory", archive_of(with(
                                                                  pair(),
                                                                  [](BuildMember& m) {
                                                                    m.descriptor = Descriptor::signed_form;
                                                                    m.descriptor_bytes_kept = 14;
                                                                  },
                                                                  1)),
      "ZIP data descriptor disagrees with directory");
  {
    // song.cdg's local record lies inside notes.txt's data, where its directory entry points.
    const ZipBytes inner = archive_of({member("song.cdg")});
    BuildMember notes = member("notes.txt", 8);
    // 30 bytes of fixed local header, 8 for "song.cdg" and 64 of data: 102 bytes, the inner record
    // with its data.
    const std::size_t inner_record = 30 + 8 + 64;  // the inner archive's local header, name and data
    // notes.txt's data becomes its own 8 bytes followed by that whole inner record.
    notes.data.insert(notes.data.end(), inner.begin(), inner.begin() + inner_record);
    // member() derives data only from the name and size, so this song.cdg matches the copy inside
    // notes.txt.
    BuildMember cdg = member("song.cdg");
    // Directory-only members write no local bytes, so this build gives the same local offsets as
    // the final archive.
    const BuiltZip first = build_zip({member("song.mp3"), notes});
    // Past notes.txt's 30-byte header, its 9-byte name and its 8 own data bytes lies the inner
    // local header.
    cdg.directory_only_at = static_cast<std::uint32_t>(first.local_offsets[1] + 30 + 9 + 8);
    add("local header inside another member's data", archive_of({member("song.mp3"), notes, cdg}),
        "Overlapping ZIP members");
  }
  return cases;
}

TEST(ZipPackage, EachFailureHasItsSentence) {
  for (const FailureCase& c : failure_cases()) {
    // An empty archive would be refused for its size and hide the intended failure.
    ASSERT_FALSE(c.archive.empty()) << c.what;
    EXPECT_EQ(check(c.archive), c.message) << c.what;
  }
}

TEST(ZipPackage, HandBuiltBundlesThatAreAccepted) {
  struct Accepted {
    const char* what;
    std::vector<BuildMember> members;
    std::string comment;
  };
  // The pair plus notes, an unmatched intro.mp3 and a folder-typed "dir/"; the extra MP3 makes no
  // second pair.
  std::vector<BuildMember> extras = pair();
  extras.push_back(member("notes.txt"));
  extras.push_back(member("intro.mp3"));
  extras.push_back(member("dir/", 0));
  extras.back().external_attributes = 0x41ED0000;
  // A composed lower-case name and a decomposed upper-case one must fold to one stem, across
  // extensions in different case too.
  std::vector<BuildMember> utf8 = {member("caf\xC3\xA9.mp3"), member("CAFE\xCC\x81.CDG")};
  for (BuildMember& m : utf8) m.flags = 0x800;
  const Accepted cases[] = {
      {"pair", pair(), ""},
      {"stems fold alike", {member("Song.MP3"), member("song.cdg")}, ""},
      {"comment", pair(), "a comment"},
      {"notes, an unmatched MP3 and a folder", extras, ""},
      {"UTF-8 names folded alike", utf8, ""},
      {"signed descriptors", with(with(pair(), [](BuildMember& m) { m.descriptor = Descriptor::signed_form; }),
                                  [](BuildMember& m) { m.descriptor = Descriptor::signed_form; }, 1),
       ""},
      {"unsigned descriptor last", with(pair(), [](BuildMember& m) { m.descriptor = Descriptor::unsigned_form; }, 1),
       ""},
      {"signed descriptor with 16 bytes before the directory",
       with(pair(), [](BuildMember& m) { m.descriptor = Descriptor::signed_form; }, 1), ""},
      {"deflate flags and regular file type", with(pair(), [](BuildMember& m) {
         m.method = 8;
         // Flag 0x806 carries the UTF-8 bit plus bits 2 and 4; the bit 2 refused on a stored
         // member is accepted with method 8.
         m.flags = 0x806;
         // With method 8 the declared 1000 may differ from the 64 stored bytes.
         m.uncompressed_size = 1000;
         m.external_attributes = 0x81A40000;
       }),
       ""},
      {"extra blocks", with(pair(), [](BuildMember& m) {
         // Extra blocks with ids other than 1 and sizes that fit are passed over in both headers.
         m.central_extra = test::extra_block(0x5455, ZipBytes(5));
         m.local_extra = test::extra_block(0x7875, ZipBytes(11));
       }),
       ""},
  };
  for (const Accepted& c : cases) EXPECT_EQ(check(archive_of(c.members, c.comment)), "ok") << c.what;
}

TEST(ZipPackage, ChoosesThePairAndRecordsTouchingSpans) {
  // notes.txt comes first, so the pair sits at indexes 1 and 2, not 0 and 1.
  std::vector<BuildMember> members = {member("notes.txt"), member("Song.MP3", 100), member("song.cdg", 50)};
  members[2].descriptor = Descriptor::signed_form;
  const BuiltZip zip = build_zip(members);
  MemoryPackageSource source(zip.bytes);
  auto package = check_zip_package(source);
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(package->metadata.audio_member, 1u);
  EXPECT_EQ(package->metadata.cdg_member, 2u);
  EXPECT_EQ(package->metadata.members[1].name, "Song.MP3");
  ASSERT_EQ(package->spans.size(), 3u);
  // Each span runs from a member's local header to the next member's, with no gap between spans.
  EXPECT_EQ(package->spans[0].end, zip.local_offsets[1]);
  EXPECT_EQ(package->spans[1].end, zip.local_offsets[2]);
  EXPECT_EQ(package->spans[2].end, zip.directory_offset);  // data and the 16-byte descriptor
}

// The archive as the python3 zipfile module writes it.
TEST(ZipPackage, ArchivesWrittenByPythonAreAccepted) {
  // The script writes five archives: stored, deflated, UTF-8 names, and two written through a
  // stream without seek, which makes zipfile append data descriptors.
  test::TempDir dir;
  test::write_file(dir / "make.py", R"(import os, sys, zipfile
out = sys.argv[1]
mp3 = bytes(range(256)) * 40
cdg = bytes([9, 0, 0, 0]) * 600
def write(name, method, members):
    with zipfile.ZipFile(os.path.join(out, name), 'w', compression=method) as z:
        for n, d in members:
            z.writestr(n, d)
write('stored.zip', zipfile.ZIP_STORED, [('Song.MP3', mp3), ('song.cdg', cdg), ('notes.txt', b'notes'),
                                         ('intro.mp3', mp3), ('extras/', b'')])
write('deflated.zip', zipfile.ZIP_DEFLATED, [('Artist - Title.mp3', mp3), ('Artist - Title.cdg', cdg)])
write('utf8.zip', zipfile.ZIP_DEFLATED, [('Café/Chanson.mp3', mp3), ('Café/Chanson.cdg', cdg)])
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
for name, method in (('stream-stored.zip', zipfile.ZIP_STORED), ('stream-deflated.zip', zipfile.ZIP_DEFLATED)):
    with open(os.path.join(out, name), 'wb') as f:
        with zipfile.ZipFile(Unseekable(f), 'w', compression=method) as z:
            z.writestr('song.mp3', mp3)
            z.writestr('song.cdg', cdg)
)");
  // Both paths are single-quoted for the shell; a nonzero exit fails the test before any archive
  // is read.
  ASSERT_EQ(test::run("/usr/bin/python3 '" + (dir / "make.py").string() + "' '" + dir.path().string() + "'"), 0);
  for (const char* name : {"stored.zip", "deflated.zip", "utf8.zip", "stream-stored.zip", "stream-deflated.zip"}) {
    // These go through the file path, covering the file checks as well as the archive check.
    const Status status = read_zip_package((dir / name).string());
    EXPECT_TRUE(status.ok()) << name << ": " << status.error();
  }
  for (const char* name : {"stream-stored.zip", "stream-deflated.zip"}) {
    const ZipBytes bytes = test::read_file(dir / name);
    MemoryPackageSource source(bytes);
    auto package = check_zip_package(source);
    ASSERT_TRUE(package.ok()) << name;
    for (std::size_t i = 0; i < package->metadata.members.size(); ++i) {
      const zip::ZipMember& m = package->metadata.members[i];
      // Each member from the unseekable stream must carry the data-descriptor flag.
      EXPECT_NE(m.flags & zip::kFlagDataDescriptor, 0) << name;
      // The span ends behind a signed descriptor, whose signature word sits 16 bytes before its end.
      const std::size_t descriptor = package->spans[i].end - 16;
      // The signature bytes confirm the signed form of the descriptor.
      EXPECT_EQ(std::memcmp(bytes.data() + descriptor, "PK\x07\x08", 4), 0) << name;
    }
  }
  const ZipBytes utf8 = test::read_file(dir / "utf8.zip");
  MemoryPackageSource source(utf8);
  auto package = check_zip_package(source);
  ASSERT_TRUE(package.ok());
  // The chosen audio member's name keeps its folder and the UTF-8 bytes of the name.
  EXPECT_EQ(package->metadata.members[package->metadata.audio_member].name, "Café/Chanson.mp3");
  EXPECT_NE(package->metadata.members[0].flags & 0x800, 0);
}

// Reads the bytes of an archive and keeps a list of every read.
class RecordingSource : public PackageSource {
 public:
  // Wraps a memory source and only adds the record of reads.
  explicit RecordingSource(const ZipBytes& bytes) : memory_(bytes) {}
  std::uint64_t size() const override { return memory_.size(); }
  Result<Bytes> read_at(std::uint64_t offset, std::uint64_t length) override {
    // Each read is stored as the half-open range [offset, offset + length), before the inner
    // source checks it.
    reads.push_back({offset, offset + length});
    return memory_.read_at(offset, length);
  }
  std::vector<zip::MemberSpan> reads;

 private:
  MemoryPackageSource memory_;
};

TEST(ZipPackage, OnlyMetadataIsRead) {
  std::vector<BuildMember> members = {member("song.mp3", 4000), member("song.cdg", 3000), member("notes.txt", 500)};
  members[0].local_extra = test::extra_block(0x7875, ZipBytes(11));
  members[1].descriptor = Descriptor::signed_form;
  members[2].descriptor = Descriptor::unsigned_form;
  BuiltZip zip = build_zip(members, "comment");
  // Member data overwritten with garbage of the same length changes nothing.
  std::vector<zip::MemberSpan> data;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A local record is 30 fixed bytes, then the name and the local extra field, then the data.
    const std::size_t start = zip.local_offsets[i] + 30 + members[i].name.size() + members[i].local_extra.size();
    data.push_back({start, start + members[i].data.size()});
    // Overwriting the data keeps lengths and offsets, so only reads of member data could notice.
    for (std::size_t at = start; at < start + members[i].data.size(); ++at) zip.bytes[at] = static_cast<std::uint8_t>(at * 131 + 17);
  }
  RecordingSource source(zip.bytes);
  auto package = check_zip_package(source);
  ASSERT_TRUE(package.ok()) << package.error();

  std::vector<zip::MemberSpan> allowed;
  const std::uint64_t size = zip.bytes.size();
  // 65,557 is the 22-byte end record plus the largest 16-bit comment, 65,535; min starts the
  // window at 0 for this small archive.
  allowed.push_back({size - std::min<std::uint64_t>(size, 65'557), size});  // the end window
  allowed.push_back({zip.directory_offset, zip.end_offset});              // the directory
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::uint64_t local = zip.local_offsets[i];
    const std::uint64_t name_end = local + 30 + members[i].name.size();
    allowed.push_back({local, local + 30});                                    // the local header
    allowed.push_back({local + 30, name_end});                                 // the local name
    allowed.push_back({name_end, name_end + members[i].local_extra.size()});   // the local extra field
    if (members[i].descriptor != Descriptor::none) {
      // Data's end is where the descriptor begins.
      const std::uint64_t at = data[i].end;
      // The read is clipped at the directory; for notes.txt's 12-byte unsigned descriptor at+16
      // passes the directory and the range is cut to 12 bytes.
      allowed.push_back({at, std::min<std::uint64_t>(at + 16, zip.directory_offset)});  // the descriptor
    }
  }
  ASSERT_FALSE(source.reads.empty());
  for (std::size_t r = 0; r < source.reads.size(); ++r) {
    const zip::MemberSpan& read = source.reads[r];
    // The first read must be exactly the end window; every later one must equal one of the other
    // allowed ranges.
    const bool expected = r == 0 ? read.start == allowed[0].start && read.end == allowed[0].end
                                 : std::any_of(allowed.begin() + 1, allowed.end(), [&](const zip::MemberSpan& a) {
                                     return read.start == a.start && read.end == a.end;
                                   });
    EXPECT_TRUE(expected) << "read " << r << ": " << read.start << ".." << read.end;
    // Apart from the end window, which covers this small archive whole, no read touches member data.
    if (r == 0) continue;
    for (const zip::MemberSpan& d : data) {
      // Zero-length reads, such as of an empty local extra field, count as touching nothing.
      EXPECT_TRUE(read.end <= d.start || read.start >= d.end || read.start == read.end)
          << "read " << read.start << ".." << read.end;
    }
  }
  // 2 + 3 × 3 + 2 = 13: the end window and directory, header, name and extra for each of three
  // members, and the two descriptors.
  EXPECT_EQ(source.reads.size(), 2 + 3 * members.size() + 2);
}

TEST(ZipPackage, FileChecksRefuseLinksFifosAndHugeFilesAtOnce) {
  test::TempDir dir;
  test::write_file(dir / "real.zip", archive_of(pair()));
  ASSERT_TRUE(read_zip_package((dir / "real.zip").string()).ok());
  // The link's target is a valid archive, so refusing it depends on the link alone.
  std::filesystem::create_symlink(dir / "real.zip", dir / "x.zip");
  EXPECT_EQ(read_zip_package((dir / "x.zip").string()).error(), kRefusal);
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  // Opening a FIFO for reading with no writer blocks, so refusing within 5 seconds shows the FIFO
  // is never read.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_zip_package((dir / "fifo.zip").string()).error(), kRefusal);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::filesystem::create_directory(dir / "folder.zip");
  EXPECT_EQ(read_zip_package((dir / "folder.zip").string()).error(), kRefusal);
  // Sparse: no byte is read before the size is refused.
  const auto huge = dir / "huge.zip";
  test::write_file(huge, "");
  // Resizing makes a sparse file, one byte over 536,870,912, refused on size alone.
  std::filesystem::resize_file(huge, 536'870'913);
  EXPECT_EQ(read_zip_package(huge.string()).error(), "ZIP size exceeds bounds");
  std::filesystem::resize_file(huge, 536'870'912);
  // At exactly 536,870,912 the size passes; the zero-filled file then has no end record.
  EXPECT_EQ(read_zip_package(huge.string()).error(), "ZIP end record is missing or truncated");
  // A missing file reports the system's text for ENOENT, not a ZIP message.
  EXPECT_EQ(read_zip_package((dir / "missing.zip").string()).error(), std::strerror(ENOENT));
}

TEST(ZipPackage, BoundedReadsRefuseBeforeTouchingTheFile) {
  test::TempDir dir;
  test::write_file(dir / "a.bin", "0123456789");
  // The refusal text here is only what a non-regular file would be told.
  auto file = core::open_regular_file((dir / "a.bin").string(), kRefusal);
  ASSERT_TRUE(file.ok());
  const int fd = file->descriptor.get();
  // The arguments are the descriptor, offset, length and the bound the file must stay within; 2 +
  // 3 = 5 fits within 10.
  auto read = read_bounded_at(fd, 2, 3, 10);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(test::text_of(*read), "234");
  // 8 + 3 = 11 passes the bound of 10.
  EXPECT_EQ(read_bounded_at(fd, 8, 3, 10).error(), "ZIP read exceeds bounds");
  // An offset past the bound is refused even for zero bytes.
  EXPECT_EQ(read_bounded_at(fd, 11, 0, 10).error(), "ZIP read exceeds bounds");
  EXPECT_EQ(read_bounded_at(fd, 0, UINT64_MAX, 10).error(), "ZIP read exceeds bounds");
  // Offset 0 and length 3 fit within 10, so the bad descriptor reaches the read and EBADF comes
  // back.
  EXPECT_EQ(read_bounded_at(-1, 0, 3, 10).error(), std::strerror(EBADF));
  // A zero-length read exactly at the bound is allowed.
  EXPECT_TRUE(read_bounded_at(fd, 10, 0, 10).ok());
  // A file shorter than the bound the caller believed in.
  EXPECT_FALSE(read_bounded_at(fd, 8, 4, 20).ok());
  const ZipBytes memory = test::bytes("abcdef");
  // The memory overload keeps the same rule: 4 + 3 = 7 passes the 6 bytes, while 4 + 2 fits.
  EXPECT_EQ(read_bounded_at(memory, 4, 3, memory.size()).error(), "ZIP read exceeds bounds");
  EXPECT_EQ(test::text_of(*read_bounded_at(memory, 4, 2, memory.size())), "ef");
}

}  // namespace
}  // namespace tesk::indexer
