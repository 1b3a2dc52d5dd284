#include "shell/identity_migration.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr QStandardPaths::StandardLocation kDataLocations[] = {
    QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation, QStandardPaths::AppConfigLocation};

bool fail(QString* error, const char* sentence) {
  if (error) *error = QString::fromLatin1(sentence);
  return false;
}

void setIdentity(const char* organization, const QString& domain) {
  QCoreApplication::setOrganizationName(QString::fromLatin1(organization));
  QCoreApplication::setOrganizationDomain(domain);
}

bool settingsFailed(const QSettings& settings) { return settings.status() != QSettings::NoError; }

// The former data is walked and copied through byte paths: a name that is not valid UTF-8 is data like any other,
// and a walk through QString names would pass it over.
struct WalkedEntry {
  QByteArray relative;
  bool directory = false;
  off_t size = 0;
  timespec modified{};
};

QByteArray joined(const QByteArray& base, const QByteArray& relative) { return base + '/' + relative; }

// Closes a descriptor on every way out.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  bool close() { return fd < 0 || ::close(std::exchange(fd, -1)) == 0; }
};

bool writeAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// Reads an open file to its end, handing each block to use.
template <typename Use>
bool readAll(int fd, Use&& use) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!use(buffer, n)) return false;
  }
}

// Copies a former regular file to a new file of the same permission bits; a link put in its place is not followed.
bool copyFile(const QByteArray& source, const QByteArray& destination) {
  const Descriptor in(::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  Descriptor out(::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return false;
  if (!readAll(in.fd, [&](const char* data, ssize_t size) { return writeAll(out.fd, data, size); })) return false;
  return ::fchmod(out.fd, info.st_mode & 07777) == 0 && out.close();
}

// The SHA-256 of a regular file, with its size and modification time as it was read.
std::optional<QByteArray> sha256Of(const QByteArray& path, struct stat* info) {
  const Descriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0 || ::fstat(file.fd, info) != 0 || !S_ISREG(info->st_mode)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!readAll(file.fd, [&](const char* data, ssize_t size) {
        hash.addData(QByteArrayView(data, size));
        return true;
      })) {
    return std::nullopt;
  }
  return hash.result();
}

bool sameAsWalked(const QByteArray& source, const QByteArray& copy, const WalkedEntry& entry) {
  struct stat now {};
  struct stat copied {};
  const std::optional<QByteArray> sourceHash = sha256Of(source, &now);
  const std::optional<QByteArray> copyHash = sha256Of(copy, &copied);
  return sourceHash && copyHash && *sourceHash == *copyHash && now.st_size == entry.size &&
         now.st_mtim.tv_sec == entry.modified.tv_sec && now.st_mtim.tv_nsec == entry.modified.tv_nsec;
}

// Creates every missing folder of a path below an existing base.
bool makePath(const QByteArray& base, const QByteArray& relative) {
  qsizetype from = 0;
  while (from <= relative.size()) {
    qsizetype slash = relative.indexOf('/', from);
    if (slash < 0) slash = relative.size();
    const QByteArray path = joined(base, relative.left(slash));
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    from = slash + 1;
  }
  return true;
}

// A lock of the former application: a ".lock" file whose lock information Qt can read. Anything else by that
// name (an empty file, another tool's lock with text in it, a name Qt cannot spell) is data and is copied.
std::unique_ptr<QLockFile> formerLock(const QByteArray& path) {
  const QString name = QFile::decodeName(path);
  if (QFile::encodeName(name) != path) return nullptr;
  auto lock = std::make_unique<QLockFile>(name);
  qint64 pid = 0;
  QString host;
  QString application;
  if (!lock->getLockInfo(&pid, &host, &application)) return nullptr;
  // Only a lock whose owner no longer runs is taken over, however old it is: a running former application may
  // keep an old lock while it still writes its data.
  lock->setStaleLockTime(0);
  return lock;
}

// Whether a folder holds any entry, whatever its name.
bool holdsAnyEntry(const QByteArray& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.constData()), ::closedir);
  if (!dir) return false;  // unreadable: the publication's rmdir then fails with its sentence
  while (const dirent* item = ::readdir(dir.get())) {
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) return true;
  }
  return false;
}

// The staging folder, removed with everything in it (names Qt cannot spell included) unless it was published.
class StagingFolder {
 public:
  explicit StagingFolder(QByteArray path) : path_(std::move(path)) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    if (!published_) {
      const auto removeOne = [](const char* path, const struct stat*, int, FTW*) {
        ::remove(path);
        return 0;
      };
      ::nftw(path_.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }
  }
  const QByteArray& path() const { return path_; }
  void published() { published_ = true; }

 private:
  QByteArray path_;
  bool published_ = false;
};

enum class Walk { Done, Refused, Unreadable };

// Walks the former root depth first, each folder before its contents. Every entry is seen, hidden ones, special
// files and dangling links included (what QDir::System adds to a Qt walk), so that links and special files are
// refused rather than passed over; links are never followed.
Walk walkFormerRoot(const QByteArray& root, std::vector<WalkedEntry>& copies,
                    std::vector<std::unique_ptr<QLockFile>>& locks, bool& lockHeld) {
  std::vector<QByteArray> folders{QByteArray()};
  int count = 0;
  while (!folders.empty()) {
    const QByteArray folder = std::move(folders.back());
    folders.pop_back();
    const QByteArray folderPath = folder.isEmpty() ? root : joined(root, folder);
    const int fd = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Walk::Unreadable;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return Walk::Unreadable;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<QByteArray> subfolders;
    for (;;) {
      errno = 0;
      const dirent* item = ::readdir(dir);
      if (item == nullptr) {
        if (errno != 0) return Walk::Unreadable;
        break;
      }
      const QByteArray name(item->d_name);
      if (name == "." || name == "..") continue;
      if (++count > kMigrationEntryLimit) return Walk::Refused;
      struct stat info {};
      if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Walk::Unreadable;
      const QByteArray relative = folder.isEmpty() ? name : folder + '/' + name;
      if (S_ISDIR(info.st_mode)) {
        copies.push_back({relative, true, 0, {}});
        subfolders.push_back(relative);
        continue;
      }
      if (!S_ISREG(info.st_mode)) return Walk::Refused;
      if (name.endsWith(".lock")) {
        if (std::unique_ptr<QLockFile> lock = formerLock(joined(root, relative))) {
          if (!lock->tryLock(0)) {
            lockHeld = true;
            return Walk::Refused;
          }
          locks.push_back(std::move(lock));
          continue;
        }
      }
      copies.push_back({relative, false, info.st_size, info.st_mtim});
    }
    folders.insert(folders.end(), std::make_move_iterator(subfolders.rbegin()),
                   std::make_move_iterator(subfolders.rend()));
  }
  return Walk::Done;
}

}  // namespace

bool migration_detail::migrateDataRoot(const QString& formerRoot, const QString& newRoot, QString* error,
                                       const std::function<void()>& afterWalk) {
  const QFileInfo former(formerRoot);
  // A dangling link does not exist: there is nothing to migrate. A link to a folder is refused below.
  if (QDir::cleanPath(formerRoot) == QDir::cleanPath(newRoot) || !former.exists()) return true;
  if (former.isSymLink() || !former.isDir()) return fail(error, "Legacy data root is not a regular directory.");
  const QFileInfo target(newRoot);
  if (target.isSymLink()) return fail(error, "New data root is a symbolic link.");
  if (target.exists()) {
    if (!target.isDir()) return fail(error, "New data root is not a directory.");
    if (holdsAnyEntry(QFile::encodeName(target.absoluteFilePath()))) return true;
  }
  const QString parent = target.absoluteDir().absolutePath();
  if (!QDir().mkpath(parent)) return fail(error, "Cannot create migration parent.");
  QTemporaryDir temporary(parent + QStringLiteral("/.fernhill-migration-XXXXXX"));
  if (!temporary.isValid()) return fail(error, "Cannot stage identity migration.");
  temporary.setAutoRemove(false);
  StagingFolder staging(QFile::encodeName(temporary.path()));

  // The former application's locks are held until this function returns, so it cannot start writing meanwhile.
  std::vector<std::unique_ptr<QLockFile>> locks;
  std::vector<WalkedEntry> copies;
  const QByteArray base = QFile::encodeName(former.absoluteFilePath());
  bool lockHeld = false;
  switch (walkFormerRoot(base, copies, locks, lockHeld)) {
    case Walk::Done:
      break;
    case Walk::Refused:
      return fail(error, lockHeld ? "Close the legacy application before migrating its data."
                                  : "Legacy data contains links, special files or too many entries.");
    case Walk::Unreadable:
      // A folder whose entries cannot all be read cannot be copied whole.
      return fail(error, "Cannot copy legacy data file.");
  }
  if (afterWalk) afterWalk();

  const QByteArray& staged = staging.path();
  for (const WalkedEntry& entry : copies) {
    if (entry.directory) {
      if (!makePath(staged, entry.relative)) return fail(error, "Cannot stage legacy data directory.");
      continue;
    }
    const QByteArray source = joined(base, entry.relative);
    const QByteArray destination = joined(staged, entry.relative);
    const qsizetype slash = entry.relative.lastIndexOf('/');
    if ((slash > 0 && !makePath(staged, entry.relative.left(slash))) || !copyFile(source, destination)) {
      return fail(error, "Cannot copy legacy data file.");
    }
    if (!sameAsWalked(source, destination, entry)) return fail(error, "Legacy data changed during migration.");
  }
  if (target.exists() && !QDir().rmdir(newRoot)) return fail(error, "New data root changed during migration.");
  if (!QDir().rename(temporary.path(), newRoot)) return fail(error, "Cannot publish migrated data.");
  staging.published();
  return true;
}

bool migrateDataRoot(const QString& formerRoot, const QString& newRoot, QString* error) {
  return migration_detail::migrateDataRoot(formerRoot, newRoot, error, {});
}

bool migrateSettingsIdentity(const QString& formerDomain, bool skip, QString* error) {
  const QString application = QCoreApplication::applicationName();
  const QString domain = QString::fromLatin1(kOrganizationDomain);
  QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
  if (skip) {
    QCoreApplication::setOrganizationDomain(domain);
    return true;
  }
  QCoreApplication::setOrganizationDomain(domain);
  if (QSettings().value(kMigrationReceiptKey, false).toBool()) return true;

  setIdentity(kFormerOrganizationName, formerDomain);
  QMap<QString, QVariant> formerValues;
  {
    QSettings former;
    for (const QString& key : former.allKeys()) formerValues.insert(key, former.value(key));
    if (settingsFailed(former)) return fail(error, "Cannot read legacy settings.");
  }
  QStringList formerRoots;
  for (const auto location : kDataLocations) formerRoots << QStandardPaths::writableLocation(location);

  setIdentity(kOrganizationName, domain);
  QSettings current;
  if (current.value(kMigrationReceiptKey, false).toBool()) return true;
  const QString settingsFolder = QFileInfo(current.fileName()).absolutePath();
  if (!QDir().mkpath(settingsFolder)) return fail(error, "Cannot create settings directory.");
  QLockFile lock(settingsFolder + QLatin1Char('/') + application + QStringLiteral(".fernhill-migration.lock"));
  if (!lock.tryLock(0)) return fail(error, "Another identity migration is active.");

  for (int i = 0; i < formerRoots.size(); ++i) {
    if (!migrateDataRoot(formerRoots.at(i), QStandardPaths::writableLocation(kDataLocations[i]), error)) return false;
  }
  for (auto it = formerValues.cbegin(); it != formerValues.cend(); ++it) {
    if (!current.contains(it.key())) current.setValue(it.key(), it.value());
  }
  current.sync();
  if (settingsFailed(current)) return fail(error, "Cannot persist migrated settings.");
  current.setValue(kMigrationReceiptKey, true);
  current.sync();
  if (settingsFailed(current)) return fail(error, "Cannot persist migration receipt.");
  return true;
}
