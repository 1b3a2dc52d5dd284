// The stream through which the tag library works on a file the program keeps open, and the media dispatcher's call
// over such a file.
#pragma once

#include "document/records.hpp"

#include <QFileDevice>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// One call moves at most a chunk; no position or length beyond the limit is served (the limit itself is).
inline constexpr int64_t kHostStreamChunk = 1048576;
inline constexpr int64_t kHostStreamLimit = int64_t{1} << 32;

// The context of hostStreamCallback: the open device (not owned, kept open by the caller for the whole call) and
// the operation's cancellation flag, held for as long as the context lives.
struct HostStreamContext {
  QFileDevice* device = nullptr;
  CancelFlag flag;
};

// The library's stream callback over a HostStreamContext. Operations: 0 read, 1 write, 2 seek (origin in the length:
// 0 start, 1 end, 2 current), 3 size, 4 set length, 5 flush. -1 on failure, out-of-range values or a raised flag; a
// refused operation leaves the device as it was.
extern "C" int64_t hostStreamCallback(void* ctx, uint32_t op, int64_t offset, uint8_t* buffer,
                                      int64_t length) noexcept;

// Inspects (plan null) or edits (plan given; the device open read-write) the file behind the device through the
// media dispatcher. A device that cannot be rewound gives an object whose only key is "error".
QJsonObject runMediaAdapter(QFileDevice& device, const QVariantMap* plan, const CancelFlag& flag);

// A failed result with the message, marked cancelled exactly when the flag is raised now.
tonewright::FileResult failedResultFromFlag(const QString& message, const CancelFlag& flag);
