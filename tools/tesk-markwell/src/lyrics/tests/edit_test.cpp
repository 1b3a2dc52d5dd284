/*
 * Tests apply_lyrics_edit_list and edit_lyrics by comparing strings. describe flattens each result
 * into one line that lists the removed source indexes and every new frame in hex, or gives the
 * refusal text. Source lists are built from hand-written review records: an editable plain and
 * synchronized record, an MPEG-frame protected record and an opaque one. A table test covers
 * refusals and produced changes, and further tests cover duplicate protection, version-dependent
 * frame bodies and a round trip through a built tag.
 */
#include <gtest/gtest.h>

#include <string>

#include "id3/id3.hpp"
#include "lib/json.hpp"
#include "lyrics/lyrics.hpp"
#include "lyric_tag_builder.hpp"

namespace tesk::lyrics {
namespace {

using test::hex;

// A malformed literal fails the test through EXPECT but still returns an empty Value, so the case
// runs on and reports its own mismatch.
json::Value parse(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error());
  return v.ok() ? *v : json::Value();
}

// Changes as one comparable line: "remove 1,3; USLT 01 65 ...; SYLT ..." or the refusal.
std::string describe(const Result<id3::FrameChanges>& changes) {
  // A refusal yields only its message. A proposal that changes nothing yields the bare word
  // "remove".
  if (!changes.ok()) return changes.error();
  std::string out = "remove";
  for (std::size_t i : changes->remove) out += " " + std::to_string(i);
  for (const id3::NewFrame& f : changes->add) out += "; " + f.id + " " + test::to_hex(f.body);
  return out;
}

// kPlain and kSynced are writable records at source indexes 1 and 2. kMpeg at index 3 carries the
// read-only flag and the reason that read_lyric_frame gives timestamp format 1. kOpaque has only
// the four opaque keys.
const std::string kPlain =
    R"({"kind":"plain","language":"eng","description":"d","sourceIndex":1,"readOnly":false,"text":"hi"})";
const std::string kSynced =
    R"({"kind":"synchronized","language":"eng","description":"","sourceIndex":2,"readOnly":false,)"
    R"("timestampFormat":2,"contentType":1,"cues":[{"time":0,"text":"a"}]})";
const std::string kMpeg =
    R"({"kind":"synchronized","language":"deu","description":"","sourceIndex":3,"readOnly":true,)"
    R"("timestampFormat":1,"contentType":0,"cues":[{"time":10,"text":"la"}],)"
    R"("reason":"MPEG-frame timestamps require explicit time conversion"})";
const std::string kOpaque = R"({"sourceIndex":4,"kind":"plain","readOnly":true,"reason":"Invalid lyric language"})";
// kSources leaves out kOpaque, so the opaque-record rules apply only in cases that add it
// explicitly.
const std::string kSources = "[" + kPlain + "," + kSynced + "," + kMpeg + "]";

// sources must parse to an array, because as_array is called on it directly.
std::string apply(int version, const std::string& sources, bool writable, const std::string& proposal) {
  return describe(apply_lyrics_edit_list(version, parse(sources).as_array(), writable, parse(proposal)));
}

// Descriptions run from "0" to count-1, so only the record count, never a duplicate identity, can
// cause a refusal. 65 exceeds kMaxLyricRecords.
std::string many_new_records(int count) {
  std::string list = "[";
  for (int i = 0; i < count; ++i) {
    list += std::string(i ? "," : "") + R"({"kind":"plain","language":"eng","description":")" + std::to_string(i) +
            R"(","text":""})";
  }
  return list + "]";
}

TEST(LyricsEdit, RefusalsAndChangesTable) {
  // sync_new stops right after "cues":, so each case appends its own cue array and closing braces.
  const std::string plain_new = R"({"kind":"plain","language":"eng","description":"n","text":"x"})";
  const std::string sync_new = R"({"kind":"synchronized","language":"eng","description":"s","timestampFormat":2,)"
                               R"("contentType":0,"cues":)";
  // sources and writable stand in for the review's records and writable flag. expected is the
  // describe output.
  struct Case {
    const char* name;
    int version;
    std::string sources;
    bool writable;
    std::string proposal;
    std::string expected;
  };
  // From these rows: reordering alone changes nothing, even while limited. Protected records can
  // be neither removed nor edited. An edited record's frame is removed and a new one appended
  // after the other new frames. One identity may appear once per kind. An opaque record blocks
  // adding and renaming but not a text edit. With two opaque sources, even an empty proposal gets
  // the duplicate refusal. Content type 7 passes in v4 but not in v3.
  const Case cases[] = {
      {"unchanged list, even when limited", 3, kSources, false, kSources, "remove"},
      {"source order changed keeps every frame", 3, kSources, true, "[" + kMpeg + "," + kSynced + "," + kPlain + "]",
       "remove"},
      {"not an array", 3, kSources, true, "{}", "__lyrics must be an array"},
      {"other list while limited", 3, kSources, false, "[" + kPlain + "," + kSynced + "]",
       "At most 64 lyrics records may be edited; original preserved"},
      {"65 records", 4, "[]", true, many_new_records(65),
       "At most 64 lyrics records may be edited; original preserved"},
      {"empty list removes the editable records", 3, "[" + kPlain + "," + kSynced + "]", true, "[]", "remove 1 2"},
      {"removing a protected record", 3, kSources, true, "[" + kPlain + "," + kSynced + "]",
       "Protected lyric record cannot be removed"},
      {"negative source index", 3, kSources, true, R"([{"sourceIndex":-1}])", "Invalid lyric source index"},
      {"fractional source index", 3, kSources, true, R"([{"sourceIndex":1.5}])", "Invalid lyric source index"},
      {"repeated source index", 3, kSources, true, "[" + kPlain + "," + kPlain + "]", "Repeated lyric source index"},
      {"index of a non-lyric frame", 3, kSources, true, R"([{"sourceIndex":0}])", "Unknown lyric source index"},
      {"editing an MPEG-frame record", 3, kSources, true,
       "[" + kPlain + "," + kSynced + R"(,{"kind":"synchronized","language":"deu","description":"","sourceIndex":3,)"
       R"("readOnly":true,"timestampFormat":1,"contentType":0,"cues":[{"time":10,"text":"LA"}],)"
       R"("reason":"MPEG-frame timestamps require explicit time conversion"}])",
       "Protected lyric record cannot be edited"},
      {"new record carrying reason", 4, "[]", true,
       R"([{"kind":"plain","language":"eng","description":"","text":"","reason":"x"}])",
       "Unknown or protected lyrics record properties"},
      {"new record read-only", 4, "[]", true,
       R"([{"kind":"plain","language":"eng","description":"","text":"","readOnly":true}])",
       "Unknown or protected lyrics record properties"},
      {"plain record with cues", 4, "[]", true,
       R"([{"kind":"plain","language":"eng","description":"","text":"","cues":[]}])",
       "Unknown or protected lyrics record properties"},
      {"not an object", 4, "[]", true, "[1]", "Lyrics records must be objects"},
      {"kind missing", 4, "[]", true, R"([{"language":"eng"}])", "Lyrics kind must be a string"},
      {"unknown kind", 4, "[]", true, R"([{"kind":"karaoke"}])", "Unknown lyrics kind"},
      {"two-letter language", 4, "[]", true, R"([{"kind":"plain","language":"en","description":"","text":""}])",
       "Use a three-letter language code, or XXX for unknown"},
      {"description not a string", 4, "[]", true, R"([{"kind":"plain","language":"eng","description":1,"text":""}])",
       "Lyrics description must be a string"},
      {"text not a string", 4, "[]", true, R"([{"kind":"plain","language":"eng","description":"","text":null}])",
       "Lyrics text must be a string"},
      {"description of 1025 bytes", 4, "[]", true,
       R"([{"kind":"plain","language":"eng","description":")" + std::string(1025, 'a') + R"(","text":""}])",
       "Lyrics text must be at most 1024 UTF-8 bytes with no NUL"},
      {"text with NUL", 4, "[]", true, R"([{"kind":"plain","language":"eng","description":"","text":"a\u0000"}])",
       "Lyrics text must be at most 65536 UTF-8 bytes with no NUL"},
      {"MPEG-frame timestamps", 4, "[]", true,
       R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":1,"contentType":0,"cues":[]}])",
       "New or edited lyrics require millisecond timestamps"},
      {"timestamp format 2.0", 4, "[]", true,
       R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2.0,"contentType":0,"cues":[]}])",
       "New or edited lyrics require millisecond timestamps"},
      {"content type 7 in v4", 4, "[]", true,
       R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"contentType":7,"cues":[]}])",
       "remove; SYLT 03 65 6E 67 02 07 00"},
      {"content type 7 in v3", 3, "[]", true,
       R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"contentType":7,"cues":[]}])",
       "Invalid lyrics content type"},
      {"cues not an array", 4, "[]", true, "[" + sync_new + "{}}]", "Lyrics cues must be an array"},
      {"equal cue times", 4, "[]", true,
       "[" + sync_new + R"([{"time":0,"text":"a"},{"time":0,"text":""},{"time":500,"text":"b"}]}])",
       "remove; SYLT 03 65 6E 67 02 00 73 00 61 00 00 00 00 00 00 00 00 00 00 62 00 00 00 01 F4"},
      {"cues going back", 4, "[]", true,
       "[" + sync_new + R"([{"time":500,"text":"a"},{"time":400,"text":"b"}]}])", "Lyrics cues must be chronological"},
      {"cue with a third member", 4, "[]", true, "[" + sync_new + R"([{"time":1,"text":"a","x":1}]}])",
       "Each cue requires only time and text"},
      {"cue without text", 4, "[]", true, "[" + sync_new + R"([{"time":1,"txt":"a"}]}])",
       "Each cue requires only time and text"},
      {"cue time of 2^32", 4, "[]", true, "[" + sync_new + R"([{"time":4294967296,"text":"a"}]}])",
       "Lyrics time must be a 32-bit unsigned integer"},
      {"cue time as float", 4, "[]", true, "[" + sync_new + R"([{"time":1.0,"text":"a"}]}])",
       "Lyrics time must be a 32-bit unsigned integer"},
      {"cue text not a string", 4, "[]", true, "[" + sync_new + R"([{"time":1,"text":2}]}])",
       "Lyrics text must be a string"},
      {"two new records with one identity", 4, "[]", true, "[" + plain_new + "," + plain_new + "]",
       "Duplicate lyric language/description"},
      {"same language and description, other kinds", 4, "[]", true,
       R"([{"kind":"plain","language":"eng","description":"s","text":""},)" + sync_new + "[]}]",
       "remove; USLT 03 65 6E 67 73 00; SYLT 03 65 6E 67 02 00 73 00"},
      {"new record duplicating a kept one", 4, "[" + kPlain + "]", true,
       "[" + kPlain + R"(,{"kind":"plain","language":"eng","description":"d","text":"x"}])",
       "Duplicate lyric language/description"},
      {"edited text moves the frame to the end", 4, kSources, true,
       "[" + kMpeg + R"(,{"kind":"plain","language":"eng","description":"d","sourceIndex":1,"text":"yo"},)" + kSynced +
           "]",
       "remove 1; USLT 03 65 6E 67 64 00 79 6F"},
      {"renaming without opaque records", 4, "[" + kPlain + "]", true,
       R"([{"kind":"plain","language":"fra","description":"d","sourceIndex":1,"text":"hi"}])",
       "remove 1; USLT 03 66 72 61 64 00 68 69"},
      {"adding beside an opaque record", 4, "[" + kPlain + "," + kOpaque + "]", true,
       "[" + kPlain + "," + kOpaque + "," + plain_new + "]",
       "Opaque lyric records prevent adding or renaming records; their identities cannot be verified"},
      {"renaming beside an opaque record", 4, "[" + kPlain + "," + kOpaque + "]", true,
       R"([{"kind":"plain","language":"fra","description":"d","sourceIndex":1,"text":"hi"},)" + kOpaque + "]",
       "Opaque lyric records prevent adding or renaming records; their identities cannot be verified"},
      {"editing text beside an opaque record", 4, "[" + kPlain + "," + kOpaque + "]", true,
       R"([{"kind":"plain","language":"eng","description":"d","sourceIndex":1,"text":"new"},)" + kOpaque + "]",
       "remove 1; USLT 03 65 6E 67 64 00 6E 65 77"},
      {"removing beside two opaque records", 4,
       "[" + kPlain + "," + kOpaque + R"(,{"sourceIndex":5,"kind":"plain","readOnly":true,"reason":"x"}])", true,
       "[]", "Duplicate lyric language/description"},
  };
  // Every row runs on its own, and its name tags any failure.
  for (const Case& c : cases) {
    EXPECT_EQ(apply(c.version, c.sources, c.writable, c.proposal), c.expected) << c.name;
  }
}

// The two sources share one identity, so the review marked both read-only with the duplicate
// reason.
TEST(LyricsEdit, RemovingOneOfTwoDuplicateRecordsIsAmbiguous) {
  const std::string a =
      R"({"kind":"plain","language":"eng","description":"d","sourceIndex":1,"readOnly":true,"text":"a",)"
      R"("reason":"Duplicate language/description records require explicit resolution"})";
  const std::string b =
      R"({"kind":"plain","language":"eng","description":"d","sourceIndex":2,"readOnly":true,"text":"b",)"
      R"("reason":"Duplicate language/description records require explicit resolution"})";
  // Both kept: protected duplicates may stay side by side.
  EXPECT_EQ(apply(4, "[" + a + "," + b + "]", true, "[" + b + "," + a + "]"), "remove");
  // Dropping either duplicate, or both, is refused. Only keeping both, in any order, is accepted.
  EXPECT_EQ(apply(4, "[" + a + "," + b + "]", true, "[" + a + "]"), "Duplicate lyric language/description");
  EXPECT_EQ(apply(4, "[" + a + "," + b + "]", true, "[]"), "Duplicate lyric language/description");
}

// One proposal yields different bodies per version. The leading body byte is the encoding that
// decode_lyric_frame checks, and v3 permits only encodings 0 and 1. The cue text is a character
// outside the basic plane, so it exercises the non-UTF-8 encoding too.
TEST(LyricsEdit, NewFrameBodiesFollowTheTagVersion) {
  const std::string proposal = R"([{"kind":"plain","language":"eng","description":"d","text":"hi"},)"
                               R"({"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
                               R"("contentType":1,"cues":[{"time":1000,"text":"😀"}]}])";
  EXPECT_EQ(apply(3, "[]", true, proposal),
            "remove; USLT 01 65 6E 67 FF FE 64 00 00 00 FF FE 68 00 69 00; "
            "SYLT 01 65 6E 67 02 01 FF FE 00 00 FF FE 3D D8 00 DE 00 00 00 00 03 E8");
  EXPECT_EQ(apply(4, "[]", true, proposal),
            "remove; USLT 03 65 6E 67 64 00 68 69; SYLT 03 65 6E 67 02 01 00 F0 9F 98 80 00 00 00 03 E8");
}

TEST(LyricsEdit, EditLyricsReviewsTheTagItself) {
  // The tag's frames are at positions 0 (TIT2), 1 (USLT) and 2 (SYLT). The review turns the SYLT
  // into the protected MPEG-frame record, records[1].
  const test::Bytes tag = test::TagBuilder(3)
                              .frame("TIT2", hex("00 74"))
                              .frame("USLT", hex("01 65 6E 67 FF FE 64 00 00 00 FF FE 68 00 69 00"))
                              .frame("SYLT", hex("00 64 65 75 01 00 00 6C 61 00 00 00 00 0A"))
                              .build();
  auto walk = id3::id3_frame_walk(id3::Bytes(tag));
  ASSERT_TRUE(walk.ok()) << walk.error();
  const json::Value records = lyrics_records_review(*walk).get("records");
  // Feeding the review back unchanged must produce no change.
  EXPECT_EQ(describe(edit_lyrics(*walk, records)), "remove");
  // Dropping the plain record removes its frame; the MPEG-frame record must stay.
  json::Array kept = {records.as_array()[1]};
  // Keeping only the protected record removes frame 1, the plain lyrics.
  EXPECT_EQ(describe(edit_lyrics(*walk, json::Value(kept))), "remove 1");
  // Removing both is refused, because records[1] is protected.
  EXPECT_EQ(describe(edit_lyrics(*walk, parse("[]"))), "Protected lyric record cannot be removed");
  // The reviewed record read back from a write of its own edit (round trip of the codec and the reader).
  json::Object edited = records.as_array()[0].as_object();
  edited.set("text", "hé");
  // Changing only the text replaces the frame, so exactly one new frame is expected.
  auto changes = edit_lyrics(*walk, json::Value(json::Array{json::Value(edited), records.as_array()[1]}));
  ASSERT_TRUE(changes.ok()) << changes.error();
  ASSERT_EQ(changes->add.size(), 1u);
  id3::Id3Frame written;
  written.id = changes->add[0].id;
  written.body = changes->add[0].body;
  // The written frame is reread as source index 0, so the expected object takes that index.
  // Comparing whole objects also checks key order and every unchanged field after the v3 encoding
  // round trip.
  edited.set("sourceIndex", 0);
  EXPECT_EQ(read_lyric_frame(written, 0, 3).to_json(), edited);
}

}  // namespace
}  // namespace tesk::lyrics
