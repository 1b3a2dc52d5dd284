/*
 * Tests for reading and rewriting TAK streams. Bytes built with TakBuilder and the fixture helpers
 * are read by tak_read through a FakeStream behind a CallerStream. Each test then checks either
 * the resulting layout (APEv2 offset and size, native audio end, ID3v1 tail flag, parsed items) or
 * the exact error text. A table of malformed streams pins one message per rule, from the magic and
 * metadata blocks through the APEv2 footer and items to the audio/tag boundary. Editor runs check
 * that the bytes before the tag and the 128-byte tail survive, and that serialised tags read back
 * under the same strict rules.
 */
#include <gtest/gtest.h>

#include "ape_fixture.hpp"

namespace tesk::ape::testing {
namespace {

// Each call reads a fresh FakeStream, so no state carries over from one case to the next.
Result<TakLayout> read_bytes(const Bytes& file) {
  FakeStream fake(file);
  stream::CallerStream caller(FakeStream::callback, fake.context(), false);
  return tak_read(caller);
}

// Turns a read into one comparable string: "ok" on success, otherwise the reader's error text.
// This lets successes and failures be compared the same way.
std::string error_of(const Bytes& file) {
  auto layout = read_bytes(file);
  return layout ? "ok" : layout.error();
}

// 0x21CF02 is the standard CRC-24 check value for the nine ASCII digits, and both crc24 and
// reference_crc24 must reach it. An empty view leaves the register at its starting value 0xB704CE.
TEST(tak_crc, CheckValueAndBlockGuard) {
  EXPECT_EQ(crc24(ByteView(reinterpret_cast<const std::uint8_t*>("123456789"), 9)), 0x21CF02u);
  EXPECT_EQ(reference_crc24(bytes("123456789")), 0x21CF02u);
  EXPECT_EQ(crc24(ByteView()), 0xB704CEu);
}

TEST(tak_read, LayoutOfAValidStream) {
  const Bytes tag = ape_tag({text("Title", "T"), text("Artist", "A")});
  TakBuilder b;
  // last_frame(60, 40) puts the native audio end at 60 + 40 = 100 bytes after the audio start,
  // exactly where audio(100) ends. The tag therefore sits on the boundary, and the ID3v1 tail
  // after it is detected.
  b.info().padding(5).last_frame(60, 40).end().audio(100).append(tag).append(id3v1_tail());
  auto layout = read_bytes(b.bytes());
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->ape_offset, b.audio_start() + 100);
  EXPECT_EQ(layout->ape_size, tag.size());
  EXPECT_EQ(layout->native_audio_end, b.audio_start() + 100);
  EXPECT_TRUE(layout->secondary_id3v1_present);
  ASSERT_EQ(layout->tag.items.size(), 2u);
  EXPECT_EQ(layout->tag.items[1].key, "Artist");
  EXPECT_FALSE(layout->tag.read_only);

  // No tag: the offset is the tag region's end.
  auto bare = read_bytes(tak_stream({}, true));
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->ape_size, 0u);
  // tak_stream() is the same stream without the tail, so the offset falls just before the 128 tail
  // bytes and the size is zero.
  EXPECT_EQ(bare->ape_offset, tak_stream().size());
  EXPECT_TRUE(bare->tag.items.empty());
}

TEST(tak_read, EverySentence) {
  const Bytes good_tag = ape_tag({text("Title", "T")});
  // Builds a stream from a block recipe, for the rows that need unusual metadata blocks.
  const auto stream_with = [](const std::function<void(TakBuilder&)>& blocks) {
    TakBuilder b;
    blocks(b);
    return b.bytes();
  };
  Bytes flipped_info = tak_stream(good_tag);
  // The offset skips the 4 magic bytes and the 4-byte block head (a type byte, then a three-byte
  // little-endian size), so the flip lands in a CRC-checked body.
  flipped_info[4 + 4 + 2] ^= 0x01;  // inside the stream-information body
  Bytes flipped_padding = tak_stream(good_tag);
  // The offset skips the magic, the first block head, 16 further bytes of the stream-information
  // block and the padding head. Unlike the flip above, the reader accepts this change.
  flipped_padding[4 + 4 + 16 + 4 + 1] ^= 0x01;  // inside the padding body
  // audio(101) runs one byte past the 60 + 40 = 100 bytes the last frame allows, so the tag starts
  // one byte after the native end.
  const Bytes after_native = [] {
    TakBuilder b;
    b.info().last_frame(60, 40).end().audio(101).append(ape_tag({text("Title", "T")}));
    return b.bytes();
  }();
  // Footer flag bit 2 must be rejected, while bit 30 must be accepted by the same reader.
  const Bytes bit2_footer = tak_stream(ape_tag({text("Title", "T")}, with_flags(4)));
  const Bytes bit30_footer = tak_stream(ape_tag({text("Title", "T")}, with_flags(1u << 30)));
  Bytes wrong_header = tak_stream(good_tag);
  // The tag begins where the bare stream ends, so only its header changes and the footer no longer
  // agrees with it.
  wrong_header[tak_stream().size() + 8] ^= 1;  // header version

  // In the rows, {0, 1, 0, 0, 9} is an end block with a one-byte body, and {5, 0xFF, 0, 0, 1, 2}
  // announces 255 body bytes with only two present. last_frame(5, 10) ends at 15 against 9 audio
  // bytes, and last_frame(0, 8) leaves one stray audio byte with no tag after it. Flags 6 set the
  // two kind bits to 3. "Artist" and "ARTIST" collide when case is ignored.
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"short", bytes("tBaK\0\0\0\0\1\0"), "Invalid TAK stream"},
      {"magic", cat(bytes("tBaX"), Bytes(20, 0)), "Invalid TAK stream"},
      {"truncated header", stream_with([](TakBuilder& b) { b.info().padding(2).append(bytes("\x05\x01")); }),
       "Truncated TAK metadata block"},
      {"nonempty end", stream_with([](TakBuilder& b) { b.info().append(Bytes{0, 1, 0, 0, 9}).audio(20); }),
       "Nonempty TAK end block"},
      {"body past end", stream_with([](TakBuilder& b) { b.info().append(Bytes{5, 0xFF, 0, 0, 1, 2}); }),
       "TAK metadata bounds exceeded"},
      {"crc", flipped_info, "TAK metadata CRC mismatch"},
      {"short crc body", stream_with([](TakBuilder& b) { b.info().block(2, Bytes{1, 2}, false).end().audio(9); }),
       "TAK metadata CRC mismatch"},
      {"short info", stream_with([](TakBuilder& b) { b.block(1, Bytes(9, 1), true).end().audio(9); }),
       "Ambiguous TAK stream information"},
      {"two infos", stream_with([](TakBuilder& b) { b.info().info().end().audio(9); }),
       "Ambiguous TAK stream information"},
      {"two last frames", stream_with([](TakBuilder& b) { b.info().last_frame(0, 1).last_frame(0, 1).end().audio(9); }),
       "Invalid TAK last-frame location"},
      {"last frame size", stream_with([](TakBuilder& b) { b.info().block(7, Bytes(9, 1), true).end().audio(9); }),
       "Invalid TAK last-frame location"},
      {"empty last frame", stream_with([](TakBuilder& b) { b.info().last_frame(0, 0).end().audio(9); }),
       "Empty TAK last frame"},
      {"no info", stream_with([](TakBuilder& b) { b.padding(4).end().audio(9); }), "Missing TAK stream metadata/audio"},
      {"no audio", stream_with([](TakBuilder& b) { b.info().end(); }), "Missing TAK stream metadata/audio"},
      {"last frame past end", stream_with([](TakBuilder& b) { b.info().last_frame(5, 10).end().audio(9); }),
       "TAK last frame exceeds stream"},
      {"bit 2 footer", bit2_footer, "Unsupported APEv2 footer"},
      {"version", tak_stream(ape_tag({text("Title", "T")}, with_version(1000))), "Unsupported APEv2 footer"},
      {"header mismatch", wrong_header, "APEv2 header/footer mismatch"},
      {"ambiguous", tak_stream(ape_tag({text("Artist", "a"), text("ARTIST", "b")})), "Ambiguous/truncated APEv2 item"},
      {"count too high", tak_stream(ape_tag({text("Title", "T")}, with_count(2))), "Truncated APEv2 item"},
      {"count too low", tak_stream(ape_tag({text("Title", "T"), text("Album", "B")}, with_count(1))),
       "Unexpected bytes inside APEv2 span"},
      {"item flags", tak_stream(ape_tag({{"Title", bytes("T"), 8}})), "Unsupported APEv2 item flags"},
      {"kind 3", tak_stream(ape_tag({{"Title", bytes("T"), 6}})), "Unsupported APEv2 item flags"},
      {"key length", tak_stream(ape_tag({text("T", "x")})), "Invalid APEv2 key length"},
      {"key utf8", tak_stream(ape_tag({text("Ti\xFF", "x")})), "Invalid APEv2 key"},
      {"text utf8", tak_stream(ape_tag({text("Title", "\xC3")})), "Invalid APEv2 UTF-8"},
      {"locator utf8", tak_stream(ape_tag({locator("Link", "\xC3")})), "Invalid APEv2 locator"},
      {"library key rule", tak_stream(ape_tag({text("Ti\ttle", "x")})), "item key contains invalid characters"},
      {"library reserved key", tak_stream(ape_tag({text("OGGS", "x")})), "item key is reserved by another tag format"},
      {"boundary", after_native, "TAK audio/tag boundary mismatch"},
      {"no tag, one byte after", stream_with([](TakBuilder& b) { b.info().last_frame(0, 8).end().audio(9); }),
       "TAK audio/tag boundary mismatch"},
  };
  // The row name is printed only when its comparison fails.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.file), c.message) << c.name;

  // A changed padding byte still reads cleanly, and a bit-30 footer still yields its single item.
  EXPECT_EQ(error_of(flipped_padding), "ok");
  auto bit30 = read_bytes(bit30_footer);
  ASSERT_TRUE(bit30.ok()) << bit30.error();
  EXPECT_EQ(bit30->tag.items.size(), 1u);
}

TEST(tak_read, MissingKeyTerminatorAndTruncatedValue) {
  // An item whose key runs to the end of the item bytes.
  Bytes body;
  // The item head is value size 1 and flags 0, then a key with no terminating zero. The footer's
  // size counts the items plus the 32-byte footer: 8 + 5 + 32 = 45. The tag has no header.
  put_le(body, 1, 4);
  put_le(body, 0, 4);
  put_text(body, "Title");
  Bytes tag = ape_frame(2000, static_cast<std::uint32_t>(body.size() + 32), 1, 0);
  EXPECT_EQ(error_of(tak_stream(cat(cat(Bytes{}, body), tag))), "Missing APEv2 key terminator");
  // A value longer than the item bytes.
  body.clear();
  // The head claims 50 value bytes, but only one follows the key's terminator.
  put_le(body, 50, 4);
  put_le(body, 0, 4);
  put_text(body, "Title");
  body.push_back(0);
  body.push_back('x');
  tag = ape_frame(2000, static_cast<std::uint32_t>(body.size() + 32), 1, 0);
  EXPECT_EQ(error_of(tak_stream(cat(body, tag))), "Ambiguous/truncated APEv2 item");
  // A header announced without room for it.
  Bytes tiny = bytes("tBaK");
  tiny.insert(tiny.end(), {0, 0, 0, 0});
  // A 32-byte footer with bit 31 set whose size leaves no room for a header before it, after only
  // the magic and one zero block head. Only failure is required here, not a particular message.
  const Bytes lone = ape_frame(2000, 32, 0, 1u << 31);
  EXPECT_NE(error_of(cat(tiny, lone)), "ok");
}

TEST(tak_read, TailAndNativeAudio) {
  // "TAG" in the last 128 bytes but inside the native audio: not a tail.
  TakBuilder b;
  // last_frame(0, 200) makes all 200 audio bytes native. The letters placed at 200 - 128 = 72
  // start the final 128 bytes yet still lie inside the audio.
  b.info().last_frame(0, 200).end();
  Bytes audio(200, 0x33);
  audio[200 - 128] = 'T';
  audio[200 - 127] = 'A';
  audio[200 - 126] = 'G';
  b.append(audio);
  auto layout = read_bytes(b.bytes());
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_FALSE(layout->secondary_id3v1_present);
  // With no tag and no tail taken off, the offset is the end of the file.
  EXPECT_EQ(layout->ape_offset, b.bytes().size());

  // Without a last-frame block a tag anywhere after the audio start is taken, and nativeAudioEnd is null.
  TakBuilder free;
  free.info().end().audio(33).append(ape_tag({text("Title", "x")}));
  auto no_end = read_bytes(free.bytes());
  ASSERT_TRUE(no_end.ok()) << no_end.error();
  EXPECT_FALSE(no_end->native_audio_end);
  // tak_summary replaces the format value in place, keeps the other keys, and appends the four
  // layout keys in this order. The unknown native end is written as null.
  const json::Object summary = tak_summary(json::Object{{"ok", true}, {"format", "Ape"}, {"x", 1}}, *no_end);
  EXPECT_EQ(report_text(summary), R"({"ok":true,"format":"Tak","x":1,"apeOffset":)" +
                                      std::to_string(free.audio_start() + 33) + R"(,"apeSize":)" +
                                      std::to_string(ape_tag({text("Title", "x")}).size()) +
                                      R"(,"nativeAudioEnd":null,"secondaryId3v1Present":false})");
}

TEST(tak_read, SpanReadLimits) {
  FakeStream fake(tak_stream());
  stream::CallerStream caller(FakeStream::callback, fake.context(), false);
  // 16777217 is one past 16 MiB. The request fails before the stream is called, as the empty call
  // log shows.
  EXPECT_EQ(read_tak_span(caller, 0, 16777217).error(), "TAK metadata exceeds 16 MiB");
  EXPECT_TRUE(fake.calls().empty());
  // An offset of 2^63 must fail too.
  EXPECT_FALSE(read_tak_span(caller, std::uint64_t{1} << 63, 1).ok());
  EXPECT_EQ(read_tak_span(caller, 0, 4).value(), bytes("tBaK"));
}

TEST(tak_write, EditKeepsEverythingBeforeTheTagAndTheTail) {
  const Bytes file = tak_stream(ape_tag({text("Title", "Old"), text("MYKEY", "v")}), true);
  const std::size_t ape_offset = tak_stream().size();
  auto run = run_editor(file, "Tak", R"({"title":"A much longer new title"})");
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  const Bytes& out = run.stream.data();
  // The stream head up to the tag is byte-identical, even though the longer title makes the tag
  // grow.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<long>(ape_offset), out.begin()));
  // The tail is shifted by the tag's growth but keeps its 128 bytes.
  EXPECT_TRUE(std::equal(file.end() - 128, file.end(), out.end() - 128));
  EXPECT_EQ(list_items(out), (Items{{"MYKEY", "v"}, {"Title", "A much longer new title"}}));
  auto again = read_bytes(out);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->ape_offset, ape_offset);

  // Down to no items: no tag bytes at all.
  auto emptied = run_editor(file, "Tak", R"({"title":"","__custom":{"MYKEY":[]}})");
  ASSERT_TRUE(emptied.result.ok()) << emptied.result.error();
  // Clearing both items leaves the untagged stream with its tail, with no header or footer bytes.
  EXPECT_EQ(emptied.stream.data(), tak_stream({}, true));

  // No tag before: the new one goes before the tail.
  auto inserted = run_editor(tak_stream({}, true), "Tak", R"({"artist":"Z"})");
  ASSERT_TRUE(inserted.result.ok()) << inserted.result.error();
  EXPECT_EQ(inserted.stream.data(), cat(cat(tak_stream(), ape_tag({text("Artist", "Z")})), id3v1_tail()));
}

TEST(tak_write, SerialisedTagIsReadBackStrictly) {
  // A read_only tag must come out as footer flags 1, and a read_only item as item flags 1. The
  // read-back keeps both flags and the locator kind.
  ApeTag tag;
  tag.read_only = true;
  tag.items.push_back(ApeItem{"Title", ApeKind::Text, bytes("T"), true});
  tag.items.push_back(ApeItem{"Cover Art (Front)", ApeKind::Binary, picture_value("", tiny_png()), false});
  tag.items.push_back(ApeItem{"Link", ApeKind::Locator, bytes("http://x"), false});
  const Bytes serialised = taglayer::serialize_ape_tag(tag);
  EXPECT_EQ(serialised, ape_tag({{"Title", bytes("T"), 1}, binary("Cover Art (Front)", picture_value("", tiny_png())),
                                 locator("Link", "http://x")},
                                with_flags(1)));
  auto layout = read_bytes(tak_stream(serialised));
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_TRUE(layout->tag.read_only);
  ASSERT_EQ(layout->tag.items.size(), 3u);
  EXPECT_TRUE(layout->tag.items[0].read_only);
  EXPECT_EQ(layout->tag.items[2].kind, ApeKind::Locator);
  // A tag with no items serialises to no bytes at all.
  EXPECT_TRUE(taglayer::serialize_ape_tag(ApeTag{}).empty());
}

}  // namespace
}  // namespace tesk::ape::testing

namespace tesk::ape::testing {
namespace {

TEST(tak_read, TagAddedAfterAudioThatHoldsTagLettersIsFoundAgain) {
  // No last-frame block; "TAG" stands in the audio where the last 128 bytes begin once a tag is appended.
  TakBuilder b;
  b.info().end();
  const std::size_t audio_start = b.bytes().size();
  Bytes audio(150, 0x5A);
  const Bytes tag = ape_tag({text("Title", "New title")});
  // This is the index within the audio where the file's last 128 bytes begin once the tag is
  // appended: 150 + tag size - 128. All three letters stay inside the 150 audio bytes only while
  // the tag is shorter than 126 bytes.
  const std::size_t tag_letters = audio_start + audio.size() + tag.size() - 128 - audio_start;
  audio[tag_letters] = 'T';
  audio[tag_letters + 1] = 'A';
  audio[tag_letters + 2] = 'G';
  b.append(audio);
  const Bytes bare = b.bytes();
  auto run = run_editor(bare, "Tak", R"({"title":"New title"})");
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  // The edit only appends the tag. The bare file has no tail, because the letters are not yet 128
  // bytes from its end.
  ASSERT_EQ(run.stream.data(), cat(bare, tag));
  auto again = read_bytes(run.stream.data());
  ASSERT_TRUE(again.ok()) << again.error();
  // The reader finds the tag through its footer and does not take the letters for an ID3v1 tail.
  EXPECT_FALSE(again->secondary_id3v1_present);
  EXPECT_EQ(again->ape_offset, bare.size());
  EXPECT_EQ(again->ape_size, tag.size());
}

}  // namespace
}  // namespace tesk::ape::testing
