// The document's open request over 1,000 real files (each checked, canonicalised and de-duplicated, then the rail
// read back as the interface reads it), beside the least work any such request does: canonicalising the same
// files with QFileInfo. The request leads with the open file, so it only replaces the rail and reads no file.
#include "document/audio_document.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kFiles = 1000;

struct Library {
  QTemporaryDir folder;
  QVariantList urls;
  std::unique_ptr<AudioDocument> document;

  Library() {
    for (int i = 0; i < kFiles; ++i) {
      const QString path = folder.filePath(QStringLiteral("Artist %1 - Title %1.mp3").arg(i, 4, 10, QLatin1Char('0')));
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly)) qFatal("cannot make %s", qPrintable(path));
      file.write("ID3\x03\0\0\0\0\0\0", 10);
      urls << QVariant(QUrl::fromLocalFile(path));
    }
    documentJobs().open = [](const QString& path, const CancelFlag&) {
      tonewright::FileResult result;
      result.ok = true;
      result.state.path = path;
      return result;
    };
    document = std::make_unique<AudioDocument>(nullptr, false);
    document->requestOpen(urls.first().toUrl());
    QElapsedTimer timer;
    timer.start();
    while (document->busy() && timer.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    if (!document->loaded()) qFatal("the first file did not open");
  }
};

Library& library() {
  static Library instance;
  return instance;
}

void RequestFilesAndReadRail(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    lib.document->requestFiles(lib.urls);
    const QVariantList rail = lib.document->files();
    benchmark::DoNotOptimize(rail.constData());
    if (rail.size() != kFiles) state.SkipWithError("the rail does not hold every file");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(RequestFilesAndReadRail)->Unit(benchmark::kMillisecond);

void CanonicalPathsWithQFileInfo(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    QStringList paths;
    paths.reserve(kFiles);
    for (const QVariant& url : lib.urls) paths << QFileInfo(url.toUrl().toLocalFile()).canonicalFilePath();
    benchmark::DoNotOptimize(paths.constData());
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(CanonicalPathsWithQFileInfo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  library().document.reset();
  benchmark::Shutdown();
  return 0;
}
