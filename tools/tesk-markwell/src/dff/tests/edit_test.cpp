/*
 * Exercises dff_container_edit through a writable in-memory stream. Each test runs a JSON plan
 * over a file built by the fixtures and checks the returned report, the resulting bytes and the
 * file parsed from them. Covered are refused plans that leave bytes untouched, plans that change
 * nothing, and native-only edits. Further cases cover ID3 chunk creation, the sync, preserve and
 * remove native policies, and DST index and chapter byte offsets moved when PROP grows. Also
 * covered are the span budget, a failing write and a readback that differs from the edit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dff_test_support.hpp"
#include "id3_fixture.hpp"

namespace tesk::dff {
namespace {

using namespace tesk::test::dfffx;
using testing::inspect_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Bytes;
namespace fx = tesk::test::id3fx;

// The refusal for a native title or artist that is not one value of printable ASCII; the cases
// below show it for Unicode, DEL and a two-value title.
const char* const kNeedsAscii =
    "DFF native title/artist needs one ASCII value; explicitly preserve or remove native text before using "
    "Unicode/lists";

// The report starts as a failure, so a test that reads it without a run sees an error, not an
// empty success.
struct Edited {
  Result<json::Object> report = fail("not run");
  Bytes bytes;
};

// Runs one edit over a writable in-memory copy of the file.
Edited edit(const Bytes& file, std::string_view plan_json) {
  auto plan = json::read(plan_json);
  EXPECT_TRUE(plan.ok()) << plan_json;
  test::FakeStream fake(file);
  stream::CallerStream stream(test::FakeStream::callback, fake.context(), true);
  Edited out;
  out.report = dff_container_edit(stream, &*plan);
  out.bytes = fake.data();
  return out;
}

// The top-level chunk names in file order, or none when the bytes no longer parse.
std::vector<std::string> ids_of(const Bytes& file) {
  auto parsed = testing::parse_bytes(file);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  std::vector<std::string> ids;
  if (parsed) {
    for (const auto& c : parsed->chunks) ids.emplace_back(c.name());
  }
  return ids;
}

// A failed parse is recorded and an empty DffFile returned, so the test can go on to its other
// checks.
DffFile parsed(const Bytes& file) {
  auto result = testing::parse_bytes(file);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? *result : DffFile{};
}

// Expects "fields" to be an object holding key as a string.
const std::string& field(const json::Object& report, std::string_view key) {
  return report.get("fields").as_object().get(key).as_string();
}

// The given frames concatenated, in order, into one tag body.
Bytes tag_with(std::initializer_list<Bytes> frames) {
  Bytes body;
  for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
  return fx::tag(4, 0, body);
}

Bytes text_frame(std::string_view id, std::string_view text) { return fx::v24_frame(id, fx::latin1_text(text)); }

// The form size field is bytes 4 to 11 of the file.
Bytes form_size_of(const Bytes& file) { return Bytes(file.begin() + 4, file.begin() + 12); }

// The stored form size must equal the file size minus the 12 bytes of FORM id and size field.
void expect_form_size_matches(const Bytes& file) {
  EXPECT_EQ(form_size_of(file), be(file.size() - 12, 8));
}

struct PlanError {
  std::string plan;
  std::string error;
};

void PrintTo(const PlanError& c, std::ostream* os) { *os << c.plan; }

class RefusedPlans : public ::testing::TestWithParam<PlanError> {};

// Each refused plan must give exactly its message and leave every byte of the file as it was.
TEST_P(RefusedPlans, AnswerTheirSentenceAndLeaveTheFileAlone) {
  const Bytes file = dsd_file();
  const Edited out = edit(file, GetParam().plan);
  ASSERT_FALSE(out.report.ok());
  EXPECT_EQ(out.report.error(), GetParam().error);
  EXPECT_EQ(out.bytes, file);
}

// Covers a wrong JSON type at each level of the plan, unknown policy and field keys, bad custom
// names, and the one-ASCII-value rule for native texts.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPlans,
    ::testing::Values(PlanError{"[]", "Edits must be an object"},
                      PlanError{R"({"__dff":"sync"})", "DFF policy must be an object"},
                      PlanError{R"({"__dff":{}})", "Unknown DFF policy key"},
                      PlanError{R"({"__dff":{"native":"sync","also":1}})", "Unknown DFF policy key"},
                      PlanError{R"({"__dff":{"mode":"sync"}})", "Unknown DFF policy key"},
                      PlanError{R"({"__dff":{"native":1}})", "DFF policy needs a native action"},
                      PlanError{R"({"__dff":{"native":"keep"}})", "Unknown DFF native policy"},
                      PlanError{R"({"__values":{"comment":["x"]}})", "Unknown DFF value field"},
                      PlanError{R"({"__values":[]})", "Value edits must be objects"},
                      PlanError{R"({"__values":{"title":"x"}})", "Values must be an array"},
                      PlanError{R"({"__custom":{" MOOD":["x"]}})",
                                "Custom names must contain 1–128 characters without surrounding spaces or control "
                                "characters"},
                      PlanError{R"({"__lyrics":{}})", "Lyrics edits must be an array"},
                      PlanError{R"({"__chapters":1})", "Chapter edits must be an array"},
                      PlanError{R"({"nonsense":"x"})", "Unknown/invalid DFF field"},
                      PlanError{R"({"fields":{"title":"x"}})", "Unknown/invalid DFF field"},
                      PlanError{R"({"title":7})", "Unknown/invalid DFF field"},
                      // Every entry is checked even after one that already differs.
                      PlanError{R"({"title":"Other","album":1})", "Unknown/invalid DFF field"},
                      PlanError{R"({"title":"Ünï"})", kNeedsAscii},
                      // DEL is no printable character either.
                      PlanError{R"({"title":"A\u007f"})", kNeedsAscii}));

// Plans that match the file's current values, including an empty album where there is none, must
// return exactly the inspection report and leave the bytes unchanged.
TEST(DffEdit, PlansThatChangeNothingWriteNothing) {
  const Bytes file = dsd_file();
  auto inspection = inspect_bytes(file);
  ASSERT_TRUE(inspection.ok());
  for (const char* plan : {R"({})", R"({"__dff":{"native":"preserve"}})", R"({"__dff":{"native":"sync"}})",
                           R"({"title":"Native T","artist":"Native A","album":""})",
                           R"({"__values":{"title":["Native T"]}})"}) {
    const Edited out = edit(file, plan);
    ASSERT_TRUE(out.report.ok()) << plan << ": " << out.report.error();
    EXPECT_EQ(*out.report, *inspection) << plan;
    EXPECT_EQ(out.bytes, file) << plan;
  }
}

// On this read-only file a real change is refused with the exact-bytes message, but a title equal
// to the present one is accepted without a write.
TEST(DffEdit, ReadOnlyFilesRefuseChangesButNotNoChanges) {
  const Bytes file = form({fver(1, 6, 0, 0), prop(), diin("Native T", "Native A"), dsd(64)});
  const Edited refused = edit(file, R"({"title":"Other"})");
  ASSERT_FALSE(refused.report.ok());
  EXPECT_EQ(refused.report.error(), "DFF metadata is read only; unchanged copies preserve exact bytes");
  EXPECT_EQ(refused.bytes, file);
  const Edited same = edit(file, R"({"title":"Native T"})");
  ASSERT_TRUE(same.report.ok()) << same.report.error();
  EXPECT_EQ(same.bytes, file);
}

// An ASCII title fits in the native DIIN texts, so no ID3 chunk is added and the result equals
// what the builder makes with that title.
TEST(DffEdit, AsciiTitleOnANativeOnlyFileRewritesOnlyTheNativeContainer) {
  const Edited out = edit(dsd_file("Native T", "Native A"), R"({"title":"New Title"})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  // Byte for byte the file the builder makes with that title: no ID3 chunk, form size updated.
  EXPECT_EQ(out.bytes, dsd_file("New Title", "Native A"));
  EXPECT_EQ(out.report->get("tagType").as_string(), "DffNative");
  EXPECT_EQ(field(*out.report, "title"), "New Title");
  EXPECT_EQ(field(*out.report, "artist"), "Native A");
}

// Album has no native place, so an ID3 chunk is appended after the sound. All bytes from offset 12
// on stay equal, and the tag carries the native title and artist besides the album.
TEST(DffEdit, AlbumOnANativeOnlyFileAppendsAnId3ChunkCarryingTheNativeTexts) {
  const Bytes file = dsd_file("Native T", "Native A");
  const Edited out = edit(file, R"({"album":"An Album"})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  EXPECT_THAT(ids_of(out.bytes), ElementsAre("FVER", "PROP", "DIIN", "DSD ", "ID3 "));
  // Everything before the new chunk is unchanged but the form size.
  EXPECT_TRUE(std::equal(file.begin() + 12, file.end(), out.bytes.begin() + 12));
  expect_form_size_matches(out.bytes);
  EXPECT_EQ(out.report->get("tagType").as_string(), "Id3v2");
  EXPECT_EQ(field(*out.report, "title"), "Native T");
  EXPECT_EQ(field(*out.report, "artist"), "Native A");
  EXPECT_EQ(field(*out.report, "album"), "An Album");
  EXPECT_THAT(out.report->get("warnings").as_array(), IsEmpty());
  const DffFile after = parsed(out.bytes);
  auto walk = id3::id3_frame_walk(id3::Bytes(after.id3Payload));
  ASSERT_TRUE(walk.ok()) << walk.error();
  std::vector<std::string> frame_ids;
  for (const auto& frame : walk->frames) frame_ids.push_back(frame.id);
  EXPECT_THAT(frame_ids, ::testing::UnorderedElementsAre("TIT2", "TPE1", "TALB"));
}

// "remove" drops the DIIN chunk, and its texts live on as ID3 frames, so the report still shows
// them while nativeDff reports none present.
TEST(DffEdit, RemoveMovesTheNativeTextsIntoANewId3Chunk) {
  const Edited out = edit(dsd_file("Native T", "Native A"), R"({"__dff":{"native":"remove"}})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  EXPECT_THAT(ids_of(out.bytes), ElementsAre("FVER", "PROP", "DSD ", "ID3 "));
  expect_form_size_matches(out.bytes);
  EXPECT_EQ(field(*out.report, "title"), "Native T");
  EXPECT_EQ(field(*out.report, "artist"), "Native A");
  EXPECT_FALSE(out.report->get("nativeDff").as_object().get("present").as_bool());
}

// A Unicode title is refused under the default policy. "preserve" writes it to a new ID3 chunk,
// keeps the native title and warns about the difference. "remove" moves every native text into
// ID3.
TEST(DffEdit, UnicodeTitleFollowsThePolicy) {
  const Bytes file = dsd_file("Native T", "Native A");
  const Edited sync = edit(file, R"({"title":"Ünïcode"})");
  ASSERT_FALSE(sync.report.ok());
  EXPECT_EQ(sync.report.error(), kNeedsAscii);
  EXPECT_EQ(sync.bytes, file);

  const Edited preserve = edit(file, R"({"title":"Ünïcode","__dff":{"native":"preserve"}})");
  ASSERT_TRUE(preserve.report.ok()) << preserve.report.error();
  EXPECT_THAT(ids_of(preserve.bytes), ElementsAre("FVER", "PROP", "DIIN", "DSD ", "ID3 "));
  EXPECT_EQ(field(*preserve.report, "title"), "Ünïcode");
  EXPECT_EQ(preserve.report->get("nativeDff").as_object().get("fields").as_object().get("title").as_string(),
            "Native T");
  EXPECT_THAT(preserve.report->get("warnings").as_array(),
              ElementsAre("Native DFF title differs from primary ID3; retained for explicit review"));

  const Edited remove = edit(file, R"({"title":"Ünïcode","__dff":{"native":"remove"}})");
  ASSERT_TRUE(remove.report.ok()) << remove.report.error();
  EXPECT_THAT(ids_of(remove.bytes), ElementsAre("FVER", "PROP", "DSD ", "ID3 "));
  EXPECT_EQ(field(*remove.report, "title"), "Ünïcode");
  EXPECT_EQ(field(*remove.report, "artist"), "Native A");
}

// Syncing makes the native texts follow the tag: the title changes, and the artist, absent in the
// tag, is dropped.
TEST(DffEdit, ExplicitSyncRewritesNativeTextsToTheTag) {
  const Bytes file = form({fver(), prop(), diin("Native T", "Native A"), dsd(64),
                           id3_chunk(tag_with({text_frame("TIT2", "Tag Title")}))});
  const Edited out = edit(file, R"({"__dff":{"native":"sync"}})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  // The tag has no artist, so syncing drops DIAR; the title follows the tag.
  const DffFile after = parsed(out.bytes);
  using Pair = std::pair<std::string, std::string>;
  EXPECT_THAT(after.nativeText, ElementsAre(Pair{"title", "Tag Title"}));
  EXPECT_THAT(out.report->get("warnings").as_array(), IsEmpty());
  // The ID3 chunk is unchanged.
  EXPECT_EQ(after.id3Payload, parsed(file).id3Payload);
}

// A two-value title cannot be held natively, so sync refuses it even though its first value equals
// the native text.
TEST(DffEdit, ExplicitSyncRefusesATitleOfTwoValuesWhoseFirstIsTheNativeText) {
  const Bytes file = form({fver(), prop(), diin("A", std::nullopt), dsd(64),
                           id3_chunk(tag_with({text_frame("TIT2", std::string_view("A\0B", 3))}))});
  auto inspection = inspect_bytes(file);
  ASSERT_TRUE(inspection.ok()) << inspection.error();
  ASSERT_EQ(json::to_text(inspection->get("multiple").as_object().get("title")), R"(["A","B"])");
  const Edited out = edit(file, R"({"__dff":{"native":"sync"}})");
  ASSERT_FALSE(out.report.ok());
  EXPECT_EQ(out.report.error(), kNeedsAscii);
  EXPECT_EQ(out.bytes, file);
}

// An empty title removes only the DITI chunk; the unrelated EMID chunk stays in DIIN byte for
// byte.
TEST(DffEdit, EmptyTitleDropsOnlyTheTitleChunk) {
  Bytes diin_data = native_text("DITI", "Native T");
  const Bytes other = chunk("EMID", test::bytes_of("abc"));
  diin_data.insert(diin_data.end(), other.begin(), other.end());
  const Edited out = edit(form({fver(), prop(), chunk("DIIN", diin_data), dsd(64)}), R"({"title":""})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  EXPECT_EQ(out.bytes, form({fver(), prop(), chunk("DIIN", other), dsd(64)}));
}

// The DIIN chunk lies after the sound, so shrinking it moves nothing else and the file simply gets
// shorter.
TEST(DffEdit, NativeContainerAfterTheSoundShrinks) {
  const Bytes file = form({fver(), prop(), dsd(64), diin("A much longer native title", "Native A")});
  const Edited out = edit(file, R"({"title":"Short"})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  EXPECT_EQ(out.bytes, form({fver(), prop(), dsd(64), diin("Short", "Native A")}));
  EXPECT_LT(out.bytes.size(), file.size());
}

// Seven zero bytes after the tag inside the ID3 payload must still end the payload after the tag
// grows.
TEST(DffEdit, Id3ChunkKeepsItsZeroTail) {
  const Bytes file = form({fver(), prop(), dsd(64), id3_chunk(tag_with({text_frame("TIT2", "Old")}), Bytes(7))});
  const Edited out = edit(file, R"({"title":"New and longer"})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  const DffFile after = parsed(out.bytes);
  ASSERT_GE(after.id3Payload.size(), 7u);
  EXPECT_EQ(Bytes(after.id3Payload.end() - 7, after.id3Payload.end()), Bytes(7));
  EXPECT_EQ(field(*out.report, "title"), "New and longer");
  expect_form_size_matches(out.bytes);
}

// Like the plain DST PROP, but with extra added among its local chunks.
Bytes dst_prop_with(const Bytes& extra) {
  Bytes data = test::bytes_of("SND ");
  const Bytes locals = default_prop_locals({extra}, "DST ");
  data.insert(data.end(), locals.begin(), locals.end());
  return chunk("PROP", data);
}

// The ID3 chunk inside PROP grows, so PROP grows and the DST chunk moves. The rewritten DSTI must
// match the moved frames, as the absence of reader warnings shows, and each frame offset moves by
// exactly the file's growth.
TEST(DffEdit, GrowingTagInsidePropMovesTheDstIndex) {
  const Dst dst = Dst::frames(3);
  std::vector<Bytes> chunks{fver(), dst_prop_with(id3_chunk(tag_with({text_frame("TIT2", "T")}))), dst.chunk()};
  chunks.push_back(dst.index(offset_of(chunks, 2)));
  const Bytes file = form(chunks);
  const Edited out = edit(file, R"({"title":"A title that is a good deal longer"})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  const DffFile before = parsed(file);
  const DffFile after = parsed(out.bytes);
  // The re-read file has no warning, so its index matches the moved frames.
  EXPECT_THAT(after.warnings, IsEmpty());
  ASSERT_EQ(after.dstFrames.size(), 3u);
  const std::uint64_t growth = out.bytes.size() - file.size();
  EXPECT_GT(growth, 0u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after.dstFrames[i].dataOffset, before.dstFrames[i].dataOffset + growth);
  EXPECT_TRUE(after.id3InsideProp);
  EXPECT_EQ(out.report->get("nativeDff").as_object().get("id3Location").as_string(), "PROP");
  expect_form_size_matches(out.bytes);
}

// A CHAP frame body: element id, a zero terminator, then four 4-byte values for start time 0, end
// time 1000, start byte offset and end byte offset.
Bytes chap(std::string_view id, std::uint32_t start, std::uint32_t end) {
  Bytes body = test::bytes_of(id);
  body.push_back(0);
  for (std::uint32_t v : {0u, 1000u, start, end}) {
    const Bytes b = be(v, 4);
    body.insert(body.end(), b.begin(), b.end());
  }
  return body;
}

// A probe built with offset 0 finds where the sound data starts. Chapter values have fixed width,
// so the real file has the same layout, with the chapter pointing 10 bytes into the sound. After
// the edit it must point 10 bytes into the moved sound.
TEST(DffEdit, GrowingTagInsidePropMovesChapterByteOffsets) {
  // The sound data of this file starts at 16 + 16 (FVER) + 12 + PROP size + 12; the chapter points 10 bytes in.
  auto build = [](std::uint32_t chapter_offset) {
    const Bytes tag = tag_with({text_frame("TIT2", "T"), fx::v24_frame("CHAP", chap("ch0", chapter_offset, 0xFFFFFFFF))});
    return form({fver(), prop({fs(), chnl(), cmpr(), id3_chunk(tag)}), dsd(64)});
  };
  const DffFile probe = parsed(build(0));
  const auto sound_data = static_cast<std::uint32_t>(probe.chunks[2].offset + 12);
  const Bytes file = build(sound_data + 10);
  const Edited out = edit(file, R"({"title":"Longer title"})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  const DffFile after = parsed(out.bytes);
  const std::uint64_t moved_sound = after.chunks[2].offset + 12;
  ASSERT_GT(moved_sound, sound_data);
  const json::Array& chapters = out.report->get("chapters").as_array();
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_EQ(chapters[0].as_object().get("startOffset"), json::Value(moved_sound + 10));
}

// Offset 3 lies before the sound data, so relocating it is refused and nothing is written.
TEST(DffEdit, ChapterOffsetOutsideTheSoundRefusesTheEdit) {
  const Bytes tag = tag_with({text_frame("TIT2", "T"), fx::v24_frame("CHAP", chap("ch0", 3, 0xFFFFFFFF))});
  const Bytes file = form({fver(), prop({fs(), chnl(), cmpr(), id3_chunk(tag)}), dsd(64)});
  const Edited out = edit(file, R"({"title":"Longer title"})");
  ASSERT_FALSE(out.report.ok());
  EXPECT_EQ(out.report.error(), "DFF chapter byte offset lies outside sound payload");
  EXPECT_EQ(out.bytes, file);
}

// The filler size makes the PROP payload exactly 16777216 bytes: 4 for "SND ", the locals, the ID3
// chunk and the filler's own 12-byte header. Any growth of the title pushes the rebuilt PROP over
// the budget.
TEST(DffEdit, RebuiltPropAboveSixteenMebibytesIsRefusedBeforeWriting) {
  const Bytes tag = tag_with({text_frame("TIT2", "T")});
  const Bytes id3 = id3_chunk(tag);
  const Bytes locals = default_prop_locals();
  // PROP data: "SND ", the audio description, a filler chunk, the ID3 chunk: exactly 16 MiB.
  const std::size_t filler = 16777216 - 4 - locals.size() - id3.size() - 12;
  const Bytes file = form({fver(), prop({fs(), chnl(), cmpr(), chunk("XTRA", Bytes(filler)), id3}), dsd(64)});
  ASSERT_EQ(parsed(file).propChunk.size, 16777216u);
  const Edited out = edit(file, R"({"title":"Longer"})");
  ASSERT_FALSE(out.report.ok());
  EXPECT_EQ(out.report.error(), "DFF changed metadata exceeds the complete 16 MiB span budget");
  EXPECT_EQ(out.bytes, file);
}

// Offsets 100 and 119 lie in the first span's old range and stay put; 120 is its end and moves by
// +10. A sound chunk at 150 moves because of the span at 100, but not when the only span is at
// 200, after it.
TEST(DffRelocation, OffsetsMoveByTheSpansBehindThem) {
  const std::vector<Relocation> spans{{100, 20, 30}, {200, 10, 0}, {300, 0, 5}};
  struct Row {
    std::uint64_t offset;
    std::uint64_t moved;
  };
  for (const Row& row : {Row{0, 0}, Row{100, 100}, Row{119, 119}, Row{120, 130}, Row{205, 215}, Row{210, 210},
                         Row{300, 305}, Row{4294967291, 4294967296}}) {
    auto moved = dff_relocate_offset(spans, row.offset);
    ASSERT_TRUE(moved.ok()) << row.offset;
    EXPECT_EQ(*moved, row.moved) << row.offset;
  }
  EXPECT_EQ(dff_relocate_offset(spans, 4294967292).error(), "DFF relocated offset exceeds bounds");
  const DffChunk sound{150, 64, {'D', 'S', 'D', ' '}};
  EXPECT_TRUE(dff_sound_moves({sound}, spans));
  EXPECT_FALSE(dff_sound_moves({sound}, {{200, 10, 0}}));
}

}  // namespace
}  // namespace tesk::dff

namespace tesk::dff {
namespace {

// "remove" with another DIIN local chunk keeps DIIN holding only that chunk, whose payload size
// equals that chunk's size, while title and artist go to ID3.
TEST(DffEdit, RemoveKeepsOtherNativeLocalChunks) {
  Bytes diin_data = native_text("DITI", "Native T");
  const Bytes other = chunk("EMID", test::bytes_of("abc"));
  diin_data.insert(diin_data.end(), other.begin(), other.end());
  const Bytes artist = native_text("DIAR", "Native A");
  diin_data.insert(diin_data.end(), artist.begin(), artist.end());
  const Edited out = edit(form({fver(), prop(), chunk("DIIN", diin_data), dsd(64)}),
                          R"({"title":"Ünï","__dff":{"native":"remove"}})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  const DffFile after = parsed(out.bytes);
  EXPECT_THAT(ids_of(out.bytes), ElementsAre("FVER", "PROP", "DIIN", "DSD ", "ID3 "));
  ASSERT_TRUE(after.nativeContainer.has_value());
  EXPECT_EQ(after.nativeContainer->size, other.size());
  EXPECT_TRUE(std::search(out.bytes.begin(), out.bytes.end(), other.begin(), other.end()) != out.bytes.end());
  EXPECT_EQ(field(*out.report, "title"), "Ünï");
  EXPECT_EQ(field(*out.report, "artist"), "Native A");
}

// The XTRA chunk is built with a pad byte of 1, which makes the file read only. No call of op 1 or
// op 4, the calls counted as writes or resizes, may happen.
TEST(DffEdit, NonzeroPadMakesEveryChangeARefusalWithoutAWrite) {
  const Bytes file = form({fver(), prop(), chunk("XTRA", {1}, 1), diin("Native T", "Native A"), dsd(64)});
  test::FakeStream fake(file);
  stream::CallerStream stream(test::FakeStream::callback, fake.context(), true);
  const json::Value plan = json::Object{{"album", "Alb"}};
  auto report = dff_container_edit(stream, &plan);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "DFF metadata is read only; unchanged copies preserve exact bytes");
  for (const auto& call : fake.calls()) EXPECT_TRUE(call.op != 1 && call.op != 4) << test::show(call);
}

// The script answers -1 to every op 1 call once one op 5 call has been seen. Returning nullopt
// lets the fake handle the call as usual. So exactly one op 5 call is seen, and the edit must
// report the stream failure.
TEST(DffEdit, FailureWhileWritingTheSecondSpanIsReported) {
  // "remove" on a native-only file: the new ID3 chunk at the end is written first, then the DIIN chunk goes.
  const Bytes file = dsd_file("Native T", "Native A");
  test::FakeStream fake(file);
  int flushes = 0;
  fake.script = [&flushes](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
    if (call.op == 5) ++flushes;
    if (call.op == 1 && flushes >= 1) return -1;
    return std::nullopt;
  };
  stream::CallerStream stream(test::FakeStream::callback, fake.context(), true);
  const json::Value plan = json::Object{{"__dff", json::Object{{"native", "remove"}}}};
  auto report = dff_container_edit(stream, &plan);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "Caller stream operation failed or was cancelled");
  EXPECT_EQ(flushes, 1);
}

// Serves the bytes of a FakeStream, but once the form size has been written, every read that covers the first
// byte of the native title answers that byte altered.
struct TamperingStream {
  // The wrapped in-memory stream whose bytes are served.
  test::FakeStream fake;
  // Absolute position of the byte to alter on read.
  std::uint64_t title_byte = 0;
  // Set once the 8-byte write at offset 4, the form size, has passed; that write comes after every
  // span, so only the readback sees the altered byte.
  bool armed = false;

  // The stream position is taken before forwarding, so at is where this call began. A read of done
  // bytes from at covers the title byte when title_byte lies in [at, at + done).
  static std::int64_t callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                               std::int64_t len) {
    auto* self = static_cast<TamperingStream*>(ctx);
    const std::uint64_t at = self->fake.position();
    const std::int64_t done = test::FakeStream::callback(self->fake.context(), op, offset, buffer, len);
    if (op == 1 && at == 4 && len == 8) self->armed = true;
    if (op == 0 && self->armed && done > 0 && self->title_byte >= at &&
        self->title_byte < at + static_cast<std::uint64_t>(done)) {
      buffer[self->title_byte - at] = 'X';
    }
    return done;
  }
};

// The readback shows a title other than the "New T" just written, so the comparison with the
// expected report fails with the readback message.
TEST(DffEdit, ReadBackThatDiffersFromTheEditFails) {
  TamperingStream tampering{test::FakeStream(dsd_file("Native T", "Native A"))};
  const DffFile before = parsed(tampering.fake.data());
  // DIIN header, DITI header, the text length, then the text.
  tampering.title_byte = before.nativeContainer->offset + 12 + 12 + 4;
  stream::CallerStream stream(TamperingStream::callback, &tampering, true);
  const json::Value plan = json::Object{{"title", "New T"}};
  auto report = dff_container_edit(stream, &plan);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "DFF complete metadata/index readback failed");
}

Bytes chapter_tag(std::string_view title, std::uint32_t start, std::uint32_t end) {
  return tag_with({text_frame("TIT2", title), fx::v24_frame("CHAP", chap("ch0", start, end))});
}

// The start and end byte offsets of the first chapter (null for the "ignore" value).
std::pair<json::Value, json::Value> chapter_offsets(const json::Object& report) {
  const json::Object& record = report.get("chapters").as_array().at(0).as_object();
  return {record.get("startOffset"), record.get("endOffset")};
}

// PROP holds another local chunk and an ID3 tag whose chapter has start and end offsets inside the
// DST data. A longer album grows PROP by delta. The DST bytes, each DSTI entry, both chapter
// offsets and the form size must all follow by that same delta, while the other local chunk is
// kept.
TEST(DffEdit, GrowingPropMovesSoundIndexAndChaptersByTheSameAmount) {
  const Dst dst = Dst::frames(3);
  const Bytes other_local = chunk("XTRA", test::bytes_of("kept"));
  auto build = [&](std::uint32_t start, std::uint32_t end) {
    Bytes data = test::bytes_of("SND ");
    const Bytes locals = default_prop_locals({other_local, id3_chunk(chapter_tag("T", start, end))}, "DST ");
    data.insert(data.end(), locals.begin(), locals.end());
    std::vector<Bytes> chunks{fver(), chunk("PROP", data), dst.chunk()};
    chunks.push_back(dst.index(offset_of(chunks, 2)));
    return form(chunks);
  };
  const DffFile probe = parsed(build(0, 0));
  const auto sound_data = static_cast<std::uint32_t>(probe.chunks[2].offset + 12);
  const Bytes file = build(sound_data + 20, sound_data + 50);
  const DffFile before = parsed(file);
  const Edited out = edit(file, R"({"album":"A much longer album title"})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  const DffFile after = parsed(out.bytes);
  EXPECT_THAT(after.warnings, IsEmpty());
  const std::uint64_t delta = after.chunks[2].offset - before.chunks[2].offset;
  EXPECT_EQ(delta, after.propChunk.size - before.propChunk.size);
  ASSERT_GT(delta, 0u);
  // The DST data is byte-identical at its new place, and each index entry and chapter offset moved by delta.
  EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(before.chunks[2].offset),
                         file.begin() + static_cast<std::ptrdiff_t>(before.chunks[2].offset + before.chunks[2].extent()),
                         out.bytes.begin() + static_cast<std::ptrdiff_t>(after.chunks[2].offset)));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after.dstFrames[i].dataOffset, before.dstFrames[i].dataOffset + delta);
  const std::uint64_t index_at = after.dstIndex->data_offset();
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint64_t entry = 0;
    // Reads the first 8 bytes of entry i as a big-endian offset.
    for (std::size_t k = 0; k < 8; ++k) entry = (entry << 8) | out.bytes[index_at + 12 * i + k];
    EXPECT_EQ(entry, before.dstFrames[i].dataOffset + delta);
  }
  EXPECT_EQ(chapter_offsets(*out.report), std::make_pair(json::Value(sound_data + 20 + delta),
                                                        json::Value(sound_data + 50 + delta)));
  // The other PROP local chunks are byte-identical.
  EXPECT_TRUE(std::search(out.bytes.begin(), out.bytes.end(), other_local.begin(), other_local.end()) !=
              out.bytes.end());
  EXPECT_EQ(after.propChunks[3].name(), "XTRA");
  expect_form_size_matches(out.bytes);
}

// DIIN lies before the sound, so syncing "Old" to "Tag Title" moves the sound by 6 bytes. The ID3
// chunk itself is not edited, so the chapter rewrite adds a new ID3 span of the same size. The
// start offset moves by 6, while the end offset, left as the "ignore" value, stays null.
TEST(DffEdit, SyncingNativeTextsBeforeTheSoundRelocatesTheChapterTag) {
  auto build = [](std::uint32_t start) {
    return form({fver(), diin("Old", "Native A"), prop(), dsd(64),
                 id3_chunk(tag_with({text_frame("TIT2", "Tag Title"), text_frame("TPE1", "Native A"),
                                     fx::v24_frame("CHAP", chap("ch0", start, 0xFFFFFFFF))}))});
  };
  const auto sound_data = static_cast<std::uint32_t>(parsed(build(0)).chunks[3].offset + 12);
  const Bytes file = build(sound_data + 8);
  const DffFile before = parsed(file);
  const Edited out = edit(file, R"({"__dff":{"native":"sync"}})");
  ASSERT_TRUE(out.report.ok()) << out.report.error();
  const DffFile after = parsed(out.bytes);
  const std::uint64_t delta = after.chunks[3].offset - before.chunks[3].offset;
  EXPECT_EQ(delta, std::string_view("Tag Title").size() - std::string_view("Old").size());
  using Pair = std::pair<std::string, std::string>;
  EXPECT_THAT(after.nativeText, ElementsAre(Pair{"title", "Tag Title"}, Pair{"artist", "Native A"}));
  EXPECT_EQ(after.id3Payload.size(), before.id3Payload.size());
  EXPECT_EQ(after.id3Chunk->size, before.id3Chunk->size);
  EXPECT_EQ(chapter_offsets(*out.report), std::make_pair(json::Value(sound_data + 8 + delta), json::Value()));
  EXPECT_THAT(out.report->get("warnings").as_array(), IsEmpty());
}

}  // namespace
}  // namespace tesk::dff
