/*
 * Imports the static QML plugin, then hands the whole run to runTonewright.
 */
#include "shell/startup.hpp"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TeskTonewrightPlugin)

int main(int argc, char** argv) { return runTonewright(argc, argv); }
