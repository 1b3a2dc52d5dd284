// The document's one way to reach its jobs and the synchronous requests of the tag library: a table of functions,
// one per operation kind and per request. Each entry is bound to the real function once that job exists; tests
// put scripted jobs in its place. The document copies an entry into the job's closure when the operation starts.
#pragma once

#include "document/records.hpp"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The write job's options, in this order.
struct WriteOptions {
  bool backupBeforeWrite = true;
  bool preserveModifiedTime = false;
  bool verifyAfterWrite = true;
  bool preventEmptyWrite = true;
};

struct DocumentJobs {
  using Result = tonewright::FileResult;
  using State = tonewright::FileState;

  // The fifteen operation kinds, each a job on the global thread pool.
  std::function<Result(const QString& path, const CancelFlag&)> open;  // "open"
  std::function<Result(const State&, const MetadataDraft&, const WriteOptions&, const CancelFlag&)> write;
  std::function<Result(const State&, const MetadataDraft&, const QString& destination, const CancelFlag&)> save;
  std::function<Result(const State&, const MetadataDraft&, const QVariantMap& plan, const CancelFlag&)> compatibility;
  std::function<Result(const State&, const MetadataDraft&, const QVariantMap& plan, const CancelFlag&)> secondary;
  std::function<Result(const State&, const MetadataDraft&, const QString& action, const CancelFlag&)> dffNative;
  std::function<Result(const QString& picturePath, const CancelFlag&)> artworkImport;
  std::function<Result(const QVariantMap& picture, const QString& destination, const CancelFlag&)> artworkExtract;
  std::function<Result(const QString& lrcPath, const CancelFlag&)> lyricsImport;
  std::function<Result(const QVariantMap& lyric, const QString& destination, const CancelFlag&)> lyricsExport;
  std::function<Result(const QString& path, const CancelFlag&)> structureCheck;
  using CopyWriter = std::function<Result(const QVariantMap& request, const QString& destination, const CancelFlag&)>;
  CopyWriter mp4ChapterRepairCopy;
  CopyWriter mp4ChapterTrackCopy;
  CopyWriter mp4ChapterTitleCopy;
  CopyWriter mp4ChapterEditCopy;

  // Synchronous requests, made on the GUI thread.
  std::function<QVariantMap(const State&, const QVariantList& records)> validateLyrics;
  std::function<QVariantMap(const State&, const QVariantList& records)> validateChapters;
  std::function<QVariantMap(const State&, const QVariantList& removals, bool rebuildContents)> reviewChapterRepair;
  std::function<QVariantMap(const QVariantMap& structureReport)> planChapterListRepair;
  std::function<QVariantMap(const QVariantMap& structureReport)> planChapterTrackRepair;
  std::function<QVariantMap(const QVariantMap& structureReport, const QVariantList& titles)> planChapterTitleEdit;
  std::function<QVariantMap(const QVariantMap& structureReport, const QVariantList& entries)> planChapterEntryEdit;
  // The file-name renderer: {template, extension, fields} → a report with `filename` or `error`.
  std::function<QVariantMap(const QString& format, const QString& extension, const QVariantMap& fields)>
      renderFileName;
};

// The process's table. Entries not bound yet are empty; a job started through an empty entry fails.
DocumentJobs& documentJobs();
