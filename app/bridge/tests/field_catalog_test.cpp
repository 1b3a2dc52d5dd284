/*
 * Checks the catalog's tables and lookups with table-driven rows, each failure printing the row
 * that caused it. One test pins list sizes and a few positions. Another walks edge cases of format
 * names, path suffixes and provider keys, including Unicode letters that Qt's lowering and case
 * folding treat differently. Two more build drafts from a well-formed and a malformed report and
 * check that every standard key is a string.
 */
#include "bridge/field_catalog.hpp"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Invalid JSON or a non-object document yields an empty object, which metadataFromReport also
// accepts.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

const QString kFreeform = QStringLiteral("----:com.apple.iTunes:");

}  // namespace

TEST(FieldCatalog, ListsKeepTheirFixedOrder) {
  const QStringList standard = standardFieldKeys();
  ASSERT_EQ(standard.size(), 22);
  EXPECT_EQ(standard.first(), QStringLiteral("title"));
  EXPECT_EQ(standard.at(7), QStringLiteral("albumArtist"));
  EXPECT_EQ(standard.last(), QStringLiteral("barcode"));
  // The basic keys must be exactly the first seven standard keys, in the same order.
  EXPECT_EQ(basicFieldKeys(), standard.mid(0, 7));
  const QStringList extensions = supportedAudioExtensions();
  ASSERT_EQ(extensions.size(), 30);
  EXPECT_EQ(extensions.first(), QStringLiteral("mp3"));
  EXPECT_EQ(extensions.at(17), QStringLiteral("mp+"));
  EXPECT_EQ(extensions.last(), QStringLiteral("tak"));
}

// One row per edge: the name or path, the style where it matters, and what the catalog answers under Qt's case
// rules (a lowered suffix; QString's case-insensitive comparison, which folds U+212A KELVIN SIGN to k but leaves
// U+0130 and U+017F apart from I and S).
TEST(FieldCatalog, EdgeCasesUnderQtsCaseRules) {
  struct FormatRow {
    QString format;
    bool elementary;
  };
  // Format names are compared exactly, so a hyphenated, lower-case or mixed-case spelling is not
  // elementary, and neither is an empty name.
  for (const FormatRow& row : {FormatRow{"EAC3", true}, FormatRow{"E-AC-3", false}, FormatRow{"eac3", false},
                               FormatRow{"", false}, FormatRow{"MP3", true}, FormatRow{"Mp3", false}}) {
    EXPECT_EQ(isElementaryFormat(row.format), row.elementary) << row.format.toStdString();
  }

  struct PathRow {
    QString path;
    QString elementary;
    bool admissible;
  };
  // Only the text after the last dot counts: Song.EC3 lowers to ec3 and maps to EAC3,
  // song.mp3.flac is flac, a name without a dot has no suffix, and MP+ is admissible without being
  // elementary.
  const PathRow paths[] = {
      {"/m/Song.EC3", "EAC3", true},
      {"/m/song.mp3.flac", "", true},
      {"/m/song", "", false},
      {"/m/song.MP+", "", true},
      {"/m/song.m4r", "", false},
      {"/m/song.eac3", "EAC3", true},
      {"/m/song.TTA", "TTA", true},
      {"/m/s\u0130ng.mp2", "MP2", true},
      {QStringLiteral("/m/song.TA\u212A"), "", true},  // lowered, the Kelvin sign is k
      {QStringLiteral("/m/song.\u017Fpx"), "", false},  // the long s stays a long s
  };
  for (const PathRow& row : paths) {
    EXPECT_EQ(elementaryFormatForExtension(row.path), row.elementary) << row.path.toStdString();
    // Takes the part after the last dot, or nothing when there is no dot; the lowering here is
    // what isSupportedAudioExtension expects of its caller.
    const QString suffix = row.path.contains(QLatin1Char('.')) ? row.path.section(QLatin1Char('.'), -1) : QString();
    EXPECT_EQ(isSupportedAudioExtension(suffix.toLower()), row.admissible) << row.path.toStdString();
  }

  struct KeyRow {
    QString name;
    QString style;
    bool provider;
  };
  // Under mp4 the freeform prefix is stripped and the rest compared with case; vorbis, ape and an
  // empty style compare without case; id3 and caf compare with case, and caf keeps the prefix; MP4
  // is not a recognised style, so the prefix stays and nothing matches. The Kelvin sign folds to K
  // only without case, while a dotted capital I, a dotless i, or a trailing final sigma or long s
  // never match.
  const KeyRow keys[] = {
      {kFreeform + "KARAOKE_PROVIDER", "mp4", true},
      {kFreeform + "karaoke_provider", "mp4", false},
      {"KARAOKE_PROVIDER", "mp4", true},
      {"karaoke_provider", "vorbis", true},
      {"karaoke_provider", "ape", true},
      {"karaoke_provider", "", true},
      {"Karaoke_Provider", "id3", false},
      {"KARAOKE_PROVIDER", "id3", true},
      {"KARAOKE_PROVIDER", "caf", true},
      {kFreeform + "KARAOKE_PROVIDER", "caf", false},
      {kFreeform + "KARAOKE_PROVIDER", "MP4", false},
      {QStringLiteral("\u212AARAOKE_PROVIDER"), "vorbis", true},
      {QStringLiteral("\u212AARAOKE_PROVIDER"), "id3", false},
      {QStringLiteral("KARAOKE_PROV\u0130DER"), "vorbis", false},
      {QStringLiteral("karaoke_prov\u0131der"), "vorbis", false},
      {QStringLiteral("KARAOKE_PROVIDER\u03C2"), "vorbis", false},
      {QStringLiteral("KARAOKE_PROVIDER\u017F"), "ape", false},
  };
  for (const KeyRow& row : keys) {
    EXPECT_EQ(isKaraokeProviderKey(row.name, row.style), row.provider)
        << row.name.toStdString() << " / " << row.style.toStdString();
  }
}

TEST(FieldCatalog, DraftFromReportTakesOnlyStringsAndThePresentLists) {
  // The report mixes a non-ASCII string title, a number, an object, a null, an unknown key and an
  // empty lyrics array.
  const MetadataDraft draft = metadataFromReport(json(R"({
    "fields": {"title": "\u0130stanbul \u03C3\u03BF\u03C6\u03CC\u03C2", "year": 2004, "album": {"a": 1},
               "artist": null, "unknown": "x"},
    "artwork": [{"mime": "image/png", "data": "AA=="}],
    "lyrics": []
  })"));
  const QStringList standard = standardFieldKeys();
  for (const QString& key : standard) ASSERT_TRUE(draft.value(key).typeId() == QMetaType::QString) << key.toStdString();
  EXPECT_EQ(draft.value("title").toString(), QStringLiteral("\u0130stanbul \u03C3\u03BF\u03C6\u03CC\u03C2"));
  EXPECT_EQ(draft.value("year").toString(), QString());
  EXPECT_EQ(draft.value("album").toString(), QString());
  EXPECT_EQ(draft.value("artist").toString(), QString());
  EXPECT_FALSE(draft.contains("unknown"));
  EXPECT_EQ(draft.value("__values").toMap(), QVariantMap{});
  EXPECT_EQ(draft.value("__custom").toMap(), QVariantMap{});
  ASSERT_EQ(draft.value("__artwork").toList().size(), 1);
  EXPECT_EQ(draft.value("__artwork").toList().first().toMap().value("mime").toString(), QStringLiteral("image/png"));
  ASSERT_TRUE(draft.contains("__lyrics"));
  EXPECT_TRUE(draft.value("__lyrics").toList().isEmpty());
  EXPECT_FALSE(draft.contains("__chapters"));
  // The 22 standard keys plus __values, __custom, __artwork and __lyrics; __chapters is absent
  // because the report has no chapters.
  EXPECT_EQ(draft.size(), 22 + 4);
}

TEST(FieldCatalog, DraftFromAnOddReportStillHasEveryKey) {
  // fields is an array, artwork an object and chapters a string: each wrong type falls back to
  // empty, yet chapters still adds its key because the report contains it.
  const MetadataDraft draft = metadataFromReport(json(R"({"fields": [1, 2], "artwork": {}, "chapters": "none"})"));
  for (const QString& key : standardFieldKeys()) EXPECT_EQ(draft.value(key), QVariant(QString())) << key.toStdString();
  EXPECT_TRUE(draft.value("__artwork").toList().isEmpty());
  ASSERT_TRUE(draft.contains("__chapters"));
  EXPECT_TRUE(draft.value("__chapters").toList().isEmpty());
  EXPECT_FALSE(draft.contains("__lyrics"));
  EXPECT_TRUE(draft.contains("__values"));
  EXPECT_TRUE(draft.contains("__custom"));
}
