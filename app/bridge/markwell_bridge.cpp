/*
 * Wraps the tag library's C entry points. transcodeStructured hands a text over and collects the
 * output through collectBytes, and the three collect callbacks turn a finished report, and
 * optionally a byte result, into Qt values. Each callback gets its target through the library's
 * context pointer and overwrites it whole, so a stale value never survives a call. Exceptions are
 * caught inside every callback and replaced by an empty target, which callers read as a failure.
 */
#include "bridge/markwell_bridge.hpp"

#include <tesk_markwell.h>

namespace {

// The library's byte callback: the bytes live only during the call, so they are copied into the target array.
extern "C" void collectBytes(const uint8_t* bytes, uint64_t len, void* ctx) {
  auto* target = static_cast<QByteArray*>(ctx);
  try {
    *target = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(len));
  } catch (...) {
    target->clear();  // nothing may unwind into the library; an empty result reads as a refusal
  }
}

QByteArray copyOf(const uint8_t* bytes, uint64_t len) {
  // A null pointer and a zero length both give an empty array, so a callback given no result
  // leaves no leftover bytes.
  if (bytes == nullptr || len == 0) return QByteArray();
  return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(len));
}

// Text that is not JSON, or JSON that is not an object, gives an empty object.
QJsonObject parseReport(const uint8_t* report, uint64_t len) {
  return QJsonDocument::fromJson(copyOf(report, len)).object();
}

}  // namespace

QByteArray transcodeStructured(const QByteArray& text, int format) {
  QByteArray output;
  const bool ok = structured_transcode(reinterpret_cast<const uint8_t*>(text.constData()),
                                       static_cast<uint64_t>(text.size()), static_cast<uint32_t>(format),
                                       collectBytes, &output);
  // A false return discards whatever the callback may have written.
  return ok ? output : QByteArray();
}

QByteArray encodeStructuredRequest(const QJsonDocument& document, int format) {
  return transcodeStructured(document.toJson(QJsonDocument::Compact), format);
}

extern "C" void collectReport(const uint8_t* report, uint64_t reportLen, const uint8_t*, uint64_t,
                              void* ctx) noexcept {
  auto* target = static_cast<QJsonObject*>(ctx);
  try {
    *target = parseReport(report, reportLen);
  } catch (...) {
    *target = QJsonObject();
  }
}

extern "C" void collectReportMap(const uint8_t* report, uint64_t reportLen, const uint8_t*, uint64_t,
                                 void* ctx) noexcept {
  auto* target = static_cast<QVariantMap*>(ctx);
  try {
    *target = parseReport(report, reportLen).toVariantMap();
  } catch (...) {
    *target = QVariantMap();
  }
}

extern "C" void collectReportAndBytes(const uint8_t* report, uint64_t reportLen, const uint8_t* result,
                                      uint64_t resultLen, void* ctx) noexcept {
  auto* target = static_cast<ReportAndBytes*>(ctx);
  try {
    target->report = parseReport(report, reportLen);
    target->bytes = copyOf(result, resultLen);
  } catch (...) {
    *target = ReportAndBytes();
  }
}
