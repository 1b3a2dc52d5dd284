// The guard settings and file-name formats: read once at construction from the user's settings store (kept here in
// a temporary configuration folder), written only by setSetting, never when the document does not persist.
#include "document_fixture.hpp"

#include <QSettings>

namespace {

// Before anything asks for the settings store's location.
const QTemporaryDir& configurationFolder() {
  static QTemporaryDir folder;
  return folder;
}
// Runs during static initialization, before any test builds a QSettings. It points XDG_CONFIG_HOME
// at the temporary folder so the store file is created inside it, which the first test asserts.
const bool kConfigured = [] {
  qputenv("XDG_CONFIG_HOME", configurationFolder().path().toLocal8Bit());
  return true;
}();

class DocumentSettings : public ::testing::Test {
 protected:
  // Fixed organization and application names pick the store file. Clearing and syncing it gives
  // every test an empty store.
  void SetUp() override {
    ASSERT_TRUE(kConfigured);
    QCoreApplication::setOrganizationName(QStringLiteral("TeskTonewrightTests"));
    QCoreApplication::setApplicationName(QStringLiteral("DocumentSettings"));
    QSettings store;
    store.clear();
    store.sync();
  }
  void TearDown() override {
    QSettings store;
    store.clear();
  }
  static void store(const QString& key, const QVariant& value) {
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
  }
  static QString storeFile() { return QSettings().fileName(); }
};

}  // namespace

TEST_F(DocumentSettings, StoredGuardsAreConvertedAndClamped) {
  ASSERT_TRUE(storeFile().startsWith(configurationFolder().path()));
  // The stored values arrive as integers and strings. The document converts them, clamps 250 to
  // 100 and 20 to 12, and drops the unknown key x, so 14 keys remain.
  store("guards/defaultVolume", 250);
  store("guards/fontAdjustment", 20);
  store("guards/confirmWrite", QStringLiteral("false"));
  store("guards/preserveModifiedTime", QStringLiteral("true"));
  store("guards/warnCdg", 0);
  store("guards/x", true);
  AudioDocument document;
  const QVariantMap settings = document.settings();
  EXPECT_EQ(settings.size(), 14);
  EXPECT_FALSE(settings.contains("x"));
  EXPECT_EQ(settings.value("defaultVolume"), QVariant(100));
  EXPECT_EQ(settings.value("fontAdjustment"), QVariant(12));
  EXPECT_EQ(settings.value("confirmWrite"), QVariant(false));
  EXPECT_EQ(settings.value("preserveModifiedTime"), QVariant(true));
  EXPECT_EQ(settings.value("warnCdg"), QVariant(false));
  EXPECT_EQ(settings.value("backupBeforeWrite"), QVariant(true));
  // defaultVolume 100 becomes a player volume of 1.0; the volume is the stored value divided by
  // 100.
  EXPECT_NEAR(document.volume(), 1.0, 1e-6);
}

TEST_F(DocumentSettings, LowStoredIntegersClampUp) {
  store("guards/defaultVolume", -3);
  store("guards/fontAdjustment", -9);
  AudioDocument document;
  EXPECT_EQ(document.settings().value("defaultVolume"), QVariant(0));
  // The lower bounds are 0 for defaultVolume and -4 for fontAdjustment.
  EXPECT_EQ(document.settings().value("fontAdjustment"), QVariant(-4));
  EXPECT_NEAR(document.volume(), 0.0, 1e-6);
}

TEST_F(DocumentSettings, OnlyTheFirstTwentyCustomFormatsAreLookedAt) {
  QStringList custom = {"", "", ""};
  for (int i = 0; i < 22; ++i) custom << QStringLiteral("%a %t custom %1").arg(i);
  ASSERT_EQ(custom.size(), 25);
  store("filename/customFormats", custom);
  AudioDocument document;
  const QStringList formats = document.filenameFormats();
  EXPECT_EQ(formats.mid(0, 8), AudioDocument::builtInFilenameFormats());
  // Of 25 stored entries only the first 20 are examined. The three empty ones are skipped, so
  // entries 3 through 19, seventeen formats, follow the eight built-in ones.
  EXPECT_EQ(formats.mid(8), custom.mid(3, 17));
}

TEST_F(DocumentSettings, UnusableCustomFormatsAreSkipped) {
  const QString longest(256, QChar(0x00E9));   // 512 UTF-8 bytes
  const QString tooLong(257, QChar(0x00E9));   // 514 UTF-8 bytes, 257 characters
  store("filename/customFormats", QStringList{"%t - %a", "%y", tooLong, "%y", longest});
  AudioDocument document;
  // Only %y and the 512-byte format survive. The second %y, the 514-byte one and %t - %a are
  // dropped.
  EXPECT_EQ(document.filenameFormats().mid(8), (QStringList{"%y", longest}));
}

TEST_F(DocumentSettings, StoredFormatMustBeShortAndNotEmpty) {
  struct Row {
    QString stored;
    QString expected;
  };
  // A 512-character ASCII format is the longest kept. 513 characters or an empty string falls back
  // to %a - %t.
  const Row rows[] = {{QString(513, QLatin1Char('a')), "%a - %t"},
                      {QString(512, QLatin1Char('a')), QString(512, QLatin1Char('a'))},
                      {"", "%a - %t"},
                      {"%n. %t", "%n. %t"}};
  for (const Row& row : rows) {
    store("filename/format", row.stored);
    AudioDocument document;
    EXPECT_EQ(document.filenameFormat(), row.expected) << row.stored.size();
  }
}

// The store file's bytes are read before and after. This shows the unpersisted document neither
// loads the stored values nor writes setSetting's changes, even though those changes take effect
// in memory.
TEST_F(DocumentSettings, UnpersistedDocumentReadsAndWritesNothing) {
  store("guards/defaultVolume", 80);
  store("filename/format", QStringLiteral("%t"));
  store("filename/customFormats", QStringList{"%y"});
  QFile file(storeFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();

  AudioDocument document(nullptr, false);
  EXPECT_EQ(document.settings(), AudioDocument::defaultGuardSettings());
  EXPECT_EQ(document.filenameFormat(), QStringLiteral("%a - %t"));
  EXPECT_EQ(document.filenameFormats().size(), 8);
  document.setSetting("defaultVolume", 60);
  document.setSetting("confirmWrite", false);
  EXPECT_EQ(document.settings().value("defaultVolume"), QVariant(60));
  EXPECT_EQ(document.settings().value("confirmWrite"), QVariant(false));

  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
}

TEST_F(DocumentSettings, SetSettingChangesVolumeOnceAndPersists) {
  AudioDocument document;
  SignalLog log(document);
  document.setSetting("defaultVolume", 60);
  EXPECT_NEAR(document.volume(), 0.6, 1e-6);
  EXPECT_EQ(log.count("volumeChanged"), 1);
  EXPECT_EQ(log.count("settingsChanged"), 1);
  EXPECT_EQ(QSettings().value("guards/defaultVolume").toInt(), 60);

  // Repeating 60, even as the string "60", and setting an unknown key change nothing, so neither
  // signal fires again.
  document.setSetting("defaultVolume", 60);
  document.setSetting("defaultVolume", QStringLiteral("60"));
  document.setSetting("unknownKey", true);
  EXPECT_EQ(log.count("volumeChanged"), 1);
  EXPECT_EQ(log.count("settingsChanged"), 1);

  // 99 clamps to 12 and the string "false" converts to false. Each is a real change, so
  // settingsChanged reaches 3 while the volume stays untouched.
  document.setSetting("fontAdjustment", 99);
  EXPECT_EQ(document.settings().value("fontAdjustment"), QVariant(12));
  document.setSetting("warnCdg", QStringLiteral("false"));
  EXPECT_EQ(document.settings().value("warnCdg"), QVariant(false));
  EXPECT_EQ(log.count("settingsChanged"), 3);
  EXPECT_EQ(log.count("volumeChanged"), 1);
}

TEST_F(DocumentSettings, NothingChangesWhileAJobRuns) {
  ScriptedJobs jobs;
  AudioDocument document;
  // startWaiting keeps a structure-check job running until its flag is raised, so the document
  // stays busy. setSetting and restoreSettings are ignored meanwhile, and cancelOperation lets the
  // test end idle.
  AudioDocumentTestAccess::startWaiting(document, QStringLiteral("structure-check"), {});
  ASSERT_TRUE(document.busy());
  SignalLog log(document);
  document.setSetting("defaultVolume", 60);
  document.setSetting("confirmWrite", false);
  document.restoreSettings();
  EXPECT_EQ(document.settings(), AudioDocument::defaultGuardSettings());
  EXPECT_EQ(log.count("settingsChanged"), 0);
  EXPECT_EQ(log.count("volumeChanged"), 0);
  EXPECT_FALSE(QSettings().contains("guards/defaultVolume"));
  document.cancelOperation();
  EXPECT_TRUE(waitUntil([&] { return !document.busy(); }));
}

TEST_F(DocumentSettings, RestoreSignalsEachChangedKeyOnce) {
  store("guards/defaultVolume", 70);
  store("guards/reducedMotion", true);
  store("guards/confirmRename", false);
  AudioDocument document;
  SignalLog log(document);
  document.restoreSettings();
  EXPECT_EQ(document.settings(), AudioDocument::defaultGuardSettings());
  // Three stored keys differ from the defaults, so restore emits settingsChanged three times and
  // volumeChanged once. The defaults are written back, with defaultVolume 25 giving a volume of
  // 0.25, while keys never stored, such as warnCdg, stay absent.
  EXPECT_EQ(log.count("settingsChanged"), 3);
  EXPECT_EQ(log.count("volumeChanged"), 1);
  EXPECT_NEAR(document.volume(), 0.25, 1e-6);
  QSettings settings;
  EXPECT_EQ(settings.value("guards/defaultVolume").toInt(), 25);
  EXPECT_EQ(settings.value("guards/reducedMotion").toBool(), false);
  EXPECT_EQ(settings.value("guards/confirmRename").toBool(), true);
  EXPECT_FALSE(settings.contains("guards/warnCdg"));
}
