// The document's own check of a custom field name, before anything reaches the tag library.
#include "document_fixture.hpp"

namespace {

const QVariantMap kCafReport = {{"customWritable", true}, {"customNameStyle", "caf"}, {"customMultiple", false}};

class DocumentCustomNames : public ::testing::Test {
 protected:
  void SetUp() override {
    jobs.openSucceeds({{"title", ""}, {"__custom", QVariantMap{}}, {"__values", QVariantMap{}}}, kCafReport);
    folder.make("a.caf");
    document.requestOpen(folder.url("a.caf"));
    ASSERT_TRUE(waitUntil([&] { return !document.busy(); }));
    ASSERT_TRUE(document.loaded());
  }
  FileFolder folder;
  ScriptedJobs jobs;
  AudioDocument document{nullptr, false};
};

}  // namespace

// U+24B6 CIRCLED LATIN CAPITAL LETTER A is upper case to the library's Unicode tables but not a letter to
// QChar::isUpper: the document, the stricter judge here, refuses it with its own sentence.
TEST_F(DocumentCustomNames, ACafNameWhoseOnlyCapitalIsCircledIsRefused) {
  const MetadataDraft before = document.fields();
  const int jobsBefore = jobs.callCount();
  SignalLog log(document);
  EXPECT_FALSE(document.setCustomValues(QStringLiteral("\u24B6lbum mood"), {QStringLiteral("calm")}));
  EXPECT_EQ(document.status(), QStringLiteral("Custom field rejected."));
  EXPECT_EQ(document.error(),
            QStringLiteral("Use an unreserved name and values supported by this format. The accepted draft was "
                           "preserved."));
  EXPECT_EQ(document.fields(), before);
  EXPECT_EQ(log.count("fieldsChanged"), 0);
  EXPECT_FALSE(document.busy());
  EXPECT_EQ(jobs.callCount(), jobsBefore);

  EXPECT_TRUE(document.setCustomValues(QStringLiteral("\u24B6lbum Mood"), {QStringLiteral("calm")}));
  EXPECT_EQ(document.status(), QStringLiteral("Metadata changes staged."));
  EXPECT_TRUE(document.error().isEmpty());
  EXPECT_EQ(document.fields().value("__custom").toMap().value(QStringLiteral("\u24B6lbum Mood")).toList(),
            QVariantList{QStringLiteral("calm")});
  EXPECT_TRUE(document.dirty());
  EXPECT_EQ(log.count("fieldsChanged"), 1);
}

TEST_F(DocumentCustomNames, CafNameRules) {
  struct Row {
    QString name;
    QVariantList values;
    bool accepted;
  };
  const Row rows[] = {
      {"mood", {"calm"}, false},
      {".Hidden", {"x"}, false},
      {"Take date", {"x"}, false},
      {"Mood", {"calm, quiet"}, false},
      {"Mood", {"calm", "quiet"}, false},  // this tag holds one value per name
      {" Mood", {"calm"}, false},
      {QStringLiteral("\u0130stanbul"), {"x"}, true},
      {QStringLiteral("\u212Aelvin"), {"x"}, true},
      {QStringLiteral("\u017Fong"), {"x"}, false},
      {QStringLiteral("\u03A3\u03BF\u03C2"), {"x"}, true},
      {"Mood", {"calm"}, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(document.setCustomValues(row.name, row.values), row.accepted) << row.name.toStdString();
  }
}
