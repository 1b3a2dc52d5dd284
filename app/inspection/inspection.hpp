#pragma once
// The format inspections the document's jobs call: the elementary stream checks over an open device, and the
// DSDIFF audio identity, sound chunk lookup and chapter pointer move over paths. Thin adapters over the Qt-free
// core in core/: they turn devices and paths into byte sources, the cancel flag into the core's, and the core's
// texts into QString. None of them writes, and every one answers with values, never exceptions.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

#include "core/dff.hpp"
#include "core/elementary.hpp"
#include "document/records.hpp"

using ElementaryAudioScan = tonewright::inspection::ElementaryAudioScan;
using DffChunk = tonewright::inspection::DffChunk;
// 64 lower-case hexadecimal digits of a SHA-256; empty on failure.
using DffAudioIdentity = QByteArray;

// format: "MP2", "AC3", "EAC3" or "TTA". error is cleared first.
ElementaryAudioScan scanElementaryAudio(QIODevice* device, qint64 audioOffset, const QString& format,
                                        const CancelFlag& cancel, QString& error);
ElementaryAudioScan inspectTta(QIODevice* device, qint64 audioOffset, const CancelFlag& cancel, QString& error);

DffAudioIdentity inspectDff(const QString& path, const CancelFlag& cancel, QString& error);
std::optional<DffChunk> findDffSoundChunk(const QString& path, const CancelFlag& cancel, QString& error);
bool relocateDffChapterPointer(const QString& oldPath, const QString& newPath, quint64 pointer, quint64& newPointer,
                               const CancelFlag& cancel, QString& error);

namespace tonewright::inspection {

// A device as the core reads it: every read seeks first, and a failed seek or read keeps the device's own text.
class DeviceSource final : public ByteSource {
 public:
  explicit DeviceSource(QIODevice& device) : device_(device) {}
  std::int64_t size() override { return device_.size(); }
  Read readAt(std::uint64_t offset, std::span<std::uint8_t> into) override;
  std::string error() const override { return error_; }

 private:
  QIODevice& device_;
  std::string error_;
};

// Opens a file to inspect: read-only, never through a symbolic link, never blocking in the open, and only a
// regular file; otherwise null with the system's text for why it could not be opened.
std::unique_ptr<QFile> openInspectedFile(const QString& path, QString& error);

}  // namespace tonewright::inspection
