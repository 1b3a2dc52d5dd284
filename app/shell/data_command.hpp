// The headless structured-data commands: `capabilities` and `data encode|decode|stats`.
#pragma once

#include <QString>

#include <optional>

// Runs the command named by the first argument; no value when that is neither "data" nor "capabilities".
std::optional<int> runDataCommand(int argc, char** argv, const QString& tool, const QString& version);

// Writes the one-line error report to standard error and returns code.
int printStatusJson(const QString& message, int code);
