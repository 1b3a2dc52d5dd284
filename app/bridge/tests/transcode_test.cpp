/*
 * Checks transcodeStructured against exact outputs: JSON passes through unchanged and converts to
 * GCF and back with its key order kept, and the automatic form picks whichever is shorter. Bad
 * texts, unknown formats and values GCF cannot carry exactly all come back empty.
 */
#include "bridge/markwell_bridge.hpp"

#include <gtest/gtest.h>

TEST(TranscodeStructured, WritesEachFormatOfTheSameValue) {
  const QByteArray json = R"({"title":"Song","tracks":[{"n":1,"name":"One"},{"n":2,"name":"Two"}]})";
  EXPECT_EQ(transcodeStructured(json, StructuredJson), json);
  const QByteArray gcf = transcodeStructured(json, StructuredGcf);
  EXPECT_EQ(gcf, "GCF profile=generic\ntitle=Song\n## tracks [2]{n,name}\n1|One\n2|Two\n");
  EXPECT_EQ(transcodeStructured(gcf, StructuredJson), json);
  // The automatic form is GCF only when it is shorter.
  EXPECT_EQ(transcodeStructured(json, StructuredAuto), gcf);
  EXPECT_EQ(transcodeStructured(R"({"a":1})", StructuredAuto), R"({"a":1})");
}

TEST(TranscodeStructured, RefusalsComeBackEmpty) {
  for (const QByteArray& text : {QByteArray(), QByteArray("not json"), QByteArray("{\"a\":"), QByteArray(" ")}) {
    EXPECT_TRUE(transcodeStructured(text, StructuredJson).isEmpty()) << text.constData();
  }
  // A value GCF cannot carry exactly.
  EXPECT_TRUE(transcodeStructured(R"({"a":1.0})", StructuredGcf).isEmpty());
  EXPECT_TRUE(transcodeStructured("{}", 7).isEmpty());
  // An input of that many spaces is refused as well.
  EXPECT_TRUE(transcodeStructured(QByteArray(67108865, ' '), StructuredJson).isEmpty());
}
