#include "shell/identity_migration.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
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
#include <vector>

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

struct WalkedEntry {
  QString relative;
  bool directory = false;
  qint64 size = 0;
  QDateTime modified;
};

std::optional<QByteArray> sha256Of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return hash.result();
}

bool sameAsWalked(const QString& source, const QString& copy, const WalkedEntry& entry) {
  const QFileInfo now(source);
  if (!now.isFile() || now.size() != entry.size || now.lastModified() != entry.modified) return false;
  const std::optional<QByteArray> sourceHash = sha256Of(source);
  const std::optional<QByteArray> copyHash = sha256Of(copy);
  return sourceHash && copyHash && *sourceHash == *copyHash;
}

}  // namespace

bool migration_detail::migrateDataRoot(const QString& formerRoot, const QString& newRoot, QString* error,
                                       const std::function<void()>& afterWalk) {
  const QFileInfo former(formerRoot);
  if (QDir::cleanPath(formerRoot) == QDir::cleanPath(newRoot) || (!former.exists() && !former.isSymLink())) {
    return true;
  }
  if (former.isSymLink() || !former.isDir()) return fail(error, "Legacy data root is not a regular directory.");
  const QFileInfo target(newRoot);
  if (target.isSymLink()) return fail(error, "New data root is a symbolic link.");
  if (target.exists()) {
    if (!target.isDir()) return fail(error, "New data root is not a directory.");
    if (!QDir(newRoot).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) return true;
  }
  const QString parent = target.absoluteDir().absolutePath();
  if (!QDir().mkpath(parent)) return fail(error, "Cannot create migration parent.");
  QTemporaryDir staging(parent + QStringLiteral("/.fernhill-migration-XXXXXX"));
  if (!staging.isValid()) return fail(error, "Cannot stage identity migration.");

  // The former application's locks are held until this function returns, so it cannot start writing meanwhile.
  std::vector<std::unique_ptr<QLockFile>> locks;
  std::vector<WalkedEntry> copies;
  const QDir base(formerRoot);
  // System is included so that special files and dangling links are seen (and refused) rather than passed over.
  QDirIterator walk(formerRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
  int count = 0;
  while (walk.hasNext()) {
    const QFileInfo entry = walk.nextFileInfo();
    ++count;
    const bool directory = entry.isDir() && !entry.isSymLink();
    const bool file = entry.isFile() && !entry.isSymLink();
    if (count > kMigrationEntryLimit || (!directory && !file)) {
      return fail(error, "Legacy data contains links, special files or too many entries.");
    }
    if (file && entry.fileName().endsWith(QLatin1String(".lock"))) {
      auto lock = std::make_unique<QLockFile>(entry.absoluteFilePath());
      // Only a lock whose owner no longer runs is taken over, however old it is: a running former application may
      // keep an old lock while it still writes its data.
      lock->setStaleLockTime(0);
      if (!lock->tryLock(0)) return fail(error, "Close the legacy application before migrating its data.");
      locks.push_back(std::move(lock));
      continue;
    }
    copies.push_back({base.relativeFilePath(entry.absoluteFilePath()), directory, entry.size(), entry.lastModified()});
  }
  if (afterWalk) afterWalk();

  const QDir staged(staging.path());
  for (const WalkedEntry& entry : copies) {
    const QString destination = staged.filePath(entry.relative);
    if (entry.directory) {
      if (!QDir().mkpath(destination)) return fail(error, "Cannot stage legacy data directory.");
      continue;
    }
    const QString source = base.filePath(entry.relative);
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()) || !QFile::copy(source, destination)) {
      return fail(error, "Cannot copy legacy data file.");
    }
    if (!sameAsWalked(source, destination, entry)) return fail(error, "Legacy data changed during migration.");
  }
  if (target.exists() && !QDir().rmdir(newRoot)) return fail(error, "New data root changed during migration.");
  if (!QDir().rename(staging.path(), newRoot)) return fail(error, "Cannot publish migrated data.");
  staging.setAutoRemove(false);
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
