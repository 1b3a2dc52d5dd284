// Files written by ffmpeg, inspected and edited through a real file, then checked by ffprobe, by the decoded
// audio's digest and by a chunk dump of our own.
#include <gtest/gtest.h>

#include <filesystem>

#include "caf_fixture.hpp"
#include "file_stream.hpp"
#include "support.hpp"

namespace tesk::caf::testing {
namespace {

namespace fs = std::filesystem;
using test::run_output;

// One chunk as found on disk: its four-character type, its size field read as a signed 64-bit
// value, and its raw bytes from the header to its end, so chunks can be compared byte for byte
// across an edit.
struct DumpedChunk {
  std::string type;
  std::int64_t stored_size;
  Bytes bytes;  // header and data
};

// The chunks as stored, walked without the library.
std::vector<DumpedChunk> dump(const Bytes& file) {
  std::vector<DumpedChunk> chunks;
  // Walking starts past the 8-byte file header; each chunk header is a 4-byte type followed by an
  // 8-byte big-endian size, 12 bytes in all.
  std::size_t at = 8;
  // The loop stops once fewer than 12 bytes remain, so a trailing fragment shorter than a chunk
  // header is left out of the list.
  while (at + 12 <= file.size()) {
    std::uint64_t size = 0;
    // Builds the size most significant byte first; for example, seven zero bytes followed by 0x01
    // give 1.
    for (int i = 0; i < 8; ++i) size = (size << 8) | file[at + 4 + i];
    const auto stored = static_cast<std::int64_t>(size);
    // A size with the top bit set, such as the all-ones size of a piped file (stored as -1), runs
    // to the end of the file, so that chunk is the last one recorded.
    const std::size_t end = stored < 0 ? file.size() : at + 12 + size;
    chunks.push_back({std::string(file.begin() + at, file.begin() + at + 4), stored,
                      Bytes(file.begin() + at, file.begin() + end)});
    at = end;
  }
  return chunks;
}

std::vector<DumpedChunk> without_info(std::vector<DumpedChunk> chunks) {
  // Drops every Information chunk so the rest can be compared across an edit that may insert, grow
  // or move that chunk.
  std::erase_if(chunks, [](const DumpedChunk& c) { return c.type == "info"; });
  return chunks;
}

std::vector<std::string> types(const std::vector<DumpedChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(c.type);
  return out;
}

class CafFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here shells out to both tools, so a missing tool skips the test instead of
    // failing it.
    if (!test::have_tool("ffmpeg") || !test::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  }

  // Writes one second of a lavfi sine tone with the given arguments to dir_/name and returns the
  // path. The exit status check is non-fatal, so the path comes back even after a failed run.
  fs::path make(const std::string& name, const std::string& args) {
    const fs::path out = dir_ / name;
    const std::string command = "ffmpeg -v error -y -f lavfi -i sine=duration=1 " + args + " ";
    // With pipe:1 in the arguments, ffmpeg writes to standard output and the shell redirects that
    // into the file; this is how the piped test gets its all-ones data size.
    if (args.find("pipe:1") != std::string::npos) {
      EXPECT_EQ(test::run(command + "> '" + out.string() + "'"), 0);
    } else {
      EXPECT_EQ(test::run(command + "'" + out.string() + "'"), 0);
    }
    return out;
  }

  // A null edits pointer means inspection only; the flag given to CallerStream is true exactly
  // when edits are supplied.
  static Result<json::Object> call(const fs::path& file, const json::Value* edits) {
    test::FileStream stream(file);
    EXPECT_TRUE(stream.is_open());
    stream::CallerStream caller(test::FileStream::callback, stream.context(), edits != nullptr);
    return caf_container_edit(caller, edits);
  }

  static std::string audio_md5(const fs::path& file) {
    // Hashes only the decoded audio stream, so a metadata-only edit must leave this digest
    // unchanged.
    return run_output("ffmpeg -v error -i '" + file.string() + "' -map 0:a -f md5 -");
  }

  static std::string tags(const fs::path& file) {
    // ffprobe prints one TAG:key=value line per tag; the tests search for the line with its
    // trailing newline, so a value only matches when whole.
    return run_output("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + file.string() + "'");
  }

  // Edits a copy; checks that the audio decodes the same and that only the Information chunk changed.
  fs::path edit_copy(const fs::path& original, std::string_view plan_text) {
    // The copy sits beside the original with an "edited-" prefix and replaces any earlier copy, so
    // the original stays untouched for comparison.
    const fs::path copy = dir_ / ("edited-" + original.filename().string());
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    const json::Value edits = plan(plan_text);
    auto report = call(copy, &edits);
    EXPECT_TRUE(report.ok()) << report.error();
    const std::string md5 = audio_md5(original);
    // An empty digest would make the equality below pass trivially, so a failed decode of the
    // original is caught here first.
    EXPECT_FALSE(md5.empty());
    EXPECT_EQ(audio_md5(copy), md5);
    const auto before = dump(test::read_file(original));
    const auto after = dump(test::read_file(copy));
    const auto kept = without_info(after);
    const auto expected = without_info(before);
    EXPECT_EQ(types(kept), types(expected));
    // When the chunk sequences differ, the index-by-index byte check below would pair unrelated
    // chunks, so it is skipped.
    if (types(kept) != types(expected)) return copy;
    // Every chunk except info, with header and body, must match byte for byte, so moving the data
    // or packet table must not alter their size fields or content.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].bytes, expected[i].bytes) << kept[i].type;
    return copy;
  }

  // Holds the generated files for the lifetime of one test.
  test::TempDir dir_;
};

TEST_F(CafFfmpeg, InspectionOfAnFfmpegFile) {
  const fs::path file = make("t.caf",
                             "-c:a pcm_s16be -metadata title=\"Song T\" -metadata artist=\"A, B\" -metadata date=2020 "
                             "-metadata MOOD=Happy -metadata comment=\"x,y\"");
  const Bytes before = test::read_file(file);
  auto report = call(file, nullptr);
  ASSERT_TRUE(report.ok()) << report.error();
  // Inspection alone must leave the file byte-identical.
  EXPECT_EQ(test::read_file(file), before);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *report) keys.push_back(key);
  // The report's keys are compared in order, so adding or reordering a key changes this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "format", "tagType", "fields", "multiple", "writableFields",
                                            "multiWritableFields", "customNameStyle", "reservedCustomNames", "custom",
                                            "customWritable", "customMultiple", "artwork", "artworkWritable",
                                            "artworkWarning", "raw", "warnings", "sourceReadOnly",
                                            "valueSeparator"}));
  const auto& fields = report->get("fields").as_object();
  EXPECT_EQ(fields.get("title").as_string(), "Song T");
  EXPECT_EQ(fields.get("year").as_string(), "2020");
  EXPECT_EQ(fields.get("comment").as_string(), "x,y");
  // "A, B" splits at the comma and keeps the leading space of " B"; comment is not a multi-value
  // field, so "x,y" stays whole.
  EXPECT_EQ(text(report->get("multiple").as_object().get("artist")), R"(["A"," B"])");
  EXPECT_EQ(text(report->get("multiple").as_object().get("comment")), R"(["x,y"])");
  EXPECT_EQ(report->get("writableFields").as_array().size(), 22u);
  const auto& custom = report->get("custom").as_array();
  ASSERT_EQ(custom.size(), 2u);
  EXPECT_EQ(custom[0].as_object().get("key").as_string(), "MOOD");
  EXPECT_FALSE(custom[0].as_object().get("readOnly").as_bool());
  // The encoder entry, which the command never set, appears after MOOD as a read-only custom
  // entry.
  EXPECT_EQ(custom[1].as_object().get("key").as_string(), "encoder");
  EXPECT_TRUE(custom[1].as_object().get("readOnly").as_bool());
  EXPECT_EQ(text(report->get("warnings")),
            R"(["CAF has no standard embedded-picture field; other chunks are preserved",)"
            R"("artist: comma-separated values; use Values to keep every entry"])");
}

TEST_F(CafFfmpeg, EditRewritesTheDateEntryInPlace) {
  const fs::path file = make("t.caf",
                             "-c:a pcm_s16be -metadata title=\"Song T\" -metadata artist=\"A, B\" -metadata date=2020 "
                             "-metadata MOOD=Happy -metadata comment=\"x,y\"");
  const fs::path copy = edit_copy(file, R"({"year":"2021","title":"X","__custom":{"MOOD":["Calm"]}})");
  auto reread = parse(test::read_file(copy));
  ASSERT_TRUE(reread.ok());
  const Entries entries = entries_of(*reread);
  // Six entries: title, artist, date, MOOD, comment and encoder. The edited values keep their
  // slots (title first, date third, MOOD fourth), so values are replaced in place rather than
  // appended.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"title", "X"}));
  // The year field is written to the existing date key; no separate year entry is added.
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"date", "2021"}));
  EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"MOOD", "Calm"}));
  const std::string shown = tags(copy);
  EXPECT_NE(shown.find("TAG:title=X\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("TAG:date=2021\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("TAG:MOOD=Calm\n"), std::string::npos) << shown;
  // Artist was not in the plan, so its comma-containing value must survive as stored.
  EXPECT_NE(shown.find("TAG:artist=A, B\n"), std::string::npos) << shown;
}

TEST_F(CafFfmpeg, NewInformationChunkGoesDirectlyBeforeTheAudioData) {
  const fs::path file = make("bare.caf", "-c:a pcm_s16be -fflags +bitexact -map_metadata -1");
  // Stripping the metadata leaves no Information chunk, so the edit must create one.
  ASSERT_EQ(types(dump(test::read_file(file))), (std::vector<std::string>{"desc", "chan", "data"}));
  const fs::path copy = edit_copy(file, R"({"title":"X"})");
  // The new info chunk goes between chan and data rather than at the end of the file.
  EXPECT_EQ(types(dump(test::read_file(copy))), (std::vector<std::string>{"desc", "chan", "info", "data"}));
  EXPECT_NE(tags(copy).find("TAG:title=X\n"), std::string::npos);
}

TEST_F(CafFfmpeg, PipedFileKeepsAnAudioDataSizeOfAllOnes) {
  const fs::path file = make("piped.caf", "-c:a pcm_s16be -fflags +bitexact -map_metadata -1 -f caf pipe:1");
  // A piped write leaves the data size as all ones, read here as -1; the edit must insert info and
  // still keep that marker on the last chunk.
  ASSERT_EQ(dump(test::read_file(file)).back().stored_size, -1);
  const fs::path copy = edit_copy(file, R"({"title":"X"})");
  const auto chunks = dump(test::read_file(copy));
  EXPECT_EQ(types(chunks), (std::vector<std::string>{"desc", "chan", "info", "data"}));
  EXPECT_EQ(chunks.back().stored_size, -1);
  EXPECT_NE(tags(copy).find("TAG:title=X\n"), std::string::npos);
}

TEST_F(CafFfmpeg, AlacPacketTableAfterTheAudioDataMovesIntact) {
  const fs::path file = make("alac.caf", "-c:a alac -metadata title=Old");
  ASSERT_EQ(types(dump(test::read_file(file))).back(), "pakt");
  // A 500-character title makes the Information chunk larger than ffmpeg's, so the chunks after it
  // shift; the packet table must remain last and, through edit_copy, byte-identical.
  const fs::path copy = edit_copy(file, R"({"title":")" + std::string(500, 'X') + "\"}");
  EXPECT_EQ(types(dump(test::read_file(copy))).back(), "pakt");
  EXPECT_NE(tags(copy).find("TAG:title=" + std::string(500, 'X') + "\n"), std::string::npos);
}

TEST_F(CafFfmpeg, AnUnchangedPlanOnAReadOnlyFileWritesNothing) {
  const fs::path file = make("t.caf", "-c:a pcm_s16be -metadata title=\"Song T\" -metadata artist=\"A, B\"");
  auto report = call(file, nullptr);
  ASSERT_TRUE(report.ok());
  // A plan built from the inspection report itself, so applying it should change no value.
  const json::Value edits = plan(unchanged_plan(*report));
  // Write permission is removed; the unchanged content and modification time below show that an
  // unchanged plan leads to no write at all.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Bytes before = test::read_file(file);
  const auto written_before = fs::last_write_time(file);
  auto again = call(file, &edits);
  ASSERT_TRUE(again.ok()) << again.error();
  // The no-op edit must return the same report as the plain inspection.
  EXPECT_EQ(text(*again), text(*report));
  EXPECT_EQ(test::read_file(file), before);
  EXPECT_EQ(fs::last_write_time(file), written_before);
}

}  // namespace
}  // namespace tesk::caf::testing
