/*
 * Runs the headless commands: `capabilities` and `data encode|decode|stats` read their arguments,
 * read one file or standard input, pass it through transcodeStructured in the chosen format and
 * write the result to standard output in one write. An empty result from transcodeStructured
 * counts as failure. Each error goes to standard error as one compact JSON line, with exit code 2
 * for usage and format errors and 1 for input, conversion or output failures. No value is returned
 * when the first argument names neither command, so the caller can go on to another start-up path.
 */
#include "shell/data_command.hpp"

#include "bridge/markwell_bridge.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstring>
#include <unistd.h>

namespace {

// The size limit, 64 MiB, that the capabilities report gives as maximumBytes.
constexpr qint64 kMaximumBytes = 67108864;
// One byte over the limit is read so that an oversized input reaches the transcoder over its limit.
constexpr qint64 kReadLimit = kMaximumBytes + 1;

constexpr char kFormatMessage[] = "--format requires json, gcf or auto";
constexpr char kUsage[] = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";

// Maps a format name to the code passed to transcodeStructured. Any other name, the empty one
// included, gives no value, which the caller reports with kFormatMessage and exit code 2.
std::optional<int> formatCode(const QString& name) {
  if (name == QLatin1String("json")) return StructuredJson;
  if (name == QLatin1String("gcf")) return StructuredGcf;
  if (name == QLatin1String("auto")) return StructuredAuto;
  return std::nullopt;
}

// One-line JSON, so each report is a single line of output.
QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// The report goes through transcodeStructured like any other output, so --format applies to it as
// well.
QJsonObject capabilitiesReport(const QString& tool, const QString& version) {
  return QJsonObject{
      {"commands", QJsonArray{"capabilities", "data encode", "data decode", "data stats"}},
      {"dataCommandsReadOnly", true},
      {"fileMutationPolicy", "Media changes require the existing reviewed, verified publication flow"},
      {"formats", QJsonArray{"json", "gcf", "auto"}},
      {"maximumBytes", kMaximumBytes},
      {"schemaVersion", 1},
      {"tool", tool},
      {"version", version},
  };
}

// Reads at most kReadLimit bytes of FILE, or of standard input for "-" (its handle stays open).
std::optional<QByteArray> readInput(const QString& path) {
  QFile file;
  bool opened = false;
  if (path == QLatin1String("-")) {
    // DontCloseHandle keeps descriptor 0 open when the QFile goes out of scope.
    opened = file.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
  } else {
    file.setFileName(path);
    opened = file.open(QIODevice::ReadOnly);
  }
  if (!opened) return std::nullopt;
  QByteArray data;
  // Reads in chunks of at most 1 MiB until kReadLimit. A 100 MiB input stops at 67108865 bytes. An
  // empty chunk, whether at end of input or on a read error, ends the loop with what was read so
  // far.
  while (data.size() < kReadLimit) {
    const QByteArray chunk = file.read(std::min<qint64>(kReadLimit - data.size(), 1 << 20));
    if (chunk.isEmpty()) break;
    data += chunk;
  }
  return data;
}

// One write of the whole output; false when standard output took fewer bytes.
bool writeStdout(const QByteArray& output) {
  QFile out;
  // Unbuffered sends the bytes straight to descriptor 1, and DontCloseHandle leaves standard
  // output open afterwards.
  if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
    return false;
  }
  if (out.write(output) != output.size()) return false;
  // The newline is added only when the output lacks one, so the output ends in exactly one
  // newline.
  if (!output.endsWith('\n')) out.write("\n", 1);
  return true;
}

}  // namespace

// Writes a line like {"message":"Cannot write stdout","schemaVersion":1,"status":"error"}. The
// code is returned whether or not the write succeeds, so callers can write `return
// printStatusJson(...)`.
int printStatusJson(const QString& message, int code) {
  const QByteArray line =
      compact(QJsonObject{{"message", message}, {"schemaVersion", 1}, {"status", "error"}}) + '\n';
  QFile err;
  if (err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
    err.write(line);
  }
  return code;
}

std::optional<int> runDataCommand(int argc, char** argv, const QString& tool, const QString& version) {
  if (argc < 2) return std::nullopt;
  const bool capabilities = std::strcmp(argv[1], "capabilities") == 0;
  if (!capabilities && std::strcmp(argv[1], "data") != 0) return std::nullopt;

  QStringList args;
  for (int i = 2; i < argc; ++i) args << QString::fromUtf8(argv[i]);
  QString subcommand = QStringLiteral("capabilities");
  // After "data", the first argument is the subcommand. When there is none, the subcommand is
  // empty and fails the known-subcommand check, which prints the usage.
  if (!capabilities) subcommand = args.isEmpty() ? QString() : args.takeFirst();

  // The default format is gcf for encode and json for decode, stats and capabilities.
  QString formatName = subcommand == QLatin1String("encode") ? QStringLiteral("gcf") : QStringLiteral("json");
  // Only the first --format is consumed. A second one stays in args, so `data` then sees more than
  // one path and prints the usage, and `capabilities` reports its own error.
  const qsizetype option = args.indexOf(QStringLiteral("--format"));
  if (option >= 0) {
    // A --format given as the last argument, with no value after it, gets the format message.
    if (option + 1 >= args.size()) return printStatusJson(kFormatMessage, 2);
    formatName = args.at(option + 1);
    // Removing the option and its value leaves only positional arguments. For `data encode
    // --format json in.json`, [--format, json, in.json] becomes [in.json].
    args.remove(option, 2);
  }
  const std::optional<int> format = formatCode(formatName);
  if (!format) return printStatusJson(kFormatMessage, 2);

  QByteArray output;
  if (capabilities) {
    if (!args.isEmpty()) return printStatusJson(QStringLiteral("capabilities accepts only --format"), 2);
    output = transcodeStructured(compact(capabilitiesReport(tool, version)), *format);
  } else {
    const bool known = subcommand == QLatin1String("encode") || subcommand == QLatin1String("decode") ||
                       subcommand == QLatin1String("stats");
    // Exactly one path must remain; "-" reads standard input.
    if (!known || args.size() != 1) return printStatusJson(kUsage, 2);
    const std::optional<QByteArray> input = readInput(args.first());
    if (!input) return printStatusJson(QStringLiteral("Cannot read structured input"), 1);
    output = transcodeStructured(*input, *format);
    // Input read one byte over the limit makes transcodeStructured return empty, so oversized
    // input ends up here along with invalid input.
    if (output.isEmpty()) return printStatusJson(QStringLiteral("Invalid or oversized JSON/generic GCF input"), 1);
    if (subcommand == QLatin1String("stats")) {
      // Stats converts the input twice more to measure both encodings. "gcf" is selected only when
      // it is strictly smaller: 80 gcf bytes against 100 json bytes selects gcf, and a tie selects
      // json.
      const qsizetype jsonBytes = transcodeStructured(*input, StructuredJson).size();
      const qsizetype gcfBytes = transcodeStructured(*input, StructuredGcf).size();
      if (gcfBytes == 0) return printStatusJson(QStringLiteral("Input cannot round-trip as GCF"), 1);
      const QJsonObject stats{{"gcfBytes", qint64(gcfBytes)},
                              {"jsonBytes", qint64(jsonBytes)},
                              {"schemaVersion", 1},
                              {"selected", gcfBytes < jsonBytes ? "gcf" : "json"}};
      // The stats object is itself converted to the requested format, which defaults to json for
      // stats.
      output = transcodeStructured(compact(stats), *format);
    }
  }
  // This catches an empty result from converting the capabilities report or the stats object.
  if (output.isEmpty()) return printStatusJson(QStringLiteral("Cannot encode selected format"), 1);
  if (!writeStdout(output)) return printStatusJson(QStringLiteral("Cannot write stdout"), 1);
  return 0;
}
