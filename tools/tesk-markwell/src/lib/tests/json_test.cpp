/*
 * Tests the JSON model end to end. Round trips through read and to_text keep key order, number
 * kinds and float forms. Equality is typed, large objects stay indexed through edits, and Key
 * keeps its bytes on both sides of the inline limit. The reader gives exact failure messages with
 * positions and has a nesting limit. The writer escapes at every length, appends through write_to
 * and builds write_text's exact-size text. Base64 string values are encoded lazily. Expected texts
 * come from hand-written literals or from the escaped_literal and encoded helpers rather than from
 * the writer under test.
 */
#include "lib/json.hpp"
#include "lib/json_text.hpp"

#include "lib/base64.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tesk::json {
namespace {

// A read failure becomes a test failure that shows the text and the reader's message. A null Value
// is returned so the calling test can go on.
Value parse(std::string_view text) {
  auto v = read(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error());
  return v.ok() ? *v : Value();
}

TEST(JsonRoundTrip, KeepsKeyOrderNumberKindsAndExtremes) {
  const std::string text =
      R"({"z":1,"a":[18446744073709551615,-9223372036854775808,1.0,-0.5,1e300],"m":{"b":null,"a":true},"s":"é\u0001\"\\"})";
  const Value v = parse(text);
  EXPECT_EQ(to_text(v),
            "{\"z\":1,\"a\":[18446744073709551615,-9223372036854775808,1.0,-0.5,1e300],\"m\":{\"b\":null,\"a\":true},"
            "\"s\":\"é\\u0001\\\"\\\\\"}");
  EXPECT_TRUE(v.as_object().get("a").as_array()[0].is_uint());
  EXPECT_TRUE(v.as_object().get("a").as_array()[1].is_negint());
  EXPECT_TRUE(v.as_object().get("a").as_array()[2].is_float());
}

TEST(JsonRoundTrip, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // "a" keeps its first place, before "b", but takes the later value 3.
  EXPECT_EQ(to_text(parse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
}

TEST(JsonRoundTrip, FloatsUseShortestFormAndStayFloats) {
  // Includes the smallest subnormal and the largest finite double. Each must read back as a float
  // with exactly the same value.
  for (double d : {1.0, 0.1, 1.5e-7, 123456789012345678.0, -2.0, 5e-324, 1.7976931348623157e308}) {
    const std::string text = to_text(Value(d));
    const Value back = parse(text);
    ASSERT_TRUE(back.is_float()) << text;
    EXPECT_EQ(back.as_float(), d) << text;
  }
  EXPECT_EQ(to_text(Value(1.0)), "1.0");
  EXPECT_EQ(to_text(Value(0.1)), "0.1");
  // The shortest form chooses an exponent for 1e5 and 1e22 but plain digits with ".0" for
  // 123456.0. Exponents have no plus sign and no leading zeros.
  EXPECT_EQ(to_text(Value(1e5)), "1e5");
  EXPECT_EQ(to_text(Value(123456.0)), "123456.0");
  EXPECT_EQ(to_text(Value(1e22)), "1e22");
  EXPECT_EQ(to_text(Value(1.5e-7)), "1.5e-7");
  EXPECT_EQ(to_text(Value(-2.5e-300)), "-2.5e-300");
}

TEST(JsonRoundTrip, CornersOfTheNumberRange) {
  // Beyond the integer ranges numbers read as floats; "-0" is the float negative zero.
  EXPECT_TRUE(parse("18446744073709551616").is_float());
  EXPECT_TRUE(parse("-9223372036854775809").is_float());
  const Value negative_zero = parse("-0");
  ASSERT_TRUE(negative_zero.is_float());
  EXPECT_TRUE(std::signbit(negative_zero.as_float()));
  EXPECT_EQ(to_text(negative_zero), "-0.0");
  EXPECT_TRUE(parse("0").is_uint());
  // An underflow reads as 0.0, while an overflow such as 1e400 fails (see the failure table).
  EXPECT_EQ(parse("1e-400").as_float(), 0.0);
}

TEST(JsonEquality, NumberKindsDifferAndKeyOrderDoesNot) {
  // Value(1) is an integer and Value(1.0) a float, so they differ. A non-negative signed int is
  // stored as UInt, so it equals the same unsigned value.
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_TRUE(Value(std::uint64_t{1}) == Value(1));
  // Objects compare regardless of key order, but arrays compare in order.
  EXPECT_TRUE(parse(R"({"a":1,"b":[true]})") == parse(R"({"b":[true],"a":1})"));
  EXPECT_FALSE(parse(R"({"a":1})") == parse(R"({"a":1,"b":2})"));
  EXPECT_FALSE(parse("[1,2]") == parse("[2,1]"));
}

TEST(JsonObject, LargeObjectsStayIndexedThroughEdits) {
  Object o;
  for (int i = 0; i < 100000; ++i) o.set("k" + std::to_string(i), i);
  EXPECT_EQ(o.size(), 100000u);
  EXPECT_EQ(o.get("k99999").as_uint(), 99999u);
  // set on an existing key replaces the value at its old place: k5 stays at index 5.
  o.set("k5", "x");
  EXPECT_EQ(o.at(5).second.as_string(), "x");
  // erase keeps the order of the rest, so k1 moves up to index 0.
  EXPECT_TRUE(o.erase("k0"));
  EXPECT_EQ(o.at(0).first, "k1");
  // erase_swap_last moves the last member, k99999, into index 0. Lookups of k99998 and k1
  // afterwards show the index followed both the move and the removal.
  EXPECT_TRUE(o.erase_swap_last("k1"));
  EXPECT_EQ(o.at(0).first, "k99999");
  EXPECT_EQ(o.get("k99998").as_uint(), 99998u);
  EXPECT_FALSE(o.contains("k1"));
}

// Member keys of up to 15 bytes live in the member itself, longer ones on the heap: every size around that limit
// (and one whose size needs three bytes) keeps its bytes, NULs included, through copies, moves and assignments.
TEST(JsonObjectKey, KeepsEveryByteOnBothSidesOfTheInlineLimit) {
  std::vector<std::string> texts;
  for (std::size_t n : {0, 1, 7, 14, 15, 16, 17, 31, 64, 70000}) {
    std::string text;
    // Every seventh byte (i % 7 == 3) is a NUL, so a copy that stopped at the first NUL would lose
    // the rest.
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(i % 7 == 3 ? '\0' : 'a' + i % 26));
    texts.push_back(text);
  }
  // A 17-byte key made of multibyte UTF-8 sequences, just over the inline limit.
  texts.push_back("\xC3\xA9t\xC3\xA9 \xE2\x80\x93 sixteen");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    const Key key(text);
    EXPECT_EQ(key.view(), text);
    EXPECT_EQ(key.c_str()[text.size()], '\0');
    Key copy(key);
    EXPECT_EQ(copy.view(), text);
    Key moved(std::move(copy));
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from key is empty
    for (const std::string& other : texts) {
      Key target(other);
      // Assigning between keys of every pair of sizes covers inline to heap, heap to inline, and
      // the same storage on both sides.
      target = key;
      EXPECT_EQ(target.view(), text);
      Key taken(other);
      taken = Key(text);
      EXPECT_EQ(taken.view(), text);
    }
    Key self(text);
    // Assigning a key to itself must keep its bytes. For a heap key, this means the old storage is
    // not released before the copy is read.
    self = static_cast<const Key&>(self);
    EXPECT_EQ(self.view(), text);

    Object o;
    o.set("before", 1);
    o.set(text, 2);
    o.set("after", 3);
    ASSERT_NE(o.find(text), nullptr);
    EXPECT_EQ(o.find(text)->as_uint(), 2u);
    std::string json_text;
    write_string(text, json_text);
    // The key is escaped by write_string, so its NUL bytes appear as escapes, and the written
    // document must read back and write out byte for byte.
    const std::string document = "{\"before\":1," + json_text + ":2,\"after\":3}";
    const Value read_back = parse(document);
    EXPECT_EQ(to_text(read_back), document);
    // The object built by set and the object read back compare equal.
    EXPECT_TRUE(read_back == Value(o));
  }
}

struct Failing {
  const char* text;
  const char* message;
};

class JsonReaderFailure : public ::testing::TestWithParam<Failing> {};

TEST_P(JsonReaderFailure, GivesMessageWithPosition) {
  auto v = read(GetParam().text);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderFailure,
    ::testing::Values(Failing{"", "EOF while parsing a value at line 1 column 0"},
                      Failing{"  \n ", "EOF while parsing a value at line 2 column 1"},
                      Failing{"[1,2", "EOF while parsing a list at line 1 column 4"},
                      Failing{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                      Failing{"\"abc", "EOF while parsing a string at line 1 column 4"},
                      Failing{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                      Failing{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      Failing{"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
                      Failing{"tru", "EOF while parsing a value at line 1 column 3"},
                      Failing{"trux", "expected ident at line 1 column 4"},
                      Failing{"[x]", "expected value at line 1 column 2"},
                      Failing{"\"\\q\"", "invalid escape at line 1 column 3"},
                      Failing{"01", "invalid number at line 1 column 2"},
                      Failing{"-x", "invalid number at line 1 column 2"},
                      Failing{"1.e5", "invalid number at line 1 column 3"},
                      Failing{"1e400", "number out of range at line 1 column 5"},
                      Failing{"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
                      Failing{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                      Failing{"{1:2}", "key must be a string at line 1 column 2"},
                      Failing{"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
                      Failing{"[1,]", "trailing comma at line 1 column 4"},
                      Failing{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                      Failing{"1 2", "trailing characters at line 1 column 3"},
                      Failing{"{}\n\n x", "trailing characters at line 3 column 2"},
                      Failing{"\"\\u12x4\"", "unexpected end of hex escape at line 1 column 6"},
                      Failing{"\v1", "expected value at line 1 column 1"}));

TEST(JsonReader, DepthLimitIs127) {
  // 127 nested arrays are accepted. The 128th '[' fails, and column 128 places the failure at that
  // bracket.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read(ok).ok());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto v = read(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 128");
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 128; ++i) s += "{\"a\":";
    return s + "1" + std::string(128, '}');
  }();
  // Objects nested 128 deep also fail, so the limit counts both kinds of nesting.
  EXPECT_FALSE(read(deep_objects).ok());
}

TEST(JsonReader, SurrogatePairsAndEscapes) {
  // The surrogate pair combines into one 4-byte UTF-8 sequence, and \/ reads as a plain slash.
  EXPECT_EQ(parse(R"("\ud83d\ude00\n\/")").as_string(), "\xF0\x9F\x98\x80\n/");
}

TEST(JsonReader, ObjectExpectationNamesTheType) {
  auto v = read("[1]", Expect::Object);
  ASSERT_FALSE(v.ok());
  // Column 3 is the end of "[1]", not its start.
  EXPECT_EQ(v.error(), "invalid type: sequence, expected a map at line 1 column 3");
  // The position is the end of the value, on its own line, whatever whitespace follows.
  auto flag = read("\n true \n", Expect::Object);
  ASSERT_FALSE(flag.ok());
  EXPECT_EQ(flag.error(), "invalid type: boolean `true`, expected a map at line 2 column 5");
  EXPECT_TRUE(read(" {} ", Expect::Object).ok());
}

TEST(JsonWriter, RefusesNonFiniteFloats) {
  // write reports a failure here; to_text would throw instead.
  EXPECT_FALSE(write(Value(std::numeric_limits<double>::infinity())).ok());
}

TEST(JsonWriter, EscapesAtEveryPositionOfLongStrings) {
  for (char special : {'"', '\\', '\n', '\x1f', '\0'}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text[at] = special;
      text += "\xC3\xA9";
      const std::string written = to_text(Value(text));
      auto back = read(written);
      ASSERT_TRUE(back.ok()) << written;
      EXPECT_EQ(back->as_string(), text);
      EXPECT_EQ(written.size(), text.size() + 2 + (special == '\x1f' || special == '\0' ? 5 : 1));
    }
  }
}

std::vector<std::uint8_t> sample_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  return bytes;
}

std::string encoded(const std::vector<std::uint8_t>& bytes) {
  std::string text(base64::encoded_size(bytes.size()), '\0');
  // The reference text comes from the portable encoder, apart from the writer's own Base64 path.
  base64::encode_portable(bytes.data(), bytes.size(), text.data());
  return text;
}

Value picture_record(Value data) {
  return Value(Object{{"mime", "image/png"}, {"data", std::move(data)}, {"note", "a \"quoted\"\n line"}});
}

TEST(JsonBase64Value, WritesTheSameTextAsTheEncodedString) {
  // Sizes 0 to 4 cover every padding, 47 to 49 every remainder near 48, and 300001 a long text.
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 47u, 48u, 49u, 1000u, 300001u}) {
    const auto bytes = sample_bytes(size);
    const std::string expected = to_text(picture_record(Value(encoded(bytes))));
    const Value lazy = picture_record(Value::base64(bytes.data(), bytes.size()));
    EXPECT_EQ(to_text(lazy), expected) << size;
    // Once a reader has made the text, the writer uses it.
    EXPECT_EQ(lazy.as_object().get("data").as_string(), encoded(bytes));
    EXPECT_EQ(to_text(lazy), expected) << size;
    std::string appended = "[";
    // write_to appends after the "[" already in the string, and the writer adds its own array
    // brackets and quotes.
    ASSERT_TRUE(write_to(Value(Array{Value::base64(bytes.data(), bytes.size())}), appended).ok());
    EXPECT_EQ(appended, "[[\"" + encoded(bytes) + "\"]") << size;
  }
}

TEST(JsonBase64Value, IsAStringThatComparesByItsText) {
  const auto bytes = sample_bytes(100);
  const Value lazy = Value::base64(bytes.data(), bytes.size());
  EXPECT_TRUE(lazy.is_string());
  EXPECT_EQ(lazy.kind(), Kind::String);
  EXPECT_EQ(lazy, Value(encoded(bytes)));
  EXPECT_EQ(Value(encoded(bytes)), lazy);
  // Two Base64 values of the same bytes compare equal through their text, and either side of a
  // mixed comparison may be the Base64 one.
  EXPECT_EQ(lazy, Value::base64(bytes.data(), bytes.size()));
  const auto other = sample_bytes(99);
  EXPECT_FALSE(lazy == Value::base64(other.data(), other.size()));
  EXPECT_FALSE(lazy == Value(encoded(other)));
  EXPECT_FALSE(lazy == Value(std::string()));
  EXPECT_EQ(Value::base64(nullptr, 0), Value(""));
}

TEST(JsonBase64Value, ChangingACopyLeavesTheOthersText) {
  const auto bytes = sample_bytes(30);
  const Value original = Value::base64(bytes.data(), bytes.size());
  Value copy = original;
  // as_string on a non-const copy turns that copy into a plain string. The escaped quote then
  // shows in its output, while the original still writes from its shared bytes.
  copy.as_string() += "\"";
  EXPECT_EQ(to_text(copy), "\"" + encoded(bytes) + "\\\"\"");
  EXPECT_EQ(to_text(original), "\"" + encoded(bytes) + "\"");
  EXPECT_EQ(original.as_string(), encoded(bytes));
}

TEST(JsonBase64Value, SharesBytesItsKeeperHoldsAndOutlivesTheCaller) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(sample_bytes(70000));
  const std::string expected = encoded(*bytes);
  // The value points five bytes into the kept buffer and shares the buffer's owner.
  const Value shared = Value::base64(bytes, bytes->data() + 5, bytes->size() - 5);
  // Two owners: the local pointer and the Base64 value.
  EXPECT_EQ(bytes.use_count(), 2);  // held, not copied
  const Value copied = Value::base64(nullptr, bytes->data() + 5, bytes->size() - 5);
  // A null keeper makes the value copy the bytes, so the count stays at two.
  EXPECT_EQ(bytes.use_count(), 2);
  EXPECT_EQ(shared, copied);
  const std::string tail_text = encoded(std::vector<std::uint8_t>(bytes->begin() + 5, bytes->end()));
  // After this reset only the value keeps the buffer alive, and writing it still gives the tail's
  // text.
  bytes.reset();
  EXPECT_EQ(to_text(picture_record(shared)), to_text(picture_record(Value(tail_text))));
  EXPECT_EQ(copied.as_string(), tail_text);
}

// The escapes JSON asks for, written plainly.
std::string escaped_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

TEST(JsonWriter, LongAndManyStringsWithEscapesMatchThePlainEscaper) {
  // Lengths around the largest string written in place and around the writer's buffer, escapes at the ends and in
  // the middle; then thousands of short members, so the text is handed on many times mid-value.
  for (std::size_t size : {2729u, 2730u, 2731u, 16383u, 16384u, 16385u, 40000u}) {
    std::string text(size, 'a');
    // Quotes at the first, middle and last byte, plus a control byte and a newline inside, so
    // escapes fall at the ends and in the middle.
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) text[at] = '"';
    text[size / 3] = '\x01';
    text[size / 4] = '\n';
    EXPECT_EQ(to_text(Value(text)), escaped_literal(text)) << size;
    // A string made only of bytes that need six-character escapes grows sixfold when written.
    std::string escapes(size, '\x1f');
    EXPECT_EQ(to_text(Value(escapes)), escaped_literal(escapes)) << size;
  }
  Object many;
  std::string expected = "{";
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "k" + std::to_string(i);
    // Values of 0 to 12 'v's followed either by a quote and a tab or by a raw é. append is safe
    // here because every key k0..k4999 is new.
    const std::string value = std::string(static_cast<std::size_t>(i % 13), 'v') + (i % 3 == 0 ? "\"\t" : "é");
    many.append(key, value);
    expected += (i ? "," : "") + escaped_literal(key) + ":" + escaped_literal(value);
  }
  expected += "}";
  EXPECT_EQ(to_text(Value(many)), expected);
  std::string appended = "prefix";
  ASSERT_TRUE(write_to(Value(many), appended).ok());
  EXPECT_EQ(appended, "prefix" + expected);
  // NaN after a large object makes write_to fail. The test does not check what it left in
  // appended.
  EXPECT_FALSE(write_to(Value(Array{Value(many), Value(std::nan(""))}), appended).ok());
}

TEST(JsonWriter, ShortStringsAndTheirEndsEscapeEveryByteThatNeedsIt) {
  // Every length up to two words, plain and with one byte needing an escape at each place, as a value and as a key:
  // the last bytes of a string are looked at and copied apart from its whole words.
  for (std::size_t size = 0; size <= 17; ++size) {
    for (char special : {'\0', '"', '\\', '\x1f', 'x'}) {
      // max(size, 1) runs size 0 once, with an empty text and the special byte left unused.
      for (std::size_t at = 0; at < std::max<std::size_t>(size, 1); ++at) {
        std::string text(size, 'a');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i);
        if (size != 0) text[at] = special;
        const Value value(Array{Value(text), Value(Object{{text, Value(true)}})});
        const std::string expected = "[" + escaped_literal(text) + ",{" + escaped_literal(text) + ":true}]";
        EXPECT_EQ(to_text(value), expected) << size << " " << at;
        // write_text must give the same bytes as to_text, for a key as for a value.
        const auto exact = write_text(value);
        ASSERT_TRUE(exact.ok());
        EXPECT_EQ(exact->view(), expected) << size << " " << at;
      }
    }
  }
}

TEST(JsonWriter, TextOfExactSizeMatchesTheStringText) {
  const auto bytes = sample_bytes(100000);
  Object many;
  for (int i = 0; i < 3000; ++i) many.append("k" + std::to_string(i), std::string(static_cast<std::size_t>(i % 7), '\n'));
  const Value cases[] = {
      Value(),
      Value(Array{}),
      Value(Object{}),
      Value(std::string(20000, '"')),
      Value(many),
      picture_record(Value::base64(bytes.data(), bytes.size())),
      parse(R"({"z":1,"a":[18446744073709551615,-9223372036854775808,1.0,-0.5,1e300],"s":"é\u0001\"\\"})"),
  };
  for (const Value& value : cases) {
    const auto text = write_text(value);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->view(), to_text(value));
  }
  // The failure names the reason in a fixed sentence, here for an infinity inside an array.
  const auto failed = write_text(Value(Array{Value(1), Value(std::numeric_limits<double>::infinity())}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "float must be finite");
}

TEST(JsonWriter, TextOfExactSizeAroundItsFirstBufferAndWithManyPictures) {
  // A usual text is written once into a buffer, its pictures left out and then encoded into their places; one that
  // outgrows the buffer or has many pictures is written again as a whole. Both ways must give the same text.
  const auto bytes = sample_bytes(3000);
  const auto picture = [&bytes](std::size_t size) { return Value::base64(bytes.data(), size); };
  std::vector<Value> cases;
  for (std::size_t pictures : {1u, 2u, 7u, 8u, 9u, 20u}) {
    Array items;
    for (std::size_t i = 0; i < pictures; ++i) {
      // Each pair is a picture of i * 7 % 100 bytes (i = 15 gives 5) and a string of 0 to 2 quotes
      // plus a newline.
      items.emplace_back(picture(i * 7 % 100));
      items.emplace_back(std::string(i % 3, '"') + "\n");
    }
    cases.emplace_back(std::move(items));
  }
  // An empty picture and one of all 3000 bytes.
  cases.emplace_back(Array{picture(0), picture(3000)});
  Value read_first = picture(2000);
  (void)read_first.as_string();  // the picture's text made before it is written
  cases.emplace_back(Object{{"a", read_first}, {"b", "x"}});
  // Texts ending just before, at and after the buffer's end, with plain and escaped strings and a picture.
  for (std::size_t less = 0; less <= 12; ++less) {
    // {"s":"..."} adds 8 characters around the string, so the first case's text is 16384 - less
    // bytes: 16384 at less 0, down to 16372 at less 12.
    const std::size_t size = 16384 - 8 - less;
    cases.emplace_back(Object{{"s", std::string(size, 'a')}});
    cases.emplace_back(Object{{"p", picture(10)}, {"s", std::string(size, 'a')}});
    // size / 6 control bytes, each written as six characters, give a written string of about size
    // characters.
    cases.emplace_back(Array{Value(std::string(size / 6, '\x01')), picture(30)});
  }
  for (const Value& value : cases) {
    const auto text = write_text(value);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->view(), to_text(value));
  }
  // A float that cannot be written is named whether it comes before or after the text outgrows the buffer.
  const Value early(Array{Value(std::nan("")), Value(std::string(40000, 'a'))});
  const Value late(Array{Value(std::string(40000, 'a')), Value(std::nan(""))});
  for (const Value* value : {&early, &late}) {
    const auto failed = write_text(*value);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "float must be finite");
  }
}

}  // namespace
}  // namespace tesk::json
