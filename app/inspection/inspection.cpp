/*
 * Adapts Qt devices and paths to the Qt-free inspection core. A path goes through
 * openInspectedFile, which opens the descriptor with strict flags, insists on a regular file and
 * hands it to an unbuffered QFile. OpenedFile then wraps that QFile in a DeviceSource, which seeks
 * before every read and keeps the device's error text. Each free function builds such a source,
 * calls the matching core function with cancel.get(), and turns the core's std::string texts back
 * into QString. inspectDff also feeds the core's identity bytes through HashSink into a SHA-256
 * and returns its hex digest.
 */
#include "inspection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <limits>

namespace tonewright::inspection {
namespace {

// Turns an errno value into the system's localized sentence, such as ENXIO giving "No such device
// or address".
QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Forwards each span the core feeds into a borrowed Qt hash, so the digest covers exactly the
// bytes the core chose; the hash must outlive the sink.
class HashSink final : public DigestSink {
 public:
  explicit HashSink(QCryptographicHash& hash) : hash_(hash) {}
  void add(std::span<const std::uint8_t> bytes) override {
    hash_.addData(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  }

 private:
  QCryptographicHash& hash_;
};

// An inspected file and the core's view of it; the source is null when the file could not be opened.
struct OpenedFile {
  QString error;  // before file: the open fills it
  std::unique_ptr<QFile> file;
  std::unique_ptr<DeviceSource> source;
  explicit OpenedFile(const QString& path) : file(openInspectedFile(path, error)) {
    // The DeviceSource refers to *file, so file must outlive it; members are destroyed in reverse
    // order, source before file.
    if (file) source = std::make_unique<DeviceSource>(*file);
  }
};

}  // namespace

ByteSource::Read DeviceSource::readAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  // Offsets above qint64's maximum cannot be passed to seek, so they are reported as a seek
  // failure instead of wrapping negative.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ||
      !device_.seek(static_cast<qint64>(offset))) {
    error_ = device_.errorString().toStdString();
    return {Status::seekFailed, 0};
  }
  std::size_t done = 0;
  // A device read may return fewer bytes than asked, hence the loop. A zero read means the end of
  // the data, so reading past the end is ok with a short count: asking 100 bytes at offset 50 of a
  // 120-byte device gives done 70.
  while (done < into.size()) {
    const qint64 got = device_.read(reinterpret_cast<char*>(into.data() + done), static_cast<qint64>(into.size() - done));
    if (got < 0) {
      error_ = device_.errorString().toStdString();
      // The bytes already copied are reported alongside readFailed.
      return {Status::readFailed, done};
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return {Status::ok, done};
}

std::unique_ptr<QFile> openInspectedFile(const QString& path, QString& error) {
  const QByteArray name = QFile::encodeName(path);
  // O_NOFOLLOW makes a final symbolic link fail with ELOOP, and O_NONBLOCK keeps the open of a
  // FIFO with no writer from hanging. O_NOCTTY stops a terminal from becoming the controlling one,
  // and O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = systemText(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close, which may overwrite it.
    const int reason = errno;
    ::close(fd);
    error = systemText(reason);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    // A folder says so; a FIFO, device or socket gets the system's text for an open with no device behind it.
    ::close(fd);
    error = systemText(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    return nullptr;
  }
  auto file = std::make_unique<QFile>();
  // AutoCloseHandle makes the QFile close the descriptor when it goes away; Unbuffered sends every
  // read straight to the descriptor.
  if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    error = file->errorString();
    return nullptr;
  }
  return file;
}

}  // namespace tonewright::inspection

using tonewright::inspection::DeviceSource;
using tonewright::inspection::OpenedFile;

ElementaryAudioScan scanElementaryAudio(QIODevice* device, qint64 audioOffset, const QString& format,
                                        const CancelFlag& cancel, QString& error) {
  error.clear();
  if (device == nullptr) {
    error = QStringLiteral("Invalid elementary audio extent.");
    return {};
  }
  DeviceSource source(*device);
  const auto result = tonewright::inspection::scanElementaryAudio(source, audioOffset, format.toStdString(), cancel.get());
  // Copied whether or not it is empty, so a successful scan leaves error empty and the caller's
  // earlier text never survives.
  error = QString::fromStdString(result.error);
  return result.scan;
}

ElementaryAudioScan inspectTta(QIODevice* device, qint64 audioOffset, const CancelFlag& cancel, QString& error) {
  if (device == nullptr) {
    error = QStringLiteral("Invalid TTA header extent.");
    return {};
  }
  DeviceSource source(*device);
  const auto result = tonewright::inspection::inspectTta(source, audioOffset, cancel.get());
  // Unlike scanElementaryAudio, error is left untouched when the core reports no text.
  if (!result.error.empty()) error = QString::fromStdString(result.error);
  return result.scan;
}

DffAudioIdentity inspectDff(const QString& path, const CancelFlag& cancel, QString& error) {
  OpenedFile opened(path);
  if (!opened.source) {
    error = opened.error;
    return {};
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  tonewright::inspection::HashSink sink(hash);
  std::string text;
  // On failure the core's sentence, such as "Cancelled.", becomes the error and the identity is
  // empty.
  if (!tonewright::inspection::feedDffAudioIdentity(*opened.source, sink, cancel.get(), text)) {
    error = QString::fromStdString(text);
    return {};
  }
  return hash.result().toHex();
}

std::optional<DffChunk> findDffSoundChunk(const QString& path, const CancelFlag& cancel, QString& error) {
  OpenedFile opened(path);
  if (!opened.source) {
    error = opened.error;
    return std::nullopt;
  }
  std::string text;
  std::optional<DffChunk> chunk = tonewright::inspection::findDffSoundChunk(*opened.source, cancel.get(), text);
  if (!chunk) error = QString::fromStdString(text);
  return chunk;
}

bool relocateDffChapterPointer(const QString& oldPath, const QString& newPath, quint64 pointer, quint64& newPointer,
                               const CancelFlag& cancel, QString& error) {
  // An unopenable file reaches the core as an absent source, so which reason wins is decided there.
  const OpenedFile before(oldPath);
  // Both files are opened before the core runs. An absent source travels with its open text, so
  // the core picks the reason: a missing old file with a two-sound new file yields the
  // multiple-chunks sentence.
  const OpenedFile rewritten(newPath);
  std::string text;
  std::uint64_t moved = 0;
  if (!tonewright::inspection::relocateDffChapterPointer({before.source.get(), before.error.toStdString()},
                                                         {rewritten.source.get(), rewritten.error.toStdString()},
                                                         pointer, moved, cancel.get(), text)) {
    error = QString::fromStdString(text);
    return false;
  }
  // newPointer is written only on success; on failure the caller's value stays as it was.
  newPointer = moved;
  return true;
}
