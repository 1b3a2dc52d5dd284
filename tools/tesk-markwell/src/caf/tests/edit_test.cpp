/*
 * Exercises caf_container_edit through whole files. Each test builds bytes with CafBuilder and
 * runs an edit over a FakeStream. It then compares the re-parsed entries, the tail or the whole
 * written bytes against builder-made expectations. Refusals must give an exact message, make no
 * write call and leave the bytes as they were. The cases cover comma handling, entry order,
 * removal, plans that change nothing, failing streams, the size and chunk-count limits, moving
 * later chunks, and the readback after writing.
 */
#include <gtest/gtest.h>

#include "caf_fixture.hpp"

namespace tesk::caf::testing {
namespace {

// Edits bytes and returns the entries and tail of the edited file.
struct Edited {
  Entries entries;
  std::string tail;
  Bytes bytes;
  json::Object report;
};

// Failures are recorded through EXPECT rather than ending the test, so the caller still gets what
// could be read; entries and tail stay empty when the result has no Information chunk.
Edited edited(const Bytes& bytes, std::string_view plan_text) {
  EditorCall run = edit(bytes, plan_text);
  EXPECT_TRUE(run.result.ok()) << plan_text << ": " << run.result.error();
  Edited out;
  out.bytes = run.stream.data();
  if (run.result.ok()) out.report = *run.result;
  auto file = parse(out.bytes);
  EXPECT_TRUE(file.ok());
  if (file.ok() && file->information) {
    out.entries = entries_of(*file);
    out.tail = file->information->content.tail;
  }
  return out;
}

// Checks the recorded calls as well as the bytes, so a write that happened to restore the same
// bytes still fails.
void expect_refused(const Bytes& bytes, std::string_view plan_text, std::string_view message) {
  SCOPED_TRACE(plan_text);
  EditorCall run = edit(bytes, plan_text);
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error(), message);
  EXPECT_FALSE(run.wrote());
  EXPECT_EQ(run.stream.data(), bytes);
}

// Lists are joined with bare commas, so a comma inside one piece would split it on reading and is
// refused. comment is stored under the "comments" key and, as a single-value field, may hold
// commas.
TEST(CafEdit, ValueListsJoinWithCommasAndPlainTextsMayNotHoldThem) {
  const Bytes file = caf_with({{"MOOD", "x"}});
  EXPECT_EQ(edited(file, R"({"__values":{"title":["A","B"]}})").entries,
            (Entries{{"MOOD", "x"}, {"title", "A,B"}}));
  expect_refused(file, R"({"title":"A,B"})", "CAF list values cannot contain commas; commas separate native values");
  expect_refused(file, R"({"__values":{"title":["A","B,C"]}})",
                 "CAF list values cannot contain commas; commas separate native values");
  EXPECT_EQ(edited(file, R"({"comment":"p,q"})").entries, (Entries{{"MOOD", "x"}, {"comments", "p,q"}}));
}

TEST(CafEdit, ValueListBeatsThePlainTextOfTheSameField) {
  // The list for title wins, and the plain value 7, which on its own would be refused as not a
  // string, goes unchecked.
  EXPECT_EQ(edited(caf_with({}), R"({"title":7,"__values":{"title":["V"]}})").entries, (Entries{{"title", "V"}}));
}

TEST(CafEdit, ExistingEntriesKeepTheirKeyAndPlaceAndNewOnesGoLast) {
  const Bytes file = caf_with({{"date", "2020"}, {"MOOD", "Happy"}, {"title", "T"}});
  // year rewrites the existing "date" entry in place; new field entries go after the existing ones
  // and before new custom ones.
  EXPECT_EQ(edited(file, R"({"year":"2021","__custom":{"MOOD":["Calm"],"NEW":["n"]},"track":"3"})").entries,
            (Entries{{"date", "2021"}, {"MOOD", "Calm"}, {"title", "T"}, {"track number", "3"}, {"NEW", "n"}}));
  // With no date entry present, the new entry is written under the key "year".
  EXPECT_EQ(edited(caf_with({{"title", "T"}}), R"({"year":"2021"})").entries,
            (Entries{{"title", "T"}, {"year", "2021"}}));
}

TEST(CafEdit, EmptyTextRemovesAndTheLastRemovalKeepsACountOfZeroAndTheTail) {
  const Bytes file = caf_with({{"title", "T"}, {"artist", "A"}}, std::string("\0\0pad", 5));
  const Edited one = edited(file, R"({"title":""})");
  EXPECT_EQ(one.entries, (Entries{{"artist", "A"}}));
  const Edited none = edited(one.bytes, R"({"__values":{"artist":[]}})");
  EXPECT_EQ(none.entries, Entries{});
  EXPECT_EQ(none.tail, std::string("\0\0pad", 5));
  // Removing the last entry keeps an Information chunk with a count of zero and the same tail; the
  // chunk is not dropped from the file.
  const Bytes expected = CafBuilder().desc().info({}, std::string("\0\0pad", 5)).data().bytes();
  EXPECT_EQ(none.bytes, expected);
}

TEST(CafEdit, AnEmptyValueListRemovesAnEntryThatShowsNoValue) {
  // An entry whose stored text is empty shows no value, so only an empty list can remove it.
  EXPECT_EQ(edited(caf_with({{"title", ""}, {"MOOD", ""}}), R"({"__values":{"title":[]},"__custom":{"MOOD":[]}})")
                .entries,
            Entries{});
  // A plain "" equals the shown text and changes nothing.
  EditorCall run = edit(caf_with({{"title", ""}}), R"({"title":""})");
  ASSERT_TRUE(run.result.ok());
  EXPECT_FALSE(run.wrote());
}

TEST(CafEdit, TheUnchangedPlanWritesNothingEvenOnAReadOnlySource) {
  // The files are one with commas and spaces in its values, one with duplicate titles, one whose
  // header flags are 1, and one without an Information chunk.
  const std::vector<Bytes> files{
      caf_with({{"title", "Song T"}, {"artist", "A, B"}, {"date", "2020"}, {"comment", "x,y"}, {"MOOD", "Happy"}}),
      caf_with({{"title", "a"}, {"title", "b"}, {"artist", "A"}}),
      CafBuilder(1, 1).desc().info({{"title", "T"}}).data().bytes(),
      CafBuilder().desc().data().bytes(),
  };
  for (const auto& file : files) {
    EditorCall inspected = inspect(file);
    ASSERT_TRUE(inspected.result.ok());
    // Sending the report's fields back unchanged must write nothing and return the same report.
    EditorCall run = edit(file, unchanged_plan(*inspected.result));
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_FALSE(run.wrote());
    EXPECT_EQ(text(*run.result), text(*inspected.result));
    EXPECT_TRUE(edit(file, "{}").result.ok());
  }
}

TEST(CafEdit, NoChangeNeedsNoWritableStream) {
  // A caller whose file cannot be written: every write fails.
  FakeStream s(caf_with({{"title", "T"}}));
  s.script = [](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
    if (call.op == 1 || call.op == 4) return -1;
    return std::nullopt;
  };
  // The stream is opened for editing, but the script makes every write call fail.
  stream::CallerStream caller(FakeStream::callback, s.context(), true);
  const json::Value same = plan(R"({"title":"T"})");
  // The title equals the stored "T", so no write is attempted and the edit succeeds.
  EXPECT_TRUE(caf_container_edit(caller, &same).ok());
  const json::Value changed = plan(R"({"title":"X"})");
  auto refused = caf_container_edit(caller, &changed);
  ASSERT_FALSE(refused.ok());
  // A real change reaches the failing write and reports the stream's error.
  EXPECT_EQ(refused.error(), stream::kStreamFailed);
}

TEST(CafEdit, APlainValueOfAtMost4096CharactersCanBeChangedAgain) {
  std::string longest;
  for (int i = 0; i < 4096; ++i) longest += "\xC3\xA9";  // é: the limit counts characters, not bytes
  // 4096 two-byte characters make 8192 bytes, which is still within the limit.
  const Edited stored = edited(caf_with({}), R"({"comment":")" + longest + R"("})");
  EXPECT_EQ(stored.entries, (Entries{{"comments", longest}}));
  EXPECT_EQ(edited(stored.bytes, R"({"comment":""})").entries, Entries{});
  // One character more, 4097 in all, is refused with the value message.
  expect_refused(caf_with({}), R"({"comment":")" + longest + "\xC3\xA9\"}",
                 "Each value must contain 1\u20134096 characters and no NUL");
}

TEST(CafEdit, RefusalsLeaveTheFileUntouched) {
  // GAP's stored "a,,b" has an empty middle piece, which makes any custom edit of GAP fail the
  // value rule.
  const Bytes plain = caf_with({{"title", "T"}, {"GAP", "a,,b"}});
  const Bytes duplicates = caf_with({{"title", "a"}, {"title", "b"}});
  const Bytes midi = CafBuilder().desc().chunk("midi", Bytes(4, 0)).info({{"title", "T"}}).data().bytes();
  std::string many = R"({"__custom":{)";
  // Builds 129 custom names, N0 to N128, one past the limit of 128.
  for (int i = 0; i < 129; ++i) many += (i ? ",\"N" : "\"N") + std::to_string(i) + "\":[\"v\"]";
  many += "}}";
  const std::string rule = "CAF custom names need an uppercase character; reserved/private/date names are protected";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[]", "Edits must be an object"},
      {R"({"fields":{}})", "Unknown CAF edit field"},
      {R"({"Title":"x"})", "Unknown CAF edit field"},
      {R"({"__artwork":[{}]})", "CAF has no standard embedded-picture field"},
      {R"({"__artwork":{}})", "CAF has no standard embedded-picture field"},
      {R"({"__values":[]})", "__values must be an object"},
      {R"({"__custom":"x"})", "__custom must be an object"},
      {R"({"__values":{"year":["1"]}})", "Unknown CAF multiple-value field"},
      {R"({"__values":{"nope":["1"]}})", "Unknown CAF multiple-value field"},
      {R"({"__values":{"title":"x"}})", "Values must be an array"},
      {R"({"__values":{"title":[""]}})", "Each value must contain 1\u20134096 characters and no NUL"},
      {R"({"title":1})", "CAF fields must be strings"},
      {R"({"title":"a\u0000b"})", "Invalid CAF field"},
      {R"({"comment":")" + std::string(65537, 'c') + "\"}", "Invalid CAF field"},
      // A stored value that long could never be changed again.
      {R"({"comment":")" + std::string(4097, 'c') + "\"}", "Each value must contain 1\u20134096 characters and no NUL"},
      {R"({"__custom":{"mood":["x"]}})", rule},
      {R"({"__custom":{".Hidden":["x"]}})", rule},
      {R"({"__custom":{"Take date":["x"]}})", rule},
      {R"({"__custom":{"ISRC":["x"]}})", rule},
      {many, "At most 128 CAF custom edits"},
      {R"({"__custom":{"MOOD":"x"}})", "Values must be an array"},
      {R"({"__custom":{"MOOD":["a,b"]}})", "CAF list values cannot contain commas; commas separate native values"},
      {R"({"__custom":{"GAP":["c"]}})", "Each value must contain 1\u20134096 characters and no NUL"},
  };
  for (const auto& [plan_text, message] : cases) expect_refused(plain, plan_text, message);
  // The duplicated title refuses its own edit with the alias message, and the duplicates make the
  // source read only for other field and custom edits too.
  expect_refused(duplicates, R"({"title":"x"})", "Conflicting CAF aliases are read only");
  expect_refused(duplicates, R"({"artist":"x"})", "CAF source is read only");
  expect_refused(duplicates, R"({"__custom":{"MOOD":["x"]}})", "CAF source is read only");
  expect_refused(midi, R"({"bpm":"120"})", "MIDI overrides CAF key/tempo text");
  // An undecodable stored value refuses edits to its entry, for custom and field entries alike.
  expect_refused(caf_with({{"MOOD", "\xFF"}}), R"({"__custom":{"MOOD":["x"]}})",
                 "Invalid CAF UTF-8 retained read only");
  expect_refused(caf_with({{"artist", "\xFF"}}), R"({"artist":"x"})", "Invalid CAF UTF-8 retained read only");
  // An untouched field that cannot be changed never blocks the others.
  EXPECT_EQ(edited(midi, R"({"title":"X"})").entries, (Entries{{"title", "X"}}));
  EXPECT_EQ(edited(plain, R"({"album":"X"})").entries, (Entries{{"title", "T"}, {"GAP", "a,,b"}, {"album", "X"}}));
}

TEST(CafEdit, InformationPast16MiBIsRefusedAndTheLimitItselfIsWritten) {
  // Data = 4 + "BIG\0" + value + "\0" + each extra entry; the whole chunk may be 16 MiB with its header.
  const std::size_t limit = (std::size_t{16} << 20) - 12;
  // Subtracts the 4-byte count, the 5 bytes of "BIG" with its two NULs, and the 6 bytes of
  // "NEW\0v\0", so adding "v" fills the chunk exactly and "vw" goes one byte over.
  const std::size_t fill = limit - 4 - (3 + 1 + 1) - (3 + 1 + 1 + 1);
  const Bytes file = caf_with({{"BIG", std::string(fill, 'b')}});
  EditorCall fits = edit(file, R"({"__custom":{"NEW":["v"]}})");
  ASSERT_TRUE(fits.result.ok()) << fits.result.error();
  auto reread = parse(fits.stream.data());
  ASSERT_TRUE(reread.ok());
  // chunks[1] is the Information chunk, straight after the description.
  EXPECT_EQ(reread->chunks[1].size, limit);
  expect_refused(file, R"({"__custom":{"NEW":["vw"]}})", "CAF Information exceeds 16 MiB");
}

TEST(CafEdit, NewChunkGoesDirectlyBeforeTheAudioDataWhoseSizeStaysAllOnes) {
  // The audio data is the last chunk and its size is all ones; the new Information chunk must go
  // between "chan" and "data" and leave the data untouched.
  const Bytes file = CafBuilder().desc().chunk("chan", Bytes(12, 3)).data(64, true).bytes();
  const Edited out = edited(file, R"({"title":"X"})");
  const Bytes expected =
      CafBuilder().desc().chunk("chan", Bytes(12, 3)).info({{"title", "X"}}).data(64, true).bytes();
  EXPECT_EQ(out.bytes, expected);
  EXPECT_EQ(out.report.get("fields").as_object().get("title").as_string(), "X");
}

TEST(CafEdit, GrowingAndShrinkingMoveLaterChunksIntact) {
  // Uses a description with 0 bytes per packet and a pakt chunk after the audio data; both the
  // audio and the pakt chunk must move unchanged when the Information chunk grows or shrinks.
  const Bytes file = CafBuilder(1, 0).desc(44100.0, 0, 4096).info({{"title", "T"}}).data(5000).pakt(3, 9, 1, 2, 40).bytes();
  const Edited grown = edited(file, R"({"title":")" + std::string(3000, 'g') + "\"}");
  EXPECT_EQ(grown.bytes, CafBuilder(1, 0)
                             .desc(44100.0, 0, 4096)
                             .info({{"title", std::string(3000, 'g')}})
                             .data(5000)
                             .pakt(3, 9, 1, 2, 40)
                             .bytes());
  const Edited shrunk = edited(grown.bytes, R"({"title":"T"})");
  // Shrinking back to "T" restores the original file exactly.
  EXPECT_EQ(shrunk.bytes, file);
}

TEST(CafEdit, NoNewChunkInAFileThatHoldsTheMostChunks) {
  // desc, 65534 free chunks and data make 65536 chunks, and adding an Information chunk to them is
  // refused.
  CafBuilder full;
  full.desc();
  for (int i = 0; i < 65534; ++i) full.chunk("free", {});
  full.data();
  expect_refused(full.bytes(), R"({"title":"X"})", "CAF chunk count/extent exceeds bounds");
  // Replacing an existing chunk keeps the count, so it stays possible.
  CafBuilder with_info;
  with_info.desc().info({{"title", "T"}});
  for (int i = 0; i < 65533; ++i) with_info.chunk("free", {});
  with_info.data();
  EXPECT_EQ(edited(with_info.bytes(), R"({"title":"X"})").entries, (Entries{{"title", "X"}}));
}

TEST(CafEdit, AStreamThatDoesNotGiveBackTheNewEntriesFailsTheReadback) {
  // The new chunk's data is 15 bytes; the only read of that length is the re-parse's, and it is answered without
  // filling the buffer.
  FakeStream s(caf_with({{"title", "T"}}));
  s.script = [](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
    // op 0 is a read; returning 15 reports a full read without filling the buffer, so the re-parse
    // sees other bytes than the ones written.
    if (call.op == 0 && call.len == 15) return 15;
    return std::nullopt;
  };
  stream::CallerStream caller(FakeStream::callback, s.context(), true);
  // The 4-byte count plus "title\0XYZW\0" gives the 15 bytes the script waits for.
  const json::Value changed = plan(R"({"title":"XYZW"})");
  auto result = caf_container_edit(caller, &changed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Complete CAF metadata readback failed");
}

TEST(CafEdit, JoinAndSameContent) {
  EXPECT_EQ(*caf_join_values({}), "");
  // Values join with a bare comma and keep their own spaces, so " b" gives "a, b"; an empty list
  // joins to "".
  EXPECT_EQ(*caf_join_values({"a", " b"}), "a, b");
  CafInformation a{{{"k", "v"}}, ""};
  CafInformation b = a;
  EXPECT_TRUE(caf_same_content(a, b));
  // caf_same_content compares the tail as well as the entries.
  b.tail = "x";
  EXPECT_FALSE(caf_same_content(a, b));
}

}  // namespace
}  // namespace tesk::caf::testing
