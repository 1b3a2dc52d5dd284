/*
 * Exposes transcoding through a C entry point: the text is decoded as JSON or GCF and re-encoded
 * in the requested format, and the callback gets the result once, only on success. Null, empty or
 * oversized input, any failure and any exception give false with no callback.
 */
#include <string>

#include "lib/entry.hpp"
#include "structured/structured.hpp"
#include "tesk_markwell.h"

extern "C" bool structured_transcode(const uint8_t* text, uint64_t text_len, uint32_t format,
                                     ByteCallback callback, void* ctx) {
  if (callback == nullptr || text == nullptr || text_len == 0 || text_len > tesk::kTranscodeInputCap) return false;
  std::string output;
  try {
    tesk::testing::check_forced_failure();
    const tesk::Span span{text, text_len};
    auto value = tesk::structured_decode(span.text(), tesk::kTranscodeInputCap);
    if (!value.ok()) return false;
    auto encoded = tesk::structured_encode(*value, format);
    if (!encoded.ok()) return false;
    output = std::move(encoded).value();
  } catch (...) {
    return false;
  }
  callback(reinterpret_cast<const uint8_t*>(output.data()), output.size(), ctx);
  return true;
}
