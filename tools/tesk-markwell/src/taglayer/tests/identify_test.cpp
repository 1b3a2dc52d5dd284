// File identification from content: real files made at test time, then the rules one byte table at a time.
#include <gtest/gtest.h>

#include <thread>

#include "audio_fixtures.hpp"
#include "fake_stream.hpp"
#include "file_stream.hpp"
#include "id3_fixture.hpp"
#include "support.hpp"
#include "taglayer/taglayer.hpp"

namespace tesk::taglayer {
namespace {

using namespace std::string_view_literals;
using test::Bytes;
using test::FakeStream;

// Turns a result into one comparable string: the type's name on success, or "error: " followed by
// the message, so each case can expect either outcome as plain text.
std::string identified(const Result<FileType>& type) {
  return type.ok() ? std::string(file_type_name(*type)) : "error: " + type.error();
}

TEST(FileIdentification, FilesMadeByTheUsualToolsGetTheirType) {
  // The fixtures are made by running these external encoders at test time, so without them the
  // test is skipped rather than failed.
  if (!test::have_tool("ffmpeg") || !test::have_tool("mpcenc")) GTEST_SKIP() << "ffmpeg or mpcenc not installed";
  test::TempDir dir;
  const auto fixtures = test::make_audio_fixtures(dir.path());
  // Checks the count first, so a fixture the tools failed to produce shows up here instead of
  // letting the loop silently cover fewer files.
  ASSERT_EQ(fixtures.size(), test::kAudioFixtureCount);
  for (const auto& fixture : fixtures) {
    test::FileStream file(fixture.path, test::FileStream::Access::ReadOnly);
    ASSERT_TRUE(file.is_open()) << fixture.name;
    // Each fixture is identified twice, through a caller stream over the opened file and from its
    // whole contents read into memory, and both paths must give the fixture's expected name.
    stream::CallerStream stream(test::FileStream::callback, file.context(), false);
    EXPECT_EQ(identified(identify_file_type(stream)), fixture.type_name) << fixture.name;
    EXPECT_EQ(identified(identify_file_type_in(test::read_file(fixture.path))), fixture.type_name) << fixture.name;
  }
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
Bytes mpeg_frames(std::size_t count) {
  // Each frame is the four header bytes plus 413 filler bytes, 417 in all, so three frames come to
  // 1,251 bytes.
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes frame = test::hex("FF FB 90 64");
    out.insert(out.end(), frame.begin(), frame.end());
    out.resize(out.size() + 413, 0x11);
  }
  return out;
}

// ADTS frames of 200 bytes, 44.1 kHz; or of another length with a header that gives it.
Bytes adts_frames(std::size_t count, std::string_view header_hex = "FF F1 50 80 19 1F FC", std::size_t length = 200) {
  Bytes out;
  const Bytes header = test::hex(header_hex);
  for (std::size_t i = 0; i < count; ++i) {
    out.insert(out.end(), header.begin(), header.end());
    // The filler is the frame length minus the header: with the defaults, 200 - 7 = 193 bytes of
    // 0x22 per frame.
    out.resize(out.size() + length - header.size(), 0x22);
  }
  return out;
}

// ADTS frames of the longest length, 8,191 bytes: the next header lies past the first 4 KiB.
Bytes long_adts_frames(std::size_t count) { return adts_frames(count, "FF F1 50 83 FF FF FC", 8191); }

// Zero-pads up to pad_to and never shortens, so text("fLaC", 64) is 64 bytes with the magic at the
// front.
Bytes text(std::string_view s, std::size_t pad_to = 0) {
  Bytes out = test::bytes_of(s);
  if (out.size() < pad_to) out.resize(pad_to, 0);
  return out;
}

// An Ogg page header with one segment, followed by the first packet's start.
Bytes ogg_page(std::string_view packet) {
  // Zero-fills to 26 bytes; the segment count (1) then lands at offset 26, the segment length at
  // 27 and the packet at 28.
  Bytes out = text("OggS");
  out.resize(26, 0);
  out[5] = 0x02;
  out.push_back(1);
  // The segment length is one byte, so packets given here must be shorter than 256 bytes.
  out.push_back(static_cast<std::uint8_t>(packet.size()));
  const Bytes body = text(packet);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An ID3v2.3 tag whose body is all padding.
Bytes id3_tag(std::size_t body) { return test::id3fx::tag(3, 0, Bytes(body, 0)); }

// The cases show that a wrapper in front of frames (RF64, BW64, an EBML header, an AC-3 sync word)
// is refused rather than scanned past. A lone frame, or a frame whose successor is missing, is not
// enough to make a match.
TEST(FileIdentification, ByteRules) {
  // The two junk lengths bracket how far from the start a frame sync is still looked for: frames
  // after 1,024 zero bytes are found, after 1,025 they are not.
  const Bytes junk_1024(1024, 0);
  const Bytes junk_1025(1025, 0);
  const struct {
    const char* name;
    Bytes bytes;
    const char* expected;
  } cases[] = {
      {"WAV", text("RIFF\x24\0\0\0WAVEfmt "sv, 64), "Wav"},
      {"RIFF that is not WAVE", text("RIFF\x24\0\0\0AVI LIST"sv, 64), "error: Unrecognized audio file type"},
      {"AIFF", text("FORM\0\0\0\x40" "AIFF"sv, 64), "Aiff"},
      {"AIFF-C", text("FORM\0\0\0\x40" "AIFC"sv, 64), "Aiff"},
      {"DSDIFF without its editor's magic", text("FRM8\0\0\0\0\0\0\0\x40" "DST "sv, 64),
       "error: Unrecognized audio file type"},
      {"FLAC", text("fLaC\0\0\0\x22"sv, 64), "Flac"},
      {"APE", test::ape_file_bytes(), "Ape"},
      {"Musepack SV8", text("MPCKSH"sv, 64), "Mpc"},
      {"Musepack SV7", text("MP+\x17"sv, 64), "Mpc"},
      {"WavPack", text("wvpk"sv, 64), "WavPack"},
      {"MP4", text("\0\0\0\x20" "ftypM4A "sv, 64), "Mp4"},
      {"Ogg Vorbis", ogg_page("\x01vorbis\0\0\0\0"sv), "Vorbis"},
      {"Ogg Opus", ogg_page("OpusHead\x01\x02"sv), "Opus"},
      {"Ogg Speex", ogg_page("Speex   1.2"sv), "Speex"},
      {"Ogg FLAC", ogg_page("\x7F" "FLAC\x01\0"sv), "error: Unrecognized audio file type"},
      {"Ogg with a truncated packet", ogg_page("Opus"sv), "error: Unrecognized audio file type"},
      {"ADTS", adts_frames(3), "Aac"},
      {"MPEG audio", mpeg_frames(3), "Mpeg"},
      {"one MPEG frame cut short", test::hex("FF FB 90 64 11 11 11 11"), "error: Unrecognized audio file type"},
      {"one ADTS frame and the end", adts_frames(1), "error: Unrecognized audio file type"},
      {"ADTS frames of 8,191 bytes", long_adts_frames(2), "Aac"},
      {"a lone ADTS header whose frame runs past the end",
       test::id3fx::concat({test::hex("FF F1 50 83 FF FF FC"), Bytes(3000, 0x44)}), "error: Unrecognized audio file type"},
      {"RF64 holding a frame sync pair", test::id3fx::concat({text("RF64\xFF\xFF\xFF\xFFWAVEds64"sv, 64), adts_frames(3)}),
       "error: Unrecognized audio file type"},
      {"BW64 holding MPEG frames", test::id3fx::concat({text("BW64\0\0\0\0WAVE"sv, 64), mpeg_frames(3)}),
       "error: Unrecognized audio file type"},
      {"EBML header then ADTS frames", test::id3fx::concat({test::hex("1A 45 DF A3 9F 42 86 81 01"), adts_frames(3)}),
       "error: Unrecognized audio file type"},
      {"AC-3 sync word then MPEG frames", test::id3fx::concat({test::hex("0B 77 12 34"), mpeg_frames(3)}),
       "error: Unrecognized audio file type"},
      {"ID3v2 then RF64", test::id3fx::concat({id3_tag(100), text("RF64"sv, 64), mpeg_frames(3)}),
       "error: Unrecognized audio file type"},
      {"MPEG after 1024 junk bytes", test::id3fx::concat({junk_1024, mpeg_frames(3)}), "Mpeg"},
      {"MPEG after 1025 junk bytes", test::id3fx::concat({junk_1025, mpeg_frames(3)}), "error: Unrecognized audio file type"},
      {"a sync whose next frame is missing", test::id3fx::concat({test::hex("FF FB 90 64"), Bytes(600, 0x33)}),
       "error: Unrecognized audio file type"},
      {"reserved MPEG bit rate", test::id3fx::concat({test::hex("FF FB F0 64"), Bytes(600, 0)}),
       "error: Unrecognized audio file type"},
      {"ID3v2 then FLAC", test::id3fx::concat({id3_tag(100), text("fLaC"sv, 64)}), "Flac"},
      {"ID3v2 then MPEG", test::id3fx::concat({id3_tag(100), mpeg_frames(3)}), "Mpeg"},
      {"ID3v2 then ADTS after padding", test::id3fx::concat({id3_tag(100), Bytes(300, 0), adts_frames(2)}), "Aac"},
      {"ID3v2.4 with a footer then WAV",
       test::id3fx::concat({test::id3fx::tag(4, 0x10, Bytes(2, 0), true), text("RIFF\0\0\0\0WAVE"sv, 64)}),
       "Wav"},
      {"ID3 header the tolerant check refuses",
       test::id3fx::concat({test::hex("49 44 33 05 00 00 00 00 00 00"), text("fLaC"sv, 64)}),
       "error: Unrecognized audio file type"},
      {"ID3v2 and nothing after it", id3_tag(100), "error: Unrecognized audio file type"},
      {"ten bytes", text("0123456789"sv), "error: Unrecognized audio file type"},
      {"empty", Bytes{}, "error: Unrecognized audio file type"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identified(identify_file_type_in(c.bytes)), c.expected) << c.name;
    // The fake stream serves the same bytes through the stream callback, so the streaming path
    // must agree with the in-memory path on every case.
    FakeStream fake(c.bytes);
    stream::CallerStream stream(FakeStream::callback, fake.context(), false);
    EXPECT_EQ(identified(identify_file_type(stream)), c.expected) << c.name << " (stream)";
  }
}

TEST(FileIdentification, ALargeLeadingTagIsSkippedBySeekingNotReading) {
  // The tag body is 1 MiB of padding before "fLaC". Reading through it would request over a
  // megabyte, so the bound below only holds if the tag is passed by a seek.
  FakeStream fake(test::id3fx::concat({id3_tag(1 << 20), text("fLaC", 64)}));
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  EXPECT_EQ(identified(identify_file_type(stream)), "Flac");
  std::uint64_t read = 0;
  // Sums the lengths requested by the calls whose op is 0, the calls this test counts as reads.
  for (const auto& call : fake.calls()) {
    if (call.op == 0) read += call.len;
  }
  // Requested lengths: the header, then the window after the tag, asked for again at the end of the stream.
  EXPECT_LT(read, 32768u);
}

TEST(FileIdentification, AFailingStreamGivesTheStreamMessage) {
  // Makes each of the first four stream calls fail in turn. Whichever one fails, the result must
  // carry the stream's own message rather than an unrecognized-type error.
  for (std::size_t failing_call = 0; failing_call < 4; ++failing_call) {
    FakeStream fake(test::id3fx::concat({id3_tag(100), mpeg_frames(3)}));
    // Only the call at the chosen index is scripted to return -1; every other index returns
    // nullopt and is left unscripted.
    fake.script = [failing_call](const test::Call&, std::size_t index) -> std::optional<std::int64_t> {
      if (index == failing_call) return -1;
      return std::nullopt;
    };
    stream::CallerStream stream(FakeStream::callback, fake.context(), false);
    EXPECT_EQ(identified(identify_file_type(stream)), std::string("error: ") + stream::kStreamFailed) << failing_call;
  }
}

TEST(TagLayer, NamesAndPrimaryTagsFollowTheirTables) {
  std::string primaries;
  // Casts each index to FileType, so this only passes while kFileTypeNames lists the names in the
  // enum's order.
  for (std::size_t i = 0; i < kFileTypeNames.size(); ++i) {
    primaries += std::string(kFileTypeNames[i]) + ":" +
                 std::string(tag_type_name(primary_tag_type(static_cast<FileType>(i)))) + " ";
  }
  EXPECT_EQ(primaries,
            "Aac:Id3v2 Aiff:Id3v2 Ape:Ape Flac:VorbisComments Mpeg:Id3v2 Mp4:Mp4Ilst Mpc:Ape Opus:VorbisComments "
            "Vorbis:VorbisComments Speex:VorbisComments Wav:Id3v2 WavPack:Ape ");
  // Pins the numeric value of one tag type, so reordering the TagType enum fails here.
  EXPECT_EQ(static_cast<int>(TagType::AiffText), 6);
}

TEST(TagLayer, ItemRoomIsRefusedAboveThisThreadsLimitBeforeAllocating) {
  // Resets this thread's options so the default limit of 16,777,216 bytes applies: exactly the
  // limit is accepted, one byte more is refused.
  set_read_options(ReadOptions{});
  EXPECT_TRUE(item_buffer(16777216).ok());
  const auto refused = item_buffer(16777217);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kItemTooLarge);
  // A declared length no allocation could serve is refused by the check, not by the allocator.
  EXPECT_EQ(item_buffer(UINT64_MAX).error(), kItemTooLarge);

  // Lowers this thread's limit to 100. The thread started next still sees the default, which shows
  // the options are kept per thread.
  set_read_options(ReadOptions{100, false});
  EXPECT_FALSE(item_buffer(101).ok());
  bool other_thread_default = false;
  std::thread([&] { other_thread_default = read_options().max_item_bytes == 16777216; }).join();
  EXPECT_TRUE(other_thread_default);
  // Restores the defaults so later tests on this thread are not left with the 100-byte limit.
  set_read_options(ReadOptions{});
}

// Key matching is exact and case-sensitive: "Title" counts as unlisted while "title" does not, and
// an empty plan has no unlisted key.
TEST(TagLayer, PlanKeysOutsideTheAcceptedSetAreFound) {
  const struct {
    const char* plan;
    bool unlisted;
  } cases[] = {
      {R"({})", false},
      {R"({"title":"x","key":"C","barcode":"1","__values":{},"__custom":{},"__artwork":[]})", false},
      {R"({"title":"x","rating":"5"})", true},
      {R"({"Title":"x"})", true},
      {R"({"__lyrics":[]})", true},
      {R"({"fields":{}})", true},
  };
  for (const auto& c : cases) {
    const auto plan = json::read(c.plan);
    ASSERT_TRUE(plan.ok()) << c.plan;
    EXPECT_EQ(plan_has_unlisted_key(plan->as_object()), c.unlisted) << c.plan;
  }
}

}  // namespace
}  // namespace tesk::taglayer
