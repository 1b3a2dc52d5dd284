// The inspections through Qt: devices and paths give the core's answers, the identity is the SHA-256 of what the
// core feeds, paths open only regular files and never through a link, and the cancel flag reaches the walks.
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>

#include <chrono>
#include <optional>

#include "inspection.hpp"
#include "inspection_test_support.hpp"

namespace {

using namespace tonewright::inspection::test;
namespace core = tonewright::inspection;

// Size of the hand-built ID3v2 tag placed before every encoded stream, so the audio begins at
// offset 300.
constexpr qint64 kTagSize = 300;

QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

// Compares only the scan fields that the adapter and the core both report.
bool sameScan(const ElementaryAudioScan& a, const ElementaryAudioScan& b) {
  return a.ok == b.ok && a.id3v1Trailer == b.id3v1Trailer && a.trailingBytes == b.trailingBytes &&
         a.apeV2Trailer == b.apeV2Trailer;
}

TEST(InspectionAdapters, ElementaryScansThroughAFileAgreeWithTheCore) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  TempDir dir;
  int files = 0;
  // Upper-casing ffmpeg's codec names gives the adapter's format names, such as "eac3" becoming
  // "EAC3".
  for (const char* codec : {"mp2", "ac3", "eac3", "tta"}) {
    const Bytes stream = ffmpegStream(dir.path(), codec, "-metadata title=Sine", 3);
    ASSERT_FALSE(stream.empty()) << codec;
    const QString format = QString::fromLatin1(codec).toUpper();
    const Bytes tagged = concat({id3v2Tag(kTagSize), stream});
    struct Variant {
      const char* what;
      Bytes file;
      qint64 offset;
    };
    // "cut" drops the last 10 bytes, "offset at the end" starts the scan after all the audio, and
    // "read as another format" scans every stream as EAC3, which for eac3 itself matches plain.
    const Variant variants[] = {
        {"plain", tagged, kTagSize},
        {"ID3v1 tail", concat({tagged, id3v1Tail()}), kTagSize},
        {"other bytes", concat({tagged, id3v1Tail(false)}), kTagSize},
        {"cut", Bytes(tagged.begin(), tagged.end() - 10), kTagSize},
        {"offset at the end", tagged, static_cast<qint64>(tagged.size())},
        {"read as another format", tagged, kTagSize},
    };
    for (const Variant& v : variants) {
      SCOPED_TRACE(std::string(codec) + ": " + v.what);
      const fs::path path = dir / ("file" + std::to_string(files++));
      writeFile(path, v.file);
      const QString name = std::string_view(v.what) == "read as another format" ? QStringLiteral("EAC3") : format;
      QFile file(qpath(path));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      // A non-empty starting text shows the adapter replaces the caller's error instead of keeping
      // or appending to it.
      QString error = QStringLiteral("stale");
      const ElementaryAudioScan scan = scanElementaryAudio(&file, v.offset, name, makeCancelFlag(), error);
      // The expected answer is the core's over the same bytes in memory with no cancel flag, so
      // only the device path differs.
      core::MemorySource memory(v.file);
      const core::ElementaryScanResult want =
          core::scanElementaryAudio(memory, v.offset, name.toStdString(), nullptr);
      EXPECT_TRUE(sameScan(scan, want.scan));
      EXPECT_EQ(error.toStdString(), want.error);
      // Only the plain variant must succeed; every other variant just has to match the core.
      if (std::string_view(v.what) == "plain") {
        EXPECT_TRUE(scan.ok);
        EXPECT_EQ(error, QString());
      }
    }
  }
}

// A device over bytes that refuses every seek, or raises a flag on its nth read and counts its reads.
class ScriptedDevice final : public QBuffer {
 public:
  using QBuffer::QBuffer;
  // A refused seek sets the device's error string, which DeviceSource copies as its error.
  bool seek(qint64 pos) override {
    if (refuseSeek) {
      setErrorString(QStringLiteral("Seek refused by the device"));
      return false;
    }
    return QBuffer::seek(pos);
  }
  bool refuseSeek = false;
  CancelFlag raiseOn;
  int raiseAtRead = 0;
  int reads = 0;

 protected:
  // reads counts readData calls; because the count is incremented first, a raiseAtRead of 0 never
  // matches and never raises.
  qint64 readData(char* data, qint64 maxSize) override {
    if (++reads == raiseAtRead) raiseCancelFlag(raiseOn);
    return QBuffer::readData(data, maxSize);
  }
};

TEST(InspectionAdapters, ElementaryScanReportsTheDevicesSeekTextAndStopsWhenCancelled) {
  // 200,000 E-AC-3 frames of 8 bytes: 25 windows of 64 KiB.
  QByteArray frames;
  // 200,000 × 8 = 1,600,000 bytes, and 1,600,000 / 65,536 ≈ 24.4, so the last window is partial.
  for (int i = 0; i < 200'000; ++i) frames.append("\x0B\x77\x00\x03\x00\x80\x00\x00", 8);
  QString error;

  ScriptedDevice refusing;
  refusing.setData(frames);
  ASSERT_TRUE(refusing.open(QIODevice::ReadOnly));
  refusing.refuseSeek = true;
  // The first read seeks, so the refusal ends the scan before any byte is read; {} gives a default
  // flag.
  EXPECT_FALSE(scanElementaryAudio(&refusing, 0, QStringLiteral("EAC3"), {}, error).ok);
  EXPECT_EQ(error, QStringLiteral("Seek refused by the device"));

  ScriptedDevice device;
  device.setData(frames);
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  device.raiseOn = makeCancelFlag();
  device.raiseAtRead = 3;
  // The flag is raised inside the third read, and exactly 3 reads shows the walk stops before
  // asking the device again.
  const ElementaryAudioScan scan = scanElementaryAudio(&device, 0, QStringLiteral("EAC3"), device.raiseOn, error);
  EXPECT_FALSE(scan.ok);
  EXPECT_EQ(error, QStringLiteral("Cancelled."));
  EXPECT_EQ(device.reads, 3);

  // Without the flag the same bytes walk to the end; the flag of another operation changes nothing.
  device.reads = 0;
  device.raiseAtRead = 0;
  // raiseOn is already raised, but the scan watches a fresh flag, so the raised one has no effect.
  EXPECT_TRUE(scanElementaryAudio(&device, 0, QStringLiteral("EAC3"), makeCancelFlag(), error).ok);
  EXPECT_EQ(error, QString());
}

class DffAdapters : public ::testing::Test {
 protected:
  // Every fixture test fails here when the variant files cannot be generated.
  void SetUp() override { ASSERT_TRUE(makeDffVariants(dir_.path())) << "python3 and scripts/dff_files.py are needed"; }
  QString path(const std::string& name) const { return qpath(dir_ / (name + ".dff")); }
  // The SHA-256 of what the core feeds for the file, or its sentence.
  std::pair<QByteArray, std::string> coreIdentity(const std::string& name) const {
    const Bytes bytes = readFile(dir_ / (name + ".dff"));
    core::MemorySource source(bytes);
    RecordingSink sink;
    std::string error;
    // Runs the core over the file's bytes in memory with no cancel flag, keeping every fed byte.
    if (!core::feedDffAudioIdentity(source, sink, nullptr, error)) return {{}, error};
    // Hashes the recorded feed with Qt, independently of the adapter's HashSink.
    return {QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(sink.bytes().data()),
                                                    static_cast<qsizetype>(sink.bytes().size())),
                                     QCryptographicHash::Sha256)
                .toHex(),
            {}};
  }
  TempDir dir_;
};

TEST_F(DffAdapters, IdentityIsTheDigestOfTheCoresFeed) {
  QString error;
  const DffAudioIdentity base = inspectDff(path("base"), {}, error);
  ASSERT_EQ(base.size(), 64) << error.toStdString();
  // toHex writes lower-case digits, so the digest must equal its own lower-case form.
  EXPECT_EQ(base, base.toLower());
  for (const char* name : {"base", "id3", "id3-moved", "id3-in-prop", "diti-changed", "wrong-form-size", "diin-marker",
                           "sound-byte", "dst", "dst-moved", "dst-wrong-entry", "prop-xxxx", "odd-no-pad"}) {
    SCOPED_TRACE(name);
    error.clear();
    const auto [digest, sentence] = coreIdentity(name);
    EXPECT_EQ(inspectDff(path(name), makeCancelFlag(), error), digest);
    EXPECT_EQ(error.toStdString(), sentence);
  }
  // Changing only the ID3 content keeps the identity, changing a sound byte alters it, and moving
  // the DST data keeps it.
  EXPECT_EQ(inspectDff(path("id3-changed"), {}, error), base);
  EXPECT_NE(inspectDff(path("sound-byte"), {}, error), base);
  EXPECT_EQ(inspectDff(path("dst-moved"), {}, error), inspectDff(path("dst"), {}, error));

  const CancelFlag raised = makeCancelFlag();
  raiseCancelFlag(raised);
  // A flag raised before the call stops the walk at once with an empty identity.
  EXPECT_TRUE(inspectDff(path("base"), raised, error).isEmpty());
  EXPECT_EQ(error, QStringLiteral("Cancelled."));
}

TEST_F(DffAdapters, OpensOnlyRegularFilesAndNeverThroughALink) {
  const fs::path link = dir_ / "link.dff";
  const fs::path fifo = dir_ / "fifo.dff";
  const fs::path folder = dir_ / "folder.dff";
  // The link points at a valid DSDIFF file, so only the refusal to follow links makes it fail.
  fs::create_symlink(dir_ / "base.dff", link);
  // A FIFO with no writer would block a plain open; the five-second bound below checks that the
  // open does not block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  struct Case {
    fs::path path;
    const char* sentence;
  };
  const Case cases[] = {
      {link, "Too many levels of symbolic links"},
      {fifo, "No such device or address"},
      {folder, "Is a directory"},
      {dir_ / "missing.dff", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto started = std::chrono::steady_clock::now();
    QString error;
    EXPECT_TRUE(inspectDff(qpath(c.path), {}, error).isEmpty());
    EXPECT_EQ(error.toStdString(), c.sentence);
    error.clear();
    EXPECT_FALSE(findDffSoundChunk(qpath(c.path), {}, error));
    EXPECT_EQ(error.toStdString(), c.sentence);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

TEST_F(DffAdapters, RelocationThroughPathsAgreesWithTheCore) {
  QString error;
  const std::optional<DffChunk> old = findDffSoundChunk(path("base"), {}, error);
  const std::optional<DffChunk> now = findDffSoundChunk(path("id3-moved"), {}, error);
  ASSERT_TRUE(old && now) << error.toStdString();
  // The first byte after the sound data: chunk offset plus its 12-byte header (4-byte ID, 8-byte
  // size) plus the data size. A pointer of exactly dataEnd is accepted; dataEnd + 1 is refused.
  const quint64 dataEnd = old->offset + 12 + old->size;
  // How far the id3-moved variant pushed the sound chunk; an accepted pointer moves by exactly
  // this.
  const quint64 shift = now->offset - old->offset;
  struct Case {
    const char* before;
    const char* after;
    quint64 pointer;
    std::optional<quint64> moved;
    const char* sentence;
  };
  const Case cases[] = {
      {"base", "id3-moved", dataEnd, dataEnd + shift, ""},
      {"base", "id3-moved", dataEnd + 1, std::nullopt, "DFF chapter pointer lies outside retained sound bytes."},
      {"base", "id3", 7, 7, ""},
      {"base", "two-sound", 100, std::nullopt, "Multiple DFF sound chunks require explicit chapter review."},
      {"missing", "two-sound", 100, std::nullopt, "Multiple DFF sound chunks require explicit chapter review."},
      {"missing", "base", 100, std::nullopt, "No such file or directory"},
      {"base", "wrong-form-size", 100, std::nullopt, "Invalid DFF chapter form."},
      {"base", "dst", 100, std::nullopt, "DFF sound extent changed during chapter verification."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    // The sentinel shows that a failing call leaves newPointer untouched.
    quint64 moved = 0xDEAD;
    QString text;
    const bool ok = relocateDffChapterPointer(path(c.before), path(c.after), c.pointer, moved, {}, text);
    EXPECT_EQ(ok, c.moved.has_value());
    EXPECT_EQ(text.toStdString(), c.sentence);
    EXPECT_EQ(moved, c.moved.value_or(0xDEAD));
  }
  const CancelFlag raised = makeCancelFlag();
  raiseCancelFlag(raised);
  quint64 moved = 0;
  EXPECT_FALSE(relocateDffChapterPointer(path("base"), path("id3-moved"), dataEnd, moved, raised, error));
  EXPECT_EQ(error, QStringLiteral("Cancelled."));
}

TEST_F(DffAdapters, RefusesAPointerMovedTo0xFFFFFFFFInASparseFile) {
  // The rewritten file is 4 GiB with holes: FRM8, an ID3 chunk of 2 bytes, the DSD chunk whose odd data ends at
  // 0xFFFFFFFF with its pad byte last.
  const quint64 sound = (quint64{1} << 32) - 43;
  const auto write = [&](const fs::path& file, quint64 filler) {
    // FRM8 header and form type (16), the optional ID3 chunk with its header, the DSD header, the
    // odd data and one pad byte; with filler 2 this totals exactly 2^32.
    const quint64 size = 16 + (filler ? 12 + filler : 0) + 12 + sound + 1;
    QFile out(qpath(file));
    if (!out.open(QIODevice::WriteOnly)) return false;
    // The FRM8 size field excludes its own 12-byte header, hence size − 12.
    const Bytes head = concat({bytesOf("FRM8"), be(size - 12, 8), bytesOf("DSD "),
                               filler ? concat({chunkHeader("ID3 ", filler), Bytes(filler, 0)}) : Bytes{},
                               chunkHeader("DSD ", sound)});
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<qint64>(head.size()));
    // Extends the file to its full size with zeros after the headers; on file systems with holes
    // they take no space.
    return out.resize(static_cast<qint64>(size));
  };
  ASSERT_TRUE(write(dir_ / "before-big.dff", 0));
  ASSERT_TRUE(write(dir_ / "after-big.dff", 2));
  // end = 28 + sound = 4,294,967,281, the first byte after the sound in the before file. The shift
  // is 14, so end − 1 maps to 0xFFFFFFFE, while end would map to 0xFFFFFFFF and is refused.
  const quint64 end = 16 + 12 + sound;
  quint64 moved = 0;
  QString error;
  EXPECT_TRUE(relocateDffChapterPointer(path("before-big"), path("after-big"), end - 1, moved, {}, error));
  EXPECT_EQ(moved, 0xFFFFFFFEu);
  EXPECT_FALSE(relocateDffChapterPointer(path("before-big"), path("after-big"), end, moved, {}, error));
  EXPECT_EQ(error, QStringLiteral("DFF chapter pointer exceeds bounds after relocation."));
}

}  // namespace
