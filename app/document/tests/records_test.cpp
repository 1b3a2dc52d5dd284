/*
 * Tests for the plain records the document passes between threads. A default FileResult reads as a
 * failure, a result keeps its payload through copy and move, a copied FileState changes
 * independently of its source, and copies of a CancelFlag share one raised state across threads
 * while a fresh flag starts lowered.
 */
#include "document/records.hpp"

#include <gtest/gtest.h>

#include <thread>

// Nothing is set, so ok is false and every payload field is empty or zero; an unfilled result
// never counts as success.
TEST(DocumentRecords, DefaultResultIsAFailureWithoutMessage) {
  const tonewright::FileResult result;
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.cancelled);
  EXPECT_FALSE(result.published);
  EXPECT_TRUE(result.error.isEmpty());
  EXPECT_TRUE(result.backupPath.isEmpty());
  EXPECT_TRUE(result.state.path.isEmpty());
  EXPECT_EQ(result.state.size, 0);
  EXPECT_EQ(result.state.id3Version, 0);
}

// ok and published are independent, so a result can be published and still not ok. Both the copy
// and the moved-to result must keep published, backupPath and the state fields.
TEST(DocumentRecords, AResultKeepsItsPayloadThroughCopyAndMove) {
  tonewright::FileResult written;
  written.published = true;
  written.error = QStringLiteral("The written file could not be read back.");
  written.backupPath = QStringLiteral("/music/.tonewright-backup-1.bak");
  written.state.path = QStringLiteral("/music/a.mp3");
  written.state.sha256 = QByteArray(32, '\x01');
  const tonewright::FileResult copy = written;
  const tonewright::FileResult moved = std::move(written);
  for (const tonewright::FileResult* result : {&copy, &moved}) {
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->published);
    EXPECT_EQ(result->backupPath, QStringLiteral("/music/.tonewright-backup-1.bak"));
    EXPECT_EQ(result->state.path, QStringLiteral("/music/a.mp3"));
    EXPECT_EQ(result->state.sha256.size(), 32);
  }
}

// Changing the copy's metadata map and lead tag bytes leaves the original's title, custom entry
// and version byte as they were.
TEST(DocumentRecords, ACopiedStateChangesAlone) {
  tonewright::FileState original;
  original.metadata.insert(QStringLiteral("title"), QStringLiteral("Song"));
  original.metadata.insert(QStringLiteral("__custom"), QVariantMap{{"MOOD", QVariantList{"calm"}}});
  original.leadTag = QByteArray("ID3\x03", 4);
  tonewright::FileState copy = original;
  copy.metadata.insert(QStringLiteral("title"), QStringLiteral("Other"));
  copy.metadata.remove(QStringLiteral("__custom"));
  copy.leadTag[3] = '\x04';
  EXPECT_EQ(original.metadata.value(QStringLiteral("title")).toString(), QStringLiteral("Song"));
  EXPECT_TRUE(original.metadata.contains(QStringLiteral("__custom")));
  EXPECT_EQ(original.leadTag, QByteArray("ID3\x03", 4));
}

// A default CancelFlag is empty: it never reports a request and raising it is ignored.
TEST(DocumentRecords, CancelFlags) {
  const CancelFlag never;
  EXPECT_FALSE(cancelRequested(never));
  raiseCancelFlag(never);  // raising an empty flag does nothing
  EXPECT_FALSE(cancelRequested(never));

  CancelFlag current = makeCancelFlag();
  const CancelFlag jobCopy = current;
  EXPECT_FALSE(cancelRequested(jobCopy));
  // Raising through a copy on another thread is seen through jobCopy, so every copy refers to one
  // shared flag.
  std::thread([current] { raiseCancelFlag(current); }).join();
  EXPECT_TRUE(cancelRequested(jobCopy));
  // The next operation gets a new flag; the old raise does not reach it.
  current = makeCancelFlag();
  EXPECT_FALSE(cancelRequested(current));
  // Reassigning current to a new flag leaves the old shared flag raised for jobCopy.
  EXPECT_TRUE(cancelRequested(jobCopy));
}
