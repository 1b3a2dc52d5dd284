/*
 * Points every job in the process-wide table at lambdas that all lead into run(), which records
 * the call under one mutex and answers from the script registered for its kind. The constructor
 * copies the table first, and the destructor releases waiting jobs before putting the copy back.
 * Tests call script() or openSucceeds() before work starts. They then read calls(), or block in
 * waitUntilRunning() while a job sits in its script until its flag is raised or release() is
 * called.
 */
#include "scripted_jobs.hpp"

#include <QFileInfo>
#include <QVariant>

#include <chrono>
#include <stdexcept>

// size is 0 when the path does not exist, and format is MP3 whatever the file holds.
tonewright::FileState scriptedState(const QString& path, const MetadataDraft& metadata,
                                    const QVariantMap& inspection) {
  tonewright::FileState state;
  state.path = path;
  state.metadata = metadata;
  state.inspection = inspection;
  state.size = QFileInfo(path).size();
  state.format = QStringLiteral("MP3");
  return state;
}

ScriptedJobs::ScriptedJobs() : saved_(documentJobs()) {
  using Result = tonewright::FileResult;
  using State = tonewright::FileState;
  DocumentJobs& jobs = documentJobs();
  // Path jobs record the path as their only input; copy jobs record the request map and the
  // destination; neither kind has a state path.
  const auto pathJob = [this](const char* kind) {
    return [this, kind](const QString& path, const CancelFlag& flag) {
      return run(QString::fromLatin1(kind), {path}, {}, flag);
    };
  };
  const auto copyJob = [this](const char* kind) {
    return [this, kind](const QVariantMap& request, const QString& destination, const CancelFlag& flag) {
      return run(QString::fromLatin1(kind), {request, destination}, {}, flag);
    };
  };
  jobs.open = pathJob("open");
  // Write records the draft and then four option flags in a fixed order, so tests read them back
  // by position in inputs.
  jobs.write = [this](const State& state, const MetadataDraft& draft, const WriteOptions& options,
                      const CancelFlag& flag) -> Result {
    return run(QStringLiteral("write"),
               {draft, options.backupBeforeWrite, options.preserveModifiedTime, options.verifyAfterWrite,
                options.preventEmptyWrite},
               state.path, flag);
  };
  const auto stateJob = [this](const char* kind) {
    // The generic third parameter lets one factory serve job signatures whose extra input differs
    // in type; QVariant::fromValue stores it as given.
    return [this, kind](const State& state, const MetadataDraft& draft, const auto& input, const CancelFlag& flag) {
      return run(QString::fromLatin1(kind), {draft, QVariant::fromValue(input)}, state.path, flag);
    };
  };
  jobs.save = stateJob("save");
  jobs.compatibility = stateJob("compatibility");
  jobs.secondary = stateJob("secondary");
  jobs.dffNative = stateJob("dff-native");
  jobs.artworkImport = pathJob("artwork-import");
  jobs.artworkExtract = copyJob("artwork-extract");
  jobs.lyricsImport = pathJob("lyrics-import");
  jobs.lyricsExport = copyJob("lyrics-export");
  jobs.structureCheck = pathJob("structure-check");
  jobs.mp4ChapterRepairCopy = copyJob("mp4-chapter-repair-copy");
  jobs.mp4ChapterTrackCopy = copyJob("mp4-chapter-track-copy");
  jobs.mp4ChapterTitleCopy = copyJob("mp4-chapter-title-copy");
  jobs.mp4ChapterEditCopy = copyJob("mp4-chapter-edit-copy");
}

ScriptedJobs::~ScriptedJobs() {
  // Release comes first so that jobs still looping in run() stop waiting.
  release();
  documentJobs() = saved_;
}

void ScriptedJobs::script(const QString& kind, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[kind] = std::move(script);
}

void ScriptedJobs::openSucceeds(const MetadataDraft& metadata, const QVariantMap& inspection) {
  Script open;
  open.answer = [metadata, inspection](const QString& path) {
    tonewright::FileResult result;
    result.ok = true;
    result.state = scriptedState(path, metadata, inspection);
    return result;
  };
  script(QStringLiteral("open"), std::move(open));
}

std::vector<ScriptedJobs::Call> ScriptedJobs::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int ScriptedJobs::callCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(calls_.size());
}

bool ScriptedJobs::waitUntilRunning(int timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return running_ > 0; });
}

void ScriptedJobs::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

tonewright::FileResult ScriptedJobs::run(const QString& kind, QVariantList inputs, const QString& statePath,
                                         const CancelFlag& flag) {
  std::unique_lock lock(mutex_);
  // operator[] inserts a default Script for a kind that was never scripted; the copy keeps a later
  // script() call from changing this call.
  const Script script = scripts_[kind];
  const std::size_t index = calls_.size();
  // The call is recorded before the throw or the wait, so failing and blocked jobs still show up
  // in calls().
  calls_.push_back({kind, std::move(inputs), statePath, false});
  if (script.throwError) throw std::runtime_error("scripted failure");
  tonewright::FileResult result = script.result;
  if (script.waitForFlag) {
    // running_ counts the jobs parked below, and the notify wakes waitUntilRunning.
    ++running_;
    changed_.notify_all();
    // The flag is an atomic the GUI thread raises without this lock: poll it.
    while (!cancelRequested(flag) && !released_) changed_.wait_for(lock, std::chrono::milliseconds(5));
    --running_;
    // The flag is read once more after the loop, so a wait ended only by release() records false.
    calls_[index].sawFlagRaised = cancelRequested(flag);
    if (calls_[index].sawFlagRaised && script.cancelOnFlag) {
      result.ok = false;
      result.cancelled = true;
      if (result.error.isEmpty()) result.error = QStringLiteral("Cancelled.");
    }
    return result;
  }
  // answer receives the first input as text, which is the path for the kinds built by pathJob.
  if (script.answer) return script.answer(calls_[index].inputs.value(0).toString());
  if (!result.ok && result.error.isEmpty()) result.error = QStringLiteral("Scripted job has no result.");
  return result;
}
