/*
 * Runs the MP4 item-list editor over M4A files that ffmpeg writes, and checks its report against
 * AtomicParsley's listing of the same file. make_m4a shells out to build a tagged file with a
 * cover. inspect_file loads the whole file into a FakeStream, runs ilst_container_edit with no
 * plan and keeps the stream calls, which expect_no_writes then checks. listed_atoms and tree_items
 * parse AtomicParsley's text output to get the atom order the report must match. Each test skips
 * itself when a tool it calls is not installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "file_stream.hpp"
#include "ilst_tests.hpp"

namespace tesk::ilst {
namespace {

using namespace testing;
using test::TempDir;

// An AAC M4A with the usual tags and a JPEG cover attached by ffmpeg.
bool make_m4a(const std::filesystem::path& out, const std::string& extra = "") {
  // Input 0 is a 0.3 s sine tone. Input 1 is one 32x32 red frame: -frames:v 1 keeps it as a single
  // picture, and the attached_pic disposition marks it as cover art. The extra options go just
  // before the output path, so they can add muxer flags such as -movflags, and -y lets a loop
  // overwrite the same path. Returns true only on exit status 0.
  return test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.3 -f lavfi -i color=c=red:s=32x32:d=0.1 "
                   "-frames:v 1 -map 0:a -map 1:v -c:a aac -c:v mjpeg -disposition:v attached_pic "
                   "-metadata title=T -metadata artist=A -metadata album=Al -metadata date=2020 "
                   "-metadata track=3/12 -metadata disc=1/2 -metadata genre=Rock -metadata comment=C " +
                   extra + " '" + out.string() + "'") == 0;
}

struct Probed {
  // Starts as a failure, so a Probed whose editor never ran cannot pass an ok() check.
  Result<json::Object> report = fail("not run");
  std::vector<test::Call> calls;
};

// The nullptr plan makes the editor only report. The calls are taken after it returns, so they
// cover the whole run.
Probed inspect_file(const std::filesystem::path& path) {
  FakeStream fake(test::read_file(path));
  stream::CallerStream caller(FakeStream::callback, fake.context(), false);
  Probed out;
  out.report = ilst_container_edit(caller, nullptr);
  out.calls = fake.calls();
  return out;
}

void expect_no_writes(const std::vector<test::Call>& calls) {
  // Fails for every recorded call whose op is 1, 4 or 5, and prints that call with test::show.
  for (const auto& call : calls) EXPECT_TRUE(call.op != 1 && call.op != 4 && call.op != 5) << test::show(call);
}

// The atom names AtomicParsley lists with `-t`, in its order (it prints the artwork atom last).
std::vector<std::string> listed_atoms(const std::filesystem::path& path) {
  const std::string listing = test::run_output("AtomicParsley '" + path.string() + "' -t");
  std::vector<std::string> names;
  // Each match of the marker Atom" plus a quote starts one name. The six characters of that marker
  // are skipped, and the name runs to the next quote. The search resumes one past the match.
  for (std::size_t at = listing.find("Atom \""); at != std::string::npos; at = listing.find("Atom \"", at + 1)) {
    const auto start = at + 6;
    names.push_back(listing.substr(start, listing.find('"', start) - start));
  }
  return names;
}

// The children of `ilst` in AtomicParsley's tree listing (`-T`), which follows the file.
std::vector<std::string> tree_items(const std::filesystem::path& path) {
  const std::string tree = test::run_output("AtomicParsley '" + path.string() + "' -T");
  std::vector<std::string> names;
  // Stays npos until the ilst line is seen, so atoms listed before it are ignored.
  std::size_t item_indent = std::string::npos;
  std::size_t line_start = 0;
  while (line_start < tree.size()) {
    auto line_end = tree.find('\n', line_start);
    // A last line without a newline still counts.
    if (line_end == std::string::npos) line_end = tree.size();
    const std::string line = tree.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    const auto atom = line.find("Atom ");
    if (atom == std::string::npos) continue;
    // The name runs from just after "Atom " up to the " @" on the same line.
    const std::string name = line.substr(atom + 5, line.find(" @", atom) - atom - 5);
    if (name == "ilst") {
      // Children are listed four columns deeper than their parent: with ilst's Atom at column 8,
      // its items start at column 12.
      item_indent = atom + 4;
    } else if (item_indent != std::string::npos) {
      // A line shallower than the items ends ilst's subtree. Deeper lines, such as each item's
      // data box, are skipped.
      if (atom < item_indent) break;
      if (atom == item_indent) names.push_back(name);
    }
  }
  return names;
}

TEST(mp4_ffmpeg, TaggedM4aReportsItsItemsInFileOrder) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("AtomicParsley")) GTEST_SKIP() << "ffmpeg or AtomicParsley missing";
  TempDir dir;
  const auto m4a = dir / "a.m4a";
  ASSERT_TRUE(make_m4a(m4a)) << "ffmpeg could not write M4A";
  auto probed = inspect_file(m4a);
  ASSERT_TRUE(probed.report.ok()) << probed.report.error();
  const json::Object& report = *probed.report;
  EXPECT_EQ(keys_of(report), kReportKeys);
  const auto& fields = report.get("fields").as_object();
  EXPECT_EQ(fields.get("title").as_string(), "T");
  EXPECT_EQ(fields.get("track").as_string(), "3/12");
  EXPECT_EQ(fields.get("disc").as_string(), "1/2");
  EXPECT_EQ(fields.get("year").as_string(), "2020");
  // Under multiple, the track holds only its number, 3, not 3/12.
  EXPECT_EQ(json::to_text(report.get("multiple").as_object().get("track")), R"(["3"])");
  const auto& artwork = report.get("artwork").as_array();
  ASSERT_EQ(artwork.size(), 1u);
  EXPECT_EQ(artwork[0].as_object().get("type").as_uint(), 0u);
  EXPECT_EQ(artwork[0].as_object().get("description").as_string(), "");
  EXPECT_EQ(report.get("customNameStyle").as_string(), "mp4");
  EXPECT_EQ(report.get("customNameHint").as_string(), "Name or ----:namespace:name (case sensitive)");
  std::vector<std::string> raw_keys;
  for (const auto& record : report.get("raw").as_array()) {
    const auto& object = record.as_object();
    raw_keys.push_back(object.get("key").as_string());
    // trkn holds binary numbers, so its raw record shows a placeholder instead of text and is
    // read-only.
    if (raw_keys.back() == "trkn") {
      EXPECT_EQ(object.get("value").as_string(), "[non-text]");
      EXPECT_EQ(json::to_text(object.get("dataTypes")), R"(["Reserved"])");
      EXPECT_TRUE(object.get("readOnly").as_bool());
    }
  }
  // The raw records must follow the order of the items in the file, which tree_items reads from
  // the tree listing.
  EXPECT_EQ(raw_keys, tree_items(m4a));
  std::vector<std::string> listed = raw_keys;
  // AtomicParsley's -t listing puts covr last, so it is moved there before comparing.
  std::erase(listed, "covr");
  listed.push_back("covr");
  EXPECT_EQ(listed, listed_atoms(m4a));
  expect_no_writes(probed.calls);

  // Adds a freeform atom in place with AtomicParsley, then reinspects. The custom entry must show
  // the short name as key and the full ----:namespace:name as nativeKey.
  ASSERT_EQ(test::run("AtomicParsley '" + m4a.string() +
                      "' --rDNSatom SF name=KARAOKE_PROVIDER domain=com.apple.iTunes --overWrite >/dev/null"),
            0);
  auto freeform = inspect_file(m4a);
  ASSERT_TRUE(freeform.report.ok()) << freeform.report.error();
  const auto& custom = freeform.report->get("custom").as_array();
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0].as_object().get("key").as_string(), "KARAOKE_PROVIDER");
  EXPECT_EQ(custom[0].as_object().get("nativeKey").as_string(), "----:com.apple.iTunes:KARAOKE_PROVIDER");
  EXPECT_EQ(custom[0].as_object().get("value").as_string(), "SF");
}

TEST(mp4_ffmpeg, EveryMadeM4aWalksClean) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  // Three layouts: the default, faststart (moov moved in front of the media data) and fragmented
  // with an empty moov. The walker must find ilst and report no unmodeled child data in each.
  for (const std::string extra : {"", "-movflags +faststart", "-movflags +frag_keyframe+empty_moov"}) {
    const auto m4a = dir / "w.m4a";
    ASSERT_TRUE(make_m4a(m4a, extra)) << extra;
    FakeStream fake(test::read_file(m4a));
    stream::CallerStream caller(FakeStream::callback, fake.context(), false);
    WalkState state;
    // Walks the whole file, from offset 0 to its size.
    EXPECT_TRUE(walk_mp4_boxes(caller, 0, fake.data().size(), 0, state).ok()) << extra;
    EXPECT_TRUE(state.ilst_seen) << extra;
    EXPECT_FALSE(state.unmodeled_child_data) << extra;
  }
}

TEST(mp4_ffmpeg, LocaleOnADataValueMakesTheFileReadOnly) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const auto m4a = dir / "l.m4a";
  ASSERT_TRUE(make_m4a(m4a));
  Bytes bytes = test::read_file(m4a);
  // The title's data box: "data", version 0, type 1, then the locale word, whose last byte becomes 1.
  const Bytes title_data = {'d', 'a', 't', 'a', 0, 0, 0, 1, 0, 0, 0, 0, 'T'};
  const auto at = std::search(bytes.begin(), bytes.end(), title_data.begin(), title_data.end());
  ASSERT_NE(at, bytes.end());
  // Offset 11 is the last locale byte: 0 to 3 hold "data", 4 the version, 5 to 7 the type, and 8
  // to 11 the locale.
  at[11] = 1;
  test::write_file(m4a, bytes);
  auto probed = inspect_file(m4a);
  ASSERT_TRUE(probed.report.ok()) << probed.report.error();
  auto keys = kReportKeys;
  // A localized value adds sourceReadOnly after the usual keys, empties both writable lists and
  // ends the warnings with kReadOnlyNote, while the values still read.
  keys.push_back("sourceReadOnly");
  EXPECT_EQ(keys_of(*probed.report), keys);
  EXPECT_TRUE(probed.report->get("writableFields").as_array().empty());
  EXPECT_TRUE(probed.report->get("multiWritableFields").as_array().empty());
  EXPECT_EQ(strings(probed.report->get("warnings")).back(), kReadOnlyNote);
  EXPECT_EQ(probed.report->get("fields").as_object().get("title").as_string(), "T");
  expect_no_writes(probed.calls);
}

}  // namespace
}  // namespace tesk::ilst
