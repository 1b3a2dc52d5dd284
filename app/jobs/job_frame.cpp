/*
 * Admits audio files for the jobs, opens them, builds failed results and normalizes records for
 * comparison. admitAudioEntry lstat()s the directory entry and records its device and inode.
 * openAdmittedFile must get that result, because it reopens the path without following links and
 * refuses a descriptor whose identity differs. reviewId3v1Tail passes a tail to the library's
 * id3v1_review. comparablePictures and lyricSignatures strip the source marks, so loaded records
 * and requested records compare equal.
 */
#include "jobs/job_frame.hpp"

#include "bridge/field_catalog.hpp"

#include <tesk_markwell.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewright {

namespace {

const QString kNotRegular = QStringLiteral("Choose a regular audio file, not a shortcut or symbolic link.");
const QString kUnsupported = QStringLiteral("Choose a supported audio file.");
const QString kTooLarge = QStringLiteral("Choose an audio file smaller than 4 GiB.");
const QString kReplaced = QStringLiteral("The file was replaced after it was chosen. Open it again.");
// 2^32 = 4294967296 bytes, which is 4 GiB. The size check refuses only sizes above this, so a file
// of exactly 4 GiB is admitted.
constexpr qint64 kLargestAudioFile = qint64{1} << 32;

// A refusal carries a zero identity. openAdmittedFile tests the refusal first, so the zeros are
// never compared with a real device or inode.
AdmittedFile refused(const QString& sentence) { return AdmittedFile{sentence, 0, 0}; }

}  // namespace

FileResult failedResult(const QString& message, bool cancelled) {
  FileResult result;
  result.error = message;
  result.cancelled = cancelled;
  return result;
}

AdmittedFile admitAudioEntry(const QString& path) {
  const QFileInfo info(path);
  // QFileInfo::isFile follows links, so isSymLink is tested as well. A missing path, a directory
  // or a FIFO fails isFile.
  if (!info.isFile() || info.isSymLink()) return refused(kNotRegular);
  // The entry itself, never what a link points to: its identity is what the open is held to.
  struct stat entry {};
  // QFileInfo's answers are not used as the identity. lstat gives the entry's own mode, size,
  // device and inode, and it refuses anything that is not a regular file at this moment.
  if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
    return refused(kNotRegular);
  }
  // suffix() is the text after the last dot, lowercased here: "a.b.flac" gives "flac" and
  // "Song.MP3" gives "mp3". It is checked before the size, so an empty ".txt" file gets the
  // unsupported sentence.
  if (!supportedAudioExtensions().contains(info.suffix().toLower())) return refused(kUnsupported);
  // A zero-byte file gets the same sentence as a file over 4 GiB.
  if (entry.st_size <= 0 || entry.st_size > kLargestAudioFile) return refused(kTooLarge);
  return AdmittedFile{QString(), static_cast<quint64>(entry.st_dev), static_cast<quint64>(entry.st_ino)};
}

QString admitAudioFile(const QString& path) { return admitAudioEntry(path).refusal; }

bool openAdmittedFile(const QString& path, const AdmittedFile& admitted, QFile& file, QString& error) {
  // A refused admission returns its own sentence without touching file.
  if (!admitted.refusal.isEmpty()) {
    error = admitted.refusal;
    return false;
  }
  // O_NOFOLLOW refuses a link put in the entry's place; O_NONBLOCK keeps a FIFO from holding the open.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP is how O_NOFOLLOW refuses a link now in the entry's place. Any other errno is reported
    // with the system's text.
    error = errno == ELOOP ? kNotRegular : qt_error_string(errno);
    return false;
  }
  struct stat opened {};
  // fstat judges what was actually opened, not the path. A FIFO opened without blocking is refused
  // here.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    error = kNotRegular;
    return false;
  }
  // Both device and inode must match. A different file renamed over the entry has a different
  // inode and gets kReplaced.
  if (static_cast<quint64>(opened.st_dev) != admitted.device || static_cast<quint64>(opened.st_ino) != admitted.inode) {
    ::close(fd);
    error = kReplaced;
    return false;
  }
  // A regular file never blocks; the flag only mattered for the open itself.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Any file already held is closed so that QFile can take over this descriptor.
  file.close();
  // With AutoCloseHandle, QFile owns fd once the open succeeds. If the open fails, the descriptor
  // is closed here instead.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    error = file.errorString();
    ::close(fd);
    return false;
  }
  return true;
}

ReportAndBytes reviewId3v1Tail(const QByteArray& tail) {
  ReportAndBytes reviewed;
  // An empty plan (null, 0). collectReportAndBytes fills reviewed through the context pointer.
  id3v1_review(reinterpret_cast<const uint8_t*>(tail.constData()), static_cast<uint64_t>(tail.size()), nullptr, 0,
               collectReportAndBytes, &reviewed);
  return reviewed;
}

QVariantList comparablePictures(const QVariant& pictures) {
  QVariantList comparable;
  for (const QVariant& element : pictures.toList()) {
    QVariantMap picture = element.toMap();
    // The order of the pictures is kept, so the same pictures in another order compare unequal. An
    // element that is not a map becomes an empty map.
    picture.remove(QStringLiteral("sourceIndex"));
    picture.remove(QStringLiteral("readOnly"));
    comparable.append(picture);
  }
  return comparable;
}

QList<QByteArray> lyricSignatures(const QVariant& records) {
  QList<QByteArray> signatures;
  for (const QVariant& element : records.toList()) {
    QVariantMap record = element.toMap();
    record.remove(QStringLiteral("sourceIndex"));
    // A missing readOnly is made false, so "absent" and false give the same text, while true gives
    // a different one.
    record.insert(QStringLiteral("readOnly"), record.value(QStringLiteral("readOnly"), false));
    // QJsonObject keeps its keys sorted, so the text does not depend on the order the keys were
    // inserted in.
    signatures.append(QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Compact));
  }
  // Sorting makes list equality ignore record order. Duplicates are kept, so the number of records
  // still counts.
  std::sort(signatures.begin(), signatures.end());
  return signatures;
}

}  // namespace tonewright
