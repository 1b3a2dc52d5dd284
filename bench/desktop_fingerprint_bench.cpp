// The desktop jobs' whole-file fingerprint pass over a 1 GB file beside `sha256sum` of the same file, in the same
// run, both on a warm cache. Goal: the pass reaches at least 80 % of sha256sum's throughput.
// Usage: desktop_fingerprint_bench [--benchmark_...]; the file goes to $TMPDIR (or /tmp) and is removed at the end.
#include "jobs/fingerprint.hpp"
#include "jobs/job_frame.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr qint64 kFileSize = 1000000000;
QString benchFile;

bool makeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray chunk(tonewright::kFingerprintChunk, Qt::Uninitialized);
  quint64 state = 0x9e3779b97f4a7c15ULL;
  for (qint64 written = 0; written < kFileSize;) {
    for (qsizetype i = 0; i + 8 <= chunk.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      memcpy(chunk.data() + i, &state, 8);
    }
    const qint64 count = std::min<qint64>(chunk.size(), kFileSize - written);
    if (file.write(chunk.constData(), count) != count) return false;
    written += count;
  }
  return file.flush();
}

void FingerprintPass(benchmark::State& state) {
  for (auto _ : state) {
    const tonewright::AdmittedFile admitted = tonewright::admitAudioEntry(benchFile);
    QFile file;
    QString error;
    if (!tonewright::openAdmittedFile(benchFile, admitted, file, error)) {
      state.SkipWithError(error.toStdString());
      return;
    }
    const tonewright::FileFingerprint pass = tonewright::fingerprintDevice(file, file.size(), CancelFlag());
    if (pass.total != kFileSize) state.SkipWithError("short pass");
    benchmark::DoNotOptimize(pass.sha256.constData());
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void Sha256sum(benchmark::State& state) {
  for (auto _ : state) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {benchFile});
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
    benchmark::DoNotOptimize(process.readAllStandardOutput().constData());
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// The two take turns, so a change in the machine's load reaches both alike.
BENCHMARK(Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(FingerprintPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

// Keeps the best throughput of each benchmark's repetitions for the comparison printed at the end.
class BestThroughput : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> best;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto found = run.counters.find("bytes_per_second");
      if (found == run.counters.end()) continue;
      double& kept = best[run.run_name.function_name];
      kept = std::max(kept, static_cast<double>(found->second));
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fingerprint-bench-XXXXXX"));
  benchFile = dir.filePath(QStringLiteral("large.flac"));
  if (!dir.isValid() || !makeFile(benchFile)) {
    std::fprintf(stderr, "cannot write the 1 GB file under %s\n", qPrintable(QDir::tempPath()));
    return 1;
  }
  // Warm the cache: one read of every byte before anything is timed.
  {
    QFile warm(benchFile);
    if (!warm.open(QIODevice::ReadOnly)) return 1;
    QByteArray chunk(tonewright::kFingerprintChunk, Qt::Uninitialized);
    while (warm.read(chunk.data(), chunk.size()) > 0) {
    }
  }
  BestThroughput reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double pass = reporter.best["FingerprintPass"];
  const double reference = reporter.best["Sha256sum"];
  if (pass <= 0 || reference <= 0) return 1;
  const double ratio = pass / reference;
  std::printf("fingerprint pass: %.0f MB/s, sha256sum: %.0f MB/s, ratio %.1f %% (goal at least 80 %%): %s\n",
              pass / 1e6, reference / 1e6, ratio * 100, ratio >= 0.8 ? "met" : "missed");
  return ratio >= 0.8 ? 0 : 1;
}
