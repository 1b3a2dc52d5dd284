// The document's QML surface, whole and in order: what the interface and the other session objects bind to.
#include "document_fixture.hpp"

#include <QMetaProperty>

namespace {

// Builds one comparable line per property: name, type name, then " write", " constant" and "
// notify <signal>" only where they apply. For example, the volume property becomes "volume double
// write notify volumeChanged". Readability is not part of the line, so it is checked on its own in
// the loop below.
QString propertyLine(const QMetaProperty& property) {
  QString line = QString::fromLatin1(property.name()) + QLatin1Char(' ') + QString::fromLatin1(property.typeName());
  if (property.isWritable()) line += QStringLiteral(" write");
  if (property.isConstant()) line += QStringLiteral(" constant");
  if (property.hasNotifySignal()) {
    line += QStringLiteral(" notify ") + QString::fromLatin1(property.notifySignal().name());
  }
  return line;
}

// The return type name followed by the normalized signature, which lists parameter types without
// names. For example, "bool setField(QString,QString)". A void method gets the type name "void".
QString methodLine(const QMetaMethod& method) {
  return QString::fromLatin1(method.typeName()) + QLatin1Char(' ') + QString::fromLatin1(method.methodSignature());
}

}  // namespace

// Pins every property AudioDocument declares itself, in meta-object order. Adding, removing,
// reordering or retyping a property, or moving it to another notify signal, fails this test until
// the expected list is changed to match.
TEST(DocumentSurface, PropertiesInOrder) {
  // Several properties share one notify signal, so QML bindings to all of them re-read whenever
  // that signal fires; fieldsChanged and documentChanged carry most of them. Only filenameFormat
  // and volume are writable, and karaokeProviders is the only constant.
  const QStringList expected = {
      "karaokeProvider QString notify fieldsChanged",
      "karaokeProviderWritable bool notify fieldsChanged",
      "karaokeProviderWarning QString notify fieldsChanged",
      "karaokeProviderSuggestion QString notify documentChanged",
      "karaokeProviders QVariantList constant",
      "dffNativeAvailable bool notify documentChanged",
      "dffNativeStaged bool notify dffNativeChanged",
      "dffNativeCanStage bool notify dffNativeChanged",
      "dffNativeReport QVariantMap notify dffNativeChanged",
      "secondaryAvailable bool notify documentChanged",
      "secondaryStaged bool notify secondaryChanged",
      "secondaryReport QVariantMap notify secondaryChanged",
      "secondaryCanStage bool notify secondaryChanged",
      "metadataFrozen bool notify fieldsChanged",
      "legacyConversionRequired bool notify documentChanged",
      "metadataSaveAllowed bool notify fieldsChanged",
      "compatibilityAvailable bool notify documentChanged",
      "compatibilityStaged bool notify compatibilityChanged",
      "compatibilityReport QVariantMap notify compatibilityChanged",
      "compatibilityCanStage bool notify compatibilityChanged",
      "compatibilityPageReviewed bool notify compatibilityChanged",
      "compatibilityReviewedCount int notify compatibilityChanged",
      "files QVariantList notify filesChanged",
      "currentFileIndex int notify filesChanged",
      "settings QVariantMap notify settingsChanged",
      "modifiedFields QStringList notify fieldsChanged",
      "formatLabel QString notify documentChanged",
      "fileExtension QString notify documentChanged",
      "tagVersionLabel QString notify documentChanged",
      "paused bool notify transportChanged",
      "seekable bool notify transportChanged",
      "playbackLoading bool notify transportChanged",
      "processedPreview bool notify transportChanged",
      "bands QVariantList notify spectrumChanged",
      "spectrumAvailable bool notify spectrumChanged",
      "lastBackupPath QString notify statusChanged",
      "filenameFormat QString write notify filenameChanged",
      "filenameFormats QStringList notify filenameChanged",
      "filenamePreview QString notify filenameChanged",
      "filenameError QString notify filenameChanged",
      "filePath QString notify documentChanged",
      "fileName QString notify documentChanged",
      "tagDescription QString notify documentChanged",
      "sizeDescription QString notify documentChanged",
      "fields QVariantMap notify fieldsChanged",
      "technical QVariantMap notify documentChanged",
      "originalMetadata QVariantMap notify documentChanged",
      "metadataDetails QVariantMap notify documentChanged",
      "artwork QVariantList notify fieldsChanged",
      "customFields QVariantList notify fieldsChanged",
      "structureCheck QVariantMap notify structureCheckChanged",
      "chapters QVariantList notify fieldsChanged",
      "chaptersWritable bool notify fieldsChanged",
      "chapterRepairStaged bool notify fieldsChanged",
      "lyrics QVariantList notify fieldsChanged",
      "lyricsWritable bool notify fieldsChanged",
      "lyricImport QVariantMap notify lyricImportChanged",
      "loaded bool notify documentChanged",
      "busy bool notify busyChanged",
      "dirty bool notify fieldsChanged",
      "status QString notify statusChanged",
      "error QString notify statusChanged",
      "position qlonglong notify transportChanged",
      "duration qlonglong notify transportChanged",
      "playing bool notify transportChanged",
      "playbackError QString notify transportChanged",
      "volume double write notify volumeChanged",
  };
  // The static meta-object is read without building a document, so no player or file state is
  // involved.
  const QMetaObject& meta = AudioDocument::staticMetaObject;
  QStringList actual;
  // Starting at propertyOffset skips what QObject declares, such as objectName, so only the
  // class's own properties are listed.
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty property = meta.property(i);
    // Every property must be readable. Streaming the name labels the failing property in the
    // output.
    EXPECT_TRUE(property.isReadable()) << property.name();
    actual << propertyLine(property);
  }
  // QStringList equality checks both content and order, and on mismatch gtest prints both lists.
  EXPECT_EQ(actual, expected);
}

// Walks the class's own methods once and sorts each into signals or invokables. Any slot, any
// non-public method, or any invokable constructor fails the test.
TEST(DocumentSurface, SignalsThenInvokablesAndNoSlots) {
  // Signals in declaration order. Only writeConfirmationRequested, saveFilenameAsRequested and
  // operationFinished carry arguments.
  const QStringList expectedSignals = {
      "void structureCheckChanged()", "void lyricImportChanged()", "void externalNavigationApproved()",
      "void dffNativeChanged()", "void secondaryChanged()", "void compatibilityChanged()", "void filesChanged()",
      "void settingsChanged()", "void spectrumChanged()", "void writeConfirmationRequested(QVariantMap)",
      "void filenameChanged()", "void saveFilenameAsRequested(QUrl)", "void documentChanged()",
      "void fieldsChanged()", "void busyChanged()", "void statusChanged()", "void transportChanged()",
      "void volumeChanged()", "void unsavedChanges()", "void saveCopyRequested()", "void closeApproved()",
      "void operationFinished(QString,bool)", "void cancelPreparationWork()",
  };
  // requestFiles appears twice because moc gives a default argument its own entry: the full
  // signature comes first, then the one without the trailing bool.
  const QStringList expectedMethods = {
      "void requestFiles(QVariantList,bool)",
      "void requestFiles(QVariantList)",
      "void selectFile(int)",
      "void navigateFiles(int)",
      "void setSetting(QString,QVariant)",
      "void restoreSettings()",
      "void setVisualizerVisible(bool)",
      "void requestWriteMetadata()",
      "void confirmWriteMetadata()",
      "void cancelWriteMetadata()",
      "void requestSaveFilenameAs()",
      "void previewDffNative(QString)",
      "void acknowledgeDffNativeReview(bool)",
      "bool stageDffNative()",
      "void clearDffNative()",
      "void resetDffNativeReview()",
      "void previewSecondary(QVariantMap)",
      "bool stageSecondary()",
      "void clearSecondary()",
      "void resetSecondaryReview()",
      "void fillFromSecondary()",
      "void resetCompatibilityReview()",
      "void previewCompatibility(QVariantMap)",
      "void acknowledgeCompatibilityPage()",
      "bool stageCompatibility()",
      "void clearCompatibility()",
      "void importArtwork(QUrl)",
      "void replaceArtwork(int,QUrl)",
      "void checkFileStructure(QUrl)",
      "void checkCurrentFileStructure()",
      "QVariantMap previewMp4ChapterListRepair()",
      "void saveReviewedMp4ChapterListCopy(QVariantMap,QUrl)",
      "QVariantMap previewMp4ChapterTrackRepair()",
      "void saveReviewedMp4ChapterTrackCopy(QVariantMap,QUrl)",
      "QVariantMap previewMp4ChapterTitleEdit(QVariantList)",
      "void saveReviewedMp4ChapterTitleCopy(QVariantMap,QUrl)",
      "QVariantMap previewMp4ChapterEdit(QVariantList)",
      "void saveReviewedMp4ChapterEditCopy(QVariantMap,QUrl)",
      "QVariantMap reviewChapterRepair(QVariantList,bool)",
      "bool stageChapterRepair(QVariantMap)",
      "void clearChapterRepair()",
      "bool setChapters(QVariantList)",
      "bool setLyrics(QVariantList)",
      "void importLrc(QUrl)",
      "bool stageLrc(QString,QString,bool,bool)",
      "void clearLyricImport()",
      "void exportLrc(int,QUrl)",
      "QUrl suggestedLrcUrl()",
      "QVariantList fieldValues(QString)",
      "bool setFieldValues(QString,QVariantList)",
      "bool setCustomValues(QString,QVariantList)",
      "bool fieldWritable(QString)",
      "bool setKaraokeProvider(QString)",
      "bool artworkWritable()",
      "void extractArtwork(int,QUrl)",
      "bool setArtworkInfo(int,int,QString)",
      "void removeArtwork(int)",
      "void continuePending()",
      "void requestOpen(QUrl)",
      "void requestClose()",
      "void requestExternalNavigation()",
      "void resolvePending(QString)",
      "void cancelPending()",
      "void saveCopy(QUrl)",
      "bool setField(QString,QString)",
      "void revert()",
      "void useFilename()",
      "void cleanSpacing()",
      "void cancelOperation()",
      "void togglePlayback()",
      "void stopPlayback()",
      "void seek(qlonglong)",
      "void revealFile()",
      "QUrl suggestedCopyUrl()",
  };
  // Pins the length of the list itself, so an entry dropped or duplicated while editing it stops
  // the test before the comparison.
  ASSERT_EQ(expectedMethods.size(), 74);
  const QMetaObject& meta = AudioDocument::staticMetaObject;
  QStringList signalLines;
  QStringList methodLines;
  // methodOffset skips QObject's own signals and slots, such as destroyed and deleteLater.
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    // ASSERT rather than EXPECT stops at the first slot. Everything callable from QML here is
    // meant to be a Q_INVOKABLE method, which reports Method, not Slot.
    ASSERT_NE(method.methodType(), QMetaMethod::Slot) << method.methodSignature().constData();
    // A protected or private signal or invokable would still appear in the meta-object, so access
    // is checked per method.
    EXPECT_EQ(method.access(), QMetaMethod::Public) << method.methodSignature().constData();
    (method.methodType() == QMetaMethod::Signal ? signalLines : methodLines) << methodLine(method);
  }
  EXPECT_EQ(signalLines, expectedSignals);
  EXPECT_EQ(methodLines, expectedMethods);
  // A Q_INVOKABLE constructor would let the meta-object create documents; none may be declared.
  EXPECT_EQ(meta.constructorCount(), 0);
}

// qt_metacast answers by class name: this object for its own name and for QObject, and null for a
// name it does not answer to.
TEST(DocumentSurface, CastsToItselfByName) {
  AudioDocument document(nullptr, false);
  // The AudioDocument cast yields the object's own address.
  EXPECT_EQ(document.qt_metacast("AudioDocument"), static_cast<void*>(&document));
  EXPECT_EQ(document.qt_metacast("QObject"), static_cast<void*>(static_cast<QObject*>(&document)));
  // A name outside the class chain casts to null.
  EXPECT_EQ(document.qt_metacast("AudioEditor"), nullptr);
  EXPECT_EQ(qobject_cast<AudioDocument*>(static_cast<QObject*>(&document)), &document);
  // The direct superclass is QObject, with no class in between.
  EXPECT_STREQ(document.metaObject()->superClass()->className(), "QObject");
}

// A fresh document has no file, no selection, no error and the built-in defaults.
TEST(DocumentSurface, StartsIdleWithItsInitialValues) {
  AudioDocument document(nullptr, false);
  EXPECT_EQ(document.status(), QStringLiteral("Open audio to get started."));
  EXPECT_TRUE(document.error().isEmpty());
  EXPECT_FALSE(document.busy());
  EXPECT_FALSE(document.loaded());
  EXPECT_FALSE(document.dirty());
  // An index of -1 together with an empty file list is the "nothing selected" state.
  EXPECT_EQ(document.currentFileIndex(), -1);
  EXPECT_TRUE(document.files().isEmpty());
  EXPECT_TRUE(document.fileName().isEmpty());
  EXPECT_TRUE(document.fileExtension().isEmpty());
  // The default pattern for a filename built from tags.
  EXPECT_EQ(document.filenameFormat(), QStringLiteral("%a - %t"));
  EXPECT_EQ(document.filenameFormats(), AudioDocument::builtInFilenameFormats());
  // The counts pin the built-in tables: adding a filename format or guard setting means changing
  // these numbers too.
  EXPECT_EQ(document.filenameFormats().size(), 8);
  EXPECT_EQ(document.settings(), AudioDocument::defaultGuardSettings());
  EXPECT_EQ(document.settings().size(), 14);
  // The volume is compared with a tolerance rather than exactly.
  EXPECT_NEAR(document.volume(), 0.25, 1e-6);
  // Both outputs are attached to the player by the time construction returns.
  EXPECT_EQ(document.player()->audioOutput() != nullptr, true);
  EXPECT_EQ(document.player()->audioBufferOutput() != nullptr, true);
  EXPECT_TRUE(document.bands().isEmpty());
  EXPECT_FALSE(document.spectrumAvailable());
  // No change has been recorded yet, so the change kind and the current file state's path are both
  // empty.
  EXPECT_TRUE(document.lastChangeKind().isEmpty());
  EXPECT_TRUE(document.currentFileState().path.isEmpty());
}

// setVolume clamps to the range 0 to 1 and drops values that are not finite. The signal count is
// cumulative across rows, so each row shows whether that write emitted.
TEST(DocumentSurface, VolumeWriterClampsAndIgnoresNonNumbers) {
  AudioDocument document(nullptr, false);
  // Counts the document's signals by name from here on.
  SignalLog log(document);
  // value is written, volume is the expected reading afterwards, and signalsAfter is the running
  // total of volumeChanged.
  struct Row {
    double value;
    double volume;
    int signalsAfter;
  };
  // Trace: 1.5 clamps to 1.0 (1 signal), -1.0 to 0.0 (2), 0.5 stays 0.5 (3). Writing 0.5 again
  // still emits (4), so equal values are not filtered. NaN and infinity leave 0.5 and emit
  // nothing.
  const Row rows[] = {{1.5, 1.0, 1}, {-1.0, 0.0, 2}, {0.5, 0.5, 3}, {0.5, 0.5, 4},
                      {std::numeric_limits<double>::quiet_NaN(), 0.5, 4},
                      {std::numeric_limits<double>::infinity(), 0.5, 4}};
  for (const Row& row : rows) {
    document.setVolume(row.value);
    EXPECT_NEAR(document.volume(), row.volume, 1e-6) << row.value;
    // The row value labels a failure.
    EXPECT_EQ(log.count("volumeChanged"), row.signalsAfter) << row.value;
  }
}
