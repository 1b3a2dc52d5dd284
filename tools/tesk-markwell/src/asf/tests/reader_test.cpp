/*
 * Table-driven checks of the ASF reader on byte images built with the fx AsfLayout helpers, which
 * start from a minimal valid file and swap header children, header fields or the tail. Each row
 * expects either the exact refusal sentence from inspect, or the exact warning list and read-only
 * flag. Read-only rows also expect one warning for each writable field after the row's own
 * warnings. Further tests cover object layout refusals inside the header, the shared object and
 * record count bound, UTF-16 text decoding, picture records, and the calls inspection makes
 * through a caller stream.
 */
#include <gtest/gtest.h>

#include <functional>

#include "asf_tests.hpp"

namespace tesk::asf {
namespace {

using namespace tesk::asf::testing;
namespace fx = tesk::test::asffx;
using fx::AsfLayout;

// Read-only files append this sentence once for each name in kFieldNames, in that order, after the
// file-level warnings.
std::vector<std::string> read_only_field_warnings() {
  std::vector<std::string> out;
  for (const auto& field : kFieldNames) out.push_back(field + ": scoped/typed or over-limit ASF values; read only");
  return out;
}

// Takes the layout by value, so each call changes its own copy and leaves the caller's layout
// untouched.
Bytes with(AsfLayout layout, const std::function<void(AsfLayout&)>& change) {
  change(layout);
  return layout.build();
}

// The extra children are appended after those of the minimal layout, before the tail.
Bytes minimal_with_children(std::vector<Bytes> extra) {
  AsfLayout layout = AsfLayout::minimal();
  for (auto& child : extra) layout.children.push_back(std::move(child));
  return layout.build();
}

// Overwrites consecutive bytes starting at at, one per value; at() throws instead of growing the
// buffer when a patch runs past the end.
Bytes patched(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
  for (std::uint8_t v : values) bytes.at(at++) = v;
  return bytes;
}

Bytes ecd_of(std::vector<Bytes> records) {
  return fx::attribute_object(fx::ids::extended_content_description, records);
}

Bytes ml_of(std::vector<Bytes> records) { return fx::attribute_object(fx::ids::metadata_library, records); }

// One file and what the reader must say about it; when error is set, the warnings and read_only
// are not checked.
struct ReaderRow {
  std::string name;
  Bytes file;
  std::string error;                  // empty: the file is read
  std::vector<std::string> warnings;  // the reader's warnings
  bool read_only = false;
};

std::vector<ReaderRow> reader_rows() {
  const Bytes plain = AsfLayout::minimal().build();
  std::vector<ReaderRow> rows;
  {
    AsfLayout exact = AsfLayout::minimal();
    exact.tail = fx::data_object(2, 0);  // 50 bytes: header size = stream size - 50
    rows.push_back({"header size is the stream size less 50", exact.build(), "", {}, false});
    // Dropping one byte leaves only 49 bytes behind the header, too few for the 50-byte empty Data
    // object.
    Bytes one_less = exact.build();
    one_less.pop_back();
    rows.push_back({"header size is the stream size less 49", one_less,
                    "ASF header exceeds bounds or missing Data object", {}, false});
  }
  // A bare 30-byte header object that declares its size as 30, so nothing follows it; growing it
  // to 79 bytes still stays short of 30 + 50.
  Bytes head30(plain.begin(), plain.begin() + 30);
  head30 = patched(head30, 16, {30, 0, 0, 0, 0, 0, 0, 0});
  rows.push_back({"stream of 30 bytes", head30, "ASF header exceeds bounds or missing Data object", {}, false});
  Bytes head79 = head30;
  head79.resize(79);
  rows.push_back({"stream of 79 bytes", head79, "ASF header exceeds bounds or missing Data object", {}, false});
  // 29 bytes cannot fill the first 30-byte read, so the stream layer's sentence comes through
  // instead of a header error.
  rows.push_back({"stream of 29 bytes", Bytes(plain.begin(), plain.begin() + 29), "failed to fill whole buffer", {},
                  false});
  rows.push_back({"header size below 30", patched(plain, 16, {29}),
                  "ASF header exceeds bounds or missing Data object", {}, false});
  // child_count overrides the count the builder writes, so the header claims one child more than
  // it has.
  rows.push_back({"child count one more", with(AsfLayout::minimal(), [](AsfLayout& l) { l.child_count = 2; }),
                  "ASF header object count mismatch", {}, false});
  rows.push_back({"header reserved bytes", with(AsfLayout::minimal(), [](AsfLayout& l) { l.reserved2 = 1; }),
                  "Unsupported ASF header reserved bytes", {}, false});
  rows.push_back({"two Content Description objects",
                  minimal_with_children({fx::content_description("A", ""), fx::content_description("B", "")}),
                  "Ambiguous duplicate ASF header object", {}, false});
  // Duplicate Metadata Library objects inside the extension are accepted, unlike duplicate header
  // children such as two extensions below.
  rows.push_back({"two Metadata Library objects in the extension",
                  minimal_with_children({fx::header_extension({ml_of({}), ml_of({})})}), "", {}, false});
  rows.push_back({"two header extensions",
                  minimal_with_children({fx::header_extension({}), fx::header_extension({})}),
                  "Ambiguous duplicate ASF header object", {}, false});
  // A padding object with the same 80-byte body replaces File Properties and keeps every size
  // consistent, so only the missing object is reported.
  rows.push_back({"no File Properties", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.children[0] = fx::object(fx::ids::padding, Bytes(80));
                  }),
                  "Missing ASF file properties", {}, false});
  // One extra body byte, matched by raising the size field's low byte at offset 16, keeps the
  // object well formed but gives a length the reader does not accept.
  rows.push_back({"File Properties of 81 bytes", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.children[0].push_back(0);
                    l.children[0][16] += 1;
                  }),
                  "Unsupported ASF file properties length", {}, false});
  // In the ASF flags bit 0 is broadcast and bit 1 is seekable: 3 adds broadcast and 0 drops
  // seekable, and both are read but read only.
  for (std::uint32_t flags : {3u, 0u}) {
    rows.push_back({"flags " + std::to_string(flags), with(AsfLayout::minimal(), [&](AsfLayout& l) {
                      l.children[0] = fx::file_properties(0, 2, flags);
                    }),
                    "", {"Broadcast/non-seekable or unmodeled ASF flags are read only"}, true});
  }
  {
    AsfLayout layout = AsfLayout::minimal();
    Bytes file = layout.build();
    // Past the 30-byte header object, the 24-byte object header and the 16-byte File ID lies the
    // File Size QWORD; raising its low byte makes it one more than the physical size.
    const std::size_t size_at = 30 + 24 + 16;
    file[size_at] += 1;
    rows.push_back({"File Size off by one", file, "",
                    {"ASF declared file size differs from its physical size; read only"}, true});
  }
  // The third argument of data_object is the Data reserved WORD; 0x0001 replaces the 0x0101 the
  // other rows write.
  rows.push_back({"Data reserved other than 01 01",
                  with(AsfLayout::minimal(), [](AsfLayout& l) { l.tail = fx::data_object(2, 128, 0x0001); }), "",
                  {"Unmodeled ASF Data reserved bytes; read only"}, true});
  rows.push_back({"Data packets differ from File Properties",
                  with(AsfLayout::minimal(), [](AsfLayout& l) { l.tail = fx::data_object(3, 128); }),
                  "ASF Data/File properties identity mismatch", {}, false});
  // A File ID differing in one byte from the one in File Properties is refused just like a
  // packet-count mismatch.
  rows.push_back({"Data File ID differs", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    fx::Guid id{};
                    id[3] = 1;
                    l.tail = fx::data_object(2, 128, 0x0101, id);
                  }),
                  "ASF Data/File properties identity mismatch", {}, false});
  // The tail must start with the Data object; an index in front of it is refused, not skipped.
  rows.push_back({"index first behind the header", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.tail = fx::cat({fx::object(fx::ids::simple_index, Bytes(40)), fx::data_object(2, 128)});
                  }),
                  "ASF Data must follow Header", {}, false});
  rows.push_back({"a second Data object", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.tail = fx::cat({fx::data_object(2, 128), fx::data_object(2, 16)});
                  }),
                  "Multiple ASF Data objects are unsupported", {}, false});
  // A Simple Index behind the Data object is read without a warning and leaves the file writable.
  rows.push_back({"an index behind the Data object", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.tail = fx::cat({fx::data_object(2, 128), fx::object(fx::ids::simple_index, Bytes(40))});
                  }),
                  "", {}, false});
  rows.push_back({"a Marker behind the Data object", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.tail = fx::cat({fx::data_object(2, 128), fx::object(fx::ids::marker, Bytes(24))});
                  }),
                  "", {"ASF markers need offset-aware review; retained read only"}, true});
  rows.push_back({"a signature behind the Data object", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.tail = fx::cat({fx::data_object(2, 128), fx::object(fx::ids::digital_signature, Bytes(8))});
                  }),
                  "", {"Protected/signed ASF is read only"}, true});
  // Removing the last byte leaves the index's declared size one byte beyond the end of the stream.
  rows.push_back({"a trailing object running past the end", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.tail = fx::cat({fx::data_object(2, 128), fx::object(fx::ids::simple_index, Bytes(40))});
                    l.tail.pop_back();
                  }),
                  "Invalid ASF trailing object extent", {}, false});
  // 23 bytes are too few for another 24-byte object header.
  rows.push_back({"fewer than 24 bytes behind the Data object", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.tail = fx::cat({fx::data_object(2, 128), Bytes(23)});
                  }),
                  "ASF trailing object bounds exceeded", {}, false});
  {
    // The Data object and the index objects behind it count together: at most 65,536 objects behind the header.
    const auto behind = [](std::size_t objects) {
      AsfLayout layout = AsfLayout::minimal();
      layout.tail = fx::data_object(2, 128);
      const Bytes index = fx::object(fx::ids::simple_index, {});
      // Each index is a bare 24-byte object header with an empty body; objects includes the Data
      // object, so objects - 1 indexes are appended.
      for (std::size_t i = 1; i < objects; ++i) layout.tail.insert(layout.tail.end(), index.begin(), index.end());
      return layout.build();
    };
    rows.push_back({"65,536 objects behind the header", behind(65536), "", {}, false});
    rows.push_back({"65,537 objects behind the header", behind(65537), "ASF trailing object bounds exceeded", {},
                    false});
  }
  // An extension may nest inside another one, but a third level is refused.
  rows.push_back({"extension depth 2",
                  minimal_with_children({fx::header_extension({fx::header_extension({ml_of({})})})}), "", {},
                  false});
  rows.push_back(
      {"extension depth 3",
       minimal_with_children({fx::header_extension({fx::header_extension({fx::header_extension({ml_of({})})})})}),
       "ASF object bounds exceeded", {}, false});
  // The extension's reserved WORD is set to 5 instead of the builder's default, which makes the
  // whole source read only.
  rows.push_back({"extension reserved field 2 is 5",
                  minimal_with_children({fx::header_extension(
                      {ml_of({fx::metadata_record(0, 0, "MOOD", 0, fx::utf16("Calm"))})}, 5)}),
                  "", {"Unmodeled ASF extension version; read only"}, true});
  rows.push_back({"extension reserved field 1 differs",
                  minimal_with_children({fx::header_extension({}, 6, fx::ids::padding)}), "",
                  {"Unmodeled ASF extension version; read only"}, true});
  // Header-level markers and protection objects each add their own warning in the order the
  // children appear, repeats included.
  rows.push_back({"protection and marker objects in the header, each warned",
                  minimal_with_children({fx::object(fx::ids::marker, Bytes(4)),
                                         fx::object(fx::ids::content_encryption, Bytes(4)),
                                         fx::object(fx::ids::marker, Bytes(4))}),
                  "",
                  {"ASF markers need offset-aware review; retained read only", "Protected/signed ASF is read only",
                   "ASF markers need offset-aware review; retained read only"},
                  true});
  // Five conditions at once fix the order of their warnings; fix_file_size false leaves the
  // declared size as file_properties wrote it, which no longer matches the built length.
  rows.push_back({"warnings in their order", with(AsfLayout::minimal(), [](AsfLayout& l) {
                    l.children[0] = fx::file_properties(0, 2, 0);
                    l.children.push_back(fx::object(fx::ids::further_protection, Bytes(2)));
                    l.tail = fx::cat({fx::data_object(2, 128, 0), fx::object(fx::ids::marker, Bytes(24))});
                    l.fix_file_size = false;
                  }),
                  "",
                  {"Broadcast/non-seekable or unmodeled ASF flags are read only",
                   "ASF declared file size differs from its physical size; read only",
                   "Protected/signed ASF is read only", "Unmodeled ASF Data reserved bytes; read only",
                   "ASF markers need offset-aware review; retained read only"},
                  true});
  // A name ending in a single NUL is accepted.
  rows.push_back({"\"Title\" with one NUL", minimal_with_children({ecd_of({fx::ecd_record("Title", 0, fx::utf16("T"))})}),
                  "", {}, false});
  {
    const Bytes name = fx::utf16("Title", 2);
    // A hand-built ECD record: name length, name with two NULs, value type 0, value length 4, and
    // the value T with its terminator.
    const Bytes record = fx::cat({fx::word(static_cast<std::uint16_t>(name.size())), name, fx::word(0),
                                  fx::word(4), fx::utf16("T")});
    rows.push_back({"\"Title\" with two NULs", minimal_with_children({ecd_of({record})}),
                    "Embedded ASF text terminator", {}, false});
  }
  {
    // The extra byte is counted in the object size at offset 16, so the object extent is valid but
    // the records end one byte before it.
    Bytes object = ecd_of({fx::ecd_record("A", 0, fx::utf16("x"))});
    object.push_back(0);
    object[16] += 1;
    rows.push_back({"one byte after the last ECD record", minimal_with_children({object}),
                    "Unmodeled ASF attribute trailing bytes", {}, false});
  }
  return rows;
}

TEST(AsfReader, EachFileIsReadOrRefusedWithItsSentence) {
  for (const auto& row : reader_rows()) {
    SCOPED_TRACE(row.name);
    auto report = inspect(row.file);
    if (!row.error.empty()) {
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.error(), row.error);
      continue;
    }
    ASSERT_TRUE(report.ok()) << report.error();
    std::vector<std::string> expected = row.warnings;
    // Read-only rows expect the per-field warnings after their own, as read_only_field_warnings
    // lists them.
    if (row.read_only) {
      for (auto& w : read_only_field_warnings()) expected.push_back(w);
    }
    EXPECT_EQ(strings(report->get("warnings")), expected);
    EXPECT_EQ(report->get("sourceReadOnly").as_bool(), row.read_only);
  }
}

// An unmodeled extension version makes the source read only, yet its Metadata Library values are
// still decoded into fields and raw.
TEST(AsfReader, ReadOnlyExtensionStillReportsItsAttributes) {
  const Bytes file = minimal_with_children(
      {fx::header_extension({ml_of({fx::metadata_record(0, 0, "WM/AlbumTitle", 0, fx::utf16("Alb"))})}, 5)});
  auto report = inspect(file);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->get("sourceReadOnly").as_bool());
  EXPECT_EQ(report->get("fields").as_object().get("album").as_string(), "Alb");
  EXPECT_TRUE(report->get("writableFields").as_array().empty());
  ASSERT_EQ(report->get("raw").as_array().size(), 1u);
  EXPECT_EQ(report->get("raw").as_array()[0].as_object().get("value").as_string(), "Alb");
}

// Bool type 2 holds a DWORD in Extended Content Description and a WORD in Metadata Library: the
// ECD DWORD reads as 1, a DWORD in the library shows as non-text, and WORD 256 reads as 1.
TEST(AsfReader, BoolWidthDependsOnTheStore) {
  const Bytes file = minimal_with_children(
      {ecd_of({fx::ecd_record("Flag", 2, fx::dword(1))}),
       fx::header_extension({ml_of({fx::metadata_record(0, 0, "Flag4", 2, fx::dword(1)),
                                    fx::metadata_record(0, 0, "Flag2", 2, fx::word(256))})})});
  auto report = inspect(file);
  ASSERT_TRUE(report.ok()) << report.error();
  std::vector<std::string> values;
  for (const auto& raw : report->get("raw").as_array()) values.push_back(raw.as_object().get("value").as_string());
  EXPECT_EQ(values, (std::vector<std::string>{"1", "[non-text]", "1"}));
}

// Object-level layout rules inside the header, each with its sentence.
TEST(AsfReader, ObjectLayoutRefusals) {
  struct Row {
    std::string name;
    Bytes child;
    std::string error;
  };
  // An extension body with its reserved GUID and WORD 6; the three bytes added below are one short
  // of the DWORD data size.
  const Bytes ext_body_short = fx::cat({Bytes(fx::ids::extension_reserved1.begin(), fx::ids::extension_reserved1.end()),
                                        fx::word(6)});
  // Each child ends the header, so any field reaching past its bytes is truncated: 15 bytes cannot
  // hold the GUID, 23 hold the GUID but not the size QWORD, and size 23 is below the 24-byte
  // object header.
  std::vector<Row> rows = {
      {"15 bytes left", Bytes(15), "Truncated ASF value"},
      {"23 bytes left", Bytes(23), "Truncated ASF QWORD"},
      {"object size 23", patched(fx::object(fx::ids::padding, Bytes(8)), 16, {23}), "Invalid ASF object size"},
      {"object size past the header", patched(fx::object(fx::ids::padding, Bytes(8)), 16, {40}),
       "Truncated ASF value"},
      {"Content Description of 25 bytes", fx::object(fx::ids::content_description, Bytes(1)), "Truncated ASF WORD"},
      {"Content Description without all lengths", fx::object(fx::ids::content_description, Bytes(8)),
       "Truncated ASF value"},
      {"Content Description string past the body",
       fx::object(fx::ids::content_description, fx::cat({fx::word(4), Bytes(8), Bytes(2)})), "Truncated ASF value"},
      {"Content Description tail", fx::object(fx::ids::content_description, Bytes(11)),
       "Unmodeled ASF content description tail"},
      {"header extension of 41 bytes", fx::object(fx::ids::header_extension, Bytes(17)),
       "Truncated ASF header extension"},
      {"header extension of 45 bytes", fx::object(fx::ids::header_extension, fx::cat({ext_body_short, Bytes(3)})),
       "Truncated ASF DWORD"},
      {"extension data size off", patched(fx::header_extension({}), 42, {1}), "ASF extension extent mismatch"},
      {"attribute object of 25 bytes", fx::object(fx::ids::metadata, Bytes(1)), "Truncated ASF WORD"},
      {"ECD record without a name length", fx::object(fx::ids::extended_content_description, fx::cat({fx::word(1), Bytes(1)})),
       "Truncated ASF WORD"},
      {"ECD name past the body",
       fx::object(fx::ids::extended_content_description, fx::cat({fx::word(1), fx::word(8), Bytes(4)})),
       "Truncated ASF value"},
      {"ECD empty name", ecd_of({fx::cat({fx::word(2), fx::word(0), fx::word(0), fx::word(0)})}),
       "Empty ASF attribute name"},
      {"ECD odd name", ecd_of({fx::cat({fx::word(1), Bytes{0x41}, fx::word(0), fx::word(0)})}),
       "Odd ASF UTF-16 length"},
      {"ECD without a value length",
       fx::object(fx::ids::extended_content_description, fx::cat({fx::word(1), fx::word(4), fx::utf16("A"), fx::word(0)})),
       "Truncated ASF WORD"},
      {"ECD value past the body",
       fx::object(fx::ids::extended_content_description,
                  fx::cat({fx::word(1), fx::word(4), fx::utf16("A"), fx::word(0), fx::word(6), Bytes(4)})),
       "Truncated ASF value"},
      {"Metadata record without its DWORD",
       fx::object(fx::ids::metadata, fx::cat({fx::word(1), Bytes(8), Bytes(3)})), "Truncated ASF DWORD"},
      {"Metadata record without its fourth WORD", fx::object(fx::ids::metadata, fx::cat({fx::word(1), Bytes(7)})),
       "Truncated ASF WORD"},
      {"Metadata value past the body",
       fx::object(fx::ids::metadata,
                  fx::cat({fx::word(1), fx::word(0), fx::word(0), fx::word(4), fx::word(0), fx::dword(9),
                           fx::utf16("A"), Bytes(8)})),
       "Truncated ASF value"},
      {"unpaired surrogate in a name", ecd_of({fx::cat({fx::word(2), fx::word(0xD800), fx::word(0), fx::word(0)})}),
       "Invalid ASF UTF-16"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto report = inspect(minimal_with_children({row.child}));
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), row.error);
  }
}

TEST(AsfReader, OneCountBoundsObjectsAndRecordsTogether) {
  // File Properties and the attribute object count as two; their records fill the rest of 65,536.
  auto file_with = [](std::size_t records) {
    // Each record has a one-character name and an empty value, so 65,534 of them still fit in the
    // WORD record count.
    std::vector<Bytes> list(records, fx::ecd_record("a", 0, {}));
    return minimal_with_children({ecd_of(list)});
  };
  auto at_bound = inspect(file_with(65534));
  ASSERT_TRUE(at_bound.ok()) << at_bound.error();
  // Inspection succeeds at the bound, but raw holds 512 entries here, not one per record.
  EXPECT_EQ(at_bound->get("raw").as_array().size(), 512u);
  auto past = inspect(file_with(65535));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), "ASF object/attribute count exceeds bounds");
}

TEST(AsfText, DecodeRules) {
  struct Row {
    Bytes bytes;
    std::string text;
    std::string error;
  };
  // Empty input and a lone NUL give empty text; one terminator or none is accepted, while two, a
  // NUL before more text, odd lengths and unpaired surrogates are refused, and a four-byte UTF-8
  // character goes through a surrogate pair intact.
  const std::vector<Row> rows = {
      {{}, "", ""},
      {fx::word(0), "", ""},
      {fx::utf16("Ab", 1), "Ab", ""},
      {fx::utf16("Ab", 0), "Ab", ""},
      {fx::utf16("Ab", 2), "", "Embedded ASF text terminator"},
      {fx::cat({fx::word(0), fx::utf16("b", 0)}), "", "Embedded ASF text terminator"},
      {Bytes{0x41, 0x00, 0x42}, "", "Odd ASF UTF-16 length"},
      {fx::utf16("\xF0\x9F\x8E\xB5", 1), "\xF0\x9F\x8E\xB5", ""},
      {fx::cat({fx::word(0xDC00), fx::word(0x41)}), "", "Invalid ASF UTF-16"},
      {fx::cat({fx::word(0xD800), fx::word(0)}), "", "Invalid ASF UTF-16"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(tesk::test::to_hex(row.bytes));
    auto text = decode_asf_text(ByteView(row.bytes.data(), row.bytes.size()));
    if (row.error.empty()) {
      ASSERT_TRUE(text.ok()) << text.error();
      EXPECT_EQ(*text, row.text);
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error(), row.error);
    }
  }
  // Seven bytes are one short of a QWORD read at offset 0.
  const Bytes short_qword(7);
  EXPECT_EQ(read_asf_qword(ByteView(short_qword.data(), short_qword.size()), 0).error(), "Truncated ASF QWORD");
}

TEST(AsfPictures, EdgeValues) {
  // Each case wraps a value of type 1 in a WM/Picture record of a Metadata Library object; a bad
  // picture only adds a warning and leaves the file readable.
  auto picture_report = [](const Bytes& value) {
    return inspect(minimal_with_children({fx::header_extension({ml_of({fx::metadata_record(0, 0, "WM/Picture", 1, value)})})}));
  };
  auto eight = picture_report(Bytes(8));
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(strings(eight->get("warnings")),
            (std::vector<std::string>{"WM/Picture: Invalid ASF picture record; retained without editing"}));
  EXPECT_TRUE(eight->get("artwork").as_array().empty());
  EXPECT_FALSE(eight->get("artworkWritable").as_bool());

  // Picture type 3 and data length 0, then a MIME string with no NUL before the value ends.
  auto no_nul = picture_report(fx::cat({Bytes{3}, fx::dword(0), fx::word(0x41), fx::word(0x42)}));
  ASSERT_TRUE(no_nul.ok());
  EXPECT_EQ(strings(no_nul->get("warnings")),
            (std::vector<std::string>{"WM/Picture: Truncated ASF picture string; retained without editing"}));

  // MIME and description are each just a NUL and there is no data; the picture is listed but
  // marked read only.
  auto empty = picture_report(fx::cat({Bytes{3}, fx::dword(0), fx::word(0), fx::word(0)}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->get("warnings").as_array().empty());
  ASSERT_EQ(empty->get("artwork").as_array().size(), 1u);
  EXPECT_EQ(json::to_text(empty->get("artwork").as_array()[0]),
            R"({"mime":"","type":3,"description":"","data":"","sourceIndex":0,"readOnly":true})");

  // The record declares 2 data bytes but carries only 1.
  auto mismatch = picture_report(fx::cat({Bytes{3}, fx::dword(2), fx::word(0), fx::word(0), Bytes{1}}));
  ASSERT_TRUE(mismatch.ok());
  EXPECT_EQ(strings(mismatch->get("warnings")),
            (std::vector<std::string>{"WM/Picture: ASF picture data-length mismatch; retained without editing"}));
}

TEST(AsfStream, FailingCallbackGivesTheStreamSentence) {
  const Bytes file = AsfLayout::minimal().build();
  // Each of the first six callback calls fails in turn, and every failure point surfaces as the
  // same stream sentence instead of a parse error.
  for (std::size_t failing = 0; failing < 6; ++failing) {
    SCOPED_TRACE(failing);
    test::FakeStream fake(file);
    fake.script = [&](const test::Call&, std::size_t index) -> std::optional<std::int64_t> {
      if (index == failing) return -1;
      return std::nullopt;
    };
    stream::CallerStream caller(&test::FakeStream::callback, fake.context(), false);
    // A null plan makes asf_container_edit only inspect the stream.
    auto report = asf_container_edit(caller, nullptr);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "Caller stream operation failed or was cancelled");
  }
}

TEST(AsfStream, InspectionOnlyMeasuresSeeksAndReadsHeads) {
  AsfLayout layout = AsfLayout::minimal();
  layout.tail = fx::cat({fx::data_object(2, 4096), fx::object(fx::ids::simple_index, Bytes(1000))});
  const Bytes file = layout.build();
  test::FakeStream fake(file);
  stream::CallerStream caller(&test::FakeStream::callback, fake.context(), false);
  ASSERT_TRUE(asf_container_edit(caller, nullptr).ok());
  const std::size_t h = layout.header_size();
  // The header is read in two steps, 30 bytes and then the rest, followed by the 24-byte Data
  // object header and its 26 fixed bytes; a seek over the 4096 packet bytes then reaches the
  // index, and only its 24-byte object header is read.
  EXPECT_EQ(fake.shown(), (std::vector<std::string>{"size", "seek 0 0", "read 30", "read " + std::to_string(h - 30),
                                                    "seek 0 " + std::to_string(h), "read 24", "read 26",
                                                    "seek 0 " + std::to_string(h + 50 + 4096), "read 24"}));
}

}  // namespace
}  // namespace tesk::asf
