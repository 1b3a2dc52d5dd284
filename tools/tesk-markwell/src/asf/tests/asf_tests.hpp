#pragma once
// What the ASF tests share: inspecting bytes through an in-memory stream, and reading report members.

#include <string>
#include <vector>

#include "asf/asf.hpp"
#include "asf_builder.hpp"
#include "lib/json.hpp"
#include "stream/tests/fake_stream.hpp"

namespace tesk::asf::testing {

using tesk::test::Bytes;

inline Result<json::Object> inspect(const Bytes& bytes) {
  stream::testing::FakeStream fake(bytes);
  stream::CallerStream caller(&stream::testing::FakeStream::callback, fake.context(), false);
  return asf_container_edit(caller, nullptr);
}

inline std::vector<std::string> strings(const json::Value& value) {
  std::vector<std::string> out;
  for (const auto& item : value.as_array()) out.push_back(item.as_string());
  return out;
}

inline bool contains(const json::Value& array, std::string_view text) {
  for (const auto& item : array.as_array()) {
    if (item.is_string() && item.as_string() == text) return true;
  }
  return false;
}

// The custom entry of a key, or nullptr.
inline const json::Object* custom_entry(const json::Object& report, std::string_view key) {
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

inline const std::vector<std::string> kReportKeys = {
    "ok",       "format",          "tagType", "fields",         "multiple",    "writableFields",
    "multiWritableFields", "customNameStyle", "reservedCustomNames", "custom", "customWritable", "customMultiple",
    "artwork",  "artworkWritable", "raw",     "warnings",       "sourceReadOnly"};

inline const std::vector<std::string> kFieldNames = {
    "title",    "artist",    "album",     "year",     "track",    "genre",    "comment", "albumArtist",
    "composer", "conductor", "lyricist",  "publisher", "copyright", "language", "disc",   "isrc",
    "key",      "bpm",       "grouping",  "subtitle", "catalog",  "barcode"};

}  // namespace tesk::asf::testing
