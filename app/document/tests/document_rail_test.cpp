// The rail of loaded files: what a selection must be, how it joins the rail, and when an open job runs.
#include "document_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace {

class DocumentRail : public ::testing::Test {
 protected:
  // Every open succeeds with the scripted default, so the tests count opens through
  // jobs.callCount().
  void SetUp() override { jobs.openSucceeds(); }

  // Requests the URLs and waits until the document is idle again.
  void request(const QVariantList& urls, bool append = false) {
    // With append false the selection replaces the rail; with true it is added after the current
    // entries.
    document.requestFiles(urls, append);
    ASSERT_TRUE(waitUntil([&] { return !document.busy(); }));
  }
  QStringList railPaths() const { return ::railPaths(document); }

  FileFolder folder;
  ScriptedJobs jobs;
  AudioDocument document{nullptr, false};
};

}  // namespace

// 1,001 entries are refused as a whole. No open starts, and only the status names the limit while
// error stays empty.
TEST_F(DocumentRail, AThousandFilesAreAcceptedAndOneMoreIsNot) {
  QVariantList urls;
  for (int i = 0; i < 1001; ++i) {
    folder.make(QStringLiteral("song%1.mp3").arg(i, 4, 10, QLatin1Char('0')));
    urls << QVariant(folder.url(QStringLiteral("song%1.mp3").arg(i, 4, 10, QLatin1Char('0'))));
  }
  request(urls);
  EXPECT_EQ(document.status(), QStringLiteral("Choose at most 1,000 audio files."));
  EXPECT_TRUE(document.error().isEmpty());
  EXPECT_EQ(jobs.callCount(), 0);

  urls.removeLast();
  request(urls);
  ASSERT_EQ(jobs.callCount(), 1);
  // Only the first entry is opened, by its canonical path. folder.make is called again just to get
  // that path and rewrites the same default bytes.
  EXPECT_EQ(jobs.calls().front().inputs.value(0).toString(), folder.make("song0000.mp3"));
  EXPECT_EQ(document.files().size(), 1000);
  EXPECT_EQ(document.currentFileIndex(), 0);
  EXPECT_EQ(document.status(), QStringLiteral("Ready to edit."));
  const QVariantMap last = document.files().last().toMap();
  EXPECT_EQ(last.value("name").toString(), QStringLiteral("song0999.mp3"));
  EXPECT_EQ(last.value("folder").toString(), QFileInfo(folder.make("song0999.mp3")).absolutePath());

  // The rail is full: one more file appended would pass the limit.
  folder.make("extra.mp3");
  // With 1,000 entries already listed, appending one more is refused with a different sentence and
  // no open.
  request({QVariant(folder.url("extra.mp3"))}, true);
  EXPECT_EQ(document.status(), QStringLiteral("The file list is limited to 1,000 audio files."));
  EXPECT_EQ(document.files().size(), 1000);
  EXPECT_EQ(jobs.callCount(), 1);
}

// One bad entry among otherwise acceptable ones refuses the whole selection, and the rail and open
// file stay untouched.
TEST_F(DocumentRail, AnyUnacceptableEntryRefusesTheWholeSelection) {
  const QString good = folder.make("good.mp3");
  folder.make("other.flac");
  request({QVariant(folder.url("good.mp3"))});
  ASSERT_EQ(document.filePath(), good);

  folder.make("target.mp3");
  ASSERT_EQ(::symlink(QFile::encodeName(folder.path("target.mp3")).constData(),
                      QFile::encodeName(folder.path("link.mp3")).constData()),
            0);
  ASSERT_TRUE(QDir().mkpath(folder.path("x.mp3")));
  ASSERT_EQ(::mkfifo(folder.path("pipe.mp3").toLocal8Bit().constData(), 0600), 0);
  folder.make("ringtone.m4r");
  folder.make("locked.mp3");
  // Mode 0 makes locked.mp3 unreadable, though not to root. That is why its row is added only when
  // geteuid() is not 0.
  ASSERT_EQ(::chmod(folder.path("locked.mp3").toLocal8Bit().constData(), 0), 0);

  struct Row {
    const char* what;
    QUrl url;
  };
  QList<Row> rows = {
      {"symbolic link", folder.url("link.mp3")},
      {"missing file", folder.url("missing.mp3")},
      {"folder named x.mp3", folder.url("x.mp3")},
      {"FIFO", folder.url("pipe.mp3")},
      {"http URL", QUrl("http://example.com/song.mp3")},
      {"m4r file", folder.url("ringtone.m4r")},
      {"empty URL", QUrl()},
  };
  if (::geteuid() != 0) rows.append({"unreadable file", folder.url("locked.mp3")});
  for (const Row& row : rows) {
    // other.flac is acceptable on its own, so each refusal comes from the second entry alone.
    // append is set, yet nothing is added.
    document.requestFiles({QVariant(folder.url("other.flac")), QVariant(row.url)}, true);
    EXPECT_EQ(document.status(), QStringLiteral("Choose readable local audio files.")) << row.what;
    EXPECT_EQ(document.error(), QStringLiteral("The selection includes an unsupported, missing or symbolic-link file."))
        << row.what;
    EXPECT_FALSE(document.busy()) << row.what;
    EXPECT_EQ(railPaths(), QStringList{good}) << row.what;
    EXPECT_EQ(document.filePath(), good) << row.what;
    EXPECT_EQ(jobs.callCount(), 1) << row.what;
  }
}

// Entries are compared by canonical path. a.mp3 reached through sub/.. is the same file, so the
// five requested entries list a, b and c once each, in first-seen order.
TEST_F(DocumentRail, DuplicatesAreListedOnceAndAppendKeepsPlaces) {
  const QString a = folder.make("a.mp3");
  // Extensions such as MP+, ogg and wv are accepted alongside mp3.
  const QString b = folder.make("b.MP+");
  const QString c = folder.make("c.ogg");
  const QString d = folder.make("d.wv");
  ASSERT_TRUE(QDir().mkpath(folder.path("sub")));
  const QUrl aThroughSub = QUrl::fromLocalFile(folder.path("sub/../a.mp3"));
  request({QVariant(folder.url("a.mp3")), QVariant(aThroughSub), QVariant(folder.url("b.MP+")),
           QVariant(folder.url("a.mp3")), QVariant(folder.url("c.ogg"))});
  EXPECT_EQ(railPaths(), (QStringList{a, b, c}));
  EXPECT_EQ(document.filePath(), a);

  // b is already listed and keeps its place. d goes to the end and becomes the open file at index
  // 3, which takes a second open.
  request({QVariant(folder.url("d.wv")), QVariant(folder.url("b.MP+"))}, true);
  EXPECT_EQ(railPaths(), (QStringList{a, b, c, d}));
  EXPECT_EQ(document.filePath(), d);
  EXPECT_EQ(document.currentFileIndex(), 3);
  EXPECT_EQ(jobs.callCount(), 2);

  // Without append the selection replaces the rail once its open succeeds.
  request({QVariant(folder.url("c.ogg")), QVariant(folder.url("a.mp3"))});
  // Without append the rail becomes c, a in the order requested, and c opens.
  EXPECT_EQ(railPaths(), (QStringList{c, a}));
  EXPECT_EQ(document.filePath(), c);
}

// When the open file leads the selection, neither the repeated requestOpen nor the new selection
// starts a job. The rail is replaced in place and the log shows only two filesChanged.
TEST_F(DocumentRail, ASelectionLedByTheOpenFileOnlyReplacesTheRail) {
  const QString a = folder.make("a.mp3");
  const QString b = folder.make("b.mp3");
  request({QVariant(folder.url("a.mp3"))});
  SignalLog log(document);
  document.requestOpen(folder.url("a.mp3"));
  document.requestFiles({QVariant(folder.url("a.mp3")), QVariant(folder.url("b.mp3"))});
  EXPECT_FALSE(document.busy());
  EXPECT_EQ(jobs.callCount(), 1);
  EXPECT_EQ(railPaths(), (QStringList{a, b}));
  EXPECT_EQ(log.withoutTransport(), (QStringList{"filesChanged", "filesChanged"}));
}

TEST_F(DocumentRail, SelectAndNavigateStayInsideTheRail) {
  const QString a = folder.make("a.mp3");
  const QString b = folder.make("b.mp3");
  const QString c = folder.make("c.mp3");
  request({QVariant(folder.url("a.mp3")), QVariant(folder.url("b.mp3")), QVariant(folder.url("c.mp3"))});
  ASSERT_EQ(document.currentFileIndex(), 0);

  // -1 and 3 fall outside the three entries, and 0 is already open. Neither these selections nor
  // stepping back from the first file starts an open.
  for (int ignored : {-1, 3, 0}) document.selectFile(ignored);
  document.navigateFiles(-1);
  EXPECT_EQ(jobs.callCount(), 1);

  document.navigateFiles(2);
  ASSERT_TRUE(waitUntil([&] { return !document.busy(); }));
  EXPECT_EQ(document.filePath(), c);
  // From the last file, stepping forward by one passes the end and is ignored.
  document.navigateFiles(1);
  EXPECT_EQ(jobs.callCount(), 2);
  document.selectFile(1);
  ASSERT_TRUE(waitUntil([&] { return !document.busy(); }));
  EXPECT_EQ(document.filePath(), b);
  EXPECT_EQ(railPaths(), (QStringList{a, b, c}));
  EXPECT_EQ(document.fileName(), QStringLiteral("b.mp3"));
  EXPECT_EQ(document.fileExtension(), QStringLiteral("mp3"));
  EXPECT_EQ(document.lastChangeKind(), QStringLiteral("open"));
}

// While an external hold keeps the document busy, selection and navigation calls are dropped
// rather than queued, so releasing the hold starts nothing.
TEST_F(DocumentRail, RequestsWhileBusyAreIgnored) {
  folder.make("a.mp3");
  folder.make("b.mp3");
  request({QVariant(folder.url("a.mp3")), QVariant(folder.url("b.mp3"))});
  document.setExternalBusy(true);
  document.requestFiles({QVariant(folder.url("b.mp3"))});
  document.selectFile(1);
  document.navigateFiles(1);
  document.requestExternalNavigation();
  EXPECT_EQ(AudioDocumentTestAccess::pendingAction(document), 0);
  EXPECT_EQ(jobs.callCount(), 1);
  document.setExternalBusy(false);
  EXPECT_EQ(jobs.callCount(), 1);
}

// alias is a symbolic link to the folder real. The file reached through it has the same canonical
// path, so it is listed once, under real, even though symbolic-link files themselves are refused.
TEST_F(DocumentRail, AFileReachedThroughALinkedFolderIsListedByItsCanonicalPath) {
  ASSERT_TRUE(QDir().mkpath(folder.path("real")));
  const QString song = folder.make("real/song.flac");
  ASSERT_EQ(::symlink(QFile::encodeName(folder.path("real")).constData(),
                      QFile::encodeName(folder.path("alias")).constData()),
            0);
  request({QVariant(folder.url("alias/song.flac")), QVariant(folder.url("real/song.flac"))});
  EXPECT_EQ(railPaths(), QStringList{song});
  EXPECT_EQ(document.filePath(), song);
  EXPECT_EQ(document.files().first().toMap().value("folder").toString(), QFileInfo(song).absolutePath());
}
