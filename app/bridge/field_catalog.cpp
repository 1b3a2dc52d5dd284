/*
 * Holds the program's fixed tables of field keys, file extensions and elementary formats, and
 * answers lookups against them by linear scans with exact Latin-1 comparisons. The list functions
 * copy a table, or its leading part, into a new QStringList in table order through one template
 * helper. metadataFromReport turns an inspection report into a draft map whose standard keys are
 * always present as strings, with the picture, lyric and chapter lists beside them. No state is
 * kept between calls: every function reads only the constant tables and its arguments.
 */
#include "bridge/field_catalog.hpp"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>

#include <array>

namespace {

// Table order is the order of every returned list and of the draft's insertions; the first
// kBasicKeyCount entries form the basic list, so new keys belong after them.
constexpr std::array<const char*, 22> kStandardKeys = {
    "title",     "artist",    "album",   "year",     "track",    "genre",   "comment",  "albumArtist",
    "composer",  "conductor", "lyricist", "publisher", "copyright", "language", "disc",   "isrc",
    "key",       "bpm",       "grouping", "subtitle", "catalog",  "barcode"};
constexpr std::size_t kBasicKeyCount = 7;

constexpr std::array<const char*, 30> kExtensions = {
    "mp3", "flac", "m4a", "m4b", "mp4", "aac", "wav", "wave", "aif", "aiff", "aifc", "ogg", "oga", "opus", "spx",
    "ape", "mpc",  "mp+", "wv",  "wma", "asf", "caf", "dsf",  "dff", "mp2",  "ac3",  "eac3", "ec3", "tta",  "tak"};

constexpr std::array<const char*, 5> kElementaryFormats = {"MP3", "MP2", "AC3", "EAC3", "TTA"};

struct ExtensionFormat {
  const char* extension;
  const char* format;
};
// Keys are lower case because the path suffix is lowered before the scan; both eac3 and ec3 map to
// EAC3.
constexpr std::array<ExtensionFormat, 6> kElementaryExtensions = {{
    {"mp3", "MP3"}, {"mp2", "MP2"}, {"tta", "TTA"}, {"ac3", "AC3"}, {"eac3", "EAC3"}, {"ec3", "EAC3"}}};

constexpr const char* kProviderKey = "KARAOKE_PROVIDER";
constexpr const char* kMp4FreeformPrefix = "----:com.apple.iTunes:";

template <std::size_t N>
QStringList listOf(const std::array<const char*, N>& table, std::size_t count = N) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(count));
  for (std::size_t i = 0; i < count; ++i) list << QString::fromLatin1(table[i]);
  return list;
}

// Only these three exact, lower-case style names compare with case; any other style, "MP4" or an
// empty one included, compares without.
bool caseSensitiveStyle(const QString& style) {
  return style == QLatin1String("id3") || style == QLatin1String("mp4") || style == QLatin1String("caf");
}

QVariantList listOrEmpty(const QJsonValue& value) {
  return value.isArray() ? value.toArray().toVariantList() : QVariantList{};
}

}  // namespace

QStringList standardFieldKeys() { return listOf(kStandardKeys); }

QStringList basicFieldKeys() { return listOf(kStandardKeys, kBasicKeyCount); }

QStringList supportedAudioExtensions() { return listOf(kExtensions); }

bool isSupportedAudioExtension(const QString& loweredSuffix) {
  for (const char* extension : kExtensions) {
    if (loweredSuffix == QLatin1String(extension)) return true;
  }
  return false;
}

bool isElementaryFormat(const QString& format) {
  for (const char* name : kElementaryFormats) {
    if (format == QLatin1String(name)) return true;
  }
  return false;
}

// QFileInfo::suffix takes the text after the last dot, so /m/song.mp3.flac yields flac and no
// elementary format, and a name without a dot yields an empty suffix and an empty result.
QString elementaryFormatForExtension(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  for (const ExtensionFormat& entry : kElementaryExtensions) {
    if (suffix == QLatin1String(entry.extension)) return QString::fromLatin1(entry.format);
  }
  return {};
}

bool isKaraokeProviderKey(const QString& name, const QString& style) {
  QStringView key(name);
  const QLatin1String prefix(kMp4FreeformPrefix);
  // The freeform prefix is dropped only under the mp4 style:
  // ----:com.apple.iTunes:KARAOKE_PROVIDER becomes KARAOKE_PROVIDER, which then matches with case.
  if (style == QLatin1String("mp4") && key.startsWith(prefix)) key = key.mid(prefix.size());
  const Qt::CaseSensitivity sensitivity = caseSensitiveStyle(style) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  return key.compare(QLatin1String(kProviderKey), sensitivity) == 0;
}

MetadataDraft metadataFromReport(const QJsonObject& report) {
  const QJsonValue fieldsValue = report.value(QLatin1String("fields"));
  // A missing or non-object fields value becomes an empty object, so the loop below still inserts
  // every standard key.
  const QJsonObject fields = fieldsValue.isObject() ? fieldsValue.toObject() : QJsonObject{};
  MetadataDraft draft;
  for (const char* key : kStandardKeys) {
    const QString name = QString::fromLatin1(key);
    const QJsonValue value = fields.value(name);
    // Numbers, null, objects and arrays all become an empty string, and keys outside the table are
    // never copied.
    draft.insert(name, value.isString() ? value.toString() : QString());
  }
  draft.insert(QStringLiteral("__values"), QVariantMap{});
  draft.insert(QStringLiteral("__custom"), QVariantMap{});
  draft.insert(QStringLiteral("__artwork"), listOrEmpty(report.value(QLatin1String("artwork"))));
  // Presence decides, not type: a lyrics value that is not an array still adds the key, holding an
  // empty list.
  if (report.contains(QLatin1String("lyrics"))) {
    draft.insert(QStringLiteral("__lyrics"), listOrEmpty(report.value(QLatin1String("lyrics"))));
  }
  if (report.contains(QLatin1String("chapters"))) {
    draft.insert(QStringLiteral("__chapters"), listOrEmpty(report.value(QLatin1String("chapters"))));
  }
  return draft;
}
