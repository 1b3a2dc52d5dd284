// The identity migration: data roots in process, the whole migration through the built program.
#include "program_run.hpp"
#include "shell/identity_migration.hpp"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLinksSentence[] = "Legacy data contains links, special files or too many entries.";

void writeFile(const QString& path, const QByteArray& bytes) {
  // Creates any missing parent folders first, so callers can name files deep in a tree that does
  // not exist yet.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
  out.write(bytes);
}

// A file under a name given as bytes (which need not be UTF-8), and the contents of one.
void writeBytesName(const QByteArray& path, const QByteArray& bytes) {
  // Uses POSIX calls so the name goes to the system as raw bytes, with no conversion through
  // QString.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path.constData();
  ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
  ::close(fd);
}
std::optional<QByteArray> readBytesName(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  // Reads at most 4096 bytes, which is enough for the small files these tests write. Failing to
  // open or read gives nullopt, so an existing empty file (an empty array) stays distinct from a
  // missing one.
  QByteArray bytes(4096, '\0');
  const ssize_t n = ::read(fd, bytes.data(), size_t(bytes.size()));
  ::close(fd);
  if (n < 0) return std::nullopt;
  bytes.resize(n);
  return bytes;
}

// Every entry below root with its kind, contents and modification time, in path order.
QStringList snapshot(const QString& root) {
  QStringList lines;
  // Hidden and System are included so dot files and special entries show up in the listing.
  // Sorting afterwards makes the result independent of the order the iterator walks in.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info = it.nextFileInfo();
    QString line = QDir(root).relativeFilePath(info.filePath());
    if (info.isFile()) {
      QFile file(info.filePath());
      // Contents are shown in hex so binary and non-text bytes compare exactly. A file that cannot
      // be opened contributes only its time.
      if (file.open(QIODevice::ReadOnly)) line += ' ' + QString::fromLatin1(file.readAll().toHex());
      line += ' ' + QString::number(info.lastModified().toMSecsSinceEpoch());
    } else {
      line += '/';
    }
    lines << line;
  }
  lines.sort();
  return lines;
}

QStringList treeWithoutTimes(const QString& root) {
  QStringList lines = snapshot(root);
  for (QString& line : lines) {
    // Drops the last space-separated field, the modification time, so a copied tree with fresh
    // times still compares equal. For example, "a.txt 78 123" becomes "a.txt 78".
    if (!line.endsWith('/')) line = line.left(line.lastIndexOf(' '));
  }
  return lines;
}

class DataRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    former_ = dir_.filePath("former/Tesk Tonewright");
    target_ = dir_.filePath("new/Tesk Tonewright");
    // The fixture tree covers a plain file, a hidden file, a nested binary file and an empty
    // folder, so a copy that skips any of these kinds shows up in the tree comparison.
    writeFile(former_ + "/library.json", "{\"tracks\":[]}");
    writeFile(former_ + "/.hidden", "dot");
    writeFile(former_ + "/cache/deep/peaks.bin", QByteArray(3000, '\x7f'));
    ASSERT_TRUE(QDir().mkpath(former_ + "/empty"));
  }
  bool migrate() { return migrateDataRoot(former_, target_, &error_); }
  // Staging entries left next to the new root; an empty string means the migration cleaned up
  // after itself.
  QString leftovers() {
    return QDir(dir_.filePath("new")).entryList({".fernhill-migration-*"}, QDir::AllEntries | QDir::Hidden).join(' ');
  }

  QTemporaryDir dir_;
  QString former_;
  QString target_;
  QString error_;
};

TEST_F(DataRoot, CopiesTheWholeTreeAndPublishesItOnce) {
  // Restricting the file to mode 0600 checks that permissions are carried over, not reset to a
  // default.
  ASSERT_TRUE(QFile::setPermissions(former_ + "/library.json", QFile::ReadOwner | QFile::WriteOwner));
  ASSERT_TRUE(migrate()) << error_.toStdString();
  EXPECT_EQ(treeWithoutTimes(target_), treeWithoutTimes(former_));
  // Qt reports the current user's access next to the owner bits, so the User flags appear because
  // the test user owns the copy.
  EXPECT_EQ(QFile::permissions(target_ + "/library.json"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                                QFile::WriteUser);
  EXPECT_EQ(leftovers(), "");
  // A second run finds the new root filled and leaves it as it is.
  writeFile(former_ + "/later.txt", "later");
  const QStringList published = snapshot(target_);
  ASSERT_TRUE(migrate());
  EXPECT_EQ(snapshot(target_), published);
}

TEST_F(DataRoot, NothingToDo) {
  // An absent former root counts as success with nothing created.
  EXPECT_TRUE(migrateDataRoot(dir_.filePath("absent"), target_, &error_));
  EXPECT_FALSE(QFileInfo::exists(target_));
  ASSERT_TRUE(QFile::link(dir_.filePath("gone"), dir_.filePath("dangling")));
  // A dangling link is handled like an absent root: success, and not even the parent "new" folder
  // is made.
  EXPECT_TRUE(migrateDataRoot(dir_.filePath("dangling"), target_, &error_));
  EXPECT_FALSE(QFileInfo::exists(target_));
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("new")));
  // Former and new root being the same path also succeeds without copying.
  EXPECT_TRUE(migrateDataRoot(former_, former_, &error_));
  // An empty new root is replaced by the copy.
  ASSERT_TRUE(QDir().mkpath(target_));
  ASSERT_TRUE(migrate()) << error_.toStdString();
  EXPECT_EQ(treeWithoutTimes(target_), treeWithoutTimes(former_));
}

TEST_F(DataRoot, RootsThatAreNotFolders) {
  writeFile(dir_.filePath("plain"), "x");
  EXPECT_FALSE(migrateDataRoot(dir_.filePath("plain"), target_, &error_));
  EXPECT_EQ(error_, "Legacy data root is not a regular directory.");
  ASSERT_TRUE(QFile::link(former_, dir_.filePath("linked")));
  EXPECT_FALSE(migrateDataRoot(dir_.filePath("linked"), target_, &error_));
  EXPECT_EQ(error_, "Legacy data root is not a regular directory.");

  // The parent must exist before a link can be placed at target_.
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("new")));
  ASSERT_TRUE(QFile::link(dir_.filePath("elsewhere"), target_));
  EXPECT_FALSE(migrate());
  EXPECT_EQ(error_, "New data root is a symbolic link.");
  ASSERT_TRUE(QFile::remove(target_));
  writeFile(target_, "x");
  EXPECT_FALSE(migrate());
  EXPECT_EQ(error_, "New data root is not a directory.");
}

TEST_F(DataRoot, LinksAndSpecialFilesAnywhereRefuseTheWholeRoot) {
  // Each case places one link or special file somewhere in the tree: a link to a file, a dangling
  // link, a link back to a folder that would loop, and a named pipe. Any one of them must refuse
  // the whole root. The check covers both the new root and any staging entry beside it.
  const auto cases = std::to_array<std::function<void(const QString&)>>({
      [](const QString& root) { QFile::link(root + "/library.json", root + "/cache/deep/alias.json"); },
      [](const QString& root) { QFile::link(root + "/nowhere", root + "/dangling"); },
      [](const QString& root) { QFile::link(root + "/cache", root + "/empty/loop"); },
      [](const QString& root) { ::mkfifo(QFile::encodeName(root + "/cache/pipe").constData(), 0600); },
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    // A fresh tree for each case keeps one case's link from affecting the next.
    QTemporaryDir fresh;
    const QString former = fresh.filePath("former");
    writeFile(former + "/library.json", "{}");
    ASSERT_TRUE(QDir().mkpath(former + "/cache/deep"));
    ASSERT_TRUE(QDir().mkpath(former + "/empty"));
    cases[i](former);
    QString error;
    EXPECT_FALSE(migrateDataRoot(former, fresh.filePath("new/root"), &error)) << i;
    EXPECT_EQ(error, kLinksSentence) << i;
    EXPECT_FALSE(QFileInfo::exists(fresh.filePath("new/root"))) << i;
    EXPECT_TRUE(QDir(fresh.filePath("new")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
}

// A lock file in Qt's form (pid, program name, host) naming the given process.
void writeLock(const QString& path, qint64 pid, const QString& program, qint64 ageSeconds) {
  // Writes the pid, the program name and the host name on separate lines, then sets the
  // modification time back by ageSeconds. This lets a test control both whether the owner is alive
  // and how old the lock looks.
  writeFile(path, QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

TEST_F(DataRoot, EntryLimit) {
  QTemporaryDir fresh;
  const QString former = fresh.filePath("former");
  ASSERT_TRUE(QDir().mkpath(former + "/sub"));
  // With limit L, the tree holds "sub", L−2 files and the lock, which is L entries in total and
  // just inside the limit.
  for (int i = 0; i < kMigrationEntryLimit - 2; ++i) writeFile(QStringLiteral("%1/sub/%2").arg(former).arg(i), "");
  QProcess gone;
  // The process is started and awaited until it ends, so its pid names no running process and the
  // lock below counts as abandoned.
  gone.start("true");
  ASSERT_TRUE(gone.waitForStarted());
  const qint64 pid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  writeLock(former + "/app.lock", pid, "true", 0);  // locks count as entries
  QString error;
  ASSERT_TRUE(migrateDataRoot(former, fresh.filePath("a"), &error)) << error.toStdString();
  // QDir::count includes "." and "..", hence the +2.
  EXPECT_EQ(QDir(fresh.filePath("a/sub")).count(), uint(kMigrationEntryLimit - 2 + 2));
  EXPECT_FALSE(QFileInfo::exists(fresh.filePath("a/app.lock")));  // locks are not copied

  // The taken-over lock was removed on release: two more files make 10,001 entries.
  writeFile(former + "/one-more", "");
  writeFile(former + "/two-more", "");
  EXPECT_FALSE(migrateDataRoot(former, fresh.filePath("b"), &error));
  EXPECT_EQ(error, kLinksSentence);
  EXPECT_FALSE(QFileInfo::exists(fresh.filePath("b")));
}

TEST_F(DataRoot, ALockOfARunningProgramStopsTheMigrationHoweverOld) {
  QProcess owner;
  owner.start("sleep", {"60"});
  ASSERT_TRUE(owner.waitForStarted());
  // Whatever the lock's age, a live owner must block the migration, so staleness by age alone is
  // not enough.
  for (const qint64 age : {0, 60, 3600}) {
    writeLock(former_ + "/cache/session.lock", owner.processId(), "sleep", age);
    EXPECT_FALSE(migrate()) << age;
    EXPECT_EQ(error_, "Close the legacy application before migrating its data.") << age;
    EXPECT_FALSE(QFileInfo::exists(target_));
    EXPECT_TRUE(QFileInfo::exists(former_ + "/cache/session.lock"));  // left to its owner
  }
  const qint64 pid = owner.processId();
  owner.kill();
  owner.waitForFinished();
  writeLock(former_ + "/cache/session.lock", pid, "sleep", 0);
  // Once its owner is gone the lock is taken over, released afterwards and never copied.
  ASSERT_TRUE(migrate()) << error_.toStdString();
  EXPECT_FALSE(QFileInfo::exists(target_ + "/cache/session.lock"));
  EXPECT_FALSE(QFileInfo::exists(former_ + "/cache/session.lock"));
  EXPECT_TRUE(QFileInfo::exists(target_ + "/cache/deep/peaks.bin"));
}

TEST_F(DataRoot, AFileChangedBetweenWalkAndCopyPublishesNothing) {
  // Builds the hook that the internal migrateDataRoot runs between walking the tree and copying
  // it. "append" changes the file's size. "rewrite" keeps its size and time but changes the first
  // byte, so only a comparison of contents can notice it.
  const auto touch = [&](const char* how) {
    return [this, how] {
      const QString path = former_ + "/cache/deep/peaks.bin";
      if (QByteArray(how) == "append") {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
      } else {  // same size, other bytes, the old time put back
        const QDateTime time = QFileInfo(path).lastModified();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write("X");
        file.setFileTime(time, QFileDevice::FileModificationTime);
      }
    };
  };
  // Copied before the changed file: the staging folder goes with it, whatever its names.
  writeBytesName(QFile::encodeName(former_) + "/caf\xe9.txt", "menu");
  // Both runs use the same former tree; after "append" the file is 3004 bytes, which does not
  // matter for the second case.
  for (const char* how : {"append", "rewrite"}) {
    EXPECT_FALSE(migration_detail::migrateDataRoot(former_, target_, &error_, touch(how))) << how;
    EXPECT_EQ(error_, "Legacy data changed during migration.") << how;
    EXPECT_FALSE(QFileInfo::exists(target_)) << how;
    EXPECT_EQ(leftovers(), "") << how;
  }
}

// The whole migration, through the program, with the settings and data folders in a temporary folder.
class IdentityMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    // XDG_CONFIG_HOME and XDG_DATA_HOME point settings and data lookups into the temporary folder,
    // and the offscreen platform lets the program start without a display.
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    env_.insert("XDG_DATA_HOME", dir_.filePath("data"));
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    // The former settings set confirmWrite=false while the current ones set it to true, so the
    // result shows whether an existing current value wins over the migrated one.
    writeFile(formerSettings(), "[guards]\nconfirmWrite=false\nwarnCdg=false\n\n[filename]\nformat=%n - %t\n");
    writeFile(currentSettings(), "[guards]\nconfirmWrite=true\n");
    writeFile(dir_.filePath("data/Marrowgate Studio/Tesk Tonewright/bundles/one.tesk/manifest.json"), "{}");
    writeFile(dir_.filePath("data/Marrowgate Studio/Tesk Tonewright/.state"), "s");
    writeFile(dir_.filePath("config/Marrowgate Studio/Tesk Tonewright/vault/device.key"), "k");
  }
  QString formerSettings() const { return dir_.filePath("config/Marrowgate Studio/Tesk Tonewright.conf"); }
  QString currentSettings() const { return dir_.filePath("config/Fernhill Media/Tesk Tonewright.conf"); }
  ProgramRun run(const QStringList& arguments) {
    return runProgram(tonewrightProgram(), arguments, withEnvironment(env_));
  }
  int diff(const QString& a, const QString& b) {
    // diff -r exits with 0 only when the two trees match in names and contents.
    return QProcess::execute("diff", {"-r", dir_.filePath(a), dir_.filePath(b)});
  }

  QTemporaryDir dir_;
  QProcessEnvironment env_;
};

TEST_F(IdentityMigration, MigratesOnceAndKeepsCurrentValues) {
  const ProgramRun first = run({"--migrate-fernhill-identity"});
  EXPECT_EQ(first.code, 0);
  EXPECT_TRUE(first.err.contains("Fernhill identity migration complete.")) << first.err.constData();
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(diff("data/Marrowgate Studio/Tesk Tonewright", "data/Fernhill Media/Tesk Tonewright"), 0);
  EXPECT_EQ(diff("config/Marrowgate Studio/Tesk Tonewright", "config/Fernhill Media/Tesk Tonewright"), 0);
  {
    QSettings current(currentSettings(), QSettings::IniFormat);
    EXPECT_TRUE(current.value("migration/fernhillIdentityV2").toBool());
    // The current value wins, while the keys absent from the current file are filled in from the
    // former one.
    EXPECT_EQ(current.value("guards/confirmWrite").toString(), "true");  // the current value stays
    EXPECT_EQ(current.value("guards/warnCdg").toString(), "false");
    EXPECT_EQ(current.value("filename/format").toString(), "%n - %t");
  }
  // No migration lock may be left behind in the new config folder.
  EXPECT_EQ(QDir(dir_.filePath("config/Fernhill Media")).entryList({"*.lock"}, QDir::Files | QDir::Hidden), QStringList());

  // A second run reads the receipt and changes nothing, even though the former data changed meanwhile.
  writeFile(dir_.filePath("data/Marrowgate Studio/Tesk Tonewright/new.txt"), "n");
  // The snapshots include modification times, so even a rewrite with identical contents would show
  // up as a change.
  const QStringList before = snapshot(dir_.filePath("config")) + snapshot(dir_.filePath("data/Fernhill Media"));
  const ProgramRun second = run({"--migrate-fernhill-identity"});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(snapshot(dir_.filePath("config")) + snapshot(dir_.filePath("data/Fernhill Media")), before);
}

TEST_F(IdentityMigration, ALinkInTheFormerTreeFailsWithNoNewRoot) {
  // The link points outside the tree; it must be refused rather than followed.
  ASSERT_TRUE(QFile::link("/etc/hostname", dir_.filePath("data/Marrowgate Studio/Tesk Tonewright/bundles/x")));
  const ProgramRun failed = run({"--migrate-fernhill-identity"});
  EXPECT_EQ(failed.code, 2);
  EXPECT_TRUE(failed.err.contains(kLinksSentence)) << failed.err.constData();
  EXPECT_FALSE(failed.err.contains("complete"));
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data/Fernhill Media/Tesk Tonewright")));
  // A failed run must not write the receipt, so a later start tries again.
  EXPECT_FALSE(QSettings(currentSettings(), QSettings::IniFormat).contains("migration/fernhillIdentityV2"));
}

TEST_F(IdentityMigration, EvidenceModeSkipsItButAFixtureAloneDoesNot) {
  // The current settings are captured beforehand so the skipped run can be shown to leave them
  // byte for byte unchanged.
  const QByteArray settings = [&] {
    QFile file(currentSettings());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  // A report option switches on evidence mode. The migration is then skipped, yet the run still
  // reports completion and creates no new data folder.
  const ProgramRun skipped = run({"--migrate-fernhill-identity", "--smoke-report", dir_.filePath("r.json")});
  EXPECT_EQ(skipped.code, 0);
  EXPECT_TRUE(skipped.err.contains("Fernhill identity migration complete."));
  QFile file(currentSettings());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), settings);
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data/Fernhill Media")));

  // A fixture option alone is not evidence mode, so the migration runs and writes the receipt.
  const ProgramRun fixture = run({"--smoke-fixture", dir_.filePath("f.mp3"), "--migrate-fernhill-identity"});
  EXPECT_EQ(fixture.code, 0);
  EXPECT_TRUE(QSettings(currentSettings(), QSettings::IniFormat).value("migration/fernhillIdentityV2").toBool());
}

// Declared early because MigrationCase's function pointers take the fixture by reference.
class IdentityMigrationCases;

// One start of the program against the fixture's former data, changed by one row.
struct MigrationCase {
  const char* name;
  void (*arrange)(IdentityMigrationCases&);
  int code;
  const char* sentence;  // on standard error; empty for a successful run
  void (*check)(IdentityMigrationCases&);
};

// Makes gtest print a row by its name instead of dumping its bytes.
void PrintTo(const MigrationCase& row, std::ostream* out) { *out << row.name; }

class IdentityMigrationCases : public IdentityMigration, public ::testing::WithParamInterface<MigrationCase> {
 public:
  QString formerData() const { return dir_.filePath("data/Marrowgate Studio/Tesk Tonewright"); }
  QString newData() const { return dir_.filePath("data/Fernhill Media/Tesk Tonewright"); }
  // Byte paths let rows name files that are not valid UTF-8.
  QByteArray formerBytes(const char* name) const { return QFile::encodeName(formerData()) + '/' + name; }
  QByteArray newBytes(const char* name) const { return QFile::encodeName(newData()) + '/' + name; }
  QString nowhere() const { return dir_.filePath("nowhere"); }
  QString elsewhere() const { return dir_.filePath("elsewhere"); }
  // Lets a row start a process that owns a lock. TearDown ends it so the process does not outlive
  // the test.
  QProcess owner;

 protected:
  void TearDown() override {
    owner.kill();
    owner.waitForFinished();
  }
};

TEST_P(IdentityMigrationCases, OneStart) {
  const MigrationCase& row = GetParam();
  row.arrange(*this);
  const ProgramRun result = run({"--migrate-fernhill-identity"});
  EXPECT_EQ(result.code, row.code) << result.err.constData();
  if (row.code == 0) {
    EXPECT_TRUE(result.err.contains("Fernhill identity migration complete.")) << result.err.constData();
  } else {
    EXPECT_TRUE(result.err.contains(row.sentence)) << result.err.constData();
    EXPECT_FALSE(result.err.contains("complete"));
  }
  // The receipt must be present exactly when the run succeeded.
  EXPECT_EQ(QSettings(currentSettings(), QSettings::IniFormat).value("migration/fernhillIdentityV2").toBool(),
            row.code == 0);
  row.check(*this);
}

const MigrationCase kMigrationCases[] = {
    {"NameThatIsNotUtf8",
     [](IdentityMigrationCases& t) {
       // A file, a folder and a file inside that folder, all with non-UTF-8 names, must be copied
       // byte for byte, together with the fixture's own hidden file.
       writeBytesName(t.formerBytes("caf\xe9.txt"), "menu");
       ASSERT_EQ(::mkdir(t.formerBytes("d\xff").constData(), 0755), 0);
       writeBytesName(t.formerBytes("d\xff/\xfe\xfd"), "deep");
     },
     0, "",
     [](IdentityMigrationCases& t) {
       EXPECT_EQ(readBytesName(t.newBytes("caf\xe9.txt")), QByteArray("menu"));
       EXPECT_EQ(readBytesName(t.newBytes("d\xff/\xfe\xfd")), QByteArray("deep"));
       EXPECT_EQ(readBytesName(t.newBytes(".state")), QByteArray("s"));
     }},
    {"EmptyLockFileAnHourOld",
     [](IdentityMigrationCases& t) {
       // An empty file carries no pid, so it is not treated as a held lock. It is copied as an
       // ordinary empty file and left where it is, unlike a taken-over lock, which is neither
       // copied nor kept.
       writeFile(t.formerData() + "/cache.lock", "");
       QFile file(t.formerData() + "/cache.lock");
       ASSERT_TRUE(file.open(QIODevice::ReadWrite));
       ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
     },
     0, "",
     [](IdentityMigrationCases& t) {
       EXPECT_EQ(readBytesName(t.newBytes("cache.lock")), QByteArray());
       EXPECT_TRUE(QFileInfo::exists(t.formerData() + "/cache.lock"));
     }},
    {"AnotherToolsLockFileWithText",
     [](IdentityMigrationCases& t) { writeFile(t.formerData() + "/bundles/yarn.lock", "# yarn lockfile v1\n\nleft-pad@1:\n"); },
     0, "",
     [](IdentityMigrationCases& t) {
       EXPECT_EQ(readBytesName(t.newBytes("bundles/yarn.lock")), QByteArray("# yarn lockfile v1\n\nleft-pad@1:\n"));
     }},
    {"LockHeldByARunningProgram",
     [](IdentityMigrationCases& t) {
       t.owner.start("sleep", {"60"});
       ASSERT_TRUE(t.owner.waitForStarted());
       // The lock is an hour old, but its owner is alive, so the migration must stop.
       writeLock(t.formerData() + "/session.lock", t.owner.processId(), "sleep", 3600);
     },
     2, "Close the legacy application before migrating its data.",
     [](IdentityMigrationCases& t) {
       EXPECT_FALSE(QFileInfo::exists(t.newData()));
       EXPECT_TRUE(QFileInfo::exists(t.formerData() + "/session.lock"));
     }},
    {"DanglingLinkAsTheFormerRoot",
     [](IdentityMigrationCases& t) {
       // The former root is replaced by a link to nothing. That counts as no former data, so the
       // run succeeds without creating the new root or the link's target.
       ASSERT_TRUE(QDir(t.formerData()).removeRecursively());
       ASSERT_TRUE(QFile::link(t.nowhere(), t.formerData()));
     },
     0, "",
     [](IdentityMigrationCases& t) {
       EXPECT_FALSE(QFileInfo::exists(t.newData()));
       EXPECT_FALSE(QFileInfo(t.newData()).isSymLink());
       EXPECT_FALSE(QFileInfo::exists(t.nowhere()));
     }},
    {"LinkToAFolderAsTheFormerRoot",
     [](IdentityMigrationCases& t) {
       // A link to a real folder as the former root is refused rather than followed.
       ASSERT_TRUE(QDir().rename(t.formerData(), t.elsewhere()));
       ASSERT_TRUE(QFile::link(t.elsewhere(), t.formerData()));
     },
     2, "Legacy data root is not a regular directory.",
     [](IdentityMigrationCases& t) { EXPECT_FALSE(QFileInfo::exists(t.newData())); }},
};

INSTANTIATE_TEST_SUITE_P(FormerData, IdentityMigrationCases, ::testing::ValuesIn(kMigrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdentityMigration, ARunningMigrationHoldsOthersOff) {
  QProcess owner;
  owner.start("sleep", {"60"});
  ASSERT_TRUE(owner.waitForStarted());
  // A live owner of the migration lock beside the current settings file must make a second run
  // exit with code 2.
  writeLock(dir_.filePath("config/Fernhill Media/Tesk Tonewright.fernhill-migration.lock"), owner.processId(), "sleep", 0);
  const ProgramRun held = run({"--migrate-fernhill-identity"});
  EXPECT_EQ(held.code, 2);
  EXPECT_TRUE(held.err.contains("Another identity migration is active.")) << held.err.constData();
  owner.kill();
  owner.waitForFinished();
}

}  // namespace
