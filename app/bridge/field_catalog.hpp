// The desktop program's vocabulary of fields and formats: fixed tables shared by the document, its jobs and the
// other session objects. Every list comes back by value in its fixed order; callers iterate in that order.
#pragma once

#include "document/records.hpp"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The 22 standard field keys, title first, barcode last.
QStringList standardFieldKeys();
// The first seven standard keys: the fields every tag, an ID3v1 tail included, can hold.
QStringList basicFieldKeys();
// The 30 extensions that may be opened, lower case, without the dot.
QStringList supportedAudioExtensions();
// Whether a lowered file suffix is one of the supported extensions (exact match).
bool isSupportedAudioExtension(const QString& loweredSuffix);

// MP3, MP2, AC3, EAC3 and TTA: a leading ID3v2 tag and an ID3v1 tail. Compared exactly, with case.
bool isElementaryFormat(const QString& format);
// The elementary format that a path's suffix names, or an empty string.
QString elementaryFormatForExtension(const QString& path);

// Whether a custom field name is the karaoke provider's field under a tag's custom-name style.
bool isKaraokeProviderKey(const QString& name, const QString& style);

// The draft built from an inspection report: the 22 standard texts, empty "__values" and "__custom", the report's
// pictures, and its lyric and chapter lists only when the report has them.
MetadataDraft metadataFromReport(const QJsonObject& report);
