/*
 * Tests the whole-file fingerprint through a minimal job that admits, opens, fingerprints and
 * reports. Most cases run twice: on the test thread with an empty flag, and on the global pool
 * with a fresh flag. Test points inject changes between reads: appending bytes, raising a flag,
 * pausing the job or killing the process. CountingFile counts and can fail the reads, so the chunk
 * count and the handling of read errors can be checked.
 */
#include "jobs/fingerprint.hpp"
#include "jobs/job_frame.hpp"
#include "jobs/test_point.hpp"

#include "program_run.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>

namespace {

using tonewright::FileFingerprint;
using tonewright::FileResult;
namespace testpoints = tonewright::testpoints;

constexpr qint64 kMiB = 1048576;
const QString kUnreadable = QStringLiteral("The file could not be read.");
const QString kChanged = QStringLiteral("The file changed while it was read.");

// A file whose reads are counted, and which can be made to fail them.
class CountingFile : public QFile {
 public:
  // Atomic because the job's thread increments it while the test thread reads it.
  std::atomic_int reads{0};
  bool failReads = false;

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    ++reads;
    if (failReads) {
      // Returning -1 with an error string is how a QFile read failure reaches the fingerprint
      // pass.
      setErrorString(QStringLiteral("Input/output error"));
      return -1;
    }
    return QFile::readData(data, maxSize);
  }
};

// The smallest job over the frame: admit, open without following links, fingerprint, report.
FileResult fingerprintJob(const QString& path, const CancelFlag& flag, CountingFile& file) {
  // The flag is checked before admission and again after the pass, so a flag raised at any stage
  // ends the job with the cancelled sentence.
  if (cancelRequested(flag)) return tonewright::failedResult(tonewright::kCancelledSentence, true);
  const tonewright::AdmittedFile admitted = tonewright::admitAudioEntry(path);
  if (!admitted.refusal.isEmpty()) return tonewright::failedResult(admitted.refusal, false);
  QString error;
  if (!tonewright::openAdmittedFile(path, admitted, file, error)) return tonewright::failedResult(error, false);
  // The size as opened is the recorded size. A pass that sees more bytes than this reports
  // Changed.
  const FileFingerprint pass = tonewright::fingerprintDevice(file, file.size(), flag);
  if (pass.outcome != FileFingerprint::Outcome::Complete) {
    return tonewright::failedFingerprintResult(pass, kUnreadable, kChanged);
  }
  if (cancelRequested(flag)) return tonewright::failedResult(tonewright::kCancelledSentence, true);
  FileResult result;
  result.ok = true;
  result.state.path = path;
  result.state.sha256 = pass.sha256;
  result.state.size = pass.total;
  return result;
}

QByteArray patterned(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  // A deterministic, non-repeating byte pattern, so that a misplaced or skipped chunk would change
  // the digest.
  for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return bytes;
}

QString writeAudio(const QTemporaryDir& dir, const QByteArray& bytes) {
  const QString path = dir.filePath(QStringLiteral("song.flac"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_EQ(file.write(bytes), bytes.size());
  return path;
}

QByteArray sha256sumOf(const QString& path) {
  const ProgramRun run = runProgram(QStringLiteral("sha256sum"), {path});
  EXPECT_EQ(run.code, 0);
  // The first 64 characters of sha256sum's output are the hex digest, decoded here to the 32 raw
  // bytes that the pass yields.
  return QByteArray::fromHex(run.out.left(64));
}

enum class Runner { TestThread, Pool };
void PrintTo(Runner runner, std::ostream* out) { *out << (runner == Runner::Pool ? "pool" : "test thread"); }

// A job is called the two ways its callers call it: directly on the caller's thread with an empty flag, and on the
// global pool with a fresh flag, its result read from the future.
class FingerprintPass : public ::testing::TestWithParam<Runner> {
 protected:
  FileResult run(const std::function<FileResult(const CancelFlag&)>& job) {
    // A default CancelFlag is the empty flag that nothing can raise.
    if (GetParam() == Runner::TestThread) return job(CancelFlag());
    const CancelFlag flag = makeCancelFlag();
    // The flag is captured by value so the pool job shares it. result() blocks until the job
    // returns.
    return QtConcurrent::run(QThreadPool::globalInstance(), [job, flag] { return job(flag); }).result();
  }
  // Every test that installs a handler leaves none behind for the next test.
  void TearDown() override { testpoints::setHandler({}); }
  QTemporaryDir dir;
};

TEST_P(FingerprintPass, DigestEqualsSha256sumOverEveryByte) {
  for (const qint64 size : {qint64{1}, kMiB - 1, kMiB, 3 * kMiB + 17}) {
    const QString path = writeAudio(dir, patterned(size));
    CountingFile file;
    const FileResult result = run([&](const CancelFlag& flag) { return fingerprintJob(path, flag, file); });
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.state.sha256, sha256sumOf(path)) << size;
    EXPECT_EQ(result.state.size, size);
    // The expected count is the size rounded up to whole MiB. 1, kMiB-1 and kMiB each take 1 read,
    // and 3 MiB + 17 bytes takes 4.
    EXPECT_EQ(file.reads, (size + kMiB - 1) / kMiB) << size;  // whole chunks of at most 1 MiB
  }
}

TEST_P(FingerprintPass, BytesAppendedDuringThePassAreAChange) {
  const QString path = writeAudio(dir, patterned(3 * kMiB));
  int passed = 0;
  testpoints::setHandler([&](const QString& name) {
    // The second arrival at "fingerprint-read" comes after the first chunk has been read. The file
    // then grows by 8 bytes, beyond the recorded 3 MiB.
    if (name != QStringLiteral("fingerprint-read") || ++passed != 2) return;
    QFile grow(path);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    grow.write("appended");
  });
  CountingFile file;
  const FileResult result = run([&](const CancelFlag& flag) { return fingerprintJob(path, flag, file); });
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, kChanged);
}

TEST_P(FingerprintPass, AnEmptyFlagRunsToTheEnd) {
  // With an empty holder nothing can stop the pass, even a flag raised elsewhere meanwhile.
  const QString path = writeAudio(dir, patterned(2 * kMiB + 5));
  const CancelFlag other = makeCancelFlag();
  // The handler raises a different flag at every point. The job holds only an empty one, so it
  // must still finish.
  testpoints::setHandler([&](const QString&) { raiseCancelFlag(other); });
  CountingFile file;
  const auto job = [&] { return fingerprintJob(path, CancelFlag(), file); };
  const FileResult result =
      GetParam() == Runner::TestThread ? job() : QtConcurrent::run(QThreadPool::globalInstance(), job).result();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.state.size, 2 * kMiB + 5);
  // Shows that the handler really ran during the pass.
  EXPECT_TRUE(cancelRequested(other));
}

TEST_P(FingerprintPass, AnUnreadableDeviceIsReportedWithTheJobsSentence) {
  const QString path = writeAudio(dir, patterned(kMiB + 3));
  CountingFile file;
  file.failReads = true;
  const FileResult result = run([&](const CancelFlag& flag) { return fingerprintJob(path, flag, file); });
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, kUnreadable);

  QFile closed(path);
  // A QFile that was never opened cannot be rewound, so the pass reports SeekFailed. The result
  // then carries the device's own text rather than a job sentence.
  const FileFingerprint pass = tonewright::fingerprintDevice(closed, kMiB + 3, CancelFlag());
  EXPECT_EQ(pass.outcome, FileFingerprint::Outcome::SeekFailed);
  EXPECT_EQ(tonewright::failedFingerprintResult(pass, kUnreadable, kChanged).error, pass.deviceError);
}

// The instance names are used in the gtest filter of the kill test below.
INSTANTIATE_TEST_SUITE_P(Runs, FingerprintPass, ::testing::Values(Runner::TestThread, Runner::Pool),
                         [](const auto& info) { return info.param == Runner::Pool ? "Pool" : "TestThread"; });

TEST(FingerprintCancellation, AFlagRaisedAtATestPointStopsBeforeTheNextRead) {
  QTemporaryDir dir;
  const QString path = writeAudio(dir, patterned(6 * kMiB));
  // The stop happens at the first arrival and at the third, before reads 1 and 3.
  for (const int stopAt : {1, 3}) {
    std::atomic_int readsAtStop{-1};
    CountingFile file;
    // atPoint records how many reads had happened when the job stopped. The point comes before
    // each read, so that number is stopAt - 1.
    testpoints::Pause pause(QStringLiteral("fingerprint-read"), [&] { readsAtStop = file.reads.load(); }, stopAt);
    const CancelFlag flag = makeCancelFlag();
    QFuture<FileResult> future = QtConcurrent::run(QThreadPool::globalInstance(),
                                                   [&, flag] { return fingerprintJob(path, flag, file); });
    ASSERT_TRUE(pause.waitUntilReached()) << stopAt;
    // The flag is raised while the job is held and only then released, so the next flag test falls
    // after it.
    raiseCancelFlag(flag);
    pause.release();
    const FileResult result = future.result();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.error, QStringLiteral("Cancelled."));
    EXPECT_EQ(readsAtStop, stopAt - 1);
    // At most one further read is allowed after the stop.
    EXPECT_LE(file.reads - readsAtStop, 1) << stopAt;
  }
}

TEST(IdentityRecheck, AnyDifferenceFromTheLoadedFingerprintIsAChange) {
  QTemporaryDir dir;
  const QByteArray bytes = patterned(kMiB + 100);
  const QString path = writeAudio(dir, bytes);
  tonewright::FileState loaded;
  loaded.size = bytes.size();
  loaded.sha256 = sha256sumOf(path);

  const auto recheck = [&](const CancelFlag& flag) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // Each recheck opens the file anew, so it sees the bytes written just before it.
    return tonewright::recheckIdentity(file, loaded, flag).outcome;
  };
  EXPECT_EQ(recheck(CancelFlag()), FileFingerprint::Outcome::Complete);
  const CancelFlag raised = makeCancelFlag();
  raiseCancelFlag(raised);
  // A flag that is already raised stops the pass before its first read.
  EXPECT_EQ(recheck(raised), FileFingerprint::Outcome::Cancelled);

  QByteArray sameSize = bytes;
  // A single bit flipped in the second chunk keeps the size, so only the digest reveals the
  // change.
  sameSize[kMiB + 7] = static_cast<char>(sameSize[kMiB + 7] ^ 1);
  writeAudio(dir, sameSize);
  EXPECT_EQ(recheck(CancelFlag()), FileFingerprint::Outcome::Changed);
  // writeAudio opens WriteOnly, which truncates, so each call replaces the whole content. Here it
  // is one byte shorter, then one byte longer.
  writeAudio(dir, bytes.left(bytes.size() - 1));
  EXPECT_EQ(recheck(CancelFlag()), FileFingerprint::Outcome::Changed);
  writeAudio(dir, bytes + "x");
  EXPECT_EQ(recheck(CancelFlag()), FileFingerprint::Outcome::Changed);
  writeAudio(dir, bytes);
  EXPECT_EQ(recheck(CancelFlag()), FileFingerprint::Outcome::Complete);
}

}  // namespace

namespace {

TEST(TestPoints, AKillPointEndsTheProcessThere) {
  // This test runs again in a child process, with this binary and a filter for the test-thread
  // instance whose pass reaches "fingerprint-read".
  const QString test = QStringLiteral("--gtest_filter=Runs/FingerprintPass.AnEmptyFlagRunsToTheEnd/TestThread");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TONEWRIGHT_KILL_AT"), QStringLiteral("fingerprint-read"));
  const ProgramRun killed = runProgram(QCoreApplication::applicationFilePath(), {test}, withEnvironment(environment));
  EXPECT_TRUE(killed.finished);
  // The runProgram result reports -1 for a child ended by a signal. The child printed RUN but
  // never OK.
  EXPECT_EQ(killed.code, -1);  // ended by a signal
  EXPECT_TRUE(killed.out.contains("[ RUN      ]"));
  EXPECT_FALSE(killed.out.contains("[       OK ]"));

  // A name that no point has leaves the child to pass normally, so the kill above came from the
  // variable.
  environment.insert(QStringLiteral("TONEWRIGHT_KILL_AT"), QStringLiteral("no-such-point"));
  const ProgramRun passed = runProgram(QCoreApplication::applicationFilePath(), {test}, withEnvironment(environment));
  EXPECT_EQ(passed.code, 0) << passed.out.constData();
}

}  // namespace
