// Start-up of the desktop program: the dispatch between the headless commands, the vault entries and the window,
// the command line, evidence mode and the hand-over of the files named on the command line.
#pragma once

#include <QString>

#include <array>

class QCommandLineParser;
class QObject;

inline constexpr char kApplicationVersion[] = "1.49.6";
inline constexpr char kToolName[] = "TeskTonewright";

struct StartupOption {
  const char* name;
  const char* valueName;  // empty for a switch
  const char* help;
};

// The program's own options, registered after the parser's help and version options, in this order.
inline constexpr std::array<StartupOption, 12> kStartupOptions{{
    {"migrate-fernhill-identity", "", "Migrate legacy settings and data, then exit without opening media."},
    {"analysis-report", "path", "Write isolated selection analysis evidence."},
    {"smoke-report", "path", "Write isolated UI smoke evidence."},
    {"smoke-fixture", "path", "MP3 to copy into the isolated smoke directory."},
    {"format-fixtures", "folder", "Isolated audio format fixtures."},
    {"bundle-report", "path", "Write isolated multitrack bundle evidence."},
    {"rename-report", "path", "Write isolated file rename evidence."},
    {"batch-report", "path", "Write isolated batch metadata evidence."},
    {"chapter-report", "path", "Write isolated chapter editing evidence."},
    {"lyrics-report", "path", "Write isolated lyrics editing evidence."},
    {"rich-report", "path", "Write isolated rich metadata/artwork evidence."},
    {"format-report", "path", "Write rendered audio format evidence."},
}};

// The report options that start an evidence mode, in the order their runners are looked for.
inline constexpr std::array<const char*, 9> kEvidenceOptions{
    "analysis-report", "rename-report", "batch-report",  "bundle-report", "chapter-report",
    "lyrics-report",   "rich-report",   "format-report", "smoke-report"};

// Registers the help and version options, the table above and the positional files.
void addStartupOptions(QCommandLineParser& parser);

// The first set report option in runner order; empty when the program is not in evidence mode.
QString evidenceOption(const QCommandLineParser& parser);

// Calls the root window's requestPaths with the positional files as absolute file URLs and false (replace).
void openStartupFiles(const QCommandLineParser& parser, QObject* root);

// When files are named, delivers them to the root window once the event loop runs, through a zero-delay timer whose
// context is the document. Returns whether a timer was started.
bool scheduleStartupFiles(const QCommandLineParser& parser, QObject* document, QObject* root);

// The program: returns the process exit code.
int runTonewright(int argc, char** argv);
