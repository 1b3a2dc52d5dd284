// The one-time move of the former organization identity's settings and per-user data to the current identity.
#pragma once

#include <QString>

#include <functional>

inline constexpr char kApplicationName[] = "Tesk Tonewright";
inline constexpr char kOrganizationName[] = "Fernhill Media";
inline constexpr char kOrganizationDomain[] = "fernhill.media";
inline constexpr char kFormerOrganizationName[] = "Marrowgate Studio";
inline constexpr char kFormerOrganizationDomain[] = "marrowgate.studio";
inline constexpr char kMigrationReceiptKey[] = "migration/fernhillIdentityV2";
inline constexpr int kMigrationEntryLimit = 10000;

// Copies the former identity's settings keys and data folders once per user, then records the receipt. On return
// the application runs under the current identity. skip (evidence mode) only sets the identity.
bool migrateSettingsIdentity(const QString& formerDomain, bool skip, QString* error = nullptr);

// Copies one former data root into a staging folder beside the new root, verifies every file and publishes the
// folder by rename. True also when there is nothing to do (no former root, or a new root that already holds data).
bool migrateDataRoot(const QString& formerRoot, const QString& newRoot, QString* error = nullptr);

namespace migration_detail {
// migrateDataRoot with a call between the walk of the former root and the first copy.
bool migrateDataRoot(const QString& formerRoot, const QString& newRoot, QString* error,
                     const std::function<void()>& afterWalk);
}  // namespace migration_detail
