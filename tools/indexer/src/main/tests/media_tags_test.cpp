/*
 * Tests read_media_tags, which gives a file a provider code (uppercased), "none", or "no
 * decision", and the stream and report callbacks it hands to a media dispatcher. A file that
 * starts with an ID3v2 tag is answered from the tag's provider frames, whatever its extension and
 * without any dispatcher call. Otherwise a file with a container extension goes to the dispatcher,
 * which reads it through file_stream_callback; its JSON report, kept by collect_report_callback,
 * decides the answer. scripted_dispatcher answers with the global g_script and counts its calls in
 * g_dispatcher_calls, which tests reset before each check. RecordingMediaFile counts reads and
 * seeks to show how little of other files is read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "id3_fixture.hpp"
#include "main/media_tags.hpp"
#include "regular_file/regular_file.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

namespace fs = std::filesystem;
namespace fx = test::id3fx;
using test::Bytes;

// The answers compared against: "no decision" where nothing settles the provider, "none" where a
// provider field exists but its value cannot be used (several values, an empty list, "ABCD" or
// "Sunfly"), and of() for a code.
const MediaTagAnswer kNoDecision = MediaTagAnswer::no_decision();
const MediaTagAnswer kNone = MediaTagAnswer::none();
MediaTagAnswer code(std::string text) { return MediaTagAnswer::of(std::move(text)); }

// The report the scripted dispatcher answers with, and how often it was called.
std::string g_script;
// Counts calls to the test dispatchers; tests set it to 0 before the reads they check.
int g_dispatcher_calls = 0;

// Expects no plan, makes one stream call with operation 3 (the size operation, in the stream test
// below) that must not fail, then reports g_script once as raw bytes.
void scripted_dispatcher(StreamCallback stream, void* stream_ctx, const std::uint8_t* plan, std::uint64_t plan_len,
                         ResultCallback callback, void* ctx) {
  ++g_dispatcher_calls;
  EXPECT_EQ(plan, nullptr);
  EXPECT_EQ(plan_len, 0u);
  // Like the real one, it looks at the stream before it answers.
  EXPECT_GE(stream(stream_ctx, 3, 0, nullptr, 0), 0);
  callback(reinterpret_cast<const std::uint8_t*>(g_script.data()), g_script.size(), nullptr, 0, ctx);
}

// Never calls back, so no report is collected and the answer is "no decision".
void silent_dispatcher(StreamCallback, void*, const std::uint8_t*, std::uint64_t, ResultCallback, void*) {
  ++g_dispatcher_calls;
}

// The second report replaces the first. Because it does not parse, the kept report is cleared, so
// the good first report is lost and the answer is "no decision".
void answering_twice(StreamCallback, void*, const std::uint8_t*, std::uint64_t, ResultCallback callback,
                     void* ctx) {
  const std::string good = R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["sc"]}]})";
  callback(reinterpret_cast<const std::uint8_t*>(good.data()), good.size(), nullptr, 0, ctx);
  callback(reinterpret_cast<const std::uint8_t*>("{oops"), 5, nullptr, 0, ctx);
}

// Records every read a walk of the tags makes.
class RecordingMediaFile : public MediaFile {
 public:
  explicit RecordingMediaFile(int fd) : inner_(fd) {}
  std::int64_t read(std::uint8_t* buffer, std::int64_t length) override {
    const std::int64_t got = inner_.read(buffer, length);
    if (got > 0) bytes_read += got;
    ++reads;
    return got;
  }
  std::int64_t seek(std::int64_t offset, int origin) override {
    ++seeks;
    return inner_.seek(offset, origin);
  }
  std::int64_t size() override { return inner_.size(); }

  std::int64_t bytes_read = 0;
  int reads = 0;
  int seeks = 0;

 private:
  DescriptorMediaFile inner_;
};

// Every operation throws, to show that file_stream_callback turns exceptions into -1.
class ThrowingMediaFile : public MediaFile {
 public:
  std::int64_t read(std::uint8_t*, std::int64_t) override { throw std::runtime_error("read"); }
  std::int64_t seek(std::int64_t, int) override { throw std::runtime_error("seek"); }
  std::int64_t size() override { throw std::runtime_error("size"); }
};

// Makes 0.2 seconds of silent stereo audio from ffmpeg's anullsrc source, with args choosing the
// codec. The path is single-quoted for the shell, and the result is true only on exit status 0.
bool make_media(const fs::path& out, const std::string& args) {
  return test::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.2 " + args +
                   " '" + out.string() + "'") == 0;
}

// The body of a TXXX frame: a leading text-encoding byte of 0, the description, a NUL separator
// and the value.
Bytes txxx(std::string_view description, std::string_view value) {
  Bytes body = {0};
  body.insert(body.end(), description.begin(), description.end());
  body.push_back(0);
  body.insert(body.end(), value.begin(), value.end());
  return body;
}

// The walk hands over a file it holds open with the first bytes it has read (up to 4,096): every share of them gives
// the answer of a read from the start.
void expect_same_answer_from_an_open_file(const fs::path& path, const MediaTagAnswer& answer) {
  const Bytes bytes = test::read_file(path);
  auto opened = core::open_regular_file(path.string(), "not a regular file");
  ASSERT_TRUE(opened);
  // substr(1) drops the dot, so callers must pass a path that has an extension.
  const std::string extension = path.extension().string().substr(1);
  for (const std::size_t prefix : {std::size_t{0}, std::size_t{3}, std::size_t{10}, std::size_t{40}, bytes.size()}) {
    // The prefix is capped at both the file size and 4,096 bytes; for a 100-byte file the lengths
    // are 0, 3, 10, 40 and 100.
    const std::size_t length = std::min({prefix, bytes.size(), std::size_t{4096}});
    EXPECT_EQ(read_media_tags(opened->descriptor.get(), opened->size,
                              std::span<const std::uint8_t>(bytes.data(), length), extension),
              answer)
        << path.filename() << " with " << length << " bytes read";
  }
}

// A lowercase value is uppercased ("sc" to "SC") and a v2.3 tag is read as well as v2.4. Copies
// named .txt or with no extension still give "SC". Two frames with different values give "none". A
// flagged header, broken frames, a tag longer than the file, or no tag at all give "no decision",
// and no row calls the dispatcher.
TEST(MediaTagsId3, ProviderFramesOfMp3sMadeByFfmpeg) {
  test::TempDir dir;
  ASSERT_TRUE(test::make_mp3(dir / "sc.mp3", "-metadata KARAOKE_PROVIDER=sc"));
  ASSERT_TRUE(test::make_mp3(dir / "plain.mp3", "-metadata title=Song"));
  ASSERT_TRUE(test::make_mp3(dir / "sunfly.mp3", "-metadata KARAOKE_PROVIDER=Sunfly"));
  ASSERT_TRUE(test::make_mp3(dir / "v23.mp3", "-id3v2_version 3 -metadata KARAOKE_PROVIDER=zm"));
  fs::copy_file(dir / "sc.mp3", dir / "song.txt");
  fs::copy_file(dir / "sc.mp3", dir / "noext");
  // Two provider frames in front of the audio of a tagless MP3.
  ASSERT_TRUE(test::make_mp3(dir / "bare.mp3", "-id3v2_version 0"));
  // Tag version 4, flags 0, with two frames carrying different provider values.
  const Bytes two = fx::tag(4, 0, fx::concat({fx::v24_frame("TXXX", txxx("KARAOKE_PROVIDER", "SC")),
                                              fx::v24_frame("TXXX", txxx("KARAOKE_PROVIDER", "SF"))}));
  Bytes with_two = two;
  const Bytes audio = test::read_file(dir / "bare.mp3");
  with_two.insert(with_two.end(), audio.begin(), audio.end());
  test::write_file(dir / "two.mp3", with_two);
  // A tag the strict header check refuses (flags set) and one whose frames are broken.
  Bytes flagged = fx::tag(4, 0x40, fx::v24_frame("TXXX", txxx("KARAOKE_PROVIDER", "SC")));
  test::write_file(dir / "flagged.mp3", flagged);
  Bytes broken = fx::tag(4, 0, Bytes{'T', 'X', 'X', 'X', 0, 0, 0, 0x7F, 0, 0, 0});
  test::write_file(dir / "broken.mp3", broken);
  // A tag that claims more bytes than the file holds.
  Bytes cut = fx::tag(4, 0, fx::v24_frame("TXXX", txxx("KARAOKE_PROVIDER", "SC")));
  // Dropping the last three bytes leaves the size in the tag header larger than the bytes that
  // follow it.
  cut.resize(cut.size() - 3);
  test::write_file(dir / "cut.mp3", cut);

  struct Row {
    const char* name;
    MediaTagAnswer answer;
  };
  const Row rows[] = {
      {"sc.mp3", code("SC")},      {"plain.mp3", kNoDecision}, {"sunfly.mp3", kNone},   {"v23.mp3", code("ZM")},
      {"song.txt", code("SC")},    {"noext", code("SC")},      {"two.mp3", kNone},      {"flagged.mp3", kNoDecision},
      {"broken.mp3", kNoDecision}, {"cut.mp3", kNoDecision},   {"bare.mp3", kNoDecision},
  };
  for (const Row& row : rows) {
    g_dispatcher_calls = 0;
    // Overload taking a path and a dispatcher; it opens the file itself.
    EXPECT_EQ(read_media_tags((dir / row.name).string(), &scripted_dispatcher), row.answer) << row.name;
    EXPECT_EQ(g_dispatcher_calls, 0) << row.name;
  }
  // The real dispatcher is never asked either: the ID3 road does not look at the extension.
  fs::copy_file(dir / "sc.mp3", dir / "tagged.flac");
  EXPECT_EQ(read_media_tags((dir / "tagged.flac").string()), code("SC"));
  // Each file's path answer must also come from the open-file overload with every prefix length.
  for (const char* name : {"sc.mp3", "sunfly.mp3", "two.mp3", "cut.mp3", "broken.mp3", "bare.mp3", "tagged.flac"})
    expect_same_answer_from_an_open_file(dir / name, read_media_tags((dir / name).string()));
}

// Each file here lacks an ID3 tag and a container extension. Exactly ten bytes are read, in any
// number of reads, with no seek and no dispatcher call. That is the size of an ID3v2 header, after
// which the file is left. g_script holds a good report, so a dispatcher call would have changed
// the answer.
TEST(MediaTagsId3, OtherFilesAreLeftAfterTenBytes) {
  test::TempDir dir;
  ASSERT_TRUE(test::make_mp3(dir / "bare.mp3", "-id3v2_version 0"));
  ASSERT_TRUE(make_media(dir / "a.opus", "-c:a libopus"));
  ASSERT_TRUE(make_media(dir / "a.webm", "-c:a libopus"));
  ASSERT_TRUE(make_media(dir / "a.mkv", "-c:a flac"));
  ASSERT_TRUE(make_media(dir / "a.avi", "-c:a libmp3lame"));
  g_script = R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["sc"]}]})";
  for (const char* name : {"bare.mp3", "a.opus", "a.webm", "a.mkv", "a.avi"}) {
    SCOPED_TRACE(name);
    auto opened = core::open_regular_file((dir / name).string(), "not a regular file");
    ASSERT_TRUE(opened);
    RecordingMediaFile file(opened->descriptor.get());
    g_dispatcher_calls = 0;
    const std::string extension = fs::path(name).extension().string().substr(1);
    EXPECT_EQ(read_media_tags(file, extension, &scripted_dispatcher), kNoDecision);
    EXPECT_EQ(file.bytes_read, 10);
    EXPECT_EQ(file.seeks, 0);
    EXPECT_EQ(g_dispatcher_calls, 0);
    EXPECT_EQ(read_media_tags((dir / name).string(), &scripted_dispatcher), kNoDecision);
  }
}

// Ten bytes is the least that is read: the ten-byte .flac reaches the dispatcher and gets "SC",
// while the nine-byte one gets "no decision" with no call. A missing file, a symbolic link (even
// to ten.flac), a folder and a FIFO all give "no decision".
TEST(MediaTagsFiles, OnlyRegularFilesOfTenBytesOrMoreAreRead) {
  test::TempDir dir;
  g_script = R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["sc"]}]})";
  test::write_file(dir / "ten.flac", "0123456789");
  test::write_file(dir / "nine.flac", "012345678");
  EXPECT_EQ(read_media_tags((dir / "ten.flac").string(), &scripted_dispatcher), code("SC"));
  g_dispatcher_calls = 0;
  EXPECT_EQ(read_media_tags((dir / "nine.flac").string(), &scripted_dispatcher), kNoDecision);
  EXPECT_EQ(g_dispatcher_calls, 0);
  EXPECT_EQ(read_media_tags((dir / "missing.flac").string(), &scripted_dispatcher), kNoDecision);
  fs::create_symlink("ten.flac", dir / "link.flac");
  EXPECT_EQ(read_media_tags((dir / "link.flac").string(), &scripted_dispatcher), kNoDecision);
  fs::create_directory(dir / "folder.flac");
  EXPECT_EQ(read_media_tags((dir / "folder.flac").string(), &scripted_dispatcher), kNoDecision);
  ASSERT_EQ(::mkfifo((dir / "x.flac").c_str(), 0600), 0);
  // The five-second bound shows that neither overload waits on the FIFO, which has no writer.
  const auto started = std::chrono::steady_clock::now();
  g_dispatcher_calls = 0;
  EXPECT_EQ(read_media_tags((dir / "x.flac").string(), &scripted_dispatcher), kNoDecision);
  EXPECT_EQ(read_media_tags((dir / "x.flac").string()), kNoDecision);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(g_dispatcher_calls, 0);
}

TEST(MediaTagsReport, CustomFieldsOfTheDispatcherReport) {
  test::TempDir dir;
  // Sixteen bytes with a .wav extension and no ID3 tag, so every row reaches the dispatcher
  // exactly once.
  test::write_file(dir / "a.wav", "RIFF....WAVEfmt ");
  struct Row {
    std::string report;
    MediaTagAnswer answer;
  };
  // Builds a report with one custom entry; style is inserted verbatim before "custom", and ""
  // leaves it out.
  auto entry = [](std::string style, std::string key, std::string values) {
    return R"({"ok":true,)" + style + R"("custom":[{"key":)" + key + R"(,"values":)" + values + "}]}";
  };
  const std::string id3 = R"("customNameStyle":"id3",)";
  const std::string caf = R"("customNameStyle":"caf",)";
  const std::string mp4 = R"("customNameStyle":"mp4",)";
  const std::string vorbis = R"("customNameStyle":"vorbis",)";
  // Key matching depends on customNameStyle. "id3" and "caf" need the exact uppercase key. "mp4"
  // takes that key or its iTunes freeform form. "vorbis", a missing style or any other value
  // compares without case, but only the plain key. A value must be an array holding exactly one
  // string, which is trimmed and uppercased; other arrays give "none", while a non-array or
  // missing values give "no decision". Two matching entries give "none" even when they agree.
  // Entries without a string key are skipped. The report must be an object whose ok is true and
  // whose custom is an array.
  const Row rows[] = {
      {entry(id3, R"("KARAOKE_PROVIDER")", R"(["sc"])"), code("SC")},
      {entry(id3, R"("karaoke_provider")", R"(["sc"])"), kNoDecision},
      {entry(id3, R"("----:com.apple.iTunes:KARAOKE_PROVIDER")", R"(["sc"])"), kNoDecision},
      {entry(caf, R"("KARAOKE_PROVIDER")", R"(["sc"])"), code("SC")},
      {entry(caf, R"("Karaoke_Provider")", R"(["sc"])"), kNoDecision},
      {entry(mp4, R"("----:com.apple.iTunes:KARAOKE_PROVIDER")", R"(["SF"])"), code("SF")},
      {entry(mp4, R"("KARAOKE_PROVIDER")", R"(["SF"])"), code("SF")},
      {entry(mp4, R"("karaoke_provider")", R"(["SF"])"), kNoDecision},
      {entry(vorbis, R"("karaoke_provider")", R"(["zz"])"), code("ZZ")},
      {entry("", R"("karaoke_provider")", R"(["zz"])"), code("ZZ")},
      {entry(R"("customNameStyle":7,)", R"("Karaoke_PROVIDER")", R"(["zz"])"), code("ZZ")},
      {entry(R"("customNameStyle":"ID3",)", R"("karaoke_provider")", R"(["zz"])"), code("ZZ")},
      {entry(R"("customNameStyle":"mp4 ",)", R"("karaoke_provider")", R"(["zz"])"), code("ZZ")},
      {entry(vorbis, R"("----:com.apple.iTunes:KARAOKE_PROVIDER")", R"(["zz"])"), kNoDecision},
      {entry(vorbis, R"("KARAOKE_PROVIDERS")", R"(["zz"])"), kNoDecision},
      {entry(vorbis, R"("KARAOKE-PROVIDER")", R"(["zz"])"), kNoDecision},
      // Values.
      {entry(id3, R"("KARAOKE_PROVIDER")", R"(["SC","SF"])"), kNone},
      {entry(id3, R"("KARAOKE_PROVIDER")", R"([])"), kNone},
      {entry(id3, R"("KARAOKE_PROVIDER")", R"(["ABCD"])"), kNone},
      {entry(id3, R"("KARAOKE_PROVIDER")", R"([" sf "])"), code("SF")},
      {entry(id3, R"("KARAOKE_PROVIDER")", R"([5])"), kNone},
      {entry(id3, R"("KARAOKE_PROVIDER")", R"("SC")"), kNoDecision},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER"}]})", kNoDecision},
      // Several entries.
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SC"]},)"
       R"({"key":"karaoke_provider","values":["SC"]}]})",
       kNone},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SC"]},{"key":"KARAOKE_PROVIDER","values":"x"}]})",
       kNone},
      {R"({"ok":true,"customNameStyle":"id3","custom":[{"key":"karaoke_provider","values":["SF"]},)"
       R"({"key":"KARAOKE_PROVIDER","values":["SC"]}]})",
       code("SC")},
      {R"({"ok":true,"custom":[{"key":5,"values":["SF"]},7,{"values":["SF"]},)"
       R"({"key":"KARAOKE_PROVIDER","values":["SC"]}]})",
       code("SC")},
      {R"({"ok":true,"custom":[{"key":"OTHER","values":["SC"]}]})", kNoDecision},
      {R"({"ok":true,"custom":[]})", kNoDecision},
      // The report itself.
      {R"({"ok":false,"error":"Unrecognized audio file type","custom":[{"key":"KARAOKE_PROVIDER","values":["SC"]}]})",
       kNoDecision},
      {R"({"ok":"true","custom":[{"key":"KARAOKE_PROVIDER","values":["SC"]}]})", kNoDecision},
      {R"({"custom":[{"key":"KARAOKE_PROVIDER","values":["SC"]}]})", kNoDecision},
      {R"({"ok":true})", kNoDecision},
      {R"({"ok":true,"custom":{"KARAOKE_PROVIDER":["SC"]}})", kNoDecision},
      {R"([{"ok":true}])", kNoDecision},
      {R"(not json)", kNoDecision},
      {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SC"]}])", kNoDecision},
      {"", kNoDecision},
  };
  for (const Row& row : rows) {
    g_script = row.report;
    g_dispatcher_calls = 0;
    EXPECT_EQ(read_media_tags((dir / "a.wav").string(), &scripted_dispatcher), row.answer) << row.report;
    EXPECT_EQ(g_dispatcher_calls, 1) << row.report;
  }
  // Every container extension in any letter case reaches the dispatcher; others do not.
  g_script = R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["sc"]}]})";
  // m4a, mp4, wav, ogg and flac reach the dispatcher in any letter case. opus, mp3, txt, ".fla"
  // and a bare name "flac", which has no extension, do not.
  for (const char* name : {"a.m4a", "a.MP4", "a.Wav", "a.ogg", "a.FLAC", "a.opus", "a.mp3", "a.txt", "flac", "a.fla"}) {
    test::write_file(dir / name, "0123456789abcdef");
    g_dispatcher_calls = 0;
    const bool container = std::string_view(name) != "a.opus" && std::string_view(name) != "a.mp3" &&
                           std::string_view(name) != "a.txt" && std::string_view(name) != "flac" &&
                           std::string_view(name) != "a.fla";
    EXPECT_EQ(read_media_tags((dir / name).string(), &scripted_dispatcher), container ? code("SC") : kNoDecision)
        << name;
    EXPECT_EQ(g_dispatcher_calls, container ? 1 : 0) << name;
  }
  // No dispatcher, one that never answers, and a later answer that is not JSON replacing a good one.
  EXPECT_EQ(read_media_tags((dir / "a.wav").string(), nullptr), kNoDecision);
  EXPECT_EQ(read_media_tags((dir / "a.wav").string(), &silent_dispatcher), kNoDecision);
  EXPECT_EQ(read_media_tags((dir / "a.wav").string(), &answering_twice), kNoDecision);
}

// The same stream over the open file, and over the open file with its first bytes already read (none, a part of
// the first read, all of the file).
TEST(MediaTagsStream, CallbackServesReadsSeeksAndTheSizeOnly) {
  // Operations: 0 reads, 2 seeks with length as the origin (0 start, 1 current, 2 end) and returns
  // the new position, 3 gives the size, and every other one returns -1. Traced: read 10, seek to
  // 5, read 4 leaves position 9; 3 from the current position gives 12; 10 back from the end gives
  // 90; a 16-byte read then gets 10, and the next gets 0.
  test::TempDir dir;
  Bytes bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  test::write_file(dir / "f.bin", bytes);
  auto opened = core::open_regular_file((dir / "f.bin").string(), "not a regular file");
  ASSERT_TRUE(opened);
  const int fd = opened->descriptor.get();
  struct Row {
    const char* what;
    std::uint32_t op;
    std::int64_t offset, length, result;
  };
  const Row rows[] = {
      {"read", 0, 0, 10, 10},
      {"seek from the start", 2, 5, 0, 5},
      {"read after it", 0, 0, 4, 4},
      {"seek from the current position", 2, 3, 2, 12},
      {"seek from the end", 2, -10, 1, 90},
      {"read to the end", 0, 0, 16, 10},
      {"read at the end", 0, 0, 16, 0},
      {"negative offset from the start", 2, -1, 0, -1},
      {"position before the start", 2, -200, 1, -1},
      {"origin 3", 2, 0, 3, -1},
      {"negative origin", 2, 0, -1, -1},
      {"negative read length", 0, 0, -1, -1},
      {"size", 3, 0, 0, 100},
      {"write", 1, 0, 4, -1},
      {"set length", 4, 0, 0, -1},
      {"flush", 5, 0, 0, -1},
      {"operation 9", 9, 0, 0, -1},
  };
  for (const std::size_t prefix : {std::size_t{0}, std::size_t{7}, bytes.size()}) {
    DescriptorMediaFile plain(fd);
    // PrefixedMediaFile is given the first prefix bytes already read. A prefix of 0 uses the plain
    // file instead, and a prefix of 100 covers the whole file.
    PrefixedMediaFile prefixed(fd, bytes.size(), std::span<const std::uint8_t>(bytes.data(), prefix));
    // The descriptor is shared by every pass, so its position is reset before each one.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    MediaFile& file = prefix == 0 ? static_cast<MediaFile&>(plain) : prefixed;
    SCOPED_TRACE(prefix);
    std::uint8_t buffer[16] = {};
    for (const Row& row : rows) {
      EXPECT_EQ(file_stream_callback(&file, row.op, row.offset, buffer, row.length), row.result) << row.what;
    }
    EXPECT_EQ(file_stream_callback(&file, 2, 5, nullptr, 0), 5);
    EXPECT_EQ(file_stream_callback(&file, 0, 0, buffer, 4), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{5, 6, 7, 8}));
    // One read across the end of the bytes read already is whole.
    EXPECT_EQ(file_stream_callback(&file, 2, 2, nullptr, 0), 2);
    EXPECT_EQ(file_stream_callback(&file, 0, 0, buffer, 16), 16);
    EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(bytes.begin() + 2, bytes.begin() + 18));
  }
  // The file is unchanged, since the write, set-length and flush operations are refused.
  EXPECT_EQ(test::read_file(dir / "f.bin"), bytes);
  EXPECT_EQ(file_stream_callback(nullptr, 3, 0, nullptr, 0), -1);
  ThrowingMediaFile throwing;
  std::uint8_t buffer[16] = {};
  // Read, seek and size each throw, and each comes back as -1.
  for (std::uint32_t op : {0u, 2u, 3u}) EXPECT_EQ(file_stream_callback(&throwing, op, 0, buffer, 4), -1) << op;
  // A report parsed by the collecting callback, kept until the next one replaces it.
  std::optional<json::Value> kept;
  const std::string report = R"({"ok":true})";
  // The extra buffer arguments do not stop the report from being parsed and kept.
  collect_report_callback(reinterpret_cast<const std::uint8_t*>(report.data()), report.size(), buffer, 4, &kept);
  ASSERT_TRUE(kept && kept->is_object());
  // Text that does not parse clears the kept report rather than leaving the last good one.
  collect_report_callback(reinterpret_cast<const std::uint8_t*>("[1"), 2, nullptr, 0, &kept);
  EXPECT_FALSE(kept);
}

// Formats the tag library edits through its media dispatcher. editor_landed says whether the format's editor
// answers today; until it does, the file gives no decision. Turning a format on is a change of its row only.
struct DispatcherFormat {
  const char* file;
  const char* make;  // shell command building the file from {in}, a tagless source, into {out}
  MediaTagAnswer answer;
  bool editor_landed;
};

// Runs the real dispatcher on files made by ffmpeg; the m4a gets its provider from an iTunes
// freeform atom added by AtomicParsley. Each answer must match both the path overload and every
// prefix length of the open-file overload. The raw report's ok is then checked against
// editor_landed.
TEST(MediaTagsDispatcher, FilesOfEveryContainerThroughTheRealDispatcher) {
  test::TempDir dir;
  if (!test::have_tool("AtomicParsley")) GTEST_SKIP() << "AtomicParsley is not installed";
  // Shared ffmpeg prefix: 0.2 seconds of silent stereo audio; each row adds its codec and
  // metadata.
  const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.2 ";
  const DispatcherFormat formats[] = {
      {"song.flac", "-metadata KARAOKE_PROVIDER=zz", code("ZZ"), true},
      {"song.ogg", "-c:a libvorbis -metadata KARAOKE_PROVIDER=zz", code("ZZ"), true},
      {"song.m4a", "-c:a aac", code("SF"), true},
      // A WAV report has no custom fields, so even with its editor it gives no decision.
      {"song.wav", "-metadata KARAOKE_PROVIDER=zz", kNoDecision, true},
  };
  for (const DispatcherFormat& format : formats) {
    SCOPED_TRACE(format.file);
    const fs::path path = dir / format.file;
    ASSERT_EQ(test::run(ffmpeg + format.make + " '" + path.string() + "'"), 0);
    if (path.extension() == ".m4a") {
      ASSERT_EQ(test::run("AtomicParsley '" + path.string() +
                          "' --rDNSatom SF name=KARAOKE_PROVIDER domain=com.apple.iTunes --overWrite >/dev/null"),
                0);
    }
    EXPECT_EQ(read_media_tags(path.string()), format.editor_landed ? format.answer : kNoDecision);
    expect_same_answer_from_an_open_file(path, format.editor_landed ? format.answer : kNoDecision);
    // The dispatcher is really asked: until the editor lands, its report refuses the file.
    auto opened = core::open_regular_file(path.string(), "not a regular file");
    ASSERT_TRUE(opened);
    DescriptorMediaFile file(opened->descriptor.get());
    std::optional<json::Value> report;
    // Called with no plan; the report is kept through collect_report_callback.
    media_adapter_run(&file_stream_callback, &file, nullptr, 0, &collect_report_callback, &report);
    ASSERT_TRUE(report && report->is_object());
    EXPECT_EQ(report->as_object().get("ok").as_bool(), format.editor_landed);
  }
  // A ten-byte .flac built from literal bytes, read through the real dispatcher, gives "no
  // decision".
  test::write_file(dir / "short.flac", "fLaC\0\0\0\x22\0\0");
  EXPECT_EQ(read_media_tags((dir / "short.flac").string()), kNoDecision);
}

}  // namespace
}  // namespace tesk::indexer
