/*
 * Shared helpers for the ASF tests. They feed in-memory bytes or a real file to asf_container_edit
 * through a stream::CallerStream: a null plan inspects the file, and a plan edits it. Other
 * helpers pull strings, keys and custom entries out of the JSON report that comes back. Constant
 * lists hold the report members and field names the tests expect, and kTags with make_wma builds
 * ffmpeg-tagged WMA files when ffmpeg is installed.
 */
#pragma once
// What the ASF tests share: inspecting bytes through an in-memory stream, and reading report members.

#include <string>
#include <vector>

#include "asf/asf.hpp"
#include "asf_builder.hpp"
#include "file_stream.hpp"
#include "support.hpp"
#include "lib/json.hpp"
#include "fake_stream.hpp"

namespace tesk::asf::testing {

using tesk::test::Bytes;

inline Result<json::Object> inspect(const Bytes& bytes) {
  test::FakeStream fake(bytes);
  // The false flag and the null plan make this an inspection only, with nothing written back.
  stream::CallerStream caller(&test::FakeStream::callback, fake.context(), false);
  return asf_container_edit(caller, nullptr);
}

inline std::vector<std::string> strings(const json::Value& value) {
  std::vector<std::string> out;
  for (const auto& item : value.as_array()) out.push_back(item.as_string());
  return out;
}

inline bool contains(const json::Value& array, std::string_view text) {
  for (const auto& item : array.as_array()) {
    // Items that are not strings are skipped rather than compared.
    if (item.is_string() && item.as_string() == text) return true;
  }
  return false;
}

// The custom entry of a key, or nullptr.
inline const json::Object* custom_entry(const json::Object& report, std::string_view key) {
  // The key is compared exactly, case included, and only the first matching entry is returned.
  for (const auto& entry : report.get("custom").as_array()) {
    if (entry.as_object().get("key").as_string() == key) return &entry.as_object();
  }
  return nullptr;
}

inline std::vector<std::string> keys_of(const json::Object& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object) out.push_back(key);
  return out;
}

// Top-level members that a report is expected to carry.
inline const std::vector<std::string> kReportKeys = {
    "ok",       "format",          "tagType", "fields",         "multiple",    "writableFields",
    "multiWritableFields", "customNameStyle", "reservedCustomNames", "custom", "customWritable", "customMultiple",
    "artwork",  "artworkWritable", "raw",     "warnings",       "sourceReadOnly"};

inline const std::vector<std::string> kFieldNames = {
    "title",    "artist",    "album",     "year",     "track",    "genre",    "comment", "albumArtist",
    "composer", "conductor", "lyricist",  "publisher", "copyright", "language", "disc",   "isrc",
    "key",      "bpm",       "grouping",  "subtitle", "catalog",  "barcode"};

// Options passed to ffmpeg. MOOD is not one of the named fields, so it shows up as a custom entry.
inline const std::string kTags =
    "-metadata title=\"Song T\" -metadata artist=\"Art A\" -metadata album=Alb -metadata genre=Rock "
    "-metadata date=2020 -metadata track=3 -metadata comment=Cmt -metadata copyright=\"(c) X\" "
    "-metadata MOOD=Happy";

// A 2-second WMA made by ffmpeg; false when ffmpeg is missing or cannot write one.
inline bool make_wma(const std::filesystem::path& out, const std::string& inputs, const std::string& options) {
  if (!test::have_tool("ffmpeg")) return false;
  // The output path is wrapped in single quotes for the shell, and any exit status other than zero
  // counts as failure.
  return test::run("ffmpeg -v error -y -f lavfi -i sine=duration=2 " + inputs + " -c:a wmav2 " + options + " '" +
                   out.string() + "'") == 0;
}

// Inspects, or with a plan edits, a file through the caller stream of a real file.
inline Result<json::Object> edit_file(const std::filesystem::path& path, const json::Value* plan) {
  test::FileStream file(path);
  // The third argument is true only when a plan is given, just as inspect passes false.
  stream::CallerStream caller(&test::FileStream::callback, file.context(), plan != nullptr);
  return asf_container_edit(caller, plan);
}

inline Result<json::Object> inspect_file(const std::filesystem::path& path) { return edit_file(path, nullptr); }

}  // namespace tesk::asf::testing
