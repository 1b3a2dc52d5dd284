/*
 * Tests the shared job frame. It checks that failedResult leaves the payload at its defaults and
 * that admission applies the entry, extension and size checks in that order. It swaps the entry
 * between admission and open with a link, a FIFO or another file, and checks that openAdmittedFile
 * refuses each at once. It also checks the review of an ID3v1 tail and that the picture and lyric
 * normalizers ignore the source marks.
 */
#include "jobs/job_frame.hpp"

#include "program_run.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

using tonewright::admitAudioEntry;
using tonewright::admitAudioFile;
using tonewright::openAdmittedFile;

// These copies of the frame's sentences let the verdicts be compared as text.
const QString kNotRegular = QStringLiteral("Choose a regular audio file, not a shortcut or symbolic link.");
const QString kUnsupported = QStringLiteral("Choose a supported audio file.");
const QString kTooLarge = QStringLiteral("Choose an audio file smaller than 4 GiB.");

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// resize leaves a hole, so the 4 GiB files take almost no disk space.
void makeSparse(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.resize(size));
}

// A failed result must carry only the message and the cancelled value, with every other field
// empty or false.
TEST(JobFrame, FailedResultCarriesOnlyItsMessageAndCancellation) {
  for (const bool cancelled : {false, true}) {
    const tonewright::FileResult result = tonewright::failedResult(QStringLiteral("No."), cancelled);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.cancelled, cancelled);
    EXPECT_EQ(result.error, QStringLiteral("No."));
    EXPECT_FALSE(result.published);
    EXPECT_TRUE(result.state.path.isEmpty());
    EXPECT_TRUE(result.state.sha256.isEmpty());
    EXPECT_TRUE(result.backupPath.isEmpty() && result.outputPath.isEmpty() && result.reviewBytes.isEmpty());
    EXPECT_TRUE(result.picture.isEmpty() && result.review.isEmpty() && result.report.isEmpty());
  }
}

TEST(Admission, ChecksTheEntryThenTheExtensionThenTheSize) {
  QTemporaryDir dir;
  const auto at = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
  const QByteArray audio(64, 'a');
  writeFile(at("valid.mp3"), audio);
  // A directory, a link, a FIFO and a missing name all fail the regular-file check before their
  // .mp3 extension is looked at.
  ASSERT_TRUE(QDir().mkdir(at("x.mp3")));
  ASSERT_TRUE(QFile::link(at("valid.mp3"), at("link.mp3")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe.mp3")).constData(), 0600), 0);
  for (const char* name : {"song", "song.mp3.txt", "x.m4r", "Song.MP3", "a.b.flac", "x.MP+", "x.wave", "x.tak"}) {
    writeFile(at(name), audio);
  }
  writeFile(at("empty.flac"), QByteArray());
  writeFile(at("empty.txt"), QByteArray());  // the extension is judged before the size
  // Exactly 2^32 bytes is admitted, while one byte more is refused.
  makeSparse(at("limit.flac"), qint64{1} << 32);
  makeSparse(at("over.flac"), (qint64{1} << 32) + 1);

  struct Row {
    const char* name;
    QString verdict;
  };
  for (const Row& row : {
           Row{"x.mp3", kNotRegular},
           Row{"link.mp3", kNotRegular},
           Row{"pipe.mp3", kNotRegular},
           Row{"missing.mp3", kNotRegular},
           Row{"song", kUnsupported},
           Row{"song.mp3.txt", kUnsupported},
           Row{"x.m4r", kUnsupported},
           Row{"empty.txt", kUnsupported},
           Row{"Song.MP3", QString()},
           Row{"a.b.flac", QString()},
           Row{"x.MP+", QString()},
           Row{"x.wave", QString()},
           Row{"x.tak", QString()},
           Row{"empty.flac", kTooLarge},
           Row{"over.flac", kTooLarge},
           Row{"limit.flac", QString()},
       }) {
    EXPECT_EQ(admitAudioFile(at(row.name)), row.verdict) << row.name;
  }
}

// The entry is swapped after admission; the open that follows must refuse it at once.
TEST(Admission, AnEntrySwappedAfterAdmissionIsRefusedWhenOpened) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("song.mp3"));
  const QString other = dir.filePath(QStringLiteral("other.mp3"));
  writeFile(other, QByteArray(32, 'o'));
  const QString replaced = QStringLiteral("The file was replaced after it was chosen. Open it again.");

  struct Row {
    const char* swap;
    QString error;
  };
  for (const Row& row : {Row{"none", QString()}, Row{"link", kNotRegular}, Row{"fifo", kNotRegular},
                         Row{"file", replaced}}) {
    writeFile(path, QByteArray(64, 's'));
    // Admission sees the regular 64-byte 's' file and records its device and inode.
    const tonewright::AdmittedFile admitted = admitAudioEntry(path);
    ASSERT_TRUE(admitted.refusal.isEmpty()) << admitted.refusal.toStdString();
    const QByteArray swap(row.swap);
    if (swap == "link" || swap == "fifo") {
      // The link and the FIFO need the name freed first. The file case renames over it instead.
      ASSERT_TRUE(QFile::remove(path));
    }
    // O_NOFOLLOW makes the open fail with ELOOP, which maps to the not-regular sentence.
    if (swap == "link") {
      ASSERT_TRUE(QFile::link(other, path));
    }
    // The non-blocking open of a FIFO succeeds at once, and fstat then finds that it is not a
    // regular file.
    if (swap == "fifo") {
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    if (swap == "file") {  // another file renamed over the entry: made first, so it cannot take the freed inode
      const QString next = dir.filePath(QStringLiteral("next.mp3"));
      writeFile(next, QByteArray(64, 'n'));
      ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
    }

    QFile file;
    QString error;
    QElapsedTimer timer;
    timer.start();
    const bool opened = openAdmittedFile(path, admitted, file, error);
    EXPECT_LT(timer.elapsed(), 5000) << row.swap;  // never waits for a FIFO's writer
    EXPECT_EQ(opened, row.error.isEmpty()) << row.swap;
    EXPECT_EQ(error, row.error) << row.swap;
    EXPECT_EQ(file.isOpen(), opened);
    if (opened) {
      // A successful open gives exactly the admitted content: 64 bytes of 's', read-only.
      EXPECT_EQ(file.openMode(), QIODevice::ReadOnly);
      EXPECT_EQ(file.size(), 64);
      EXPECT_EQ(file.readAll(), QByteArray(64, 's'));
    }
    file.close();
    // Each row starts from a fresh entry at the same path.
    QFile::remove(path);
  }

  QFile file;
  QString error;
  // A refused admission is returned as it is, without any open.
  EXPECT_FALSE(openAdmittedFile(path, tonewright::AdmittedFile{kUnsupported, 0, 0}, file, error));
  EXPECT_EQ(error, kUnsupported);
}

// Builds a 128-byte ID3v1 tail: "TAG" (3), title, artist and album at 30 each, year 4, comment 28,
// a zero byte, the track byte and a final byte. Text is cut or zero-padded to each width.
QByteArray id3v1Tail(const QByteArray& title, char track) {
  QByteArray tail("TAG");
  const auto field = [&](const QByteArray& text, int width) { tail.append(text.left(width).leftJustified(width, '\0')); };
  field(title, 30);
  field("Artist", 30);
  field("Album", 30);
  field("2004", 4);
  field("Comment", 28);
  // The zero byte before the track byte is the ID3v1.1 marker that makes the last comment byte a
  // track number.
  tail.append('\0');
  tail.append(track);
  tail.append(static_cast<char>(17));
  return tail;
}

TEST(Id3v1TailReview, ReviewsATailOrItsAbsence) {
  ReportAndBytes reviewed = tonewright::reviewId3v1Tail(id3v1Tail("Morning", 7));
  ASSERT_TRUE(reviewed.report.value(QStringLiteral("ok")).toBool());
  EXPECT_TRUE(reviewed.report.value(QStringLiteral("present")).toBool());
  const QJsonObject fields = reviewed.report.value(QStringLiteral("fields")).toObject();
  EXPECT_EQ(fields.value(QStringLiteral("title")).toString(), QStringLiteral("Morning"));
  EXPECT_EQ(fields.value(QStringLiteral("track")).toString(), QStringLiteral("7"));

  // Neither an empty tail nor 128 bytes without "TAG" is a tag. Both review as ok and not present.
  for (const QByteArray& tail : {QByteArray(), QByteArray(128, 'x')}) {
    reviewed = tonewright::reviewId3v1Tail(tail);
    EXPECT_TRUE(reviewed.report.value(QStringLiteral("ok")).toBool());
    EXPECT_FALSE(reviewed.report.value(QStringLiteral("present")).toBool());
  }
}

QVariantMap picture(const char* description, QVariant sourceIndex = {}, QVariant readOnly = {}) {
  QVariantMap map{{QStringLiteral("mime"), QStringLiteral("image/png")},
                  {QStringLiteral("type"), 3},
                  {QStringLiteral("description"), QString::fromUtf8(description)},
                  {QStringLiteral("data"), QStringLiteral("iVBORw0KGgo=")}};
  // The source marks are added only when given, so a call without them gives a requested record.
  if (sourceIndex.isValid()) map.insert(QStringLiteral("sourceIndex"), sourceIndex);
  if (readOnly.isValid()) map.insert(QStringLiteral("readOnly"), readOnly);
  return map;
}

TEST(RecordNormalizers, PicturesCompareInOrderWithoutTheirSourceMarks) {
  const QVariantList loaded{picture("front", 0, false), picture("back", 1, true)};
  const QVariantList requested{picture("front"), picture("back")};
  EXPECT_EQ(tonewright::comparablePictures(loaded), tonewright::comparablePictures(requested));
  // Stripping the marks from the loaded pictures gives exactly the requested maps.
  EXPECT_EQ(tonewright::comparablePictures(loaded), requested);
  const QVariantList swapped{picture("back"), picture("front")};
  // The order of the pictures counts.
  EXPECT_NE(tonewright::comparablePictures(loaded), tonewright::comparablePictures(swapped));
  // A non-map element becomes an empty map, and an absent list becomes an empty list.
  EXPECT_EQ(tonewright::comparablePictures(QVariantList{QStringLiteral("not a map")}), QVariantList{QVariantMap()});
  EXPECT_TRUE(tonewright::comparablePictures(QVariant()).isEmpty());
}

QVariantMap lyric(const char* text, QVariant sourceIndex = {}, QVariant readOnly = {}) {
  QVariantMap map{{QStringLiteral("language"), QStringLiteral("eng")},
                  {QStringLiteral("kind"), QStringLiteral("plain")},
                  {QStringLiteral("text"), QString::fromUtf8(text)}};
  if (sourceIndex.isValid()) map.insert(QStringLiteral("sourceIndex"), sourceIndex);
  if (readOnly.isValid()) map.insert(QStringLiteral("readOnly"), readOnly);
  return map;
}

TEST(RecordNormalizers, LyricSignaturesIgnoreOrderSourceAndAMissingReadOnly) {
  const QVariantList loaded{lyric("one", 0, false), lyric("two", 1, false)};
  // Record order does not count.
  EXPECT_EQ(tonewright::lyricSignatures(loaded), tonewright::lyricSignatures(QVariantList{lyric("two"), lyric("one")}));
  EXPECT_EQ(tonewright::lyricSignatures(loaded),
            tonewright::lyricSignatures(QVariantList{lyric("one", 5), lyric("two", 9, false)}));
  EXPECT_NE(tonewright::lyricSignatures(loaded),
            tonewright::lyricSignatures(QVariantList{lyric("one"), lyric("two", {}, true)}));
  // One record fewer differs.
  EXPECT_NE(tonewright::lyricSignatures(loaded), tonewright::lyricSignatures(QVariantList{lyric("one")}));
  // The signature text is compact JSON with sorted keys, readOnly made explicit and sourceIndex
  // dropped.
  EXPECT_EQ(tonewright::lyricSignatures(QVariantList{lyric("one", 3)}),
            QList<QByteArray>{R"({"kind":"plain","language":"eng","readOnly":false,"text":"one"})"});
}

}  // namespace
