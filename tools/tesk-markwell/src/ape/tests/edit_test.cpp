/*
 * Tests the APE tag editor on synthetic WavPack-like files. Each test builds bytes with the
 * fixture's tag builders and runs run_editor, either with no plan (an inspection) or with a JSON
 * edit plan. It then checks the returned report, the error text, whether anything was written, and
 * the items parsed back out of the written tag. The helpers below wrap the four outcomes a test
 * expects: a clean inspection, a successful write, a refusal that leaves the bytes untouched, and
 * an accepted plan that changes nothing. The cases cover multiple values, read-only tags and
 * items, custom items, pictures, size limits, the ID3v1 tail and damaged tags.
 */
#include <gtest/gtest.h>

#include "ape_fixture.hpp"
#include "checks/checks.hpp"

namespace tesk::ape::testing {
namespace {

// Builds a file from the four bytes "wvpk" padded with 0x21 to 96 bytes, so the tag starts at
// offset 96. With tail set, the fixture's 128-byte ID3v1 tail follows the tag. Later tests compare
// these first 96 bytes to show that the leading data stays in place.
Bytes wavpack_like(const Bytes& tag, bool tail = false) {
  Bytes file = bytes("wvpk");
  file.resize(96, 0x21);
  file = cat(file, tag);
  return tail ? cat(file, id3v1_tail()) : file;
}

// Runs the editor with a null plan and expects success without a write. On failure it returns an
// empty object, so the calling test goes on and reports its other mismatches instead of crashing
// on a missing value.
json::Object inspected(const Bytes& file, std::string_view type = "WavPack") {
  auto run = run_editor(file, type, nullptr);
  EXPECT_TRUE(run.result.ok()) << run.result.error();
  EXPECT_FALSE(run.wrote());
  return run.result.ok() ? *run.result : json::Object{};
}

// Applies a plan that must succeed and write, then returns the items parsed from the written
// stream. Tests therefore compare the resulting tag's contents and item order rather than raw
// bytes.
Items edited(const Bytes& file, const char* plan) {
  auto run = run_editor(file, "WavPack", plan);
  EXPECT_TRUE(run.result.ok()) << plan << ": " << run.result.error();
  EXPECT_TRUE(run.wrote()) << plan;
  return list_items(run.stream.data());
}

// A refusal must carry exactly the given message, write nothing and leave the stream byte-for-byte
// equal to the input, so any partly applied plan fails here.
void expect_refused(const Bytes& file, const std::string& plan, std::string_view message) {
  SCOPED_TRACE(plan);
  auto run = run_editor(file, "WavPack", plan.c_str());
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error(), message);
  EXPECT_FALSE(run.wrote());
  EXPECT_EQ(run.stream.data(), file);
}

// An accepted plan that changes nothing must succeed without writing, and its report text must
// equal that of a fresh inspection of the same file.
void expect_unwritten(const Bytes& file, const std::string& plan) {
  SCOPED_TRACE(plan);
  auto run = run_editor(file, "WavPack", plan.c_str());
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  EXPECT_FALSE(run.wrote());
  EXPECT_EQ(report_text(*run.result), report_text(inspected(file)));
}

// Builds one JSON artwork entry by hand with the PNG bytes base64-encoded. The description is
// spliced in without escaping, so callers pass plain text.
std::string artwork_entry(const Bytes& png, int type, std::string_view description = "d") {
  return R"({"mime":"image/png","type":)" + std::to_string(type) + R"(,"description":")" + std::string(description) +
         R"(","data":")" + checks::base64_encode(ByteView(png.data(), png.size())) + R"("})";
}

// The report's sixteen members must appear in exactly this order. The counts of writable fields
// (22), multi-writable fields (12) and reserved custom names (115) are pinned even for a file with
// no tag.
TEST(ape_edit, ReportOfAnEmptyFileAndItsOrder) {
  const json::Object report = inspected(wavpack_like({}));
  std::vector<std::string> keys;
  for (const auto& member : report) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"customNameStyle", "reservedCustomNames", "custom", "customWritable",
                                            "customMultiple", "multiWritableFields", "ok", "format", "tagType",
                                            "fields", "multiple", "raw", "warnings", "artwork", "writableFields",
                                            "artworkWritable"}));
  EXPECT_EQ(report.get("writableFields").as_array().size(), 22u);
  EXPECT_EQ(report.get("multiWritableFields").as_array().size(), 12u);
  EXPECT_EQ(report.get("reservedCustomNames").as_array().size(), 115u);
  EXPECT_EQ(report.get("format").as_string(), "WavPack");
  // The same bytes given the type "Flac" yield this error, so the type argument takes part in
  // accepting the container.
  EXPECT_EQ(run_editor(wavpack_like({}), "Flac", nullptr).result.error(), "Not an APE-tagged container");
}

TEST(ape_edit, MultipleValuesAndFieldEdits) {
  // The Title item holds two values separated by a NUL byte. The report shows only the first, "A",
  // and warns that an edit replaces both.
  const Bytes file = wavpack_like(ape_tag({text("Title", std::string_view("A\0B", 3)), text("Album", "X")}));
  const json::Object report = inspected(file);
  EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), "A");
  EXPECT_EQ(json::to_text(report.get("warnings")), R"(["title: multiple values; changing this field replaces them"])");
  // Setting the shown first value is a no-op, even though the stored item holds two values.
  expect_unwritten(file, R"({"title":"A"})");
  // A changed title is written as a new item after the untouched Album, so edited fields move to
  // the end of the tag.
  EXPECT_EQ(edited(file, R"({"title":"C"})"), (Items{{"Album", "X"}, {"Title", "C"}}));
  // An empty string removes the item, and so does an empty list under __values on the next line.
  EXPECT_EQ(edited(file, R"({"title":""})"), (Items{{"Album", "X"}}));
  EXPECT_EQ(edited(file, R"({"__values":{"title":[]}})"), (Items{{"Album", "X"}}));
  // When __values names a field, its list wins and the plain entry is not checked: "title":7 alone
  // would be refused as not a string. The written item holds the two values joined by a NUL.
  EXPECT_EQ(edited(file, R"({"__values":{"title":["P","Q"]},"title":7})"),
            (Items{{"Album", "X"}, {"Title", std::string("P\0Q", 3)}}));
  // Giving the stored values again, in the same order, is a no-op.
  expect_unwritten(file, R"({"__values":{"title":["A","B"]}})");
  // 65 values: 64 shown, writable but not multi-writable.
  std::string many;
  // Builds "v" 65 times, joined by NUL bytes.
  for (int i = 0; i < 65; ++i) many += (i ? std::string(1, '\0') : "") + "v";
  const json::Object big = inspected(wavpack_like(ape_tag({text("Title", many)})));
  EXPECT_EQ(big.get("multiple").as_object().get("title").as_array().size(), 64u);
  // Title heads writableFields, but the first multiWritableFields entry is something else.
  EXPECT_EQ(json::to_text(big.get("writableFields").as_array()[0]), R"("title")");
  EXPECT_NE(json::to_text(big.get("multiWritableFields").as_array()[0]), R"("title")");
}

TEST(ape_edit, RefusalsOfAReadOnlyTag) {
  // Both items sit in a tag built with with_flags(1). The expectations below treat it as a
  // read-only tag: nothing is offered as writable, and the report has no separate readOnly member.
  const Bytes file = wavpack_like(ape_tag({text("Title", "T"), text("MYKEY", "v")}, with_flags(1)));
  const json::Object report = inspected(file);
  EXPECT_FALSE(report.get("customWritable").as_bool());
  EXPECT_FALSE(report.get("artworkWritable").as_bool());
  EXPECT_TRUE(report.get("writableFields").as_array().empty());
  EXPECT_FALSE(report.contains("readOnly"));
  // An edit equal to the current value is accepted without a write, while the change on the next
  // line is refused.
  expect_unwritten(file, R"({"title":"T"})");
  expect_refused(file, R"({"title":"U"})", "title is read-only");
  // Custom edits are refused both for a key the tag holds (MYKEY) and for one it lacks (OTHER).
  expect_refused(file, R"({"__custom":{"MYKEY":["v"]}})", "Custom item is read-only or non-text");
  expect_refused(file, R"({"__custom":{"OTHER":["v"]}})", "Custom item is read-only or non-text");
  expect_refused(file, "{\"__artwork\":[" + artwork_entry(tiny_png(), 3) + "]}", "APE artwork is read-only");
  // A read-only item in a writable tag.
  const Bytes item_ro = wavpack_like(ape_tag({text("Title", "T", true), binary("Year", bytes("1999"))}));
  // Title carries its own read-only flag. Year is a binary item behind a known field and is
  // refused with the same read-only message.
  expect_refused(item_ro, R"({"title":"U"})", "title is read-only");
  expect_refused(item_ro, R"({"year":"2000"})", "year is read-only");
}

TEST(ape_edit, RefusalsOfAWritableTag) {
  // A writable tag with a text Title and a binary custom item. Every refusal case below runs
  // against it.
  const Bytes file = wavpack_like(ape_tag({text("Title", "T"), binary("BLOB", bytes("\x01\x02"))}));
  const std::string png_entry = artwork_entry(tiny_png(), 3);
  std::string pictures22 = "[";
  // Builds 22 pictures with types i % 21, that is 0 through 20 and then 0 again. The expected
  // error is the count limit, not the duplicate of type 0, so the count limit is reported ahead of
  // the duplicate.
  for (int i = 0; i < 22; ++i) pictures22 += (i ? "," : "") + artwork_entry(tiny_png(), i % 21);
  pictures22 += "]";
  // Each plan is paired with the exact message its refusal must carry. Among them are a
  // 65,537-character title, a one-character custom key, keys equal to a reserved or another edited
  // name except for case, and picture type 21, one past the last valid type 20.
  const struct {
    std::string plan;
    const char* message;
  } cases[] = {
      {"[]", "Edits must be an object"},
      {R"({"lyrics":"x"})", "Unknown metadata field"},
      {R"({"__chapters":[]})", "Unknown metadata field"},
      {R"({"__values":[]})", "__values must be an object"},
      {R"({"__custom":"x"})", "__custom must be an object"},
      {R"({"__values":{"year":["1"]}})", "Multiple-value editing unavailable for this field"},
      {R"({"__values":{"lyrics":["1"]}})", "Unknown multiple-value field"},
      {R"({"__values":{"year":["1"],"lyrics":["x"]}})", "Multiple-value editing unavailable for this field"},
      {R"({"title":5})", "Fields must be strings"},
      {R"({"title":"a\u0000b"})", "Invalid metadata field"},
      {R"({"title":")" + std::string(65537, 'x') + "\"}", "Invalid metadata field"},
      {R"({"__custom":{"Artist":["x"]}})", "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"REPLAYGAIN_TRACK_GAIN":["x"]}})", "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"TAG":["x"]}})", "Duplicate/reserved custom name; use its dedicated field"},
      {R"x({"__custom":{"cover art (front)":["x"]}})x", "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"Mine":["x"],"MINE":["y"]}})", "Duplicate/reserved custom name; use its dedicated field"},
      {R"({"__custom":{"X":["x"]}})", "item key has an invalid length (< 2 || > 255)"},
      {R"({"__custom":{"BLOB":["x"]}})", "Custom item is read-only or non-text"},
      {R"({"__artwork":{}})", "Artwork must be an array"},
      {"{\"__artwork\":" + pictures22 + "}", "APE permits one picture per type (21 types)"},
      {"{\"__artwork\":[" + png_entry + "," + png_entry + "]}", "APE permits only one picture of each type"},
      {"{\"__artwork\":[" + artwork_entry(tiny_png(), 21) + "]}", "Invalid picture type"},
      {R"({"__artwork":[{"type":3}]})", "Picture MIME required"},
  };
  // Each case also checks that the file stays byte-for-byte unchanged.
  for (const auto& c : cases) expect_refused(file, c.plan, c.message);

  std::string customs = "{\"__custom\":{";
  // Builds 129 distinct custom keys, K0 through K128, one over the limit of 128.
  for (int i = 0; i < 129; ++i) customs += (i ? ",\"K" : "\"K") + std::to_string(i) + "\":[\"v\"]";
  expect_refused(file, customs + "}}", "At most 128 custom edits are supported");
  // A title edit that passes is still undone by a later refusal: nothing is written.
  expect_refused(file, R"({"title":"New","__custom":{"Artist":["x"]}})",
                 "Duplicate/reserved custom name; use its dedicated field");
}

TEST(ape_edit, CustomItemsMoveToTheEnd) {
  // MYKEY is the first item. Editing it with a lower-case key replaces it, takes the new spelling
  // and moves it to the end, with its two values joined by a NUL.
  const Bytes file = wavpack_like(ape_tag({text("MYKEY", "a"), text("Title", "T"), text("Other", "o")}));
  EXPECT_EQ(edited(file, R"({"__custom":{"mykey":["b","c"]}})"),
            (Items{{"Title", "T"}, {"Other", "o"}, {"mykey", std::string("b\0c", 3)}}));
  // An empty list removes Other, and the new NEW item is appended after the kept ones.
  EXPECT_EQ(edited(file, R"({"__custom":{"Other":[],"NEW":["n"]}})"),
            (Items{{"MYKEY", "a"}, {"Title", "T"}, {"NEW", "n"}}));
  // Giving MYKEY its current value and removing a key that the tag lacks together change nothing.
  expect_unwritten(file, R"({"__custom":{"MYKEY":["a"],"ABSENT":[]}})");
}

TEST(ape_edit, PicturesSentBackOrSwapped) {
  const Bytes png = tiny_png();
  // Two binary pictures under differently cased keys, plus a text item under a picture key. The
  // report does not count the text item as artwork, hence a size of 2.
  const Bytes file = wavpack_like(ape_tag({binary("COVER ART (FRONT)", picture_value("f", png)), text("Title", "T"),
                                           binary("Cover Art (Back)", picture_value("b", png)),
                                           text("Cover Art (Media)", "text under a picture key")}));
  const json::Object report = inspected(file);
  const json::Array artwork = report.get("artwork").as_array();
  ASSERT_EQ(artwork.size(), 2u);
  // Sending the reported artwork back unchanged is a no-op.
  expect_unwritten(file, "{\"__artwork\":" + json::to_text(json::Value(artwork)) + "}");
  // Swapped: both rewritten after every other item, the kept keys' spelling kept, the text item gone.
  const std::string swapped = "[" + json::to_text(artwork[1]) + "," + json::to_text(artwork[0]) + "]";
  const Items items = edited(file, ("{\"__artwork\":" + swapped + "}").c_str());
  // Only three items remain: Title, then the two pictures in their new order.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].first, "Title");
  EXPECT_EQ(items[1].first, "Cover Art (Back)");
  EXPECT_EQ(items[2].first, "COVER ART (FRONT)");
  // A new picture beside a kept one.
  const Items added =
      edited(file, ("{\"__artwork\":[" + json::to_text(artwork[0]) + "," + artwork_entry(png, 18, "ill") + "]}").c_str());
  ASSERT_EQ(added.size(), 3u);
  // Type 18 gets the editor's own key spelling. The stored value is the description, a NUL byte,
  // then the image bytes.
  EXPECT_EQ(added[2].first, "Cover Art (Illustration)");
  EXPECT_EQ(added[2].second, std::string("ill\0", 4) + std::string(png.begin(), png.end()));
  // No pictures at all.
  EXPECT_EQ(edited(file, R"({"__artwork":[]})"), (Items{{"Title", "T"}}));
}

TEST(ape_edit, TagSizeLimitsAndStoredArtwork) {
  // Items whose sum of (key + value + 9) is exactly 16,777,152: written; one byte more: refused.
  const std::size_t value_size = 16777152 - (5 + 9) - (5 + 1 + 9);
  // Title costs 5 + 1 + 9 = 15 bytes and BIGGY costs 5 + 9 plus its value. A value of 16,777,152 −
  // 14 − 15 = 16,777,123 bytes therefore lands the sum exactly on the limit.
  const std::string big(value_size, 'x');
  // A value list holds at most 4,096 characters per value, so the large value goes in as a stored item.
  const Bytes at_limit = wavpack_like(ape_tag({text("Title", "T"), text("BIGGY", big)}));
  // The title edit leaves the total exactly at the limit, so the write goes through.
  auto written = run_editor(at_limit, "WavPack", R"({"title":"U"})");
  ASSERT_TRUE(written.result.ok()) << written.result.error();
  EXPECT_TRUE(written.wrote());
  // One more value byte brings the sum to 16,777,153, and the same title edit is refused.
  const Bytes over = wavpack_like(ape_tag({text("Title", "T"), text("BIGGY", big + "y")}));
  auto refused = run_editor(over, "WavPack", R"({"title":"U"})");
  EXPECT_EQ(refused.result.error(), "APE metadata exceeds 16 MiB");
  EXPECT_FALSE(refused.wrote());

  // Stored pictures above 16 MiB in sum: refused even for an inspection.
  Bytes half(8388609, 0);
  // Two pictures of 8,388,609 bytes each sum to 16,777,218, two bytes over 16 MiB (16,777,216).
  // This bound fails an inspection and an edit alike.
  const Bytes heavy =
      wavpack_like(ape_tag({binary("Cover Art (Front)", half), binary("Cover Art (Back)", half)}));
  EXPECT_EQ(run_editor(heavy, "WavPack", nullptr).result.error(), "Artwork exceeds 16 MiB inspection bounds");
  EXPECT_EQ(run_editor(heavy, "WavPack", R"({"title":"x"})").result.error(),
            "Artwork exceeds 16 MiB inspection bounds");
}

TEST(ape_edit, TailAndLeadingBytesStayWhereTheyAre) {
  // A one-item tag followed by a 128-byte ID3v1 tail.
  const Bytes file = wavpack_like(ape_tag({text("Title", "T")}), true);
  auto run = run_editor(file, "WavPack", R"({"artist":"Someone"})");
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  const Bytes& out = run.stream.data();
  // The 96 leading bytes and the 128-byte tail are compared in place: the tag grows between them
  // while the bytes outside it stay put.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 96, out.begin()));
  EXPECT_TRUE(std::equal(file.end() - 128, file.end(), out.end() - 128));
  EXPECT_EQ(list_items(out), (Items{{"Title", "T"}, {"Artist", "Someone"}}));
  // No tag before: inserted before the tail.
  auto fresh = run_editor(wavpack_like({}, true), "WavPack", R"({"title":"N"})");
  ASSERT_TRUE(fresh.result.ok());
  EXPECT_EQ(fresh.stream.data(), cat(wavpack_like(ape_tag({text("Title", "N")})), id3v1_tail()));
}

// A footer whose tag size is patched: the last 32 bytes are the footer, its size field at 12.
Bytes with_footer_size(Bytes file, std::uint32_t size) {
  // Stores size low byte first at file.size() − 20 + i, which is footer offset 12 + i. For
  // example, 31 becomes the bytes 0x1F, 0, 0, 0.
  for (std::size_t i = 0; i < 4; ++i) file[file.size() - 20 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return file;
}

TEST(ape_edit, DamagedTagIsShownButNotRewritten) {
  const Bytes one_item = wavpack_like(ape_tag({text("Title", "T")}));
  // Each case holds a label, the damaged file, and the title the report should still show: "T"
  // when the item could be read, empty when it could not.
  struct Case {
    const char* name;
    Bytes file;
    std::string title;  // what could still be read
  };
  // The damage covers a count larger than the items present, footer sizes that overflow, reach
  // past the start of the file or are smaller than the footer itself, and a footer with no items
  // before it.
  const std::vector<Case> cases = {
      {"a count promising a second item", wavpack_like(ape_tag({text("Title", "T")}, with_count(2))), "T"},
      {"a size of 0xFFFFFFF0", with_footer_size(one_item, 0xFFFFFFF0u), ""},
      {"a size one byte past the start of the file",
       with_footer_size(one_item, static_cast<std::uint32_t>(one_item.size() + 1)), ""},
      {"a size smaller than the footer", with_footer_size(one_item, 31), ""},
      {"a lone footer with a size of 0xFFFFFFF0", wavpack_like(ape_frame(2000, 0xFFFFFFF0u, 0, 0)), ""},
  };
  constexpr std::string_view kDamaged = "APEv2 tag is damaged; rewriting it would lose items";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shown as far as it could be read, and offered for no edit.
    const json::Object report = inspected(c.file);
    EXPECT_EQ(report.get("fields").as_object().get("title").as_string(), c.title);
    EXPECT_TRUE(report.get("writableFields").as_array().empty());
    EXPECT_TRUE(report.get("multiWritableFields").as_array().empty());
    EXPECT_FALSE(report.get("customWritable").as_bool());
    EXPECT_FALSE(report.get("artworkWritable").as_bool());
    // The damage warning must be the last entry in the warnings list.
    EXPECT_EQ(report.get("warnings").as_array().back().as_string(), kDamaged);
    // Never a second tag beside the damaged one.
    expect_refused(c.file, R"({"title":"U"})", kDamaged);
    expect_refused(c.file, R"({"__custom":{"MYKEY":["x"]}})", kDamaged);
    // An empty plan and a plan that repeats the shown title are accepted without writing, so only
    // real changes meet the refusal.
    expect_unwritten(c.file, "{}");
    expect_unwritten(c.file, R"({"title":")" + c.title + R"("})");
  }
}

}  // namespace
}  // namespace tesk::ape::testing

namespace tesk::ape::testing {
namespace {

TEST(ape_edit, TagTextThatLooksLikeATailIsNotOne) {
  // The tag ends the file and "TAG" stands 128 bytes before its end, inside an item's value.
  Bytes file = bytes("wvpk");
  file.resize(96, 0x21);
  std::string value(200, 'v');
  const Bytes probe = ape_tag({text("Title", "T"), text("NOTE", value)});
  // Index value.size() − 96 puts "TAG" 96 bytes before the end of NOTE's value. With the 32-byte
  // footer after it, that is 128 bytes before the file's end, which the assertions below confirm.
  value[value.size() - (128 - 32)] = 'T';
  value[value.size() - (128 - 32) + 1] = 'A';
  value[value.size() - (128 - 32) + 2] = 'G';
  file = cat(file, ape_tag({text("Title", "T"), text("NOTE", value)}));
  // The probe tag, built before the three letters were changed, has the same size, so the letters
  // did not change the layout.
  ASSERT_EQ(probe.size(), file.size() - 96);
  ASSERT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
  auto run = run_editor(file, "WavPack", R"({"title":"U"})");
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  // The letters were kept as item data: NOTE survives whole, and the rewritten Title moves to the
  // end.
  EXPECT_EQ(list_items(run.stream.data()), (Items{{"NOTE", value}, {"Title", "U"}}));
  // "T" and "U" have the same length, so the rewritten file keeps its size.
  EXPECT_EQ(run.stream.data().size(), file.size());
}

}  // namespace
}  // namespace tesk::ape::testing
