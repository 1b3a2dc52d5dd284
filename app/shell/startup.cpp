/*
 * Starts the program along one of three paths. The headless data commands run under a
 * QCoreApplication, with no GUI. The vault entries run after the GUI application exists. Otherwise
 * the command line is parsed, the settings identity is migrated and the QML window is loaded. The
 * order matters: the organization and application names are set before any vault or migration code
 * runs, the migration runs before the document exists, and evidence mode skips the migration. The
 * files named on the command line are handed to the window only after the event loop starts,
 * through a timer that uses the document as its context.
 */
#include "shell/startup.hpp"

#include "document/audio_document.hpp"
#include "shell/data_command.hpp"
#include "shell/identity_migration.hpp"
#include "vault/session_vault_entry.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QtQml/qqml.h>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <cstring>
#include <optional>

namespace {

// Headless runs leave out the application version; their version string goes to runDataCommand
// directly.
void setIdentity(bool withVersion) {
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
  if (withVersion) QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
}

QString nativeText(const QKeySequence& sequence) { return sequence.toString(QKeySequence::NativeText); }

// The labels reach QML as the shortcutLabels initial property. Standard keys follow the platform's
// bindings; the fixed combinations are parsed and then shown in the platform's native text.
QVariantMap shortcutLabels() {
  const auto fixed = [](const char* text) {
    return nativeText(QKeySequence(QString::fromLatin1(text), QKeySequence::NativeText));
  };
  return {
      {"undo", nativeText(QKeySequence::Undo)},
      {"redo", nativeText(QKeySequence::Redo)},
      {"cut", nativeText(QKeySequence::Cut)},
      {"copy", nativeText(QKeySequence::Copy)},
      {"paste", nativeText(QKeySequence::Paste)},
      {"selectAll", nativeText(QKeySequence::SelectAll)},
      {"trim", fixed("Ctrl+T")},
      {"deselect", fixed("Ctrl+Shift+A")},
      {"exportAudio", fixed("Ctrl+Shift+E")},
  };
}

// The evidence scenarios come with the evidence harness; until then an evidence option ends the run with a failure.
int runEvidence(const QString& option) {
  // Every evidence option ends here with exit code 1.
  QMessageLogger().critical("%s", qPrintable(QStringLiteral("The %1 evidence mode is not available yet.").arg(option)));
  return 1;
}

// This checks the raw arguments before QCommandLineParser runs. The vault options are not in
// kStartupOptions, and process() ends the program on options it does not know.
bool namesVaultEntry(const QStringList& arguments) {
  return arguments.contains(QStringLiteral("--session-vault")) ||
         arguments.contains(QStringLiteral("--session-vault-window"));
}

}  // namespace

// Registration order is help, version, the kStartupOptions table, then the positional files. An
// entry with an empty valueName becomes a plain switch.
void addStartupOptions(QCommandLineParser& parser) {
  parser.addHelpOption();
  parser.addVersionOption();
  for (const StartupOption& option : kStartupOptions) {
    parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), QString::fromLatin1(option.help),
                                        QString::fromLatin1(option.valueName)));
  }
  parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Optional audio files to open."), QString());
}

// The order of kEvidenceOptions decides ties: with both smoke-report and analysis-report set, the
// result is analysis-report.
QString evidenceOption(const QCommandLineParser& parser) {
  for (const char* option : kEvidenceOptions) {
    if (parser.isSet(QString::fromLatin1(option))) return QString::fromLatin1(option);
  }
  return {};
}

// Relative paths are resolved against the current directory. requestPaths is looked up by name on
// the root object and gets the list and false, both as QVariant.
void openStartupFiles(const QCommandLineParser& parser, QObject* root) {
  QVariantList urls;
  for (const QString& argument : parser.positionalArguments()) {
    urls << QVariant(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()));
  }
  QMetaObject::invokeMethod(root, "requestPaths", Qt::AutoConnection, Q_ARG(QVariant, QVariant(urls)),
                            Q_ARG(QVariant, QVariant(false)));
}

bool scheduleStartupFiles(const QCommandLineParser& parser, QObject* document, QObject* root) {
  if (parser.positionalArguments().isEmpty()) return false;
  // The parser is captured by reference, so it must outlive the event loop; runTonewright keeps it
  // alive until exec returns. The timer does not fire if the document is destroyed first, and the
  // QPointer skips a window that has been deleted.
  QTimer::singleShot(0, document, [&parser, window = QPointer<QObject>(root)] {
    if (window) openStartupFiles(parser, window);
  });
  return true;
}

int runTonewright(int argc, char** argv) {
  // Only the raw first argument is checked, before any application object exists, so the headless
  // commands never create a GUI application.
  if (argc > 1 && (std::strcmp(argv[1], "data") == 0 || std::strcmp(argv[1], "capabilities") == 0)) {
    QCoreApplication app(argc, argv);
    setIdentity(false);
    return runDataCommand(argc, argv, QString::fromLatin1(kToolName), QString::fromLatin1(kApplicationVersion))
        .value_or(2);
  }

  QGuiApplication app(argc, argv);
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/branding/Tonewright.png")));
  setIdentity(true);

  const QStringList arguments = QCoreApplication::arguments();
  // The vault action is tried first, then the vault window. Whichever returns a code ends the
  // program; when neither does, normal start-up continues.
  if (namesVaultEntry(arguments)) {
    std::optional<int> code = runVaultAction(arguments, true);
    if (!code) code = runVaultWindow(arguments, true);
    if (code) return *code;
  }

  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  QGuiApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));

  QCommandLineParser parser;
  addStartupOptions(parser);
  // process() handles --help and --version, and on an unknown option it exits without returning.
  parser.process(app);
  const QString evidence = evidenceOption(parser);
  const bool evidenceMode = !evidence.isEmpty();

  QString error;
  // Evidence mode passes skip, so only the identity is set. A migration failure is logged and ends
  // the run with exit code 2.
  if (!migrateSettingsIdentity(QString::fromLatin1(kFormerOrganizationDomain), evidenceMode, &error)) {
    QMessageLogger().critical("%s", error.toLocal8Bit().constData());
    return 2;
  }
  // This option exits with 0 once the migration has succeeded, before any document or window
  // exists.
  if (parser.isSet(QStringLiteral("migrate-fernhill-identity"))) {
    QMessageLogger().info("Fernhill identity migration complete.");
    return 0;
  }

  AudioDocument document(nullptr, !evidenceMode);
  // QML can name the type, but the only instance is the document created above.
  qmlRegisterUncreatableType<AudioDocument>("TeskTonewright", 1, 0, "AudioDocument",
                                            QStringLiteral("The program creates the one document."));
  QQmlApplicationEngine engine;
  const QVariantMap labels = shortcutLabels();
  // These values must be set before loadFromModule so that Main receives them when it is created.
  engine.setInitialProperties({
      {"shortcutLabels", labels},
      {"document", QVariant::fromValue<QObject*>(&document)},
      {"smokeMode", evidenceMode},
      {"fixedFont", QFontDatabase::systemFont(QFontDatabase::FixedFont).family()},
  });
  engine.loadFromModule("TeskTonewright", "Main");
  const QList<QObject*> roots = engine.rootObjects();
  auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  // A missing root, or a root that is not a QQuickWindow, ends the program with exit code 1.
  if (!window) return 1;

  if (!evidenceMode) window->showMaximized();
  // Evidence mode never shows the window and returns before the event loop starts.
  if (evidenceMode) return runEvidence(evidence);
  // The files are delivered once exec starts the event loop.
  scheduleStartupFiles(parser, &document, window);
  return QGuiApplication::exec();
}
