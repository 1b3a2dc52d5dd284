// The two vault entries that take over the process: one vault action from a request file, and the vault window.
// Each acts only when its own option stands first after the program name.
#pragma once

#include <QStringList>

#include <optional>

std::optional<int> runVaultAction(const QStringList& arguments, bool calledBySelf);
std::optional<int> runVaultWindow(const QStringList& arguments, bool calledBySelf);
