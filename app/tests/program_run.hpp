// Runs a built program as a child process and keeps what it printed.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ProgramRun {
  int code = -1;
  bool finished = false;
  QByteArray out;
  QByteArray err;
};

struct ProgramOptions {
  QByteArray input;                  // written to standard input, which is then closed
  QString outputFile;                // standard output goes to this file instead of being kept
  QProcessEnvironment environment;   // empty: the test's own environment
  int timeoutMs = 60000;
};

inline ProgramOptions withInput(const QByteArray& input) {
  ProgramOptions options;
  options.input = input;
  return options;
}
inline ProgramOptions withOutputFile(const QString& path) {
  ProgramOptions options;
  options.outputFile = path;
  return options;
}
inline ProgramOptions withEnvironment(const QProcessEnvironment& environment) {
  ProgramOptions options;
  options.environment = environment;
  return options;
}

ProgramRun runProgram(const QString& program, const QStringList& arguments, const ProgramOptions& options = {});

// The desktop program built beside the tests, and the console program of the tag library.
inline QString tonewrightProgram() { return QStringLiteral(TONEWRIGHT_PROGRAM); }
inline QString markwellProgram() { return QStringLiteral(TONEWRIGHT_MARKWELL); }
