// Reports that travel through QML come back with every number a double; the document turns integers back.
#include "document/script_values.hpp"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Parses a report whose integers, including 4294967295 beyond 32 bits and a negative nested
// offset, come out of QJsonObject as LongLong. The ratio stays a double and missing stays null.
QVariantMap reportMap() {
  const QJsonObject report = QJsonDocument::fromJson(R"({
    "size": 4294967295, "frames": 1000000, "missing": null, "ratio": 2.5,
    "chapters": [{"start": 1000000, "title": "One"}, {"start": 4294967295, "title": "Two"}],
    "nested": {"offset": -4294967295}
  })").object();
  return report.toVariantMap();
}

}  // namespace

// Script arithmetic that keeps each value but turns it into a JS number yields doubles.
// integralScriptNumbers walks maps and lists and turns exact integers back to LongLong. Fractions,
// NaN and null keep their types, so after dropping the two keys the script added, the map equals
// the original.
TEST(ScriptValues, AReportChangedInScriptComesBackWithItsIntegers) {
  const QVariantMap report = reportMap();
  // Every later type check compares against this LongLong starting point.
  ASSERT_EQ(report.value("size").typeId(), QMetaType::LongLong);

  QJSEngine engine;
  // size, frames and the second chapter start are changed without changing their values. extra is
  // NaN and half is 2.5, two doubles that must stay doubles.
  QJSValue change = engine.evaluate(QStringLiteral(
      "(function (report) { report.size = report.size * 2 / 2; report.frames += 0;"
      " report.chapters[1].start = report.chapters[1].start - 1 + 1; report.extra = 0 / 0;"
      " report.half = 5 / 2; return report; })"));
  ASSERT_TRUE(change.isCallable());
  const QJSValue changed = change.call({engine.toScriptValue(report)});
  ASSERT_FALSE(changed.isError());
  // What a QML call hands to a QVariantMap parameter.
  const QVariantMap fromScript = engine.fromScriptValue<QVariantMap>(changed);
  EXPECT_EQ(fromScript.value("size").typeId(), QMetaType::Double);

  QVariantMap converted = integralScriptNumbers(fromScript);
  EXPECT_EQ(converted.value("size").typeId(), QMetaType::LongLong);
  EXPECT_EQ(converted.value("size").toLongLong(), 4294967295LL);
  EXPECT_EQ(converted.value("frames").typeId(), QMetaType::LongLong);
  const QVariantList chapters = converted.value("chapters").toList();
  ASSERT_EQ(chapters.size(), 2);
  EXPECT_EQ(chapters.at(0).toMap().value("start").typeId(), QMetaType::LongLong);
  EXPECT_EQ(chapters.at(1).toMap().value("start").toLongLong(), 4294967295LL);
  EXPECT_EQ(converted.value("nested").toMap().value("offset").typeId(), QMetaType::LongLong);
  EXPECT_TRUE(converted.value("missing").isNull());

  EXPECT_EQ(converted.value("ratio").typeId(), QMetaType::Double);
  EXPECT_EQ(converted.value("half").typeId(), QMetaType::Double);
  EXPECT_EQ(converted.value("half").toDouble(), 2.5);
  EXPECT_EQ(converted.value("extra").typeId(), QMetaType::Double);
  EXPECT_TRUE(std::isnan(converted.value("extra").toDouble()));

  // The keys added in script are dropped so the remainder can be compared with the original, both
  // as a map and as JSON text.
  converted.remove("extra");
  converted.remove("half");
  EXPECT_EQ(converted, report);
  EXPECT_EQ(QJsonDocument(QJsonObject::fromVariantMap(converted)).toJson(),
            QJsonDocument(QJsonObject::fromVariantMap(report)).toJson());
}

// Exact integers up to 2^53 in magnitude turn into LongLong. 2^53+2 is still an exact double but
// lies beyond the limit, so it stays a double, as do 0.5, 1e300 and infinity. -0.0 and -3.0 turn.
TEST(ScriptValues, OnlyExactIntegersWithinTwoToTheFiftyThreeTurn) {
  struct Row {
    double number;
    bool integral;
  };
  const Row rows[] = {{9007199254740992.0, true},  {-9007199254740992.0, true}, {9007199254740994.0, false},
                      {0.5, false},                {-0.0, true},                {1e300, false},
                      {INFINITY, false},           {-3.0, true}};
  for (const Row& row : rows) {
    // Each number is wrapped in a list so the recursive walk is what reaches it.
    const QVariant converted = integralScriptNumbers(QVariant(QVariantList{row.number})).toList().first();
    EXPECT_EQ(converted.typeId() == QMetaType::LongLong, row.integral) << row.number;
    // The value never changes, only its type; a turned -0.0 still compares equal to itself as a
    // double.
    EXPECT_EQ(converted.toDouble(), row.number) << row.number;
  }
  // Variants that are not doubles, such as the text "12" or an int, keep their type.
  EXPECT_EQ(integralScriptNumbers(QVariant(QStringLiteral("12"))).typeId(), QMetaType::QString);
  EXPECT_EQ(integralScriptNumbers(QVariant(7)).typeId(), QMetaType::Int);
}
