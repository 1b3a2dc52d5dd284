// The headless commands, run through the built program.
#include "program_run.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The capabilities document exactly as the program must print it, with keys in sorted order;
// CapabilitiesReport adds the one trailing line feed. The maximumBytes value of 67108864 (64 MiB)
// is the same bound that InputFailures probes with files one byte under and over it.
constexpr char kCapabilities[] =
    R"({"commands":["capabilities","data encode","data decode","data stats"],"dataCommandsReadOnly":true,)"
    R"("fileMutationPolicy":"Media changes require the existing reviewed, verified publication flow",)"
    R"("formats":["json","gcf","auto"],"maximumBytes":67108864,"schemaVersion":1,"tool":"TeskTonewright",)"
    R"("version":"1.49.6"})";

// Builds the single JSON line that every failing command writes to standard error. The message is
// pasted in without escaping, so this only yields valid JSON for messages free of quotes and
// backslashes, as all of the ones used here are.
QByteArray errorLine(const char* message) {
  return QByteArray(R"({"message":")") + message + R"(","schemaVersion":1,"status":"error"})" + '\n';
}

const QByteArray kUsage = errorLine("Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]");
const QByteArray kFormat = errorLine("--format requires json, gcf or auto");
const QByteArray kInvalid = errorLine("Invalid or oversized JSON/generic GCF input");

const QByteArray kPlanJson = R"({"title":"Song","year":2024,"tracks":[{"n":1,"name":"One"},{"n":2,"name":"Two"}]})";
// The GCF form of kPlanJson: 75 bytes against the JSON's 81, which is why stats and the auto
// format both pick GCF for this input.
const QByteArray kPlanGcf = "GCF profile=generic\ntitle=Song\nyear=2024\n## tracks [2]{n,name}\n1|One\n2|Two\n";

class DataCommand : public ::testing::Test {
 protected:
  // Writes bytes to a file in the per-test temporary folder and returns its path. The QFile closes
  // when it goes out of scope, so the contents are on disk before the program is started. The
  // check is EXPECT, so a failed open is reported but the test goes on.
  QString file(const char* name, const QByteArray& bytes) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
  }
  QTemporaryDir dir_;
};

ProgramRun tonewright(const QStringList& arguments, const ProgramOptions& options = {}) {
  return runProgram(tonewrightProgram(), arguments, options);
}

TEST_F(DataCommand, CapabilitiesReport) {
  const ProgramRun plain = tonewright({"capabilities"});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.out, QByteArray(kCapabilities) + '\n');
  EXPECT_EQ(plain.err, "");

  const ProgramRun gcf = tonewright({"capabilities", "--format", "gcf"});
  EXPECT_EQ(gcf.code, 0);
  EXPECT_TRUE(gcf.out.startsWith("GCF profile=generic\n")) << gcf.out.constData();
  // Decoding the GCF report from standard input must give back the JSON report byte for byte,
  // which shows both formats carry the same content.
  EXPECT_EQ(runProgram(tonewrightProgram(), {"data", "decode", "-"}, withInput(gcf.out)).out,
            QByteArray(kCapabilities) + '\n');
}

TEST_F(DataCommand, ArgumentErrors) {
  const QString plan = file("plan.json", kPlanJson);
  struct Case {
    QStringList arguments;
    QByteArray err;
  };
  // Every row must exit with code 2, print nothing on stdout and give the listed line on stderr. A
  // repeated --format is refused as a usage error, not overridden. So is an option placed before
  // the subcommand. Format names are case-sensitive, so "JSON" is refused.
  const Case cases[] = {
      {{"capabilities", "x"}, errorLine("capabilities accepts only --format")},
      {{"capabilities", "--format", "xml"}, kFormat},
      {{"capabilities", "--format", "gcf", "--format", "json"}, errorLine("capabilities accepts only --format")},
      {{"capabilities", "--format"}, kFormat},
      {{"data", "--format", "gcf", "encode", plan}, kUsage},
      {{"data", "encode", plan, plan}, kUsage},
      {{"data", "stats", plan, plan}, kUsage},
      {{"data", "stats"}, kUsage},
      {{"data"}, kUsage},
      {{"data", "convert", plan}, kUsage},
      {{"data", "encode", plan, "--format", "json", "--format", "gcf"}, kUsage},
      {{"data", "encode", plan, "--format", "JSON"}, kFormat},
  };
  for (const Case& c : cases) {
    const ProgramRun run = tonewright(c.arguments);
    EXPECT_EQ(run.code, 2) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(run.out, "") << c.arguments.join(' ').toStdString();
    EXPECT_EQ(run.err, c.err) << c.arguments.join(' ').toStdString();
  }
}

TEST_F(DataCommand, EncodeDecodeAndFormats) {
  const QString plan = file("plan.json", kPlanJson);
  const ProgramRun encoded = tonewright({"data", "encode", plan});
  EXPECT_EQ(encoded.code, 0);
  // Without --format, encode writes GCF.
  EXPECT_EQ(encoded.out, kPlanGcf);  // already ends in a line feed: no second one
  const ProgramRun decoded = tonewright({"data", "decode", "-"}, withInput(encoded.out));
  EXPECT_EQ(decoded.code, 0);
  EXPECT_EQ(decoded.out, kPlanJson + '\n');
  // The option may stand before FILE; the default of decode is JSON whatever the input.
  EXPECT_EQ(tonewright({"data", "encode", "--format", "json", plan}).out, kPlanJson + '\n');
  EXPECT_EQ(tonewright({"data", "decode", plan}).out, kPlanJson + '\n');
  // With auto, the shorter form wins: 75 bytes of GCF against 81 of JSON, so a JSON file decodes
  // to GCF.
  EXPECT_EQ(tonewright({"data", "decode", plan, "--format", "auto"}).out, kPlanGcf);
  // The same bytes as the console program's.
  EXPECT_EQ(encoded.out, runProgram(markwellProgram(), {"data", "encode", plan}).out);
}

TEST_F(DataCommand, Stats) {
  // JSON and GCF forms of 40 bytes each: the tie selects JSON.
  const QString tie = file("tie.json", R"({"a":"x","b":"y","c":"z","d":null,"e":1})");
  const ProgramRun run = tonewright({"data", "stats", tie});
  EXPECT_EQ(run.code, 0);
  // jsonBytes counts the compact JSON without the trailing line feed, while gcfBytes includes the
  // GCF text's own final line feed.
  EXPECT_EQ(run.out, R"({"gcfBytes":40,"jsonBytes":40,"schemaVersion":1,"selected":"json"})" "\n");
  const ProgramRun shorter = tonewright({"data", "stats", "-"}, withInput(kPlanJson));
  // Here 75 < 81, so GCF is selected.
  EXPECT_EQ(shorter.out, R"({"gcfBytes":75,"jsonBytes":81,"schemaVersion":1,"selected":"gcf"})" "\n");

  // A value such as 1.0 cannot be carried through GCF unchanged. stats therefore fails with code
  // 1. With --format gcf the same file is read as GCF and rejected as invalid input.
  const QString inexact = file("inexact.json", R"({"a":1.0})");
  const ProgramRun asJson = tonewright({"data", "stats", inexact});
  EXPECT_EQ(asJson.code, 1);
  EXPECT_EQ(asJson.err, errorLine("Input cannot round-trip as GCF"));
  const ProgramRun asGcf = tonewright({"data", "stats", inexact, "--format", "gcf"});
  EXPECT_EQ(asGcf.code, 1);
  EXPECT_EQ(asGcf.out, "");
  EXPECT_EQ(asGcf.err, kInvalid);
}

TEST_F(DataCommand, InputFailures) {
  const QString empty = file("empty.json", "");
  // One byte over the 64 MiB limit. It is all spaces but a leading '1', so any prefix of it is
  // still valid JSON for the number 1.
  QByteArray big(67108865, ' ');
  big[0] = '1';
  const QString oversized = file("big.json", big);
  const QString exact = file("exact.json", big.left(67108864));
  for (const QString& path : {empty, oversized, file("bad.json", "{\"a\":")}) {
    const ProgramRun run = tonewright({"data", "encode", path});
    EXPECT_EQ(run.code, 1) << path.toStdString();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kInvalid) << path.toStdString();
  }
  EXPECT_EQ(tonewright({"data", "decode", exact}).out, "1\n");  // exactly 64 MiB is still read
  // The size limit holds for standard input as well as for files.
  EXPECT_EQ(tonewright({"data", "decode", "-"}, withInput(big)).err, kInvalid);

  const ProgramRun missing = tonewright({"data", "decode", dir_.filePath("none.json")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, errorLine("Cannot read structured input"));
}

TEST_F(DataCommand, ShortWriteToStandardOutput) {
  const QString plan = file("plan.json", kPlanJson);
  // Writes to /dev/full fail for lack of space, so this checks that a failed write of the result
  // becomes exit code 1 and an error line, not a silent success.
  const ProgramRun full = tonewright({"data", "encode", plan}, withOutputFile("/dev/full"));
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.err, errorLine("Cannot write stdout"));
  const ProgramRun caps = tonewright({"capabilities"}, withOutputFile("/dev/full"));
  EXPECT_EQ(caps.code, 1);
  EXPECT_EQ(caps.err, errorLine("Cannot write stdout"));
}

}  // namespace
