// Start-up: the command line, evidence mode and the hand-over of the named files, in process and through the
// built program.
#include "program_run.hpp"
#include "shell/startup.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Registers the start-up options and parses the arguments behind a program name, which stands in
// for argv[0]. It returns the parser so a call can be nested inside another.
QCommandLineParser* parsed(QCommandLineParser& parser, const QStringList& arguments) {
  addStartupOptions(parser);
  EXPECT_TRUE(parser.parse(QStringList{"TeskTonewright"} + arguments)) << parser.errorText().toStdString();
  return &parser;
}

TEST(StartupOptions, HelpListsTheOptionsInTableOrderWithTheirTexts) {
  QCommandLineParser parser;
  addStartupOptions(parser);
  // simplified() collapses the line breaks of wrapped help texts, so each option's text can be
  // searched for as one run.
  const QString help = parser.helpText().simplified();  // long texts wrap
  qsizetype at = help.indexOf(QStringLiteral("--version"));
  ASSERT_GE(at, 0);
  // Each option must appear after the previous one and be followed by its own help text. Options
  // with an empty valueName show no "<…>" part.
  for (const StartupOption& option : kStartupOptions) {
    const QString line = QStringLiteral("--%1").arg(QLatin1String(option.name)) +
                         (option.valueName[0] ? QStringLiteral(" <%1>").arg(QLatin1String(option.valueName)) : "");
    const qsizetype next = help.indexOf(line, at);
    ASSERT_GT(next, at) << option.name;
    EXPECT_GT(help.indexOf(QLatin1String(option.help), next), next) << option.name;
    at = next;
  }
  EXPECT_TRUE(help.contains(QStringLiteral("Optional audio files to open.")));
}

TEST(StartupOptions, EvidenceModeComesFromTheReportOptionsOnly) {
  struct Case {
    QStringList arguments;
    QString runner;
  };
  // Fixture and migration options alone give an empty runner name. Where several report options
  // are given, each row expects the one that comes last on the command line.
  const Case cases[] = {
      {{}, {}},
      {{"--smoke-fixture", "f.mp3"}, {}},
      {{"--format-fixtures", "dir", "--migrate-fernhill-identity"}, {}},
      {{"--smoke-report", "r.json"}, "smoke-report"},
      {{"--rename-report", "r.json", "--analysis-report", "a.json"}, "analysis-report"},
      {{"--smoke-report", "s.json", "--format-report", "f.json"}, "format-report"},
      {{"--lyrics-report", "l.json", "--chapter-report", "c.json"}, "chapter-report"},
      {{"--rich-report", "r.json", "--bundle-report", "b.json", "--batch-report", "x.json"}, "batch-report"},
  };
  for (const Case& c : cases) {
    QCommandLineParser parser;
    EXPECT_EQ(evidenceOption(*parsed(parser, c.arguments)), c.runner) << c.arguments.join(' ').toStdString();
  }
}

// A root window stand-in that records each requestPaths call and whether the event loop was running then.
std::unique_ptr<QObject> recordingRoot(QQmlEngine& engine) {
  QQmlComponent component(&engine);
  // requestPaths records each call together with the loopRunning flag as it stood at that moment.
  // calls is reassigned through concat rather than pushed to, so the property holds the new list.
  component.setData(R"(
import QtQml
QtObject {
    property var calls: []
    property bool loopRunning: false
    function requestPaths(urls, append) {
        calls = calls.concat([{ "urls": urls, "append": append, "loop": loopRunning }])
    }
})", QUrl());
  // create() returns null on error, which the check reports together with the component's error
  // text.
  std::unique_ptr<QObject> root(component.create());
  EXPECT_TRUE(root) << component.errorString().toStdString();
  return root;
}

TEST(StartupFiles, NamedFilesReachTheRootOnceTheEventLoopRuns) {
  QCommandLineParser parser;
  parsed(parser, {"a.mp3", "/no/such/missing.flac"});
  QQmlEngine engine;
  std::unique_ptr<QObject> root = recordingRoot(engine);
  QObject document;
  EXPECT_TRUE(scheduleStartupFiles(parser, &document, root.get()));
  // Delivery is deferred: nothing arrives while events have not yet been processed.
  EXPECT_TRUE(root->property("calls").toList().isEmpty());  // nothing before the loop runs

  // The flag is set before events run, so a recorded call with loop true shows it arrived through
  // the event loop.
  root->setProperty("loopRunning", true);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  const QVariantList calls = root->property("calls").toList();
  ASSERT_EQ(calls.size(), 1);
  const QVariantMap call = calls.first().toMap();
  EXPECT_TRUE(call.value("loop").toBool());
  EXPECT_EQ(call.value("append"), QVariant(false));
  const QVariantList urls = call.value("urls").toList();
  ASSERT_EQ(urls.size(), 2);
  // Made absolute when the timer fires; neither existence nor kind is checked here.
  EXPECT_EQ(urls.at(0).toUrl(), QUrl::fromLocalFile(QDir::current().absoluteFilePath("a.mp3")));
  // Absolute paths are passed through as they are.
  EXPECT_EQ(urls.at(1).toUrl(), QUrl::fromLocalFile("/no/such/missing.flac"));
}

TEST(StartupFiles, NoNamedFileStartsNoTimer) {
  QCommandLineParser parser;
  parsed(parser, {"--smoke-fixture", "f.mp3"});
  QQmlEngine engine;
  std::unique_ptr<QObject> root = recordingRoot(engine);
  QObject document;
  // With no positional file, false is returned and no call is ever made.
  EXPECT_FALSE(scheduleStartupFiles(parser, &document, root.get()));
  QCoreApplication::processEvents();
  EXPECT_TRUE(root->property("calls").toList().isEmpty());
}

TEST(StartupFiles, TheCallIsDroppedWithTheDocument) {
  QCommandLineParser parser;
  parsed(parser, {"a.mp3"});
  QQmlEngine engine;
  std::unique_ptr<QObject> root = recordingRoot(engine);
  auto document = std::make_unique<QObject>();
  EXPECT_TRUE(scheduleStartupFiles(parser, document.get(), root.get()));
  // Destroying the document before the event loop runs must cancel the pending delivery.
  document.reset();
  QCoreApplication::processEvents();
  EXPECT_TRUE(root->property("calls").toList().isEmpty());
}

QProcessEnvironment isolatedEnvironment(const QTemporaryDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  return env;
}

TEST(StartupProgram, VersionParserErrorsAndTheWindow) {
  QTemporaryDir dir;
  const ProgramOptions isolated = withEnvironment(isolatedEnvironment(dir));
  // --version is honoured even when a positional argument comes first.
  for (const QStringList& arguments : {QStringList{"--version"}, QStringList{"Data", "--version"}}) {
    const ProgramRun run = runProgram(tonewrightProgram(), arguments, isolated);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Tesk Tonewright 1.49.6\n");
  }
  // The vault entries decline an option that is not first; the parser then refuses it.
  const ProgramRun vault = runProgram(tonewrightProgram(), {"x", "--session-vault"}, isolated);
  EXPECT_NE(vault.code, 0);
  EXPECT_TRUE(vault.err.contains("session-vault")) << vault.err.constData();
  // The missing config folder shows the run ended before the identity migration created anything.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("config")));  // ended before the migration

  // The window path loads Main and keeps running until it is closed.
  ProgramOptions window = isolated;
  // The window run is expected to still be going when the 3000 ms timeout ends it, so finished
  // stays false.
  window.timeoutMs = 3000;
  const ProgramRun shown = runProgram(tonewrightProgram(), {dir.filePath("a.mp3")}, window);
  EXPECT_FALSE(shown.finished) << shown.err.constData();
  EXPECT_FALSE(shown.err.contains("Main")) << shown.err.constData();

  ProgramOptions evidence = isolated;
  const ProgramRun report = runProgram(tonewrightProgram(), {"--smoke-report", dir.filePath("r.json")}, evidence);
  // A report option without a fixture fails with code 1 and names the option on stderr.
  EXPECT_EQ(report.code, 1);
  EXPECT_TRUE(report.err.contains("smoke-report")) << report.err.constData();
}

}  // namespace
