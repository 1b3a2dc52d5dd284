#include "bridge/field_catalog.hpp"

QStringList supportedAudioExtensions() {
  return {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a"),  QStringLiteral("m4b"),
          QStringLiteral("mp4"), QStringLiteral("aac"),  QStringLiteral("wav"),  QStringLiteral("wave"),
          QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("aifc"), QStringLiteral("ogg"),
          QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("spx"),  QStringLiteral("ape"),
          QStringLiteral("mpc"), QStringLiteral("mp+"),  QStringLiteral("wv"),   QStringLiteral("wma"),
          QStringLiteral("asf"), QStringLiteral("caf"),  QStringLiteral("dsf"),  QStringLiteral("dff"),
          QStringLiteral("mp2"), QStringLiteral("ac3"),  QStringLiteral("eac3"), QStringLiteral("ec3"),
          QStringLiteral("tta"), QStringLiteral("tak")};
}
