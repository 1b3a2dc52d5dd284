// The media probe over real files: inspections never change a file (the stream refuses changes as the indexer's
// does, and the counts show none were tried), refused plans write nothing, and the driver's own options work.
#include <gtest/gtest.h>

#include <string>

#include "audio_fixtures.hpp"
#include "checks/checks.hpp"
#include "id3_fixture.hpp"
#include "lib/json.hpp"
#include "support.hpp"

namespace tesk::media {
namespace {

namespace fs = std::filesystem;

// Result of one run of the probe program. The status stays -1 only if the run never assigns it.
struct ProbeRun {
  int status = -1;
  std::string report;  // standard output without its line feed
  std::string counts;  // standard error
};

// Wraps a path or plan in single quotes so the shell keeps it as one word even when it holds
// spaces, braces or double quotes.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs MEDIA_PROBE through the shell with stdout and stderr sent to probe.out and probe.err in
// dir, then reads both back. Each call overwrites those two files, so a result is captured here
// before the next call. Options are spliced in unquoted, so callers quote their own values, as in
// "--plan '{...}'".
ProbeRun probe(const test::TempDir& dir, const fs::path& file, const std::string& options) {
  const auto out = dir / "probe.out";
  const auto err = dir / "probe.err";
  ProbeRun result;
  result.status = test::run(std::string(MEDIA_PROBE) + " " + quoted(file.string()) + " " + options + " >" +
                            quoted(out.string()) + " 2>" + quoted(err.string()));
  result.report = test::text_of(test::read_file(out));
  result.counts = test::text_of(test::read_file(err));
  // Only one trailing line feed is dropped, so reports compare exactly with error(...). The
  // inspection test also checks that no other line feed remains.
  if (!result.report.empty() && result.report.back() == '\n') result.report.pop_back();
  return result;
}

// cmp -s exits with 0 only when both files exist and match byte for byte. A difference or a
// missing file gives false.
bool same_file(const fs::path& a, const fs::path& b) {
  return test::run("cmp -s " + quoted(a.string()) + " " + quoted(b.string())) == 0;
}

// The audio files, made once for all tests of this program; the folder goes when the program ends.
const std::vector<test::AudioFixture>& audio_files() {
  // The folder is constructed before the list, so the list is destroyed first and the folder is
  // removed last, when the program exits.
  static const test::TempDir dir;
  static const std::vector<test::AudioFixture> files = test::make_audio_fixtures(dir.path());
  return files;
}

// Builds the exact text of a refusal. For example, error("X") gives {"ok":false,"error":"X"}. The
// message is inserted as it is, without JSON escaping, and every message used here has no quote or
// backslash.
std::string error(std::string_view message) { return R"({"ok":false,"error":")" + std::string(message) + "\"}"; }

// Every shared fixture, plus a file holding only each container's magic bytes, is inspected with
// operation counting. The probe must report, set its exit status from the report, and leave the
// file untouched.
TEST(MediaProbe, InspectionNeverWritesSetsLengthOrFlushes) {
  if (!test::have_tool("ffmpeg") || !test::have_tool("mpcenc")) GTEST_SKIP() << "ffmpeg or mpcenc not installed";
  test::TempDir dir;
  // A copy of the shared list, not a reference, so the magic-byte files can be appended without
  // changing the list other tests see.
  auto files = audio_files();
  ASSERT_EQ(files.size(), test::kAudioFixtureCount);
  // Each magic file is named "magic-<container>" and holds nothing but that container's signature
  // bytes.
  for (const auto& magic : test::container_magic_fixtures()) {
    const auto path = dir / ("magic-" + magic.container);
    test::write_file(path, magic.bytes);
    files.push_back({path.filename().string(), magic.container, path});
  }
  for (const auto& file : files) {
    // One "original" path is reused for every file. overwrite_existing lets each pass replace the
    // previous copy.
    const auto original = dir / "original";
    fs::copy_file(file.path, original, fs::copy_options::overwrite_existing);
    const ProbeRun run = probe(dir, file.path, "--count-ops");
    EXPECT_EQ(run.report.find('\n'), std::string::npos) << file.name;
    const auto report = json::read(run.report);
    ASSERT_TRUE(report.ok() && report->is_object()) << file.name << ": " << run.report;
    const json::Value& ok = report->as_object().get("ok");
    ASSERT_TRUE(ok.is_bool()) << file.name;
    // A report with ok true must exit with 0, and ok false with 1.
    EXPECT_EQ(run.status, ok.as_bool() ? 0 : 1) << file.name;
    // The counts text is searched with its surrounding spaces, so " write=0 " cannot match a
    // longer number such as write=01. " bytes_written=0\n" only matches the final item on the
    // line.
    EXPECT_NE(run.counts.find(" write=0 "), std::string::npos) << file.name << ": " << run.counts;
    EXPECT_NE(run.counts.find(" setlen=0 flush=0 "), std::string::npos) << file.name << ": " << run.counts;
    EXPECT_NE(run.counts.find(" bytes_written=0\n"), std::string::npos) << file.name << ": " << run.counts;
    // The bytes themselves are checked as well as the counters, so a change made outside the
    // counted stream is still caught.
    EXPECT_TRUE(same_file(file.path, original)) << file.name;
  }
}

// Plans that fail validation on shared fixtures must exit with 1 and the expected message, with no
// write and no change to the file.
TEST(MediaProbe, RefusedPlansWriteNothing) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const auto& files = audio_files();
  // A name with no fixture records a failure and returns an empty path. The non-error_code
  // fs::copy_file then throws when given that path.
  auto path_of = [&](const std::string& name) {
    for (const auto& file : files) {
      if (file.name == name) return file.path;
    }
    ADD_FAILURE() << name << " was not made";
    return fs::path();
  };
  // Each case names a fixture, a plan and the refusal it must produce. A "rating" key is not a
  // known field, and a JSON array is not an object.
  const struct {
    const char* file;
    const char* plan;
    const char* message;
  } cases[] = {
      {"tone.wav", R"({"title":"x","rating":"5"})", "Unknown metadata field"},
      {"tagged.mp3", "[]", "Edits must be an object"},
      {"bare.mp3", "[]", "Edits must be an object"},
  };
  for (const auto& c : cases) {
    const auto original = path_of(c.file);
    // The plan is applied to a copy, so the shared fixture is never edited. The original stays the
    // reference for the byte comparison.
    const auto copy = dir / (std::string("copy-") + c.file);
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    const ProbeRun run = probe(dir, copy, std::string("--count-ops --plan ") + quoted(c.plan));
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_EQ(run.report, error(c.message)) << c.file;
    EXPECT_NE(run.counts.find(" write=0 "), std::string::npos) << c.file << ": " << run.counts;
    EXPECT_NE(run.counts.find(" setlen=0 flush=0 "), std::string::npos) << c.file << ": " << run.counts;
    EXPECT_TRUE(same_file(copy, original)) << c.file;
  }
}

// Needs no external tool: the WAV is built from bytes in code, and only the driver's option
// handling is checked.
TEST(MediaProbe, DriverOptions) {
  test::TempDir dir;
  const auto wav = dir / "head.wav";
  test::write_file(wav, test::wav_head_bytes());
  const auto plan_file = dir / "plan.json";
  // The same plan as the first refused case above, so --plan-file must give the same refusal as
  // --plan.
  test::write_file(plan_file, std::string_view(R"({"title":"x","rating":"5"})"));

  EXPECT_EQ(probe(dir, wav, "--plan-file " + quoted(plan_file.string())).report, error("Unknown metadata field"));
  // rfind(prefix, 0) == 0 is a starts-with test. An I/O limit of 1 still yields a successful
  // report whose first key is customNameStyle.
  EXPECT_EQ(probe(dir, wav, "--max-io 1").report.rfind(R"({"customNameStyle":"vorbis",)", 0), 0u);
  // The first call is the size query.
  EXPECT_EQ(probe(dir, wav, "--fail-at 1").report, error("Caller stream operation failed or was cancelled"));
  // The third call is the 16-byte read, whose failure only means no magic matched; later calls fail too.
  EXPECT_EQ(probe(dir, wav, "--fail-at 3").report, error("Caller stream operation failed or was cancelled"));

  // Each malformed call exits with 2: no arguments, --plan without a value, two plans, a zero I/O
  // limit, a non-numeric --fail-at, an unknown option, and an unreadable plan file.
  for (const std::string options :
       {"", "--plan", "--plan x --plan y", "--max-io 0", "--fail-at x", "--bogus", "--plan-file /nonexistent/plan"}) {
    // The file is left out only for the empty case, so that case calls the probe with no arguments
    // at all.
    const std::string file = options.empty() ? "" : quoted(wav.string());
    const int status = test::run(std::string(MEDIA_PROBE) + " " + file + " " + options + " >/dev/null 2>&1");
    EXPECT_EQ(status, 2) << options;
  }
  // A missing input file is a driver error with status 2, kept apart from the 1 that marks a
  // refused inspection or plan.
  EXPECT_EQ(probe(dir, dir / "missing.wav", "").status, 2);
}


// ---- Files edited through their ID3v2 tag -----------------------------------------------------------------------

json::Object report_of(const ProbeRun& run) {
  // An unreadable or non-object report records a failure and returns an empty object, so the test
  // goes on with the failure noted.
  auto report = json::read(run.report);
  if (!report.ok() || !report->is_object()) {
    ADD_FAILURE() << run.report;
    return {};
  }
  return report->as_object();
}

std::string field(const json::Object& report, std::string_view name) {
  const json::Value& fields = report.get("fields");
  if (!fields.is_object() || !fields.as_object().get(name).is_string()) return "<none>";
  return fields.as_object().get(name).as_string();
}

// Has ffmpeg write 0.2 s of a lavfi sine tone. -fflags +bitexact keeps the output reproducible,
// and -y overwrites an existing file. args come just before the output path, so -f, -c:a and
// -metadata act as output options. Returns true on exit status 0.
bool make_audio(const fs::path& out, const std::string& args) {
  return test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.2 -fflags +bitexact " + args + " " +
                   quoted(out.string())) == 0;
}

// Prints the container-level tags as "TAG:key=value" lines with no section wrappers (nw=1). An
// empty result means ffprobe saw no tags.
std::string ffprobe_tags(const fs::path& file) {
  return test::run_output("ffprobe -v error -show_entries format_tags -of default=nw=1 " + quoted(file.string()));
}

// The chunks of a RIFF (little-endian sizes) or FORM (big-endian) file: id → header and body bytes.
std::vector<std::pair<std::string, test::Bytes>> chunks_of(const test::Bytes& file, bool big_endian) {
  std::vector<std::pair<std::string, test::Bytes>> out;
  // Skips the 12-byte outer header: the RIFF or FORM id, its size, and the form type.
  std::size_t at = 12;
  // Walks while a full 8-byte chunk header (id and size) still fits in the file.
  while (at + 8 <= file.size()) {
    std::uint32_t size = 0;
    // Assembles the 32-bit size in the chosen byte order. For example, bytes 10 00 00 00 give 16
    // when little-endian and 268,435,456 when big-endian.
    for (int i = 0; i < 4; ++i) size |= std::uint32_t{file[at + 4 + i]} << (big_endian ? 24 - 8 * i : 8 * i);
    // A chunk claiming more bytes than remain is clamped to the end of the file, so the entry is
    // short instead of reading past the buffer.
    const std::size_t end = std::min(file.size(), at + 8 + size);
    // Each entry holds its 8-byte header as well as its body, so comparing entries also compares
    // the sizes.
    out.emplace_back(std::string(file.begin() + at, file.begin() + at + 4), test::Bytes(file.begin() + at, file.begin() + end));
    // Odd-sized chunks are followed by one pad byte. For example, a size-5 chunk at 12 puts the
    // next header at 12 + 8 + 5 + 1 = 26.
    at += 8 + size + (size & 1);
  }
  return out;
}

// Returns the first chunk with that id, or null. The pointer stays valid only while the vector
// passed in lives.
const test::Bytes* chunk(const std::vector<std::pair<std::string, test::Bytes>>& chunks, std::string_view id) {
  for (const auto& [name, bytes] : chunks) {
    if (name == id) return &bytes;
  }
  return nullptr;
}

// Each named chunk is in both files, byte for byte the same.
void expect_same_chunks(const test::Bytes& before, const test::Bytes& after, bool big_endian,
                        std::initializer_list<const char*> ids) {
  // An ASSERT here returns only from this helper, so a missing chunk stops the checks for the
  // remaining ids but not the calling test.
  const auto old_chunks = chunks_of(before, big_endian);
  const auto new_chunks = chunks_of(after, big_endian);
  for (const char* id : ids) {
    ASSERT_NE(chunk(old_chunks, id), nullptr) << id;
    ASSERT_NE(chunk(new_chunks, id), nullptr) << id;
    EXPECT_EQ(*chunk(old_chunks, id), *chunk(new_chunks, id)) << id;
  }
}

bool contains(const test::Bytes& haystack, const test::Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// An unchanged file means three things: the counts show no write, no length change and no flush,
// and the bytes still match the saved original.
void expect_no_change(const ProbeRun& run, const fs::path& copy, const fs::path& original, const std::string& what) {
  EXPECT_NE(run.counts.find(" write=0 "), std::string::npos) << what << ": " << run.counts;
  EXPECT_NE(run.counts.find(" setlen=0 flush=0 "), std::string::npos) << what << ": " << run.counts;
  EXPECT_TRUE(same_file(copy, original)) << what;
}

// ffmpeg puts WAV metadata in a LIST INFO chunk, yet the report presents it with the ID3v2 tag
// type, key set and writable fields.
TEST(GenericPath, WavWithOnlyAnInfoChunkReportsItThroughTheId3Keys) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const auto wav = dir / "info.wav";
  ASSERT_TRUE(make_audio(wav, "-metadata title=T -metadata artist=A"));
  const auto report = report_of(probe(dir, wav, ""));
  std::vector<std::string> keys;
  // Keys are collected in report order, so the expected list also pins the order the probe emits
  // them.
  for (const auto& [key, value] : report) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"customNameStyle", "reservedCustomNames", "custom", "customWritable",
                                            "customMultiple", "multiWritableFields", "ok", "fields", "artwork", "raw",
                                            "multiple", "warnings", "format", "tagType", "artworkWritable",
                                            "writableFields"}));
  EXPECT_EQ(field(report, "title"), "T");
  EXPECT_EQ(report.get("format").as_string(), "Wav");
  EXPECT_EQ(report.get("tagType").as_string(), "Id3v2");
  EXPECT_EQ(report.get("writableFields").as_array().size(), 22u);
  EXPECT_TRUE(report.get("multiWritableFields").as_array().empty());
  EXPECT_FALSE(report.get("customWritable").as_bool());
  std::vector<std::string> raw_keys;
  // Raw entries are sorted because only their key names are asserted, not their order.
  for (const auto& entry : report.get("raw").as_array()) raw_keys.push_back(entry.as_object().get("key").as_string());
  std::sort(raw_keys.begin(), raw_keys.end());
  EXPECT_EQ(raw_keys, (std::vector<std::string>{"TrackArtist", "TrackTitle"}));

  // A WAV with no metadata still lists each of the 22 writable fields under "multiple", each with
  // an empty list.
  const auto bare = dir / "bare.wav";
  ASSERT_TRUE(make_audio(bare, ""));
  const auto empty = report_of(probe(dir, bare, ""));
  EXPECT_TRUE(empty.get("fields").as_object().empty());
  EXPECT_EQ(empty.get("multiple").as_object().size(), 22u);
  for (const auto& [name, list] : empty.get("multiple").as_object()) EXPECT_TRUE(list.as_array().empty()) << name;
  for (const char* key : {"artwork", "raw", "warnings"}) EXPECT_TRUE(empty.get(key).as_array().empty()) << key;
}

TEST(GenericPath, TitleEditOfAWavOrAiffAddsAnId3v23ChunkAndKeepsWhatItsChunksShowed) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const auto wav = dir / "info.wav";
  ASSERT_TRUE(make_audio(wav, "-metadata title=T -metadata artist=A"));
  const auto before = test::read_file(wav);
  // Editing only the title must keep the artist that the INFO chunk held, both in this report and
  // in a fresh inspection.
  const ProbeRun run = probe(dir, wav, R"(--plan '{"title":"N"}')");
  const auto report = report_of(run);
  EXPECT_EQ(field(report, "title"), "N");
  // The new ID3v2 tag starts from what the INFO chunk showed.
  EXPECT_EQ(field(report, "artist"), "A");
  EXPECT_EQ(field(report_of(probe(dir, wav, "")), "artist"), "A");
  const auto after = test::read_file(wav);
  const auto new_chunks = chunks_of(after, false);
  ASSERT_NE(chunk(new_chunks, "id3 "), nullptr);
  // The body, after the chunk's 8-byte header, starts with "ID3" and major version 3.
  EXPECT_EQ(test::Bytes(chunk(new_chunks, "id3 ")->begin() + 8, chunk(new_chunks, "id3 ")->begin() + 12),
            test::bytes_of("ID3\x03"));
  // The existing fmt, LIST and data chunks, headers included, must survive unchanged. The tag is
  // added as a new chunk.
  expect_same_chunks(before, after, false, {"fmt ", "LIST", "data"});
  std::uint32_t riff = 0;
  // The little-endian RIFF size at offset 4, plus 8 for the id and size field, must equal the new
  // file length, so the outer size grew to cover the added chunk.
  for (int i = 0; i < 4; ++i) riff |= std::uint32_t{after[4 + i]} << (8 * i);
  EXPECT_EQ(riff + 8u, after.size());
  // ffmpeg lets the INFO chunk win over the ID3 chunk; without INFO it shows the new title.
  const auto bare = dir / "bare.wav";
  ASSERT_TRUE(make_audio(bare, ""));
  report_of(probe(dir, bare, R"(--plan '{"title":"N"}')"));
  EXPECT_NE(ffprobe_tags(bare).find("TAG:title=N"), std::string::npos) << ffprobe_tags(bare);

  // The same for the text chunks of an AIFF file.
  const auto aiff = dir / "text.aiff";
  // In AIFF, ffmpeg stores these in text chunks (NAME, (c) and ANNO). They must be carried into
  // the new tag and the chunks kept byte for byte.
  ASSERT_TRUE(make_audio(aiff, "-metadata title=T -metadata copyright=C -metadata comment=K"));
  const auto aiff_before = test::read_file(aiff);
  const auto aiff_report = report_of(probe(dir, aiff, R"(--plan '{"title":"N"}')"));
  const auto aiff_again = report_of(probe(dir, aiff, ""));
  for (const auto* shown : {&aiff_report, &aiff_again}) {
    EXPECT_EQ(field(*shown, "title"), "N");
    EXPECT_EQ(field(*shown, "copyright"), "C");
    EXPECT_EQ(field(*shown, "comment"), "K");
  }
  const auto aiff_after = test::read_file(aiff);
  // AIFF names the tag chunk "ID3 " in capitals, and its sizes are big-endian.
  ASSERT_NE(chunk(chunks_of(aiff_after, true), "ID3 "), nullptr);
  expect_same_chunks(aiff_before, aiff_after, true, {"NAME", "(c) ", "ANNO", "COMM", "SSND"});
}

TEST(GenericPath, OtherContainersAndLoneFrameSyncsAreNeitherReadNorWritten) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const struct {
    const char* name;
    const char* args;  // ffmpeg options, or null for the hand-built file
    const char* format;  // null: not recognised
  } files[] = {
      {"rf64.wav", "-rf64 always", nullptr},
      {"tone.ac3", "-c:a ac3", nullptr},
      {"tone.webm", "-c:a libopus", nullptr},
      {"ebml.mka", nullptr, nullptr},
      {"tone.aac", "-f adts", "Aac"},
      {"tone.mp3", "-id3v2_version 0", "Mpeg"},
  };
  // Each file is inspected and then given a title edit. Unrecognised ones must refuse both and
  // stay unchanged. ADTS and a bare MPEG stream must be identified and edited so ffprobe shows the
  // new title.
  for (const auto& f : files) {
    const auto path = dir / f.name;
    if (f.args != nullptr) {
      ASSERT_TRUE(make_audio(path, f.args)) << f.name;
    } else {
      // An EBML header, then an ADTS header whose frame of 8,191 bytes runs past the first 4 KiB and the end.
      auto bytes = test::hex("1A 45 DF A3 9F 42 86 81 01 42 F7 81 01 FF F1 50 83 FF FF FC");
      // Padding with 0x55 to 5000 bytes keeps the file shorter than the frame length its ADTS
      // header claims.
      bytes.resize(5000, 0x55);
      test::write_file(path, bytes);
    }
    const auto original = dir / (std::string("original-") + f.name);
    fs::copy_file(path, original, fs::copy_options::overwrite_existing);
    const ProbeRun inspected = probe(dir, path, "--count-ops");
    const ProbeRun edited = probe(dir, path, R"(--count-ops --plan '{"title":"N"}')");
    if (f.format == nullptr) {
      EXPECT_EQ(inspected.report, error("Unrecognized audio file type")) << f.name;
      EXPECT_EQ(edited.report, error("Unrecognized audio file type")) << f.name;
      // The no-change check applies to the edit run, since only that run was asked to write.
      expect_no_change(edited, path, original, f.name);
    } else {
      EXPECT_EQ(report_of(inspected).get("format").as_string(), f.format) << f.name;
      EXPECT_EQ(report_of(edited).get("format").as_string(), f.format) << f.name;
      EXPECT_EQ(field(report_of(edited), "title"), "N") << f.name;
      EXPECT_NE(ffprobe_tags(path).find("TAG:title=N"), std::string::npos) << f.name;
    }
  }
}

// The offset of a chunk's header in a RIFF or FORM file.
std::size_t chunk_offset(const test::Bytes& file, std::string_view id, bool big_endian) {
  // Walks the same chunk entries as chunks_of, adding each entry's length (header included) plus
  // its pad byte. A missing id records a failure and returns 0.
  std::size_t at = 12;
  for (const auto& [name, bytes] : chunks_of(file, big_endian)) {
    if (name == id) return at;
    at += bytes.size() + (bytes.size() & 1);
  }
  ADD_FAILURE() << id << " not found";
  return 0;
}

// Overwrites a 4-byte size field in place in the chosen byte order, the inverse of the reading
// loop in chunks_of.
void put_size(test::Bytes& file, std::size_t at, std::uint32_t size, bool big_endian) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(size >> (big_endian ? 24 - 8 * i : 8 * i));
}

TEST(GenericPath, AChunkLayoutThatDoesNotCoverTheFileRefusesEveryEdit) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  constexpr const char* kLayout = "RIFF/AIFF chunk layout does not match the file; it cannot be edited safely.";
  // A field edit, and a plan that changes nothing (which still writes the tag).
  const char* plans[] = {R"({"title":"N","track":"1/2"})", R"({"__artwork":[]})"};
  // Each kind of damage is applied to a WAV and to an AIFF. The extension of the made file picks
  // the container ffmpeg writes.
  for (const bool aiff : {false, true}) {
    const auto made = dir / (aiff ? "made.aiff" : "made.wav");
    ASSERT_TRUE(make_audio(made, "-metadata comment=K"));
    const auto intact = test::read_file(made);
    // The offset of the audio chunk's header anchors the last cut and the oversized chunk.
    const std::size_t audio = chunk_offset(intact, aiff ? "SSND" : "data", aiff);
    std::vector<std::pair<std::string, test::Bytes>> damaged;
    // Truncations: one byte past the 12-byte outer header, at 100 and 1000 bytes, and 2000 bytes
    // into the audio body.
    for (const std::size_t cut : {std::size_t{13}, std::size_t{100}, std::size_t{1000}, audio + 8 + 2000}) {
      damaged.emplace_back("cut at " + std::to_string(cut), test::Bytes(intact.begin(), intact.begin() + cut));
    }
    auto small_outer = intact;
    // An outer size of 8 covers far less than the chunks that follow it.
    put_size(small_outer, 4, 8, aiff);
    damaged.emplace_back("outer size 8", small_outer);
    auto huge_chunk = intact;
    // The audio chunk is given a size far beyond the end of the file.
    put_size(huge_chunk, audio + 4, 1224736768, aiff);
    damaged.emplace_back("a chunk of 1,224,736,768 bytes", huge_chunk);
    auto trailing = intact;
    // Four zero bytes after the end of the outer chunk, outside what its size covers.
    trailing.resize(trailing.size() + 4, 0);
    damaged.emplace_back("bytes after the outer chunk", trailing);

    // Each variant is written to both the working path and the comparison file, so each pass
    // starts from that variant's exact bytes.
    for (const auto& [what, bytes] : damaged) {
      const auto path = dir / (aiff ? "damaged.aiff" : "damaged.wav");
      const auto original = dir / "original";
      test::write_file(path, bytes);
      test::write_file(original, bytes);
      const std::string name = made.filename().string() + ", " + what;
      const auto inspected = report_of(probe(dir, path, ""));
      // Inspection still succeeds on every damaged layout. Only editing is refused.
      EXPECT_EQ(inspected.get("ok"), json::Value(true)) << name;
      if (what == "cut at 1000") {
        // At a 1000-byte cut the comment chunk is still readable, so damage does not hide metadata
        // already present.
        EXPECT_EQ(field(inspected, "comment"), "K") << name;
      }
      // The no-op artwork plan is refused just like a real field edit, because it would still
      // write the tag.
      for (const char* plan : plans) {
        const ProbeRun run = probe(dir, path, std::string("--count-ops --plan ") + quoted(plan));
        EXPECT_EQ(run.report, error(kLayout)) << name << " " << plan;
        expect_no_change(run, path, original, name);
      }
    }
    // Intact files edit and read back in ffprobe (which prefers a WAV file's INFO chunk to its ID3 chunk).
    EXPECT_EQ(field(report_of(probe(dir, made, R"(--plan '{"title":"N"}')")), "title"), "N");
    const auto bare = dir / (aiff ? "bare.aiff" : "bare.wav");
    ASSERT_TRUE(make_audio(bare, ""));
    EXPECT_EQ(field(report_of(probe(dir, bare, R"(--plan '{"title":"N"}')")), "title"), "N");
    EXPECT_NE(ffprobe_tags(bare).find("TAG:title=N"), std::string::npos) << ffprobe_tags(bare);
    for (const auto& file : {made, bare}) {
      // Decoding each edited file to the null muxer must succeed, so the audio stays playable
      // after the tag is added.
      EXPECT_EQ(test::run("ffmpeg -nostdin -v error -i " + quoted(file.string()) + " -f null -"), 0) << file;
    }
  }
}

TEST(GenericPath, AnEditWhoseTagReadsBackOtherwiseFails) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  namespace fx = test::id3fx;
  const auto bare = dir / "bare.mp3";
  ASSERT_TRUE(make_audio(bare, "-id3v2_version 0"));
  // Two artists in one ID3v2.4 frame are written to ID3v2.3 as the one text "a/b".
  const auto mp3 = dir / "artists.mp3";
  // An ID3v2.4 tag whose artist frame holds two values, placed in front of an MP3 that has no
  // ID3v2 tag.
  test::write_file(mp3, fx::concat({fx::tag(4, 0, fx::concat({fx::v24_frame("TIT2", fx::latin1_text("T")),
                                                               fx::v24_frame("TPE1", test::hex("00 61 00 62"))})),
                                    test::read_file(bare)}));
  // Inspection reads the two artists as separate values.
  EXPECT_EQ(report_of(probe(dir, mp3, "")).get("multiple").as_object().get("artist"),
            json::Value(json::Array{"a", "b"}));
  // Saving must go to ID3v2.3, which joins the artists into one text. The tag read back differs
  // from the one intended, so the edit is refused.
  EXPECT_EQ(probe(dir, mp3, R"(--plan '{"title":"N"}')").report,
            error("ID3v2 tag readback mismatch; staged stream must not be published"));
}

TEST(GenericPath, TrackAndYearEditsOnMp3AdtsAndAiff) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const struct {
    const char* name;
    const char* args;
  } files[] = {{"v23.mp3", "-id3v2_version 3 -metadata title=T -metadata date=1999"},
               {"tone.aac", "-f adts -write_id3v2 1 -metadata title=T"},
               {"tone.aiff", "-write_id3v2 1 -metadata title=T"}};
  const struct {
    const char* plan;
    const char* track;
    const char* probe_shows;  // in ffprobe's tags, or "" for no track tag
  } steps[] = {{R"({"track":"3/12"})", "3/12", "TAG:track=3/12"},
               {R"({"track":"3"})", "3", "TAG:track=3\n"},
               {R"({"track":"/12"})", "", "TAG:track=/12"},
               // A total without a number reports as "", yet the empty text still clears it.
               {R"({"track":""})", "", ""},
               {R"({"track":"3/12"})", "3/12", "TAG:track=3/12"},
               {R"({"track":""})", "", ""}};
  for (const auto& f : files) {
    const auto path = dir / f.name;
    ASSERT_TRUE(make_audio(path, f.args)) << f.name;
    for (const auto& step : steps) {
      const auto report = report_of(probe(dir, path, std::string("--plan ") + quoted(step.plan)));
      EXPECT_EQ(field(report, "track"), step.track) << f.name << " " << step.plan;
      EXPECT_EQ(field(report, "title"), "T") << f.name;
      // A line feed is appended so that "TAG:track=3\n" only matches when 3 is the whole value,
      // not the start of "3/12".
      const std::string tags = ffprobe_tags(path) + "\n";
      // An empty probe_shows means no track tag may remain at all.
      if (*step.probe_shows != 0) {
        EXPECT_NE(tags.find(step.probe_shows), std::string::npos) << f.name << " " << step.plan << ": " << tags;
      } else {
        EXPECT_EQ(tags.find("TAG:track"), std::string::npos) << f.name << ": " << tags;
      }
    }
    // After the track steps, a year edit must leave exactly one date entry among the raw keys, and
    // no TrackTotal left from the cleared track.
    const auto report = report_of(probe(dir, path, R"(--plan '{"year":"2021"}')"));
    EXPECT_EQ(field(report, "year"), "2021") << f.name;
    std::size_t dates = 0;
    for (const auto& entry : report.get("raw").as_array()) {
      const auto& key = entry.as_object().get("key").as_string();
      dates += key == "RecordingDate" || key == "Year";
      EXPECT_NE(key, "TrackTotal") << f.name;
    }
    EXPECT_EQ(dates, 1u) << f.name;
    const auto bytes = test::read_file(path);
    // Every save writes an ID3v2.3 header, whatever the file's container.
    EXPECT_TRUE(contains(bytes, test::bytes_of("ID3\x03\0"))) << f.name;
  }
}

TEST(GenericPath, AVersion24TagIsSavedAsVersion23WithItsDateOrRefusedWhole) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const auto mp3 = dir / "v24.mp3";
  // ffmpeg writes ID3v2.4 here, which the assertion on byte 3 (the tag's major version) confirms
  // before any edit.
  ASSERT_TRUE(make_audio(mp3, "-metadata title=T -metadata date=2020-05-06"));
  ASSERT_EQ(test::read_file(mp3)[3], 4);
  report_of(probe(dir, mp3, R"(--plan '{"artist":"A"}')"));
  const auto saved = test::read_file(mp3);
  // After an unrelated artist edit, the tag is saved as version 3.
  EXPECT_EQ(saved[3], 3);
  // The full date must be split into year and date frames, with ffprobe still reading back the
  // whole date 2020-05-06.
  EXPECT_TRUE(contains(saved, test::bytes_of("TYER"))) << "year frame";
  EXPECT_TRUE(contains(saved, test::bytes_of("TDAT"))) << "date frame";
  EXPECT_NE(ffprobe_tags(mp3).find("TAG:date=2020-05-06"), std::string::npos) << ffprobe_tags(mp3);

  // A sort-order frame has no ID3v2.3 form: the save is refused before anything is written.
  const auto bare = dir / "bare.mp3";
  ASSERT_TRUE(make_audio(bare, "-id3v2_version 0"));
  namespace fx = test::id3fx;
  // A v2.4 tag with a title and a sort-order frame in front of bare MPEG audio.
  const auto tag = fx::tag(4, 0, fx::concat({fx::v24_frame("TIT2", fx::latin1_text("T")),
                                              fx::v24_frame("TSOP", fx::latin1_text("Sorted"))}));
  const auto refused = dir / "refused.mp3";
  test::write_file(refused, fx::concat({tag, test::read_file(bare)}));
  const auto original = dir / "refused-original.mp3";
  fs::copy_file(refused, original);
  // Inspection of this tag succeeds. Only saving it as v2.3 is refused.
  EXPECT_EQ(report_of(probe(dir, refused, "")).get("ok"), json::Value(true));
  const ProbeRun run = probe(dir, refused, R"(--count-ops --plan '{"title":"N"}')");
  EXPECT_EQ(run.report, error("Frame has no supported representation in the target version"));
  expect_no_change(run, refused, original, "v2.4 refusal");
}

std::string base64_of(const test::Bytes& bytes) { return checks::base64_encode(id3::view(bytes)); }

// A PNG header of the given dimensions, padded with zeros to `size` bytes.
test::Bytes png_of(std::size_t size) {
  // The fixed header bytes are followed by zeros up to size. A size below the header's length
  // would cut the header short.
  auto png = test::hex("89504E470D0A1A0A0000000D494844520000000100000001080200000090775363");
  png.resize(size, 0);
  return png;
}

TEST(GenericPath, RefusedPlansWriteNothing) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const auto aiff = dir / "tone.aiff";
  const auto wav = dir / "tone.wav";
  ASSERT_TRUE(make_audio(aiff, "-write_id3v2 1 -metadata title=T"));
  ASSERT_TRUE(make_audio(wav, "-metadata title=T"));
  // One byte longer than the 65,536-byte title accepted at the end of this test.
  const std::string long_title(65537, 'x');
  std::string pictures = "[";
  // 65 entries, one over the limit of 64. Each carries only a mime type, since the count check
  // must refuse before the contents matter.
  for (int i = 0; i < 65; ++i) pictures += std::string(i ? "," : "") + R"({"mime":"image/png"})";
  pictures += "]";
  std::string big = R"({"__artwork":[)";
  // Three 6 MiB pictures make 18 MiB, over the 16 MiB limit. Their base64 text is far too large
  // for a shell argument, so all cases go through --plan-file.
  const std::string big_png = base64_of(png_of(6 * 1024 * 1024));
  for (int i = 0; i < 3; ++i) {
    big += std::string(i ? "," : "") + R"({"mime":"image/png","type":3,"description":"","data":")" + big_png + "\"}";
  }
  big += "]}";
  const struct {
    fs::path file;
    std::string plan;
    std::string message;
  } cases[] = {
      {aiff, R"({"__values":{"title":["a"]}})", "Multiple-value editing unavailable for this container"},
      {wav, R"({"__custom":{"X":["a"]}})", "Custom editing unavailable for this container"},
      {wav, R"({"__values":[]})", "__values must be an object"},
      {wav, R"({"title":1})", "Fields must be strings"},
      {wav, R"({"title":")" + long_title + "\"}", "Invalid metadata field"},
      {aiff, R"({"__artwork":{}})", "Artwork must be an array"},
      {aiff, R"({"__artwork":)" + pictures + "}", "At most 64 pictures are supported"},
      {aiff, big, "Artwork exceeds 16 MiB"},
  };
  for (const auto& c : cases) {
    // The copy keeps the source's extension, and the source itself stays untouched as the
    // reference for expect_no_change.
    const auto copy = dir / ("copy" + c.file.extension().string());
    fs::copy_file(c.file, copy, fs::copy_options::overwrite_existing);
    const auto plan = dir / "plan.json";
    test::write_file(plan, std::string_view(c.plan));
    const ProbeRun run = probe(dir, copy, "--count-ops --plan-file " + quoted(plan.string()));
    EXPECT_EQ(run.report, error(c.message)) << c.plan.substr(0, 60);
    expect_no_change(run, copy, c.file, c.message);
  }
  // An empty __values object passes.
  EXPECT_EQ(report_of(probe(dir, aiff, R"(--plan '{"__values":{}}')")).get("ok"), json::Value(true));
  // A changed value of exactly 65,536 bytes is written and reads back.
  const std::string longest(65536, 'y');
  const auto plan = dir / "plan.json";
  test::write_file(plan, std::string_view(R"({"title":")" + longest + "\"}"));
  // The 65,536-byte title must appear in the edit's report and in a fresh inspection.
  EXPECT_EQ(field(report_of(probe(dir, wav, "--plan-file " + quoted(plan.string()))), "title"), longest);
  EXPECT_EQ(field(report_of(probe(dir, wav, "")), "title"), longest);
}

TEST(GenericPath, PicturesAreKeptByTheirRecordsAndBoundedOnInspection) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  namespace fx = test::id3fx;
  // Builds a v2.3 APIC frame: a zero encoding byte, the NUL-terminated mime type, the picture
  // type, the NUL-terminated description, then a 64-byte PNG.
  const auto apic = [](std::string_view description, std::uint8_t type) {
    return fx::v23_frame("APIC", fx::concat({test::bytes_of(std::string_view("\0image/png\0", 11)), {type},
                                             test::bytes_of(description), {0}, png_of(64)}));
  };
  const auto first = apic("front", 3);
  const auto second = apic("back", 4);
  const auto bare = dir / "bare.mp3";
  ASSERT_TRUE(make_audio(bare, "-id3v2_version 0"));
  const auto mp3 = dir / "pictures.mp3";
  // A v2.3 tag holding a title and both pictures, placed in front of bare MPEG audio.
  test::write_file(mp3, fx::concat({fx::tag(3, 0, fx::concat({fx::v23_frame("TIT2", fx::latin1_text("T")), first,
                                                              second})),
                                    test::read_file(bare)}));
  auto report = report_of(probe(dir, mp3, ""));
  json::Array artwork = report.get("artwork").as_array();
  ASSERT_EQ(artwork.size(), 2u);
  // Sent back as reported, members in reverse order.
  json::Array reordered;
  // Each reported record is sent back with its members in reverse order. This shows that pictures
  // are matched by their members, not by where those members sit in the record.
  for (const auto& record : artwork) {
    json::Object reversed;
    const auto& members = record.as_object();
    for (std::size_t i = members.size(); i-- > 0;) reversed.append(members.at(i).first, members.at(i).second);
    reordered.emplace_back(std::move(reversed));
  }
  json::Object plan{{"title", "N"}, {"__artwork", reordered}};
  const auto plan_file = dir / "plan.json";
  test::write_file(plan_file, json::to_text(json::Value(plan)));
  report = report_of(probe(dir, mp3, "--plan-file " + quoted(plan_file.string())));
  EXPECT_EQ(field(report, "title"), "N");
  const auto saved = test::read_file(mp3);
  // Both original APIC frames must still be in the file byte for byte, and the reported artwork
  // must be unchanged.
  EXPECT_TRUE(contains(saved, first));
  EXPECT_TRUE(contains(saved, second));
  EXPECT_EQ(report.get("artwork").as_array(), artwork);

  // A kept entry with another description is a new picture and needs valid data.
  auto changed = artwork;
  changed[1].as_object().set("description", "other");
  // Changing the description makes the entry a new picture. Its data then goes through picture
  // validation and is refused.
  changed[1].as_object().set("data", base64_of(test::bytes_of("not a picture")));
  test::write_file(plan_file, json::to_text(json::Value(json::Object{{"__artwork", changed}})));
  EXPECT_EQ(probe(dir, mp3, "--plan-file " + quoted(plan_file.string())).report,
            error("Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels"));

  // 65 pictures in the ID3 chunk of a WAV file refuse the inspection.
  test::Bytes frames;
  // 65 small pictures, one over the inspection bound of 64.
  for (int i = 0; i < 65; ++i) frames = fx::concat({frames, apic("p", 0)});
  const auto id3 = fx::tag(3, 0, frames);
  const auto wav = dir / "many.wav";
  ASSERT_TRUE(make_audio(wav, ""));
  auto bytes = test::read_file(wav);
  const auto size = static_cast<std::uint32_t>(id3.size());
  // The tag is appended as an "id3 " chunk whose little-endian size is built by hand.
  bytes = fx::concat({bytes, test::bytes_of("id3 "),
                      {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                       static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)},
                      id3});
  // An odd-sized chunk needs its pad byte, or the next chunk would be misaligned.
  if (size & 1) bytes.push_back(0);
  // The RIFF size is recomputed as file length minus 8, so the chunk layout still covers the whole
  // file.
  const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  test::write_file(wav, bytes);
  EXPECT_EQ(probe(dir, wav, "--count-ops").report,
            error("Embedded artwork exceeds 64 pictures/16 MiB inspection bounds"));
}

TEST(GenericPath, AnEqualLongTitleIsSkippedAndATagThatFitsIsRewrittenInPlace) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  namespace fx = test::id3fx;
  const auto bare = dir / "bare.mp3";
  ASSERT_TRUE(make_audio(bare, "-id3v2_version 0"));
  // 70,000 bytes is over the 65,536-byte limit. Because the plan repeats the existing title, it is
  // skipped as unchanged instead of refused as invalid.
  const std::string title(70000, 't');
  // 4096 zero bytes of padding give the tag room to grow by the new artist frame.
  test::Bytes padded = fx::concat({fx::v23_frame("TIT2", fx::latin1_text(title)), test::Bytes(4096, 0)});
  const auto mp3 = dir / "long.mp3";
  // The 10-byte tag header plus the padded frames, followed by the audio.
  const auto original = fx::concat({fx::tag(3, 0, padded), test::read_file(bare)});
  test::write_file(mp3, original);
  const auto plan = dir / "plan.json";
  test::write_file(plan, std::string_view(R"({"title":")" + title + R"(","artist":"A"})"));
  const ProbeRun run = probe(dir, mp3, "--count-ops --plan-file " + quoted(plan.string()));
  EXPECT_EQ(field(report_of(run), "title"), title);
  EXPECT_EQ(field(report_of(run), "artist"), "A");
  // The new tag fits the old one's room: written once in place, the file keeps its size and audio.
  const auto saved = test::read_file(mp3);
  // Equal size and identical bytes after the old tag region show the audio was not moved.
  ASSERT_EQ(saved.size(), original.size());
  EXPECT_TRUE(std::equal(original.begin() + 10 + padded.size(), original.end(), saved.begin() + 10 + padded.size()));
  // Exactly one write of header plus tag body: for example, 10 + padded.size() bytes in total,
  // with nothing else written.
  EXPECT_NE(run.counts.find(" bytes_written=" + std::to_string(10 + padded.size()) + "\n"), std::string::npos)
      << run.counts;
}

TEST(GenericPath, ApeAndId3v1TailsOfAnMp3AreReadAndKeptByteForByte) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  test::TempDir dir;
  const auto bare = dir / "bare.mp3";
  ASSERT_TRUE(make_audio(bare, "-id3v2_version 0"));
  // Little-endian 32-bit encoder for the APE fields.
  const auto le = [](std::uint32_t v) {
    return test::Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  };
  namespace fx = test::id3fx;
  // An APE item: value length 4, flags 0, the NUL-terminated key, then the 4-byte value.
  const auto item = fx::concat({le(4), le(0), test::bytes_of(std::string_view("Title\0Ape!", 10))});
  const auto track = fx::concat({le(4), le(0), test::bytes_of(std::string_view("TRACK\0" "3/12", 10))});
  // The APE footer: its id, version 2000, tag size (the 32-byte footer plus both items, which are
  // the same length), item count 2, flags 0 and 8 reserved bytes.
  const auto footer = fx::concat({test::bytes_of("APETAGEX"), le(2000), le(static_cast<std::uint32_t>(32 + 2 * item.size())),
                                  le(2), le(0), test::Bytes(8, 0)});
  // A 128-byte ID3v1 tag starting with "TAG", whose last byte, the genre, is 17.
  test::Bytes v1 = test::bytes_of("TAGV1 title");
  v1.resize(128, 0);
  v1[127] = 17;
  // The APE items and footer come first, then the ID3v1 tag at the very end of the file.
  const auto tails = fx::concat({item, track, footer, v1});
  const auto mp3 = dir / "tails.mp3";
  test::write_file(mp3, fx::concat({test::read_file(bare), tails}));
  auto report = report_of(probe(dir, mp3, ""));
  // With no ID3v2 tag present, the title and track come from the APE items.
  EXPECT_EQ(field(report, "title"), "Ape!");
  EXPECT_EQ(field(report, "track"), "3/12");
  // A title edit adds an ID3v2 tag at the front. The report then shows the new title and an empty
  // track.
  report = report_of(probe(dir, mp3, R"(--plan '{"title":"N"}')"));
  EXPECT_EQ(field(report, "title"), "N");
  EXPECT_EQ(field(report, "track"), "");
  const auto saved = test::read_file(mp3);
  ASSERT_GT(saved.size(), tails.size());
  // Both tails must remain at the end of the file, byte for byte.
  EXPECT_TRUE(std::equal(tails.begin(), tails.end(), saved.end() - static_cast<std::ptrdiff_t>(tails.size())));
  // The new front tag is ID3v2.3, as byte 3 of the file shows.
  EXPECT_EQ(saved[3], 3);
}

}  // namespace
}  // namespace tesk::media
