// The values that move between the document, its jobs and the other session objects. All are plain copyable
// values over Qt's implicitly shared containers: a copy is cheap and never reaches the record it came from.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

// The document's draft fields: the 22 standard keys as texts and the reserved "__" keys of the edit plan.
using MetadataDraft = QVariantMap;

// The stop signal of one operation, shared by the document and the job. Empty means never cancelled.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

inline CancelFlag makeCancelFlag() { return std::make_shared<std::atomic_bool>(false); }
inline void raiseCancelFlag(const CancelFlag& flag) {
  if (flag) flag->store(true);
}
inline bool cancelRequested(const CancelFlag& flag) { return flag && flag->load(); }

namespace tonewright {

// One opened file as a job read it. (sha256, size) is the fingerprint every rewriting job checks again.
struct FileState {
  QString path;
  MetadataDraft metadata;
  QByteArray sha256;
  qint64 size = 0;
  qint64 audioOffset = 0;
  int id3Version = 0;
  QString format;
  QString tagType;
  QByteArray audioDigest;
  QVariantMap technical;
  QVariantMap inspection;
  QByteArray leadTag;
  QByteArray tail;
};

// The one result of every document job. ok false with published true: the target was written, a later check failed.
struct FileResult {
  bool ok = false;
  bool cancelled = false;
  QString error;
  FileState state;
  QString backupPath;
  bool published = false;
  QVariantMap picture;
  QString outputPath;
  QVariantMap review;
  QVariantMap lyricImport;
  QVariantMap report;
  QByteArray reviewBytes;
};

}  // namespace tonewright
