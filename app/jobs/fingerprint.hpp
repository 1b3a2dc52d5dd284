// The whole-file fingerprint: SHA-256 over every byte of an open file, read in chunks of at most 1 MiB with the
// operation's flag tested before each read, and the identity re-check built on it.
#pragma once

#include "document/records.hpp"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

namespace tonewright {

inline constexpr qint64 kFingerprintChunk = 1048576;

// SHA-256 fed in pieces; digest() gives the 32 raw bytes.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const char* bytes, qint64 length);
  QByteArray digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct FileFingerprint {
  enum class Outcome {
    Complete,    // sha256 and total describe every byte read
    SeekFailed,  // the device could not be rewound: deviceError
    Cancelled,   // the flag was raised before a read
    Unreadable,  // an empty read or a device error (deviceError) before the end
    Changed,     // more bytes than the recorded size: the file grew while it was read
  };
  Outcome outcome = Outcome::Complete;
  QByteArray sha256;
  qint64 total = 0;
  QString deviceError;
};

// One pass from offset 0 to the device's end. recordedSize is the size the job took when it opened the file.
FileFingerprint fingerprintDevice(QIODevice& device, qint64 recordedSize, const CancelFlag& flag);

// A fresh pass compared with the loaded fingerprint: Changed when the digest, the total or the device's current size
// differs from what was loaded; otherwise the pass's own outcome.
FileFingerprint recheckIdentity(QIODevice& device, const FileState& loaded, const CancelFlag& flag);

// The failed result of a pass that did not complete: "Cancelled." (cancelled), a failed rewind with the device's
// text, an unreadable or changed file with the job's own sentence for it.
FileResult failedFingerprintResult(const FileFingerprint& pass, const QString& unreadable, const QString& changed);

}  // namespace tonewright
