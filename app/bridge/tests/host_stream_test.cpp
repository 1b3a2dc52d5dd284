/*
 * Exercises the host stream callback directly on two real files, and the media adapter over real
 * FLAC files, together with the report callbacks and the request encoder. The fixture keeps a
 * sparse file a little larger than the stream limit and a 100-byte file holding bytes 0 to 99,
 * both open read-write. Row tables check each return value together with where the device stands
 * afterwards, because a refused operation must leave position and size unchanged. The adapter
 * tests need mkfifo and a runnable ffmpeg.
 */
#include "bridge/host_stream.hpp"
#include "bridge/markwell_bridge.hpp"

#include "program_run.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int64_t kGiB4 = int64_t{1} << 32;
constexpr int64_t kMiB = 1048576;

class HostStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    large.setFileName(dir.filePath(QStringLiteral("large.bin")));
    ASSERT_TRUE(large.open(QIODevice::ReadWrite));
    ASSERT_TRUE(large.resize(kGiB4 + 101));  // sparse: no disk space taken
    small.setFileName(dir.filePath(QStringLiteral("small.bin")));
    ASSERT_TRUE(small.open(QIODevice::ReadWrite));
    QByteArray bytes;
    // Byte i sits at offset i, so reading any offset shows exactly which bytes moved.
    for (int i = 0; i < 100; ++i) bytes.append(static_cast<char>(i));
    ASSERT_EQ(small.write(bytes), 100);
    ASSERT_TRUE(small.flush());
  }

  // The operation code and the length are passed on as the callback receives them; every call
  // builds a new context around the fixture's flag.
  int64_t call(QFile& device, uint32_t op, int64_t offset, uint8_t* buffer, int64_t length) {
    HostStreamContext context{&device, flag};
    return hostStreamCallback(&context, op, offset, buffer, length);
  }
  // The seek origin travels in the length argument, as the callback expects.
  int64_t seek(QFile& device, int64_t offset, int64_t origin) { return call(device, 2, offset, nullptr, origin); }

  QTemporaryDir dir;
  QFile large;
  QFile small;
  CancelFlag flag = makeCancelFlag();
};

TEST_F(HostStream, ReadsAtMostOneChunkAndNeverPastTheLimit) {
  std::vector<uint8_t> buffer(5 * kMiB);
  struct Row {
    int64_t position;
    int64_t length;
    int64_t expected;
  };
  // At 0 a 5 MiB request is cut to one chunk; 100 bytes below the limit only 100 remain; at the
  // limit the answer is 0 bytes, and past it -1. A length of -1 becomes a huge unsigned count,
  // clipped to the chunk and then to the 1 byte left before the limit.
  for (const Row& row : {Row{0, 5 * kMiB, kMiB}, Row{kGiB4 - 100, 1000, 100}, Row{kGiB4, 1000, 0},
                         Row{kGiB4 + 1, 1000, -1}, Row{kGiB4 - 1, -1, 1}}) {
    ASSERT_TRUE(large.seek(row.position));
    EXPECT_EQ(call(large, 0, 0, buffer.data(), row.length), row.expected) << "at " << row.position;
    // A refused read, -1, must not move the device.
    EXPECT_EQ(large.pos(), row.position + std::max<int64_t>(row.expected, 0));
  }
}

TEST_F(HostStream, RefusesAWriteThatWouldEndPastTheLimitWhole) {
  std::vector<uint8_t> ones(1000, 1);
  // kGiB4 - 999 plus 1000 bytes would end one byte past the limit, so the write is refused whole;
  // the unchanged size and the zero contents prove nothing landed.
  ASSERT_TRUE(large.seek(kGiB4 - 999));
  EXPECT_EQ(call(large, 1, 0, ones.data(), 1000), -1);
  EXPECT_EQ(large.pos(), kGiB4 - 999);
  ASSERT_TRUE(large.flush());
  EXPECT_EQ(large.size(), kGiB4 + 101);
  ASSERT_TRUE(large.seek(kGiB4 - 999));
  EXPECT_EQ(large.read(1000), QByteArray(1000, '\0'));

  // One byte earlier the write ends exactly at the limit and is taken whole.
  ASSERT_TRUE(large.seek(kGiB4 - 1000));
  EXPECT_EQ(call(large, 1, 0, ones.data(), 1000), 1000);
  EXPECT_EQ(call(large, 5, 0, nullptr, 0), 0);
  ASSERT_TRUE(large.seek(kGiB4 - 1000));
  EXPECT_EQ(large.read(1000), QByteArray(1000, '\1'));
  EXPECT_EQ(large.size(), kGiB4 + 101);

  // A write of more than a chunk moves one chunk; the library repeats the call for the rest.
  std::vector<uint8_t> twoChunks(2 * kMiB, 2);
  ASSERT_TRUE(small.seek(0));
  // Only one chunk of the two lands, so the 100-byte file grows to exactly one chunk.
  EXPECT_EQ(call(small, 1, 0, twoChunks.data(), 2 * kMiB), kMiB);
  EXPECT_EQ(small.size(), kMiB);
}

TEST_F(HostStream, SeeksOnlyToPositionsFromZeroToTheLimit) {
  struct Row {
    QFile* device;
    int64_t start;
    int64_t offset;
    int64_t origin;
    int64_t expected;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (const Row& row : {
           // Traced with the 100-byte file at 50: from the end, -10 lands on 90 and -100 on 0;
           // from the current position, 20 lands on 70, but -51 and kMin fall below zero. From the
           // start, -1 is negative, kGiB4 is allowed even past the file's end and kGiB4 + 1 is
           // not; kMax overshoots from any base. Origins 3 and -1 are no origins. On the large
           // file, -101 from its end is exactly the limit, and -100 is one past it.
           Row{&small, 50, -10, 1, 90},
           Row{&small, 50, -1, 0, -1},
           Row{&small, 50, 0, 3, -1},
           Row{&small, 50, 0, -1, -1},  // an origin that is no origin, whatever its sign
           Row{&small, 50, 20, 2, 70},
           Row{&small, 50, -51, 2, -1},
           Row{&small, 50, -100, 1, 0},
           Row{&small, 50, kGiB4, 0, kGiB4},
           Row{&small, 50, kGiB4 + 1, 0, -1},
           Row{&small, 50, kMax, 1, -1},
           Row{&small, 50, kMax, 2, -1},
           Row{&small, 50, kMin, 2, -1},
           Row{&large, 50, -101, 1, kGiB4},
           Row{&large, 50, -100, 1, -1},
           Row{&large, 50, kMin, 1, -1},
       }) {
    ASSERT_TRUE(row.device->seek(row.start));
    EXPECT_EQ(seek(*row.device, row.offset, row.origin), row.expected)
        << row.offset << " from origin " << row.origin;
    EXPECT_EQ(row.device->pos(), row.expected < 0 ? row.start : row.expected);  // a refused seek does not move
  }
}

// The size is reported as it is, above the limit, while set-length refuses kGiB4 + 1 and -1
// without touching the file and accepts the limit itself, truncating to it.
TEST_F(HostStream, SizeIsUnboundedAndNewLengthsStopAtTheLimit) {
  EXPECT_EQ(call(large, 3, 0, nullptr, 0), kGiB4 + 101);
  EXPECT_EQ(call(large, 4, kGiB4 + 1, nullptr, 0), -1);
  EXPECT_EQ(call(large, 4, -1, nullptr, 0), -1);
  EXPECT_EQ(large.size(), kGiB4 + 101);
  EXPECT_EQ(call(large, 4, kGiB4, nullptr, 0), 0);
  EXPECT_EQ(large.size(), kGiB4);
  EXPECT_EQ(call(small, 4, 40, nullptr, 0), 0);
  EXPECT_EQ(small.size(), 40);
  EXPECT_EQ(call(small, 5, 0, nullptr, 0), 0);
  // Operation 6 is unknown and fails.
  EXPECT_EQ(call(small, 6, 0, nullptr, 0), -1);
}

TEST_F(HostStream, ARaisedFlagFailsEveryOperation) {
  raiseCancelFlag(flag);
  ASSERT_TRUE(small.seek(10));
  uint8_t buffer[16] = {7};
  // Unknown operation 6 is included. Set-length is given 5 and the write gets a buffer starting
  // with 7, so any operation that slipped through would show in the position, size or first byte
  // checked below.
  for (uint32_t op = 0; op <= 6; ++op) {
    const int64_t length = op == 2 ? 0 : 16;
    EXPECT_EQ(call(small, op, op == 4 ? 5 : 0, buffer, length), -1) << "operation " << op;
  }
  EXPECT_EQ(small.pos(), 10);
  EXPECT_EQ(small.size(), 100);
  ASSERT_TRUE(small.seek(0));
  // Still byte 0, so the write of 7 never happened.
  EXPECT_EQ(small.read(16).at(0), '\0');
  // A null context fails before anything else is read.
  EXPECT_EQ(hostStreamCallback(nullptr, 3, 0, nullptr, 0), -1);
}

// A file whose reads can be counted, or made to raise a flag at the first one.
class WatchedFile : public QFile {
 public:
  using QFile::QFile;
  int reads = 0;
  // Left default unless a test assigns a flag to it.
  CancelFlag raiseOnRead;

 protected:
  // Counts each read that reaches the file through QFile, so an adapter that never touches the
  // file leaves zero.
  qint64 readData(char* data, qint64 maxSize) override {
    ++reads;
    raiseCancelFlag(raiseOnRead);
    return QFile::readData(data, maxSize);
  }
};

// Makes a one-second sine FLAC titled Morning with ffmpeg; a failed run is reported with its error
// output, but the path is still returned.
QString makeFlac(const QTemporaryDir& dir) {
  const QString path = dir.filePath(QStringLiteral("tone.flac"));
  const ProgramRun run = runProgram(QStringLiteral("ffmpeg"),
                                    {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-metadata",
                                     "title=Morning", path});
  EXPECT_EQ(run.code, 0) << run.err.constData();
  return path;
}

TEST(MediaAdapter, ADeviceThatCannotBeRewoundNeverReachesTheLibrary) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("pipe.flac"));
  // A FIFO opened non-blocking for reading gives a sequential device whose seek(0) fails, so the
  // adapter must answer with only an error key.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  WatchedFile device;
  ASSERT_TRUE(device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
  const QJsonObject report = runMediaAdapter(device, nullptr, makeCancelFlag());
  EXPECT_EQ(report.keys(), QStringList{QStringLiteral("error")});
  EXPECT_FALSE(report.value(QStringLiteral("error")).toString().isEmpty());
  // Zero reads shows the file was never read once the rewind failed.
  EXPECT_EQ(device.reads, 0);
}

TEST(MediaAdapter, InspectsAndEditsAFileThroughTheStream) {
  QTemporaryDir dir;
  const QString path = makeFlac(dir);
  QFile device(path);
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  ASSERT_TRUE(device.seek(77));  // the adapter starts from the beginning wherever the device stood
  QJsonObject report = runMediaAdapter(device, nullptr, CancelFlag());
  EXPECT_TRUE(report.value(QStringLiteral("ok")).toBool()) << report.value(QStringLiteral("error")).toString().toStdString();
  EXPECT_EQ(report.value(QStringLiteral("format")).toString(), QStringLiteral("Flac"));
  EXPECT_EQ(report.value(QStringLiteral("fields"))[QStringLiteral("title")].toString(), QStringLiteral("Morning"));
  device.close();

  // Editing needs the device open read-write; the plan sets the title to Evening, and a fresh
  // read-only inspection then shows it.
  ASSERT_TRUE(device.open(QIODevice::ReadWrite));
  const QVariantMap plan{{QStringLiteral("title"), QStringLiteral("Evening")}};
  report = runMediaAdapter(device, &plan, makeCancelFlag());
  EXPECT_TRUE(report.value(QStringLiteral("ok")).toBool()) << report.value(QStringLiteral("error")).toString().toStdString();
  device.close();
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  report = runMediaAdapter(device, nullptr, CancelFlag());
  EXPECT_EQ(report.value(QStringLiteral("fields"))[QStringLiteral("title")].toString(), QStringLiteral("Evening"));
}

TEST(MediaAdapter, AFlagRaisedDuringTheInspectionComesBackAsACancellation) {
  QTemporaryDir dir;
  const QString path = makeFlac(dir);
  WatchedFile device(path);
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  const CancelFlag flag = makeCancelFlag();
  // The first read of the file raises the same flag the adapter holds, so every later callback
  // returns -1 and the report comes back as a failure.
  device.raiseOnRead = flag;
  const QJsonObject report = runMediaAdapter(device, nullptr, flag);
  EXPECT_FALSE(report.value(QStringLiteral("ok")).toBool());
  const QString error = report.value(QStringLiteral("error")).toString();
  EXPECT_FALSE(error.isEmpty());
  // failedResultFromFlag sees the raised flag and marks the result cancelled; the other fields
  // keep their defaults.
  const tonewright::FileResult result = failedResultFromFlag(error, flag);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.error, error);
  EXPECT_TRUE(result.state.path.isEmpty());
  EXPECT_FALSE(result.published);

  // Neither a default flag nor a fresh, unraised one marks a cancellation.
  EXPECT_FALSE(failedResultFromFlag(error, CancelFlag()).cancelled);
  EXPECT_FALSE(failedResultFromFlag(error, makeCancelFlag()).cancelled);
}

TEST(ReportAdapters, AnythingButAJsonObjectReadsAsAnEmptyReport) {
  // Hands a byte array to a callback as the library would, passing a null result pointer for a
  // null array.
  const auto call = [](auto adapter, const QByteArray& report, const QByteArray& result, void* ctx) {
    adapter(reinterpret_cast<const uint8_t*>(report.constData()), static_cast<uint64_t>(report.size()),
            result.isNull() ? nullptr : reinterpret_cast<const uint8_t*>(result.constData()),
            static_cast<uint64_t>(result.size()), ctx);
  };
  // Invalid, array, empty and truncated texts each replace a target that held old data with an
  // empty one.
  for (const QByteArray& text : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray(), QByteArray("{\"ok\":")}) {
    QJsonObject object{{QStringLiteral("old"), 1}};
    call(collectReport, text, QByteArray(), &object);
    EXPECT_TRUE(object.isEmpty()) << text.constData();
    QVariantMap map{{QStringLiteral("old"), 1}};
    call(collectReportMap, text, QByteArray(), &map);
    EXPECT_TRUE(map.isEmpty()) << text.constData();
  }
  QVariantMap map{{QStringLiteral("old"), 1}};
  // The map callback ignores the byte result.
  call(collectReportMap, R"({"ok":true,"n":3})", QByteArray("ignored"), &map);
  EXPECT_EQ(map, (QVariantMap{{QStringLiteral("ok"), true}, {QStringLiteral("n"), 3}}));

  ReportAndBytes both{QJsonObject(), QByteArray("old")};
  // A null result pointer clears the old bytes.
  call(collectReportAndBytes, R"({"ok":false,"error":"No."})", QByteArray(), &both);
  EXPECT_EQ(both.report.value(QStringLiteral("error")).toString(), QStringLiteral("No."));
  EXPECT_TRUE(both.bytes.isEmpty());
  // Bytes are copied by length, so the embedded NUL and what follows it survive.
  call(collectReportAndBytes, R"({"ok":true})", QByteArray("ID3\0tag", 7), &both);
  EXPECT_EQ(both.bytes, QByteArray("ID3\0tag", 7));
}

TEST(ReportAdapters, EncodeStructuredRequestWritesTheAutomaticForm) {
  const QJsonDocument request(QJsonObject{{QStringLiteral("action"), QStringLiteral("parse")}});
  // This small object is shorter as JSON, so the automatic form stays JSON; the unknown format 9
  // comes back empty.
  EXPECT_EQ(encodeStructuredRequest(request, StructuredAuto), QByteArray(R"({"action":"parse"})"));
  EXPECT_EQ(encodeStructuredRequest(request, StructuredJson), QByteArray(R"({"action":"parse"})"));
  EXPECT_TRUE(encodeStructuredRequest(request, 9).isEmpty());
}

}  // namespace
