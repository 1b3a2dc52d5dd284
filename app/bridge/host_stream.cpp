#include "bridge/host_stream.hpp"

#include "bridge/markwell_bridge.hpp"

#include <tesk_markwell.h>

#include <QJsonDocument>

#include <algorithm>

namespace {

enum : uint32_t { OpRead = 0, OpWrite = 1, OpSeek = 2, OpSize = 3, OpSetLength = 4, OpFlush = 5 };
enum : uint64_t { FromStart = 0, FromEnd = 1, FromCurrent = 2 };

int64_t serve(QFileDevice& device, uint32_t op, int64_t offset, uint8_t* buffer, int64_t length) {
  // The library's header carries the length as a signed number; it is a count (or the seek origin), never negative.
  const auto unsignedLength = static_cast<uint64_t>(length);
  const int64_t chunk = static_cast<int64_t>(std::min<uint64_t>(unsignedLength, kHostStreamChunk));
  switch (op) {
    case OpRead: {
      const int64_t position = device.pos();
      if (position < 0 || position > kHostStreamLimit) return -1;
      const int64_t count = std::min(chunk, kHostStreamLimit - position);
      if (count == 0) return 0;
      if (buffer == nullptr) return -1;
      return device.read(reinterpret_cast<char*>(buffer), count);
    }
    case OpWrite: {
      const int64_t position = device.pos();
      if (position < 0 || position > kHostStreamLimit - chunk) return -1;  // refused whole, never shortened
      if (chunk == 0) return 0;
      if (buffer == nullptr) return -1;
      return device.write(reinterpret_cast<const char*>(buffer), chunk);
    }
    case OpSeek: {
      int64_t base = 0;
      if (unsignedLength == FromEnd) {
        base = device.size();
      } else if (unsignedLength == FromCurrent) {
        base = device.pos();
      } else if (unsignedLength != FromStart) {
        return -1;
      }
      // 0 <= base + offset <= limit, checked without forming a sum that could overflow.
      if (base < 0 || offset < -base || offset > kHostStreamLimit - base) return -1;
      if (!device.seek(base + offset)) return -1;
      return device.pos();
    }
    case OpSize:
      return device.size();
    case OpSetLength:
      if (offset < 0 || offset > kHostStreamLimit) return -1;
      return device.resize(offset) ? 0 : -1;
    case OpFlush:
      return device.flush() ? 0 : -1;
    default:
      return -1;
  }
}

}  // namespace

extern "C" int64_t hostStreamCallback(void* ctx, uint32_t op, int64_t offset, uint8_t* buffer,
                                      int64_t length) noexcept {
  const auto* context = static_cast<const HostStreamContext*>(ctx);
  if (context == nullptr || cancelRequested(context->flag) || context->device == nullptr) return -1;
  try {
    return serve(*context->device, op, offset, buffer, length);
  } catch (...) {
    return -1;
  }
}

QJsonObject runMediaAdapter(QFileDevice& device, const QVariantMap* plan, const CancelFlag& flag) {
  QJsonObject report;
  if (!device.seek(0)) return QJsonObject{{QStringLiteral("error"), device.errorString()}};
  HostStreamContext context{&device, flag};
  QByteArray encoded;
  if (plan != nullptr) {
    encoded = encodeStructuredRequest(QJsonDocument(QJsonObject::fromVariantMap(*plan)), StructuredAuto);
  }
  // With a plan its bytes go even when the encoding came back empty (constData is never null): a non-null plan is
  // what makes the stream writable, and the dispatcher judges an empty plan itself.
  const auto* planBytes = plan != nullptr ? reinterpret_cast<const uint8_t*>(encoded.constData()) : nullptr;
  media_adapter_run(hostStreamCallback, &context, planBytes, static_cast<uint64_t>(encoded.size()), collectReport,
                    &report);
  context.flag.reset();
  return report;
}

tonewright::FileResult failedResultFromFlag(const QString& message, const CancelFlag& flag) {
  tonewright::FileResult result;
  result.error = message;
  result.cancelled = cancelRequested(flag);
  return result;
}
