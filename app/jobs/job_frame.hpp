// What every job of the document shares: its failure result, the admission of an audio file and the open that
// follows it, the tail review of the write job and the record normalizers of the write verification.
#pragma once

#include "bridge/markwell_bridge.hpp"
#include "document/records.hpp"

#include <QFile>
#include <QList>
#include <QString>
#include <QVariant>

namespace tonewright {

inline const QString kCancelledSentence = QStringLiteral("Cancelled.");

// ok false, the message, the given cancelled value, every payload field at its default.
FileResult failedResult(const QString& message, bool cancelled);

// An admitted directory entry: the refusal sentence (empty when admitted) and the entry's identity as admission saw
// it, which openAdmittedFile holds the opened file to.
struct AdmittedFile {
  QString refusal;
  quint64 device = 0;
  quint64 inode = 0;
};

// A regular file (not a link), a supported extension, 1 byte to 4 GiB: the checks run in that order.
AdmittedFile admitAudioEntry(const QString& path);
// The same verdict alone: empty when admitted, else the sentence to show.
QString admitAudioFile(const QString& path);

// Opens the admitted entry read-only without following a link and without waiting on a FIFO. Refuses, with a
// sentence in error, an entry that is no longer the regular file admission saw (a link, a FIFO, another file). The
// file is opened on its descriptor, so it carries no file name: keep the path.
bool openAdmittedFile(const QString& path, const AdmittedFile& admitted, QFile& file, QString& error);

// id3v1_review of a tail of 0 to 128 bytes without a plan.
ReportAndBytes reviewId3v1Tail(const QByteArray& tail);

// The pictures without sourceIndex and readOnly, in their order (an element that is not a map becomes empty).
QVariantList comparablePictures(const QVariant& pictures);

// One compact JSON text per lyric record, without sourceIndex and with readOnly defaulting to false, sorted: equal
// for the same records in any order.
QList<QByteArray> lyricSignatures(const QVariant& records);

}  // namespace tonewright
