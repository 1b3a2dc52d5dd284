/*
 * Holds the state behind an audio tag editor: a rail of canonical audio paths, the open file's
 * state with an editable draft, playback through QMediaPlayer with a timed spectrum feed, and
 * guard settings normalized against fixed tables and optionally kept in QSettings. Requests such
 * as requestFiles, selectFile and requestClose record a pending action, and continuePending
 * carries it out unless the draft has unsaved edits. Opens run through startOperation on the
 * global thread pool. The result returns through watcher_ to handleOperationFinished, which
 * dispatches on the operation's kind string. applyFileResult then replaces the rail entry, file_,
 * draft_ and every review. Many surface methods answer as an idle document.
 */
#include "document/audio_document.hpp"

#include "bridge/field_catalog.hpp"
#include "document/script_values.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Caps both the number of URLs in one request and the size of the merged rail; the status texts
// quote the same 1,000.
constexpr int kFileLimit = 1000;
// Only the first 20 stored custom formats are considered, and built-in formats do not count toward
// this limit.
constexpr int kCustomFormatLimit = 20;
// Measured on the UTF-8 encoding, so non-ASCII formats admit fewer characters: 170 three-byte
// characters make 510 bytes and pass, 171 make 513 and fail.
constexpr int kFormatByteLimit = 512;
// Counted in QString units (UTF-16 code units) for each value accepted by valuesAcceptable.
constexpr int kValueCharacterLimit = 4096;
// The most values one custom field or value list may carry.
constexpr int kValueCountLimit = 64;
// Length limit for a custom field name, in QString units, checked before any style rule.
constexpr int kCustomNameLimit = 128;
// Limits the number of keys in the draft's __custom map, counted after the new edit is merged in.
constexpr int kCustomEditLimit = 128;

// pendingAction_ holds one of these while a request waits for the unsaved-changes prompt or the
// running operation; NoAction means nothing waits.
enum PendingAction : int { NoAction = 0, OpenAction = 1, CloseAction = 2, ExternalAction = 3 };

// The integer guards and their ranges; every other guard is a boolean.
struct IntegerGuard {
  const char* key;
  int defaultValue;
  int low;
  int high;
};
// defaultVolume is a percentage, so the default 25 becomes an output volume of 0.25;
// fontAdjustment runs from -4 to 12.
constexpr std::array<IntegerGuard, 2> kIntegerGuards = {{{"defaultVolume", 25, 0, 100}, {"fontAdjustment", 4, -4, 12}}};

struct BooleanGuard {
  const char* key;
  bool defaultValue;
};
// Each key here and in kIntegerGuards becomes one guardSettings_ entry, and setSetting refuses any
// other key, so together the two tables fix the set of settings.
constexpr std::array<BooleanGuard, 12> kBooleanGuards = {{{"backupBeforeWrite", true},
                                                          {"confirmWrite", true},
                                                          {"confirmBatchWrite", true},
                                                          {"confirmRename", true},
                                                          {"renamePairedCdg", true},
                                                          {"verifyAfterWrite", true},
                                                          {"preventEmptyWrite", true},
                                                          {"warnCdg", true},
                                                          {"preserveModifiedTime", false},
                                                          {"showSpectrum", true},
                                                          {"reducedMotion", false},
                                                          {"increasedContrast", false}}};

// The first entry matches the constructor's default filename format; stored custom formats are
// appended after these eight.
constexpr std::array<const char*, 8> kBuiltInFormats = {
    "%a - %t",      "%t - %a",  "%n - %a - %t", "%a - %l - %n - %t", "%a - %t (%y)", "%artist% - %title%",
    "%a - %t [%p]", "[%p] %a - %t"};

// A null result means the key is not an integer guard and is handled as a boolean.
const IntegerGuard* integerGuard(const QString& key) {
  for (const IntegerGuard& guard : kIntegerGuards) {
    if (key == QLatin1String(guard.key)) return &guard;
  }
  return nullptr;
}

// A stored or requested guard value as the key's type: integers clamped, everything else a boolean.
QVariant normalizedGuardValue(const QString& key, const QVariant& value) {
  if (const IntegerGuard* guard = integerGuard(key)) {
    // Converting to 64 bits before clamping keeps large inputs in range: 5000000000 for
    // defaultVolume clamps to 100 instead of overflowing int first, and a value that does not
    // convert becomes 0, then clamps.
    const qlonglong number = value.toLongLong();
    return QVariant(static_cast<int>(std::clamp<qlonglong>(number, guard->low, guard->high)));
  }
  // Any key without an integer guard, including an unknown one, is reduced to QVariant::toBool.
  return QVariant(value.toBool());
}

bool acceptableFormat(const QString& format) {
  // An empty format is refused along with any format over the byte limit.
  return !format.isEmpty() && format.toUtf8().size() <= kFormatByteLimit;
}

// The canonical path of a readable regular file that is not itself a symbolic link, else an empty string. An open
// request checks up to 1,000 files at once, so each costs one lstat, one access and one realpath.
QString canonicalRegularFile(const QString& path) {
  // An empty encoded name is refused before any system call is made.
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  // lstat does not follow a final symbolic link, so a link reports its own type and fails S_ISREG;
  // directories, devices and missing paths fail here too.
  if (native.isEmpty() || ::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // access tests readability with the process's real user and group IDs.
  if (::access(native.constData(), R_OK) != 0) return {};
  // realpath still resolves links in parent folders, so the returned path is canonical even though
  // the last component was checked not to be a link.
  char resolved[PATH_MAX];
  if (::realpath(native.constData(), resolved) == nullptr) return {};
  return QFile::decodeName(resolved);
}

// The text after the last dot of the path's file name, as QFileInfo::suffix gives it.
QStringView fileSuffix(QStringView path) {
  // With no slash lastIndexOf gives -1, so the +1 makes the whole path the name;
  // "/music/v1.0/track" gives the name "track", which has no dot and so no suffix.
  const QStringView name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Only the last dot counts: "song.tar.flac" gives "flac", and a name ending in a dot gives an
  // empty suffix.
  return dot < 0 ? QStringView() : name.mid(dot + 1);
}

// Guard settings live under the "guards/" group, for example "guards/defaultVolume".
QString guardSettingsKey(const QString& key) { return QStringLiteral("guards/") + key; }

bool hasKey(const QVariantMap& map, const char* key) { return map.contains(QLatin1String(key)); }

// Other_Control covers the C0 and C1 controls, which include NUL, tab and newline.
bool valueHasNoControl(const QString& text) {
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) return false;
  }
  return true;
}

// Works on UTF-16 units, so a surrogate half is always outside these ASCII ranges and any
// character beyond the ranges fails.
bool allInRange(const QString& text, char16_t low, char16_t high) {
  return std::all_of(text.cbegin(), text.cend(), [&](QChar c) { return c.unicode() >= low && c.unicode() <= high; });
}

// The name rules of a custom field edit, by the tag's custom-name style. Upper case is Qt's judgement
// (QChar::isUpper); the tag library judges the name again when it writes, so a name the two see differently is
// refused by whichever is stricter, never written under another name.
bool customEditAcceptable(const QString& n, const QVariantList& values, const QString& style,
                          const QVariantMap& report) {
  // The caf style alone gets case-sensitive reserved-name matching and the upper-case, date and
  // comma rules below.
  const bool caf = style == QLatin1String("caf");
  // Comparing with trimmed() refuses leading or trailing whitespace in every style.
  if (n.isEmpty() || n.size() > kCustomNameLimit || n != n.trimmed() || n.contains(QChar(0)) ||
      !valueHasNoControl(n)) {
    return false;
  }
  // APE names need at least two characters, all printable ASCII.
  if (style == QLatin1String("ape") && (n.size() < 2 || !allInRange(n, 0x20, 0x7E))) return false;
  // Vorbis names must stay within 0x20 to 0x7D with no '=', the field-name range of the Vorbis
  // comment format.
  if (style == QLatin1String("vorbis") && (!allInRange(n, 0x20, 0x7D) || n.contains(QLatin1Char('=')))) return false;
  // Outside caf, a reserved "Title" also blocks "TITLE" and "title".
  const Qt::CaseSensitivity reservedCase = caf ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (const QVariant& reserved : report.value(QStringLiteral("reservedCustomNames")).toList()) {
    if (n.compare(reserved.toString(), reservedCase) == 0) return false;
  }
  // Any name beginning with "RATING:" in any letter case is refused for Vorbis.
  if (style == QLatin1String("vorbis") && n.startsWith(QLatin1String("RATING:"), Qt::CaseInsensitive)) return false;
  if (caf) {
    const bool hasUpper = std::any_of(n.cbegin(), n.cend(), [](QChar c) { return c.isUpper(); });
    // A caf name needs at least one upper-case letter, must not start with '.' or end in " date",
    // and no value may hold a comma.
    if (!hasUpper || n.startsWith(QLatin1Char('.')) || n.endsWith(QLatin1String(" date"))) return false;
    for (const QVariant& value : values) {
      if (value.toString().contains(QLatin1Char(','))) return false;
    }
  }
  if (style == QLatin1String("mp4")) {
    if (n.startsWith(QLatin1String("----:"))) {
      // For "----:mean:name", c finds the colon after the mean. "----::x" gives c == 5 and no
      // further colon gives -1, both refused; "----:com.x:" fails because nothing follows the
      // colon. "----:com.x:MOOD" splits into "com.x" and "MOOD".
      const qsizetype c = n.indexOf(QLatin1Char(':'), 5);
      if (c <= 5 || c + 1 >= n.size()) return false;
      const QString space = n.mid(5, c - 5);
      const QString rest = n.mid(c + 1);
      if (space != space.trimmed() || rest != rest.trimmed()) return false;
    } else if (n.contains(QLatin1Char(':'))) {
      return false;
    }
  }
  if (!AudioDocument::valuesAcceptable(values)) return false;
  // Without customMultiple at most one value passes; an empty list passes as well.
  return report.value(QStringLiteral("customMultiple")).toBool() || values.size() <= 1;
}

}  // namespace

// QVariantMap orders its keys, so callers that iterate these defaults, like restoreSettings, see
// them alphabetically rather than in table order.
QVariantMap AudioDocument::defaultGuardSettings() {
  QVariantMap defaults;
  for (const BooleanGuard& guard : kBooleanGuards) defaults.insert(QLatin1String(guard.key), guard.defaultValue);
  for (const IntegerGuard& guard : kIntegerGuards) defaults.insert(QLatin1String(guard.key), guard.defaultValue);
  return defaults;
}

// The built-in formats are plain ASCII, so Latin-1 decoding reproduces them exactly.
QStringList AudioDocument::builtInFilenameFormats() {
  QStringList formats;
  for (const char* format : kBuiltInFormats) formats << QString::fromLatin1(format);
  return formats;
}

// Too many values refuses the list before any element is examined.
bool AudioDocument::valuesAcceptable(const QVariantList& values) {
  if (values.size() > kValueCountLimit) return false;
  return std::all_of(values.cbegin(), values.cend(), [](const QVariant& value) {
    // Only real strings pass: a number is refused even though it would convert to text.
    if (value.typeId() != QMetaType::QString) return false;
    const QString text = value.toString();
    // Each value must be non-empty, within 4,096 UTF-16 units and free of NUL.
    return !text.isEmpty() && text.size() <= kValueCharacterLimit && !text.contains(QChar(0));
  });
}

// ---- Construction and destruction ----

AudioDocument::AudioDocument(QObject* parent, bool persistSettings)
    : QObject(parent),
      filenameFormat_(QStringLiteral("%a - %t")),
      filenameFormats_(builtInFilenameFormats()),
      persistSettings_(persistSettings),
      status_(QStringLiteral("Open audio to get started.")) {
  // A 34 ms interval publishes at most about 29 spectrum updates a second.
  spectrumTimer_.setInterval(34);
  // Defaults come first so readStoredSettings overwrites only known keys; a stored key outside the
  // tables is never read.
  guardSettings_ = defaultGuardSettings();
  // Without persistence QSettings is neither read here nor written by setSetting.
  if (persistSettings_) readStoredSettings();

  connect(&spectrumTimer_, &QTimer::timeout, this, &AudioDocument::publishSpectrum);
  // The buffer output is attached before restartSpectrumFeed connects to its audioBufferReceived
  // signal.
  player_.setAudioBufferOutput(&bufferOutput_);
  restartSpectrumFeed();

  connect(&player_, &QMediaPlayer::seekableChanged, this, &AudioDocument::transportChanged);
  connect(&player_, &QMediaPlayer::mediaStatusChanged, this, &AudioDocument::transportChanged);
  connect(&player_, &QMediaPlayer::playbackStateChanged, this, &AudioDocument::updateSpectrumFeed);

  // Every draft change also refreshes the filename preview, drops reviews whose key is no longer
  // staged, and clears a pending LRC import.
  connect(this, &AudioDocument::fieldsChanged, this, &AudioDocument::filenameChanged);
  connect(this, &AudioDocument::fieldsChanged, this, &AudioDocument::discardUnstagedReviews);
  connect(this, &AudioDocument::documentChanged, this, &AudioDocument::filenameChanged);
  connect(this, &AudioDocument::fieldsChanged, this, &AudioDocument::clearLyricImport);

  // The stored percentage becomes the output volume: 25 gives 0.25.
  audioOutput_.setVolume(static_cast<float>(guardSettings_.value(QStringLiteral("defaultVolume")).toInt()) / 100.0f);
  player_.setAudioOutput(&audioOutput_);

  connect(&player_, &QMediaPlayer::positionChanged, this, &AudioDocument::transportChanged);
  connect(&player_, &QMediaPlayer::durationChanged, this, &AudioDocument::transportChanged);
  connect(&player_, &QMediaPlayer::playbackStateChanged, this, &AudioDocument::transportChanged);
  connect(&player_, &QMediaPlayer::errorOccurred, this, &AudioDocument::handlePlayerError);
  // A change in the system's audio outputs pauses playback through handleOutputsChanged.
  connect(&mediaDevices_, &QMediaDevices::audioOutputsChanged, this, &AudioDocument::handleOutputsChanged);
}

// An invalid stored format leaves the default in place, because the current value is also the
// fallback.
void AudioDocument::readStoredSettings() {
  {
    QSettings store;
    const QString format = store.value(QStringLiteral("filename/format"), filenameFormat_).toString();
    if (acceptableFormat(format)) filenameFormat_ = format;
    // Only the first 20 stored entries are read, and entries that repeat a built-in or an earlier
    // entry are skipped, so fewer than 20 may be added.
    const QStringList custom = store.value(QStringLiteral("filename/customFormats")).toStringList();
    for (const QString& entry : custom.mid(0, kCustomFormatLimit)) {
      if (acceptableFormat(entry) && !filenameFormats_.contains(entry)) filenameFormats_ << entry;
    }
  }
  // Each known guard reads its stored value with its current value as fallback.
  for (auto it = guardSettings_.begin(); it != guardSettings_.end(); ++it) {
    QSettings store;
    // Stored values pass through the same normalization as setSetting, so a stored defaultVolume
    // of 500 loads as 100.
    it.value() = normalizedGuardValue(it.key(), store.value(guardSettingsKey(it.key()), it.value()));
  }
}

AudioDocument::~AudioDocument() {
  // Nothing reaches QML from here on: the interface may already be gone.
  blockSignals(true);
  // Raising the flag before waiting lets a job that checks it stop early instead of running to
  // completion inside the destructor.
  raiseCancelFlag(cancelFlag_);
  watcher_.waitForFinished();
  player_.stop();
  // The player stops feeding the buffer output before the spectrum timer is stopped.
  player_.setAudioBufferOutput(nullptr);
  spectrumTimer_.stop();
}

// ---- Settings ----

void AudioDocument::setSetting(const QString& key, const QVariant& value) {
  // Settings stay fixed while an operation or external work is running, and unknown keys are
  // ignored.
  if (busy() || !guardSettings_.contains(key)) return;
  const QVariant normalized = normalizedGuardValue(key, value);
  // Comparing the normalized value means a request of 150 while already at 100 does nothing: no
  // write to QSettings and no signal.
  if (normalized == guardSettings_.value(key)) return;
  guardSettings_.insert(key, normalized);
  if (persistSettings_) {
    QSettings store;
    store.setValue(guardSettingsKey(key), normalized);
  }
  // Changing defaultVolume also moves the live output volume, 40 giving 0.4.
  if (key == QLatin1String("defaultVolume")) setVolume(normalized.toInt() / 100.0);
  // Run for every key, since showSpectrum or reducedMotion may start or stop the spectrum timer.
  updateSpectrumFeed();
  emit settingsChanged();
}

void AudioDocument::restoreSettings() {
  const QVariantMap defaults = defaultGuardSettings();
  // Going through setSetting means nothing is restored while busy, and only keys that actually
  // change are stored and signalled.
  for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) setSetting(it.key(), it.value());
}

void AudioDocument::setFilenameFormat(const QString& format) {
  // The format is kept for this session and emits filenameChanged only when its text differs.
  if (format == filenameFormat_) return;
  filenameFormat_ = format;
  emit filenameChanged();
}

// ---- Views ----

QVariantList AudioDocument::files() const {
  QVariantList list;
  list.reserve(files_.size());
  // The name and folder come from the last slash: "/music/a.flac" gives "a.flac" and "/music".
  for (const QString& path : files_) {
    // Rail entries are canonical absolute paths: name and folder are the two sides of the last slash.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A file at the root, such as "/a.flac", has its slash at 0 and gets "/" as its folder;
    // relative paths fall back to QFileInfo.
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const QString name = absolute ? path.mid(slash + 1) : QFileInfo(path).fileName();
    const QString folder =
        absolute ? (slash == 0 ? QStringLiteral("/") : path.left(slash)) : QFileInfo(path).absolutePath();
    list << QVariantMap{
        {QStringLiteral("path"), path}, {QStringLiteral("name"), name}, {QStringLiteral("folder"), folder}};
  }
  return list;
}

QString AudioDocument::fileExtension() const {
  // The suffix is lower-cased, so "Track.MP3" reports "mp3"; no open file gives an empty string.
  return file_.path.isEmpty() ? QString() : QFileInfo(file_.path).suffix().toLower();
}

QString AudioDocument::fileName() const { return file_.path.isEmpty() ? QString() : QFileInfo(file_.path).fileName(); }

void AudioDocument::revealFile() {
  if (file_.path.isEmpty()) return;
  // Opens the containing folder through the desktop, not the file itself.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file_.path).absolutePath()));
}

// ---- The operation frame ----

void AudioDocument::setStatus(const QString& status, const QString& error) {
  // The error is replaced on every call, so a status given without an error clears an earlier one.
  status_ = status;
  error_ = error;
  emit statusChanged();
}

void AudioDocument::beginOperation(const QString& kind) {
  busy_ = true;
  emit busyChanged();
  // Dropping every earlier watcher connection to this object leaves only the new kind's handler,
  // so a finished operation is never handled under an earlier kind as well.
  disconnect(&watcher_, nullptr, this, nullptr);
  connect(&watcher_, &QFutureWatcher<tonewright::FileResult>::finished, this,
          [this, kind] { handleOperationFinished(kind); });
}

void AudioDocument::startOperation(const QString& kind, const QString& progressStatus, Job job) {
  // Each operation gets a new flag; cancelOperation and requestClose raise only the newest one.
  cancelFlag_ = makeCancelFlag();
  // An open stops playback before the worker starts reading the file.
  if (kind == QLatin1String("open")) player_.stop();
  beginOperation(kind);
  setStatus(progressStatus);
  // The job is moved into the worker and the flag captured as it is now, so the worker holds its
  // own handle.
  QFuture<tonewright::FileResult> future =
      QtConcurrent::run(QThreadPool::globalInstance(), [job = std::move(job), flag = cancelFlag_] {
        // A job never throws on purpose; anything that escapes it still ends the operation with a result.
        try {
          return job(flag);
        } catch (...) {
          tonewright::FileResult failed;
          failed.error = QStringLiteral("The operation stopped because of an internal error.");
          return failed;
        }
      });
  // The finished handler was connected in beginOperation before the future is set.
  watcher_.setFuture(future);
}

void AudioDocument::startOpen(const QString& path) {
  // The open job from documentJobs is captured when the operation starts.
  startOperation(QStringLiteral("open"), QStringLiteral("Reading metadata and checking file identity\u2026"),
                 [open = documentJobs().open, path](const CancelFlag& flag) { return open(path, flag); });
}

void AudioDocument::handleOperationFinished(const QString& kind) {
  tonewright::FileResult result;
  const QFuture<tonewright::FileResult> future = watcher_.future();
  // A future without a result is reported as a failure with its own message.
  if (future.resultCount() > 0) {
    result = future.resultAt(0);
  } else {
    result.error = QStringLiteral("The operation could not be started.");
  }
  // Busy is cleared before statuses and signals, so their handlers already see an idle document.
  busy_ = false;
  emit busyChanged();

  // Structure checks and MP4 chapter copies keep the previously reported backup; every other kind
  // replaces it with its own result, which may be empty.
  const bool keepsBackup = kind == QLatin1String("structure-check") || kind.startsWith(QLatin1String("mp4-chapter-"));
  if (!keepsBackup) lastBackupPath_ = result.backupPath;

  if (result.ok) {
    if (kind == QLatin1String("structure-check") || kind.startsWith(QLatin1String("mp4-chapter-"))) {
      structureCheck_ = result.report;
      emit structureCheckChanged();
      if (kind == QLatin1String("structure-check")) {
        setStatus(QStringLiteral("Structure check complete. Review its scope and findings."));
      } else if (kind == QLatin1String("mp4-chapter-repair-copy")) {
        setStatus(QStringLiteral("Rebuilt MP4 chapter-list copy saved. The original file is unchanged: ") +
                  result.outputPath);
      } else if (kind == QLatin1String("mp4-chapter-track-copy")) {
        setStatus(QStringLiteral("Rebuilt MP4 chapter text-track copy saved. The original file is unchanged: ") +
                  result.outputPath);
      } else if (kind == QLatin1String("mp4-chapter-title-copy")) {
        setStatus(QStringLiteral("Edited MP4 chapter-title copy saved. The original file is unchanged: ") +
                  result.outputPath);
      } else {
        setStatus(QStringLiteral(
                      "Edited MP4 chapter copy saved. The original file and its media bytes are unchanged: ") +
                  result.outputPath);
      }
    } else if (kind == QLatin1String("lyrics-import")) {
      lyricImport_ = result.lyricImport;
      emit lyricImportChanged();
      setStatus(QStringLiteral("Review LRC headers and timestamp offsets before adding lyrics."));
    } else if (kind == QLatin1String("lyrics-export")) {
      setStatus(QStringLiteral("Lyrics exported to ") + result.outputPath);
    } else if (kind == QLatin1String("dff-native")) {
      dffNativeReport_ = result.review;
      emit dffNativeChanged();
      setStatus(QStringLiteral("Review native title and artist, then apply the choice to your draft."));
    } else if (kind == QLatin1String("secondary")) {
      secondaryReport_ = result.review;
      emit secondaryChanged();
      setStatus(secondaryReport_.value(QStringLiteral("ready")).toBool()
                    ? QStringLiteral("Review the resulting trailing values, then apply to draft.")
                    : QStringLiteral("Resolve each ID3v1 limit explicitly, then review again."));
    } else if (kind == QLatin1String("compatibility")) {
      compatibilityReport_ = result.review;
      compatibilityBytes_ = result.reviewBytes;
      emit compatibilityChanged();
      setStatus(result.review.value(QStringLiteral("ready")).toBool()
                    ? QStringLiteral("Conversion ready for page review. Apply to draft when reviewed.")
                    : QStringLiteral("Choose how to handle each conversion issue."));
    } else if (kind == QLatin1String("artwork-import")) {
      // The picture joins the draft with the artwork rules; until then the import only ends.
      replaceArtworkIndex_ = -1;
    } else if (kind == QLatin1String("artwork-extract")) {
      setStatus(QStringLiteral("Artwork extracted to ") + result.outputPath);
    } else {
      // Every other successful kind, such as open, write or save, installs the returned file state
      // and becomes lastChangeKind_.
      lastChangeKind_ = kind;
      applyFileResult(result.state);
      if (kind == QLatin1String("write")) {
        setStatus(lastBackupPath_.isEmpty() ? QStringLiteral("Metadata written to the current file.")
                                            : QStringLiteral("Metadata written. Original backup: %1")
                                                  .arg(QFileInfo(lastBackupPath_).fileName()));
      } else if (kind == QLatin1String("save")) {
        setStatus(QStringLiteral("Saved a new copy. The original was preserved."));
      } else if (legacyConversionRequired()) {
        setStatus(QStringLiteral("Original tag is read only. Review Compatibility before saving or editing."));
      } else if (file_.inspection.value(QStringLiteral("sourceReadOnly")).toBool()) {
        setStatus(QStringLiteral("Metadata is read only. An unchanged Save Copy keeps exact tag bytes."));
      } else {
        setStatus(QStringLiteral("Ready to edit."));
      }
    }
  } else {
    // A failed "open" reads "Could not open the file.", with the job's error shown beside it.
    replaceArtworkIndex_ = -1;
    setStatus(result.cancelled ? QStringLiteral("Cancelled. Files were preserved.")
                               : QStringLiteral("Could not %1 the file.").arg(kind),
              result.error);
    // Clearing the staged list keeps the rail unchanged after a failed or cancelled open.
    stagedFiles_.clear();
    // A failed write drops the processed preview, so playback returns to the file itself.
    if (kind == QLatin1String("write")) setProcessedPreview(QString());
  }

  emit operationFinished(kind, result.ok);
  // A waiting action resumes after success or cancellation; a genuine failure drops it. A close
  // requested during an operation thus proceeds once the cancelled result arrives.
  if (pendingAction_ != NoAction) {
    if (result.ok || result.cancelled) {
      continuePending();
    } else {
      dropPendingAction();
    }
  }
}

void AudioDocument::applyFileResult(const tonewright::FileState& state) {
  // Playback and the spectrum are torn down before the source changes so no buffer of the old file
  // reaches the new state.
  processedPreview_ = false;
  player_.stop();
  player_.setSource(QUrl());
  playbackError_.clear();
  restartSpectrumFeed();

  // The old path and index are read before file_ is replaced.
  const QString oldPath = file_.path;
  const int oldIndex = currentFileIndex();
  // A list staged by an open replaces the rail; otherwise a path change rewrites the open file's
  // entry, for instance "/b" becoming "/c" in ["/a", "/b"] gives ["/a", "/c"], and a waiting list
  // follows; an empty rail gets the single path.
  if (!stagedFiles_.isEmpty()) {
    files_ = stagedFiles_;
    stagedFiles_.clear();
  } else if (oldIndex >= 0 && oldPath != state.path) {
    files_[oldIndex] = state.path;
    const qsizetype pendingIndex = pendingFiles_.indexOf(oldPath);
    if (pendingIndex >= 0) pendingFiles_[pendingIndex] = state.path;
  } else if (files_.isEmpty()) {
    files_ = QStringList{state.path};
  }

  structureCheck_.clear();
  emit structureCheckChanged();

  // The draft restarts from the file's metadata, so any staged edit is dropped with the reviews
  // below.
  file_ = state;
  draft_ = state.metadata;

  preRepairDraft_.clear();
  stagedRepairReview_.clear();
  discardReviews();
  emit filesChanged();

  // The player's source is set from the new path after all review state has been cleared.
  player_.setSource(QUrl::fromLocalFile(state.path));
  emit documentChanged();
  emit fieldsChanged();
  emit transportChanged();
}

void AudioDocument::discardReviews() {
  discardCompatibilityReview();
  discardSecondaryReview();
  discardDffNativeReview();
}

void AudioDocument::discardCompatibilityReview() {
  compatibilityReport_.clear();
  compatibilityPlan_.clear();
  compatibilityDraft_.clear();
  compatibilityBytes_.clear();
  reviewedPages_.clear();
  emit compatibilityChanged();
}

void AudioDocument::discardSecondaryReview() {
  secondaryReport_.clear();
  secondaryPlan_.clear();
  secondaryDraft_.clear();
  emit secondaryChanged();
}

void AudioDocument::discardDffNativeReview() {
  dffNativeReport_.clear();
  dffNativeDraft_.clear();
  dffNativeAction_.clear();
  dffNativeReviewed_ = false;
  emit dffNativeChanged();
}

void AudioDocument::discardUnstagedReviews() {
  // Each review lasts only while its staged key is in the draft; once a draft change removes the
  // key, its review data goes too.
  if (!hasKey(draft_, "__id3")) {
    discardCompatibilityReview();
  }
  if (!hasKey(draft_, "__id3v1")) {
    discardSecondaryReview();
  }
  if (!hasKey(draft_, "__dff")) {
    discardDffNativeReview();
  }
}

// Only raises the flag; the job decides when to stop, and its result still arrives through
// handleOperationFinished.
void AudioDocument::cancelOperation() { raiseCancelFlag(cancelFlag_); }

// ---- The rail and navigation ----

void AudioDocument::requestFiles(const QVariantList& scriptUrls, bool append) {
  if (busy() || scriptUrls.isEmpty()) return;
  // Requests are refused while busy and when no URLs are given.
  const QVariantList urls = integralScriptNumbers(scriptUrls);
  // The count is checked before any filesystem work is done.
  if (urls.size() > kFileLimit) {
    setStatus(QStringLiteral("Choose at most 1,000 audio files."));
    return;
  }
  QStringList selection;
  QSet<QString> selected;
  selection.reserve(urls.size());
  selected.reserve(urls.size());
  for (const QVariant& entry : urls) {
    const QUrl url = entry.toUrl();
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // Non-local URLs and unsupported extensions never reach the filesystem check; the extension is
    // lower-cased first.
    const bool supported = !path.isEmpty() && isSupportedAudioExtension(fileSuffix(path).toString().toLower());
    const QString canonical = supported ? canonicalRegularFile(path) : QString();
    // One bad entry refuses the whole selection, leaving the rail and the open file untouched.
    if (canonical.isEmpty()) {
      setStatus(QStringLiteral("Choose readable local audio files."),
                QStringLiteral("The selection includes an unsupported, missing or symbolic-link file."));
      return;
    }
    // Duplicates are removed by canonical path, so two URLs reaching the same file through linked
    // folders count once, in first-seen order.
    if (!selected.contains(canonical)) {
      selected.insert(canonical);
      selection << canonical;
    }
  }

  // Appending keeps the current rail order and adds only paths not already listed.
  QStringList list = append ? files_ : QStringList{};
  QSet<QString> listed(list.cbegin(), list.cend());
  for (const QString& path : selection) {
    if (!listed.contains(path)) {
      listed.insert(path);
      list << path;
    }
  }
  if (list.size() > kFileLimit) {
    setStatus(QStringLiteral("The file list is limited to 1,000 audio files."));
    return;
  }
  // Choosing the file that is already open, with nothing waiting, only updates the rail and keeps
  // the current draft.
  if (!file_.path.isEmpty() && file_.path == selection.first() && pendingAction_ == NoAction) {
    files_ = list;
    emit filesChanged();
    return;
  }
  // Otherwise the first chosen file is opened, and the new list is installed only if that open
  // succeeds.
  pendingFiles_ = list;
  pendingPath_ = selection.first();
  pendingAction_ = OpenAction;
  continuePending();
}

// A single URL always replaces the rail rather than appending.
void AudioDocument::requestOpen(const QUrl& path) { requestFiles(QVariantList{QVariant(path)}, false); }

void AudioDocument::selectFile(int index) {
  // Reselecting the current file or an out-of-range index does nothing.
  if (busy() || index < 0 || index >= files_.size() || index == currentFileIndex()) return;
  pendingFiles_ = files_;
  pendingPath_ = files_.at(index);
  pendingAction_ = OpenAction;
  continuePending();
}

void AudioDocument::navigateFiles(int offset) {
  // The sum is taken in 64 bits so an extreme offset cannot overflow int.
  const qint64 target = static_cast<qint64>(currentFileIndex()) + offset;
  // Navigation does not wrap: going past either end does nothing.
  if (target < 0 || target >= files_.size()) return;
  selectFile(static_cast<int>(target));
}

void AudioDocument::continuePending() {
  if (busy() || pendingAction_ == NoAction) return;
  // With unsaved edits the action stays pending; resolvePending decides whether it goes ahead.
  if (dirty() || audioEditsPending_) {
    emit unsavedChanges();
    return;
  }
  // The action is copied and cleared before anything is emitted, so handlers see no pending action
  // and may start a new one.
  const int action = pendingAction_;
  const QString path = pendingPath_;
  pendingAction_ = NoAction;
  pendingPath_.clear();
  if (action == CloseAction) {
    emit closeApproved();
  } else if (action == ExternalAction) {
    emit externalNavigationApproved();
  } else {
    // The waiting list moves to stagedFiles_, where applyFileResult installs it only on a
    // successful open.
    stagedFiles_ = pendingFiles_;
    pendingFiles_.clear();
    startOpen(path);
  }
}

void AudioDocument::resolvePending(const QString& action) {
  if (busy()) return;
  // "discard" reverts the draft to the file's metadata and then resumes the waiting action.
  if (action == QLatin1String("discard")) {
    if (!file_.path.isEmpty()) {
      draft_ = file_.metadata;
      preRepairDraft_.clear();
      stagedRepairReview_.clear();
      discardReviews();
      lastChangeKind_ = QStringLiteral("revert");
      emit fieldsChanged();
      emit documentChanged();
      setStatus(QStringLiteral("Edits reverted."));
    }
    continuePending();
  } else if (action == QLatin1String("save")) {
    emit saveCopyRequested();
  } else {
    // Any other answer abandons the waiting action.
    dropPendingAction();
  }
}

void AudioDocument::dropPendingAction() {
  pendingAction_ = NoAction;
  pendingPath_.clear();
  pendingFiles_.clear();
}

void AudioDocument::cancelPending() { dropPendingAction(); }

void AudioDocument::requestClose() {
  // A close is recorded even while busy: the running operation is cancelled and its result resumes
  // the close.
  pendingAction_ = CloseAction;
  if (!busy()) {
    continuePending();
    return;
  }
  // Cancellation is also announced through cancelPreparationWork, for work this document does not
  // run itself.
  raiseCancelFlag(cancelFlag_);
  emit cancelPreparationWork();
}

void AudioDocument::requestExternalNavigation() {
  // Unlike a close, external navigation is refused outright while busy.
  if (busy()) return;
  pendingAction_ = ExternalAction;
  continuePending();
}

void AudioDocument::setExternalBusy(bool value) {
  if (value == externalBusy_) return;
  externalBusy_ = value;
  emit busyChanged();
  // When external work ends, any waiting action resumes.
  if (!value) continuePending();
}

void AudioDocument::applyBatchWriteResult(const tonewright::FileResult& result) {
  // The batch result replaces the document only when it succeeded, the draft has no unsaved edits
  // and it concerns the open file.
  if (!result.ok || dirty() || result.state.path != file_.path) return;
  lastBackupPath_ = result.backupPath;
  lastChangeKind_ = QStringLiteral("batch-write");
  applyFileResult(result.state);
  setStatus(QStringLiteral("Metadata written and verified by the batch editor."));
}

void AudioDocument::applyRenameResult(const QVariantMap& renames) {
  if (renames.isEmpty()) return;
  // renames maps old paths to new ones; every rail entry found in it is rewritten in place.
  for (QString& path : files_) {
    const auto found = renames.constFind(path);
    if (found != renames.cend()) path = found.value().toString();
  }
  const auto openRename = renames.constFind(file_.path);
  // The open file takes its new path without being read again, and reviews and any pending write
  // are dropped.
  if (openRename != renames.cend()) {
    file_.path = openRename.value().toString();
    discardReviews();
    pendingWritePath_.clear();
    pendingWriteDraft_.clear();
    lastChangeKind_ = QStringLiteral("rename");
    emit documentChanged();
  }
  emit filesChanged();
  setStatus(QStringLiteral("File names updated. Metadata and audio bytes were not edited."));
}

// ---- Playback and the spectrum feed ----

bool AudioDocument::paused() const { return player_.playbackState() == QMediaPlayer::PausedState; }
bool AudioDocument::playing() const { return player_.playbackState() == QMediaPlayer::PlayingState; }
bool AudioDocument::seekable() const { return player_.isSeekable(); }
bool AudioDocument::playbackLoading() const {
  // Loading and buffering both count as loading.
  const QMediaPlayer::MediaStatus status = player_.mediaStatus();
  return status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::BufferingMedia;
}
qlonglong AudioDocument::position() const { return player_.position(); }
qlonglong AudioDocument::duration() const { return player_.duration(); }
double AudioDocument::volume() const { return audioOutput_.volume(); }

void AudioDocument::setVolume(double volume) {
  // NaN and infinities are ignored; other values clamp to 0 to 1, so 1.5 becomes 1.0.
  if (!std::isfinite(volume)) return;
  audioOutput_.setVolume(static_cast<float>(std::clamp(volume, 0.0, 1.0)));
  emit volumeChanged();
}

void AudioDocument::togglePlayback() {
  if (busy() || file_.path.isEmpty()) return;
  // While playing this pauses; from paused or stopped it plays, which resumes a paused track.
  if (playing()) {
    player_.pause();
    return;
  }
  // A new play attempt clears the previous playback error first.
  playbackError_.clear();
  emit transportChanged();
  player_.play();
}

void AudioDocument::stopPlayback() { player_.stop(); }

void AudioDocument::seek(qlonglong position) {
  if (file_.path.isEmpty() || busy()) return;
  const qint64 length = player_.duration();
  // Seeking needs a seekable source with a known positive length; the target clamps, so 90000 ms
  // on a 60000 ms track goes to 60000.
  if (!player_.isSeekable() || length <= 0) return;
  // The feed restarts so buffers from before the jump are ignored.
  restartSpectrumFeed();
  player_.setPosition(std::clamp<qint64>(position, 0, length));
}

void AudioDocument::setVisualizerVisible(bool visible) {
  visualizerVisible_ = visible;
  updateSpectrumFeed();
}

void AudioDocument::setProcessedPreview(const QString& path) {
  player_.stop();
  player_.setSource(QUrl());
  restartSpectrumFeed();
  playbackError_.clear();
  // An empty path returns playback to the open file; any other path plays that path instead.
  processedPreview_ = !path.isEmpty();
  // With no file open the source stays empty even when a preview path is given.
  if (!file_.path.isEmpty()) player_.setSource(QUrl::fromLocalFile(processedPreview_ ? path : file_.path));
  emit transportChanged();
}

void AudioDocument::updateSpectrumFeed() {
  // Spectrum publishing needs playback, a visible visualizer, showSpectrum on and reducedMotion
  // off; if any fails the timer stops and the bands clear.
  if (playing() && visualizerVisible_ && guardSettings_.value(QStringLiteral("showSpectrum")).toBool() &&
      !guardSettings_.value(QStringLiteral("reducedMotion")).toBool()) {
    spectrumTimer_.start();
    return;
  }
  spectrumTimer_.stop();
  restartSpectrumFeed();
}

void AudioDocument::restartSpectrumFeed() {
  disconnect(spectrumConnection_);
  // Each restart increases the generation, so buffers delivered to an older connection carry an
  // old number and are dropped by feedSpectrum.
  const std::uint64_t generation = ++feedGeneration_;
  spectrumConnection_ = connect(&bufferOutput_, &QAudioBufferOutput::audioBufferReceived, this,
                                [this, generation](const QAudioBuffer& buffer) { feedSpectrum(buffer, generation); });
  // The analyzer and published bands start empty, and spectrumAvailable_ stays false until the
  // next publish.
  spectrumAnalyzer_.reset();
  spectrumAvailable_ = false;
  spectrumPending_ = false;
  bands_.clear();
  emit spectrumChanged();
}

void AudioDocument::feedSpectrum(const QAudioBuffer& buffer, std::uint64_t generation) {
  // Buffers are also dropped while the timer is stopped or playback is not running.
  if (generation != feedGeneration_ || !spectrumTimer_.isActive() || !playing()) return;
  // Only a true return from the analyzer marks new bands for the next timer tick.
  if (spectrumAnalyzer_.feed(buffer)) spectrumPending_ = true;
}

void AudioDocument::publishSpectrum() {
  // Each tick publishes at most once, and only when a buffer produced new bands since the last
  // publish.
  if (!spectrumPending_) return;
  spectrumPending_ = false;
  bands_ = spectrumAnalyzer_.bands();
  spectrumAvailable_ = true;
  emit spectrumChanged();
}

void AudioDocument::handlePlayerError(QMediaPlayer::Error, const QString& errorString) {
  // The message stays until togglePlayback, seek-free reloads such as applyFileResult or
  // setProcessedPreview clear it.
  playbackError_ = errorString;
  emit transportChanged();
}

void AudioDocument::handleOutputsChanged() {
  // Only running playback is paused and reported; stopped or paused players are left alone.
  if (!playing()) return;
  player_.pause();
  setStatus(QStringLiteral("Playback paused because the audio output changed."));
}

// ---- Draft rules ----

bool AudioDocument::editingLocked() const {
  // Editing locks for a read-only source, a required conversion, or any of the three staged review
  // keys in the draft.
  return file_.inspection.value(QStringLiteral("sourceReadOnly")).toBool() || legacyConversionRequired() ||
         hasKey(draft_, "__id3") || hasKey(draft_, "__id3v1") || hasKey(draft_, "__dff");
}

bool AudioDocument::legacyConversionRequired() const {
  return file_.inspection.value(QStringLiteral("requiresConversion")).toBool();
}

bool AudioDocument::chapterRepairStaged() const { return hasKey(draft_, "__chapterRepair"); }
bool AudioDocument::compatibilityStaged() const { return hasKey(draft_, "__id3"); }
bool AudioDocument::secondaryStaged() const { return hasKey(draft_, "__id3v1"); }
bool AudioDocument::dffNativeStaged() const { return hasKey(draft_, "__dff"); }

void AudioDocument::clearRejectionStatus() {
  // Only a rejection status that still shows an error is replaced, which also clears the error.
  if (error_.isEmpty()) return;
  if (status_ == QLatin1String("Values rejected.") || status_ == QLatin1String("Edit not accepted.") ||
      status_ == QLatin1String("Custom field rejected.")) {
    setStatus(QStringLiteral("Metadata changes staged."));
  }
}

bool AudioDocument::setCustomValues(const QString& name, const QVariantList& scriptValues) {
  const QVariantMap& report = file_.inspection;
  // Custom edits need an open, idle, unlocked file without a staged chapter repair, in a format
  // reporting customWritable.
  if (file_.path.isEmpty() || busy() || editingLocked() || chapterRepairStaged() ||
      !report.value(QStringLiteral("customWritable")).toBool()) {
    return false;
  }
  const QVariantList values = integralScriptNumbers(scriptValues);
  const QString style = report.value(QStringLiteral("customNameStyle")).toString();
  // The style decides how names match existing custom records: exactly for id3, mp4 and caf,
  // ignoring case for every other style.
  const bool caseSensitive =
      style == QLatin1String("id3") || style == QLatin1String("mp4") || style == QLatin1String("caf");
  const Qt::CaseSensitivity sensitivity = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;

  QString n = name;
  const QLatin1String freeform("----:com.apple.iTunes:");
  // "----:com.apple.iTunes:MOOD" is reduced to "MOOD"; freeform names with a further colon or
  // another mean are kept whole.
  if (style == QLatin1String("mp4") && n.startsWith(freeform) && !n.mid(freeform.size()).contains(QLatin1Char(':'))) {
    n = n.mid(freeform.size());
  }
  if (!customEditAcceptable(n, values, style, report)) {
    setStatus(QStringLiteral("Custom field rejected."),
              QStringLiteral("Use an unreserved name and values supported by this format. The accepted draft was "
                             "preserved."));
    return false;
  }

  QVariantList existing;
  QString key = n;
  // Every matching record is scanned, since a case-insensitive style may match more than one.
  for (const QVariant& entry : report.value(QStringLiteral("custom")).toList()) {
    const QVariantMap record = entry.toMap();
    const QString recordKey = record.value(QStringLiteral("key")).toString();
    if (recordKey.compare(n, sensitivity) != 0) continue;
    // A matching read-only record refuses the whole edit.
    if (record.value(QStringLiteral("readOnly")).toBool()) {
      setStatus(QStringLiteral("Custom field is read only."));
      return false;
    }
    // The edit takes the record's own spelling, and values from all matching records are gathered
    // in order.
    key = recordKey;
    existing << record.value(QStringLiteral("values")).toList();
  }
  QVariantMap edits = draft_.value(QStringLiteral("__custom")).toMap();
  // For case-insensitive styles an earlier edit's spelling wins, so "mood" after "MOOD" replaces
  // that edit instead of adding a second.
  if (!caseSensitive) {
    for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
      if (it.key().compare(n, Qt::CaseInsensitive) == 0) key = it.key();
    }
  }
  // Setting a field back to the file's values removes the edit rather than keeping a no-op.
  if (values == existing) {
    edits.remove(key);
  } else {
    edits.insert(key, values);
  }
  // Checked after the merge; on refusal draft_ is untouched because edits is a copy.
  if (edits.size() > kCustomEditLimit) {
    setStatus(QStringLiteral("At most 128 custom edits are supported."));
    return false;
  }
  // A successful edit replaces any earlier rejection status before the draft changes.
  clearRejectionStatus();
  draft_.insert(QStringLiteral("__custom"), edits);
  emit fieldsChanged();
  return true;
}

// ---- Inert until their parts of the document land ----
// These keep the surface whole for the interface; each answers as an idle document with nothing staged.

QString AudioDocument::karaokeProvider() const { return {}; }
bool AudioDocument::karaokeProviderWritable() const { return false; }
QString AudioDocument::karaokeProviderWarning() const { return {}; }
QString AudioDocument::karaokeProviderSuggestion() const { return {}; }
QVariantList AudioDocument::karaokeProviders() const { return {}; }
bool AudioDocument::dffNativeAvailable() const { return false; }
bool AudioDocument::dffNativeCanStage() const { return false; }
bool AudioDocument::secondaryAvailable() const { return false; }
bool AudioDocument::secondaryCanStage() const { return false; }
bool AudioDocument::metadataFrozen() const { return false; }
bool AudioDocument::metadataSaveAllowed() const { return false; }
bool AudioDocument::compatibilityAvailable() const { return false; }
bool AudioDocument::compatibilityCanStage() const { return false; }
bool AudioDocument::compatibilityPageReviewed() const { return false; }
QStringList AudioDocument::modifiedFields() const { return {}; }
QString AudioDocument::formatLabel() const { return {}; }
QString AudioDocument::tagVersionLabel() const { return {}; }
QString AudioDocument::filenamePreview() const { return {}; }
QString AudioDocument::filenameError() const { return {}; }
QString AudioDocument::tagDescription() const { return {}; }
QString AudioDocument::sizeDescription() const { return {}; }
QVariantMap AudioDocument::metadataDetails() const { return {}; }
QVariantList AudioDocument::artwork() const { return {}; }
QVariantList AudioDocument::customFields() const { return {}; }
QVariantList AudioDocument::chapters() const { return {}; }
bool AudioDocument::chaptersWritable() const { return false; }
QVariantList AudioDocument::lyrics() const { return {}; }
bool AudioDocument::lyricsWritable() const { return false; }

void AudioDocument::requestWriteMetadata() {}
void AudioDocument::confirmWriteMetadata() {}
void AudioDocument::cancelWriteMetadata() {}
void AudioDocument::requestSaveFilenameAs() {}
void AudioDocument::previewDffNative(const QString&) {}
void AudioDocument::acknowledgeDffNativeReview(bool) {}
bool AudioDocument::stageDffNative() { return false; }
void AudioDocument::clearDffNative() {}
void AudioDocument::previewSecondary(const QVariantMap&) {}
bool AudioDocument::stageSecondary() { return false; }
void AudioDocument::clearSecondary() {}
void AudioDocument::fillFromSecondary() {}
void AudioDocument::previewCompatibility(const QVariantMap&) {}
void AudioDocument::acknowledgeCompatibilityPage() {}
bool AudioDocument::stageCompatibility() { return false; }
void AudioDocument::clearCompatibility() {}
void AudioDocument::importArtwork(const QUrl&) {}
void AudioDocument::replaceArtwork(int, const QUrl&) {}
void AudioDocument::checkFileStructure(const QUrl&) {}
void AudioDocument::checkCurrentFileStructure() { checkFileStructure(QUrl::fromLocalFile(file_.path)); }
QVariantMap AudioDocument::previewMp4ChapterListRepair() const { return {}; }
void AudioDocument::saveReviewedMp4ChapterListCopy(const QVariantMap&, const QUrl&) {}
QVariantMap AudioDocument::previewMp4ChapterTrackRepair() const { return {}; }
void AudioDocument::saveReviewedMp4ChapterTrackCopy(const QVariantMap&, const QUrl&) {}
QVariantMap AudioDocument::previewMp4ChapterTitleEdit(const QVariantList&) const { return {}; }
void AudioDocument::saveReviewedMp4ChapterTitleCopy(const QVariantMap&, const QUrl&) {}
QVariantMap AudioDocument::previewMp4ChapterEdit(const QVariantList&) const { return {}; }
void AudioDocument::saveReviewedMp4ChapterEditCopy(const QVariantMap&, const QUrl&) {}
QVariantMap AudioDocument::reviewChapterRepair(const QVariantList&, bool) const { return {}; }
bool AudioDocument::stageChapterRepair(const QVariantMap&) { return false; }
void AudioDocument::clearChapterRepair() {}
bool AudioDocument::setChapters(const QVariantList&) { return false; }
bool AudioDocument::setLyrics(const QVariantList&) { return false; }
void AudioDocument::importLrc(const QUrl&) {}
bool AudioDocument::stageLrc(const QString&, const QString&, bool, bool) { return false; }
void AudioDocument::exportLrc(int, const QUrl&) {}
QUrl AudioDocument::suggestedLrcUrl() const { return {}; }
QVariantList AudioDocument::fieldValues(const QString&) const { return {}; }
bool AudioDocument::setFieldValues(const QString&, const QVariantList&) { return false; }
bool AudioDocument::fieldWritable(const QString&) const { return false; }
bool AudioDocument::setKaraokeProvider(const QString&) { return false; }
bool AudioDocument::artworkWritable() const { return false; }
void AudioDocument::extractArtwork(int, const QUrl&) {}
bool AudioDocument::setArtworkInfo(int, int, const QString&) { return false; }
void AudioDocument::removeArtwork(int) {}
void AudioDocument::saveCopy(const QUrl&) {}
bool AudioDocument::setField(const QString&, const QString&) { return false; }
void AudioDocument::revert() {}
void AudioDocument::useFilename() {}
void AudioDocument::cleanSpacing() {}
QUrl AudioDocument::suggestedCopyUrl() const { return {}; }

// The three review resets of the surface: nothing while busy or while the review's key is staged.
void AudioDocument::resetDffNativeReview() {
  // A review whose key is staged stays, since the staged draft entry came from it.
  if (busy() || dffNativeStaged()) return;
  discardDffNativeReview();
}

void AudioDocument::resetSecondaryReview() {
  if (busy() || secondaryStaged()) return;
  discardSecondaryReview();
}

void AudioDocument::resetCompatibilityReview() {
  if (busy() || compatibilityStaged()) return;
  discardCompatibilityReview();
}

void AudioDocument::clearLyricImport() {
  // Reached on every fieldsChanged; nothing is emitted when no import is held.
  if (lyricImport_.isEmpty()) return;
  lyricImport_.clear();
  emit lyricImportChanged();
}
