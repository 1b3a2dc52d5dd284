#include "vault/session_vault_entry.hpp"

// The vault client is not part of this build yet: both entries decline, and start-up goes on to the window path,
// whose command-line parser then rejects the option.
std::optional<int> runVaultAction(const QStringList&, bool) { return std::nullopt; }
std::optional<int> runVaultWindow(const QStringList&, bool) { return std::nullopt; }
