/*
 * Computes SHA-256 digests of files through OpenSSL's EVP interface and uses them to tell whether
 * a file still matches its loaded state. fingerprintDevice rewinds the device and hashes it chunk
 * by chunk, stopping on cancel, a failed read or growth past the recorded size. recheckIdentity
 * adds digest and size comparisons to a complete pass. failedFingerprintResult maps any other
 * outcome to a job failure.
 */
#include "jobs/fingerprint.hpp"

#include "jobs/job_frame.hpp"
#include "jobs/test_point.hpp"

#include <openssl/evp.h>

#include <new>

namespace tonewright {

// libcrypto's SHA-256: the same digests as QCryptographicHash, at the speed of the processor's SHA instructions
// (Qt's own implementation is several times slower than sha256sum).
struct Sha256::State {
  // EVP_MD_CTX_new can return null, which the constructor checks.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    // A failed allocation or initialization throws, so every constructed Sha256 holds a ready
    // context.
    throw std::bad_alloc();
  }
}
Sha256::~Sha256() = default;

void Sha256::add(const char* bytes, qint64 length) {
  // Zero or negative lengths are ignored, so an empty chunk adds nothing.
  if (length > 0) EVP_DigestUpdate(state_->context, bytes, static_cast<size_t>(length));
}

QByteArray Sha256::digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  // The raw digest bytes, 32 for SHA-256, not hex.
  return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

FileFingerprint fingerprintDevice(QIODevice& device, qint64 recordedSize, const CancelFlag& flag) {
  FileFingerprint pass;
  if (!device.seek(0)) {
    pass.outcome = FileFingerprint::Outcome::SeekFailed;
    pass.deviceError = device.errorString();
    return pass;
  }
  Sha256 hash;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kFingerprintChunk);
  while (!device.atEnd()) {
    TW_TEST_POINT("fingerprint-read");
    // Checked before each read, so cancellation lands between chunks and nothing of the pass is
    // kept.
    if (cancelRequested(flag)) {
      pass.outcome = FileFingerprint::Outcome::Cancelled;
      return pass;
    }
    const qint64 count = device.read(buffer.get(), kFingerprintChunk);
    // A zero read while atEnd is still false counts as unreadable, with no device text.
    if (count <= 0) {
      pass.outcome = FileFingerprint::Outcome::Unreadable;
      if (count < 0) pass.deviceError = device.errorString();
      return pass;
    }
    pass.total += count;
    // Checked before hashing, so a file that grew stops early: with a recorded size of 1,000, a
    // first read of 1,024 gives total 1,024 > 1,000 and Changed.
    if (pass.total > recordedSize) {
      pass.outcome = FileFingerprint::Outcome::Changed;
      return pass;
    }
    hash.add(buffer.get(), count);
  }
  pass.sha256 = hash.digest();
  return pass;
}

FileFingerprint recheckIdentity(QIODevice& device, const FileState& loaded, const CancelFlag& flag) {
  FileFingerprint pass = fingerprintDevice(device, loaded.size, flag);
  if (pass.outcome == FileFingerprint::Outcome::Complete &&
      (pass.sha256 != loaded.sha256 || pass.total != loaded.size || device.size() != loaded.size)) {
    pass.outcome = FileFingerprint::Outcome::Changed;
  }
  return pass;
}

FileResult failedFingerprintResult(const FileFingerprint& pass, const QString& unreadable, const QString& changed) {
  switch (pass.outcome) {
    case FileFingerprint::Outcome::Cancelled:
      return failedResult(kCancelledSentence, true);
    case FileFingerprint::Outcome::SeekFailed:
      return failedResult(pass.deviceError, false);
    case FileFingerprint::Outcome::Unreadable:
      return failedResult(unreadable, false);
    case FileFingerprint::Outcome::Changed:
    // A Complete outcome reaching here is reported with the changed text, like Changed.
    case FileFingerprint::Outcome::Complete:
      break;
  }
  return failedResult(changed, false);
}

}  // namespace tonewright
