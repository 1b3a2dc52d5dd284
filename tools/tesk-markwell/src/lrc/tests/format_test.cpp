/*
 * Tests lrc_format against requests written as JSON text or built with small helpers. It pins the
 * written line shape, the exact refusal sentence for each bad cue or metadata entry, the 256 KiB
 * cap on output, and a round trip through lrc_parse whose result formats back to the same bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lrc/lrc.hpp"

namespace tesk::lrc {
namespace {

// Reads the request text as a JSON object and formats it. Only the first 120 characters go into
// failure messages, which keeps long generated requests readable.
Result<std::string> format_request(std::string_view request_text) {
  auto request = json::read(request_text, json::Expect::Object);
  EXPECT_TRUE(request.ok()) << request_text.substr(0, 120);
  return lrc_format(request->as_object());
}

json::Object cue(std::uint64_t time, std::string text) {
  json::Object record;
  record.append("time", time);
  record.append("text", std::move(text));
  return record;
}

json::Object entry(std::string key, std::string value) {
  json::Object record;
  record.append("key", std::move(key));
  record.append("value", std::move(value));
  return record;
}

// Always sets both members, so tests built with it only exercise the content of cues and metadata,
// not their absence.
json::Object request_of(json::Array cues, json::Array metadata) {
  json::Object request;
  request.append("cues", std::move(cues));
  request.append("metadata", std::move(metadata));
  return request;
}

TEST(LrcFormat, WritesMetadataThenCues) {
  // Times are written with three fraction digits, and minutes are not capped at two digits. For
  // example, 6000000 ms is 100 min, so it becomes "[100:00.000]". 4294967295 ms is 71582 min plus
  // 47295 ms, so it becomes "[71582:47.295]". Metadata lines come first, in request order, then
  // cues in order; equal times are kept, and each line ends in "\n".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"cues":[{"time":0,"text":""}],"metadata":[]})", "[00:00.000]\n"},
      {R"({"cues":[{"time":12340,"text":"Hello"}],"metadata":[]})", "[00:12.340]Hello\n"},
      {R"({"cues":[{"time":5999999,"text":"x"}],"metadata":[]})", "[99:59.999]x\n"},
      {R"({"cues":[{"time":6000000,"text":"x"}],"metadata":[]})", "[100:00.000]x\n"},
      {R"({"cues":[{"time":4294967295,"text":"end"}],"metadata":[]})", "[71582:47.295]end\n"},
      {R"({"metadata":[{"key":"ar","value":"A"},{"value":"+500","key":"offset"}],)"
       R"("cues":[{"time":1000,"text":"x"},{"text":"y","time":1000}]})",
       "[ar:A]\n[offset:+500]\n[00:01.000]x\n[00:01.000]y\n"},
  };
  for (const auto& [request, text] : cases) {
    auto formatted = format_request(request);
    ASSERT_TRUE(formatted.ok()) << request << ": " << formatted.error();
    EXPECT_EQ(*formatted, text);
  }
}

TEST(LrcFormat, Refusals) {
  const std::string one_cue = R"("cues":[{"time":1,"text":"x"}])";
  std::string many_entries;
  // Builds 129 entries, one above the 128-entry limit.
  for (int i = 0; i < 129; ++i) many_entries += std::string(i ? "," : "") + R"({"key":"k","value":"v"})";
  // The last two cases show that an offset value must be an exact integer with no trailing space.
  // They also show that "offset" and "Offset" both count as offset keys, so offsets are matched
  // without regard to case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"metadata":[]})", "LRC cues must be an array"},
      {R"({"cues":{},"metadata":[]})", "LRC cues must be an array"},
      {R"({"cues":[],"metadata":[]})", "LRC needs 1–4096 timed lines"},
      {"{" + one_cue + "}", "LRC metadata must be an array"},
      {"{" + one_cue + R"(,"metadata":[)" + many_entries + "]}", "At most 128 LRC metadata tags are supported"},
      {R"({"cues":[{"time":500,"text":"a"},{"time":400,"text":"b"}],"metadata":[]})",
       "LRC cues must be chronological"},
      {R"({"cues":[{"time":1,"text":"x","extra":1}],"metadata":[]})", "LRC cue requires only time and text"},
      {R"({"cues":[{"time":1}],"metadata":[]})", "LRC cue requires only time and text"},
      {R"({"cues":[5],"metadata":[]})", "LRC cue requires only time and text"},
      {R"({"cues":[{"time":-1,"text":"x"}],"metadata":[]})", "LRC time must be an unsigned 32-bit millisecond integer"},
      {R"({"cues":[{"time":1000.0,"text":"x"}],"metadata":[]})",
       "LRC time must be an unsigned 32-bit millisecond integer"},
      {R"({"cues":[{"time":4294967296,"text":"x"}],"metadata":[]})",
       "LRC time must be an unsigned 32-bit millisecond integer"},
      {R"({"cues":[{"time":1,"text":5}],"metadata":[]})", "LRC cue text must be a string"},
      {R"({"cues":[{"time":1,"text":"a\nb"}],"metadata":[]})",
       "LRC text exceeds limits or contains an embedded line break/NUL"},
      {R"({"cues":[{"time":1,"text":"[00:02.00]x"}],"metadata":[]})",
       "LRC line text cannot begin with another timestamp; use a reviewed alternative"},
      {R"({"cues":[{"time":1,"text":"[unclosed"}],"metadata":[]})",
       "LRC line text cannot begin with an unclosed bracket; use a reviewed alternative"},
      {R"({"cues":[{"time":1,"text":"["}],"metadata":[]})",
       "LRC line text cannot begin with an unclosed bracket; use a reviewed alternative"},
      {R"({"cues":[{"time":1,"text":"<00:01>x"}],"metadata":[]})",
       "Enhanced word-timed LRC requires a separate reviewed conversion"},
      {"{" + one_cue + R"(,"metadata":[{"key":"a","value":"b","x":1}]})", "LRC metadata requires only key and value"},
      {"{" + one_cue + R"(,"metadata":["ar:x"]})", "LRC metadata requires only key and value"},
      {"{" + one_cue + R"(,"metadata":[{"key":1,"value":"b"}]})", "LRC key must be a string"},
      {"{" + one_cue + R"(,"metadata":[{"key":"a","value":null}]})", "LRC value must be a string"},
      {"{" + one_cue + R"(,"metadata":[{"key":"123","value":"b"}]})", "Invalid LRC metadata key"},
      {"{" + one_cue + R"(,"metadata":[{"key":"a","value":"b]"}]})", "LRC metadata cannot contain brackets"},
      {"{" + one_cue + R"(,"metadata":[{"key":"offset","value":"1 "}]})",
       "LRC offset must be a signed 32-bit millisecond integer"},
      {"{" + one_cue + R"(,"metadata":[{"key":"offset","value":"1"},{"key":"Offset","value":"2"}]})",
       "Multiple LRC offsets require explicit resolution"},
  };
  for (const auto& [request, message] : cases) {
    auto formatted = format_request(request);
    ASSERT_FALSE(formatted.ok()) << request.substr(0, 120);
    EXPECT_EQ(formatted.error(), message) << request.substr(0, 120);
  }
}

TEST(LrcFormat, RefusesOutputAbove256KiB) {
  // The largest inputs the cue and metadata limits allow: five-digit minutes on every line.
  json::Array cues;
  // Each cue line is "[71582:47.295]", 16 text bytes and "\n", which is 31 bytes. The 4096 cue
  // lines total 126976 bytes, well under 262144.
  for (int i = 0; i < 4096; ++i) cues.emplace_back(cue(4294967295u, std::string(16, 'c')));
  json::Array metadata;
  // Each metadata line is "[" + 64 + ":" + 1024 + "]\n", which is 1091 bytes. The 128 lines add
  // 139648 bytes, giving 266624 in all, above the 262144-byte cap even though every single limit
  // is met.
  for (int i = 0; i < 128; ++i) metadata.emplace_back(entry(std::string(64, 'k'), std::string(1024, 'v')));
  auto formatted = lrc_format(request_of(cues, metadata));
  ASSERT_FALSE(formatted.ok());
  EXPECT_EQ(formatted.error(), "Formatted LRC exceeds 256 KiB");
  // Small enough without the metadata.
  EXPECT_TRUE(lrc_format(request_of(cues, {})).ok());
}

TEST(LrcFormat, WhatItWritesReadsBackAndFormatsTheSame) {
  // These texts look like tags, brackets, word times or padding, yet none begins with a timestamp
  // or an unclosed "[", so the writer accepts them and the reader must keep them as text.
  const std::vector<std::string> texts = {"",           "Hello",        "[chorus]Sing", "a <b> c",   "日本語 é",
                                          " leading",   "trailing ",    "]",            "[x] [00:01.00]", "<>",
                                          "[]",         "[:]",          "tab\there",    "a [00:01.00] b", "<0:2>"};
  json::Array cues;
  std::uint64_t time = 0;
  // Times go 1234, 2468, …, strictly rising, so no reordering happens and the parsed cues can be
  // compared directly with the input.
  for (const std::string& text : texts) cues.emplace_back(cue(time += 1234, text));
  // "x_1-y" shows that underscores and hyphens are accepted in keys. The values " spaced " and ""
  // show that values are kept byte for byte, including surrounding spaces and an empty value.
  json::Array metadata = {entry("ar", "Artist"), entry("x_1-y", " spaced "), entry("offset", "-250"),
                          entry("empty", "")};
  auto first = lrc_format(request_of(cues, metadata));
  ASSERT_TRUE(first.ok()) << first.error();
  auto parsed = lrc_parse(*first);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->get("cues"), json::Value(cues));
  EXPECT_EQ(parsed->get("metadata"), json::Value(metadata));
  EXPECT_EQ(parsed->get("offsetMs"), json::Value(-250));
  // Formatting the parsed result must reproduce the first text exactly, so the writer and reader
  // agree in both directions.
  auto second = lrc_format(request_of(parsed->get("cues").as_array(), parsed->get("metadata").as_array()));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
}

TEST(LrcFormat, AnUnclosedBracketTextWouldNotReadBack) {
  // Why the writer refuses it: the same line written by hand is refused by the reader.
  auto parsed = lrc_parse("[00:00.001][unclosed\n");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "LRC line 1: missing closing bracket");
  auto formatted = lrc_format(request_of({cue(1, "[unclosed")}, {}));
  ASSERT_FALSE(formatted.ok());
  EXPECT_EQ(formatted.error(), "LRC line text cannot begin with an unclosed bracket; use a reviewed alternative");
  // A "]" later in the text closes it: that text reads back.
  EXPECT_TRUE(lrc_format(request_of({cue(1, "[open ] later")}, {})).ok());
}

}  // namespace
}  // namespace tesk::lrc
