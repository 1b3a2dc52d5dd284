// The program's side of the tag library's flat entry points.
#pragma once

#include <QByteArray>

// The library's structured formats.
enum StructuredFormat : int { StructuredJson = 0, StructuredGcf = 1, StructuredAuto = 2 };

// Re-encodes a JSON or GCF text in the given format; empty when the library refuses the text or the format.
QByteArray transcodeStructured(const QByteArray& text, int format);
