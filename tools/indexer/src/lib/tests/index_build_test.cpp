/*
 * Tests build_index, which takes media roots and a walk callback, numbers the tracks the walks
 * return, derives their search keys, and writes tracks.tsv, postings.tsv, keys.fst and
 * manifest.json into an output folder; it also tests PostingsAccumulator and BoundedIndexBuffer,
 * which the build uses. The IndexBuild fixture puts a map from canonical root to track records in
 * place of the file walk and records which roots are walked, so tests fix the input exactly and
 * can check how roots are handled. Results are checked by reading the index back, by comparing
 * postings with ones derived separately from track_search_keys, and by the exact text of files
 * written under a replaced clock. Each fixture test checks that the admission counter returns to
 * its starting value.
 */
#include "lib/index_build.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "lib/bounded_read.hpp"
#include "lib/progress.hpp"
#include "lib/search_keys.hpp"
#include "lib/tests/index_readback.hpp"
#include "providers/providers.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

namespace fs = std::filesystem;

// Ordinals are not set here; the expected lists assign them by position.
TrackRecord track(std::string media, std::string artist, std::string title, std::string provider = "",
                  std::string cdg = "") {
  TrackRecord record;
  record.media_path = std::move(media);
  record.cdg_path = std::move(cdg);
  record.artist = std::move(artist);
  record.title = std::move(title);
  record.provider = std::move(provider);
  return record;
}

// The keys and lists an index must hold for tracks already in ordinal order, derived key by key.
PostingRows expected_postings(const std::vector<TrackRecord>& tracks) {
  std::map<std::string, std::vector<std::uint32_t>> rows;
  for (const TrackRecord& t : tracks) {
    EXPECT_TRUE(track_search_keys({t.media_path, t.artist, t.title, t.provider}, providers::provider_catalog(),
                                  [&](std::string_view key) -> Status {
                                    if (key.size() < 2) return {};
                                    auto& list = rows[std::string(key)];
                                    if (list.empty() || list.back() != t.ordinal) list.push_back(t.ordinal);
                                    return {};
                                  })
                    .ok());
  }
  return {rows.begin(), rows.end()};
}

class IndexBuild : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::string base;
  std::map<std::string, std::vector<TrackRecord>> library;  // canonical root → what its walk hands over
  // Roots in the order the walk was called, to check canonical forms, sorting and de-duplication.
  std::vector<std::string> walked;
  std::uint64_t counter_before = 0;

  void SetUp() override {
    base = fs::canonical(tmp.path()).string();
    counter_before = process_admission_counter().load();
  }
  void TearDown() override { EXPECT_EQ(process_admission_counter().load(), counter_before); }

  // The folder is made first, so a root given to the build exists.
  std::string root(const std::string& name) {
    fs::create_directories(base + "/" + name);
    return base + "/" + name;
  }
  fs::path out() const { return fs::path(base) / "index"; }

  RootWalk walk() {
    return [this](std::string_view root, std::size_t, std::size_t, std::uint64_t,
                  ResourceAdmission&) -> Result<std::vector<TrackRecord>> {
      // A root with no library entry gives no tracks, not an error.
      walked.emplace_back(root);
      const auto found = library.find(std::string(root));
      if (found == library.end()) return std::vector<TrackRecord>{};
      return found->second;
    };
  }
  Result<BuildStats> build(const std::vector<std::string>& roots, const BuildLimits& limits = {}) {
    return build_index(roots, out().string(), walk(), limits);
  }
};

// The manifest text with the clock's number taken out.
std::string without_created(const std::string& manifest) {
  // 17 is the length of the searched prefix, two spaces plus "createdUnix": and a space; the
  // digits up to the line end are checked and replaced by N.
  const auto at = manifest.find("  \"createdUnix\": ");
  if (at == std::string::npos) return manifest;
  const auto end = manifest.find('\n', at);
  const std::string number = manifest.substr(at + 17, end - at - 17);
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
  return manifest.substr(0, at + 17) + "N" + manifest.substr(end);
}

TEST_F(IndexBuild, EmptyLibraryGivesACompleteIndex) {
  std::uint64_t now = 0;
  // Each clock reading moves 12.5 ms on; the manifest's scanMs is one such step and buildMs two.
  set_monotonic_clock([&] { return now += 12'500'000; });
  const std::string songs = root("songs");
  auto stats = build({songs});
  set_monotonic_clock(nullptr);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->tracks, 0u);
  EXPECT_EQ(stats->keys, 0u);
  EXPECT_EQ(text_of(out() / "tracks.tsv"), "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n");
  // An empty library gives a header-only track table, an empty postings file and a keys.fst
  // identical to an empty map from fst::build_map.
  EXPECT_EQ(text_of(out() / "postings.tsv"), "");
  auto empty_map = fst::build_map({});
  ASSERT_TRUE(empty_map.ok());
  EXPECT_EQ(test::read_file(out() / "keys.fst"), *empty_map);
  EXPECT_EQ(stats->index_bytes, empty_map->size());
  // mediaRoot is the first root after sorting; mediaRoots lists them all.
  const std::string expected =
      "{\n"
      "  \"schema\": \"tesk.fst-index.v1\",\n"
      "  \"companionPolicy\": \"unicode17-nfd-simple-unique-v1\",\n"
      "  \"zipMemberLimits\": {\"audioBytes\": 268435456, \"graphicsBytes\": 67108864},\n"
      "  \"mediaRoot\": \"" + songs + "\",\n"
      "  \"mediaRoots\": [\"" + songs + "\"],\n"
      "  \"tracks\": 0,\n"
      "  \"keys\": 0,\n"
      "  \"indexBytes\": " + std::to_string(empty_map->size()) + ",\n"
      "  \"scanMs\": 12.500000,\n"
      "  \"buildMs\": 25.000000,\n"
      "  \"createdUnix\": N\n"
      "}\n";
  EXPECT_EQ(without_created(text_of(out() / "manifest.json")), expected);
  EXPECT_TRUE(read_index(out()).tracks.empty());
}

TEST_F(IndexBuild, RootsAreCanonicalSortedByComponentsAndWalkedOnce) {
  const std::string plain = root("x");
  const std::string odd = root("x-\"q\\z");
  fs::create_directory_symlink(plain, base + "/link");
  // A trailing "/.", a directory link and the plain path all name x, so x is walked once.
  auto stats = build({odd, plain + "/.", base + "/link", plain});
  ASSERT_TRUE(stats.ok()) << stats.error();
  // "x" before "x-…" by components, although '-' sorts before '/' in the joined texts.
  EXPECT_EQ(walked, (std::vector<std::string>{plain, odd}));
  const std::string manifest = text_of(out() / "manifest.json");
  // The quote and backslash in the folder name are escaped in the manifest JSON; reading it back
  // gives the raw name.
  const std::string escaped = base + "/x-\\\"q\\\\z";
  EXPECT_NE(manifest.find("  \"mediaRoot\": \"" + plain + "\",\n"), std::string::npos);
  EXPECT_NE(manifest.find("  \"mediaRoots\": [\"" + plain + "\", \"" + escaped + "\"],\n"), std::string::npos);
  EXPECT_EQ(read_index(out()).manifest.as_object().get("mediaRoots").as_array()[1].as_string(), odd);
}

TEST_F(IndexBuild, TracksOfAllRootsNumberedByPathWithTheirPostings) {
  const std::string b = root("b");
  const std::string a = root("a");
  // Relative media and cdg paths are joined to their root and normalised (sub/../m.mp3 becomes
  // m.mp3); the absolute path stays as given.
  library[b] = {track("z.mp3", "Abba", "Waterloo", "SF", "z.cdg"), track("sub/../m.mp3", "Abba", "Mamma Mia")};
  library[a] = {track("q/Song.mp3", "Other", "Waterloo"), track("/elsewhere/x.mp3", "", "Solo", "SC")};
  auto stats = build({b, a});
  ASSERT_TRUE(stats.ok()) << stats.error();

  // Ordinals follow the byte order of full paths across roots: /elsewhere first, then root a, then
  // root b.
  std::vector<TrackRecord> expected = {
      track("/elsewhere/x.mp3", "", "Solo", "SC"), track(a + "/q/Song.mp3", "Other", "Waterloo"),
      track(b + "/m.mp3", "Abba", "Mamma Mia"), track(b + "/z.mp3", "Abba", "Waterloo", "SF", b + "/z.cdg")};
  for (std::uint32_t i = 0; i < expected.size(); ++i) expected[i].ordinal = i;
  const ReadBack index = read_index(out());
  ASSERT_EQ(index.tracks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(index.tracks[i].media_path, expected[i].media_path);
    EXPECT_EQ(index.tracks[i].cdg_path, expected[i].cdg_path);
    EXPECT_EQ(index.tracks[i].artist, expected[i].artist);
    EXPECT_EQ(index.tracks[i].title, expected[i].title);
    EXPECT_EQ(index.tracks[i].provider, expected[i].provider);
    EXPECT_EQ(index.tracks[i].ordinal, i);
  }
  EXPECT_EQ(index.postings, expected_postings(expected));
  EXPECT_EQ(stats->tracks, 4u);
  EXPECT_EQ(stats->keys, index.postings.size());
  // A key two tracks make lists both, ascending; a key one track makes twice lists it once.
  const auto waterloo = std::find_if(index.postings.begin(), index.postings.end(),
                                     [](const auto& row) { return row.first == "waterloo"; });
  ASSERT_NE(waterloo, index.postings.end());
  EXPECT_EQ(waterloo->second, (std::vector<std::uint32_t>{1, 3}));
  const std::string postings = text_of(out() / "postings.tsv");
  EXPECT_NE(postings.find("\nsong\t1\n"), std::string::npos);  // the stem "Song" of one track: one row, once
  // No posting row has an empty key.
  EXPECT_EQ(postings.find("\n\t"), std::string::npos);
}

TEST_F(IndexBuild, FirstOccurrenceOfAPathWins) {
  const std::string outer = root("r");
  const std::string inner = root("r/sub");
  // The second spelling of a path comes after another path of the same root; its invalid title is never looked at.
  library[outer] = {track("sub/s.mp3", "A", "Outer"), track("z.mp3", "A", "Z"),
                    track("./sub/s.mp3", "A", "Second \xFF")};
  library[inner] = {track("s.mp3", "A", "Inner"), track("t.mp3", "A", "Only inner")};
  // inner is given first, but sorting puts r before r/sub, so outer's sub/s.mp3 is seen first and
  // inner's s.mp3, the same file, is dropped; numbering by path then gives r/sub/s.mp3,
  // r/sub/t.mp3, r/z.mp3.
  auto stats = build({inner, outer});
  ASSERT_TRUE(stats.ok()) << stats.error();
  const ReadBack index = read_index(out());
  ASSERT_EQ(index.tracks.size(), 3u);
  EXPECT_EQ(index.tracks[0].title, "Outer");
  EXPECT_EQ(index.tracks[1].title, "Only inner");
  EXPECT_EQ(index.tracks[2].title, "Z");
}

// A walk that hands over a path out of order: a later repeat of an earlier path, coming after that one in path
// order, is still a repeat, and the index reads back.
TEST_F(IndexBuild, ARepeatAfterAPathOutOfOrderIsStillARepeat) {
  // b.mp3 arrives after m.mp3, so the walk is out of path order; the exact repeat and the ./m.mp3
  // spelling still count as repeats and are dropped, and their titles never reach the index.
  const std::string r = root("r");
  library[r] = {track("m.mp3", "A", "First"), track("b.mp3", "A", "Back"), track("m.mp3", "A", "Again \xFF"),
                track("./m.mp3", "A", "Spelt again"), track("z.mp3", "A", "Z")};
  auto stats = build({r});
  ASSERT_TRUE(stats.ok()) << stats.error();
  const ReadBack index = read_index(out());
  ASSERT_EQ(index.tracks.size(), 3u);
  EXPECT_EQ(index.tracks[0].title, "Back");
  EXPECT_EQ(index.tracks[1].title, "First");
  EXPECT_EQ(index.tracks[2].title, "Z");
}

TEST_F(IndexBuild, FieldsAreWrittenEscapedAndReadBack) {
  const std::string r = root("r");
  // Tab, backslash, newline and carriage return are written as \t, \\, \n and \r; reading back
  // restores the original text.
  const std::string artist = "Tab\there\\and\nlines\r";
  const std::string name = "AC\\DC - T.N.T.mp3";
  library[r] = {track(name, artist, "T.N.T.")};
  ASSERT_TRUE(build({r}).ok());
  EXPECT_EQ(text_of(out() / "tracks.tsv"),
            std::string(kTracksHeader) + "\n0\t" + r + "/AC\\\\DC - T.N.T.mp3\t\tTab\\there\\\\and\\nlines\\r\tT.N.T.\t\n");
  const ReadBack index = read_index(out());
  ASSERT_EQ(index.tracks.size(), 1u);
  EXPECT_EQ(index.tracks[0].artist, artist);
  EXPECT_EQ(index.tracks[0].media_path, r + "/" + name);
}

TEST_F(IndexBuild, Failures) {
  const std::string r = root("r");
  struct Row {
    std::vector<TrackRecord> records;
    std::string message;
  };
  // Each row gives one root's records and the error expected, empty for success. A backslash
  // counts twice once escaped: 16384 of them make 32768 bytes and pass, while 16385 make 32770
  // and, like 32769 plain letters, are refused.
  const Row rows[] = {
      {{track("a.mp3", std::string(16384, '\\'), "T")}, ""},
      {{track("a.mp3", std::string(16385, '\\'), "T")}, "index resource admission exceeded"},
      {{track("a.mp3", std::string(32769, 'a'), "T")}, "index resource admission exceeded"},
      {{track("a.mp3", "A", std::string("T\0", 2))}, "index field contains NUL"},
      {{track("a\xff.mp3", "A", "T")}, "index path is not UTF-8"},
      {{track("a.mp3", "A", "T", "", "b\xc3.cdg")}, "index path is not UTF-8"},
      {{track("", "A", "T")}, "invalid index track ordinal or media path"},
      {{track("a.mp3", "Caf\xc3", "T")}, "stream did not contain valid UTF-8"},
      // A dropped repeat is not looked at.
      {{track("a.mp3", "A", "T"), track("a.mp3", std::string(40000, 'x'), "T")}, ""},
  };
  for (const Row& row : rows) {
    library[r] = row.records;
    auto stats = build({r});
    EXPECT_EQ(stats.ok() ? std::string() : stats.error(), row.message);
  }

  // No roots, and a root that does not exist, are both refused.
  EXPECT_EQ(build({}).error(), "at least one --media-root is required");
  EXPECT_EQ(build({base + "/missing"}).error(), "No such file or directory");
  walked.clear();
  // 65 copies of one root are refused before any walk although they name one folder, so roots are
  // counted as given; 64 pass and the folder is walked once.
  EXPECT_EQ(build(std::vector<std::string>(65, r)).error(), "index resource admission exceeded");
  EXPECT_TRUE(walked.empty());
  EXPECT_TRUE(build(std::vector<std::string>(64, r)).ok());
  EXPECT_EQ(walked.size(), 1u);

  const RootWalk failing = [](std::string_view, std::size_t, std::size_t, std::uint64_t,
                              ResourceAdmission&) -> Result<std::vector<TrackRecord>> {
    return fail("the walk's own message");
  };
  // A walk's own error comes back unchanged.
  EXPECT_EQ(build_index(std::vector<std::string>{r}, out().string(), failing).error(), "the walk's own message");
  const std::string bad = root("bad\xff");
  // A root name with a byte that is not valid UTF-8 is refused.
  EXPECT_EQ(build({bad}).error(), "invalid UTF-8 root");
  test::write_file(base + "/file", "x");
  EXPECT_EQ(build({r}, {}).ok(), true);
  // An output path under a plain file fails with the operating system's message.
  EXPECT_EQ(build_index(std::vector<std::string>{r}, base + "/file/index", walk()).error(), "Not a directory");
}

// Each bound passes at its value and refuses one past it.
TEST_F(IndexBuild, LoweredLimitsPassAtTheirValueAndFailOnePast) {
  const std::string r = root("r");
  library[r] = {track("a.mp3", "Artist", "One Title"), track("b.mp3", "Artist", "Two Title")};
  std::uint64_t now = 0;
  set_monotonic_clock([&] { return now += 1'000'000; });  // timings of fixed width in every manifest
  auto full = build({r});
  ASSERT_TRUE(full.ok());
  const std::uint64_t keys_file = full->index_bytes;
  const std::uint64_t manifest = text_of(out() / "manifest.json").size();
  // Row estimates: 16 + both paths + artist + title.
  const std::uint64_t text = 2 * 16 + 2 * (r.size() + 6) + 2 * 6 + 9 + 9;
  // The build's fixed reservation plus, for each of the two tracks, twice its joined media path
  // and 384 bytes.
  const std::uint64_t reservation = kBuildReservation + 2 * (2 * (r.size() + 6) + 384);

  struct Row {
    const char* name;
    // A pointer to member, so one loop can lower each BuildLimits field in turn.
    std::uint64_t BuildLimits::*limit;
    std::uint64_t value;
  };
  const Row rows[] = {
      {"tracks", &BuildLimits::tracks, 2},
      {"track text", &BuildLimits::track_text, text},
      {"keys file", &BuildLimits::keys_file_bytes, keys_file},
      {"manifest", &BuildLimits::manifest_bytes, manifest},
      {"roots", &BuildLimits::roots, 1},
  };
  for (const Row& row : rows) {
    BuildLimits limits;
    // Every other limit keeps its default, so only this one can refuse.
    limits.*row.limit = row.value;
    EXPECT_TRUE(build({r}, limits).ok()) << row.name;
    limits.*row.limit = row.value - 1;
    auto refused = build({r}, limits);
    EXPECT_EQ(refused.ok() ? std::string() : refused.error(), "index resource admission exceeded") << row.name;
  }

  // The operation's budget: the build's own reservation and the tracks' before the key stage starts.
  BuildLimits limits;
  limits.operation_bytes = reservation + 1'000'000;
  EXPECT_TRUE(build({r}, limits).ok());
  // One byte short of the reservation is refused, and so is a budget below kBuildReservation
  // alone.
  limits.operation_bytes = reservation - 1;
  EXPECT_EQ(build({r}, limits).error(), "index resource admission exceeded");
  limits.operation_bytes = kBuildReservation - 1;
  EXPECT_EQ(build({r}, limits).error(), "index resource admission exceeded");
  set_monotonic_clock(nullptr);
}

TEST(Postings, BoundsAndRepeats) {
  std::atomic<std::uint64_t> counter{0};
  BuildLimits limits;
  limits.keys = 2;
  limits.postings = 4;
  limits.key_postings = 3;
  limits.key_bytes = 5;
  ResourceAdmission admission(counter);
  PostingsAccumulator postings(admission, limits);
  // Keys under two bytes, the empty one included, are skipped without being counted.
  EXPECT_TRUE(add_postings(postings, "", 0).ok());
  EXPECT_TRUE(add_postings(postings, "a", 0).ok());
  EXPECT_EQ(postings.keys(), 0u);
  EXPECT_TRUE(add_postings(postings, "abcde", 0).ok());
  // Six bytes is over key_bytes 5.
  EXPECT_EQ(add_postings(postings, "abcdef", 0).error(), "index resource admission exceeded");
  EXPECT_TRUE(add_postings(postings, "abcde", 0).ok());  // the same ordinal again: nothing changes
  EXPECT_EQ(postings.total_postings(), 1u);
  // What the first key and its first posting took from the counter; the next two postings of that
  // key add 16, 8 each.
  EXPECT_EQ(counter.load(), 2 * 5 + 136u);
  EXPECT_TRUE(add_postings(postings, "abcde", 1).ok());
  EXPECT_TRUE(add_postings(postings, "abcde", 2).ok());
  EXPECT_EQ(counter.load(), 2 * 5 + 136u + 16);
  EXPECT_EQ(add_postings(postings, "abcde", 3).error(), "index resource admission exceeded");  // 4th of one key
  EXPECT_TRUE(add_postings(postings, "xy", 3).ok());
  EXPECT_EQ(add_postings(postings, "zz", 4).error(), "index resource admission exceeded");  // a 3rd key
  EXPECT_EQ(add_postings(postings, "xy", 4).error(), "index resource admission exceeded");  // a 5th posting
  // 5 + 8 for abcde and its first posting, 7 for each of its two further postings, and 2 + 8 for
  // xy.
  EXPECT_EQ(postings.estimated_bytes(), (5 + 8) + 7 + 7 + (2 + 8u));
  // The rows come back ordered by key, each reached through a pointer.
  const auto rows = postings.sorted();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->first, "abcde");
  EXPECT_EQ(rows[0]->second, (std::vector<std::uint32_t>{0, 1, 2}));

  limits = BuildLimits{};
  // Room for one two-byte key with its first posting and one more posting; a third posting or a
  // new key is refused.
  limits.postings_bytes = (2 + 8) + 7;
  ResourceAdmission second(counter);
  PostingsAccumulator estimate(second, limits);
  EXPECT_TRUE(add_postings(estimate, "ab", 0).ok());
  EXPECT_TRUE(add_postings(estimate, "ab", 1).ok());
  EXPECT_EQ(add_postings(estimate, "ab", 2).error(), "index resource admission exceeded");
  EXPECT_EQ(add_postings(estimate, "cd", 2).error(), "index resource admission exceeded");

  // The second argument caps this admission at 2 * 2 + 136 bytes, which fits one two-byte key with
  // its first posting; the second posting is refused and not counted.
  ResourceAdmission tight(counter, 2 * 2 + 136);
  PostingsAccumulator reserved(tight, BuildLimits{});
  EXPECT_TRUE(add_postings(reserved, "ab", 0).ok());
  EXPECT_EQ(add_postings(reserved, "ab", 1).error(), "index resource admission exceeded");
  EXPECT_EQ(reserved.total_postings(), 1u);
}

TEST(IndexBuffer, BoundedWrites) {
  BoundedIndexBuffer buffer(10);
  const std::vector<std::uint8_t> six(6, 7);
  EXPECT_EQ(*buffer.write(six), 6u);
  // Capacity grows to what was written, 6, not to the bound of 10.
  EXPECT_EQ(buffer.bytes().capacity(), 6u);
  EXPECT_EQ(*buffer.write({}), 0u);
  // A write that would pass the bound is refused whole; the size stays at 6.
  EXPECT_EQ(buffer.write(six).error(), "index resource admission exceeded");
  EXPECT_EQ(buffer.bytes().size(), 6u);
  EXPECT_TRUE(buffer.write_all(std::span(six).first(4)).ok());
  EXPECT_EQ(buffer.bytes().size(), 10u);
  // Once the buffer is full, a write through the sink interface gives the same message.
  EXPECT_EQ(buffer.sink().write(std::span(six).first(1)).message(), "index resource admission exceeded");
}

// The old manifest goes before any table is written, so a build that fails after that leaves an index that
// does not open rather than new tables under an old manifest.
TEST_F(IndexBuild, FailedBuildIntoAnOldIndexLeavesNoManifest) {
  const std::string r = root("r");
  library[r] = {track("a.mp3", "Artist", "One Title")};
  ASSERT_TRUE(build({r}).ok());
  ASSERT_TRUE(fs::exists(out() / "manifest.json"));
  const std::string old_tracks = text_of(out() / "tracks.tsv");

  // A refusal in the key stage comes before anything is written: the old index stays whole and consistent.
  BuildLimits limits;
  limits.keys = 0;
  library[r] = {track("b.mp3", "Other", "Two Title")};
  EXPECT_EQ(build({r}, limits).error(), "index resource admission exceeded");
  EXPECT_EQ(text_of(out() / "tracks.tsv"), old_tracks);
  EXPECT_EQ(read_index(out()).tracks.size(), 1u);

  // A refusal once the tables are being written leaves no manifest.
  limits = BuildLimits{};
  // 8 bytes is too small for the keys file, so the build fails while writing the tables.
  limits.keys_file_bytes = 8;
  EXPECT_EQ(build({r}, limits).error(), "index resource admission exceeded");
  EXPECT_FALSE(fs::exists(out() / "manifest.json"));
  // tracks.tsv was already rewritten when the keys file was refused.
  EXPECT_NE(text_of(out() / "tracks.tsv"), old_tracks);
}

class BuildProgress : public IndexBuild {
 protected:
  std::vector<std::string> lines;
  std::uint64_t now = 0;
  void SetUp() override {
    IndexBuild::SetUp();
    reset_progress_for_tests();
    set_progress_writer([this](std::string_view line) { lines.emplace_back(line); });
    set_monotonic_clock([this] { return now += 60'000'000; });  // every reading 60 ms later
  }
  void TearDown() override {
    reset_progress_for_tests();
    set_progress_writer(nullptr);
    set_monotonic_clock(nullptr);
    IndexBuild::TearDown();
  }
};

TEST_F(BuildProgress, KeyStageLinesAreThrottledAndRise) {
  const std::string r = root("r");
  // Forty tracks, each taking one clock reading in the key stage.
  for (int i = 0; i < 40; ++i) library[r].push_back(track("s" + std::to_string(100 + i) + ".mp3", "A", "T"));
  ASSERT_TRUE(build({r}).ok());
  EXPECT_TRUE(lines.empty());  // the switch is off

  enable_progress();
  ASSERT_TRUE(build({r}).ok());
  ASSERT_GE(lines.size(), 5u);
  // The first line opens the key stage at 70%; the last two mark the table saves at 85 and 90.
  EXPECT_EQ(lines.front(), "PROGRESS\t{\"percent\":70,\"processed\":40,\"total\":40,\"status\":\"Building search index\"}\n");
  EXPECT_EQ(lines[lines.size() - 2],
            "PROGRESS\t{\"percent\":85,\"processed\":40,\"total\":40,\"status\":\"Saving song table\"}\n");
  EXPECT_EQ(lines.back(), "PROGRESS\t{\"percent\":90,\"processed\":40,\"total\":40,\"status\":\"Saving search index\"}\n");
  // One clock reading per track after the start: a line every fourth track (240 ms).
  ASSERT_EQ(lines.size(), 3u + 10u);
  unsigned last = 0;
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
    // Line i reports track 4i - 1, and percent rises from 70 toward 85 over the stage: track 39
    // gives 70 + 39 * 15 / 40 = 84 in integer division.
    const unsigned processed = static_cast<unsigned>(4 * i - 1);
    EXPECT_EQ(lines[i], "PROGRESS\t{\"percent\":" + std::to_string(70 + processed * 15 / 40) +
                            ",\"processed\":" + std::to_string(processed) +
                            ",\"total\":40,\"status\":\"Building search index\"}\n");
    // substr(20) skips PROGRESS, the tab and {"percent": so that stoul reads the number.
    const unsigned percent = static_cast<unsigned>(std::stoul(lines[i].substr(20)));
    EXPECT_GE(percent, last);
    last = percent;
  }
}

TEST_F(BuildProgress, AFailureEndsTheLines) {
  enable_progress();
  const std::string r = root("r");
  library[r] = {track("a.mp3", "Artist", "One Title")};
  BuildLimits limits;
  // One allowed key is too few for the track's keys, so the build fails in the key stage after
  // only its start line.
  limits.keys = 1;
  EXPECT_FALSE(build({r}, limits).ok());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "PROGRESS\t{\"percent\":70,\"processed\":1,\"total\":1,\"status\":\"Building search index\"}\n");
}

}  // namespace
}  // namespace tesk::indexer
