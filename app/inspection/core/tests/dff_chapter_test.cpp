// The DSDIFF sound chunk lookup and the move of an ID3 chapter's byte pointer onto a rewritten file.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/dff.hpp"
#include "inspection_test_support.hpp"

namespace tonewright::inspection {
namespace {

using namespace test;

// An opened variant, or none with the open error.
struct Opened {
  std::unique_ptr<FileSource> source;
  int fd = -1;
  std::string error;
  // The open error is a fixed sentence, not taken from errno, so refusal cases can compare it
  // exactly.
  explicit Opened(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd >= 0) {
      source = std::make_unique<FileSource>(fd);
    } else {
      error = "No such file or directory";
    }
  }
  ~Opened() {
    if (fd >= 0) ::close(fd);
  }
  // The DffFile holds source's raw pointer, so it is usable only while this Opened lives; a failed
  // open gives a null source with the error.
  DffFile file() const { return {source.get(), error}; }
};

struct Relocation {
  bool ok = false;
  std::uint64_t pointer = 0;
  std::string error;
};

Relocation relocate(const DffFile& before, const DffFile& after, std::uint64_t pointer,
                    const std::atomic_bool* cancel = nullptr) {
  Relocation out;
  // Preset so a refusal can be seen to leave newPointer untouched.
  out.pointer = 0xDEAD;
  out.ok = relocateDffChapterPointer(before, after, pointer, out.pointer, cancel, out.error);
  return out;
}

class DffChapter : public ::testing::Test {
 protected:
  // Every case reads variant files the script writes into the temporary directory.
  void SetUp() override { ASSERT_TRUE(makeDffVariants(dir_.path())) << "python3 and scripts/dff_files.py are needed"; }
  fs::path path(const std::string& name) const { return dir_ / (name + ".dff"); }
  std::optional<DffChunk> sound(const std::string& name, std::string& error) const {
    Opened opened(path(name));
    // Dereferences the source, so name must be a variant that was written.
    return findDffSoundChunk(*opened.source, nullptr, error);
  }
  TempDir dir_;
};

TEST_F(DffChapter, FindsTheOneSoundChunkOrSaysWhyNot) {
  std::string error;
  const std::optional<DffChunk> base = sound("base", error);
  ASSERT_TRUE(base) << error;
  EXPECT_TRUE(base->is("DSD "));
  EXPECT_EQ(base->size, 4000u);
  // The sound chunk, pad byte included, reaches exactly to the end of the base file.
  EXPECT_EQ(base->offset + base->span(), fs::file_size(path("base")));
  const std::optional<DffChunk> dst = sound("dst", error);
  ASSERT_TRUE(dst) << error;
  EXPECT_TRUE(dst->is("DST "));

  struct Case {
    const char* name;
    const char* sentence;
  };
  const Case cases[] = {
      {"wrong-form-size", "Invalid DFF chapter form."},
      {"two-sound", "Multiple DFF sound chunks require explicit chapter review."},
      {"no-sound", "DFF sound chunk is missing."},
      {"odd-no-pad", "DFF chunk exceeds its container."},
      {"spare-byte", "Invalid DFF chapter form."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_FALSE(sound(c.name, error));
    EXPECT_EQ(error, c.sentence);
  }
  // One byte short of the 16-byte form header that sparseDff writes.
  const Bytes tiny(15, 0);
  MemorySource small(tiny);
  EXPECT_FALSE(findDffSoundChunk(small, nullptr, error));
  EXPECT_EQ(error, "Invalid DFF chapter layout size.");
  // A flag already set stops the lookup with the cancel sentence.
  std::atomic_bool flag = true;
  Opened opened(path("base"));
  EXPECT_FALSE(findDffSoundChunk(*opened.source, &flag, error));
  EXPECT_EQ(error, "Cancelled.");
}

TEST_F(DffChapter, MovesPointersInsideTheSoundDataWithTheChunk) {
  Opened before(path("base"));
  Opened after(path("id3-moved"));
  std::string error;
  const DffChunk old = *findDffSoundChunk(*before.source, nullptr, error);
  const DffChunk now = *findDffSoundChunk(*after.source, nullptr, error);
  ASSERT_GT(now.offset, old.offset);
  const std::uint64_t shift = now.offset - old.offset;
  const std::uint64_t dataStart = old.offset + 12;
  const std::uint64_t dataEnd = dataStart + old.size;
  struct Case {
    std::uint64_t pointer;
    const char* sentence;
  };
  // Pointers from dataStart through dataEnd, one past the last data byte, move by shift; one byte
  // outside on either side is refused.
  const Case cases[] = {
      {dataStart, ""},
      {dataStart + 1000, ""},
      {dataEnd, ""},
      {dataEnd + 1, "DFF chapter pointer lies outside retained sound bytes."},
      {dataStart - 1, "DFF chapter pointer lies outside retained sound bytes."},
      {0, "DFF chapter pointer lies outside retained sound bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    const Relocation r = relocate(before.file(), after.file(), c.pointer);
    EXPECT_EQ(r.error, c.sentence);
    EXPECT_EQ(r.ok, c.sentence[0] == '\0');
    if (r.ok) {
      EXPECT_EQ(r.pointer, c.pointer + shift);
    }
  }
  // Back the other way.
  const Relocation back = relocate(after.file(), before.file(), dataEnd + shift);
  EXPECT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.pointer, dataEnd);
}

TEST_F(DffChapter, KeepsAPointerOfAnUnmovedChunkWithoutARangeTest) {
  Opened before(path("base"));
  Opened after(path("id3"));  // an ID3 chunk after the sound: the sound stays where it was
  // With the sound chunk at one offset in both files, pointers return unchanged even outside the
  // sound data.
  for (std::uint64_t pointer : {std::uint64_t{5}, std::uint64_t{200}, std::uint64_t{0xFFFFFFFE}}) {
    const Relocation r = relocate(before.file(), after.file(), pointer);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.pointer, pointer);
  }
}

TEST_F(DffChapter, RefusesWhatItCannotMapAndReportsTheRewrittenFilesReasonFirst) {
  Opened base(path("base"));
  Opened twoSound(path("two-sound"));
  Opened dst(path("dst"));
  Opened shorter(path("shorter-sound"));
  Opened missing(dir_ / "missing.dff");
  ASSERT_FALSE(missing.source);
  const std::uint64_t pointer = 200;
  struct Case {
    const char* what;
    DffFile before;
    DffFile after;
    const char* sentence;
  };
  // The rewritten file's reason comes first: its two sound chunks win over the source's open
  // failure, its own open failure over the source's two chunks.
  const Case cases[] = {
      {"two sound chunks", base.file(), twoSound.file(), "Multiple DFF sound chunks require explicit chapter review."},
      {"unreadable source, two sound chunks", missing.file(), twoSound.file(),
       "Multiple DFF sound chunks require explicit chapter review."},
      {"two sound chunks, unreadable rewritten file", twoSound.file(), missing.file(), "No such file or directory"},
      {"unreadable source", missing.file(), base.file(), "No such file or directory"},
      {"DSD became DST", base.file(), dst.file(), "DFF sound extent changed during chapter verification."},
      {"shorter sound", base.file(), shorter.file(), "DFF sound extent changed during chapter verification."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Relocation r = relocate(c.before, c.after, pointer);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.sentence);
    // On refusal newPointer keeps the 0xDEAD set by relocate.
    EXPECT_EQ(r.pointer, 0xDEADu);
  }
  std::atomic_bool flag = true;
  // The same file on both sides, so only the preset cancel flag can make it fail.
  EXPECT_EQ(relocate(base.file(), base.file(), pointer, &flag).error, "Cancelled.");
}

// A sparse DSDIFF file of size bytes: FRM8, an ID3 chunk of filler bytes, and a DSD chunk of sound bytes.
std::unique_ptr<SparseSource> sparseDff(std::uint64_t filler, std::uint64_t sound) {
  // 16 for the FRM8 header and form type, an ID3 chunk only when filler is nonzero, then the DSD
  // chunk with a pad byte when sound is odd.
  const std::uint64_t size = 16 + (filler ? 12 + filler : 0) + 12 + sound + (sound & 1);
  auto source = std::make_unique<SparseSource>(size);
  // The FRM8 size counts everything after its own 12-byte header; only headers are written and the
  // data stays sparse.
  source->put(0, concat({bytesOf("FRM8"), be(size - 12, 8), bytesOf("DSD ")}));
  std::uint64_t at = 16;
  if (filler) {
    source->put(at, chunkHeader("ID3 ", filler));
    at += 12 + filler;
  }
  source->put(at, chunkHeader("DSD ", sound));
  return source;
}

TEST(DffChapterBounds, RefusesARelocatedPointerOf0xFFFFFFFF) {
  // The rewritten file ends at 4 GiB: its sound data's last byte is at 0xFFFFFFFE, its pad byte last.
  const std::uint64_t sound = (std::uint64_t{1} << 32) - 43;
  const auto before = sparseDff(0, sound);
  const auto after = sparseDff(2, sound);
  ASSERT_EQ(after->size(), std::int64_t{1} << 32);
  // end is dataEnd of the source file, 2^32 − 15; the 14-byte ID3 chunk shifts the sound by 14.
  const std::uint64_t end = 16 + 12 + sound;
  // The last data byte, 2^32 − 16, lands on 2^32 − 2.
  const Relocation last = relocate({before.get(), {}}, {after.get(), {}}, end - 1);
  EXPECT_TRUE(last.ok) << last.error;
  EXPECT_EQ(last.pointer, 0xFFFFFFFEu);
  // dataEnd would land on 0xFFFFFFFF, which is refused though dataEnd passed in the moved-chunk
  // test.
  const Relocation over = relocate({before.get(), {}}, {after.get(), {}}, end);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error, "DFF chapter pointer exceeds bounds after relocation.");
}

}  // namespace
}  // namespace tonewright::inspection
