/*
 * Checks the JSON report that inspecting a DFF file gives, building each file in memory from chunk
 * fixtures and ID3 tag fixtures and reading it through inspect_bytes. Every report test goes
 * through inspect_ok, which also demands that nothing was written, that the format is Dff and that
 * no audioOffset key appears. The tests pin the exact key order, the native DIIN section, which
 * source fills the fields and tagType, and the warnings for differing native texts, legacy tags
 * and comment chunks. They also pin the read-only locking a reader warning brings and the cap on
 * raw entries. The last two tests check that a file without FVER and a plan that is not an object
 * are refused, the latter with the bytes untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dff_test_support.hpp"
#include "id3_fixture.hpp"

namespace tesk::dff {
namespace {

using namespace tesk::test::dfffx;
using testing::inspect_bytes;
using testing::keys_of;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using test::Bytes;
namespace fx = tesk::test::id3fx;

// The exact key order of a report; ElementsAreArray compares in order, so adding, dropping or
// moving a report key fails both tests that use this list.
const std::vector<std::string> kReportKeys = {
    "chaptersVersion", "chapters",       "chaptersWritable",  "chaptersLimited",  "chapterRecordCount",
    "chapterWarning",  "lyricsVersion",  "lyrics",            "lyricsWritable",   "lyricsLimited",
    "lyricsRecordCount", "customNameStyle", "reservedCustomNames", "multiWritableFields", "customWritable",
    "customMultiple",  "ok",             "nativeDff",         "fields",           "artwork",
    "multiple",        "raw",            "custom",            "warnings",         "writableFields",
    "format",          "tagType",        "requiresConversion", "sourceReadOnly",  "artworkWritable"};

// Warning texts expected when a native DIIN text and the primary ID3 tag disagree; where both
// appear, the title one comes first.
const char* const kTitleDiffers = "Native DFF title differs from primary ID3; retained for explicit review";
const char* const kArtistDiffers = "Native DFF artist differs from primary ID3; retained for explicit review";

// Runs an inspection and checks what every inspection must hold. wrote starts true, so the
// EXPECT_FALSE passes only if inspect_bytes itself reports that no write happened. On failure an
// empty object is returned, so the calling test goes on and reports its own expectations too.
json::Object inspect_ok(const Bytes& bytes) {
  bool wrote = true;
  auto report = inspect_bytes(bytes, &wrote);
  EXPECT_TRUE(report.ok()) << report.error();
  EXPECT_FALSE(wrote);
  if (!report) return {};
  EXPECT_FALSE(report->contains("audioOffset"));
  EXPECT_EQ(report->get("format").as_string(), "Dff");
  return std::move(*report);
}

std::string text(const json::Value& value) { return json::to_text(value); }

// Flattens a JSON array of strings so gmock matchers such as ElementsAre can compare it with plain
// texts.
std::vector<std::string> strings(const json::Value& value) {
  std::vector<std::string> out;
  for (const auto& item : value.as_array()) out.push_back(item.as_string());
  return out;
}

// Concatenates the given frames into one body and wraps it as a v2.4 tag with fx::tag(4, 0, ...);
// the legacy test passes 2 instead to get an older tag.
Bytes tag_with(std::initializer_list<Bytes> frames) {
  Bytes body;
  for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
  return fx::tag(4, 0, body);
}

// Carries a title and an album but no TPE1, so against a native artist it gives an empty ID3
// artist and the artist-differs warning.
const Bytes kId3Tag = tag_with({fx::v24_frame("TIT2", fx::latin1_text("Id3 T")),
                                fx::v24_frame("TALB", fx::latin1_text("Id3 Album"))});

TEST(DffReport, NativeOnlyFileHasTheFullKeyListAndNativeSection) {
  // Native DIIN title and artist with a 70560-byte DSD chunk; that size reappears verbatim in the
  // raw entry for "DSD ".
  const json::Object report = inspect_ok(dsd_file("Native T", "Native A", 70560));
  EXPECT_THAT(keys_of(report), ElementsAreArray(kReportKeys));
  EXPECT_EQ(report.get("tagType").as_string(), "DffNative");
  EXPECT_EQ(text(report.get("nativeDff")),
            R"({"fields":{"title":"Native T","artist":"Native A"},"present":true,"hasId3":false,)"
            R"("id3Location":"root","policies":["sync","preserve","remove"]})");
  // album has no source yet still appears as an empty string, so every field key is present.
  EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), "Native T");
  EXPECT_EQ(report.get("fields").as_object().get("artist").as_string(), "Native A");
  EXPECT_EQ(report.get("fields").as_object().get("album").as_string(), "");
  EXPECT_EQ(text(report.get("multiple").as_object().get("title")), R"(["Native T"])");
  // Raw lists the editable DIIN texts first, then each top-level chunk in file order with its byte
  // size; only the DIIN texts are not read-only.
  EXPECT_EQ(text(report.get("raw")),
            R"([{"key":"DIIN/title","values":["Native T"],"readOnly":false},)"
            R"({"key":"DIIN/artist","values":["Native A"],"readOnly":false},)"
            R"({"key":"FVER","bytes":4,"readOnly":true},{"key":"PROP","bytes":74,"readOnly":true},)"
            R"({"key":"DIIN","bytes":48,"readOnly":true},{"key":"DSD ","bytes":70560,"readOnly":true}])");
  EXPECT_THAT(report.get("warnings").as_array(), IsEmpty());
  EXPECT_FALSE(report.get("requiresConversion").as_bool());
  EXPECT_FALSE(report.get("sourceReadOnly").as_bool());
  EXPECT_TRUE(report.get("artworkWritable").as_bool());
  EXPECT_THAT(report.get("writableFields").as_array(), ::testing::Not(IsEmpty()));
  EXPECT_TRUE(report.get("ok").as_bool());
}

TEST(DffReport, FileWithoutAnyMetadata) {
  // With neither title nor artist no DIIN chunk is written, so present is false, native fields are
  // empty and raw has no DIIN entries.
  const json::Object report = inspect_ok(dsd_file(std::nullopt, std::nullopt));
  EXPECT_EQ(report.get("tagType").as_string(), "DffNative");
  EXPECT_EQ(text(report.get("nativeDff")),
            R"({"fields":{},"present":false,"hasId3":false,"id3Location":"root","policies":["sync","preserve","remove"]})");
  for (const auto& [key, value] : report.get("fields").as_object()) EXPECT_EQ(value.as_string(), "") << key;
  EXPECT_EQ(text(report.get("raw")),
            R"([{"key":"FVER","bytes":4,"readOnly":true},{"key":"PROP","bytes":74,"readOnly":true},)"
            R"({"key":"DSD ","bytes":64,"readOnly":true}])");
}

TEST(DffReport, Id3ChunkIsThePrimaryMetadata) {
  // Both a native DIIN and an ID3 chunk: the tag wins tagType and every field, so artist stays
  // empty although DIIN has one.
  const json::Object report = inspect_ok(form({fver(), prop(), diin("Native T", "Native A"), dsd(64),
                                               id3_chunk(kId3Tag)}));
  EXPECT_THAT(keys_of(report), ElementsAreArray(kReportKeys));
  EXPECT_EQ(report.get("tagType").as_string(), "Id3v2");
  const json::Object& fields = report.get("fields").as_object();
  EXPECT_EQ(fields.get("title").as_string(), "Id3 T");
  EXPECT_EQ(fields.get("album").as_string(), "Id3 Album");
  EXPECT_EQ(fields.get("artist").as_string(), "");
  // Title differs ("Id3 T" against "Native T") and artist differs because the tag has none, in
  // that order.
  EXPECT_THAT(strings(report.get("warnings")), ElementsAre(kTitleDiffers, kArtistDiffers));
  EXPECT_FALSE(report.get("sourceReadOnly").as_bool());
  EXPECT_TRUE(report.get("artworkWritable").as_bool());
  EXPECT_THAT(report.get("writableFields").as_array(), ::testing::Not(IsEmpty()));
  const json::Object& native = report.get("nativeDff").as_object();
  EXPECT_TRUE(native.get("hasId3").as_bool());
  EXPECT_EQ(native.get("id3Location").as_string(), "root");
  // The tag's own raw entries come first; the ID3 chunk itself is not listed.
  std::vector<std::string> raw_keys;
  // Collects only the keys so the order of tag frames, DIIN texts and container chunks can be
  // checked.
  for (const auto& entry : report.get("raw").as_array()) raw_keys.push_back(entry.as_object().get("key").as_string());
  EXPECT_THAT(raw_keys, ElementsAre("TIT2", "TALB", "DIIN/title", "DIIN/artist", "FVER", "PROP", "DIIN", "DSD "));
}

// When the tag carries the same title and artist as DIIN, no differs warning is raised.
TEST(DffReport, MatchingNativeTextsGiveNoDiffersWarning) {
  const Bytes tag = tag_with({fx::v24_frame("TIT2", fx::latin1_text("Same")),
                              fx::v24_frame("TPE1", fx::latin1_text("Band"))});
  const json::Object report = inspect_ok(form({fver(), prop(), diin("Same", "Band"), dsd(64), id3_chunk(tag)}));
  EXPECT_THAT(report.get("warnings").as_array(), IsEmpty());
}

TEST(DffReport, Id3ChunkInsideProp) {
  // PROP data begins with its "SND " type, followed by the default local chunks with the ID3 chunk
  // appended, so the tag sits nested inside PROP rather than at the root.
  Bytes prop_data = test::bytes_of("SND ");
  const Bytes locals = default_prop_locals({id3_chunk(kId3Tag)});
  prop_data.insert(prop_data.end(), locals.begin(), locals.end());
  const json::Object report = inspect_ok(form({fver(), chunk("PROP", prop_data), dsd(64)}));
  EXPECT_EQ(report.get("tagType").as_string(), "Id3v2");
  EXPECT_EQ(report.get("nativeDff").as_object().get("id3Location").as_string(), "PROP");
  EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), "Id3 T");
}

TEST(DffReport, LegacyTagIsShownReadOnly) {
  const Bytes png = test::hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D");
  // Builds a v2.2 PIC body: encoding byte 0, the three-letter image format, a picture type byte,
  // the null-terminated description "cover", then the image bytes.
  Bytes pic = {0};
  for (char c : std::string_view("PNG")) pic.push_back(static_cast<std::uint8_t>(c));
  pic.push_back(3);
  for (char c : std::string_view("cover")) pic.push_back(static_cast<std::uint8_t>(c));
  pic.push_back(0);
  pic.insert(pic.end(), png.begin(), png.end());
  Bytes body = fx::v22_frame("TT2", fx::latin1_text("Old Title"));
  const Bytes picture = fx::v22_frame("PIC", pic);
  body.insert(body.end(), picture.begin(), picture.end());
  // fx::tag(2, ...) makes an older v2.2 tag, which the report shows but locks: every writable list
  // is emptied and every writable flag cleared.
  const json::Object report = inspect_ok(form({fver(), prop(), dsd(64), id3_chunk(fx::tag(2, 0, body))}));
  EXPECT_EQ(report.get("tagType").as_string(), "Id3v2");
  EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), "Old Title");
  EXPECT_TRUE(report.get("sourceReadOnly").as_bool());
  EXPECT_FALSE(report.get("requiresConversion").as_bool());
  EXPECT_FALSE(report.get("artworkWritable").as_bool());
  EXPECT_THAT(report.get("writableFields").as_array(), IsEmpty());
  EXPECT_THAT(report.get("multiWritableFields").as_array(), IsEmpty());
  EXPECT_FALSE(report.get("customWritable").as_bool());
  EXPECT_FALSE(report.get("lyricsWritable").as_bool());
  EXPECT_FALSE(report.get("chaptersWritable").as_bool());
  const auto warnings = strings(report.get("warnings"));
  ASSERT_FALSE(warnings.empty());
  // The legacy warning is expected last, after any other warnings.
  EXPECT_EQ(warnings.back(), "Older/special DFF ID3 retained read only; container conversion review remains pending");
  const json::Array& artwork = report.get("artwork").as_array();
  ASSERT_FALSE(artwork.empty());
  for (const auto& record : artwork) EXPECT_TRUE(record.as_object().get("readOnly").as_bool());
  EXPECT_FALSE(report.contains("audioOffset"));
}

TEST(DffReport, CommentChunkWarnsOnceButStaysWritable) {
  // Two COMT chunks, one before and one after DSD, still give a single warning, and comments alone
  // do not lock the file.
  const json::Object report = inspect_ok(form({fver(), prop(), comt(), dsd(64), comt()}));
  EXPECT_THAT(strings(report.get("warnings")),
              ElementsAre("Native dated/scoped DFF comments remain preserved; comment editing targets ID3"));
  EXPECT_FALSE(report.get("sourceReadOnly").as_bool());
  EXPECT_TRUE(report.get("artworkWritable").as_bool());
}

TEST(DffReport, EmptyNativeTitle) {
  // An empty title is kept distinct from none: DIIN is present with title "", multiple drops the
  // empty value, yet raw keeps it as [""].
  const json::Object report = inspect_ok(dsd_file("", std::nullopt));
  EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), "");
  EXPECT_EQ(text(report.get("multiple").as_object().get("title")), "[]");
  EXPECT_EQ(text(report.get("nativeDff").as_object().get("fields")), R"({"title":""})");
  EXPECT_TRUE(report.get("nativeDff").as_object().get("present").as_bool());
  EXPECT_EQ(text(report.get("raw").as_array().front()), R"({"key":"DIIN/title","values":[""],"readOnly":false})");
  EXPECT_THAT(report.get("warnings").as_array(), IsEmpty());
}

TEST(DffReport, EmptyTagWithNativeArtistWarnsAboutTheArtist) {
  // The tag's title matches the native one while its artist is absent, and an absent frame counts
  // as differing.
  const Bytes tag = tag_with({fx::v24_frame("TIT2", fx::latin1_text("Native T"))});
  const json::Object report = inspect_ok(form({fver(), prop(), diin("Native T", "Native A"), dsd(64),
                                               id3_chunk(tag)}));
  EXPECT_THAT(strings(report.get("warnings")), ElementsAre(kArtistDiffers));
}

TEST(DffReport, ReaderWarningsComeAfterTheTagsAndLockEverything) {
  // The XTRA chunk's third argument sets up the case the reader flags as nonzero alignment
  // padding; that reader warning makes the whole report read-only, unlike the comment warning
  // alone.
  const json::Object report = inspect_ok(form({fver(), prop(), chunk("XTRA", {7}, 1), diin("T", std::nullopt),
                                               dsd(64), comt()}));
  EXPECT_THAT(strings(report.get("warnings")),
              ElementsAre("Nonzero DFF alignment padding retained read only",
                          "Native dated/scoped DFF comments remain preserved; comment editing targets ID3"));
  EXPECT_TRUE(report.get("sourceReadOnly").as_bool());
  EXPECT_FALSE(report.get("artworkWritable").as_bool());
  EXPECT_THAT(report.get("writableFields").as_array(), IsEmpty());
  // Locking reaches the raw DIIN text too, which is writable in the other tests.
  EXPECT_EQ(text(report.get("raw").as_array().front()), R"({"key":"DIIN/title","values":["T"],"readOnly":true})");
}

TEST(DffReport, RawStopsAt512Entries) {
  std::vector<Bytes> chunks{fver(), prop(), diin("T", "A"), dsd(64)};
  // 596 extra chunks plus two DIIN texts and four chunks would give 602 raw entries; the list is
  // cut to the first 512, so index 0 is still DIIN/title and index 511 falls among the XTRA
  // entries.
  for (int i = 0; i < 596; ++i) chunks.push_back(chunk("XTRA", {}));
  const json::Object report = inspect_ok(form(chunks));
  const json::Array& raw = report.get("raw").as_array();
  ASSERT_EQ(raw.size(), 512u);
  EXPECT_EQ(raw[0].as_object().get("key").as_string(), "DIIN/title");
  EXPECT_EQ(raw[511].as_object().get("key").as_string(), "XTRA");
}

TEST(DffEdit, InspectionRefusesWhatTheReaderRefuses) {
  // form({}) has no chunks at all, and inspection returns the reader's own error.
  auto report = inspect_bytes(form({}));
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "DFF requires one FVER chunk");
}

TEST(DffEdit, PlanMustBeAnObject) {
  const Bytes bytes = dsd_file();
  test::FakeStream fake(bytes);
  // The stream is opened writable, so the refusal comes from the plan check, and comparing
  // fake.data() with the input shows nothing was written.
  stream::CallerStream stream(test::FakeStream::callback, fake.context(), true);
  const json::Value plan = json::Array{};
  auto report = dff_container_edit(stream, &plan);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "Edits must be an object");
  EXPECT_EQ(fake.data(), bytes);
}

}  // namespace
}  // namespace tesk::dff
