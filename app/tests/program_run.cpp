/*
 * Starts the child with the given arguments and environment, feeds it the input, waits up to the
 * timeout, then gathers the exit code and both output streams.
 */
#include "program_run.hpp"

#include <QProcess>

ProgramRun runProgram(const QString& program, const QStringList& arguments, const ProgramOptions& options) {
  QProcess process;
  process.setProcessEnvironment(options.environment.isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                              : options.environment);
  if (!options.outputFile.isEmpty()) process.setStandardOutputFile(options.outputFile);
  process.start(program, arguments);
  ProgramRun run;
  // A child that never starts leaves the defaults: finished false and code -1.
  if (!process.waitForStarted()) return run;
  if (!options.input.isEmpty()) process.write(options.input);
  process.closeWriteChannel();
  run.finished = process.waitForFinished(options.timeoutMs);
  if (!run.finished) {
    process.kill();
    process.waitForFinished();
  }
  // A child killed after the timeout ends as a crash, so it reports -1 too.
  run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}
