/*
 * Tests of asf_container_edit on ASF files built in memory with the fixture layout builder. Each
 * edit runs a JSON plan through a FakeStream wrapped in a CallerStream. The resulting bytes are
 * then read back with read_asf_file to check which store each attribute landed in, the declared
 * sizes, and that bytes outside the edit are unchanged. Refused plans, unchanged plans and stream
 * faults are checked by scanning the fake stream's call log for ops 1, 4 and 5 and by comparing
 * the final bytes with the source.
 */
#include <gtest/gtest.h>

#include "asf_tests.hpp"
#include "checks/checks.hpp"

namespace tesk::asf {
namespace {

using namespace tesk::asf::testing;
namespace fx = tesk::test::asffx;
using fx::AsfLayout;
using test::FakeStream;
using tesk::test::TempDir;

// Calls value() on the parse result, so the test's plan text is expected to be valid JSON.
json::Value plan_of(std::string_view text) { return json::read(text).value(); }

// Keeps the answer together with the stream it ran on, so a test can check the report, the written
// bytes and the call log.
struct Edited {
  Result<json::Object> answer;
  FakeStream stream;
};

Edited edit(const Bytes& file, std::string_view plan_text, std::function<void(FakeStream&)> setup = {}) {
  // The answer starts as a failure and is replaced only once the edit has run.
  Edited out{fail(""), FakeStream(file)};
  // Setup runs before the CallerStream is built, so fault limits and scripts apply from the first
  // call.
  if (setup) setup(out.stream);
  const json::Value plan = plan_of(plan_text);
  stream::CallerStream caller(&FakeStream::callback, out.stream.context(), true);
  out.answer = asf_container_edit(caller, &plan);
  return out;
}

// True when any logged call used op 1, 4 or 5. Altering below treats op 1 as a write, and the
// tests count any of these three as a change to the stream.
bool changed_stream(const FakeStream& stream) {
  for (const auto& call : stream.calls()) {
    if (call.op == 1 || call.op == 4 || call.op == 5) return true;
  }
  return false;
}

AsfFile read_back(const Bytes& file) {
  FakeStream fake(file);
  stream::CallerStream caller(&FakeStream::callback, fake.context(), false);
  // Calls value(), so the bytes are expected to parse as ASF.
  return read_asf_file(caller).value();
}

const AsfHeaderExtension* extension_of(const AsfFile& file) {
  for (const auto& object : file.objects) {
    if (const auto* extension = std::get_if<AsfHeaderExtension>(&object.body)) return extension;
  }
  return nullptr;
}

// Names and values of the attributes of one store, in header order.
std::vector<std::string> attributes_in(const AsfFile& file, AsfStore store) {
  std::vector<std::string> out;
  const AsfAttributeSet set = collect_asf_attributes(file.objects);
  for (const AsfAttribute* attribute : set.items()) {
    if (attribute->store == store) out.push_back(attribute->name + "=" + asf_value_text(*attribute).value());
  }
  return out;
}

std::uint64_t declared_file_size(const Bytes& file) {
  const std::size_t at = 30 + 24 + 16;  // the builder and ffmpeg put File Properties first
  std::uint64_t size = 0;
  // Reads bytes 70 to 77 little-endian. The loop starts at index 7, so byte 77 ends up most
  // significant; stored bytes 2C 01 00 00 00 00 00 00 give 300.
  for (int i = 7; i >= 0; --i) size = size << 8 | file.at(at + static_cast<std::size_t>(i));
  return size;
}

// The tests compare everything after this many bytes between the old file and the new one.
std::size_t header_size_of(const Bytes& file) { return read_back(file).header.size(); }

// Puts one attribute in each of the three stores: Content Description, ECD, and a Metadata Library
// inside a Header Extension. A three-byte stream_properties object is carried along as well.
Bytes tagged_file() {
  AsfLayout layout = AsfLayout::minimal();
  layout.children.push_back(fx::object(fx::ids::stream_properties, Bytes{1, 2, 3}));
  layout.children.push_back(fx::content_description("Song", "Art"));
  layout.children.push_back(fx::attribute_object(fx::ids::extended_content_description,
                                                 {fx::ecd_record("title", 0, fx::utf16("Song")),
                                                  fx::ecd_record("WM/AlbumTitle", 0, fx::utf16("Alb"))}));
  layout.children.push_back(fx::header_extension(
      {fx::attribute_object(fx::ids::metadata_library, {fx::metadata_record(0, 0, "MOOD", 0, fx::utf16("Happy"))})}));
  return layout.build();
}

Bytes read_only_file_with_picture(const Bytes& png) {
  AsfLayout layout = AsfLayout::minimal();
  layout.children.push_back(fx::header_extension({fx::attribute_object(
      fx::ids::metadata_library,
      {fx::metadata_record(0, 0, "WM/Picture", 1, fx::picture_value(3, "image/png", "Front", png))})}));
  // A Data object followed by a Marker object is the tail that the tests see reported as
  // sourceReadOnly.
  layout.tail = fx::cat({fx::data_object(2, 128), fx::object(fx::ids::marker, Bytes(24))});
  return layout.build();
}

// A small valid PNG: signature and IHDR of a 1x1 image.
Bytes tiny_png() {
  return tesk::test::hex(
      "89504E470D0A1A0A0000000D4948445200000001000000010806000000"
      "1F15C4890000000D49444154789C6360000002000154A24F5D0000000049454E44AE426082");
}

std::string artwork_json(const Bytes& png, std::string_view description = "Front") {
  // A one-picture JSON array with base64 data, in the same form the report uses for artwork.
  return R"([{"mime":"image/png","type":3,"description":")" + std::string(description) + R"(","data":")" +
         checks::base64_encode(id3::ByteView(png.data(), png.size())) + R"("}])";
}

TEST(AsfEdit, FieldsCustomAndOrderOfNewRecords) {
  const Bytes file = tagged_file();
  // The expectations below show the ECD title record dropped and the new Zed placed after the
  // existing records. MOOD's first value goes to the ECD and its second to the Metadata Library.
  auto edited = edit(file, R"({"album":"Alb 2","title":"New","__custom":{"Zed":["z"],"MOOD":["Calm","Cool"]}})");
  ASSERT_TRUE(edited.answer.ok()) << edited.answer.error();
  const Bytes& out = edited.stream.data();
  const AsfFile back = read_back(out);
  EXPECT_EQ(attributes_in(back, AsfStore::ContentDescription), (std::vector<std::string>{"Title=New", "Author=Art"}));
  EXPECT_EQ(attributes_in(back, AsfStore::ExtendedContentDescription),
            (std::vector<std::string>{"WM/AlbumTitle=Alb 2", "Zed=z", "MOOD=Calm"}));
  EXPECT_EQ(attributes_in(back, AsfStore::MetadataLibrary), (std::vector<std::string>{"MOOD=Cool"}));
  // The File Properties size must follow the new total length.
  EXPECT_EQ(declared_file_size(out), out.size());
  EXPECT_TRUE(back.warnings.empty());
  // The answer is the report of the file as it now stands.
  EXPECT_EQ(json::to_text(*edited.answer), json::to_text(inspect(out).value()));
  // Everything from the Data object on only moved.
  const std::size_t old_h = header_size_of(file);
  const std::size_t new_h = back.header.size();
  EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(old_h), file.end(),
                         out.begin() + static_cast<std::ptrdiff_t>(new_h), out.end()));
}

TEST(AsfEdit, UntouchedBytesAreKept) {
  AsfLayout layout = AsfLayout::minimal();
  layout.children.push_back(fx::object(fx::ids::padding, Bytes{9, 8, 7}));
  // An author without its NUL and an ECD record with an unmodelled type stay exactly as stored.
  layout.children.push_back(fx::content_description_raw({fx::utf16("T"), fx::utf16("Bare", 0), {}, {}, {}}));
  layout.children.push_back(fx::attribute_object(fx::ids::extended_content_description,
                                                 {fx::ecd_record("Odd", 9, Bytes{1, 2, 3})}));
  // The extension is built with an explicit 6 and an inner padding object, and both must come back
  // unchanged.
  layout.children.push_back(fx::header_extension({fx::object(fx::ids::padding, Bytes(5))}, 6));
  const Bytes file = layout.build();
  auto edited = edit(file, R"({"title":"Longer title"})");
  ASSERT_TRUE(edited.answer.ok()) << edited.answer.error();
  AsfLayout expected = layout;
  // Only the Content Description entry differs in the copied layout, so padding, the NUL-less
  // author and the odd ECD record must match byte for byte.
  expected.children[2] = fx::content_description_raw({fx::utf16("Longer title"), fx::utf16("Bare", 0), {}, {}, {}});
  EXPECT_EQ(edited.stream.data(), expected.build());
}

TEST(AsfEdit, EmptyTitleRemovesEveryTitle) {
  AsfLayout layout = AsfLayout::minimal();
  layout.children.push_back(fx::content_description("Song", "Art"));
  layout.children.push_back(fx::attribute_object(fx::ids::extended_content_description,
                                                 {fx::ecd_record("TITLE", 0, fx::utf16("Two"))}));
  layout.children.push_back(fx::header_extension({fx::attribute_object(
      fx::ids::metadata_library, {fx::metadata_record(0, 0, "title", 0, fx::utf16("Three"))})}));
  // The empty title removes the Content Description title and also the ECD and Metadata Library
  // records whose names differ from it only in case.
  auto edited = edit(layout.build(), R"({"title":""})");
  ASSERT_TRUE(edited.answer.ok()) << edited.answer.error();
  const AsfFile back = read_back(edited.stream.data());
  EXPECT_EQ(attributes_in(back, AsfStore::ContentDescription), (std::vector<std::string>{"Author=Art"}));
  EXPECT_TRUE(attributes_in(back, AsfStore::ExtendedContentDescription).empty());
  EXPECT_TRUE(attributes_in(back, AsfStore::MetadataLibrary).empty());
  EXPECT_EQ(edited.answer->get("fields").as_object().get("title").as_string(), "");
}

TEST(AsfEdit, SecondValuesGoToANewExtensionWhenThereIsNone) {
  AsfLayout layout = AsfLayout::minimal();
  layout.children.push_back(fx::content_description("Song", "Art"));
  const Bytes file = layout.build();
  // The first artist value fits the Content Description author, but the second needs the Metadata
  // Library, and the file has no Header Extension to hold one.
  auto edited = edit(file, R"({"__values":{"artist":["A","B"]}})");
  ASSERT_TRUE(edited.answer.ok()) << edited.answer.error();
  const AsfFile back = read_back(edited.stream.data());
  ASSERT_EQ(back.objects.size(), 3u);
  // Byte 24 follows the 16-byte GUID and 8-byte size, so it is the low byte of the Header object's
  // object count, which rises to 3 with the new extension.
  EXPECT_EQ(back.header[24], 3);
  const AsfHeaderExtension* extension = extension_of(back);
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(extension->reserved1, guid::kExtensionReserved1);
  EXPECT_EQ(extension->reserved2, 6);
  EXPECT_EQ(attributes_in(back, AsfStore::ContentDescription), (std::vector<std::string>{"Title=Song", "Author=A"}));
  EXPECT_EQ(attributes_in(back, AsfStore::MetadataLibrary), (std::vector<std::string>{"Author=B"}));
  EXPECT_EQ(json::to_text(edited.answer->get("multiple").as_object().get("artist")), R"(["A","B"])");
}

TEST(AsfEdit, StorageBoundaries) {
  const Bytes file = tagged_file();
  // The stores by length: a first value whose encoding with its NUL passes 65,535 bytes goes to the Metadata
  // Library, and a title that long does not fit its Content Description string.
  AsfFile stored = read_back(file);
  const std::vector<AsfObject> original = stored.objects;
  // 32766 characters encode to 65,532 UTF-16 bytes plus a 2-byte NUL, 65,534 in all, so the value
  // stays in the ECD and the ECD keeps two records.
  ASSERT_TRUE(store_asf_values(stored.objects, "WM/AlbumTitle", {std::string(32766, 'a')}).ok());
  EXPECT_EQ(attributes_in(stored, AsfStore::ExtendedContentDescription).size(), 2u);
  stored.objects = original;
  // One more character makes 65,536 bytes, past 65,535, so the value moves to the Metadata Library
  // as its second record.
  ASSERT_TRUE(store_asf_values(stored.objects, "WM/AlbumTitle", {std::string(32767, 'a')}).ok());
  const auto library = attributes_in(stored, AsfStore::MetadataLibrary);
  ASSERT_EQ(library.size(), 2u);
  EXPECT_EQ(library[1].substr(0, 16), "WM/AlbumTitle=aa");
  stored.objects = original;
  // store_asf_values accepts this title, and the refusal comes only from build_asf_header, on the
  // WORD string length.
  ASSERT_TRUE(store_asf_values(stored.objects, "Title", {std::string(32767, 't')}).ok());
  EXPECT_EQ(build_asf_header(stored.objects, stored.header_reserved).error(), "ASF content string exceeds WORD length");

  // A plain value is at most 4,096 characters, so it can be changed again later.
  const std::string e_acute = "\xC3\xA9";
  std::string longest;
  // 4096 two-byte characters make 8,192 UTF-8 bytes but exactly 4,096 characters, showing that the
  // limit counts characters.
  for (int i = 0; i < 4096; ++i) longest += e_acute;
  auto at_limit = edit(file, R"({"album":")" + longest + R"("})");
  ASSERT_TRUE(at_limit.answer.ok()) << at_limit.answer.error();
  EXPECT_EQ(at_limit.answer->get("fields").as_object().get("album").as_string(), longest);
  auto changed_again = edit(at_limit.stream.data(), R"({"album":""})");
  ASSERT_TRUE(changed_again.answer.ok()) << changed_again.answer.error();
  // A value one character past the limit, and a 32767-character title, are both refused through a
  // plan with nothing written.
  for (const std::string& value : {longest + e_acute, std::string(32767, 't')}) {
    auto refused = edit(file, R"({"title":")" + value + R"("})");
    ASSERT_FALSE(refused.answer.ok());
    EXPECT_EQ(refused.answer.error(), checks::kValueMessage);
    EXPECT_FALSE(changed_stream(refused.stream));
  }

  // Rating goes into the Content Description after Title and Author, not into the ECD.
  auto rating = edit(file, R"({"__custom":{"Rating":["PG"]}})");
  ASSERT_TRUE(rating.answer.ok()) << rating.answer.error();
  EXPECT_EQ(attributes_in(read_back(rating.stream.data()), AsfStore::ContentDescription),
            (std::vector<std::string>{"Title=Song", "Author=Art", "Rating=PG"}));
}

TEST(AsfEdit, GrowingPastFourGibibytesWritesNothing) {
  // 2^32 minus 16 leaves 16 bytes of room below 4 GiB. The new title adds 20 UTF-16 characters, 40
  // bytes, so the edited file would cross that limit.
  constexpr std::uint64_t kLength = 4294967296ull - 16;
  AsfLayout layout = AsfLayout::minimal();
  layout.children.push_back(fx::content_description("Song", ""));
  const std::size_t header = layout.header_size();
  // The Data object runs to the end of the virtual stream; only its head is stored.
  layout.tail = fx::data_object(2, 0);
  const std::uint64_t data_size = kLength - header;
  // Patches the Data object's 64-bit size, stored little-endian after its 16-byte GUID, so that it
  // claims the rest of the stream.
  for (int i = 0; i < 8; ++i) layout.tail[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(data_size >> (8 * i));
  Bytes head = layout.build();
  // Offset 70 is the File Properties file size, the same field declared_file_size reads.
  for (int i = 0; i < 8; ++i) head[70 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kLength >> (8 * i));

  FakeStream fake = FakeStream::sparse(kLength);
  // The head is written into the sparse stream directly with op 1, outside any CallerStream.
  ASSERT_EQ(FakeStream::callback(fake.context(), 1, 0, head.data(), static_cast<std::int64_t>(head.size())),
            static_cast<std::int64_t>(head.size()));
  ASSERT_EQ(FakeStream::callback(fake.context(), 2, 0, nullptr, 0), 0);
  // Calls before this index belong to the setup, so only later calls are checked for ops 1 and 4.
  const std::size_t before = fake.calls().size();
  stream::CallerStream caller(&FakeStream::callback, fake.context(), true);
  const json::Value grow = plan_of(R"({"title":"A much longer song title"})");
  auto answer = asf_container_edit(caller, &grow);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Edited ASF exceeds 4 GiB");
  for (std::size_t i = before; i < fake.calls().size(); ++i) {
    EXPECT_NE(fake.calls()[i].op, 1u);
    EXPECT_NE(fake.calls()[i].op, 4u);
  }
}

TEST(AsfEdit, UnchangedPlansWriteNothing) {
  const Bytes file = tagged_file();
  const std::string plan = R"({"title":"New","__custom":{"MOOD":["Calm"]}})";
  auto first = edit(file, plan);
  ASSERT_TRUE(first.answer.ok()) << first.answer.error();
  ASSERT_TRUE(changed_stream(first.stream));

  const Bytes png = tiny_png();
  const Bytes read_only = read_only_file_with_picture(png);
  ASSERT_TRUE(inspect(read_only)->get("sourceReadOnly").as_bool());
  for (const Bytes* edited_source : {&first.stream.data(), &read_only}) {
    const Bytes& source = *edited_source;
    const json::Object report = inspect(source).value();
    // What the desktop program sends for a file the user did not change.
    json::Object desktop;
    for (const auto& [key, value] : report.get("fields").as_object()) desktop.append(key, value);
    desktop.append("__values", json::Object());
    desktop.append("__custom", json::Object());
    desktop.append("__artwork", report.get("artwork"));
    // Each plan must leave both bytes and report unchanged: the first edit replayed, an empty
    // plan, and a plan echoing the report.
    const std::vector<std::string> plans = {plan, "{}", json::to_text(desktop)};
    for (const auto& text : plans) {
      SCOPED_TRACE(text.substr(0, 80));
      // This plan changes title and MOOD, which the read-only source would refuse, so it is
      // replayed only on the first edit's output, where it is already applied.
      if (edited_source == &read_only && text == plan) continue;
      auto again = edit(source, text);
      ASSERT_TRUE(again.answer.ok()) << again.answer.error();
      EXPECT_FALSE(changed_stream(again.stream));
      EXPECT_EQ(again.stream.data(), source);
      EXPECT_EQ(json::to_text(*again.answer), json::to_text(report));
    }
  }
}

TEST(AsfEdit, ReadOnlySourceTakesListsThatRepeatItsValues) {
  AsfLayout layout = AsfLayout::minimal();
  layout.children.push_back(fx::content_description("Song", "Art"));
  layout.children.push_back(fx::header_extension(
      {fx::attribute_object(fx::ids::metadata_library, {fx::metadata_record(0, 0, "MOOD", 0, fx::utf16("Calm"))})}));
  layout.tail = fx::cat({fx::data_object(2, 128), fx::object(fx::ids::marker, Bytes(24))});
  const Bytes file = layout.build();
  const json::Object report = inspect(file).value();
  ASSERT_TRUE(report.get("sourceReadOnly").as_bool());
  // Nothing changes, so the read-only source is no reason to refuse.
  for (const char* plan : {R"({"__values":{"title":["Song"],"artist":["Art"]}})", R"({"__custom":{"MOOD":["Calm"]}})",
                           R"({"__values":{"album":[]},"__custom":{"Other":[]}})"}) {
    SCOPED_TRACE(plan);
    auto same = edit(file, plan);
    ASSERT_TRUE(same.answer.ok()) << same.answer.error();
    EXPECT_FALSE(changed_stream(same.stream));
    EXPECT_EQ(json::to_text(*same.answer), json::to_text(report));
  }
  // A second artist value or a second MOOD value would change the read-only file, so each is
  // refused, each with its own message.
  EXPECT_EQ(edit(file, R"({"__values":{"artist":["Art","B"]}})").answer.error(),
            "Protected/unmodeled ASF is read only");
  EXPECT_EQ(edit(file, R"({"__custom":{"MOOD":["Calm","B"]}})").answer.error(), "ASF is read only");
}

TEST(AsfEdit, RefusalsLeaveTheFileAlone) {
  const Bytes file = tagged_file();
  const Bytes png = tiny_png();
  const Bytes read_only = read_only_file_with_picture(png);
  std::string many_custom = R"({"__custom":{)";
  // 129 custom names, one past the limit of 128.
  for (int i = 0; i < 129; ++i) many_custom += (i ? "," : "") + std::string(R"("n)") + std::to_string(i) + R"(":["v"])";
  many_custom += "}}";
  std::string many_pictures = R"({"__artwork":[)";
  // 65 copies of one picture object, with the array brackets that artwork_json adds stripped off,
  // one past the 64-picture limit.
  for (int i = 0; i < 65; ++i) many_pictures += (i ? "," : "") + artwork_json(png).substr(1, artwork_json(png).size() - 2);
  many_pictures += "]}";
  struct Row {
    std::string plan;
    std::string error;
    bool on_read_only = false;
  };
  const std::vector<Row> rows = {
      {"[]", "Edits must be an object"},
      {R"({"fields":{}})", "Unknown ASF edit field"},
      {R"({"title":"x","Title":"y"})", "Unknown ASF edit field"},
      {R"({"__values":{"year":["1"]}})", "Unknown ASF multiple-value field"},
      {R"({"__values":[]})", "__values must be an object"},
      {R"({"__values":{},"__custom":[]})", "__custom must be an object"},
      {R"({"__values":{"artist":"A"}})", "Values must be an array"},
      {R"({"title":1})", "Fields must be strings"},
      {R"({"title":"a\u0000b"})", "Invalid ASF field"},
      {R"({"title":")" + std::string(65537, 'x') + R"("})", "Invalid ASF field"},
      {R"({"album":")" + std::string(4097, 'x') + R"("})", std::string(checks::kValueMessage)},
      {R"({"__custom":{"WM/Track":["1"]}})", "Reserved/duplicate ASF custom name"},
      {R"({"__custom":{"Mood":["1"],"MOOD":["2"]}})", "Reserved/duplicate ASF custom name"},
      {R"({"__custom":{" x":["1"]}})", std::string(checks::kCustomNameMessage)},
      {R"({"__custom":{"x":[""]}})", std::string(checks::kValueMessage)},
      {many_custom, "At most 128 custom edits are supported"},
      {R"({"__artwork":"x"})", "Artwork must be an array"},
      {many_pictures, "At most 64 pictures are supported"},
      {R"({"__artwork":[{"type":3}]})", "Picture MIME required"},
      {R"({"title":"Changed"})", "Protected/unmodeled ASF is read only", true},
      {R"({"__custom":{"Mood":["x"]}})", "ASF is read only", true},
      {R"({"__artwork":[]})", "ASF native artwork is read only", true},
  };
  // Every refusal must keep ops 1, 4 and 5 out of the call log and leave the bytes equal to the
  // source.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.plan.substr(0, 80));
    const Bytes& source = row.on_read_only ? read_only : file;
    auto edited = edit(source, row.plan);
    ASSERT_FALSE(edited.answer.ok());
    EXPECT_EQ(edited.answer.error(), row.error);
    EXPECT_FALSE(changed_stream(edited.stream));
    EXPECT_EQ(edited.stream.data(), source);
  }
}

TEST(AsfEdit, PicturesReplaceAndRemove) {
  const Bytes png = tiny_png();
  auto added = edit(tagged_file(), R"({"__artwork":)" + artwork_json(png) + "}");
  ASSERT_TRUE(added.answer.ok()) << added.answer.error();
  ASSERT_EQ(added.answer->get("artwork").as_array().size(), 1u);
  EXPECT_EQ(json::to_text(added.answer->get("artwork").as_array()[0]),
            R"({"mime":"image/png","type":3,"description":"Front","data":")" +
                checks::base64_encode(id3::ByteView(png.data(), png.size())) + R"(","sourceIndex":0,"readOnly":false})");
  auto removed = edit(added.stream.data(), R"({"__artwork":[]})");
  ASSERT_TRUE(removed.answer.ok()) << removed.answer.error();
  EXPECT_TRUE(removed.answer->get("artwork").as_array().empty());
  // Removing the only picture gives back the exact bytes of the untouched source.
  EXPECT_EQ(removed.stream.data(), tagged_file());
}

TEST(AsfEdit, StreamFaults) {
  const Bytes file = tagged_file();
  const std::string plan = R"({"title":"A longer title than before"})";
  auto failed_write = edit(file, plan, [](FakeStream& s) {
    // With max_io at 16, the script fails the third op-1 call with -1 and hands every other call
    // to the fake.
    s.max_io = 16;
    s.script = [writes = 0](const test::Call& call, std::size_t) mutable -> std::optional<std::int64_t> {
      if (call.op == 1 && ++writes == 3) return -1;
      return std::nullopt;
    };
  });
  ASSERT_FALSE(failed_write.answer.ok());
  EXPECT_EQ(failed_write.answer.error(), "Caller stream operation failed or was cancelled");

  // A stream that shows one changed header byte only when the header is read again after the write, behind the
  // span replacement's own read-back (the last header byte is in the MOOD value, so the header still parses).
  struct Altering {
    FakeStream fake;
    bool written = false;
    int head_reads_after_write = 0;
    bool alter_next = false;
    static std::int64_t callback(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                                 std::int64_t len) {
      auto* self = static_cast<Altering*>(ctx);
      // The position is taken before delegating, because the fake moves it during the call.
      const std::uint64_t at = self->fake.position();
      const std::int64_t result = FakeStream::callback(&self->fake, op, offset, buffer, len);
      if (op == 1) self->written = true;
      // Only successful reads after the first write are touched. The first 30-byte read at offset
      // 0 arms alter_next, and the read after it then has its last returned byte flipped.
      if (op == 0 && self->written && result > 0) {
        if (self->alter_next) {
          buffer[result - 1] ^= 1;
          self->alter_next = false;
        }
        if (at == 0 && len == 30 && ++self->head_reads_after_write == 1) self->alter_next = true;
      }
      return result;
    }
  };
  Altering altering{FakeStream(file)};
  const json::Value grow = plan_of(plan);
  stream::CallerStream caller(&Altering::callback, &altering, true);
  auto answer = asf_container_edit(caller, &grow);
  ASSERT_FALSE(answer.ok());
  // The edit must catch the altered byte on its full header re-read and fail instead of reporting
  // success.
  EXPECT_EQ(answer.error(), "Complete ASF header readback mismatch; do not publish staging");
}

}  // namespace
}  // namespace tesk::asf
