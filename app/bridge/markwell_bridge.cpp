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

}  // namespace

QByteArray transcodeStructured(const QByteArray& text, int format) {
  QByteArray output;
  const bool ok = structured_transcode(reinterpret_cast<const uint8_t*>(text.constData()),
                                       static_cast<uint64_t>(text.size()), static_cast<uint32_t>(format),
                                       collectBytes, &output);
  return ok ? output : QByteArray();
}
