// The program's side of the tag library's flat entry points.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <cstdint>

// The library's structured formats.
enum StructuredFormat : int { StructuredJson = 0, StructuredGcf = 1, StructuredAuto = 2 };

// Re-encodes a JSON or GCF text in the given format; empty when the library refuses the text or the format.
QByteArray transcodeStructured(const QByteArray& text, int format);

// The document as compact JSON, passed through transcodeStructured with the format.
QByteArray encodeStructuredRequest(const QJsonDocument& document, int format);

// The context of collectReportAndBytes: the parsed report and a copy of the entry's byte result.
struct ReportAndBytes {
  QJsonObject report;
  QByteArray bytes;
};

// Result callbacks of the library's report entry points. Each copies what it is given: a report that is not a JSON
// object reads as an empty object (no "ok", so a failure). None lets an exception reach the library.
extern "C" {
void collectReport(const uint8_t* report, uint64_t reportLen, const uint8_t* result, uint64_t resultLen,
                   void* ctx) noexcept;  // ctx: QJsonObject*
void collectReportMap(const uint8_t* report, uint64_t reportLen, const uint8_t* result, uint64_t resultLen,
                      void* ctx) noexcept;  // ctx: QVariantMap*, replaced whole
void collectReportAndBytes(const uint8_t* report, uint64_t reportLen, const uint8_t* result, uint64_t resultLen,
                           void* ctx) noexcept;  // ctx: ReportAndBytes*
}
