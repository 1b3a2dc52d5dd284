// Ogg Vorbis, Opus and Speex files made by their encoders: a large picture added and removed through the
// dispatcher, each step checked with the Ogg validators and ffmpeg; comment headers damaged on purpose.
#include <gtest/gtest.h>

#include "checks/checks.hpp"
#include "ogg/ogg.hpp"
#include "vorbis/vorbis.hpp"
#include "vorbis_test_support.hpp"

namespace tesk::vorbis::testing {
namespace {

// One encoder setup per codec. `make` holds {wav} and {out} placeholders that fill() replaces.
struct OggKind {
  const char* name;
  const char* format;
  // Builds {out} from {wav}; comments TITLE=a, ZZ=z, ARTIST=b.
  std::string make;
  const char* info_tool;  // ogginfo or opusinfo
  const char* extension;
};

// Replaces every placeholder with its quoted path, searching again from the start after each
// replacement. A command may name {out} more than once, as the Vorbis command does.
std::string fill(std::string command, const fs::path& wav, const fs::path& out) {
  for (const auto& [key, value] : {std::pair{std::string("{wav}"), quoted(wav)}, {std::string("{out}"), quoted(out)}}) {
    for (auto at = command.find(key); at != std::string::npos; at = command.find(key)) command.replace(at, key.size(), value);
  }
  return command;
}

// Vorbis is encoded first and then tagged by vorbiscomment, Opus is tagged by opusenc itself, and
// Speex is tagged through ffmpeg at a 16,000 Hz sample rate. Each command's test name comes from
// `name`.
const OggKind kKinds[] = {
    {"vorbis", "Vorbis",
     "ffmpeg -nostdin -loglevel error -y -i {wav} -c:a libvorbis {out} && vorbiscomment -w -t TITLE=a -t ZZ=z "
     "-t ARTIST=b -t zz=y {out}",
     "ogginfo", ".ogg"},
    {"opus", "Opus",
     "opusenc --quiet --comment TITLE=a --comment ZZ=z --comment ARTIST=b --comment zz=y {wav} {out}", "opusinfo", ".opus"},
    {"speex", "Speex",
     "ffmpeg -nostdin -loglevel error -y -i {wav} -ar 16000 -c:a libspeex -metadata TITLE=a -metadata ZZ=z "
     "-metadata ARTIST=b {out}",
     "ogginfo", ".spx"},
};

class OggFiles : public ::testing::TestWithParam<OggKind> {
 protected:
  // Every tool is required even if the current codec does not use it, so a missing tool skips all
  // three codecs. The source is a 3-second 440 Hz sine.
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "oggz-validate", "ogginfo", "opusinfo", "vorbiscomment", "opusenc"}) {
      if (!test::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    }
    wav = dir / "tone.wav";
    ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=3 " + quoted(wav)));
  }
  test::TempDir dir;
  fs::path wav;
};

// The validators' verdicts: oggz-validate clean, the info tool without an error line.
::testing::AssertionResult valid(const fs::path& path, const char* info_tool) {
  // A non-zero status from either tool is a failure. Searching for "rror" catches both "Error" and
  // "error" lines, and a WARNING line also fails.
  auto oggz = test::run_captured("oggz-validate " + quoted(path));
  if (oggz.status != 0) return ::testing::AssertionFailure() << "oggz-validate: " << oggz.output;
  auto info = test::run_captured(std::string(info_tool) + " " + quoted(path));
  if (info.status != 0 || info.output.find("rror") != std::string::npos ||
      info.output.find("WARNING") != std::string::npos) {
    return ::testing::AssertionFailure() << info_tool << ": " << info.output;
  }
  return ::testing::AssertionSuccess();
}

// Joins the report's "raw" entries as key=value; in report order, so two reports can be compared
// for both order and content.
std::string comment_names(const json::Object& report) {
  std::string out;
  for (const auto& entry : report.get("raw").as_array()) {
    out += entry.as_object().get("key").as_string() + "=" + entry.as_object().get("value").as_string() + ";";
  }
  return out;
}

TEST_P(OggFiles, ALargePictureAddedAndRemovedKeepsTheStreamValidAndTheAudio) {
  const OggKind& kind = GetParam();
  const auto path = dir / (std::string("song") + kind.extension);
  ASSERT_TRUE(test::command_succeeded(fill(kind.make, wav, path)));
  const auto png = dir / "cover.png";
  // Noise makes the image hard to compress. The size assertion keeps the picture above 290,000
  // bytes, which is larger than one Ogg page can carry.
  ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                      "'color=s=380x380,noise=alls=100:allf=t' -frames:v 1 -pix_fmt rgb24 " +
                                      quoted(png)));
  ASSERT_GT(fs::file_size(png), 290000u);
  ASSERT_TRUE(valid(path, kind.info_tool));
  // The copied-packet hash and the decoded MD5 are taken before editing. Each later step must
  // match both: the audio packets must be unchanged and must still decode the same.
  const std::string packets = audio_hash(path);
  const std::string decoded = decoded_md5(path);
  // Only Vorbis files are listed with vorbiscomment. For the other codecs `listed` stays empty and
  // the listing checks are skipped.
  const std::string listed = kind.format == std::string("Vorbis") ? test::run_output("vorbiscomment -l " + quoted(path)) : "";
  const json::Object before = parse_report(dispatch(path));
  ASSERT_TRUE(before.get("ok").as_bool()) << dispatch(path);
  EXPECT_EQ(before.get("format").as_string(), kind.format);
  EXPECT_EQ(before.get("fields").as_object().get("title").as_string(), "a");
  const std::string vendor_comments = comment_names(before);

  const std::string data = checks::base64_encode(id3::view(test::read_file(png)));
  const std::string add = R"({"__artwork":[{"mime":"image/png","type":3,"description":"big","data":")" + data + "\"}]}";
  const json::Object added = parse_report(edit(path, add));
  ASSERT_TRUE(added.get("ok").as_bool()) << edit(path, add).substr(0, 300);
  ASSERT_EQ(added.get("artwork").as_array().size(), 1u);
  EXPECT_TRUE(valid(path, kind.info_tool));
  EXPECT_EQ(audio_hash(path), packets);
  EXPECT_EQ(decoded_md5(path), decoded);
  if (!listed.empty()) {
    const std::string now = test::run_output("vorbiscomment -l " + quoted(path));
    // The original comments must come first, unchanged. The new picture comment may only follow
    // them.
    EXPECT_EQ(now.substr(0, listed.size()), listed);
    EXPECT_NE(now.find("METADATA_BLOCK_PICTURE="), std::string::npos);
  }
  const json::Object again = parse_report(dispatch(path));
  ASSERT_EQ(again.get("artwork").as_array().size(), 1u);
  EXPECT_EQ(again.get("artwork").as_array()[0].as_object().get("description").as_string(), "big");
  // The picture comment does not appear among the raw comments, so they match the report taken
  // before the picture was added.
  EXPECT_EQ(comment_names(again), vendor_comments);

  const json::Object removed = parse_report(edit(path, R"({"__artwork":[]})"));
  ASSERT_TRUE(removed.get("ok").as_bool());
  EXPECT_TRUE(removed.get("artwork").as_array().empty());
  EXPECT_TRUE(valid(path, kind.info_tool));
  EXPECT_EQ(audio_hash(path), packets);
  EXPECT_EQ(decoded_md5(path), decoded);
  if (!listed.empty()) {
    // After removal, the full listing equals the original exactly, with no trace of the picture
    // comment.
    EXPECT_EQ(test::run_output("vorbiscomment -l " + quoted(path)), listed);
  }
  EXPECT_TRUE(parse_report(dispatch(path)).get("artwork").as_array().empty());
}

TEST_P(OggFiles, ATitleEditKeepsTheOtherCommentsInPlace) {
  const OggKind& kind = GetParam();
  const auto path = dir / (std::string("title") + kind.extension);
  ASSERT_TRUE(test::command_succeeded(fill(kind.make, wav, path)));
  const std::string before = comment_names(parse_report(dispatch(path)));
  const json::Object edited = parse_report(edit(path, R"({"title":"N","__custom":{"New":["1"]}})"));
  ASSERT_TRUE(edited.get("ok").as_bool());
  std::string expected = before;
  // Catalog comments appear in the raw report under their generic key. The edited title is removed
  // from its place, and the new title and the custom comment are appended at the end in that
  // order.
  expected.erase(expected.find("TrackTitle=a;"), std::string("TrackTitle=a;").size());
  EXPECT_EQ(comment_names(edited), expected + "TrackTitle=N;New=1;");
  EXPECT_TRUE(valid(path, kind.info_tool));
}

INSTANTIATE_TEST_SUITE_P(Codecs, OggFiles, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Comment packets changed under the page layer -----------------------------------------------------------

// Replaces the comment packet (packet 1) of the file with the page layer, which writes correct CRCs.
void replace_comment_packet(const fs::path& path, const std::function<void(ogg::Bytes&)>& change) {
  // The stream is opened writable (true) so the header packets can be rewritten.
  test::FileStream file(path);
  stream::CallerStream stream(test::FileStream::callback, file.context(), true);
  // The callback gives the number of header packets from the identification packet: 2 when it
  // starts with "OpusHead", otherwise 3.
  auto read = ogg::read_header_packets(stream, {}, [](std::span<const std::uint8_t> id) -> Result<std::size_t> {
    return std::size_t{id.size() >= 8 && std::string_view(reinterpret_cast<const char*>(id.data()), 8) == "OpusHead" ? 2u : 3u};
  });
  ASSERT_TRUE(read) << read.error();
  std::vector<ogg::Bytes> packets;
  // The identification packet is left out, so packets[0] is the comment packet that `change`
  // receives.
  for (std::size_t i = 1; i < read->packets.size(); ++i) packets.push_back(read->packets[i].bytes);
  change(packets[0]);
  ASSERT_TRUE(ogg::rewrite_header_packets(stream, *read, packets));
}

// Opens the file read-only and always asks for two header packets, which is enough to reach the
// comment packet. It returns an empty packet if the read fails.
ogg::Bytes comment_packet(const fs::path& path) {
  test::FileStream file(path, test::FileStream::Access::ReadOnly);
  stream::CallerStream stream(test::FileStream::callback, file.context(), false);
  auto read = ogg::read_header_packets(stream, {}, [](std::span<const std::uint8_t>) -> Result<std::size_t> {
    return std::size_t{2};
  });
  return read ? read->packets[1].bytes : ogg::Bytes{};
}

class OggPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "opusenc", "oggz-validate"}) {
      if (!test::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    }
    wav = dir / "tone.wav";
    ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 " + quoted(wav)));
  }
  test::TempDir dir;
  fs::path wav;
};

// Where the comment list of an Opus packet ends.
std::size_t list_end(const ogg::Bytes& packet) {
  std::size_t end = 0;
  EXPECT_TRUE(parse_comment_list(ByteView(packet.data(), packet.size()).substr(8), ReadMode::Strict, &end));
  return 8 + end;
}

TEST_F(OggPackets, AnOpusCommentPacketKeepsBinaryDataAfterItsCommentsAndDropsPadding) {
  const auto path = dir / "binary.opus";
  ASSERT_TRUE(test::command_succeeded("opusenc --quiet --comment A=1 " + quoted(wav) + " " + quoted(path)));
  const ogg::Bytes binary{0x01, 'b', 'i', 'n', 0x00};
  // opusenc pads its comment packet with zeros; the binary data takes the padding's place.
  replace_comment_packet(path, [&](ogg::Bytes& packet) {
    // The packet is cut at the end of its comment list before the bytes are appended, so the
    // appended bytes directly follow the comments.
    packet.resize(list_end(packet));
    packet.insert(packet.end(), binary.begin(), binary.end());
  });
  ASSERT_TRUE(parse_report(edit(path, R"({"title":"t"})")).get("ok").as_bool());
  ogg::Bytes packet = comment_packet(path);
  ASSERT_GT(packet.size(), binary.size());
  // After the edit, the 5 binary bytes end the packet and sit right after the rebuilt list, so
  // nothing was inserted between them.
  EXPECT_TRUE(std::equal(binary.begin(), binary.end(), packet.end() - static_cast<std::ptrdiff_t>(binary.size())));
  EXPECT_EQ(list_end(packet) + binary.size(), packet.size());
  EXPECT_TRUE(test::command_succeeded("oggz-validate " + quoted(path)));

  // Data whose first byte has the low bit clear is padding: it is not written again.
  replace_comment_packet(path, [&](ogg::Bytes& packet) {
    packet.resize(list_end(packet));
    packet.insert(packet.end(), {0x00, 0x00, 0x00});
  });
  // The three zero bytes are dropped. The packet now ends exactly where its list does.
  ASSERT_TRUE(parse_report(edit(path, R"({"title":"u"})")).get("ok").as_bool());
  packet = comment_packet(path);
  EXPECT_EQ(list_end(packet), packet.size());
}

TEST_F(OggPackets, ACommentLengthPastThePacketIsTheStrictReadsSentenceForInspectionAndPlan) {
  const auto path = dir / "damaged.ogg";
  ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -i " + quoted(wav) +
                                      " -c:a libvorbis -metadata TITLE=a -metadata ARTIST=b " + quoted(path)));
  replace_comment_packet(path, [](ogg::Bytes& packet) {
    // The Vorbis packet's 7 leading bytes precede a little-endian vendor length, of which only the
    // low two bytes are read here. So `first` is the offset of the first comment's four-byte
    // length field.
    const std::size_t vendor = packet[7] | (packet[8] << 8);
    const std::size_t first = 7 + 4 + vendor + 4;
    // Byte first + 3 is the length's most significant byte. 0x40 there makes the length at least
    // 0x40000000, which is 1,073,741,824 bytes.
    packet[first + 3] = 0x40;  // the first comment's length now runs far past the packet
  });
  ASSERT_TRUE(test::command_succeeded("oggz-validate " + quoted(path)));  // the pages themselves are sound
  const test::Bytes damaged = test::read_file(path);
  EXPECT_EQ(error_of(dispatch(path)), kMalformedComments);
  // The inspection, an empty plan and a title edit all fail the same way. The byte comparison
  // below proves that none of them wrote to the file.
  EXPECT_EQ(error_of(edit(path, "[]")), kMalformedComments);
  EXPECT_EQ(error_of(edit(path, R"({"title":"x"})")), kMalformedComments);
  EXPECT_EQ(test::read_file(path), damaged);

  // The same file in both modes: best attempt keeps the vendor and drops the broken list.
  test::FileStream file(path, test::FileStream::Access::ReadOnly);
  stream::CallerStream stream(test::FileStream::callback, file.context(), false);
  // The same stream read twice. Strict refuses the file, while best-attempt drops the list from
  // the bad comment on and keeps the vendor.
  EXPECT_EQ(read_ogg_comments(stream, taglayer::FileType::Vorbis, ReadMode::Strict).error(), kMalformedComments);
  auto tolerant = read_ogg_comments(stream, taglayer::FileType::Vorbis, ReadMode::BestAttempt);
  ASSERT_TRUE(tolerant) << tolerant.error();
  EXPECT_TRUE(tolerant->comments.empty());
  EXPECT_FALSE(tolerant->vendor.empty());
}

TEST_F(OggPackets, ABadPageCrcIsRefusedStrictlyAndReadAroundOtherwise) {
  const auto path = dir / "crc.ogg";
  ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -i " + quoted(wav) +
                                      " -c:a libvorbis -metadata TITLE=a " + quoted(path)));
  test::Bytes bytes = test::read_file(path);
  // The second page holds the comment header; change one byte of the vendor text.
  const std::size_t second = 27 + bytes[26] + [&] {
    std::size_t body = 0;
    for (std::size_t i = 0; i < bytes[26]; ++i) body += bytes[27 + i];
    return body;
  }();
  const std::size_t body = second + 27 + bytes[second + 26];
  // Offset 12 of the comment packet lies inside the vendor text, after the 7-byte packet header
  // and the 4-byte vendor length. Flipping one bit there leaves the page's stored CRC wrong.
  bytes[body + 12] ^= 0x20;
  test::write_file(path, bytes);
  // Dispatch refuses the page outright, while a best-attempt read still recovers TITLE=a from it.
  EXPECT_EQ(error_of(dispatch(path)), ogg::kBadCrc);
  test::FileStream file(path, test::FileStream::Access::ReadOnly);
  stream::CallerStream stream(test::FileStream::callback, file.context(), false);
  auto tolerant = read_ogg_comments(stream, taglayer::FileType::Vorbis, ReadMode::BestAttempt);
  ASSERT_TRUE(tolerant) << tolerant.error();
  EXPECT_NE(std::find(tolerant->comments.begin(), tolerant->comments.end(), Comment{"TITLE", "a"}),
            tolerant->comments.end());
}

TEST_F(OggPackets, OnlyTheFirstStreamOfAChainedFileIsEdited) {
  const auto first = dir / "a.ogg";
  const auto second = dir / "b.ogg";
  const auto path = dir / "chained.ogg";
  for (const auto& [out, title] : {std::pair{first, "one"}, std::pair{second, "two"}}) {
    ASSERT_TRUE(test::command_succeeded("ffmpeg -nostdin -loglevel error -y -i " + quoted(wav) +
                                        " -c:a libvorbis -metadata TITLE=" + title + " " + quoted(out)));
  }
  // Concatenating two complete streams gives a chained file. `tail` is the second stream's exact
  // bytes.
  ASSERT_TRUE(test::command_succeeded("cat " + quoted(first) + " " + quoted(second) + " > " + quoted(path)));
  const test::Bytes tail = test::read_file(second);
  // Sixteen values of 4,096 characters: the comment header grows over many pages.
  std::string plan = R"({"__custom":{"BIG":[)";
  for (int i = 0; i < 16; ++i) plan += (i ? ",\"" : "\"") + std::string(4096, 'x') + "\"";
  plan += "]}}";
  ASSERT_TRUE(parse_report(edit(path, plan)).get("ok").as_bool());
  const test::Bytes after = test::read_file(path);
  // The second stream must survive byte for byte at the end, so only the first stream's pages were
  // rewritten.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - static_cast<std::ptrdiff_t>(tail.size())));
  EXPECT_TRUE(test::command_succeeded("oggz-validate " + quoted(path)));
  // Walking every page of the edited file must find no CRC failure, no page-sequence gap and no
  // unparsed bytes.
  const auto check = ogg::check_pages(after);
  EXPECT_EQ(check.bad_crc, 0u);
  EXPECT_EQ(check.sequence_gaps, 0u);
  EXPECT_EQ(check.walked_bytes, after.size());
}

}  // namespace
}  // namespace tesk::vorbis::testing
