// Edits: change detection over every member, the read-only refusal, the rebuilt tag written over the old one with
// the header's size and pointer following it, and the report read back from the stream.
#include <gtest/gtest.h>

#include "dsf_test_support.hpp"
#include "id3/id3.hpp"

namespace tesk::dsf {
namespace {

using namespace testing;
namespace fx = test::id3fx;

// Must equal the entry's refusal text exactly, since the tests compare error strings.
constexpr const char* kReadOnly = "DSF metadata is read only; unchanged copies preserve exact bytes";

// The header's total file size and metadata pointer, eight little-endian bytes each at offsets 12
// and 20.
std::uint64_t total_size(const Bytes& file) { return test::dsffx::le_field(file, 12, 8); }
std::uint64_t pointer(const Bytes& file) { return test::dsffx::le_field(file, 20, 8); }

// Half-open byte range [from, to).
Bytes slice(const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Runs with a null plan, so over a read-only stream; on failure it returns an empty object after
// recording the error.
json::Object inspection(const Bytes& file) {
  auto run = edit_bytes(file, nullptr);
  EXPECT_TRUE(run.report.ok()) << run.report.error();
  return run.report.ok() ? *run.report : json::Object{};
}

std::string field(const json::Object& report, const char* name) {
  const json::Value& value = report.get("fields").as_object().get(name);
  return value.is_string() ? value.as_string() : "<none>";
}

struct PlanError {
  const char* plan;
  const char* error;
};

TEST(DsfEdit, MalformedPlansAreRefusedBeforeAnyWrite) {
  const Bytes file = test::dsffx::dsf_file(tagged());
  // Every row must fail with its exact text and leave the stream untouched, though edit_bytes
  // opens it writable for a plan.
  for (const PlanError& row : {
           PlanError{"[]", "Edits must be an object"},
           PlanError{R"({"fields":{"title":"x"}})", "Unknown/invalid DSF field edit"},
           PlanError{R"({"title":7})", "Unknown/invalid DSF field edit"},
           PlanError{R"({"nonsense":"x"})", "Unknown/invalid DSF field edit"},
           PlanError{R"({"__values":"x"})", "Value edits must be objects"},
           PlanError{R"({"__custom":[]})", "Value edits must be objects"},
           PlanError{R"({"__values":{"comment":["x"]}})", "Unknown DSF value field"},
           PlanError{R"({"__values":{"title":"x"}})", "Values must be an array"},
           PlanError{R"({"__values":{"nonsense":"x"}})", "Values must be an array"},
           PlanError{R"({"__custom":{" MOOD":["x"]}})",
                     "Custom names must contain 1–128 characters without surrounding spaces or control characters"},
           PlanError{R"({"__lyrics":{}})", "Lyrics edits must be an array"},
           PlanError{R"({"__chapters":1})", "Chapter edits must be an array"},
           // Members after the first change are still checked.
           PlanError{R"({"title":"Other","album":1})", "Unknown/invalid DSF field edit"},
           PlanError{R"({"__chapterRepair":true})", "Chapter repair requires its complete approved target"},
           PlanError{R"({"__chapterRepair":true,"__chapters":[]})", "Chapter repair must be an object"},
       }) {
    SCOPED_TRACE(row.plan);
    const EditRun run = edit_bytes(file, row.plan);
    ASSERT_FALSE(run.report.ok());
    EXPECT_EQ(run.report.error(), row.error);
    EXPECT_FALSE(run.wrote);
    EXPECT_EQ(run.bytes, file);
  }
}

TEST(DsfEdit, PlansThatRestateTheReportWriteNothing) {
  const Bytes file = test::dsffx::dsf_file(tagged());
  const json::Object report = inspection(file);
  const std::string restated =
      R"({"title":"Title","artist":"Artist","__values":{"title":["Title"]},"__custom":{"MOOD":["calm"]},)"
      R"("__artwork":[],"__lyrics":[],"__chapters":[]})";
  // "{}" has no members and the restated plan repeats current values, so no member counts as a
  // change and the entry returns the inspection report unwritten.
  for (const char* plan : {"{}", restated.c_str()}) {
    SCOPED_TRACE(plan);
    const EditRun run = edit_bytes(file, plan);
    ASSERT_TRUE(run.report.ok()) << run.report.error();
    EXPECT_EQ(text(*run.report), text(report));
    EXPECT_FALSE(run.wrote);
  }
}

TEST(DsfEdit, TitleEditReplacesTheTagAndKeepsTheSoundAndTheBytesAfterIt) {
  DsfShape shape = tagged();
  // Five zero bytes after the tag count as padding, not a warning, so the file stays editable and
  // those bytes must survive the rewrite.
  shape.after = Bytes(5, 0);
  const Bytes file = test::dsffx::dsf_file(shape);
  const std::uint64_t data_end = test::dsffx::data_end(shape);
  const EditRun run = edit_bytes(file, R"({"title":"A much longer title"})");
  ASSERT_TRUE(run.report.ok()) << run.report.error();
  EXPECT_EQ(field(*run.report, "title"), "A much longer title");
  EXPECT_EQ(field(*run.report, "artist"), "Artist");

  const Bytes& out = run.bytes;
  EXPECT_EQ(total_size(out), out.size());
  // The tag is rewritten in place, so the pointer stays at the data end while the total size
  // follows the longer tag.
  EXPECT_EQ(pointer(out), data_end);
  // Bytes 0 to 28 hold the size fields and are expected to change, so the comparison starts at
  // fmt.
  EXPECT_EQ(slice(out, 28, data_end), slice(file, 28, data_end));  // fmt and the whole data chunk
  const auto walk = id3::id3_frame_walk(slice(out, data_end, out.size()));
  ASSERT_TRUE(walk.ok()) << walk.error();
  // The new tag's extent sits between the data end and the kept five bytes.
  EXPECT_EQ(out.size(), data_end + walk->extent + 5);
  EXPECT_EQ(slice(out, out.size() - 5, out.size()), Bytes(5, 0));
  // The returned report is the one the written file gives.
  EXPECT_EQ(text(*run.report), text(inspection(out)));
}

TEST(DsfEdit, WithoutPointerTheTagIsInsertedAtTheDataEnd) {
  DsfShape shape;
  const Bytes file = test::dsffx::dsf_file(shape);
  // A default shape has no tag; the reader then takes the data end, here the file end, as the
  // place to insert.
  ASSERT_EQ(pointer(file), 0u);
  const EditRun run = edit_bytes(file, R"({"title":"N"})");
  ASSERT_TRUE(run.report.ok()) << run.report.error();
  const Bytes& out = run.bytes;
  EXPECT_EQ(pointer(out), file.size());
  EXPECT_EQ(total_size(out), out.size());
  EXPECT_EQ(slice(out, 28, file.size()), slice(file, 28, file.size()));
  // The inserted tag starts right where the old file ended, with the first byte of its ID3 marker.
  EXPECT_EQ(out[file.size()], 'I');
  EXPECT_EQ(field(*run.report, "title"), "N");
  EXPECT_EQ(text(*run.report), text(inspection(out)));
}

TEST(DsfEdit, ReadOnlyFileRefusesChangesButAnswersRestatements) {
  DsfShape shape = tagged();
  // A declared total size that disagrees with the file is a reader warning, which locks the
  // metadata.
  shape.totalSize = 3;
  const Bytes file = test::dsffx::dsf_file(shape);
  // Restating a value is not a change, and the read-only refusal only follows a change, so this
  // still succeeds without writing.
  const EditRun same = edit_bytes(file, R"({"title":"Title"})");
  ASSERT_TRUE(same.report.ok()) << same.report.error();
  EXPECT_EQ(text(*same.report), text(inspection(file)));
  EXPECT_FALSE(same.wrote);
  // A chapter repair counts as a change even when it matches, so on this locked file it meets the
  // read-only refusal.
  const std::string repair = R"({"__chapterRepair":{"reviewed":true,"source":[],"remove":[],"rebuildContents":false},)"
                             R"("__chapters":[]})";
  for (const char* plan : {R"({"title":"Changed"})", R"({"__custom":{"NEW":["x"]}})", repair.c_str()}) {
    SCOPED_TRACE(plan);
    const EditRun run = edit_bytes(file, plan);
    ASSERT_FALSE(run.report.ok());
    EXPECT_EQ(run.report.error(), kReadOnly);
    EXPECT_FALSE(run.wrote);
  }
  // A v2.2 tag is locked by the report's legacy review rather than by a reader warning, and is
  // refused the same way.
  const EditRun legacy = edit_bytes(
      test::dsffx::dsf_file(tagged(fx::tag(2, 0, fx::v22_frame("TT2", fx::latin1_text("Old"))))), R"({"title":"x"})");
  ASSERT_FALSE(legacy.report.ok());
  EXPECT_EQ(legacy.report.error(), kReadOnly);
  EXPECT_FALSE(legacy.wrote);
}

// A tag holding one chapter "ch0" from 0 to 1000 ms titled "Intro".
Bytes chaptered_tag() {
  // CHAP body: the element ID with its terminator, then big-endian start 0 and end 0x3E8 (1000
  // ms), two offset fields of all ones, then a TIT2 sub-frame.
  Bytes chap = test::bytes_of("ch0");
  chap.push_back(0);
  const Bytes times = test::hex("00000000 000003E8 FFFFFFFF FFFFFFFF");
  chap.insert(chap.end(), times.begin(), times.end());
  const Bytes title = fx::v24_frame("TIT2", fx::latin1_text("Intro"));
  chap.insert(chap.end(), title.begin(), title.end());
  return fx::tag(4, 0, fx::concat({fx::v24_frame("TIT2", fx::latin1_text("Title")), fx::v24_frame("CHAP", chap)}));
}

// A repair approved to the current chapters always goes on to the rebuild, which gives the same frames: no write.
TEST(DsfEdit, RepairThatRebuildsTheSameFramesWritesNothing) {
  // small_tag has no chapters and chaptered_tag one; each plan approves and sets exactly the
  // chapters the report shows.
  for (const auto& [tag, count] : {std::pair{small_tag(), 0u}, std::pair{chaptered_tag(), 1u}}) {
    const Bytes file = test::dsffx::dsf_file(tagged(tag));
    const json::Object report = inspection(file);
    ASSERT_EQ(report.get("chapters").as_array().size(), count);
    const std::string chapters = json::to_text(report.get("chapters"));
    const std::string plan = R"({"__chapterRepair":{"reviewed":true,"source":)" + chapters +
                             R"(,"remove":[],"rebuildContents":false},"__chapters":)" + chapters + "}";
    SCOPED_TRACE(plan);
    // The rebuilt tag walks to the same frames as the old one, so the entry returns before any
    // write.
    const EditRun run = edit_bytes(file, plan.c_str());
    ASSERT_TRUE(run.report.ok()) << run.report.error();
    EXPECT_FALSE(run.wrote);
    EXPECT_EQ(text(*run.report), text(report));
  }
}

TEST(DsfEdit, LyricsAndChaptersReadBackThroughTheReport) {
  const Bytes file = test::dsffx::dsf_file(tagged());
  const char* plan =
      R"({"__lyrics":[{"kind":"plain","language":"eng","description":"d","text":"la la"}],)"
      R"("__chapters":[{"kind":"chapter","elementId":"ch0","startTime":0,"endTime":1000,"startOffset":null,)"
      R"("endOffset":null,"title":"Intro","titlePresent":true,"extraFrames":""}]})";
  const EditRun run = edit_bytes(file, plan);
  ASSERT_TRUE(run.report.ok()) << run.report.error();
  // Inspects the written bytes afresh rather than trusting the returned report, and checks the
  // untouched title and the updated total size too.
  const json::Object report = inspection(run.bytes);
  const json::Array& lyrics = report.get("lyrics").as_array();
  ASSERT_EQ(lyrics.size(), 1u);
  EXPECT_EQ(lyrics[0].as_object().get("text"), json::Value("la la"));
  const json::Array& chapters = report.get("chapters").as_array();
  ASSERT_EQ(chapters.size(), 1u) << text(report);
  EXPECT_EQ(chapters[0].as_object().get("title"), json::Value("Intro"));
  EXPECT_EQ(chapters[0].as_object().get("endTime"), json::Value(1000));
  EXPECT_EQ(field(report, "title"), "Title");
  EXPECT_EQ(total_size(run.bytes), run.bytes.size());
}

TEST(DsfEdit, ValuesAndCustomFieldsAreWritten) {
  const Bytes file = test::dsffx::dsf_file(tagged());
  // Two artist values are written as a multi-value field; the MOOD custom field is replaced, not
  // added to, so one custom record remains.
  const EditRun run = edit_bytes(file, R"({"__values":{"artist":["One","Two"]},"__custom":{"MOOD":["bright"]}})");
  ASSERT_TRUE(run.report.ok()) << run.report.error();
  const json::Object report = inspection(run.bytes);
  EXPECT_EQ(report.get("multiple").as_object().get("artist"),
            json::Value(json::Array{json::Value("One"), json::Value("Two")}));
  const json::Array& custom = report.get("custom").as_array();
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0].as_object().get("values"), json::Value(json::Array{json::Value("bright")}));
}

// The only write is the tag span and the 16 header bytes; a shrinking tag cuts the stream.
TEST(DsfEdit, WritesOnlyTheTagAndTheSizeFields) {
  // A long title shrinking to "S" makes the tag smaller; nothing follows the tag, so its new
  // length is the file end minus the data end.
  DsfShape shape = tagged(small_tag("A long title that will shrink"));
  const Bytes file = test::dsffx::dsf_file(shape);
  test::FakeStream fake(file);
  stream::CallerStream stream(FakeStream::callback, fake.context(), true);
  const json::Value plan = json::read(R"({"title":"S"})").value();
  const auto report = dsf_container_edit(stream, &plan);
  ASSERT_TRUE(report.ok()) << report.error();
  std::uint64_t written = 0;
  std::uint64_t read = 0;
  for (const auto& call : fake.calls()) {
    written += call.op == 1 ? call.len : 0;
    read += call.op == 0 ? call.len : 0;
  }
  const std::uint64_t new_tag = fake.data().size() - test::dsffx::data_end(shape);
  // The writes must be exactly the new tag plus the 16 size-field bytes.
  EXPECT_EQ(written, new_tag + 16);
  EXPECT_LT(fake.data().size(), file.size());
  EXPECT_EQ(total_size(fake.data()), fake.data().size());
  // Two inspections of header and region, and the read-back of each written span; never the sound.
  EXPECT_LT(read, 4 * (92 + file.size() - test::dsffx::data_end(shape)));
}

TEST(DsfEdit, GrowingPast4GiBIsRefusedBeforeAnyWrite) {
  // 2^20 − 1 blocks of 4096 bytes put the data end at 92 + 2^32 − 4096, leaving 4004 bytes for a
  // tag that ends exactly at 4 GiB.
  const std::uint64_t four_gib = std::uint64_t{4} << 30;
  const std::uint64_t blocks = (four_gib >> 12) - 1;
  const std::uint64_t data_end = 92 + blocks * 4096;
  DsfShape shape;
  shape.channels = 1;
  shape.samples = blocks * 32768;
  shape.blocks = 0;
  shape.pointer = data_end;
  // The declared total size matches the stream and the pointer equals the data end, so no reader
  // warning locks the file; the size limit, not the read-only refusal, must be what stops the
  // edit.
  shape.totalSize = four_gib;
  Bytes header = test::dsffx::dsf_file(shape);
  // The data chunk's size field at offset 84 is set by hand to its 12-byte header plus the sound,
  // so it agrees with the sample count.
  for (int i = 0; i < 8; ++i) header[84 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((12 + blocks * 4096) >> (8 * i));
  // A tag without padding that fills the file to exactly 4 GiB.
  const std::uint64_t tag_size = four_gib - data_end;
  const Bytes title = fx::v24_frame("TIT2", fx::latin1_text("T"));
  // The 10 is the tag header and the 11 the TPE1 frame header plus its encoding byte; the ASSERT
  // below confirms the sum.
  const Bytes filler = fx::v24_frame("TPE1", fx::latin1_text(std::string(tag_size - 10 - title.size() - 11, 'a')));
  const Bytes tag = fx::tag(4, 0, fx::concat({title, filler}));
  ASSERT_EQ(tag.size(), tag_size);

  // A sparse stream of exactly 4 GiB, the largest the reader accepts, holds only the patched
  // header and tag.
  auto fake = test::FakeStream::sparse(four_gib);
  fake.patch(0, header);
  fake.patch(data_end, tag);
  stream::CallerStream stream(FakeStream::callback, fake.context(), true);
  const json::Value plan = json::read(R"({"title":"Longer"})").value();
  const auto report = dsf_container_edit(stream, &plan);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "Edited DSF exceeds 4 GiB");
  // Ops 1 and 4 are the writes and length changes that edit_bytes counts as writing; neither may
  // occur.
  for (const auto& call : fake.calls()) EXPECT_TRUE(call.op != 1 && call.op != 4) << test::show(call);
}

TEST(DsfEdit, StreamFailureDuringTheWriteEndsTheEdit) {
  const Bytes file = test::dsffx::dsf_file(tagged());
  test::FakeStream fake(file);
  // Every write answers -1 while other calls return nullopt and run normally, so the failure comes
  // from the first replacement.
  fake.script = [](const test::Call& call, std::size_t) -> std::optional<std::int64_t> {
    if (call.op == 1) return -1;
    return std::nullopt;
  };
  stream::CallerStream stream(FakeStream::callback, fake.context(), true);
  const json::Value plan = json::read(R"({"title":"New"})").value();
  const auto report = dsf_container_edit(stream, &plan);
  ASSERT_FALSE(report.ok());
  // The stream layer's failure text is passed through unchanged.
  EXPECT_EQ(report.error(), "Caller stream operation failed or was cancelled");
}

}  // namespace
}  // namespace tesk::dsf
