// The operation frame: one job at a time, its result applied by kind, pending navigation, close and cancel.
#include "document_fixture.hpp"

namespace {

// Builds a successful result whose state comes from scriptedState for the given path and metadata.
// run applies it as if a job had produced it.
tonewright::FileResult succeeded(const QString& path, const MetadataDraft& metadata = {}) {
  tonewright::FileResult result;
  result.ok = true;
  result.state = scriptedState(path, metadata);
  return result;
}

// Only error and cancelled are set, so ok keeps FileResult's default. cancelled decides whether
// the failure is applied as a cancellation.
tonewright::FileResult failed(const QString& error, bool cancelled = false) {
  tonewright::FileResult result;
  result.error = error;
  result.cancelled = cancelled;
  return result;
}

// The metadata each scripted open reports in this fixture. Tests compare fields() against it to
// show that the open's draft was applied unchanged.
const MetadataDraft kLoaded = {{"title", "Song"}, {"__values", QVariantMap{}}, {"__custom", QVariantMap{}}};

class DocumentFrame : public ::testing::Test {
 protected:
  // Only the files are made here. No open runs until a test asks, so each test starts with an
  // unloaded document.
  void SetUp() override {
    jobs.openSucceeds(kLoaded);
    a = folder.make("a.mp3");
    b = folder.make("b.mp3");
    c = folder.make("c.mp3");
  }
  // Loads a, b and c as the rail and waits for the open of a. Afterwards jobs.callCount() is 1,
  // and later assertions count from there.
  void openRail() {
    document.requestFiles(
        {QVariant(folder.url("a.mp3")), QVariant(folder.url("b.mp3")), QVariant(folder.url("c.mp3"))});
    ASSERT_TRUE(idle());
  }
  bool idle() { return waitUntil([&] { return !document.busy(); }); }
  // Starts an operation of the given kind directly through the frame, with a job that returns
  // result at once. It checks that the document turned busy, then waits until it is idle, so the
  // result has been applied by kind before the caller asserts.
  void run(const QString& kind, const tonewright::FileResult& result) {
    AudioDocumentTestAccess::start(document, kind, [result] { return result; });
    ASSERT_TRUE(document.busy());
    ASSERT_TRUE(idle());
  }
  QStringList railPaths() const { return ::railPaths(document); }

  FileFolder folder;
  ScriptedJobs jobs;
  AudioDocument document{nullptr, false};
  QString a, b, c;
};

}  // namespace

// Pins the full order of signals for one open. The transport, spectrum and file-name signals are
// left out because they arrive on their own time.
TEST_F(DocumentFrame, AnOpenAppliesItsResultInStepOrder) {
  SignalLog log(document);
  QStringList finished;
  QObject::connect(&document, &AudioDocument::operationFinished, &document,
                   [&](const QString& kind, bool ok) { finished << kind + (ok ? "+" : "-"); });
  document.requestOpen(folder.url("a.mp3"));
  EXPECT_EQ(document.status(), QStringLiteral("Reading metadata and checking file identity\u2026"));
  ASSERT_TRUE(idle());
  // The second busyChanged comes before any report or file signal, so listeners already see the
  // document idle while the new state is being applied.
  const QStringList expected = {
      "busyChanged", "statusChanged",  // the start
      "busyChanged", "structureCheckChanged", "compatibilityChanged", "secondaryChanged", "dffNativeChanged",
      "filesChanged", "documentChanged",
      // fieldsChanged first reaches the document's own connections: unstaged reviews are discarded
      "compatibilityChanged", "secondaryChanged", "dffNativeChanged", "fieldsChanged",
      "statusChanged", "operationFinished"};
  EXPECT_EQ(log.withoutTransport(), expected);
  EXPECT_GE(log.count("transportChanged"), 1);
  EXPECT_EQ(finished, QStringList{"open+"});
  EXPECT_EQ(document.status(), QStringLiteral("Ready to edit."));
  EXPECT_EQ(document.fields(), kLoaded);
  EXPECT_FALSE(document.dirty());
  EXPECT_EQ(document.player()->source(), QUrl::fromLocalFile(a));
  EXPECT_EQ(document.currentFileState().path, a);
}

TEST_F(DocumentFrame, OpenStatusFollowsTheReport) {
  struct Row {
    QVariantMap inspection;
    const char* status;
  };
  const Row rows[] = {
      {{{"requiresConversion", true}, {"sourceReadOnly", true}},
       "Original tag is read only. Review Compatibility before saving or editing."},
      {{{"sourceReadOnly", true}}, "Metadata is read only. An unchanged Save Copy keeps exact tag bytes."},
      {{}, "Ready to edit."},
  };
  // Every row opens a again on the same document and only the inspection map differs. When
  // requiresConversion and sourceReadOnly are both set, the conversion sentence wins over the
  // read-only one.
  for (const Row& row : rows) {
    tonewright::FileResult result = succeeded(a);
    result.state.inspection = row.inspection;
    run("open", result);
    EXPECT_EQ(document.status(), QString::fromLatin1(row.status));
  }
}

// A failed open leaves everything as it was before the request: the rail, the open file, and no
// pending close.
TEST_F(DocumentFrame, AFailedOpenKeepsRailAndFileAndDropsThePendingAction) {
  openRail();
  // waitingJob(false) keeps the job running until its flag is raised, but does not turn the raise
  // into a cancellation, so the scripted failure is what comes back.
  ScriptedJobs::Script failing = waitingJob(false);
  failing.result = failed("The file changed while opening. Open it again.");
  jobs.script("open", failing);
  SignalLog log(document);

  folder.make("d.mp3");
  document.requestFiles({QVariant(folder.url("d.mp3"))});
  ASSERT_TRUE(jobs.waitUntilRunning());
  document.requestClose();  // pending while the open runs; the job fails anyway
  // The close request emits cancelPreparationWork immediately, while the job is still running.
  EXPECT_EQ(log.count("cancelPreparationWork"), 1);
  ASSERT_TRUE(idle());

  EXPECT_EQ(document.status(), QStringLiteral("Could not open the file."));
  EXPECT_EQ(document.error(), QStringLiteral("The file changed while opening. Open it again."));
  EXPECT_EQ(railPaths(), (QStringList{a, b, c}));
  EXPECT_EQ(document.filePath(), a);
  // 0 means nothing is pending. The failed open dropped the close, so the continuePending below
  // approves nothing.
  EXPECT_EQ(AudioDocumentTestAccess::pendingAction(document), 0);
  document.continuePending();
  EXPECT_EQ(log.count("closeApproved"), 0);
}

TEST_F(DocumentFrame, CloseWhileAJobWaitsCancelsItThenApproves) {
  openRail();
  jobs.script("open", waitingJob());
  SignalLog log(document);
  document.selectFile(2);
  ASSERT_TRUE(jobs.waitUntilRunning());
  document.requestClose();
  EXPECT_EQ(log.count("cancelPreparationWork"), 1);
  ASSERT_TRUE(idle());
  // sawFlagRaised shows that the close reached the running job through its cancel flag.
  // closeApproved follows only once that cancellation has been applied.
  EXPECT_TRUE(jobs.calls().back().sawFlagRaised);
  EXPECT_EQ(document.status(), QStringLiteral("Cancelled. Files were preserved."));
  EXPECT_EQ(document.error(), QStringLiteral("Cancelled."));
  EXPECT_EQ(log.count("closeApproved"), 1);
  EXPECT_EQ(document.filePath(), a);
  EXPECT_EQ(railPaths(), (QStringList{a, b, c}));
}

// Unlike requestClose, cancelOperation neither asks others to stop preparation work nor leads to
// closeApproved.
TEST_F(DocumentFrame, CancelOperationOnlyRaisesTheFlag) {
  openRail();
  jobs.script("open", waitingJob());
  SignalLog log(document);
  document.selectFile(1);
  ASSERT_TRUE(jobs.waitUntilRunning());
  document.cancelOperation();
  ASSERT_TRUE(idle());
  EXPECT_EQ(document.status(), QStringLiteral("Cancelled. Files were preserved."));
  EXPECT_EQ(log.count("cancelPreparationWork"), 0);
  EXPECT_EQ(log.count("closeApproved"), 0);
  EXPECT_EQ(document.filePath(), a);
}

TEST_F(DocumentFrame, CloseWaitsForAnotherObjectToLetGo) {
  openRail();
  SignalLog log(document);
  document.setExternalBusy(true);
  // A repeated true is not counted: busyChanged fires once, and the single false below releases
  // the hold.
  document.setExternalBusy(true);
  EXPECT_TRUE(document.busy());
  EXPECT_EQ(log.count("busyChanged"), 1);
  document.requestClose();
  EXPECT_EQ(log.count("cancelPreparationWork"), 1);
  EXPECT_EQ(log.count("closeApproved"), 0);
  // Releasing the external hold approves the waiting close within this call, with no turn of the
  // event loop.
  document.setExternalBusy(false);
  EXPECT_EQ(log.count("closeApproved"), 1);
  EXPECT_FALSE(document.busy());
}

TEST_F(DocumentFrame, UnsavedEditsHoldNavigationUntilTheUserAnswers) {
  openRail();
  SignalLog log(document);
  // With audio edits pending, a selection is held rather than opened. 1 is the value this test
  // expects for the held selection.
  document.setAudioEditsPending(true);
  document.selectFile(1);
  EXPECT_EQ(log.count("unsavedChanges"), 1);
  EXPECT_EQ(AudioDocumentTestAccess::pendingAction(document), 1);
  EXPECT_EQ(jobs.callCount(), 1);

  // Dropping the draft's edits does not drop the audio editor's: the document asks again.
  AudioDocumentTestAccess::setDraftValue(document, "title", "Edited");
  ASSERT_TRUE(document.dirty());
  // Discard reverts the draft, but the audio editor still reports edits. The held selection
  // therefore asks again instead of proceeding, and unsavedChanges reaches 2.
  document.resolvePending("discard");
  EXPECT_EQ(document.status(), QStringLiteral("Edits reverted."));
  EXPECT_FALSE(document.dirty());
  EXPECT_EQ(document.lastChangeKind(), QStringLiteral("revert"));
  EXPECT_EQ(log.count("unsavedChanges"), 2);

  // Save only emits saveCopyRequested; the selection stays held until it is answered.
  document.resolvePending("save");
  EXPECT_EQ(log.count("saveCopyRequested"), 1);
  EXPECT_EQ(AudioDocumentTestAccess::pendingAction(document), 1);

  // Cancel drops the held action. The later continuePending then has nothing to run, even after
  // the audio edits clear.
  document.resolvePending("cancel");
  EXPECT_EQ(AudioDocumentTestAccess::pendingAction(document), 0);
  document.setAudioEditsPending(false);
  document.continuePending();
  EXPECT_EQ(jobs.callCount(), 1);

  // Clean, the same request opens at once; discarding with a clean draft continues it too.
  document.setAudioEditsPending(true);
  document.selectFile(1);
  document.setAudioEditsPending(false);
  document.resolvePending("discard");
  ASSERT_TRUE(idle());
  EXPECT_EQ(document.filePath(), b);
}

TEST_F(DocumentFrame, ExternalNavigationIsApprovedWhenClean) {
  openRail();
  SignalLog log(document);
  AudioDocumentTestAccess::setDraftValue(document, "title", "Edited");
  // The dirty draft makes the document ask first. Discard then reverts the draft and approves the
  // external navigation in the same call, leaving nothing pending.
  document.requestExternalNavigation();
  EXPECT_EQ(log.count("unsavedChanges"), 1);
  EXPECT_EQ(log.count("externalNavigationApproved"), 0);
  document.resolvePending("discard");
  EXPECT_EQ(log.count("externalNavigationApproved"), 1);
  EXPECT_EQ(AudioDocumentTestAccess::pendingAction(document), 0);
}

// The saved copy takes b's place at index 1 rather than being appended, and it becomes the open
// file.
TEST_F(DocumentFrame, ASavedCopyTakesTheOriginalsRailPlace) {
  openRail();
  document.selectFile(1);
  ASSERT_TRUE(idle());
  const QString copy = folder.make("b copy.mp3");
  run("save", succeeded(copy, kLoaded));
  EXPECT_EQ(document.status(), QStringLiteral("Saved a new copy. The original was preserved."));
  EXPECT_EQ(railPaths(), (QStringList{a, copy, c}));
  EXPECT_EQ(document.filePath(), copy);
  EXPECT_EQ(document.currentFileIndex(), 1);
  EXPECT_EQ(document.lastChangeKind(), QStringLiteral("save"));
}

// Follows lastBackupPath across kinds. A write sets it; a structure check and an MP4 chapter copy
// leave it as it was; a failed lyrics export that reports no backup empties it.
TEST_F(DocumentFrame, BackupPathIsKeptOnlyByChecksAndChapterCopies) {
  openRail();
  tonewright::FileResult written = succeeded(a, kLoaded);
  written.backupPath = folder.path("a.mp3.20260101-000000-000-abcdef12.bak");
  run("write", written);
  EXPECT_EQ(document.status(),
            QStringLiteral("Metadata written. Original backup: a.mp3.20260101-000000-000-abcdef12.bak"));
  EXPECT_EQ(document.lastBackupPath(), written.backupPath);

  tonewright::FileResult check;
  check.ok = true;
  check.report = {{"status", "passed"}};
  run("structure-check", check);
  EXPECT_EQ(document.status(), QStringLiteral("Structure check complete. Review its scope and findings."));
  EXPECT_EQ(document.structureCheck(), check.report);
  EXPECT_EQ(document.lastBackupPath(), written.backupPath);

  tonewright::FileResult copy;
  copy.ok = true;
  copy.outputPath = folder.path("fixed.m4a");
  run("mp4-chapter-edit-copy", copy);
  EXPECT_EQ(document.status(),
            "Edited MP4 chapter copy saved. The original file and its media bytes are unchanged: " + copy.outputPath);
  EXPECT_EQ(document.lastBackupPath(), written.backupPath);

  run("lyrics-export", failed("Cannot write the LRC file."));
  EXPECT_EQ(document.status(), QStringLiteral("Could not lyrics-export the file."));
  EXPECT_EQ(document.error(), QStringLiteral("Cannot write the LRC file."));
  EXPECT_TRUE(document.lastBackupPath().isEmpty());

  // A write that reports no backup path gets the shorter status, with no backup name.
  run("write", succeeded(a, kLoaded));
  EXPECT_EQ(document.status(), QStringLiteral("Metadata written to the current file."));
}

// A failed write still ends the processed preview and points the player back at the open file. It
// also keeps the backup path that the failure reported.
TEST_F(DocumentFrame, AFailedWriteGivesThePlayerTheOpenFileAgain) {
  openRail();
  document.setProcessedPreview(folder.make("preview.wav"));
  ASSERT_TRUE(document.processedPreview());
  tonewright::FileResult result = failed("Verification failed. Original preserved.");
  result.backupPath = folder.path("backup.bak");
  run("write", result);
  EXPECT_FALSE(document.processedPreview());
  EXPECT_EQ(document.player()->source(), QUrl::fromLocalFile(a));
  EXPECT_EQ(document.status(), QStringLiteral("Could not write the file."));
  EXPECT_EQ(document.lastBackupPath(), result.backupPath);
}

// Compatibility, secondary and lyrics-import results each land in their own getter and leave the
// open file alone. The status sentence depends on the review's ready flag.
TEST_F(DocumentFrame, ReviewResultsLandInTheirMembers) {
  openRail();
  tonewright::FileResult review;
  review.ok = true;
  review.review = {{"ready", true}, {"page", 1}};
  review.reviewBytes = QByteArray("ID3\x03", 4);
  run("compatibility", review);
  EXPECT_EQ(document.compatibilityReport(), review.review);
  EXPECT_EQ(document.status(), QStringLiteral("Conversion ready for page review. Apply to draft when reviewed."));
  review.review = {{"ready", false}};
  run("secondary", review);
  EXPECT_EQ(document.secondaryReport(), review.review);
  EXPECT_EQ(document.status(), QStringLiteral("Resolve each ID3v1 limit explicitly, then review again."));
  tonewright::FileResult lrc;
  lrc.ok = true;
  lrc.lyricImport = {{"lines", QVariantList{"a"}}};
  run("lyrics-import", lrc);
  EXPECT_EQ(document.lyricImport(), lrc.lyricImport);
  EXPECT_EQ(document.filePath(), a);
}

// throwError makes the scripted job throw. The frame turns that into a failed open with its own
// internal-error message, and a stays open.
TEST_F(DocumentFrame, AThrowingJobEndsAsAFailedOperation) {
  openRail();
  ScriptedJobs::Script throwing;
  throwing.throwError = true;
  jobs.script("open", throwing);
  document.selectFile(1);
  ASSERT_TRUE(idle());
  EXPECT_EQ(document.status(), QStringLiteral("Could not open the file."));
  EXPECT_EQ(document.error(), QStringLiteral("The operation stopped because of an internal error."));
  EXPECT_EQ(document.filePath(), a);
}

TEST_F(DocumentFrame, AnUnboundJobEndsAsAFailedOperation) {
  // Clearing the open binding does not stop requestOpen from running through the frame. The
  // request ends as a failed open with nothing loaded.
  documentJobs().open = nullptr;
  document.requestOpen(folder.url("a.mp3"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(document.status(), QStringLiteral("Could not open the file."));
  EXPECT_FALSE(document.loaded());
}

TEST_F(DocumentFrame, DestroyingTheDocumentWaitsForTheJobToSeeItsFlag) {
  jobs.script("open", waitingJob());
  auto* doomed = new AudioDocument(nullptr, false);
  bool closed = false;
  QObject::connect(doomed, &AudioDocument::closeApproved, [&] { closed = true; });
  doomed->requestOpen(folder.url("a.mp3"));
  ASSERT_TRUE(jobs.waitUntilRunning());
  // By the time delete returns, the only call has seen its flag raised, and the destructor does
  // not emit closeApproved.
  delete doomed;
  const std::vector<ScriptedJobs::Call> calls = jobs.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls.front().sawFlagRaised);
  EXPECT_FALSE(closed);
}

// A batch result is ignored while the draft is dirty. Once discard reverts the draft, the same
// result replaces fields, status, change kind and backup path.
TEST_F(DocumentFrame, BatchResultsApplyOnlyToACleanOpenFile) {
  openRail();
  tonewright::FileResult batch = succeeded(a, {{"title", "Batch"}});
  batch.backupPath = "/backups/a.bak";
  AudioDocumentTestAccess::setDraftValue(document, "title", "Edited");
  document.applyBatchWriteResult(batch);
  EXPECT_EQ(document.fields().value("title").toString(), QStringLiteral("Edited"));
  document.resolvePending("discard");  // no pending action: only reverts
  document.applyBatchWriteResult(batch);
  EXPECT_EQ(document.fields().value("title").toString(), QStringLiteral("Batch"));
  EXPECT_EQ(document.status(), QStringLiteral("Metadata written and verified by the batch editor."));
  EXPECT_EQ(document.lastChangeKind(), QStringLiteral("batch-write"));
  EXPECT_EQ(document.lastBackupPath(), QStringLiteral("/backups/a.bak"));
}

// Renaming another rail entry updates the rail without documentChanged. Renaming the open file
// also moves filePath and emits documentChanged. Even an empty rename map emits filesChanged,
// which is why the count ends at 2.
TEST_F(DocumentFrame, RenamesFollowTheRailAndTheOpenFile) {
  openRail();
  SignalLog log(document);
  document.applyRenameResult({{b, folder.path("b2.mp3")}});
  EXPECT_EQ(railPaths(), (QStringList{a, folder.path("b2.mp3"), c}));
  EXPECT_EQ(document.filePath(), a);
  EXPECT_EQ(document.status(), QStringLiteral("File names updated. Metadata and audio bytes were not edited."));
  EXPECT_EQ(log.count("documentChanged"), 0);
  document.applyRenameResult({{a, folder.path("a2.mp3")}});
  EXPECT_EQ(document.filePath(), folder.path("a2.mp3"));
  EXPECT_EQ(document.currentFileIndex(), 0);
  EXPECT_EQ(document.lastChangeKind(), QStringLiteral("rename"));
  EXPECT_EQ(log.count("documentChanged"), 1);
  document.applyRenameResult({});
  EXPECT_EQ(log.count("filesChanged"), 2);
}
