// The document the interface binds to: the rail of loaded files, the open file with its editable draft, the staged
// reviews, playback with the live spectrum, and the user's guard settings. It runs at most one job at a time on the
// global thread pool and applies its result on the GUI thread. Every operation is an invokable method; none is a slot.
#pragma once

#include "document/document_jobs.hpp"
#include "document/records.hpp"
#include "document/band_analyser.hpp"

#include <QAudioBufferOutput>
#include <QAudioOutput>
#include <QByteArray>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>

// Exposes one open file, its draft and the player as read-only properties, grouped by the signal
// that refreshes them: documentChanged for whole-file values, fieldsChanged for draft-derived ones
// and transportChanged for the player. filenameFormat and volume are the only properties with a
// WRITE accessor. Many readers return a member by value, which for Qt's implicitly shared
// containers costs a reference count rather than a deep copy.
class AudioDocument : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString karaokeProvider READ karaokeProvider NOTIFY fieldsChanged)
  Q_PROPERTY(bool karaokeProviderWritable READ karaokeProviderWritable NOTIFY fieldsChanged)
  Q_PROPERTY(QString karaokeProviderWarning READ karaokeProviderWarning NOTIFY fieldsChanged)
  Q_PROPERTY(QString karaokeProviderSuggestion READ karaokeProviderSuggestion NOTIFY documentChanged)
  Q_PROPERTY(QVariantList karaokeProviders READ karaokeProviders CONSTANT)
  Q_PROPERTY(bool dffNativeAvailable READ dffNativeAvailable NOTIFY documentChanged)
  Q_PROPERTY(bool dffNativeStaged READ dffNativeStaged NOTIFY dffNativeChanged)
  Q_PROPERTY(bool dffNativeCanStage READ dffNativeCanStage NOTIFY dffNativeChanged)
  Q_PROPERTY(QVariantMap dffNativeReport READ dffNativeReport NOTIFY dffNativeChanged)
  Q_PROPERTY(bool secondaryAvailable READ secondaryAvailable NOTIFY documentChanged)
  Q_PROPERTY(bool secondaryStaged READ secondaryStaged NOTIFY secondaryChanged)
  Q_PROPERTY(QVariantMap secondaryReport READ secondaryReport NOTIFY secondaryChanged)
  Q_PROPERTY(bool secondaryCanStage READ secondaryCanStage NOTIFY secondaryChanged)
  Q_PROPERTY(bool metadataFrozen READ metadataFrozen NOTIFY fieldsChanged)
  Q_PROPERTY(bool legacyConversionRequired READ legacyConversionRequired NOTIFY documentChanged)
  Q_PROPERTY(bool metadataSaveAllowed READ metadataSaveAllowed NOTIFY fieldsChanged)
  Q_PROPERTY(bool compatibilityAvailable READ compatibilityAvailable NOTIFY documentChanged)
  Q_PROPERTY(bool compatibilityStaged READ compatibilityStaged NOTIFY compatibilityChanged)
  Q_PROPERTY(QVariantMap compatibilityReport READ compatibilityReport NOTIFY compatibilityChanged)
  Q_PROPERTY(bool compatibilityCanStage READ compatibilityCanStage NOTIFY compatibilityChanged)
  Q_PROPERTY(bool compatibilityPageReviewed READ compatibilityPageReviewed NOTIFY compatibilityChanged)
  Q_PROPERTY(int compatibilityReviewedCount READ compatibilityReviewedCount NOTIFY compatibilityChanged)
  Q_PROPERTY(QVariantList files READ files NOTIFY filesChanged)
  Q_PROPERTY(int currentFileIndex READ currentFileIndex NOTIFY filesChanged)
  Q_PROPERTY(QVariantMap settings READ settings NOTIFY settingsChanged)
  Q_PROPERTY(QStringList modifiedFields READ modifiedFields NOTIFY fieldsChanged)
  Q_PROPERTY(QString formatLabel READ formatLabel NOTIFY documentChanged)
  Q_PROPERTY(QString fileExtension READ fileExtension NOTIFY documentChanged)
  Q_PROPERTY(QString tagVersionLabel READ tagVersionLabel NOTIFY documentChanged)
  Q_PROPERTY(bool paused READ paused NOTIFY transportChanged)
  Q_PROPERTY(bool seekable READ seekable NOTIFY transportChanged)
  Q_PROPERTY(bool playbackLoading READ playbackLoading NOTIFY transportChanged)
  Q_PROPERTY(bool processedPreview READ processedPreview NOTIFY transportChanged)
  Q_PROPERTY(QVariantList bands READ bands NOTIFY spectrumChanged)
  Q_PROPERTY(bool spectrumAvailable READ spectrumAvailable NOTIFY spectrumChanged)
  Q_PROPERTY(QString lastBackupPath READ lastBackupPath NOTIFY statusChanged)
  Q_PROPERTY(QString filenameFormat READ filenameFormat WRITE setFilenameFormat NOTIFY filenameChanged)
  Q_PROPERTY(QStringList filenameFormats READ filenameFormats NOTIFY filenameChanged)
  Q_PROPERTY(QString filenamePreview READ filenamePreview NOTIFY filenameChanged)
  Q_PROPERTY(QString filenameError READ filenameError NOTIFY filenameChanged)
  Q_PROPERTY(QString filePath READ filePath NOTIFY documentChanged)
  Q_PROPERTY(QString fileName READ fileName NOTIFY documentChanged)
  Q_PROPERTY(QString tagDescription READ tagDescription NOTIFY documentChanged)
  Q_PROPERTY(QString sizeDescription READ sizeDescription NOTIFY documentChanged)
  Q_PROPERTY(QVariantMap fields READ fields NOTIFY fieldsChanged)
  Q_PROPERTY(QVariantMap technical READ technical NOTIFY documentChanged)
  Q_PROPERTY(QVariantMap originalMetadata READ originalMetadata NOTIFY documentChanged)
  Q_PROPERTY(QVariantMap metadataDetails READ metadataDetails NOTIFY documentChanged)
  Q_PROPERTY(QVariantList artwork READ artwork NOTIFY fieldsChanged)
  Q_PROPERTY(QVariantList customFields READ customFields NOTIFY fieldsChanged)
  Q_PROPERTY(QVariantMap structureCheck READ structureCheck NOTIFY structureCheckChanged)
  Q_PROPERTY(QVariantList chapters READ chapters NOTIFY fieldsChanged)
  Q_PROPERTY(bool chaptersWritable READ chaptersWritable NOTIFY fieldsChanged)
  Q_PROPERTY(bool chapterRepairStaged READ chapterRepairStaged NOTIFY fieldsChanged)
  Q_PROPERTY(QVariantList lyrics READ lyrics NOTIFY fieldsChanged)
  Q_PROPERTY(bool lyricsWritable READ lyricsWritable NOTIFY fieldsChanged)
  Q_PROPERTY(QVariantMap lyricImport READ lyricImport NOTIFY lyricImportChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY documentChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(bool dirty READ dirty NOTIFY fieldsChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString error READ error NOTIFY statusChanged)
  Q_PROPERTY(qlonglong position READ position NOTIFY transportChanged)
  Q_PROPERTY(qlonglong duration READ duration NOTIFY transportChanged)
  Q_PROPERTY(bool playing READ playing NOTIFY transportChanged)
  Q_PROPERTY(QString playbackError READ playbackError NOTIFY transportChanged)
  Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)

 public:
  // persistSettings is kept in persistSettings_ and handed back by persistSettings(); parent
  // follows the usual QObject ownership, so a parented document is deleted with its parent.
  explicit AudioDocument(QObject* parent = nullptr, bool persistSettings = true);
  ~AudioDocument() override;

  // Property readers.
  QString karaokeProvider() const;
  // karaokeProviderWritable and karaokeProviderWarning notify through fieldsChanged, so they are
  // reread whenever the draft changes, while karaokeProviderSuggestion only follows
  // documentChanged.
  bool karaokeProviderWritable() const;
  QString karaokeProviderWarning() const;
  QString karaokeProviderSuggestion() const;
  // karaokeProviders is CONSTANT: bindings read it once and never expect a change signal for it.
  QVariantList karaokeProviders() const;
  // dffNativeAvailable follows documentChanged, while the staged, can-stage and report values
  // follow dffNativeChanged; the secondary and compatibility groups below split their signals the
  // same way.
  bool dffNativeAvailable() const;
  bool dffNativeStaged() const;
  bool dffNativeCanStage() const;
  QVariantMap dffNativeReport() const { return dffNativeReport_; }
  bool secondaryAvailable() const;
  bool secondaryStaged() const;
  QVariantMap secondaryReport() const { return secondaryReport_; }
  bool secondaryCanStage() const;
  bool metadataFrozen() const;
  bool legacyConversionRequired() const;
  bool metadataSaveAllowed() const;
  bool compatibilityAvailable() const;
  bool compatibilityStaged() const;
  QVariantMap compatibilityReport() const { return compatibilityReport_; }
  bool compatibilityCanStage() const;
  bool compatibilityPageReviewed() const;
  // Counts distinct pages: reviewedPages_ is a set, so acknowledging the same page twice still
  // yields 1, and the value is the set's size cast to int.
  int compatibilityReviewedCount() const { return static_cast<int>(reviewedPages_.size()); }
  QVariantList files() const;
  // Derived rather than stored: the open path's position in the rail. With files_ = {a, b, c} and
  // b open this gives 1; with nothing open, or an open file that is not in the rail, indexOf
  // returns -1.
  int currentFileIndex() const { return static_cast<int>(files_.indexOf(file_.path)); }
  // Hands out the whole guard map as one value; bindings see a change only when settingsChanged is
  // emitted.
  QVariantMap settings() const { return guardSettings_; }
  QStringList modifiedFields() const;
  QString formatLabel() const;
  QString fileExtension() const;
  QString tagVersionLabel() const;
  bool paused() const;
  bool seekable() const;
  bool playbackLoading() const;
  bool processedPreview() const { return processedPreview_; }
  QVariantList bands() const { return bands_; }
  bool spectrumAvailable() const { return spectrumAvailable_; }
  QString lastBackupPath() const { return lastBackupPath_; }
  QString filenameFormat() const { return filenameFormat_; }
  // The WRITE accessor of filenameFormat; filenameFormats, filenamePreview and filenameError all
  // share its filenameChanged signal.
  void setFilenameFormat(const QString& format);
  QStringList filenameFormats() const { return filenameFormats_; }
  QString filenamePreview() const;
  QString filenameError() const;
  // file_.path itself, the same value loaded() tests and currentFileIndex() looks up in the rail.
  QString filePath() const { return file_.path; }
  QString fileName() const;
  QString tagDescription() const;
  QString sizeDescription() const;
  // Shows the draft, not the file: the values read from the file stay in file_.metadata, and
  // originalMetadata returns file_.inspection instead.
  QVariantMap fields() const { return draft_; }
  QVariantMap technical() const { return file_.technical; }
  QVariantMap originalMetadata() const { return file_.inspection; }
  QVariantMap metadataDetails() const;
  QVariantList artwork() const;
  QVariantList customFields() const;
  QVariantMap structureCheck() const { return structureCheck_; }
  QVariantList chapters() const;
  bool chaptersWritable() const;
  bool chapterRepairStaged() const;
  QVariantList lyrics() const;
  bool lyricsWritable() const;
  QVariantMap lyricImport() const { return lyricImport_; }
  // Loaded means only that file_.path is non-empty; a FileState with a path but no metadata still
  // counts as loaded.
  bool loaded() const { return !file_.path.isEmpty(); }
  // Joins the document's own job flag with externalBusy_, set through setExternalBusy, so the busy
  // property stays true while another session object works as well as during the document's own
  // job.
  bool busy() const { return busy_ || externalBusy_; }
  // QVariantMap equality compares keys as well as values, so a draft that merely gains a key the
  // file lacks, such as a reserved "__" plan key, is dirty even when every text matches.
  bool dirty() const { return draft_ != file_.metadata; }
  QString status() const { return status_; }
  QString error() const { return error_; }
  qlonglong position() const;
  qlonglong duration() const;
  bool playing() const;
  QString playbackError() const { return playbackError_; }
  double volume() const;
  // The WRITE accessor of volume, which has its own volumeChanged signal rather than
  // transportChanged.
  void setVolume(double volume);

  // Invokable operations, in their fixed order.
  Q_INVOKABLE void requestFiles(const QVariantList& urls, bool append = false);
  // index counts into the rail in the order files() lists it, the same numbering currentFileIndex
  // reports.
  Q_INVOKABLE void selectFile(int index);
  Q_INVOKABLE void navigateFiles(int offset);
  // key and value are untyped so one entry point serves every guard setting; settings() carries
  // the result.
  Q_INVOKABLE void setSetting(const QString& key, const QVariant& value);
  Q_INVOKABLE void restoreSettings();
  Q_INVOKABLE void setVisualizerVisible(bool visible);
  Q_INVOKABLE void requestWriteMetadata();
  // confirmWriteMetadata and cancelWriteMetadata take no arguments, so whatever they act on must
  // already be held by the document when they are called.
  Q_INVOKABLE void confirmWriteMetadata();
  Q_INVOKABLE void cancelWriteMetadata();
  Q_INVOKABLE void requestSaveFilenameAs();
  // previewDffNative, acknowledgeDffNativeReview, stageDffNative, clearDffNative and
  // resetDffNativeReview form one review group; only the staging call reports success as a bool,
  // as stageSecondary and stageCompatibility do in their groups.
  Q_INVOKABLE void previewDffNative(const QString& action);
  Q_INVOKABLE void acknowledgeDffNativeReview(bool reviewed);
  Q_INVOKABLE bool stageDffNative();
  Q_INVOKABLE void clearDffNative();
  Q_INVOKABLE void resetDffNativeReview();
  Q_INVOKABLE void previewSecondary(const QVariantMap& plan);
  Q_INVOKABLE bool stageSecondary();
  Q_INVOKABLE void clearSecondary();
  Q_INVOKABLE void resetSecondaryReview();
  Q_INVOKABLE void fillFromSecondary();
  Q_INVOKABLE void resetCompatibilityReview();
  // plan is passed as an untyped map; the compatibility job entry in DocumentJobs takes the same
  // QVariantMap plan together with the file state and a draft.
  Q_INVOKABLE void previewCompatibility(const QVariantMap& plan);
  Q_INVOKABLE void acknowledgeCompatibilityPage();
  Q_INVOKABLE bool stageCompatibility();
  Q_INVOKABLE void clearCompatibility();
  // Paths arrive from the interface as QUrl, while the artworkImport job entry takes a plain path
  // string.
  Q_INVOKABLE void importArtwork(const QUrl& path);
  Q_INVOKABLE void replaceArtwork(int index, const QUrl& path);
  Q_INVOKABLE void checkFileStructure(const QUrl& path);
  Q_INVOKABLE void checkCurrentFileStructure();
  // The four chapter previews are const and return their map at once on the GUI thread, like the
  // synchronous plan requests in DocumentJobs, each of which takes a structure report.
  Q_INVOKABLE QVariantMap previewMp4ChapterListRepair() const;
  // Each save pairs a request map with a destination URL, the request-and-destination shape of
  // DocumentJobs::CopyWriter minus the cancel flag, and returns nothing because its outcome
  // arrives later.
  Q_INVOKABLE void saveReviewedMp4ChapterListCopy(const QVariantMap& request, const QUrl& destination);
  Q_INVOKABLE QVariantMap previewMp4ChapterTrackRepair() const;
  Q_INVOKABLE void saveReviewedMp4ChapterTrackCopy(const QVariantMap& request, const QUrl& destination);
  Q_INVOKABLE QVariantMap previewMp4ChapterTitleEdit(const QVariantList& titles) const;
  Q_INVOKABLE void saveReviewedMp4ChapterTitleCopy(const QVariantMap& request, const QUrl& destination);
  Q_INVOKABLE QVariantMap previewMp4ChapterEdit(const QVariantList& entries) const;
  Q_INVOKABLE void saveReviewedMp4ChapterEditCopy(const QVariantMap& request, const QUrl& destination);
  // Const: it only builds a review map, and nothing in the document changes until
  // stageChapterRepair accepts a review and returns true.
  Q_INVOKABLE QVariantMap reviewChapterRepair(const QVariantList& removals, bool rebuildContents) const;
  Q_INVOKABLE bool stageChapterRepair(const QVariantMap& review);
  Q_INVOKABLE void clearChapterRepair();
  Q_INVOKABLE bool setChapters(const QVariantList& records);
  Q_INVOKABLE bool setLyrics(const QVariantList& records);
  Q_INVOKABLE void importLrc(const QUrl& path);
  // applyOffset and headersReviewed are separate flags, so a caller states both choices each time
  // it stages an import.
  Q_INVOKABLE bool stageLrc(const QString& language, const QString& description, bool applyOffset,
                            bool headersReviewed);
  Q_INVOKABLE void clearLyricImport();
  Q_INVOKABLE void exportLrc(int index, const QUrl& destination);
  Q_INVOKABLE QUrl suggestedLrcUrl() const;
  Q_INVOKABLE QVariantList fieldValues(const QString& key) const;
  // setFieldValues and setCustomValues take whole lists; under valuesAcceptable's limits a list of
  // 65 texts, or one holding an empty text, fails the shape test.
  Q_INVOKABLE bool setFieldValues(const QString& key, const QVariantList& values);
  Q_INVOKABLE bool setCustomValues(const QString& name, const QVariantList& values);
  Q_INVOKABLE bool fieldWritable(const QString& key) const;
  Q_INVOKABLE bool setKaraokeProvider(const QString& code);
  Q_INVOKABLE bool artworkWritable() const;
  Q_INVOKABLE void extractArtwork(int index, const QUrl& destination);
  Q_INVOKABLE bool setArtworkInfo(int index, int type, const QString& description);
  Q_INVOKABLE void removeArtwork(int index);
  // Takes no argument, so it can only continue something the document has already recorded.
  Q_INVOKABLE void continuePending();
  Q_INVOKABLE void requestOpen(const QUrl& path);
  Q_INVOKABLE void requestClose();
  Q_INVOKABLE void requestExternalNavigation();
  Q_INVOKABLE void resolvePending(const QString& action);
  Q_INVOKABLE void cancelPending();
  Q_INVOKABLE void saveCopy(const QUrl& destination);
  Q_INVOKABLE bool setField(const QString& key, const QString& value);
  Q_INVOKABLE void revert();
  Q_INVOKABLE void useFilename();
  Q_INVOKABLE void cleanSpacing();
  // Cancellation reaches a running job only through its CancelFlag; raiseCancelFlag on an empty
  // flag does nothing, and cancelRequested on one returns false.
  Q_INVOKABLE void cancelOperation();
  Q_INVOKABLE void togglePlayback();
  Q_INVOKABLE void stopPlayback();
  // position is a qlonglong, the same type the position property reports.
  Q_INVOKABLE void seek(qlonglong position);
  Q_INVOKABLE void revealFile();
  // Const like suggestedLrcUrl: computing a suggested URL changes no document state.
  Q_INVOKABLE QUrl suggestedCopyUrl() const;

  // For the other session objects (audio editor, batch and rename sessions, evidence modes).
  bool persistSettings() const { return persistSettings_; }
  // Returns file_ by value; the copy shares Qt's containers, so handing it to another session
  // object is cheap and later changes to file_ do not reach it.
  tonewright::FileState currentFileState() const { return file_; }
  // Sets the flag that busy() ORs in; the busy property notifies through busyChanged.
  void setExternalBusy(bool value);
  void setProcessedPreview(const QString& path);
  // Takes the same FileResult a document job returns, so a write run by another session object
  // arrives in the shape the document's own jobs use.
  void applyBatchWriteResult(const tonewright::FileResult& result);
  void applyRenameResult(const QVariantMap& renames);
  QString lastChangeKind() const { return lastChangeKind_; }
  // Stores the flag only; no signal is emitted here, so no property reports the change.
  void setAudioEditsPending(bool pending) { audioEditsPending_ = pending; }
  // Returns the address of the member player_, valid for the document's lifetime; callers must not
  // delete it.
  QMediaPlayer* player() { return &player_; }

  // A list of the fixed guard keys, in the map's (sorted) order, and their defaults.
  static QVariantMap defaultGuardSettings();
  // The eight built-in file-name formats.
  static QStringList builtInFilenameFormats();
  // The list-shape test of value edits: at most 64 non-empty texts of at most 4,096 characters, no U+0000.
  static bool valuesAcceptable(const QVariantList& values);

 signals:
  void structureCheckChanged();
  void lyricImportChanged();
  void externalNavigationApproved();
  void dffNativeChanged();
  void secondaryChanged();
  void compatibilityChanged();
  void filesChanged();
  void settingsChanged();
  void spectrumChanged();
  // Carries the review as a map, so a listener can show it without a further call.
  void writeConfirmationRequested(const QVariantMap& review);
  void filenameChanged();
  // Carries the suggested destination so the listener can offer it.
  void saveFilenameAsRequested(const QUrl& suggested);
  void documentChanged();
  void fieldsChanged();
  void busyChanged();
  void statusChanged();
  void transportChanged();
  void volumeChanged();
  void unsavedChanges();
  void saveCopyRequested();
  void closeApproved();
  // kind uses the operation kind strings, such as "open", the same strings beginOperation and
  // handleOperationFinished receive.
  void operationFinished(const QString& kind, bool succeeded);
  void cancelPreparationWork();

 private:
  friend class AudioDocumentTestAccess;  // lets tests start any operation kind through the frame
  using Job = std::function<tonewright::FileResult(const CancelFlag&)>;

  // The operation frame.
  void startOperation(const QString& kind, const QString& progressStatus, Job job);
  void startOpen(const QString& path);
  void beginOperation(const QString& kind);
  // Receives the kind again so completion can be handled per operation kind.
  void handleOperationFinished(const QString& kind);
  // Takes a whole FileState, the same shape currentFileState() hands out.
  void applyFileResult(const tonewright::FileState& state);
  // error defaults to an empty string, so a one-argument call passes an empty error.
  void setStatus(const QString& status, const QString& error = QString());
  void dropPendingAction();
  void discardReviews();  // the three below, in this order
  void discardCompatibilityReview();
  void discardSecondaryReview();
  void discardDffNativeReview();

  // Settings.
  void readStoredSettings();

  // Playback and the spectrum feed.
  void restartSpectrumFeed();
  void updateSpectrumFeed();
  void feedSpectrum(const QAudioBuffer& buffer, std::uint64_t generation);
  void publishSpectrum();
  // The signature matches QMediaPlayer::errorOccurred, which passes the error code and a readable
  // message.
  void handlePlayerError(QMediaPlayer::Error error, const QString& errorString);
  void handleOutputsChanged();

  // Draft rules.
  bool editingLocked() const;
  void clearRejectionStatus();
  void discardUnstagedReviews();

  // Each review group keeps its report, its input (action or plan) and its draft in members
  // separate from draft_.
  QVariantMap dffNativeReport_;
  QVariantMap dffNativeDraft_;
  QString dffNativeAction_;
  bool dffNativeReviewed_ = false;
  QVariantMap secondaryReport_;
  QVariantMap secondaryPlan_;
  QVariantMap secondaryDraft_;
  QVariantMap guardSettings_;
  QString lastBackupPath_;
  QString pendingWritePath_;
  QVariantMap pendingWriteDraft_;
  // A QAudioBufferOutput delivers the player's decoded audio as QAudioBuffer, the type
  // feedSpectrum takes.
  QAudioBufferOutput bufferOutput_;
  // With this analyser, feed never reports a full window and bands() yields 24 zeros, so any
  // levels read from it stay at zero.
  SpectrumAnalyzer spectrumAnalyzer_;
  QMetaObject::Connection spectrumConnection_;
  // A 64-bit counter starting at 0; feedSpectrum receives a generation with each buffer, so
  // buffers from different feeds can be told apart.
  std::uint64_t feedGeneration_ = 0;
  QTimer spectrumTimer_;
  QVariantList bands_;
  bool visualizerVisible_ = true;
  bool spectrumAvailable_ = false;
  bool spectrumPending_ = false;
  QString filenameFormat_;
  QStringList filenameFormats_;
  bool persistSettings_;
  // The file as the last job read it; filePath, technical, originalMetadata and dirty all read
  // from it.
  tonewright::FileState file_;
  // A QVariantMap of texts keyed by field, plus reserved "__" plan keys; dirty compares it to
  // file_.metadata.
  MetadataDraft draft_;
  QVariantMap preRepairDraft_;
  QVariantMap stagedRepairReview_;
  QVariantMap lyricImport_;
  QVariantMap compatibilityReport_;
  QVariantMap compatibilityPlan_;
  QVariantMap compatibilityDraft_;
  QByteArray compatibilityBytes_;
  // A set, so duplicate acknowledgements collapse; its size is compatibilityReviewedCount.
  QSet<int> reviewedPages_;
  // Starts at -1, a value outside any valid artwork index.
  int replaceArtworkIndex_ = -1;
  bool busy_ = false;
  bool externalBusy_ = false;
  bool audioEditsPending_ = false;
  bool processedPreview_ = false;
  QString lastChangeKind_;
  QString status_;
  QString error_;
  QString playbackError_;
  int pendingAction_ = 0;
  QString pendingPath_;
  QStringList files_;
  QStringList pendingFiles_;
  QStringList stagedFiles_;
  QVariantMap structureCheck_;
  // Shared with the running job through shared_ptr, so the flag outlives whichever side finishes
  // first; a job given an empty flag can never see a cancellation.
  CancelFlag cancelFlag_;
  // Watches the one job the document runs at a time; its result type is the FileResult that every
  // DocumentJobs job entry returns.
  QFutureWatcher<tonewright::FileResult> watcher_;
  QMediaPlayer player_;
  QAudioOutput audioOutput_;
  // QMediaDevices emits audioOutputsChanged whenever the set of audio outputs changes.
  QMediaDevices mediaDevices_;
};
