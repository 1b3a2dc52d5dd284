// Real files: WavPack from ffmpeg, Musepack from mpcenc, and built APE and TAK files run through the dispatcher's
// probe driver.
#include <gtest/gtest.h>

#include <filesystem>

#include "ape_fixture.hpp"
#include "file_stream.hpp"

namespace tesk::ape::testing {
namespace {

namespace fs = std::filesystem;

// Wraps a path in single quotes for the shell command lines built below.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs the editor on a file on disk. The file is opened read-only for an inspection (null plan)
// and read-write when a plan is given, and the same condition is handed to the caller stream. A
// plan's text is parsed to JSON first and passed by pointer; an inspection passes null.
Result<json::Object> edit_file(const fs::path& path, std::string_view type, const char* plan) {
  test::FileStream file(path, plan ? test::FileStream::Access::ReadWrite : test::FileStream::Access::ReadOnly);
  stream::CallerStream caller(test::FileStream::callback, file.context(), plan != nullptr);
  std::optional<json::Value> decoded;
  if (plan) decoded = json::read(plan).value();
  return ape_container_edit(caller, type, decoded ? &*decoded : nullptr);
}

// The item keys of a file's APEv2 tag, listed by a small python3 reader of the footer and items.
std::string python_keys(const fs::path& path) {
  // The script takes the file end, or the start of a 128-byte tail beginning with "TAG", as the
  // tag end. It reads the 32 bytes before that as the footer, checks the APETAGEX preamble and
  // unpacks version, size, count and flags as little-endian 32-bit values. It then walks the items
  // from end minus size, each one a value length, flags, a NUL-terminated key and the value.
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "e=len(d)-128 if len(d)>=128 and d[-128:-125]==b'TAG' else len(d)\n"
      "f=d[e-32:e]\n"
      "assert f[:8]==b'APETAGEX'\n"
      "v,s,n,fl=struct.unpack('<4I',f[8:24])\n"
      "p=e-s\n"
      "k=[]\n"
      "for i in range(n):\n"
      "  l,_=struct.unpack('<2I',d[p:p+8]);z=d.index(b'\\0',p+8);k.append(d[p+8:z].decode());p=z+1+l\n"
      "print(','.join(k))\n";
  test::write_file(path.parent_path() / "keys.py", script);
  // The script is written into the file's directory and run there. Trailing newlines from print
  // are stripped so the result compares as a bare comma list.
  std::string out = test::run_output("python3 " + quoted(path.parent_path() / "keys.py") + " " + quoted(path));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Returns false at the first tool that is missing.
bool have_tools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (!test::have_tool(tool)) return false;
  }
  return true;
}

TEST(ape_files, FfmpegWavPackInspectAndTitleEdit) {
  // Skips rather than fails when any tool is absent.
  if (!have_tools({"ffmpeg", "ffprobe", "python3"})) GTEST_SKIP() << "ffmpeg, ffprobe or python3 missing";
  test::TempDir dir;
  // A 0.4-second 440 Hz sine encoded as WavPack. The tagged file below appends -metadata options
  // to the same command.
  const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=0.4 -c:a wavpack ";
  const fs::path bare = dir / "bare.wv";
  ASSERT_TRUE(test::command_succeeded(make + quoted(bare)));
  auto report = edit_file(bare, "WavPack", nullptr);
  ASSERT_TRUE(report.ok()) << report.error();
  // A file that ffmpeg wrote without metadata reports every field empty. It still offers the same
  // 22 writable and 12 multi-writable fields as a synthetic empty file.
  for (const auto& [field, value] : report->get("fields").as_object()) EXPECT_EQ(value.as_string(), "") << field;
  EXPECT_EQ(report->get("writableFields").as_array().size(), 22u);
  EXPECT_EQ(report->get("multiWritableFields").as_array().size(), 12u);

  const fs::path tagged = dir / "tagged.wv";
  ASSERT_TRUE(test::command_succeeded(make + "-metadata title=Hello -metadata artist=Someone -metadata album=Disc " +
                                      quoted(tagged)));
  report = edit_file(tagged, "WavPack", nullptr);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->get("fields").as_object().get("title").as_string(), "Hello");
  EXPECT_EQ(report->get("fields").as_object().get("artist").as_string(), "Someone");
  EXPECT_EQ(report->get("fields").as_object().get("album").as_string(), "Disc");

  // A hash of the copied audio stream, taken before and after the edit, shows that the audio bytes
  // are unchanged.
  const std::string hash = "ffmpeg -nostdin -loglevel error -i " + quoted(tagged) + " -map 0:a -c:a copy -f hash -";
  const std::string before_hash = test::run_output(hash);
  const std::string before_keys = python_keys(tagged);
  // The first key ffmpeg wrote is "title", in lower case.
  ASSERT_EQ(before_keys.substr(0, 5), "title");
  // The edit replaces that item with one keyed "Title", read back here through ffprobe.
  auto edited = edit_file(tagged, "WavPack", R"({"title":"Changed title"})");
  ASSERT_TRUE(edited.ok()) << edited.error();
  EXPECT_EQ(test::run_output("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + quoted(tagged)),
            "Changed title\n");
  EXPECT_EQ(test::run_output(hash), before_hash);
  // The untouched items keep their order; title is last.
  EXPECT_EQ(python_keys(tagged), before_keys.substr(6) + ",Title");
}

TEST(ape_files, MusepackAndApeKeepTheirId3v1Tail) {
  if (!have_tools({"ffmpeg", "mpcenc"})) GTEST_SKIP() << "ffmpeg or mpcenc missing";
  test::TempDir dir;
  ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=0.5 -ac 2 " +
                                      quoted(dir / "in.wav")));
  // mpcenc turns the stereo WAV into the Musepack audio used as the first case's body.
  ASSERT_TRUE(test::command_succeeded("mpcenc --silent " + quoted(dir / "in.wav") + " " + quoted(dir / "plain.mpc")));
  const Bytes audio = test::read_file(dir / "plain.mpc");
  const Bytes tail = id3v1_tail("Kept tail");
  // Each case ends with the old tag followed by the ID3v1 tail. For the Ape case, the fixture's
  // ape_file wraps the tag and tail.
  const struct {
    const char* name;
    const char* type;
    Bytes file;
  } files[] = {
      {"song.mpc", "Mpc", cat(cat(audio, ape_tag({text("Title", "Old"), text("Album", "A")})), tail)},
      {"song.ape", "Ape", ape_file(cat(ape_tag({text("Title", "Old"), text("Album", "A")}), tail))},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const fs::path path = dir / f.name;
    test::write_file(path, f.file);
    // The edit lengthens the title and adds a custom item, so the tag grows ahead of the tail.
    auto report = edit_file(path, f.type, R"({"title":"New and longer","__custom":{"EXTRA":["x"]}})");
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(report->get("format").as_string(), f.type);
    const Bytes out = test::read_file(path);
    ASSERT_GE(out.size(), 128u);
    EXPECT_EQ(Bytes(out.end() - 128, out.end()), tail);
    // Album keeps its place, the edited Title follows it, and the new custom item comes last.
    EXPECT_EQ(list_items(out), (Items{{"Album", "A"}, {"Title", "New and longer"}, {"EXTRA", "x"}}));
    // The bytes before the old tag span the file size minus the 128-byte tail minus the old tag's
    // size, and they must reappear unchanged in the output.
    const std::size_t audio_end = f.file.size() - 128 - ape_tag({text("Title", "Old"), text("Album", "A")}).size();
    EXPECT_TRUE(std::equal(f.file.begin(), f.file.begin() + static_cast<long>(audio_end), out.begin()));
  }
  // mpcenc's file is still decoded after the edit.
  EXPECT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -i " + quoted(dir / "song.mpc") +
                                      " -f null -"));
}

#ifdef MEDIA_PROBE
// Runs the MEDIA_PROBE executable on a TAK stream that carries an APE tag and an ID3v1 tail. It
// checks the summary closing the JSON report and the bytes left on disk.
TEST(tak_probe, TitleEditThroughTheDispatcher) {
  if (!have_tools({"cmp"})) GTEST_SKIP() << "cmp missing";
  test::TempDir dir;
  const Bytes original = tak_stream(ape_tag({text("Title", "Old"), text("Mood", "Calm")}), true);
  // A TAK stream with no tag gives the offset where the tag starts, which the report must show as
  // both apeOffset and nativeAudioEnd.
  const std::size_t ape_offset = tak_stream().size();
  const fs::path path = dir / "x.tak";
  test::write_file(path, original);
  test::write_file(dir / "orig.tak", original);
  const std::string probe = std::string(MEDIA_PROBE) + " " + quoted(path);
  std::string report = test::run_output(probe + " --plan '{\"title\":\"N\"}'");
  const std::string expected_end = R"(,"apeOffset":)" + std::to_string(ape_offset) + R"(,"apeSize":)" +
                                   std::to_string(ape_tag({text("Mood", "Calm"), text("Title", "N")}).size()) +
                                   R"(,"nativeAudioEnd":)" + std::to_string(ape_offset) +
                                   R"(,"secondaryId3v1Present":true})";
  // The report has one character after its closing brace, so the expected ending is compared one
  // character before the end.
  ASSERT_GE(report.size(), expected_end.size() + 1);
  EXPECT_EQ(report.substr(report.size() - 1 - expected_end.size(), expected_end.size()), expected_end) << report;
  EXPECT_NE(report.find(R"("format":"Tak","tagType":"Ape")"), std::string::npos);
  // cmp exits with 0 when the first ape_offset bytes equal the untouched copy.
  EXPECT_EQ(test::run("cmp -s -n " + std::to_string(ape_offset) + " " + quoted(path) + " " + quoted(dir / "orig.tak")),
            0);
  const Bytes edited = test::read_file(path);
  EXPECT_EQ(Bytes(edited.end() - 128, edited.end()), id3v1_tail());

  // Down to no items: no tag bytes remain.
  report = test::run_output(probe + " --plan '{\"title\":\"\",\"__custom\":{\"Mood\":[]}}'");
  EXPECT_NE(report.find(R"("ok":false)"), std::string::npos) << report;  // Mood is reserved
  // Clearing the title leaves only Mood, so apeSize equals the size of a tag holding Mood alone.
  report = test::run_output(probe + " --plan '{\"title\":\"\"}'");
  EXPECT_NE(report.find(R"("apeSize":)" + std::to_string(ape_tag({text("Mood", "Calm")}).size())), std::string::npos);
  const Bytes only_title = tak_stream(ape_tag({text("Title", "T")}), true);
  test::write_file(path, only_title);
  // With Title as the only item, clearing it leaves no tag: apeSize is 0 and the file equals the
  // bare stream with its tail.
  report = test::run_output(probe + " --plan '{\"title\":\"\"}'");
  EXPECT_NE(report.find(R"("apeSize":0,)"), std::string::npos) << report;
  EXPECT_EQ(test::read_file(path), tak_stream({}, true));

  // A refused APE edit: the editor's sentence, no summary.
  test::write_file(path, original);
  report = test::run_output(probe + " --plan '{\"lyrics\":\"x\"}'");
  // The output is the error object alone, ended by a newline, and the file stays as it was.
  EXPECT_EQ(report, R"({"ok":false,"error":"Unknown metadata field"})" "\n");
  EXPECT_EQ(test::read_file(path), original);
}
#endif

}  // namespace
}  // namespace tesk::ape::testing
