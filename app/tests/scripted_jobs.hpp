// Scripted stand-ins for the document's jobs: while one lives, every job kind of the process's job table runs the
// script instead. Each call records its kind and inputs, can wait until its operation's flag is raised, and returns
// the result the test crafted (by default a failure "Scripted job has no result.").
#pragma once

#include "document/document_jobs.hpp"

#include <QString>
#include <QVariantList>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class ScriptedJobs {
 public:
  struct Call {
    QString kind;
    QVariantList inputs;   // paths, destinations, maps and the draft, as the job received them
    QString statePath;     // the file state's path, for the kinds that take one
    bool sawFlagRaised = false;
  };
  struct Script {
    tonewright::FileResult result;
    bool waitForFlag = false;   // block until the operation's flag is raised, then return `result`
    bool cancelOnFlag = true;   // ... marked cancelled ("Cancelled.") unless this is false
    bool throwError = false;
    std::function<tonewright::FileResult(const QString& path)> answer;  // open: build the result from the path
  };

  ScriptedJobs();
  ~ScriptedJobs();
  ScriptedJobs(const ScriptedJobs&) = delete;
  ScriptedJobs& operator=(const ScriptedJobs&) = delete;

  void script(const QString& kind, Script script);
  // Open jobs that succeed: each returns a state for the canonical path with the given metadata.
  void openSucceeds(const MetadataDraft& metadata = {}, const QVariantMap& inspection = {});

  std::vector<Call> calls() const;
  int callCount() const;
  // Waits (without the event loop) until a job is running inside its script; false after the timeout.
  bool waitUntilRunning(int timeoutMs = 5000);
  // Lets waiting jobs go on even though their flag is not raised.
  void release();

 private:
  tonewright::FileResult run(const QString& kind, QVariantList inputs, const QString& statePath,
                             const CancelFlag& flag);

  DocumentJobs saved_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<QString, Script> scripts_;
  std::vector<Call> calls_;
  int running_ = 0;
  bool released_ = false;
};

// A file state as an open job would return it for a path.
tonewright::FileState scriptedState(const QString& path, const MetadataDraft& metadata = {},
                                    const QVariantMap& inspection = {});
