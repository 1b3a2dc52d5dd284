// What the document's tests share: audio-named files made at test time, waiting in the event loop, a log of the
// document's signals in emission order, and a door to start any operation kind through the frame.
#pragma once

#include "document/audio_document.hpp"
#include "scripted_jobs.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

class AudioDocumentTestAccess {
 public:
  static void start(AudioDocument& document, const QString& kind, std::function<tonewright::FileResult()> job) {
    document.startOperation(kind, QStringLiteral("Working\u2026"),
                            [job = std::move(job)](const CancelFlag&) { return job(); });
  }
  static void startWaiting(AudioDocument& document, const QString& kind, tonewright::FileResult whenRaised) {
    document.startOperation(kind, QStringLiteral("Working\u2026"), [whenRaised](const CancelFlag& flag) {
      while (!cancelRequested(flag)) QThread::msleep(2);
      return whenRaised;
    });
  }
  static int pendingAction(const AudioDocument& document) { return document.pendingAction_; }
  static void setDraftValue(AudioDocument& document, const QString& key, const QVariant& value) {
    document.draft_.insert(key, value);
  }
};

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// Records every signal of the document by name, in emission order.
class SignalLog {
 public:
  explicit SignalLog(AudioDocument& document) {
#define TONEWRIGHT_LOG(signal) \
  QObject::connect(&document, &AudioDocument::signal, &context_, [this] { names << QStringLiteral(#signal); })
    TONEWRIGHT_LOG(structureCheckChanged);
    TONEWRIGHT_LOG(lyricImportChanged);
    TONEWRIGHT_LOG(externalNavigationApproved);
    TONEWRIGHT_LOG(dffNativeChanged);
    TONEWRIGHT_LOG(secondaryChanged);
    TONEWRIGHT_LOG(compatibilityChanged);
    TONEWRIGHT_LOG(filesChanged);
    TONEWRIGHT_LOG(settingsChanged);
    TONEWRIGHT_LOG(spectrumChanged);
    TONEWRIGHT_LOG(writeConfirmationRequested);
    TONEWRIGHT_LOG(filenameChanged);
    TONEWRIGHT_LOG(saveFilenameAsRequested);
    TONEWRIGHT_LOG(documentChanged);
    TONEWRIGHT_LOG(fieldsChanged);
    TONEWRIGHT_LOG(busyChanged);
    TONEWRIGHT_LOG(statusChanged);
    TONEWRIGHT_LOG(transportChanged);
    TONEWRIGHT_LOG(volumeChanged);
    TONEWRIGHT_LOG(unsavedChanges);
    TONEWRIGHT_LOG(saveCopyRequested);
    TONEWRIGHT_LOG(closeApproved);
    TONEWRIGHT_LOG(operationFinished);
    TONEWRIGHT_LOG(cancelPreparationWork);
#undef TONEWRIGHT_LOG
  }
  int count(const char* name) const { return static_cast<int>(names.count(QString::fromLatin1(name))); }
  // The log without the signals the player and the spectrum feed send on their own time.
  QStringList withoutTransport() const {
    QStringList kept;
    for (const QString& name : names) {
      if (name != QLatin1String("transportChanged") && name != QLatin1String("spectrumChanged") &&
          name != QLatin1String("filenameChanged")) {
        kept << name;
      }
    }
    return kept;
  }
  void clear() { names.clear(); }

  QStringList names;

 private:
  QObject context_;
};

// A folder of files made at test time.
class FileFolder {
 public:
  FileFolder() { EXPECT_TRUE(dir_.isValid()); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  // Writes a few bytes under the name and returns its canonical path.
  QString make(const QString& name, const QByteArray& bytes = QByteArray("ID3\x03\0\0\0\0\0\0", 10)) const {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    return QFileInfo(path(name)).canonicalFilePath();
  }
  QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

 private:
  QTemporaryDir dir_;
};

// The rail's paths in order, as the interface reads them.
inline QStringList railPaths(const AudioDocument& document) {
  QStringList paths;
  for (const QVariant& entry : document.files()) paths << entry.toMap().value("path").toString();
  return paths;
}

// An open job that waits on its operation's flag.
inline ScriptedJobs::Script waitingJob(bool cancelOnFlag = true) {
  ScriptedJobs::Script script;
  script.waitForFlag = true;
  script.cancelOnFlag = cancelOnFlag;
  return script;
}
